/*
 * Stores one directory or contact node and moves its data between live fields, key-driven values,
 * dictionary forms and keyed archives. Text, icon and link lists sit behind one field lock; link
 * lists are replaced, not edited, so a walk reads a snapshot without holding the lock. Key access
 * looks a name up in one table and dispatches to the typed getters and setters, and the forms, the
 * property lists and the coding run over key lists on top of that. Tree walks carry the chain of
 * enclosing nodes so that a cycle ends. Changes to searched texts are counted after the field lock
 * is released.
 */
#include "core/model/basenode.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace {

// The packed texts of a node: per set field its number, its length (4 bytes)
// and its text. Finds the entry of `field`: its start and its whole size.
bool findPackedNodeText(const std::string& packed, std::uint8_t field, std::size_t& start, std::size_t& size,
                        std::string_view& text) {
    // An entry is 1 number byte, 4 length bytes and the text, so "ab" takes 7 bytes and the entry
    // after it starts 7 further on. The loop relies on whole entries: `at` then lands exactly on
    // the end and the unsigned subtraction cannot wrap.
    constexpr std::size_t header = 1 + sizeof(std::uint32_t);
    for (std::size_t at = 0; packed.size() - at >= header;) {
        std::uint32_t length = 0;
        // The length starts at an odd offset as often as not, so it is copied out bytewise rather
        // than read through a cast pointer.
        std::memcpy(&length, packed.data() + at + 1, sizeof length);
        if (static_cast<std::uint8_t>(packed[at]) == field) {
            start = at;
            size = header + length;
            // The view points into `packed` and is good only until that string is next changed.
            text = std::string_view(packed).substr(at + header, length);
            return true;
        }
        at += header + length;
    }
    return false;
}

// Replaces the entry of `field` by `value`, or removes it for nothing.
// Returns whether the stored value changed.
bool setPackedNodeText(std::string& packed, std::uint8_t field, const std::optional<std::string>& value) {
    std::size_t start = 0;
    std::size_t size = 0;
    std::string_view text;
    // When nothing is found, `start` and `size` stay 0, which the reserve below relies on.
    const bool found = findPackedNodeText(packed, field, start, size, text);
    // An equal text returns before any allocation. An empty text is still a value here: it is
    // stored as a bare 5-byte header, which keeps it distinct from an absent one.
    if (found && value && text == *value) return false;
    if (!found && !value) return false;
    std::string rebuilt;
    rebuilt.reserve(packed.size() - size + (value ? 1 + sizeof(std::uint32_t) + value->size() : 0));
    // Everything before the old entry and everything after it is copied, then the new entry goes
    // to the end. Setting field 5 in the order 5, 8 gives 8, 5; lookups go by number, so the order
    // carries no meaning.
    rebuilt.append(packed, 0, found ? start : packed.size());
    if (found) rebuilt.append(packed, start + size);
    if (value) {
        const auto length = static_cast<std::uint32_t>(value->size());
        char header[1 + sizeof length];
        header[0] = static_cast<char>(field);
        std::memcpy(header + 1, &length, sizeof length);
        rebuilt.append(header, sizeof header);
        rebuilt.append(*value);
    }
    // The swap comes last, so an allocation that throws while building leaves the stored texts as
    // they were.
    packed.swap(rebuilt);
    return true;
}

// Selects the branch in valueForKey and setValueForKey; a new kind needs a case in both.
enum class KeyKind : std::uint8_t {
    text,
    integer,
    isLeaf,
    nodeIcon,
    children,
    parents,
    showGroups,
    groupItems,
    groupTops
};

// For kinds other than text and integer the index is not read and is stored as 0.
struct KeyInfo {
    KeyKind kind;
    int index;  // text field or integer field number
};

// Integer fields by number, in KeyInfo::index.
enum IntegerField { presenceField, totolField, topField, sortField, onlineField };

