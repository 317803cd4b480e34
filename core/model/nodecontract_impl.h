#pragma once
// Template bodies of the node contract (included by core/model/nodecontract.h).
//
// The tree walks keep the chain of nodes they are inside of: a non-leaf
// node that (directly or further down) lists itself as a child, as one does
// after setLeaf(true) followed by setIsLeaf(false), is not walked a second
// time, so the walks end on every graph instead of recursing without bound.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

namespace nodecontract_detail {

// Nodes being walked, innermost last. Trees are shallow, so a linear search
// beats a hash set here.
using WalkPath = std::vector<const void*>;

inline bool onPath(const WalkPath& path, const void* node) {
    return std::find(path.begin(), path.end(), node) != path.end();
}

template <class Node>
bool holds(const NodeList<Node>& nodes, const Node* node) {
    for (const auto& n : nodes)
        if (n.get() == node) return true;
    return false;
}

template <class Node>
std::optional<std::size_t> indexOf(const NodeList<Node>& nodes, const Node* node) {
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].get() == node) return i;
    return std::nullopt;
}

template <class Node>
std::shared_ptr<Node> parentFrom(const Node* self, const NodeList<Node>& nodes, WalkPath& path) {
    for (const auto& n : nodes) {
        if (!n) continue;
        if (n.get() == self) return nullptr;
        const NodeList<Node> children = n->children();
        if (holds(children, self)) return n;
        if (!n->isLeaf() && !onPath(path, n.get())) {
            path.push_back(n.get());
            std::shared_ptr<Node> found = parentFrom(self, children, path);
            path.pop_back();
            if (found) return found;
        }
    }
    return nullptr;
}

template <class Node>
bool descendantOrOneOf(const Node* self, const NodeList<Node>& nodes, WalkPath& path) {
    for (const auto& n : nodes) {
        if (!n) continue;
        if (n.get() == self) return true;
        if (!n->isLeaf() && !onPath(path, n.get())) {
            path.push_back(n.get());
            const bool found = descendantOrOneOf(self, n->children(), path);
            path.pop_back();
            if (found) return true;
        }
    }
    return false;
}

}  // namespace nodecontract_detail

template <class Node>
std::shared_ptr<Node> parentFromArray(const Node* self, const NodeList<Node>& nodes) {
    nodecontract_detail::WalkPath path;
    return nodecontract_detail::parentFrom(self, nodes, path);
}

template <class Node>
std::optional<std::vector<std::size_t>> indexPathInArray(const Node* self, const NodeList<Node>& nodes) {
    std::vector<std::size_t> reversed;
    const Node* current = self;
    std::shared_ptr<Node> parent = parentFromArray(current, nodes);
    // Each step climbs one level; a chain of parents that comes back to a
    // node already climbed (only possible in a graph with cycles) has no path.
    std::vector<const Node*> climbed{current};
    while (parent) {
        const auto index = nodecontract_detail::indexOf(parent->children(), current);
        if (!index) return std::nullopt;
        reversed.push_back(*index);
        current = parent.get();
        if (std::find(climbed.begin(), climbed.end(), current) != climbed.end()) return std::nullopt;
        climbed.push_back(current);
        parent = parentFromArray(current, nodes);
    }
    const auto top = nodecontract_detail::indexOf(nodes, current);
    if (!top) return std::nullopt;
    reversed.push_back(*top);
    return std::vector<std::size_t>(reversed.rbegin(), reversed.rend());
}

template <class Node>
bool isDescendantOfOrOneOfNodes(const Node* self, const NodeList<Node>& nodes) {
    nodecontract_detail::WalkPath path;
    return nodecontract_detail::descendantOrOneOf(self, nodes, path);
}

template <class Node>
bool isDescendantOfNodes(const Node* self, const NodeList<Node>& nodes) {
    for (const auto& n : nodes) {
        if (!n || n->isLeaf()) continue;
        nodecontract_detail::WalkPath path{n.get()};
        if (nodecontract_detail::descendantOrOneOf(self, n->children(), path)) return true;
    }
    return false;
}

template <class T>
std::shared_ptr<T> copyByKeys(const T& from) {
    std::shared_ptr<T> copy = T::init();
    for (const std::string& key : T::mutableKeys()) copy->setValueForKey(key, from.valueForKey(key));
    return copy;
}

template <class T>
void encodeByKeys(const T& from, platform::KeyedArchiver& coder, const std::vector<std::string>& keys) {
    for (const std::string& key : keys) coder.encode(key, from.valueForKey(key));
}

template <class T>
void decodeByKeys(T& into, platform::KeyedUnarchiver& coder, const std::vector<std::string>& keys) {
    for (const std::string& key : keys) into.setValueForKey(key, coder.decode(key));
}

template <class T>
platform::Dictionary formByKeys(const T& from, const std::vector<std::string>& keys) {
    platform::Dictionary form;
    for (const std::string& key : keys) {
        platform::Value value = from.valueForKey(key);
        if (!value.isAbsent()) form.emplace(key, std::move(value));
    }
    return form;
}

template <class T>
void readByKeys(T& into, const platform::Dictionary& form, const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
        auto it = form.find(key);
        into.setValueForKey(key, it == form.end() ? platform::Value() : it->second);
    }
}
