#pragma once
// One member of a fixed group as the group service lists it. The group owns
// its members through its member list; the member's link back to the group is
// weak, so the two never keep each other alive.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/nodecontract.h"
#include "core/std_mutex.h"
#include "platform/keyedarchiver.h"
#include "platform/value.h"

class GroupNode;

class GroupMember : public platform::Codable {
    struct Private {};

public:
    explicit GroupMember(Private) {}

    static std::shared_ptr<GroupMember> init();

    // Fields (each get and set whole under the record's mutex).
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

    // Pinyin search keys of the nick.
    static std::shared_ptr<platform::DispatchQueue> pinyinQueue();
    platform::Dictionary pinyinMap() const;
    void setPinyinMap(platform::Dictionary map);
    std::vector<std::string> pinyin() const;
    std::vector<std::string> pinyinFirst() const;
    bool isHitKey(const OptionalText& key) const;
    int compare(const GroupMember& other) const;

    // Tree operations: a member has no children.
    bool isLeaf() const { return m_isLeaf.load(); }
    void setIsLeaf(bool isLeaf) { m_isLeaf.store(isLeaf); }
    NodeList<GroupMember> children() const { return {}; }
    bool isDraggable() const { return true; }
    std::shared_ptr<GroupMember> parentFromArray(const NodeList<GroupMember>& nodes) const;
    std::optional<std::vector<std::size_t>> indexPathInArray(const NodeList<GroupMember>& nodes) const;
    bool isDescendantOfOrOneOfNodes(const NodeList<GroupMember>& nodes) const;
    bool isDescendantOfNodes(const NodeList<GroupMember>& nodes) const;

    // Keys, copies and forms.
    static const std::vector<std::string>& mutableKeys();
    static const std::vector<std::string>& propertyListKeys();
    platform::Value valueForKey(const std::string& key) const;
    void setValueForKey(const std::string& key, const platform::Value& value);
    std::shared_ptr<GroupMember> copyWithZone() const;
    std::shared_ptr<GroupMember> copy() const { return copyWithZone(); }
    platform::Dictionary dictionaryRepresentation() const;
    static std::shared_ptr<GroupMember> initWithDictionary(const platform::Dictionary& dictionary);
    platform::Dictionary propertyListRepresentation() const;
    static std::shared_ptr<GroupMember> initWithPropertyList(const platform::Dictionary& plist);

    std::string codingClassName() const override;
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    void initWithCoder(platform::KeyedUnarchiver& coder) override;

private:
    using TextField = OptionalText GroupMember::*;
    static TextField textField(const std::string& key);
    OptionalText text(TextField field) const;
    void setText(TextField field, OptionalText value);

    mutable std_mutex m_mutex;  // guards the fields below
    OptionalText m_nick;
    OptionalText m_jid;
    OptionalText m_role;
    OptionalText m_recvPolicy;
    OptionalText m_groupPublic;
    OptionalText m_subscription;
    std::weak_ptr<GroupNode> m_groupnode;

    std::atomic<bool> m_isLeaf{false};
    PinyinSearchKeys m_pinyin;
};
