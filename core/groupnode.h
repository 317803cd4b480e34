#pragma once
// One fixed group (a persistent multi-user chat of the group service) as the
// signed-in user sees it, with its members. Filled on the core's queues and
// read by the application on the main thread: every field sits behind the
// record's mutex and the member list is replaced whole, so a reader always
// holds a consistent snapshot.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/groupmember.h"
#include "core/nodecontract.h"
#include "core/std_mutex.h"
#include "platform/keyedarchiver.h"
#include "platform/value.h"

class GroupNode : public platform::Codable {
    struct Private {};

public:
    // Member JID text -> member.
    using MemberList = std::map<std::string, std::shared_ptr<GroupMember>>;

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

    // The members as a snapshot; later changes of the group do not show in it.
    MemberList memberlist() const;
    void setMemberlist(MemberList members);
    // Copy-on-write edits of the member list (one indivisible step each).
    void addMember(const std::string& jid, std::shared_ptr<GroupMember> member);
    void removeMember(const std::string& jid);

    // Pinyin search keys of the group name.
    static std::shared_ptr<platform::DispatchQueue> pinyinQueue();
    platform::Dictionary pinyinMap() const;
    void setPinyinMap(platform::Dictionary map);
    std::vector<std::string> pinyin() const;
    std::vector<std::string> pinyinFirst() const;
    bool isHitKey(const OptionalText& key) const;
    int compare(const GroupNode& other) const;

    // Tree operations: a group has no children.
    bool isLeaf() const { return m_isLeaf.load(); }
    void setIsLeaf(bool isLeaf) { m_isLeaf.store(isLeaf); }
    NodeList<GroupNode> children() const { return {}; }
    bool isDraggable() const { return true; }
    std::shared_ptr<GroupNode> parentFromArray(const NodeList<GroupNode>& nodes) const;
    std::optional<std::vector<std::size_t>> indexPathInArray(const NodeList<GroupNode>& nodes) const;
    bool isDescendantOfOrOneOfNodes(const NodeList<GroupNode>& nodes) const;
    bool isDescendantOfNodes(const NodeList<GroupNode>& nodes) const;

    // Keys, copies and forms. "memberlist" by key is a dictionary of member
    // objects; in the property-list form it is a dictionary of their forms.
    static const std::vector<std::string>& mutableKeys();
    static const std::vector<std::string>& propertyListKeys();
    platform::Value valueForKey(const std::string& key) const;
    void setValueForKey(const std::string& key, const platform::Value& value);
    std::shared_ptr<GroupNode> copyWithZone() const;
    std::shared_ptr<GroupNode> copy() const { return copyWithZone(); }
    platform::Dictionary propertyListRepresentation() const;
    static std::shared_ptr<GroupNode> initWithPropertyList(const platform::Dictionary& plist);

    std::string codingClassName() const override;
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    void initWithCoder(platform::KeyedUnarchiver& coder) override;

private:
    using TextField = OptionalText GroupNode::*;
    static TextField textField(const std::string& key);
    OptionalText text(TextField field) const;
    void setText(TextField field, OptionalText value);

    mutable std_mutex m_mutex;  // guards the texts and the member-list reference
    OptionalText m_groupid;
    OptionalText m_groupname;
    OptionalText m_jointime;
    OptionalText m_role;
    OptionalText m_nick;
    OptionalText m_recvPolicy;
    OptionalText m_groupPublic;
    OptionalText m_version;
    std::shared_ptr<const MemberList> m_memberlist = std::make_shared<const MemberList>();

    std::atomic<std::int64_t> m_maxMemberNumber{500};
    std::atomic<std::int64_t> m_joinedMemberNumber{0};
    std::atomic<bool> m_isLeaf{false};
    PinyinSearchKeys m_pinyin;
};
