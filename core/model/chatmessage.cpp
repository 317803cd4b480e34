/*
 * Stores a message's fields and offers them both through typed accessors and by key name. Most are
 * optional texts that pass through text() and setText(); the picture ids, the body and the file
 * object go through m_fields directly, since their types differ. Keyed access handles four keys
 * itself and leaves the rest to NodeRecord, which finds the texts through the table in fields().
 * Each accessor locks on its own, so two calls in a row can see the message before and after
 * another thread's change.
 */
#include "core/model/chatmessage.h"

#include <algorithm>
#include <limits>

std::shared_ptr<ChatMessage> ChatMessage::init() { return make(); }

std::shared_ptr<ChatMessage> ChatMessage::initLeaf() {
    auto message = init();
    message->setPicgids({});
    return message;
}

// One table of member pointers serves all messages; it is built on the first call. It lists the
// optional texts alone: isOffline, MessageType, picgids and messagebody have other types and get
// their own branches in valueForKey() and setValueForKey(). A new text field needs a row here and
// its name in mutableKeys().
const std::vector<ChatMessage::Field>& ChatMessage::fields() {
    static const std::vector<Field> table = {
        {"guid", &ChatMessage::m_guid},
        {"fromgid", &ChatMessage::m_fromgid},
        {"fromgidfull", &ChatMessage::m_fromgidfull},
        {"resource", &ChatMessage::m_resource},
        {"fromnick", &ChatMessage::m_fromnick},
        {"systime", &ChatMessage::m_systime},
        {"picserver", &ChatMessage::m_picserver},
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

OptionalText ChatMessage::guid() const { return text(&ChatMessage::m_guid); }
void ChatMessage::setGuid(OptionalText guid) { setText(&ChatMessage::m_guid, std::move(guid)); }
OptionalText ChatMessage::fromgid() const { return text(&ChatMessage::m_fromgid); }
void ChatMessage::setFromgid(OptionalText fromgid) { setText(&ChatMessage::m_fromgid, std::move(fromgid)); }
OptionalText ChatMessage::fromgidfull() const { return text(&ChatMessage::m_fromgidfull); }
void ChatMessage::setFromgidfull(OptionalText fromgidfull) {
    setText(&ChatMessage::m_fromgidfull, std::move(fromgidfull));
}
OptionalText ChatMessage::resource() const { return text(&ChatMessage::m_resource); }
void ChatMessage::setResource(OptionalText resource) { setText(&ChatMessage::m_resource, std::move(resource)); }
OptionalText ChatMessage::fromnick() const { return text(&ChatMessage::m_fromnick); }
void ChatMessage::setFromnick(OptionalText fromnick) { setText(&ChatMessage::m_fromnick, std::move(fromnick)); }
OptionalText ChatMessage::systime() const { return text(&ChatMessage::m_systime); }
void ChatMessage::setSystime(OptionalText systime) { setText(&ChatMessage::m_systime, std::move(systime)); }
OptionalText ChatMessage::picserver() const { return text(&ChatMessage::m_picserver); }
void ChatMessage::setPicserver(OptionalText picserver) { setText(&ChatMessage::m_picserver, std::move(picserver)); }
OptionalText ChatMessage::messagebody() const {
    // Only the pointer is fetched under the lock; the text is copied afterwards. The local pointer
    // keeps this body alive even if another thread sets a new one meanwhile.
    const std::shared_ptr<const OptionalText> body = sharedMessagebody();
    return body ? *body : std::nullopt;
}
void ChatMessage::setMessagebody(OptionalText messagebody) {
    // An absent body is stored as a null pointer, never as a pointer to an empty optional, so
    // readers of sharedMessagebody() need to test only the pointer. An empty string still counts
    // as a body and gets an object. The allocation is done before write() is entered.
    m_fields.write(m_messagebody, messagebody ? std::make_shared<const OptionalText>(std::move(messagebody))
                                              : std::shared_ptr<const OptionalText>());
}
std::shared_ptr<const OptionalText> ChatMessage::sharedMessagebody() const { return m_fields.read(m_messagebody); }
OptionalText ChatMessage::face() const { return text(&ChatMessage::m_face); }
void ChatMessage::setFace(OptionalText face) { setText(&ChatMessage::m_face, std::move(face)); }
OptionalText ChatMessage::style() const { return text(&ChatMessage::m_style); }
void ChatMessage::setStyle(OptionalText style) { setText(&ChatMessage::m_style, std::move(style)); }
OptionalText ChatMessage::decoration() const { return text(&ChatMessage::m_decoration); }
void ChatMessage::setDecoration(OptionalText decoration) { setText(&ChatMessage::m_decoration, std::move(decoration)); }
OptionalText ChatMessage::color() const { return text(&ChatMessage::m_color); }
void ChatMessage::setColor(OptionalText color) { setText(&ChatMessage::m_color, std::move(color)); }
OptionalText ChatMessage::size() const { return text(&ChatMessage::m_size); }
void ChatMessage::setSize(OptionalText size) { setText(&ChatMessage::m_size, std::move(size)); }
OptionalText ChatMessage::discussid() const { return text(&ChatMessage::m_discussid); }
void ChatMessage::setDiscussid(OptionalText discussid) { setText(&ChatMessage::m_discussid, std::move(discussid)); }
OptionalText ChatMessage::groupid() const { return text(&ChatMessage::m_groupid); }
void ChatMessage::setGroupid(OptionalText groupid) { setText(&ChatMessage::m_groupid, std::move(groupid)); }
OptionalText ChatMessage::version() const { return text(&ChatMessage::m_version); }
void ChatMessage::setVersion(OptionalText version) { setText(&ChatMessage::m_version, std::move(version)); }

std::vector<std::string> ChatMessage::picgids() const { return m_fields.read(m_picgids); }
void ChatMessage::setPicgids(std::vector<std::string> picgids) { m_fields.write(m_picgids, std::move(picgids)); }
void ChatMessage::addPicgid(std::string picgid) {
    // Appends in place within one locked step. Doing it with picgids() and then setPicgids() would
    // lose an id that another thread added between the two calls.
    m_fields.locked([&] { m_picgids.push_back(std::move(picgid)); });
}

std::shared_ptr<FileMessageObject> ChatMessage::fileObject() const { return m_fields.read(m_fileObject); }
void ChatMessage::setFileObject(std::shared_ptr<FileMessageObject> fileObject) {
    m_fields.write(m_fileObject, std::move(fileObject));
}

// Both nicks come back as copies, each taken under its own message's lock in turn, so comparing
// two messages in opposite directions on two threads cannot deadlock.
int ChatMessage::compare(const ChatMessage& other) const { return compareOrderingTexts(fromnick(), other.fromnick()); }

// Each name here must be understood by both keyed methods: four have branches there, the other
// fifteen are rows of fields().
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
        // picgids() returns a copy that lives until the loop ends, so moving the ids out of it
        // leaves the message's own list intact.
        for (std::string& id : picgids()) ids.emplace_back(std::move(id));
        return platform::Value(std::move(ids));
    }
    if (key == "messagebody") return platform::Value(messagebody());
    return NodeRecord::valueForKey(key);
}

