/*
 * Keeps one group member: six optional texts and a weak link to the group, all behind one mutex,
 * with conversion to and from dictionaries, property lists and archives. Named accessors and
 * access by key meet in text() and setText(), which take a pointer to the field; textField()
 * supplies it for a key. The nick is the exception on writing, since it must go through setNick()
 * to have its pinyin search keys recomputed. Objects have to be made by init() so that a weak
 * reference to them can be had.
 */
#include "core/groupmember.h"

#include <mutex>

#include "core/groupnode.h"

namespace {

// Called from the constant below and from each init(); the once_flag lets only the first call
// register. The factory itself uses init(), so running it inside call_once would deadlock.
void registerCodingClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        platform::KeyedUnarchiver::registerClass("GroupMember", [] { return GroupMember::init(); });
    });
}

// So an archive can be read before the first member of the run is made.
const bool kRegistered = (registerCodingClass(), true);

}  // namespace

std::shared_ptr<GroupMember> GroupMember::init() {
    (void)kRegistered;
    // Makes init() independent of the order in which source files set up their static constants.
    registerCodingClass();
    return std::make_shared<GroupMember>(Private{});
}

// Maps a key to the field it names, or to null for an unknown key, which the callers below treat
// as nothing to read or write. For example, "role" gives the pointer to m_role.
GroupMember::TextField GroupMember::textField(const std::string& key) {
    static const std::vector<std::pair<std::string, TextField>> fields = {
        {"jid", &GroupMember::m_jid},
        {"role", &GroupMember::m_role},
        {"nick", &GroupMember::m_nick},
        {"recvPolicy", &GroupMember::m_recvPolicy},
        {"groupPublic", &GroupMember::m_groupPublic},
        {"subscription", &GroupMember::m_subscription},
    };
    for (const auto& [name, field] : fields)
        if (name == key) return field;
    return nullptr;
}

// Returns a copy made under the mutex, so the caller's text is not affected by a later setText().
OptionalText GroupMember::text(TextField field) const {
    std_lock_guard<std_mutex> guard(m_mutex);
    return this->*field;
}

// The old text moves into the parameter and is freed after the guard has released the mutex.
void GroupMember::setText(TextField field, OptionalText value) {
    std_lock_guard<std_mutex> guard(m_mutex);
    (this->*field).swap(value);
}

OptionalText GroupMember::nick() const { return text(&GroupMember::m_nick); }
void GroupMember::setNick(OptionalText nick) {
    // Passed by copy, because the same nick is moved into schedule() below, after the mutex has
    // been released.
    setText(&GroupMember::m_nick, nick);
    auto self = std::static_pointer_cast<GroupMember>(weak_from_this().lock());
    PinyinSearchKeys::schedule(std::weak_ptr<GroupMember>(self), std::move(nick));
}
OptionalText GroupMember::jid() const { return text(&GroupMember::m_jid); }
void GroupMember::setJid(OptionalText jid) { setText(&GroupMember::m_jid, std::move(jid)); }
OptionalText GroupMember::role() const { return text(&GroupMember::m_role); }
void GroupMember::setRole(OptionalText role) { setText(&GroupMember::m_role, std::move(role)); }
OptionalText GroupMember::recvPolicy() const { return text(&GroupMember::m_recvPolicy); }
void GroupMember::setRecvPolicy(OptionalText recvPolicy) {
    setText(&GroupMember::m_recvPolicy, std::move(recvPolicy));
}
OptionalText GroupMember::groupPublic() const { return text(&GroupMember::m_groupPublic); }
void GroupMember::setGroupPublic(OptionalText groupPublic) {
    setText(&GroupMember::m_groupPublic, std::move(groupPublic));
}
OptionalText GroupMember::subscription() const { return text(&GroupMember::m_subscription); }
void GroupMember::setSubscription(OptionalText subscription) {
    setText(&GroupMember::m_subscription, std::move(subscription));
}

// The mutex protects the weak_ptr object against a concurrent setGroupnode(). The result keeps the
// group alive for as long as the caller holds it.
std::shared_ptr<GroupNode> GroupMember::groupnode() const {
    std_lock_guard<std_mutex> guard(m_mutex);
    return m_groupnode.lock();
}