// The table is built on first use, under the language's guard for static locals, and is read-only
// afterwards, so lookups need no lock.
const std::unordered_map<std::string, KeyInfo>& keyTable() {
    static const std::unordered_map<std::string, KeyInfo> table = [] {
        std::unordered_map<std::string, KeyInfo> t;
        // In the order of BaseNode::Text.
        const char* texts[] = {"jid",      "mobi",      "userid",   "showname",  "uid",          "tel",
                               "tel95040", "signature", "title",    "fax",       "xml",          "nodeTitle",
                               "fullpath", "subpath",   "resource", "urlString", "subscription", "frequentContactList"};
        // The array position is later cast to BaseNode::Text, so the two orders must match:
        // "showname" stands at 3 and must be the enum's value 3. An insertion in the middle of one
        // list needs the same insertion in the other.
        for (int i = 0; i < int(std::size(texts)); ++i) t.emplace(texts[i], KeyInfo{KeyKind::text, i});
        t.emplace("presence", KeyInfo{KeyKind::integer, presenceField});
        t.emplace("totol_count", KeyInfo{KeyKind::integer, totolField});
        t.emplace("top_count", KeyInfo{KeyKind::integer, topField});
        t.emplace("sort_count", KeyInfo{KeyKind::integer, sortField});
        t.emplace("online_count", KeyInfo{KeyKind::integer, onlineField});
        t.emplace("isLeaf", KeyInfo{KeyKind::isLeaf, 0});
        t.emplace("nodeIcon", KeyInfo{KeyKind::nodeIcon, 0});
        t.emplace("children", KeyInfo{KeyKind::children, 0});
        t.emplace("parents", KeyInfo{KeyKind::parents, 0});
        t.emplace("showGroups", KeyInfo{KeyKind::showGroups, 0});
        t.emplace("groupItems", KeyInfo{KeyKind::groupItems, 0});
        t.emplace("groupTops", KeyInfo{KeyKind::groupTops, 0});
        return t;
    }();
    return table;
}

// The pointer stays valid for the life of the table; null means an unknown key.
const KeyInfo* findKey(const std::string& key) {
    const auto& table = keyTable();
    auto it = table.find(key);
    return it == table.end() ? nullptr : &it->second;
}

// A value that is not an array gives an empty list, and entries that are not strings are dropped,
// so later entries move up.
std::vector<std::string> textsOf(const platform::Value& value) {
    std::vector<std::string> texts;
    if (const platform::Array* list = value.asArray())
        for (const platform::Value& v : *list)
            if (const std::string* s = v.asString()) texts.push_back(*s);
    return texts;
}

platform::Array arrayOf(const std::vector<std::string>& texts) { return platform::Array(texts.begin(), texts.end()); }

// Same leniency as textsOf: a non-array gives no nodes, and entries that are not BaseNode objects
// are left out.
NodeList<BaseNode> nodesOf(const platform::Value& value) {
    NodeList<BaseNode> nodes;
    if (const platform::Array* list = value.asArray())
        for (const platform::Value& v : *list)
            if (auto node = v.asObjectOf<BaseNode>()) nodes.push_back(std::move(node));
    return nodes;
}

platform::Array arrayOf(const NodeList<BaseNode>& nodes) {
    platform::Array list;
    list.reserve(nodes.size());
    for (const auto& node : nodes) list.emplace_back(node);
    return list;
}

// Compares by identity, not content. The search is linear in the nesting depth, not in the size of
// the tree.
bool onPath(const std::vector<const BaseNode*>& path, const BaseNode* node) {
    return std::find(path.begin(), path.end(), node) != path.end();
}

// Archive keys of the links that are not plain values: the child list holds
// the children other than the node itself; the positions of the node's own
// entries and the parents (one weak link each) are stored beside it.
const char* const kChildSelfPositions = "children.self";
const char* const kParentCount = "parents.count";
// Index 0 gives "parents.0", index 1 "parents.1"; the encoder and the decoder must both build the
// keys here.
std::string parentKey(std::size_t i) { return "parents." + std::to_string(i); }

// The single null entry is turned into the node itself by resolve, so one list can serve all
// leaves. It must stay unmodified, which holds because writers put a new list in place.
const std::shared_ptr<const std::vector<std::shared_ptr<BaseNode>>>& selfOnlyList() {
    // Every leaf's list: the one entry that stands for the leaf itself.
    static const auto list = std::make_shared<const std::vector<std::shared_ptr<BaseNode>>>(1);
    return list;
}

// The comma expression runs the registration during static initialisation and then yields true.
const bool kRegistered = (BaseNode::registerCodingClass(), true);

}  // namespace

BaseNode::BaseNode(Key) {
    // Written without the lock because no other thread can reach a node under construction. The
    // 17-character title makes a 22-byte entry.
    setPackedNodeText(m_packedTexts, std::uint8_t(Text::nodeTitle), std::string("BaseNode Untitled"));
}

BaseNode::~BaseNode() = default;

// make_shared needs a public constructor; the Key argument is what keeps outside code from using
// it.
std::shared_ptr<BaseNode> BaseNode::init() { return std::make_shared<BaseNode>(Key{}); }

std::shared_ptr<BaseNode> BaseNode::initLeaf() {
    auto node = init();
    node->setLeaf(true);
    return node;
}

