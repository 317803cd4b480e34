#pragma once
// One participant of a discussion. The discussion owns its members through its
// member list; the member's link back to the discussion is weak.
#include <memory>
#include <string>
#include <vector>

#include "core/model/noderecord.h"

class DiscussNode;

class DiscussMember : public NodeRecord<DiscussMember>,
                      public PinyinRecord<DiscussMember>,
                      public KeyedForms<DiscussMember> {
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

    // Pinyin search keys of the nick (the map itself: PinyinRecord).
    bool isHitKey(const OptionalText& key) const;
    int compare(const DiscussMember& other) const;

    // Keys; the copy, keyed coding and forms run over them (NodeRecord, KeyedForms).
    static const std::vector<std::string>& mutableKeys();
    static const std::vector<std::string>& propertyListKeys();

private:
    friend class NodeRecord<DiscussMember>;
    static constexpr const char* kCodingClassName = "DiscussMember";
    static const std::vector<Field>& fields();

    OptionalText m_nick;
    OptionalText m_jid;
    std::weak_ptr<DiscussNode> m_discussnode;
};
