/*
 * Keeps one group member's text fields, reachable through typed accessors and through string keys
 * that name the same fields. The nick is the naming field: its setter takes a different route from
 * the plain ones, and both search and ordering read it. The weak link to the group stands outside
 * the keys, so a member rebuilt from its form gets the link from the code that rebuilds the group.
 */
#include "core/model/groupmember.h"

#include <utility>

#include "core/model/groupnode.h"

std::shared_ptr<GroupMember> GroupMember::init() { return make(); }

const std::vector<GroupMember::Field>& GroupMember::fields() {
    static const std::vector<Field> table = {
        {"jid", &GroupMember::m_jid},
        {"role", &GroupMember::m_role},
        {"nick", &GroupMember::m_nick, kNamingText},
        {"recvPolicy", &GroupMember::m_recvPolicy},
        {"groupPublic", &GroupMember::m_groupPublic},
        {"subscription", &GroupMember::m_subscription},
    };
    return table;
}

OptionalText GroupMember::nick() const { return text(&GroupMember::m_nick); }
void GroupMember::setNick(OptionalText nick) { setNamingText(&GroupMember::m_nick, std::move(nick)); }
OptionalText GroupMember::jid() const { return text(&GroupMember::m_jid); }
void GroupMember::setJid(OptionalText jid) { setText(&GroupMember::m_jid, std::move(jid)); }
OptionalText GroupMember::role() const { return text(&GroupMember::m_role); }
void GroupMember::setRole(OptionalText role) { setText(&GroupMember::m_role, std::move(role)); }
OptionalText GroupMember::recvPolicy() const { return text(&GroupMember::m_recvPolicy); }
void GroupMember::setRecvPolicy(OptionalText recvPolicy) { setText(&GroupMember::m_recvPolicy, std::move(recvPolicy)); }
OptionalText GroupMember::groupPublic() const { return text(&GroupMember::m_groupPublic); }
void GroupMember::setGroupPublic(OptionalText groupPublic) {
    setText(&GroupMember::m_groupPublic, std::move(groupPublic));
}
OptionalText GroupMember::subscription() const { return text(&GroupMember::m_subscription); }
void GroupMember::setSubscription(OptionalText subscription) {
    setText(&GroupMember::m_subscription, std::move(subscription));
}

// The promoted pointer keeps the group alive for as long as the caller holds it.
std::shared_ptr<GroupNode> GroupMember::groupnode() const { return m_fields.read(m_groupnode).lock(); }
void GroupMember::setGroupnode(const std::shared_ptr<GroupNode>& group) {
    // A null group clears the link, and groupnode() then returns null.
    m_fields.write(m_groupnode, std::weak_ptr<GroupNode>(group));
}

bool GroupMember::isHitKey(const OptionalText& key) const { return m_pinyin.isHitKey(key, nick()); }
// An absent nick sorts as the empty text, ahead of non-empty nicks; "Bob" and "bob" compare as 0.
int GroupMember::compare(const GroupMember& other) const { return compareOrderingTexts(nick(), other.nick()); }

const std::vector<std::string>& GroupMember::mutableKeys() {
    // A field left out of this list is left out of the member's forms too.
    static const std::vector<std::string> keys = {"jid", "role", "nick", "recvPolicy", "groupPublic", "subscription"};
    return keys;
}

const std::vector<std::string>& GroupMember::propertyListKeys() { return mutableKeys(); }