void BaseNode::registerCodingClass() {
    (void)kRegistered;
    platform::KeyedUnarchiver::registerClass("BaseNode", [] { return BaseNode::init(); });
}

// Must stay equal to the name given in registerCodingClass, or archived nodes would not find their
// factory.
std::string BaseNode::codingClassName() const { return "BaseNode"; }

// Works only while a shared_ptr owns the node, so it cannot be used in the constructor or the
// destructor.
std::shared_ptr<BaseNode> BaseNode::self() const {
    return std::static_pointer_cast<BaseNode>(std::const_pointer_cast<platform::Object>(shared_from_this()));
}

// ---- fields ---------------------------------------------------------------

std::optional<std::string_view> BaseNode::storedText(Text field) const {
    // The caller must hold m_fieldMutex and keep it while using the returned view, which points
    // into the node's own storage. Fields 0 to 3 (jid, mobi, userid, showname) have a slot each;
    // from uid on they are packed.
    if (std::size_t(field) < kSearchTexts) {
        const OptionalText& stored = m_searchTexts[std::size_t(field)];
        if (!stored) return std::nullopt;
        return std::string_view(*stored);
    }
    std::size_t start = 0;
    std::size_t size = 0;
    std::string_view text;
    if (!findPackedNodeText(m_packedTexts, std::uint8_t(field), start, size, text)) return std::nullopt;
    return text;
}

OptionalText BaseNode::text(Text field) const {
    std::lock_guard<std::mutex> guard(m_fieldMutex);
    const std::optional<std::string_view> stored = storedText(field);
    if (!stored) return std::nullopt;
    // The copy is made while the guard is still held; returning the view itself would let another
    // thread change the bytes under the caller.
    return std::string(*stored);
}

bool BaseNode::matchesSearchKey(const OptionalText& key, bool digitsOnly) const {
    // An empty key would be a prefix of every text, so it is refused before the lock is taken.
    if (!key || key->empty()) return false;
    std::lock_guard<std::mutex> guard(m_fieldMutex);
    const auto startsWithKey = [&](Text field) {
        const OptionalText& stored = m_searchTexts[std::size_t(field)];
        // Compares the first key->size() characters: key "138" matches "13800" but not "0138", and
        // a stored text shorter than the key does not match.
        return stored && stored->compare(0, key->size(), *key) == 0;
    };
    if (digitsOnly && startsWithKey(Text::mobi)) return true;
    if (startsWithKey(Text::userid)) return true;
    // The pinyin lock is taken inside the field lock here, as when a renamed
    // node's job runs on an inline queue; never the other way round.
    return m_pinyin.isHitKey(key, m_searchTexts[std::size_t(Text::showname)]);
}

void BaseNode::setText(Text field, OptionalText value) {
    // jid has its own slot too but is not read by matchesSearchKey, so changing it does not move
    // the search counters.
    const bool searched = field == Text::mobi || field == Text::userid || field == Text::showname;
    bool changed = false;
    {
        std::lock_guard<std::mutex> guard(m_fieldMutex);
        // Packed fields take no part in the search, so they return without counting a change.
        if (std::size_t(field) >= kSearchTexts) {
            setPackedNodeText(m_packedTexts, std::uint8_t(field), value);
            return;
        }
        OptionalText& stored = m_searchTexts[std::size_t(field)];
        // A vCard refresh writes the same texts again: the search index stays.
        changed = searched && stored != value;
        // `value` now holds the old text, which is why the comparison has to come before the swap.
        stored.swap(value);
    }
    // The old text is released after the guard.
    if (changed) searchFieldsChanged();
}

void BaseNode::setPinyinMap(platform::Dictionary map) {
    // This must not take m_fieldMutex: on an inline queue the job runs inside setShowname, which
    // already holds that non-recursive lock. The change is counted only when the map's setter
    // returns true.
    if (m_pinyin.setPinyinMap(std::move(map))) searchFieldsChanged();
}

void BaseNode::setShowname(OptionalText v) {
    auto queue = pinyinQueue();
    // The job gets a weak reference, so a queued job does not keep a discarded node alive.
    std::weak_ptr<BaseNode> owner = self();
    // Storing and posting under one lock: the job of the name stored last is
    // posted last, also when two threads rename the node at once.
    bool changed = false;
    {
        std::lock_guard<std::mutex> guard(m_fieldMutex);
        OptionalText& stored = m_searchTexts[std::size_t(Text::showname)];
        changed = stored != v;
        // A copy, because `v` is moved into the job on the next line. Scheduling happens even for
        // an unchanged name; only the search count depends on `changed`.
        stored = v;
        PinyinSearchKeys::schedule(owner, std::move(v), queue);
    }
    if (changed) searchFieldsChanged();
}

