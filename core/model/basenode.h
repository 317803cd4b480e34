#pragma once
// A node of the organisation directory and the contact list: a group node
// (init) for a department or folder holding children, or a contact leaf
// (initLeaf) for one person of the roster.
//
// Sharing: nodes live in std::shared_ptr and are made only by the factories.
// Every field sits behind a lock of the node and getters hand out copies;
// the child and parent lists are replaced whole, so a reader walks a
// snapshot while a builder rebuilds the tree. Children are owned; parents
// are weak back links; a leaf's child list names the leaf itself without
// owning it (its children() snapshot holds the leaf).
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/nodecontract.h"
#include "core/model/noderecord.h"
#include "core/utility/std_mutex.h"
#include "platform/keyedarchiver.h"
#include "platform/value.h"

class BaseNode : public platform::Codable, public NodeWalks<BaseNode>, public PinyinRecord<BaseNode> {
protected:
    // Keeps construction to the factories (and to subclasses' factories).
    struct Key {
        explicit Key() = default;
    };

public:
    using GroupTops = std::map<std::string, std::string>;

    explicit BaseNode(Key);
    ~BaseNode() override;
    BaseNode(const BaseNode&) = delete;
    BaseNode& operator=(const BaseNode&) = delete;

    // A group node: nodeTitle "BaseNode Untitled", no children, presence 0.
    static std::shared_ptr<BaseNode> init();
    // A contact leaf: init, then setLeaf(true).
    static std::shared_ptr<BaseNode> initLeaf();
    // Dictionary form (see dictionaryRepresentation); children are rebuilt
    // from their own forms, a leaf's child list holds itself.
    static std::shared_ptr<BaseNode> initWithDictionary(const platform::Dictionary& dictionary);
    // Property-list form: no tree links (parents and children empty).
    static std::shared_ptr<BaseNode> initWithPropertyList(const platform::Dictionary& propertyList);
    // The class name under which BaseNode is registered with the keyed
    // unarchiver (done at start-up; calling this again is harmless).
    static void registerCodingClass();

    // Kind. setLeaf also resets the child list (to the node itself for a
    // leaf, to empty for a group node); setIsLeaf changes the flag alone.
    void setLeaf(bool leaf);
    bool isLeaf() const { return m_isLeaf.load(std::memory_order_relaxed); }
    void setIsLeaf(bool leaf) { m_isLeaf.store(leaf, std::memory_order_relaxed); }

    // Text fields (absent and empty differ).
    OptionalText jid() const { return text(Text::jid); }
    void setJid(OptionalText v) { setText(Text::jid, std::move(v)); }
    OptionalText uid() const { return text(Text::uid); }
    void setUid(OptionalText v) { setText(Text::uid, std::move(v)); }
    OptionalText mobi() const { return text(Text::mobi); }
    void setMobi(OptionalText v) { setText(Text::mobi, std::move(v)); }
    OptionalText userid() const { return text(Text::userid); }
    void setUserid(OptionalText v) { setText(Text::userid, std::move(v)); }
    OptionalText tel() const { return text(Text::tel); }
    void setTel(OptionalText v) { setText(Text::tel, std::move(v)); }
    OptionalText tel95040() const { return text(Text::tel95040); }
    void setTel95040(OptionalText v) { setText(Text::tel95040, std::move(v)); }
    OptionalText signature() const { return text(Text::signature); }
    void setSignature(OptionalText v) { setText(Text::signature, std::move(v)); }
    OptionalText title() const { return text(Text::title); }
    void setTitle(OptionalText v) { setText(Text::title, std::move(v)); }
    OptionalText fax() const { return text(Text::fax); }
    void setFax(OptionalText v) { setText(Text::fax, std::move(v)); }
    OptionalText xml() const { return text(Text::xml); }
    void setXml(OptionalText v) { setText(Text::xml, std::move(v)); }
    OptionalText nodeTitle() const { return text(Text::nodeTitle); }
    void setNodeTitle(OptionalText v) { setText(Text::nodeTitle, std::move(v)); }
    OptionalText fullpath() const { return text(Text::fullpath); }
    void setFullpath(OptionalText v) { setText(Text::fullpath, std::move(v)); }
    OptionalText subpath() const { return text(Text::subpath); }
    void setSubpath(OptionalText v) { setText(Text::subpath, std::move(v)); }
    OptionalText resource() const { return text(Text::resource); }
    void setResource(OptionalText v) { setText(Text::resource, std::move(v)); }
    OptionalText urlString() const { return text(Text::urlString); }
    void setUrlString(OptionalText v) { setText(Text::urlString, std::move(v)); }
    OptionalText subscription() const { return text(Text::subscription); }
    void setSubscription(OptionalText v) { setText(Text::subscription, std::move(v)); }
    OptionalText frequentContactList() const { return text(Text::frequentContactList); }
    void setFrequentContactList(OptionalText v) { setText(Text::frequentContactList, std::move(v)); }
    // The naming field: the setter also schedules the pinyin map of the new
    // name on the pinyin queue; searches keep the old map until it has run.
    OptionalText showname() const { return text(Text::showname); }
    void setShowname(OptionalText v);

