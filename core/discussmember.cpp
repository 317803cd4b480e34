/*
 * Keeps the nick, the jid and a weak link to the discussion of one chat participant, and converts
 * the two texts to and from dictionaries, property lists and keyed archives. Objects are made
 * through init(), which puts them under a shared_ptr; setNick() relies on that to pass a weak
 * reference on to the pinyin recomputation. One mutex covers the texts and the link. The forms are
 * built by free helpers that work from the key lists given here.
 */
#include "core/discussmember.h"

#include <mutex>

#include "core/discussnode.h"

namespace {

// Runs both during static initialization and from init(), so the once_flag keeps the registration
// single. The factory calls init(), which comes back here, so it may run only after call_once has
// returned: entering the same flag again from inside would deadlock.
void registerCodingClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        platform::KeyedUnarchiver::registerClass("DiscussMember", [] { return DiscussMember::init(); });
    });
}

// So an archive can be read before the first member of the run is made.
const bool kRegistered = (registerCodingClass(), true);

}  // namespace

std::shared_ptr<DiscussMember> DiscussMember::init() {
    (void)kRegistered;
    // Needed besides kRegistered, because static initialization in another source file may call
    // init() before this file's constants are set up.
    registerCodingClass();
    return std::make_shared<DiscussMember>(Private{});
}

OptionalText DiscussMember::nick() const {
    std_lock_guard<std_mutex> guard(m_mutex);
    return m_nick;
}

void DiscussMember::setNick(OptionalText nick) {
    {
        // Declared ahead of the guard and so destroyed after it: the old nick swapped into it is
        // freed once the mutex is released. The parameter keeps the new nick for the schedule
        // call.
        OptionalText stored = nick;
        std_lock_guard<std_mutex> guard(m_mutex);
        m_nick.swap(stored);
    }
    // If no shared_ptr owns the object, lock() gives null and the weak reference passed on is
    // empty.
    auto self = std::static_pointer_cast<DiscussMember>(weak_from_this().lock());
    PinyinSearchKeys::schedule(std::weak_ptr<DiscussMember>(self), std::move(nick));
}

OptionalText DiscussMember::jid() const {
    std_lock_guard<std_mutex> guard(m_mutex);
    return m_jid;
}

void DiscussMember::setJid(OptionalText jid) {
    std_lock_guard<std_mutex> guard(m_mutex);
    m_jid.swap(jid);
}

// The weak_ptr itself is not atomic, so even lock() has to be guarded against a concurrent
// setDiscussnode().
std::shared_ptr<DiscussNode> DiscussMember::discussnode() const {
    std_lock_guard<std_mutex> guard(m_mutex);
    return m_discussnode.lock();
}

void DiscussMember::setDiscussnode(const std::shared_ptr<DiscussNode>& discussion) {
    std_lock_guard<std_mutex> guard(m_mutex);
    m_discussnode = discussion;
}

std::shared_ptr<platform::DispatchQueue> DiscussMember::pinyinQueue() { return nodePinyinQueue(); }
platform::Dictionary DiscussMember::pinyinMap() const { return m_pinyin.pinyinMap(); }
void DiscussMember::setPinyinMap(platform::Dictionary map) { m_pinyin.setPinyinMap(std::move(map)); }
std::vector<std::string> DiscussMember::pinyin() const { return m_pinyin.pinyin(); }
std::vector<std::string> DiscussMember::pinyinFirst() const { return m_pinyin.pinyinFirst(); }
bool DiscussMember::isHitKey(const OptionalText& key) const { return m_pinyin.isHitKey(key, nick()); }
// The nicks are read one after the other, each under its own mutex. The two mutexes are never held
// together, so a.compare(b) and b.compare(a) on two threads cannot block each other.
int DiscussMember::compare(const DiscussMember& other) const {
    return compareOrderingTexts(nick(), other.nick());
}

std::shared_ptr<DiscussMember> DiscussMember::parentFromArray(const NodeList<DiscussMember>& nodes) const {
    return ::parentFromArray(this, nodes);
}
std::optional<std::vector<std::size_t>> DiscussMember::indexPathInArray(
    const NodeList<DiscussMember>& nodes) const {
    return ::indexPathInArray(this, nodes);
}
bool DiscussMember::isDescendantOfOrOneOfNodes(const NodeList<DiscussMember>& nodes) const {
    return ::isDescendantOfOrOneOfNodes(this, nodes);
}
bool DiscussMember::isDescendantOfNodes(const NodeList<DiscussMember>& nodes) const {
    return ::isDescendantOfNodes(this, nodes);
}

// The link to the discussion is not a key, so whoever rebuilds a member from a form has to call
// setDiscussnode() afterwards.
const std::vector<std::string>& DiscussMember::mutableKeys() {
    static const std::vector<std::string> keys = {"jid", "nick"};
    return keys;
}

const std::vector<std::string>& DiscussMember::propertyListKeys() { return mutableKeys(); }

platform::Value DiscussMember::valueForKey(const std::string& key) const {
    if (key == "jid") return platform::Value(jid());
    if (key == "nick") return platform::Value(nick());
    return {};
}

void DiscussMember::setValueForKey(const std::string& key, const platform::Value& value) {
    if (key == "jid")
        setJid(value.toOptionalString());
    else if (key == "nick")
        setNick(value.toOptionalString());
}

std::shared_ptr<DiscussMember> DiscussMember::copyWithZone() const { return copyByKeys(*this); }

platform::Dictionary DiscussMember::dictionaryRepresentation() const { return formByKeys(*this, mutableKeys()); }

std::shared_ptr<DiscussMember> DiscussMember::initWithDictionary(const platform::Dictionary& dictionary) {
    auto member = init();
    readByKeys(*member, dictionary, mutableKeys());
    return member;
}

platform::Dictionary DiscussMember::propertyListRepresentation() const {
    return formByKeys(*this, propertyListKeys());
}

std::shared_ptr<DiscussMember> DiscussMember::initWithPropertyList(const platform::Dictionary& plist) {
    auto member = init();
    readByKeys(*member, plist, propertyListKeys());
    return member;
}

// Has to stay the same text as the name given to registerClass().
std::string DiscussMember::codingClassName() const { return "DiscussMember"; }

void DiscussMember::encodeWithCoder(platform::KeyedArchiver& coder) const {
    encodeByKeys(*this, coder, mutableKeys());
}

void DiscussMember::initWithCoder(platform::KeyedUnarchiver& coder) { decodeByKeys(*this, coder, mutableKeys()); }