std::optional<platform::Data> BaseNode::nodeIcon() const {
    std::lock_guard<std::mutex> guard(m_fieldMutex);
    return m_nodeIcon;
}

void BaseNode::setNodeIcon(std::optional<platform::Data> icon) {
    std::lock_guard<std::mutex> guard(m_fieldMutex);
    // The old bytes end up in the parameter and are freed after the guard has been released.
    m_nodeIcon.swap(icon);
}

void BaseNode::setLeaf(bool leaf) {
    // A null list pointer is the stored form of "no children", so a group node starts without any
    // allocation.
    setStoredChildren(leaf ? selfOnlyList() : nullptr);
    setIsLeaf(leaf);
}

std::shared_ptr<const BaseNode::StoredChildren> BaseNode::storedChildren() const {
    // Only the pointer is copied under the lock. The list behind it is not modified once stored,
    // so callers may read it unlocked.
    std::lock_guard<std::mutex> guard(m_fieldMutex);
    return m_children;
}

void BaseNode::setStoredChildren(std::shared_ptr<const StoredChildren> stored) {
    std::lock_guard<std::mutex> guard(m_fieldMutex);
    // The previous list leaves through the parameter, after the guard is gone. Dropping it may
    // destroy a whole subtree, which should not happen under this node's lock.
    m_children.swap(stored);
}

NodeList<BaseNode> BaseNode::resolve(const StoredChildren& stored) const {
    NodeList<BaseNode> nodes;
    nodes.reserve(stored.size());
    // A null entry becomes an owning reference to this node, so the snapshot keeps a leaf alive
    // for as long as the caller holds it.
    for (const auto& entry : stored) nodes.push_back(entry ? entry : self());
    return nodes;
}

NodeList<BaseNode> BaseNode::children() const {
    auto stored = storedChildren();
    return stored ? resolve(*stored) : NodeList<BaseNode>{};
}

// Brings the list into stored form: null pointer for empty, the shared list for exactly this node,
// otherwise a new list. For example {A, this, null} is stored as {A, null}, where the remaining
// null means this node.
void BaseNode::setChildren(const NodeList<BaseNode>& children) {
    std::shared_ptr<const StoredChildren> stored;
    if (children.size() == 1 && children.front().get() == this) {
        stored = selfOnlyList();
    } else if (!children.empty()) {
        auto list = std::make_shared<StoredChildren>();
        list->reserve(children.size());
        for (const auto& child : children) {
            // Null arguments must be dropped, since a stored null would read back as the node
            // itself.
            if (!child) continue;
            list->push_back(child.get() == this ? nullptr : child);
        }
        stored = std::move(list);
    }
    setStoredChildren(std::move(stored));
}

NodeList<BaseNode> BaseNode::parents() const {
    // The list pointer is taken under the lock and the weak links are tried outside it. Parents
    // that have died are skipped, so the result can be shorter than what was set.
    std::shared_ptr<const StoredParents> stored;
    {
        std::lock_guard<std::mutex> guard(m_fieldMutex);
        stored = m_parents;
    }
    NodeList<BaseNode> nodes;
    if (!stored) return nodes;
    nodes.reserve(stored->size());
    for (const auto& weak : *stored)
        if (auto parent = weak.lock()) nodes.push_back(std::move(parent));
    return nodes;
}

void BaseNode::setParents(const NodeList<BaseNode>& parents) {
    std::shared_ptr<const StoredParents> stored;
    if (!parents.empty()) {
        auto list = std::make_shared<StoredParents>();
        list->reserve(parents.size());
        for (const auto& parent : parents)
            if (parent) list->push_back(parent);
        stored = std::move(list);
    }
    // Declared after `stored`, so the guard is released first and the old list is freed outside
    // the lock.
    std::lock_guard<std::mutex> guard(m_fieldMutex);
    m_parents.swap(stored);
}

std::vector<std::string> BaseNode::showGroups() const {
    std_lock_guard<std_mutex> guard(groups_mutex);
    return m_showGroups;
}

void BaseNode::setShowGroups(const std::vector<std::string>& groups) {
    std_lock_guard<std_mutex> guard(groups_mutex);
    m_showGroups.assign(groups.begin(), groups.end());
}

// Shares its lock with groupTops, but each call locks on its own: reading items and then tops is
// not one consistent snapshot.
std::vector<std::string> BaseNode::groupItems() const {
    std_lock_guard<std_mutex> guard(groupTops_mutex);
    return m_groupItems;
}