    // The icon's image bytes; absent unless set.
    std::optional<platform::Data> nodeIcon() const;
    void setNodeIcon(std::optional<platform::Data> icon);

    // Integer fields.
    std::int32_t presence() const { return m_presence.load(std::memory_order_relaxed); }
    void setPresence(std::int32_t v) { m_presence.store(v, std::memory_order_relaxed); }
    std::int64_t totol_count() const { return m_totol_count.load(std::memory_order_relaxed); }
    void setTotol_count(std::int64_t v) { m_totol_count.store(v, std::memory_order_relaxed); }
    std::int64_t top_count() const { return m_top_count.load(std::memory_order_relaxed); }
    void setTop_count(std::int64_t v) { m_top_count.store(v, std::memory_order_relaxed); }
    std::int64_t sort_count() const { return m_sort_count.load(std::memory_order_relaxed); }
    void setSort_count(std::int64_t v) { m_sort_count.store(v, std::memory_order_relaxed); }
    std::int64_t online_count() const { return m_online_count.load(std::memory_order_relaxed); }
    void setOnline_count(std::int64_t v) { m_online_count.store(v, std::memory_order_relaxed); }

    // Tree links, as snapshots. A child list entry that is this node itself
    // is kept without owning it; parents are kept weakly and parents() holds
    // those still alive.
    NodeList<BaseNode> children() const;
    void setChildren(const NodeList<BaseNode>& children);
    NodeList<BaseNode> parents() const;
    void setParents(const NodeList<BaseNode>& parents);

    // Group data, each under its own lock; getters return copies.
    std::vector<std::string> showGroups() const;
    void setShowGroups(const std::vector<std::string>& groups);
    std::vector<std::string> groupItems() const;
    void setGroupItems(const std::vector<std::string>& items);
    GroupTops groupTops() const;
    void setGroupTops(GroupTops tops);
    // groupItems joined with "|".
    std::string groupString() const;

    // Fills this node's absent mobi, tel, tel95040, title, fax and signature
    // from another contact; anything but a BaseNode changes nothing.
    void updateNodeVcardInfo(const platform::ObjectRef& other);

    // Pinyin search keys of showname (the map itself: PinyinRecord).
    bool isHitKey(const OptionalText& key) const { return m_pinyin.isHitKey(key, showname()); }
    // The contact search's test: with digitsOnly a mobi that starts with the
    // key, a userid that starts with it, then isHitKey. A search runs it over
    // every contact at each keystroke, so the three texts are read in place
    // under one hold of the field lock instead of being copied one by one.
    bool matchesSearchKey(const OptionalText& key, bool digitsOnly) const;
    // The texts matchesSearchKey reads, handed to read(mobi, userid,
    // showname, pinyin) under the field lock (the pinyin lock is taken
    // inside it, as there): a search index copies them from here.
    template <class Read>
    void readSearchFields(Read&& read) const {
        std::lock_guard<std::mutex> guard(m_fieldMutex);
        read(m_searchTexts[std::size_t(Text::mobi)], m_searchTexts[std::size_t(Text::userid)],
             m_searchTexts[std::size_t(Text::showname)], m_pinyin);
    }
    // Count the changes of those texts and of the pinyin map: of this node
    // (searchVersion) and of every node of the process (searchGeneration).
    // A change is stored, then the node's count moves, then the process's;
    // so a reader that reads the generation, then a node's version, then its
    // texts holds texts at least as new as that version, and while the
    // generation stays where it read it no node has changed since.
    static std::uint64_t searchGeneration() { return s_searchGeneration.load(std::memory_order_acquire); }
    std::uint64_t searchVersion() const { return m_searchVersion.load(std::memory_order_acquire); }
    // Installs the pinyin map and counts the change (hides PinyinRecord's).
    void setPinyinMap(platform::Dictionary map);

    // Ordering by nodeTitle, case-insensitive: -1, 0 or 1.
    int compare(const BaseNode& other) const { return compareOrderingTexts(nodeTitle(), other.nodeTitle()); }

    // Tree operations over lists of nodes: NodeWalks (see core/model/nodecontract.h).
    // Every node below this one, depth first, each child before its own descendants.
    NodeList<BaseNode> descendants() const;
    // Every leaf below this one, depth first.
    NodeList<BaseNode> allChildLeafs() const;
    // The direct children that are not leaves.
    NodeList<BaseNode> groupChildren() const;
    // Takes the node out of the child lists of this subtree (see the .cpp).
    void removeObjectFromChildren(const std::shared_ptr<const BaseNode>& target);
    // An icon and a urlString that is not an absolute file path.
    bool isDraggable() const;