// A value of the wrong type is treated differently by key: isOffline and MessageType keep what
// they had, while picgids is emptied.
void ChatMessage::setValueForKey(const std::string& key, const platform::Value& value) {
    if (key == "isOffline") {
        // Any nonzero number sets the flag, so 2 and -1 both give true.
        if (value.isNumber()) setIsOffline(value.toInteger() != 0);
    } else if (key == "MessageType") {
        // Out-of-range numbers are clamped rather than wrapped.
        if (!value.isNumber()) return;
        // The range check has to happen in 64 bits, before the cast: 70000 becomes 32767 here,
        // whereas casting it straight to 16 bits would give 4464.
        std::int64_t type = value.toInteger();
        type = std::clamp<std::int64_t>(type, std::numeric_limits<std::int16_t>::min(),
                                        std::numeric_limits<std::int16_t>::max());
        setMessageType(static_cast<std::int16_t>(type));
    } else if (key == "picgids") {
        // Entries that are not texts are dropped; anything but a list gives
        // an empty list (the field is never absent).
        std::vector<std::string> ids;
        // The order of the kept ids is preserved: "a", 7, "b" becomes "a", "b".
        if (const platform::Array* entries = value.asArray())
            for (const platform::Value& entry : *entries)
                if (const std::string* id = entry.asString()) ids.push_back(*id);
        // The list is built aside and stored in one write, so a reader gets the old ids or the new
        // ones, never a half-filled list.
        setPicgids(std::move(ids));
    } else if (key == "messagebody") {
        setMessagebody(value.toOptionalString());
    } else {
        NodeRecord::setValueForKey(key, value);
    }
}