void BaseNode::setGroupItems(const std::vector<std::string>& items) {
    std_lock_guard<std_mutex> guard(groupTops_mutex);
    m_groupItems.assign(items.begin(), items.end());
}

BaseNode::GroupTops BaseNode::groupTops() const {
    std_lock_guard<std_mutex> guard(groupTops_mutex);
    return m_groupTops;
}

void BaseNode::setGroupTops(GroupTops tops) {
    std_lock_guard<std_mutex> guard(groupTops_mutex);
    // The old map leaves in `tops` and is freed after the lock is released.
    m_groupTops.swap(tops);
}

// Items "a" and "b" build "a|b|" and return "a|b"; no items return an empty string. Items are not
// escaped, so one containing '|' cannot be told from two.
std::string BaseNode::groupString() const {
    std::string joined;
    for (const std::string& item : groupItems()) {
        joined += item;
        joined += '|';
    }
    // Only a result longer than the separator loses its trailing one (so a
    // single empty item reads "|").
    if (joined.size() > 1) joined.pop_back();
    return joined;
}

void BaseNode::updateNodeVcardInfo(const platform::ObjectRef& other) {
    auto from = std::dynamic_pointer_cast<BaseNode>(other);
    if (!from || from.get() == this) return;
    static constexpr Text kFields[] = {Text::mobi, Text::tel, Text::tel95040, Text::title, Text::fax, Text::signature};
    for (Text field : kFields) {
        // The other node's lock is taken and released inside text(), before this node's lock is
        // taken. Two nodes updating from each other at once therefore do not deadlock.
        OptionalText theirs = from->text(field);
        if (!theirs) continue;
        {
            std::lock_guard<std::mutex> guard(m_fieldMutex);
            // Check and store share one hold of the lock, so a value set meanwhile by another
            // thread is not overwritten. An empty text counts as present and is kept.
            if (storedText(field)) continue;
            if (std::size_t(field) < kSearchTexts)
                m_searchTexts[std::size_t(field)] = std::move(theirs);
            else
                setPackedNodeText(m_packedTexts, std::uint8_t(field), theirs);
        }
        // Of the fields filled here, mobi is the only one the search reads.
        if (field == Text::mobi) searchFieldsChanged();
    }
}

// ---- tree -----------------------------------------------------------------

void BaseNode::descendantsInto(NodeList<BaseNode>& out, std::vector<const BaseNode*>& path, bool leavesOnly) const {
    // The path holds the nodes enclosing the current one, not all nodes visited. A node D under
    // both B and C is therefore listed twice, while a group that contains its own ancestor lists
    // it and stops there.
    path.push_back(this);
    for (const auto& child : children()) {
        // Read once, so that listing and descending agree even if the flag changes meanwhile.
        // Leaves are not entered, because their child list would name them again.
        const bool leaf = child->isLeaf();
        if (!leavesOnly || leaf) out.push_back(child);
        // A group node that already encloses this walk is listed, not walked again.
        if (!leaf && !onPath(path, child.get())) child->descendantsInto(out, path, leavesOnly);
    }
    // Removing the node on the way out lets a sibling branch walk it again.
    path.pop_back();
}

NodeList<BaseNode> BaseNode::descendants() const {
    NodeList<BaseNode> out;
    std::vector<const BaseNode*> path;
    descendantsInto(out, path, false);
    return out;
}

NodeList<BaseNode> BaseNode::allChildLeafs() const {
    NodeList<BaseNode> out;
    std::vector<const BaseNode*> path;
    descendantsInto(out, path, true);
    return out;
}

NodeList<BaseNode> BaseNode::groupChildren() const {
    NodeList<BaseNode> out;
    for (const auto& child : children())
        if (!child->isLeaf()) out.push_back(child);
    return out;
}

void BaseNode::removeObjectFromChildren(const std::shared_ptr<const BaseNode>& target) {
    // A null target ends here; below, nodes are compared by address alone.
    if (!target) return;
    std::vector<const BaseNode*> path;
    removeFromChildren(target.get(), path);
}

