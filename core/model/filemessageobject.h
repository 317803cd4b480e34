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
    OptionalText type() const { return m_fields.read(m_type); }
    void setType(OptionalText type) { m_fields.write(m_type, std::move(type)); }
    // As the sender gives it; may hold a path with "\" separators.
    OptionalText filename() const { return m_fields.read(m_filename); }
    void setFilename(OptionalText filename) { m_fields.write(m_filename, std::move(filename)); }
    OptionalText fileSize() const { return m_fields.read(m_fileSize); }
    void setFileSize(OptionalText fileSize) { m_fields.write(m_fileSize, std::move(fileSize)); }
    OptionalText fileServer() const { return m_fields.read(m_fileServer); }
    void setFileServer(OptionalText fileServer) { m_fields.write(m_fileServer, std::move(fileServer)); }
    OptionalText fileid() const { return m_fields.read(m_fileid); }
    void setFileid(OptionalText fileid) { m_fields.write(m_fileid, std::move(fileid)); }
    OptionalText filePacksize() const { return m_fields.read(m_filePacksize); }
    void setFilePacksize(OptionalText filePacksize) { m_fields.write(m_filePacksize, std::move(filePacksize)); }
    // "host:port" of the offline-file server.
    OptionalText address() const { return m_fields.read(m_address); }
    void setAddress(OptionalText address) { m_fields.write(m_address, std::move(address)); }
    OptionalText fileVer() const { return m_fields.read(m_fileVer); }
    void setFileVer(OptionalText fileVer) { m_fields.write(m_fileVer, std::move(fileVer)); }
    OptionalText urllink() const { return m_fields.read(m_urllink); }
    void setUrllink(OptionalText urllink) { m_fields.write(m_urllink, std::move(urllink)); }
    OptionalText urlport() const { return m_fields.read(m_urlport); }
    void setUrlport(OptionalText urlport) { m_fields.write(m_urlport, std::move(urlport)); }

private:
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
