#pragma once
// One fixed group (a persistent multi-user chat of the group service) as the
// signed-in user sees it, with its members. Filled on the core's queues and
// read by the application on the main thread: every field sits behind the
// record's lock and the member list is replaced whole, so a reader always
// holds a consistent snapshot.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/model/groupmember.h"
#include "core/model/memberrecord.h"
#include "core/model/noderecord.h"

class GroupNode : public NodeRecord<GroupNode>,
                  public PinyinRecord<GroupNode>,
                  public MemberRecord<GroupNode, GroupMember, &GroupMember::setGroupnode> {
public:
    explicit GroupNode(Private) {}

    static std::shared_ptr<GroupNode> init();
    static std::shared_ptr<GroupNode> initLeaf();

    OptionalText groupid() const;
    void setGroupid(OptionalText groupid);
    std::int64_t maxMemberNumber() const { return m_maxMemberNumber.load(); }
    void setMaxMemberNumber(std::int64_t number) { m_maxMemberNumber.store(number); }
    std::int64_t joinedMemberNumber() const { return m_joinedMemberNumber.load(); }
    void setJoinedMemberNumber(std::int64_t number) { m_joinedMemberNumber.store(number); }
    OptionalText groupname() const;
    void setGroupname(OptionalText groupname);  // also recomputes the pinyin map
    OptionalText jointime() const;
    void setJointime(OptionalText jointime);
    OptionalText role() const;
    void setRole(OptionalText role);
    OptionalText nick() const;
    void setNick(OptionalText nick);
    OptionalText recvPolicy() const;
    void setRecvPolicy(OptionalText recvPolicy);
    OptionalText groupPublic() const;
    void setGroupPublic(OptionalText groupPublic);
    OptionalText version() const;
    void setVersion(OptionalText version);

    // Members: memberlist, setMemberlist, addMember, removeMember (MemberRecord).

    // Pinyin search keys of the group name (the map itself: PinyinRecord).
    bool isHitKey(const OptionalText& key) const;
    int compare(const GroupNode& other) const;

    // Keys, copies and forms. "memberlist" by key is a dictionary of member
    // objects; in the property-list form it is a dictionary of their forms.
    static const std::vector<std::string>& mutableKeys();
    static const std::vector<std::string>& propertyListKeys();
    platform::Value valueForKey(const std::string& key) const;
    void setValueForKey(const std::string& key, const platform::Value& value);

private:
    friend class NodeRecord<GroupNode>;
    static constexpr const char* kCodingClassName = "GroupNode";
    static const std::vector<Field>& fields();

    OptionalText m_groupid;
    OptionalText m_groupname;
    OptionalText m_jointime;
    OptionalText m_role;
    OptionalText m_nick;
    OptionalText m_recvPolicy;
    OptionalText m_groupPublic;
    OptionalText m_version;
    std::atomic<std::int64_t> m_maxMemberNumber{500};
    std::atomic<std::int64_t> m_joinedMemberNumber{0};
};
