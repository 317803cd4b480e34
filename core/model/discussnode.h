#pragma once
// One discussion (an ad-hoc multi-user chat of the discussion service) with
// its members. Filled on the core's queues and read by the application on the
// main thread: every field sits behind the record's lock and the member list
// is replaced whole, so a reader always holds a consistent snapshot.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/model/discussmember.h"
#include "core/model/memberrecord.h"
#include "core/model/noderecord.h"

class DiscussNode : public NodeRecord<DiscussNode>,
                    public PinyinRecord<DiscussNode>,
                    public MemberRecord<DiscussNode, DiscussMember, &DiscussMember::setDiscussnode> {
public:
    explicit DiscussNode(Private) {}

    static std::shared_ptr<DiscussNode> init();
    static std::shared_ptr<DiscussNode> initLeaf();

    OptionalText discussid() const;
    void setDiscussid(OptionalText discussid);
    std::int64_t joinedMemberNumber() const { return m_joinedMemberNumber.load(); }
    void setJoinedMemberNumber(std::int64_t number) { m_joinedMemberNumber.store(number); }
    OptionalText discusstopic() const;
    void setDiscusstopic(OptionalText discusstopic);  // also recomputes the pinyin map
    OptionalText jointime() const;
    void setJointime(OptionalText jointime);
    OptionalText lastmsgtime() const;
    void setLastmsgtime(OptionalText lastmsgtime);
    OptionalText recvPolicy() const;
    void setRecvPolicy(OptionalText recvPolicy);
    OptionalText version() const;
    void setVersion(OptionalText version);

    // Members: memberlist, setMemberlist, addMember, removeMember (MemberRecord).

    // Pinyin search keys of the topic (the map itself: PinyinRecord). Unlike
    // the other records, a discussion with an empty topic is still searched
    // through its (possibly older) pinyin map.
    bool isHitKey(const OptionalText& key) const;
    int compare(const DiscussNode& other) const;

    // Keys, copies and forms. "memberlist" by key is a dictionary of member
    // objects; in the property-list form it is a dictionary of their forms.
    static const std::vector<std::string>& mutableKeys();
    static const std::vector<std::string>& propertyListKeys();
    platform::Value valueForKey(const std::string& key) const;
    void setValueForKey(const std::string& key, const platform::Value& value);

private:
    friend class NodeRecord<DiscussNode>;
    static constexpr const char* kCodingClassName = "DiscussNode";
    static const std::vector<Field>& fields();

    OptionalText m_discussid;
    OptionalText m_discusstopic;
    OptionalText m_jointime;
    OptionalText m_lastmsgtime;
    OptionalText m_recvPolicy;
    OptionalText m_version;
    std::atomic<std::int64_t> m_joinedMemberNumber{0};
};
