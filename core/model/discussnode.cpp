/*
 * Stores a discussion's texts and makes them, its member count and its member list reachable by
 * key. Plain texts go through setText(), while the topic goes through setNamingText() because
 * searching depends on it. The member list comes from MemberRecord, so the keyed methods pick out
 * its key first and pass the others to NodeRecord, which works from the table in fields().
 */
#include "core/model/discussnode.h"

#include <utility>

std::shared_ptr<DiscussNode> DiscussNode::init() { return make(); }

std::shared_ptr<DiscussNode> DiscussNode::initLeaf() {
    auto discussion = init();
    discussion->setPinyinMap({});
    return discussion;
}

const std::vector<DiscussNode::Field>& DiscussNode::fields() {
    // The table mixes optional texts with one atomic integer, joinedMemberNumber, so that key
    // needs no branch of its own in the keyed methods.
    static const std::vector<Field> table = {
        {"discussid", &DiscussNode::m_discussid},
        {"discusstopic", &DiscussNode::m_discusstopic, kNamingText},
        {"jointime", &DiscussNode::m_jointime},
        {"lastmsgtime", &DiscussNode::m_lastmsgtime},
        {"recvPolicy", &DiscussNode::m_recvPolicy},
        {"version", &DiscussNode::m_version},
        {"joinedMemberNumber", &DiscussNode::m_joinedMemberNumber},
    };
    return table;
}

OptionalText DiscussNode::discussid() const { return text(&DiscussNode::m_discussid); }
void DiscussNode::setDiscussid(OptionalText discussid) { setText(&DiscussNode::m_discussid, std::move(discussid)); }
OptionalText DiscussNode::discusstopic() const { return text(&DiscussNode::m_discusstopic); }
void DiscussNode::setDiscusstopic(OptionalText discusstopic) {
    setNamingText(&DiscussNode::m_discusstopic, std::move(discusstopic));
}
OptionalText DiscussNode::jointime() const { return text(&DiscussNode::m_jointime); }
void DiscussNode::setJointime(OptionalText jointime) { setText(&DiscussNode::m_jointime, std::move(jointime)); }
OptionalText DiscussNode::lastmsgtime() const { return text(&DiscussNode::m_lastmsgtime); }
void DiscussNode::setLastmsgtime(OptionalText lastmsgtime) {
    setText(&DiscussNode::m_lastmsgtime, std::move(lastmsgtime));
}
OptionalText DiscussNode::recvPolicy() const { return text(&DiscussNode::m_recvPolicy); }
void DiscussNode::setRecvPolicy(OptionalText recvPolicy) { setText(&DiscussNode::m_recvPolicy, std::move(recvPolicy)); }
OptionalText DiscussNode::version() const { return text(&DiscussNode::m_version); }
void DiscussNode::setVersion(OptionalText version) { setText(&DiscussNode::m_version, std::move(version)); }

bool DiscussNode::isHitKey(const OptionalText& key) const {
    return m_pinyin.isHitKey(key, discusstopic(), /*testName=*/false);
}
// Topics are compared as copies, each read under its own record's lock, so the two locks are never
// held together.
int DiscussNode::compare(const DiscussNode& other) const {
    return compareOrderingTexts(discusstopic(), other.discusstopic());
}

// Narrower than propertyListKeys(): the times, the version, recvPolicy and the members are left
// out, so a copy made over these keys does not carry them.
const std::vector<std::string>& DiscussNode::mutableKeys() {
    static const std::vector<std::string> keys = {"discussid", "joinedMemberNumber", "discusstopic"};
    return keys;
}

const std::vector<std::string>& DiscussNode::propertyListKeys() {
    static const std::vector<std::string> keys = {"discussid",  "joinedMemberNumber", "discusstopic",
                                                  "jointime",   "lastmsgtime",        "version",
                                                  "recvPolicy", "memberlist"};
    return keys;
}

// "memberlist" has no row in fields(), so it must be caught here before NodeRecord looks the key
// up; setValueForKey() mirrors this, and the two have to stay in step.
platform::Value DiscussNode::valueForKey(const std::string& key) const {
    return key == "memberlist" ? memberlistValue() : NodeRecord::valueForKey(key);
}

void DiscussNode::setValueForKey(const std::string& key, const platform::Value& value) {
    if (key == "memberlist")
        setMemberlistValue(value);
    else
        NodeRecord::setValueForKey(key, value);
}
