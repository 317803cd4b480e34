#pragma once
// One received one-to-one, group or discussion message as the core hands it
// to the application: sender, ids, time stamp, the plain body with its font
// attributes, the picture ids of the body and an announced offline file.
// Built on the core's queue, then only read; every field is still read and
// written whole under the message's mutex.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/model/filemessageobject.h"
#include "core/model/noderecord.h"

class ChatMessage : public NodeRecord<ChatMessage> {
public:
    explicit ChatMessage(Private) {}

    static std::shared_ptr<ChatMessage> init();
    static std::shared_ptr<ChatMessage> initLeaf();

    bool isOffline() const { return m_isOffline.load(); }
    void setIsOffline(bool isOffline) { m_isOffline.store(isOffline); }
    // The number of the stream the message came on (XmppClient::stream,
    // new with each connection); 0: not known. Neither copied nor coded.
    std::uint64_t stream() const { return m_stream.load(); }
    void setStream(std::uint64_t stream) { m_stream.store(stream); }
    // The kind of a line that went past the stream's bounds and was
    // dropped: its sender, ids and time are known, its text never came.
    static constexpr std::int16_t kTooLargeKind = 5;
    // 0 for a line as it came; kTooLargeKind.
    std::int16_t MessageType() const { return m_MessageType.load(); }
    void setMessageType(std::int16_t type) { m_MessageType.store(type); }
    OptionalText guid() const;
    void setGuid(OptionalText guid);
    OptionalText fromgid() const;
    void setFromgid(OptionalText fromgid);
    OptionalText fromgidfull() const;
    void setFromgidfull(OptionalText fromgidfull);
    OptionalText resource() const;
    void setResource(OptionalText resource);
    OptionalText fromnick() const;
    void setFromnick(OptionalText fromnick);
    OptionalText systime() const;
    void setSystime(OptionalText systime);
    OptionalText picserver() const;
    void setPicserver(OptionalText picserver);
    // The picture ids of the body in body order; never absent (an empty list
    // for a body without pictures).
    std::vector<std::string> picgids() const;
    void setPicgids(std::vector<std::string> picgids);
    void addPicgid(std::string picgid);
    OptionalText messagebody() const;
    void setMessagebody(OptionalText messagebody);
    // The body without a copy (it is never changed once set; a new body
    // replaces it); null when absent.
    std::shared_ptr<const OptionalText> sharedMessagebody() const;
    OptionalText face() const;
    void setFace(OptionalText face);
    OptionalText style() const;
    void setStyle(OptionalText style);
    OptionalText decoration() const;
    void setDecoration(OptionalText decoration);
    OptionalText color() const;
    void setColor(OptionalText color);
    OptionalText size() const;
    void setSize(OptionalText size);
    OptionalText discussid() const;
    void setDiscussid(OptionalText discussid);
    OptionalText groupid() const;
    void setGroupid(OptionalText groupid);
    OptionalText version() const;
    void setVersion(OptionalText version);
    // Null for a message that announces no file.
    std::shared_ptr<FileMessageObject> fileObject() const;
    void setFileObject(std::shared_ptr<FileMessageObject> fileObject);

    // Ordered by the sender's nick.
    int compare(const ChatMessage& other) const;

    // Tree operations (a message has no children), the copy and the keyed
    // coding: NodeRecord.

    // Keys of copying and keyed coding: every field but the file description,
    // which has no coding of its own (a copy does not carry it either).
    static const std::vector<std::string>& mutableKeys();
    platform::Value valueForKey(const std::string& key) const;
    void setValueForKey(const std::string& key, const platform::Value& value);

private:
    friend class NodeRecord<ChatMessage>;
    static constexpr const char* kCodingClassName = "ChatMessage";
    static const std::vector<Field>& fields();

    OptionalText m_guid;
    OptionalText m_fromgid;
    OptionalText m_fromgidfull;
    OptionalText m_resource;
    OptionalText m_fromnick;
    OptionalText m_systime;
    OptionalText m_picserver;
    std::vector<std::string> m_picgids;
    // Shared, so a long body reaches the application without a copy.
    std::shared_ptr<const OptionalText> m_messagebody;
    OptionalText m_face;
    OptionalText m_style;
    OptionalText m_decoration;
    OptionalText m_color;
    OptionalText m_size;
    OptionalText m_discussid;
    OptionalText m_groupid;
    OptionalText m_version;
    std::shared_ptr<FileMessageObject> m_fileObject;

    std::atomic<bool> m_isOffline{false};
    std::atomic<std::uint64_t> m_stream{0};
    std::atomic<std::int16_t> m_MessageType{0};
};
