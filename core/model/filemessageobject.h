#pragma once
// The description of one offline file that a message announces (or that the
// application attaches to a file it sends). Fields only, each read and
// written whole under the object's mutex; no coding, no copying.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/utility/fieldlock.h"
#include "platform/object.h"

class FileMessageObject : public platform::Object {
    struct Private {};

public:
    using OptionalText = std::optional<std::string>;

    explicit FileMessageObject(Private) {}

    // A description with every field absent.
    static std::shared_ptr<FileMessageObject> init();

    // "0" one file, "1" a folder, "3" several files.
    OptionalText type() const;
    void setType(OptionalText type);
    // As the sender gives it; may hold a path with "\" separators.
    OptionalText filename() const;
    void setFilename(OptionalText filename);
    OptionalText fileSize() const;
    void setFileSize(OptionalText fileSize);
    OptionalText fileServer() const;
    void setFileServer(OptionalText fileServer);
    OptionalText fileid() const;
    void setFileid(OptionalText fileid);
    OptionalText filePacksize() const;
    void setFilePacksize(OptionalText filePacksize);
    // "host:port" of the offline-file server.
    OptionalText address() const;
    void setAddress(OptionalText address);
    OptionalText fileVer() const;
    void setFileVer(OptionalText fileVer);
    OptionalText urllink() const;
    void setUrllink(OptionalText urllink);
    OptionalText urlport() const;
    void setUrlport(OptionalText urlport);

private:
    using TextField = OptionalText FileMessageObject::*;
    OptionalText text(TextField field) const { return m_fields.read(this->*field); }
    void setText(TextField field, OptionalText value) { m_fields.write(this->*field, std::move(value)); }

    FieldLock m_fields;  // guards every field
    OptionalText m_type;
    OptionalText m_filename;
    OptionalText m_fileSize;
    OptionalText m_fileServer;
    OptionalText m_fileid;
    OptionalText m_filePacksize;
    OptionalText m_address;
    OptionalText m_fileVer;
    OptionalText m_urllink;
    OptionalText m_urlport;
};
