#pragma once
// Helpers shared by the sources of XmppToolkit's role objects (rostertree*.cpp,
// cardbook.cpp); not for other callers.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class BaseNode;

namespace xmpptoolkit_detail {

inline constexpr std::string_view kEnterpriseRoot = "Enterprise Address List(Reserve)";
inline constexpr std::string_view kFrequentRoot = "Frequent Contact List(Reserve)";

template <class Map>
auto valuesOf(const Map& map) {
    std::vector<typename Map::mapped_type> values;
    values.reserve(map.size());
    for (const auto& entry : map) values.push_back(entry.second);
    return values;
}

// The value of the leading decimal digits; 0 when there are none.
std::int64_t leadingNumber(std::string_view text);

// "Root$1::Sales$3::East" -> "Sales/East": the pieces (every ':' separates,
// empty pieces are dropped) without the root, each cut at its first '$';
// a path of one piece (or none) shows as it came.
std::string displayPath(const std::string& path);

// One rebuild of the organisation tree, made from a snapshot of the contacts
// without any lock of the roster tree, which swaps the result in under its
// tree mutex. Each level keeps an index of its group nodes by fullpath beside the
// shown order, so placing a contact costs a lookup per piece rather than a
// walk over a department's members.
class OrganisationTreeBuilder {
public:
    using NodeRef = std::shared_ptr<BaseNode>;
    using NodeArray = std::vector<NodeRef>;
    using RootName = std::function<std::string(const std::string& key)>;

    // rootName gives the shown names of the two reserved roots by their keys.
    explicit OrganisationTreeBuilder(RootName rootName);
    ~OrganisationTreeBuilder();
    OrganisationTreeBuilder(const OrganisationTreeBuilder&) = delete;
    OrganisationTreeBuilder& operator=(const OrganisationTreeBuilder&) = delete;

    // Places one contact of the roster map under each of its group paths in
    // order. Contacts come in the map's order, which is their JIDs' order.
    void place(const std::string& jid, const NodeRef& node);
    // Writes the new groups' children and counts, then the contacts' parents.
    void finish();

    // The result, valid after finish().
    NodeArray& roots() { return m_roots.entries; }
    NodeArray& groups() { return m_groupNodes; }
    // The contacts with a path under the enterprise root, the other grouped
    // ones (both in JID order) and the ungrouped ones by JID.
    NodeArray& orgContacts() { return m_org; }
    NodeArray& friendContacts() { return m_friends; }
    std::map<std::string, NodeRef>& ungrouped() { return m_ungrouped; }

private:
    struct Group;
    struct Level {
        NodeArray entries;                               // groups and contacts, in the shown order
        std::unordered_map<std::string, Group*> byPath;  // the groups among them by fullpath
    };
    struct Group {
        NodeRef node;
        std::string fullpath;
        Level children;
        std::int64_t total = 0;
    };
    void addGroupPath(const NodeRef& node, std::string_view path, std::vector<Group*>& counted);
    Group* makeGroup(Level& level, std::string_view piece, const std::string& fullpath);

    RootName m_rootName;
    Level m_roots;
    std::deque<Group> m_groups;  // stable addresses for the indexes
    NodeArray m_groupNodes;
    std::vector<std::pair<NodeRef, std::vector<Group*>>> m_parents;
    NodeArray m_org;
    NodeArray m_friends;
    std::map<std::string, NodeRef> m_ungrouped;
    std::string m_accumulated;  // the path so far, reused from path to path
};

}  // namespace xmpptoolkit_detail
