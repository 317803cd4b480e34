/*
 * Keeps one discussion: six optional texts, a member count and a map of members, with conversion
 * to and from property lists and archives. The texts share one guarded getter and setter that take
 * a pointer to the field, and textField() finds that pointer from a key name. The member map is
 * never changed once published; each edit builds a new map and swaps the reference under the
 * mutex. A topic change also schedules new pinyin keys. The property-list form nests the members'
 * own forms, while the archive carries a shorter set of keys without them.
 */
#include "core/discussnode.h"

#include <mutex>
#include <utility>

namespace {

// The registered factory leads back here through init(), so it must not be run while call_once is
// still in progress.
void registerCodingClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        platform::KeyedUnarchiver::registerClass("DiscussNode", [] { return DiscussNode::init(); });
    });
}

// So an archive can be read before the first discussion of the run is made.
const bool kRegistered = (registerCodingClass(), true);

}  // namespace

std::shared_ptr<DiscussNode> DiscussNode::init() {
    (void)kRegistered;
    // Covers a call made during static initialization, before kRegistered has been set; later
    // calls find the once_flag already used.
    registerCodingClass();
    return std::make_shared<DiscussNode>(Private{});
}

std::shared_ptr<DiscussNode> DiscussNode::initLeaf() {
    auto discussion = init();
    discussion->setPinyinMap({});
    return discussion;
}

// Returns null for a key that names no text field. Callers depend on this to go on to
// "joinedMemberNumber" and "memberlist", which need handling of their own. For example, "version"
// gives the pointer to m_version, while "memberlist" gives null.
DiscussNode::TextField DiscussNode::textField(const std::string& key) {
    static const std::vector<std::pair<std::string, TextField>> fields = {
        {"discussid", &DiscussNode::m_discussid}, {"discusstopic", &DiscussNode::m_discusstopic},
        {"jointime", &DiscussNode::m_jointime},   {"lastmsgtime", &DiscussNode::m_lastmsgtime},
        {"recvPolicy", &DiscussNode::m_recvPolicy}, {"version", &DiscussNode::m_version},
    };
    for (const auto& [name, field] : fields)
        if (name == key) return field;
    return nullptr;
}

OptionalText DiscussNode::text(TextField field) const {
    std_lock_guard<std_mutex> guard(m_mutex);
    return this->*field;
}

// After the swap the parameter holds the old text. It outlives the guard, so the old text is freed
// with the mutex released.
void DiscussNode::setText(TextField field, OptionalText value) {
    std_lock_guard<std_mutex> guard(m_mutex);
    (this->*field).swap(value);
}

OptionalText DiscussNode::discussid() const { return text(&DiscussNode::m_discussid); }
void DiscussNode::setDiscussid(OptionalText discussid) { setText(&DiscussNode::m_discussid, std::move(discussid)); }
OptionalText DiscussNode::discusstopic() const { return text(&DiscussNode::m_discusstopic); }
// The topic is copied into setText() because it is needed again for the pinyin keys. setText() has
// let go of the mutex by the time schedule() is called.
void DiscussNode::setDiscusstopic(OptionalText discusstopic) {
    setText(&DiscussNode::m_discusstopic, discusstopic);
    auto self = std::static_pointer_cast<DiscussNode>(weak_from_this().lock());
    PinyinSearchKeys::schedule(std::weak_ptr<DiscussNode>(self), std::move(discusstopic));
}
OptionalText DiscussNode::jointime() const { return text(&DiscussNode::m_jointime); }
void DiscussNode::setJointime(OptionalText jointime) { setText(&DiscussNode::m_jointime, std::move(jointime)); }
OptionalText DiscussNode::lastmsgtime() const { return text(&DiscussNode::m_lastmsgtime); }
void DiscussNode::setLastmsgtime(OptionalText lastmsgtime) {
    setText(&DiscussNode::m_lastmsgtime, std::move(lastmsgtime));
}
OptionalText DiscussNode::recvPolicy() const { return text(&DiscussNode::m_recvPolicy); }
void DiscussNode::setRecvPolicy(OptionalText recvPolicy) {
    setText(&DiscussNode::m_recvPolicy, std::move(recvPolicy));
}
OptionalText DiscussNode::version() const { return text(&DiscussNode::m_version); }
void DiscussNode::setVersion(OptionalText version) { setText(&DiscussNode::m_version, std::move(version)); }

