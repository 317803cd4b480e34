#pragma once
// One discussion (an ad-hoc multi-user chat of the discussion service) with
// its members. Filled on the core's queues and read by the application on the
// main thread: every field sits behind the record's mutex and the member list
// is replaced whole, so a reader always holds a consistent snapshot.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/discussmember.h"
#include "core/nodecontract.h"
#include "core/std_mutex.h"
#include "platform/keyedarchiver.h"
#include "platform/value.h"

class DiscussNode : public platform::Codable {
    struct Private {};

public:
    // Member JID text -> member.
    using MemberList = std::map<std::string, std::shared_ptr<DiscussMember>>;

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

    // The members as a snapshot; later changes of the discussion do not show in it.
    MemberList memberlist() const;
    void setMemberlist(MemberList members);
    // Copy-on-write edits of the member list (one indivisible step each).
    void addMember(const std::string& jid, std::shared_ptr<DiscussMember> member);
    void removeMember(const std::string& jid);

    // Pinyin search keys of the topic.
    static std::shared_ptr<platform::DispatchQueue> pinyinQueue();
    platform::Dictionary pinyinMap() const;
    void setPinyinMap(platform::Dictionary map);
    std::vector<std::string> pinyin() const;
    std::vector<std::string> pinyinFirst() const;
    // Unlike the other records, a discussion with an empty topic is still
    // searched through its (possibly older) pinyin map.
    bool isHitKey(const OptionalText& key) const;
    int compare(const DiscussNode& other) const;

    // Tree operations: a discussion has no children.
    bool isLeaf() const { return m_isLeaf.load(); }
    void setIsLeaf(bool isLeaf) { m_isLeaf.store(isLeaf); }
    NodeList<DiscussNode> children() const { return {}; }
    bool isDraggable() const { return true; }
    std::shared_ptr<DiscussNode> parentFromArray(const NodeList<DiscussNode>& nodes) const;
    std::optional<std::vector<std::size_t>> indexPathInArray(const NodeList<DiscussNode>& nodes) const;
    bool isDescendantOfOrOneOfNodes(const NodeList<DiscussNode>& nodes) const;
    bool isDescendantOfNodes(const NodeList<DiscussNode>& nodes) const;

    // Keys, copies and forms. "memberlist" by key is a dictionary of member
    // objects; in the property-list form it is a dictionary of their forms.
    static const std::vector<std::string>& mutableKeys();
    static const std::vector<std::string>& propertyListKeys();
    platform::Value valueForKey(const std::string& key) const;
    void setValueForKey(const std::string& key, const platform::Value& value);
    std::shared_ptr<DiscussNode> copyWithZone() const;
    std::shared_ptr<DiscussNode> copy() const { return copyWithZone(); }
    platform::Dictionary propertyListRepresentation() const;
    static std::shared_ptr<DiscussNode> initWithPropertyList(const platform::Dictionary& plist);

    std::string codingClassName() const override;
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    void initWithCoder(platform::KeyedUnarchiver& coder) override;

private:
    using TextField = OptionalText DiscussNode::*;
    static TextField textField(const std::string& key);
    OptionalText text(TextField field) const;
    void setText(TextField field, OptionalText value);

    mutable std_mutex m_mutex;  // guards the texts and the member-list reference
    OptionalText m_discussid;
    OptionalText m_discusstopic;
    OptionalText m_jointime;
    OptionalText m_lastmsgtime;
    OptionalText m_recvPolicy;
    OptionalText m_version;
    std::shared_ptr<const MemberList> m_memberlist = std::make_shared<const MemberList>();

    std::atomic<std::int64_t> m_joinedMemberNumber{0};
    std::atomic<bool> m_isLeaf{false};
    PinyinSearchKeys m_pinyin;
};