// Walks the list in order: the first entry that is the target takes every
// occurrence of it out of this list and ends the walk of this list; group
// nodes met before it are walked first.
void BaseNode::removeFromChildren(const BaseNode* target, std::vector<const BaseNode*>& path) {
    path.push_back(this);
    // Recursion and editing run against this snapshot, which also keeps a removed child alive
    // until the walk of this list ends.
    const NodeList<BaseNode> snapshot = children();
    for (const auto& child : snapshot) {
        // With list {G, T, H, T} and target T, group G is walked first, then the list becomes {G,
        // H}, and H is not walked.
        if (child.get() == target) {
            std::lock_guard<std::mutex> guard(m_fieldMutex);
            if (!m_children) break;
            auto kept = std::make_shared<StoredChildren>();
            // Filters the list stored now, not the snapshot, so entries another thread put in
            // meanwhile are kept.
            for (const auto& entry : *m_children) {
                // A null entry stands for this node, so a node can also be taken out of its own
                // list.
                const BaseNode* node = entry ? entry.get() : this;
                if (node != target) kept->push_back(entry);
            }
            // An emptied list goes back to the null pointer, the same form setLeaf(false) stores.
            if (kept->empty())
                m_children.reset();
            else
                m_children = std::move(kept);
            break;
        }
        if (!child->isLeaf() && !onPath(path, child.get())) child->removeFromChildren(target, path);
    }
    path.pop_back();
}

bool BaseNode::isDraggable() const {
    if (!nodeIcon()) return false;
    // An absent or empty urlString does not block dragging; only a first character of '/' or '~'
    // does.
    const OptionalText url = urlString();
    const bool filePath = url && !url->empty() && (url->front() == '/' || url->front() == '~');
    return !filePath;
}

// ---- keys -----------------------------------------------------------------

const std::vector<std::string>& BaseNode::mutableKeys() {
    // Drives the dictionary form and the keyed archive, both ways. A key added here must also be
    // in keyTable, or it reads as absent and is ignored on writing. Fields missing from this list,
    // such as mobi and top_count, are not carried by those forms.
    static const std::vector<std::string> keys = {"nodeTitle", "isLeaf",      "children",     "nodeIcon", "urlString",
                                                  "showname",  "totol_count", "online_count", "presence", "jid",
                                                  "parents",   "signature",   "subscription"};
    return keys;
}

const std::vector<std::string>& BaseNode::propertyListKeys() {
    // Drives only the property-list form. nodeIcon is not in it, so icons do not travel that way.
    static const std::vector<std::string> keys = {
        "jid",         "uid",          "mobi",      "userid",       "tel",
        "tel95040",    "signature",    "title",     "fax",          "xml",
        "nodeTitle",   "fullpath",     "subpath",   "showname",     "resource",
        "parents",     "children",     "urlString", "top_count",    "sort_count",
        "totol_count", "online_count", "presence",  "subscription", "frequentContactList",
        "showGroups",  "groupItems",   "groupTops", "isLeaf"};
    return keys;
}

platform::Value BaseNode::valueForKey(const std::string& key) const {
    const KeyInfo* info = findKey(key);
    // Unknown keys give an absent value, which the form builders then leave out.
    if (!info) return {};
    switch (info->kind) {
    case KeyKind::text: return platform::Value(text(static_cast<Text>(info->index)));
    case KeyKind::integer:
        switch (info->index) {
        case presenceField: return platform::Value(std::int64_t(presence()));
        case totolField: return platform::Value(totol_count());
        case topField: return platform::Value(top_count());
        case sortField: return platform::Value(sort_count());
        // The default stands for online_count; a new integer field needs its own case here and in
        // setValueForKey, or it would share that counter.
        default: return platform::Value(online_count());
        }
    case KeyKind::isLeaf: return platform::Value(isLeaf());
    case KeyKind::nodeIcon: {
        auto icon = nodeIcon();
        return icon ? platform::Value(std::move(*icon)) : platform::Value();
    }
    // children() has already replaced the null entry, so a leaf's value holds an owning reference
    // to the leaf.
    case KeyKind::children: return platform::Value(arrayOf(children()));
    case KeyKind::parents: return platform::Value(arrayOf(parents()));
    case KeyKind::showGroups: return platform::Value(arrayOf(showGroups()));
    case KeyKind::groupItems: return platform::Value(arrayOf(groupItems()));
    case KeyKind::groupTops: {
        platform::Dictionary tops;
        for (auto& [name, top] : groupTops()) tops.emplace(name, top);
        return platform::Value(std::move(tops));
    }
    }
    return {};
}

