#include "core/groupnode.h"

#include <mutex>
#include <utility>

namespace {

void registerCodingClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        platform::KeyedUnarchiver::registerClass("GroupNode", [] { return GroupNode::init(); });
    });
}

// So an archive can be read before the first group of the run is made.
const bool kRegistered = (registerCodingClass(), true);

}  // namespace

std::shared_ptr<GroupNode> GroupNode::init() {
    (void)kRegistered;
    registerCodingClass();
    return std::make_shared<GroupNode>(Private{});
}

std::shared_ptr<GroupNode> GroupNode::initLeaf() {
    auto group = init();
    group->setPinyinMap({});
    return group;
}

GroupNode::TextField GroupNode::textField(const std::string& key) {
    static const std::vector<std::pair<std::string, TextField>> fields = {
        {"groupid", &GroupNode::m_groupid}, {"groupname", &GroupNode::m_groupname},
        {"jointime", &GroupNode::m_jointime}, {"role", &GroupNode::m_role},
        {"nick", &GroupNode::m_nick}, {"recvPolicy", &GroupNode::m_recvPolicy},
        {"groupPublic", &GroupNode::m_groupPublic}, {"version", &GroupNode::m_version},
    };
    for (const auto& [name, field] : fields)
        if (name == key) return field;
    return nullptr;
}

OptionalText GroupNode::text(TextField field) const {
    std_lock_guard<std_mutex> guard(m_mutex);
    return this->*field;
}

void GroupNode::setText(TextField field, OptionalText value) {
    std_lock_guard<std_mutex> guard(m_mutex);
    (this->*field).swap(value);
}

OptionalText GroupNode::groupid() const { return text(&GroupNode::m_groupid); }
void GroupNode::setGroupid(OptionalText groupid) { setText(&GroupNode::m_groupid, std::move(groupid)); }
OptionalText GroupNode::groupname() const { return text(&GroupNode::m_groupname); }
void GroupNode::setGroupname(OptionalText groupname) {
    setText(&GroupNode::m_groupname, groupname);
    auto self = std::static_pointer_cast<GroupNode>(weak_from_this().lock());
    PinyinSearchKeys::schedule(std::weak_ptr<GroupNode>(self), std::move(groupname));
}
OptionalText GroupNode::jointime() const { return text(&GroupNode::m_jointime); }
void GroupNode::setJointime(OptionalText jointime) { setText(&GroupNode::m_jointime, std::move(jointime)); }
OptionalText GroupNode::role() const { return text(&GroupNode::m_role); }
void GroupNode::setRole(OptionalText role) { setText(&GroupNode::m_role, std::move(role)); }
OptionalText GroupNode::nick() const { return text(&GroupNode::m_nick); }
void GroupNode::setNick(OptionalText nick) { setText(&GroupNode::m_nick, std::move(nick)); }
OptionalText GroupNode::recvPolicy() const { return text(&GroupNode::m_recvPolicy); }
void GroupNode::setRecvPolicy(OptionalText recvPolicy) { setText(&GroupNode::m_recvPolicy, std::move(recvPolicy)); }
OptionalText GroupNode::groupPublic() const { return text(&GroupNode::m_groupPublic); }
void GroupNode::setGroupPublic(OptionalText groupPublic) {
    setText(&GroupNode::m_groupPublic, std::move(groupPublic));
}
OptionalText GroupNode::version() const { return text(&GroupNode::m_version); }
void GroupNode::setVersion(OptionalText version) { setText(&GroupNode::m_version, std::move(version)); }

GroupNode::MemberList GroupNode::memberlist() const {
    std::shared_ptr<const MemberList> members;
    {
        std_lock_guard<std_mutex> guard(m_mutex);
        members = m_memberlist;
    }
    return *members;
}

void GroupNode::setMemberlist(MemberList members) {
    auto replacement = std::make_shared<const MemberList>(std::move(members));
    std_lock_guard<std_mutex> guard(m_mutex);
    m_memberlist.swap(replacement);
}

// The list being replaced (and a member leaving with it) is released after
// the guard, so no destructor runs under the record's mutex.
void GroupNode::addMember(const std::string& jid, std::shared_ptr<GroupMember> member) {
    std::shared_ptr<const MemberList> replaced;
    std_lock_guard<std_mutex> guard(m_mutex);
    auto replacement = std::make_shared<MemberList>(*m_memberlist);
    (*replacement)[jid].swap(member);
    replaced = std::exchange(m_memberlist, std::move(replacement));
}

void GroupNode::removeMember(const std::string& jid) {
    std::shared_ptr<const MemberList> replaced;
    std_lock_guard<std_mutex> guard(m_mutex);
    if (!m_memberlist->count(jid)) return;
    auto replacement = std::make_shared<MemberList>(*m_memberlist);
    replacement->erase(jid);
    replaced = std::exchange(m_memberlist, std::move(replacement));
}

