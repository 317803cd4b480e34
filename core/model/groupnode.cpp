/*
 * Presents a group's texts, counters and member list behind one key-driven interface. Texts and
 * counters go through the field table and the record base, while the "memberlist" key is routed to
 * MemberRecord, which stores the list under its own lock. Reads of several fields are therefore
 * separate steps, not one snapshot of the whole group. The group name drives search and ordering.
 */
#include "core/model/groupnode.h"

#include <utility>

std::shared_ptr<GroupNode> GroupNode::init() { return make(); }

std::shared_ptr<GroupNode> GroupNode::initLeaf() {
    auto group = init();
    group->setPinyinMap({});
    return group;
}

const std::vector<GroupNode::Field>& GroupNode::fields() {
    // Two rows point at atomic counters instead of texts. "memberlist" has no row because
    // valueForKey() and setValueForKey() catch that key before the table is needed.
    static const std::vector<Field> table = {
        {"groupid", &GroupNode::m_groupid},
        {"groupname", &GroupNode::m_groupname, kNamingText},
        {"jointime", &GroupNode::m_jointime},
        {"role", &GroupNode::m_role},
        {"nick", &GroupNode::m_nick},
        {"recvPolicy", &GroupNode::m_recvPolicy},
        {"groupPublic", &GroupNode::m_groupPublic},
        {"version", &GroupNode::m_version},
        {"maxMemberNumber", &GroupNode::m_maxMemberNumber},
        {"joinedMemberNumber", &GroupNode::m_joinedMemberNumber},
    };
    return table;
}

OptionalText GroupNode::groupid() const { return text(&GroupNode::m_groupid); }
void GroupNode::setGroupid(OptionalText groupid) { setText(&GroupNode::m_groupid, std::move(groupid)); }
OptionalText GroupNode::groupname() const { return text(&GroupNode::m_groupname); }
void GroupNode::setGroupname(OptionalText groupname) { setNamingText(&GroupNode::m_groupname, std::move(groupname)); }
OptionalText GroupNode::jointime() const { return text(&GroupNode::m_jointime); }
void GroupNode::setJointime(OptionalText jointime) { setText(&GroupNode::m_jointime, std::move(jointime)); }
OptionalText GroupNode::role() const { return text(&GroupNode::m_role); }
void GroupNode::setRole(OptionalText role) { setText(&GroupNode::m_role, std::move(role)); }
OptionalText GroupNode::nick() const { return text(&GroupNode::m_nick); }
// Plain setter, unlike GroupMember::setNick(): a group is searched and sorted by groupname, so
// this nick has no pinyin to refresh.
void GroupNode::setNick(OptionalText nick) { setText(&GroupNode::m_nick, std::move(nick)); }
OptionalText GroupNode::recvPolicy() const { return text(&GroupNode::m_recvPolicy); }
void GroupNode::setRecvPolicy(OptionalText recvPolicy) { setText(&GroupNode::m_recvPolicy, std::move(recvPolicy)); }
OptionalText GroupNode::groupPublic() const { return text(&GroupNode::m_groupPublic); }
void GroupNode::setGroupPublic(OptionalText groupPublic) { setText(&GroupNode::m_groupPublic, std::move(groupPublic)); }
OptionalText GroupNode::version() const { return text(&GroupNode::m_version); }
void GroupNode::setVersion(OptionalText version) { setText(&GroupNode::m_version, std::move(version)); }

bool GroupNode::isHitKey(const OptionalText& key) const { return m_pinyin.isHitKey(key, groupname()); }
int GroupNode::compare(const GroupNode& other) const { return compareOrderingTexts(groupname(), other.groupname()); }

const std::vector<std::string>& GroupNode::mutableKeys() {
    // A walk over this list passes over jointime, recvPolicy, groupPublic, version and memberlist,
    // which propertyListKeys() adds.
    static const std::vector<std::string> keys = {
        "groupid", "maxMemberNumber", "joinedMemberNumber", "groupname", "role", "nick"};
    return keys;
}

const std::vector<std::string>& GroupNode::propertyListKeys() {
    // MemberRecord walks this list both to write a form and to read one, and handles "memberlist"
    // itself there, since a form holds the members' forms and not the member objects.
    static const std::vector<std::string> keys = {
        "groupid", "maxMemberNumber", "joinedMemberNumber", "groupname", "jointime",  "role",
        "nick",    "recvPolicy",      "groupPublic",        "version",   "memberlist"};
    return keys;
}

platform::Value GroupNode::valueForKey(const std::string& key) const {
    return key == "memberlist" ? memberlistValue() : NodeRecord::valueForKey(key);
}

// Writing "memberlist" replaces the whole list instead of merging into it, so a value that is not
// a dictionary empties it. The members keep whatever group link they already had.
void GroupNode::setValueForKey(const std::string& key, const platform::Value& value) {
    if (key == "memberlist")
        setMemberlistValue(value);
    else
        NodeRecord::setValueForKey(key, value);
}
