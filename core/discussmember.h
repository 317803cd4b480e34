#pragma once
// One participant of a discussion. The discussion owns its members through its
// member list; the member's link back to the discussion is weak.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/nodecontract.h"
#include "core/std_mutex.h"
#include "platform/keyedarchiver.h"
#include "platform/value.h"

class DiscussNode;

class DiscussMember : public platform::Codable {
    struct Private {};

public:
    explicit DiscussMember(Private) {}

    static std::shared_ptr<DiscussMember> init();

    OptionalText nick() const;
    void setNick(OptionalText nick);  // also recomputes the pinyin map
    OptionalText jid() const;
    void setJid(OptionalText jid);
    // Null once the discussion is gone or when none was set.
    std::shared_ptr<DiscussNode> discussnode() const;
    void setDiscussnode(const std::shared_ptr<DiscussNode>& discussion);

    // Pinyin search keys of the nick.
    static std::shared_ptr<platform::DispatchQueue> pinyinQueue();
    platform::Dictionary pinyinMap() const;
    void setPinyinMap(platform::Dictionary map);
    std::vector<std::string> pinyin() const;
    std::vector<std::string> pinyinFirst() const;
    bool isHitKey(const OptionalText& key) const;
    int compare(const DiscussMember& other) const;

    // Tree operations: a member has no children.
    bool isLeaf() const { return m_isLeaf.load(); }
    void setIsLeaf(bool isLeaf) { m_isLeaf.store(isLeaf); }
    NodeList<DiscussMember> children() const { return {}; }
    bool isDraggable() const { return true; }
    std::shared_ptr<DiscussMember> parentFromArray(const NodeList<DiscussMember>& nodes) const;
    std::optional<std::vector<std::size_t>> indexPathInArray(const NodeList<DiscussMember>& nodes) const;
    bool isDescendantOfOrOneOfNodes(const NodeList<DiscussMember>& nodes) const;
    bool isDescendantOfNodes(const NodeList<DiscussMember>& nodes) const;

    // Keys, copies and forms.
    static const std::vector<std::string>& mutableKeys();
    static const std::vector<std::string>& propertyListKeys();
    platform::Value valueForKey(const std::string& key) const;
    void setValueForKey(const std::string& key, const platform::Value& value);
    std::shared_ptr<DiscussMember> copyWithZone() const;
    std::shared_ptr<DiscussMember> copy() const { return copyWithZone(); }
    platform::Dictionary dictionaryRepresentation() const;
    static std::shared_ptr<DiscussMember> initWithDictionary(const platform::Dictionary& dictionary);
    platform::Dictionary propertyListRepresentation() const;
    static std::shared_ptr<DiscussMember> initWithPropertyList(const platform::Dictionary& plist);

    std::string codingClassName() const override;
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    void initWithCoder(platform::KeyedUnarchiver& coder) override;

private:
    mutable std_mutex m_mutex;  // guards the fields below
    OptionalText m_nick;
    OptionalText m_jid;
    std::weak_ptr<DiscussNode> m_discussnode;

    std::atomic<bool> m_isLeaf{false};
    PinyinSearchKeys m_pinyin;
};