std::shared_ptr<platform::DispatchQueue> GroupNode::pinyinQueue() { return nodePinyinQueue(); }
platform::Dictionary GroupNode::pinyinMap() const { return m_pinyin.pinyinMap(); }
void GroupNode::setPinyinMap(platform::Dictionary map) { m_pinyin.setPinyinMap(std::move(map)); }
std::vector<std::string> GroupNode::pinyin() const { return m_pinyin.pinyin(); }
std::vector<std::string> GroupNode::pinyinFirst() const { return m_pinyin.pinyinFirst(); }
bool GroupNode::isHitKey(const OptionalText& key) const { return m_pinyin.isHitKey(key, groupname()); }
int GroupNode::compare(const GroupNode& other) const {
    return compareOrderingTexts(groupname(), other.groupname());
}

std::shared_ptr<GroupNode> GroupNode::parentFromArray(const NodeList<GroupNode>& nodes) const {
    return ::parentFromArray(this, nodes);
}
std::optional<std::vector<std::size_t>> GroupNode::indexPathInArray(const NodeList<GroupNode>& nodes) const {
    return ::indexPathInArray(this, nodes);
}
bool GroupNode::isDescendantOfOrOneOfNodes(const NodeList<GroupNode>& nodes) const {
    return ::isDescendantOfOrOneOfNodes(this, nodes);
}
bool GroupNode::isDescendantOfNodes(const NodeList<GroupNode>& nodes) const {
    return ::isDescendantOfNodes(this, nodes);
}

const std::vector<std::string>& GroupNode::mutableKeys() {
    static const std::vector<std::string> keys = {"groupid", "maxMemberNumber", "joinedMemberNumber",
                                                  "groupname", "role", "nick"};
    return keys;
}

const std::vector<std::string>& GroupNode::propertyListKeys() {
    static const std::vector<std::string> keys = {"groupid", "maxMemberNumber", "joinedMemberNumber", "groupname",
                                                  "jointime", "role", "nick", "recvPolicy",
                                                  "groupPublic", "version", "memberlist"};
    return keys;
}

platform::Value GroupNode::valueForKey(const std::string& key) const {
    if (TextField field = textField(key)) return platform::Value(text(field));
    if (key == "maxMemberNumber") return platform::Value(maxMemberNumber());
    if (key == "joinedMemberNumber") return platform::Value(joinedMemberNumber());
    if (key == "memberlist") {
        platform::Dictionary members;
        for (auto& [jid, member] : memberlist())
            if (member) members.emplace(jid, platform::Value(member));
        return platform::Value(std::move(members));
    }
    return {};
}

void GroupNode::setValueForKey(const std::string& key, const platform::Value& value) {
    if (key == "groupname") {
        setGroupname(value.toOptionalString());
    } else if (TextField field = textField(key)) {
        setText(field, value.toOptionalString());
    } else if (key == "maxMemberNumber" || key == "joinedMemberNumber") {
        // A value that is not a number (a hand-edited or foreign form) leaves
        // the count as it was.
        if (!value.isNumber()) return;
        (key == "maxMemberNumber" ? m_maxMemberNumber : m_joinedMemberNumber).store(value.toInteger());
    } else if (key == "memberlist") {
        MemberList members;
        if (const platform::Dictionary* entries = value.asDictionary())
            for (const auto& [jid, entry] : *entries)
                if (auto member = entry.asObjectOf<GroupMember>()) members.emplace(jid, std::move(member));
        setMemberlist(std::move(members));
    }
}

std::shared_ptr<GroupNode> GroupNode::copyWithZone() const { return copyByKeys(*this); }

platform::Dictionary GroupNode::propertyListRepresentation() const {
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

std::shared_ptr<GroupNode> GroupNode::initWithPropertyList(const platform::Dictionary& plist) {
    auto group = init();
    for (const std::string& key : propertyListKeys()) {
        auto found = plist.find(key);
        const platform::Value absent;
        const platform::Value& value = found == plist.end() ? absent : found->second;
        if (key != "memberlist") {
            group->setValueForKey(key, value);
            continue;
        }
        MemberList members;
        if (const platform::Dictionary* entries = value.asDictionary()) {
            for (const auto& [jid, entry] : *entries) {
                const platform::Dictionary* memberForm = entry.asDictionary();
                if (!memberForm) continue;  // not a member's form: dropped
                auto member = GroupMember::initWithPropertyList(*memberForm);
                member->setGroupnode(group);
                members.emplace(jid, std::move(member));
            }
        }
        group->setMemberlist(std::move(members));
    }
    return group;
}

std::string GroupNode::codingClassName() const { return "GroupNode"; }

void GroupNode::encodeWithCoder(platform::KeyedArchiver& coder) const { encodeByKeys(*this, coder, mutableKeys()); }

void GroupNode::initWithCoder(platform::KeyedUnarchiver& coder) { decodeByKeys(*this, coder, mutableKeys()); }