// Only the reference is taken under the mutex; the map is copied afterwards, which works because a
// published map is never modified. The copy is shallow: the member objects are shared with the
// discussion. m_memberlist is never null, as it starts with an empty map and is only replaced by
// new ones.
DiscussNode::MemberList DiscussNode::memberlist() const {
    std::shared_ptr<const MemberList> members;
    {
        std_lock_guard<std_mutex> guard(m_mutex);
        members = m_memberlist;
    }
    return *members;
}

void DiscussNode::setMemberlist(MemberList members) {
    // Built before locking to keep the guarded part down to a swap. It then holds the old list,
    // which is released after the guard because it was declared first.
    auto replacement = std::make_shared<const MemberList>(std::move(members));
    std_lock_guard<std_mutex> guard(m_mutex);
    m_memberlist.swap(replacement);
}

// The list being replaced (and a member leaving with it) is released after
// the guard, so no destructor runs under the record's mutex.
void DiscussNode::addMember(const std::string& jid, std::shared_ptr<DiscussMember> member) {
    // Has to be declared before the guard, since locals are destroyed in reverse order.
    std::shared_ptr<const MemberList> replaced;
    std_lock_guard<std_mutex> guard(m_mutex);
    // Copied with the mutex held, unlike in memberlist(). If two threads adding "a" and "b" both
    // copied the same empty map outside it, the later swap would drop the other's entry.
    auto replacement = std::make_shared<MemberList>(*m_memberlist);
    (*replacement)[jid].swap(member);
    // The parameter now holds the member formerly stored under this jid, or null if there was
    // none. The new member's link to the discussion and the member count are left to the caller.
    replaced = std::exchange(m_memberlist, std::move(replacement));
}

void DiscussNode::removeMember(const std::string& jid) {
    std::shared_ptr<const MemberList> replaced;
    std_lock_guard<std_mutex> guard(m_mutex);
    // An unknown jid leaves the current list in place and saves the copy.
    if (!m_memberlist->count(jid)) return;
    auto replacement = std::make_shared<MemberList>(*m_memberlist);
    replacement->erase(jid);
    replaced = std::exchange(m_memberlist, std::move(replacement));
}

std::shared_ptr<platform::DispatchQueue> DiscussNode::pinyinQueue() { return nodePinyinQueue(); }
platform::Dictionary DiscussNode::pinyinMap() const { return m_pinyin.pinyinMap(); }
void DiscussNode::setPinyinMap(platform::Dictionary map) { m_pinyin.setPinyinMap(std::move(map)); }
std::vector<std::string> DiscussNode::pinyin() const { return m_pinyin.pinyin(); }
std::vector<std::string> DiscussNode::pinyinFirst() const { return m_pinyin.pinyinFirst(); }
bool DiscussNode::isHitKey(const OptionalText& key) const {
    return m_pinyin.isHitKey(key, discusstopic(), /*testName=*/false);
}
// Each topic is copied under its own record's mutex, and the two are never locked together.
int DiscussNode::compare(const DiscussNode& other) const {
    return compareOrderingTexts(discusstopic(), other.discusstopic());
}

std::shared_ptr<DiscussNode> DiscussNode::parentFromArray(const NodeList<DiscussNode>& nodes) const {
    return ::parentFromArray(this, nodes);
}
std::optional<std::vector<std::size_t>> DiscussNode::indexPathInArray(const NodeList<DiscussNode>& nodes) const {
    return ::indexPathInArray(this, nodes);
}
bool DiscussNode::isDescendantOfOrOneOfNodes(const NodeList<DiscussNode>& nodes) const {
    return ::isDescendantOfOrOneOfNodes(this, nodes);
}
bool DiscussNode::isDescendantOfNodes(const NodeList<DiscussNode>& nodes) const {
    return ::isDescendantOfNodes(this, nodes);
}

// Also the archive's key list: the times, the version, the receive policy and the members are not
// archived.
const std::vector<std::string>& DiscussNode::mutableKeys() {
    static const std::vector<std::string> keys = {"discussid", "joinedMemberNumber", "discusstopic"};
    return keys;
}

