#pragma once
// The contact search's copy of what it reads: for every organisation and
// friend contact its mobile number, user id, lower-cased name and pinyin
// spellings, packed into one buffer. A keystroke scans that buffer without
// taking a node's lock; the index is made again when the contact lists are
// replaced or BaseNode::searchGeneration() has moved, from the former index
// over the same lists where a node's searchVersion has not moved.
//
// Sharing: an index never changes after construction, so any thread may
// search it; the roster tree hands it out as a shared_ptr<const>. Building it
// takes each node's field lock (and pinyin lock inside it) in turn.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class BaseNode;

class ContactSearchIndex {
public:
    using NodeRef = std::shared_ptr<BaseNode>;
    using NodeArray = std::vector<NodeRef>;
    using ListRef = std::shared_ptr<const NodeArray>;

    // `generation` is BaseNode::searchGeneration() as read before this call.
    // The texts of a node whose version `former` (when made from the same
    // lists) recorded are taken from there instead of from the node.
    ContactSearchIndex(ListRef org, ListRef friends, std::uint64_t generation,
                       const ContactSearchIndex* former = nullptr);

    // Whether this index was made from these lists at this generation.
    bool isCurrent(const ListRef& org, const ListRef& friends, std::uint64_t generation) const {
        return m_generation == generation && m_org == org && m_friends == friends;
    }

    // Appends the contacts that BaseNode::matchesSearchKey accepts, in list
    // order, org contacts to orgResults and friends to friendResults.
    void search(const std::string& key, bool digitsOnly, NodeArray& orgResults, NodeArray& friendResults) const;

private:
    // Per contact: its texts stand at `offset` in m_texts in this order,
    // the spellings joined by NUL bytes. A node without a name has no
    // spellings (the name test refuses it before reading them).
    struct Entry {
        std::uint64_t version = 0;  // the node's searchVersion, read before its texts
        std::size_t offset = 0;
        std::uint32_t mobi = 0;
        std::uint32_t userid = 0;
        std::uint32_t name = 0;
        std::uint32_t spellings = 0;
    };

    void add(const NodeRef& node);
    void copyEntry(const ContactSearchIndex& former, const Entry& entry);
    void scan(const NodeArray& nodes, std::size_t first, const std::string& key, const std::string& lowerKey,
              bool digitsOnly, NodeArray& results) const;

    const ListRef m_org;
    const ListRef m_friends;
    const std::uint64_t m_generation;
    std::vector<Entry> m_entries;  // the org contacts, then the friends
    std::string m_texts;
};