void BaseNode::setValueForKey(const std::string& key, const platform::Value& value) {
    const KeyInfo* info = findKey(key);
    if (!info) return;
    switch (info->kind) {
    case KeyKind::text: {
        const auto field = static_cast<Text>(info->index);
        // showname must not go through setText, which would store the name without scheduling its
        // pinyin map.
        if (field == Text::showname)
            setShowname(value.toOptionalString());
        else
            setText(field, value.toOptionalString());
        return;
    }
    case KeyKind::integer:
    case KeyKind::isLeaf: {
        // Absent is handled apart from 0. The nil path comes back here with a real 0, so the two
        // methods call each other at most once.
        if (value.isAbsent()) {
            setNilValueForKey(key);
            return;
        }
        const std::int64_t n = value.toInteger();
        if (info->kind == KeyKind::isLeaf) {
            setIsLeaf(n != 0);
            return;
        }
        switch (info->index) {
        // presence is 32 bits wide while the key value is 64, so larger numbers are narrowed here.
        case presenceField: setPresence(static_cast<std::int32_t>(n)); return;
        case totolField: setTotol_count(n); return;
        case topField: setTop_count(n); return;
        case sortField: setSort_count(n); return;
        default: setOnline_count(n); return;
        }
    }
    case KeyKind::nodeIcon:
        // Any value that is not data clears the icon.
        if (const platform::Data* data = value.asData())
            setNodeIcon(*data);
        else
            setNodeIcon(std::nullopt);
        return;
    case KeyKind::children: setChildren(nodesOf(value)); return;
    case KeyKind::parents: setParents(nodesOf(value)); return;
    case KeyKind::showGroups: setShowGroups(textsOf(value)); return;
    case KeyKind::groupItems: setGroupItems(textsOf(value)); return;
    // The map is replaced as a whole: a non-dictionary clears it, and entries whose value is not a
    // string are dropped.
    case KeyKind::groupTops: {
        GroupTops tops;
        if (const platform::Dictionary* dict = value.asDictionary())
            for (const auto& [name, top] : *dict)
                if (const std::string* s = top.asString()) tops.emplace(name, *s);
        setGroupTops(std::move(tops));
        return;
    }
    }
}

void BaseNode::setNilValueForKey(const std::string& key) {
    const KeyInfo* info = findKey(key);
    if (!info) return;
    if (info->kind == KeyKind::isLeaf) {
        setIsLeaf(false);
    } else if (info->kind == KeyKind::integer) {
        // Goes back through setValueForKey to reuse its choice of setter.
        setValueForKey(key, platform::Value(0));
    }
}

// ---- copies and forms -----------------------------------------------------

std::shared_ptr<BaseNode> BaseNode::copyWithZone() const { return copyByKeys(*this); }

platform::Dictionary BaseNode::dictionaryRepresentation() const {
    std::vector<const BaseNode*> path;
    // Starts with an empty path; the overload adds this node and shares the path with its
    // children.
    return dictionaryRepresentation(path);
}

platform::Dictionary BaseNode::dictionaryRepresentation(std::vector<const BaseNode*>& path) const {
    platform::Dictionary form;
    path.push_back(this);
    for (const std::string& key : mutableKeys()) {
        if (key == "children") {
            // A leaf's list names the leaf itself, so the key is left out and isLeaf alone tells
            // the reader to restore it.
            if (isLeaf()) continue;
            platform::Array list;
            // A group node inside its own subtree would make the form endless: left out.
            for (const auto& child : children())
                if (!onPath(path, child.get())) list.emplace_back(child->dictionaryRepresentation(path));
            form.emplace(key, std::move(list));
            continue;
        }
        platform::Value value = valueForKey(key);
        if (!value.isAbsent()) form.emplace(key, std::move(value));
    }
    // Takes the node off again so that a group reached by two branches is written under both.
    path.pop_back();
    return form;
}

std::shared_ptr<BaseNode> BaseNode::initWithDictionary(const platform::Dictionary& dictionary) {
    auto node = init();
    node->readDictionary(dictionary);
    return node;
}

void BaseNode::readDictionary(const platform::Dictionary& dictionary) {
    for (const std::string& key : mutableKeys()) {
        auto it = dictionary.find(key);
        // A missing key is written as an absent value rather than skipped, so the integer fields
        // and isLeaf are reset to 0 and false.
        const platform::Value value = it == dictionary.end() ? platform::Value() : it->second;
        if (key != "children") {
            setValueForKey(key, value);
            continue;
        }
        // The flag is looked up in the dictionary itself, so the result does not depend on isLeaf
        // coming before children in the key list.
        auto leafFlag = dictionary.find("isLeaf");
        if (leafFlag != dictionary.end() && leafFlag->second.toBool()) {
            setStoredChildren(selfOnlyList());
            continue;
        }
        NodeList<BaseNode> children;
        if (const platform::Array* list = value.asArray())
            for (const platform::Value& entry : *list)
                if (const platform::Dictionary* childForm = entry.asDictionary())
                    children.push_back(initWithDictionary(*childForm));
        setChildren(children);
    }
}

