#pragma once
// One member of a fixed group as the group service lists it. The group owns
// its members through its member list; the member's link back to the group is
// weak, so the two never keep each other alive.
#include <memory>
#include <string>
#include <vector>

#include "core/model/noderecord.h"

class GroupNode;

class GroupMember : public NodeRecord<GroupMember>, public PinyinRecord<GroupMember>, public KeyedForms<GroupMember> {
public:
    explicit GroupMember(Private) {}

    static std::shared_ptr<GroupMember> init();

    // Fields (each get and set whole under the record's lock).
    OptionalText nick() const;
    void setNick(OptionalText nick);  // also recomputes the pinyin map
    OptionalText jid() const;
    void setJid(OptionalText jid);
    OptionalText role() const;
    void setRole(OptionalText role);
    OptionalText recvPolicy() const;
    void setRecvPolicy(OptionalText recvPolicy);
    OptionalText groupPublic() const;
    void setGroupPublic(OptionalText groupPublic);
    OptionalText subscription() const;
    void setSubscription(OptionalText subscription);
    // Null once the group is gone or when none was set.
    std::shared_ptr<GroupNode> groupnode() const;
    void setGroupnode(const std::shared_ptr<GroupNode>& group);

    // Pinyin search keys of the nick (the map itself: PinyinRecord).
    bool isHitKey(const OptionalText& key) const;
    int compare(const GroupMember& other) const;

    // Keys; the copy, keyed coding and forms run over them (NodeRecord, KeyedForms).
    static const std::vector<std::string>& mutableKeys();
    static const std::vector<std::string>& propertyListKeys();

private:
    friend class NodeRecord<GroupMember>;
    static constexpr const char* kCodingClassName = "GroupMember";
    static const std::vector<Field>& fields();

    OptionalText m_nick;
    OptionalText m_jid;
    OptionalText m_role;
    OptionalText m_recvPolicy;
    OptionalText m_groupPublic;
    OptionalText m_subscription;
    std::weak_ptr<GroupNode> m_groupnode;
};
