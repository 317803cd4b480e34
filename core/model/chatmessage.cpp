#include "core/model/chatmessage.h"

#include <algorithm>
#include <limits>

std::shared_ptr<ChatMessage> ChatMessage::init() { return make(); }

std::shared_ptr<ChatMessage> ChatMessage::initLeaf() {
    auto message = init();
    message->setPicgids({});
    return message;
}

const std::vector<ChatMessage::Field>& ChatMessage::fields() {
    static const std::vector<Field> table = {
        {"guid", &ChatMessage::m_guid},
        {"fromgid", &ChatMessage::m_fromgid},
        {"fromgidfull", &ChatMessage::m_fromgidfull},
        {"resource", &ChatMessage::m_resource},
        {"fromnick", &ChatMessage::m_fromnick},
        {"systime", &ChatMessage::m_systime},
        {"picserver", &ChatMessage::m_picserver},
        {"messagebody", &ChatMessage::m_messagebody},
        {"face", &ChatMessage::m_face},
        {"style", &ChatMessage::m_style},
        {"decoration", &ChatMessage::m_decoration},
        {"color", &ChatMessage::m_color},
        {"size", &ChatMessage::m_size},
        {"discussid", &ChatMessage::m_discussid},
        {"groupid", &ChatMessage::m_groupid},
        {"version", &ChatMessage::m_version},
    };
    return table;
}

#define KX_CHAT_MESSAGE_TEXT(getter, setter, member)                                \
    OptionalText ChatMessage::getter() const { return text(&ChatMessage::member); } \
    void ChatMessage::setter(OptionalText value) { setText(&ChatMessage::member, std::move(value)); }

KX_CHAT_MESSAGE_TEXT(guid, setGuid, m_guid)
KX_CHAT_MESSAGE_TEXT(fromgid, setFromgid, m_fromgid)
KX_CHAT_MESSAGE_TEXT(fromgidfull, setFromgidfull, m_fromgidfull)
KX_CHAT_MESSAGE_TEXT(resource, setResource, m_resource)
KX_CHAT_MESSAGE_TEXT(fromnick, setFromnick, m_fromnick)
KX_CHAT_MESSAGE_TEXT(systime, setSystime, m_systime)
KX_CHAT_MESSAGE_TEXT(picserver, setPicserver, m_picserver)
KX_CHAT_MESSAGE_TEXT(messagebody, setMessagebody, m_messagebody)
KX_CHAT_MESSAGE_TEXT(face, setFace, m_face)
KX_CHAT_MESSAGE_TEXT(style, setStyle, m_style)
KX_CHAT_MESSAGE_TEXT(decoration, setDecoration, m_decoration)
KX_CHAT_MESSAGE_TEXT(color, setColor, m_color)
KX_CHAT_MESSAGE_TEXT(size, setSize, m_size)
KX_CHAT_MESSAGE_TEXT(discussid, setDiscussid, m_discussid)
KX_CHAT_MESSAGE_TEXT(groupid, setGroupid, m_groupid)
KX_CHAT_MESSAGE_TEXT(version, setVersion, m_version)

#undef KX_CHAT_MESSAGE_TEXT

std::vector<std::string> ChatMessage::picgids() const { return m_fields.read(m_picgids); }
void ChatMessage::setPicgids(std::vector<std::string> picgids) { m_fields.write(m_picgids, std::move(picgids)); }
void ChatMessage::addPicgid(std::string picgid) {
    m_fields.locked([&] { m_picgids.push_back(std::move(picgid)); });
}

std::shared_ptr<FileMessageObject> ChatMessage::fileObject() const { return m_fields.read(m_fileObject); }
void ChatMessage::setFileObject(std::shared_ptr<FileMessageObject> fileObject) {
    m_fields.write(m_fileObject, std::move(fileObject));
}

int ChatMessage::compare(const ChatMessage& other) const { return compareOrderingTexts(fromnick(), other.fromnick()); }

const std::vector<std::string>& ChatMessage::mutableKeys() {
    static const std::vector<std::string> keys = {"isOffline",   "MessageType", "guid",    "fromgid",    "fromgidfull",
                                                  "resource",    "fromnick",    "systime", "picserver",  "picgids",
                                                  "messagebody", "face",        "style",   "decoration", "color",
                                                  "size",        "discussid",   "groupid", "version"};
    return keys;
}

platform::Value ChatMessage::valueForKey(const std::string& key) const {
    if (key == "isOffline") return platform::Value(isOffline());
    if (key == "MessageType") return platform::Value(std::int64_t(MessageType()));
    if (key == "picgids") {
        platform::Array ids;
        for (std::string& id : picgids()) ids.emplace_back(std::move(id));
        return platform::Value(std::move(ids));
    }
    return NodeRecord::valueForKey(key);
}

void ChatMessage::setValueForKey(const std::string& key, const platform::Value& value) {
    if (key == "isOffline") {
        if (value.isNumber()) setIsOffline(value.toInteger() != 0);
    } else if (key == "MessageType") {
        // Out-of-range numbers are clamped rather than wrapped.
        if (!value.isNumber()) return;
        std::int64_t type = value.toInteger();
        type = std::clamp<std::int64_t>(type, std::numeric_limits<std::int16_t>::min(),
                                        std::numeric_limits<std::int16_t>::max());
        setMessageType(static_cast<std::int16_t>(type));
    } else if (key == "picgids") {
        // Entries that are not texts are dropped; anything but a list gives
        // an empty list (the field is never absent).
        std::vector<std::string> ids;
        if (const platform::Array* entries = value.asArray())
            for (const platform::Value& entry : *entries)
                if (const std::string* id = entry.asString()) ids.push_back(*id);
        setPicgids(std::move(ids));
    } else {
        NodeRecord::setValueForKey(key, value);
    }
}