void GroupMember::setGroupnode(const std::shared_ptr<GroupNode>& group) {
    std_lock_guard<std_mutex> guard(m_mutex);
    m_groupnode = group;
}

std::shared_ptr<platform::DispatchQueue> GroupMember::pinyinQueue() { return nodePinyinQueue(); }
platform::Dictionary GroupMember::pinyinMap() const { return m_pinyin.pinyinMap(); }
void GroupMember::setPinyinMap(platform::Dictionary map) { m_pinyin.setPinyinMap(std::move(map)); }
std::vector<std::string> GroupMember::pinyin() const { return m_pinyin.pinyin(); }
std::vector<std::string> GroupMember::pinyinFirst() const { return m_pinyin.pinyinFirst(); }
bool GroupMember::isHitKey(const OptionalText& key) const { return m_pinyin.isHitKey(key, nick()); }
// Takes the two nicks in turn and never holds both mutexes, so opposite comparisons on two threads
// cannot deadlock.
int GroupMember::compare(const GroupMember& other) const { return compareOrderingTexts(nick(), other.nick()); }

// The leading :: in this and the next three methods is needed: the member of the same name would
// otherwise hide the free function.
std::shared_ptr<GroupMember> GroupMember::parentFromArray(const NodeList<GroupMember>& nodes) const {
    return ::parentFromArray(this, nodes);
}
std::optional<std::vector<std::size_t>> GroupMember::indexPathInArray(const NodeList<GroupMember>& nodes) const {
    return ::indexPathInArray(this, nodes);
}
bool GroupMember::isDescendantOfOrOneOfNodes(const NodeList<GroupMember>& nodes) const {
    return ::isDescendantOfOrOneOfNodes(this, nodes);
}
bool GroupMember::isDescendantOfNodes(const NodeList<GroupMember>& nodes) const {
    return ::isDescendantOfNodes(this, nodes);
}

// These names have to match the table in textField(): a key listed only here would read as an
// empty Value and be ignored on writing. The group link is not included, so copies and forms have
// to be linked by setGroupnode().
const std::vector<std::string>& GroupMember::mutableKeys() {
    static const std::vector<std::string> keys = {"jid", "role", "nick", "recvPolicy", "groupPublic", "subscription"};
    return keys;
}

const std::vector<std::string>& GroupMember::propertyListKeys() { return mutableKeys(); }

platform::Value GroupMember::valueForKey(const std::string& key) const {
    if (TextField field = textField(key)) return platform::Value(text(field));
    return {};
}

void GroupMember::setValueForKey(const std::string& key, const platform::Value& value) {
    // Has to come before the general branch, which would also accept "nick" but would leave the
    // pinyin keys of the old nick in place.
    if (key == "nick")
        setNick(value.toOptionalString());
    else if (TextField field = textField(key))
        setText(field, value.toOptionalString());
}

std::shared_ptr<GroupMember> GroupMember::copyWithZone() const { return copyByKeys(*this); }

platform::Dictionary GroupMember::dictionaryRepresentation() const { return formByKeys(*this, mutableKeys()); }

std::shared_ptr<GroupMember> GroupMember::initWithDictionary(const platform::Dictionary& dictionary) {
    // init() comes first so that a shared_ptr owns the member before its fields are filled;
    // without an owner setNick() would have only an empty weak reference to pass on.
    auto member = init();
    readByKeys(*member, dictionary, mutableKeys());
    return member;
}

platform::Dictionary GroupMember::propertyListRepresentation() const {
    return formByKeys(*this, propertyListKeys());
}

std::shared_ptr<GroupMember> GroupMember::initWithPropertyList(const platform::Dictionary& plist) {
    auto member = init();
    readByKeys(*member, plist, propertyListKeys());
    return member;
}

// Must equal the name registered at the top, by which the unarchiver finds the factory.
std::string GroupMember::codingClassName() const { return "GroupMember"; }

void GroupMember::encodeWithCoder(platform::KeyedArchiver& coder) const { encodeByKeys(*this, coder, mutableKeys()); }

// Fills an object that already exists, using the key list encodeWithCoder() writes with.
void GroupMember::initWithCoder(platform::KeyedUnarchiver& coder) { decodeByKeys(*this, coder, mutableKeys()); }