    // Key-driven access. Reading gives texts/lists/dictionaries as they are
    // (absent texts as absent values), integers and isLeaf as numbers.
    // Writing goes through the setters; an absent value into an integer key
    // is setNilValueForKey. Unknown keys read as absent and are not written.
    static const std::vector<std::string>& mutableKeys();
    static const std::vector<std::string>& propertyListKeys();
    platform::Value valueForKey(const std::string& key) const;
    void setValueForKey(const std::string& key, const platform::Value& value);
    // "isLeaf" becomes NO (the flag alone); the other integer keys become 0.
    void setNilValueForKey(const std::string& key);

    // A new node carrying the values of mutableKeys; lists are shared, so a
    // leaf's copy has the original leaf as its child.
    std::shared_ptr<BaseNode> copyWithZone() const;
    std::shared_ptr<BaseNode> copy() const { return copyWithZone(); }

    // The mutableKeys values that are present, children as their own forms
    // (none for a leaf), parents and icon as they are: not a property list.
    platform::Dictionary dictionaryRepresentation() const;
    // The propertyListKeys values that are present, parents and children as
    // empty lists, integers always: a valid property list.
    platform::Dictionary propertyListRepresentation() const;

    // Keyed coding of mutableKeys; children are archived as objects, the
    // leaf's own entry and the parents as weak links.
    std::string codingClassName() const override;
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    void initWithCoder(platform::KeyedUnarchiver& coder) override;

private:
    // The first kSearchTexts are read by every search and held apart; the
    // others, most of them unset on most nodes, share one packed text.
    enum class Text : std::uint8_t {
        jid,
        mobi,
        userid,
        showname,  // beside mobi and userid: the contact search reads the three together
        uid,
        tel,
        tel95040,
        signature,
        title,
        fax,
        xml,
        nodeTitle,
        fullpath,
        subpath,
        resource,
        urlString,
        subscription,
        frequentContactList,
        count
    };
    // Child lists store the node's own entry as null, so a leaf does not own itself.
    using StoredChildren = std::vector<std::shared_ptr<BaseNode>>;
    using StoredParents = std::vector<std::weak_ptr<BaseNode>>;

    OptionalText text(Text field) const;
    void setText(Text field, OptionalText value);
    std::shared_ptr<BaseNode> self() const;
    std::shared_ptr<const StoredChildren> storedChildren() const;
    NodeList<BaseNode> resolve(const StoredChildren& stored) const;
    void setStoredChildren(std::shared_ptr<const StoredChildren> stored);
    platform::Dictionary dictionaryRepresentation(std::vector<const BaseNode*>& path) const;
    void readDictionary(const platform::Dictionary& dictionary);
    void descendantsInto(NodeList<BaseNode>& out, std::vector<const BaseNode*>& path, bool leavesOnly) const;
    void removeFromChildren(const BaseNode* target, std::vector<const BaseNode*>& path);

    static constexpr std::size_t kSearchTexts = std::size_t(Text::uid);
    // The stored text of a field; `stored` is set only for a field held apart.
    std::optional<std::string_view> storedText(Text field) const;

    // Guards the text fields, the icon and the two link-list references.
    mutable std::mutex m_fieldMutex;
    std::array<OptionalText, kSearchTexts> m_searchTexts;
    // The other fields that are set, each as its number (1 byte), its length
    // (4 bytes) and its text: a node of a large organisation sets a few of
    // them, and an empty slot for each was most of a node's size.
    std::string m_packedTexts;
    std::optional<platform::Data> m_nodeIcon;
    std::shared_ptr<const StoredChildren> m_children;
    std::shared_ptr<const StoredParents> m_parents;

    void searchFieldsChanged() {
        m_searchVersion.fetch_add(1, std::memory_order_release);
        s_searchGeneration.fetch_add(1, std::memory_order_release);
    }
    static inline std::atomic<std::uint64_t> s_searchGeneration{0};
    std::atomic<std::uint64_t> m_searchVersion{0};

    mutable std_mutex groups_mutex;  // showGroups
    std::vector<std::string> m_showGroups;
    mutable std_mutex groupTops_mutex;  // groupItems and groupTops
    std::vector<std::string> m_groupItems;
    GroupTops m_groupTops;

    std::atomic<bool> m_isLeaf{false};
    std::atomic<std::int32_t> m_presence{0};
    std::atomic<std::int64_t> m_totol_count{0};
    std::atomic<std::int64_t> m_top_count{0};
    std::atomic<std::int64_t> m_sort_count{0};
    std::atomic<std::int64_t> m_online_count{0};
};