const std::vector<std::string>& DiscussNode::propertyListKeys() {
    static const std::vector<std::string> keys = {"discussid", "joinedMemberNumber", "discusstopic", "jointime",
                                                  "lastmsgtime", "version", "recvPolicy", "memberlist"};
    return keys;
}

platform::Value DiscussNode::valueForKey(const std::string& key) const {
    if (TextField field = textField(key)) return platform::Value(text(field));
    if (key == "joinedMemberNumber") return platform::Value(joinedMemberNumber());
    if (key == "memberlist") {
        platform::Dictionary members;
        // Iterates over a snapshot, so the mutex is not held here. Null members, which addMember()
        // accepts, are left out.
        for (auto& [jid, member] : memberlist())
            if (member) members.emplace(jid, platform::Value(member));
        return platform::Value(std::move(members));
    }
    return {};
}

void DiscussNode::setValueForKey(const std::string& key, const platform::Value& value) {
    // Tested before textField(), which knows this key too: going through setText() would store the
    // topic without scheduling its pinyin keys.
    if (key == "discusstopic") {
        setDiscusstopic(value.toOptionalString());
    } else if (TextField field = textField(key)) {
        setText(field, value.toOptionalString());
    } else if (key == "joinedMemberNumber") {
        // A value that is not a number (a hand-edited or foreign form) leaves
        // the count as it was.
        if (value.isNumber()) setJoinedMemberNumber(value.toInteger());
    } else if (key == "memberlist") {
        // A value that is not a dictionary leaves this empty, so the current list is replaced by
        // an empty one. Entries that are not DiscussMember objects are dropped.
        MemberList members;
        if (const platform::Dictionary* entries = value.asDictionary())
            for (const auto& [jid, entry] : *entries)
                if (auto member = entry.asObjectOf<DiscussMember>()) members.emplace(jid, std::move(member));
        setMemberlist(std::move(members));
    }
}

std::shared_ptr<DiscussNode> DiscussNode::copyWithZone() const { return copyByKeys(*this); }

// Members are handled here and not through valueForKey(), which would put the objects themselves
// into the form. Absent values leave their key out, but "memberlist" is written even when empty.
platform::Dictionary DiscussNode::propertyListRepresentation() const {
    platform::Dictionary form;
    for (const std::string& key : propertyListKeys()) {
        if (key == "memberlist") {
            platform::Dictionary members;
            for (const auto& [jid, member] : memberlist())
                if (member) members.emplace(jid, member->propertyListRepresentation());
            form.emplace(key, std::move(members));
        } else if (platform::Value value = valueForKey(key); !value.isAbsent()) {
            form.emplace(key, std::move(value));
        }
    }
    return form;
}

std::shared_ptr<DiscussNode> DiscussNode::initWithPropertyList(const platform::Dictionary& plist) {
    auto discussion = init();
    for (const std::string& key : propertyListKeys()) {
        auto found = plist.find(key);
        // Stands in for a missing key. Both branches of the conditional are const lvalues of the
        // same type, so the reference binds without copying the value.
        const platform::Value absent;
        const platform::Value& value = found == plist.end() ? absent : found->second;
        if (key != "memberlist") {
            discussion->setValueForKey(key, value);
            continue;
        }
        MemberList members;
        if (const platform::Dictionary* entries = value.asDictionary()) {
            for (const auto& [jid, entry] : *entries) {
                const platform::Dictionary* memberForm = entry.asDictionary();
                if (!memberForm) continue;  // not a member's form: dropped
                auto member = DiscussMember::initWithPropertyList(*memberForm);
                // The member's form carries no link to its discussion, so it is set here, before
                // the list is published. It is weak and makes no ownership cycle.
                member->setDiscussnode(discussion);
                members.emplace(jid, std::move(member));
            }
        }
        // A missing or malformed "memberlist" ends here as an empty list.
        discussion->setMemberlist(std::move(members));
    }
    return discussion;
}

std::string DiscussNode::codingClassName() const { return "DiscussNode"; }

void DiscussNode::encodeWithCoder(platform::KeyedArchiver& coder) const {
    encodeByKeys(*this, coder, mutableKeys());
}

// Reads the same keys that encodeWithCoder() writes; the two lists have to stay equal.
void DiscussNode::initWithCoder(platform::KeyedUnarchiver& coder) { decodeByKeys(*this, coder, mutableKeys()); }