platform::Dictionary BaseNode::propertyListRepresentation() const {
    platform::Dictionary form;
    for (const std::string& key : propertyListKeys()) {
        // The links hold objects, which a property list cannot contain, so both keys are present
        // but empty.
        if (key == "parents" || key == "children") {
            form.emplace(key, platform::Array{});
            continue;
        }
        platform::Value value = valueForKey(key);
        if (!value.isAbsent()) form.emplace(key, std::move(value));
    }
    return form;
}

std::shared_ptr<BaseNode> BaseNode::initWithPropertyList(const platform::Dictionary& propertyList) {
    auto node = init();
    for (const std::string& key : propertyListKeys()) {
        if (key == "parents" || key == "children") {
            node->setValueForKey(key, platform::Array{});
            continue;
        }
        auto it = propertyList.find(key);
        // Missing keys are written as absent, as in readDictionary, so defaults set by init do not
        // necessarily survive.
        node->setValueForKey(key, it == propertyList.end() ? platform::Value() : it->second);
    }
    return node;
}

// ---- keyed coding ---------------------------------------------------------

void BaseNode::encodeWithCoder(platform::KeyedArchiver& coder) const {
    for (const std::string& key : mutableKeys()) {
        if (key == "children") {
            platform::Array others;
            platform::Array selfAt;
            // Reads the stored list, not children(), because only there is the node's own entry
            // still recognisable as null. For {A, self, B} the archive gets others {A, B} and self
            // position 1.
            if (auto stored = storedChildren()) {
                for (std::size_t i = 0; i < stored->size(); ++i) {
                    if ((*stored)[i])
                        others.emplace_back((*stored)[i]);
                    else
                        selfAt.emplace_back(std::int64_t(i));
                }
            }
            coder.encode(key, platform::Value(std::move(others)));
            if (!selfAt.empty()) coder.encode(kChildSelfPositions, platform::Value(std::move(selfAt)));
            continue;
        }
        if (key == "parents") {
            // Taken once, so the count and the links written after it agree even if a parent dies
            // meanwhile; dead parents are not counted.
            const NodeList<BaseNode> links = parents();
            coder.encode(kParentCount, platform::Value(std::int64_t(links.size())));
            for (std::size_t i = 0; i < links.size(); ++i) coder.encodeWeak(parentKey(i), links[i]);
            continue;
        }
        // Absent values are handed to the coder too, unlike in the dictionary form.
        coder.encode(key, valueForKey(key));
    }
}

void BaseNode::initWithCoder(platform::KeyedUnarchiver& coder) {
    for (const std::string& key : mutableKeys()) {
        if (key == "children") {
            NodeList<BaseNode> children = nodesOf(coder.decode(key));
            // Put the node's own entries back where they stood.
            const platform::Value selfAt = coder.decode(kChildSelfPositions);
            if (const platform::Array* positions = selfAt.asArray()) {
                // A node lists itself once in practice; a damaged archive
                // asking for more does not get to grow the list without bound.
                std::size_t budget = 64;
                // Positions were written in rising order, so each one is already the final index
                // when its turn comes: {A} with positions 0 and 2 becomes {self, A}, then {self,
                // A, self}.
                for (const platform::Value& p : *positions) {
                    // Counts the positions looked at, including those refused below.
                    if (budget-- == 0) break;
                    const std::int64_t at = p.toInteger();
                    // A position equal to the size is allowed and appends; negative or larger ones
                    // would make an invalid iterator.
                    if (at < 0 || std::uint64_t(at) > children.size()) continue;
                    children.insert(children.begin() + at, self());
                }
            }
            // setChildren turns the inserted references back into null entries, so the node does
            // not end up owning itself.
            setChildren(children);
            continue;
        }
        if (key == "parents") {
            NodeList<BaseNode> links;
            const std::int64_t count = coder.decode(kParentCount).toInteger();
            for (std::int64_t i = 0; i < count; ++i) {
                const std::string linkKey = parentKey(std::size_t(i));
                // Stops at the first missing link, so a count larger than the links present does
                // not keep the loop running.
                if (!coder.containsKey(linkKey)) break;
                if (auto parent = coder.decode(linkKey).asObjectOf<BaseNode>()) links.push_back(std::move(parent));
            }
            // Stored weakly: the owning references in `links` end with this block.
            setParents(links);
            continue;
        }
        // Goes through the setters, so a decoded showname also schedules its pinyin map.
        setValueForKey(key, coder.decode(key));
    }
}
