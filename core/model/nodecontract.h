#pragma once
// What the model classes (BaseNode, GroupNode, GroupMember, DiscussNode,
// DiscussMember, SAASAppNode, ChatMessage) share without sharing a base class:
// the pinyin search keys of a naming field, the search test, the ordering,
// the tree walks over node lists and the key-driven copies and forms.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/utility/std_mutex.h"
#include "platform/dispatchqueue.h"
#include "platform/keyedarchiver.h"
#include "platform/value.h"

using OptionalText = std::optional<std::string>;

// The serial queue every pinyin job of every model object runs on: the core
// manager's pinyin queue (the queue its wrapper is bound to).
std::shared_ptr<platform::DispatchQueue> nodePinyinQueue();

// The pinyin map of one object: a dictionary with "PinyinFull" and
// "PinyinFirst", each an array of texts; empty until the first job has run.
// The map is replaced whole under the mutex and handed out as copies.
class PinyinSearchKeys {
public:
    PinyinSearchKeys() = default;
    PinyinSearchKeys(const PinyinSearchKeys&) = delete;
    PinyinSearchKeys& operator=(const PinyinSearchKeys&) = delete;

    // Whether the spellings the search tests changed.
    bool setPinyinMap(platform::Dictionary map);
    platform::Dictionary pinyinMap() const;        // a copy
    std::vector<std::string> pinyin() const;       // "PinyinFull" snapshot
    std::vector<std::string> pinyinFirst() const;  // "PinyinFirst" snapshot

    // The search test over the naming field `name` and this map. With
    // testName false the empty-name refusal is skipped (discussions).
    bool isHitKey(const OptionalText& key, const OptionalText& name, bool testName = true) const;
    // Calls visit(text) for every spelling isHitKey tests, the full ones
    // first; none before the first map is installed.
    template <class Visit>
    void forEachSpelling(Visit&& visit) const {
        if (const auto map = spellings()) {
            for (const std::string& text : map->full) visit(text);
            for (const std::string& text : map->first) visit(text);
        }
    }

    // Posts the recomputation for `text` on the pinyin queue; the job holds
    // only a weak reference and installs its map through
    // owner->setPinyinMap(...) when the owner still exists.
    template <class Owner>
    static void schedule(const std::weak_ptr<Owner>& owner, OptionalText text);
    // The same on a queue the caller already holds: a setter that stores the
    // name and posts under one lock keeps name and map in the same order
    // when two threads rename an object at once. A null queue posts nothing.
    template <class Owner>
    static void schedule(const std::weak_ptr<Owner>& owner, OptionalText text,
                         const std::shared_ptr<platform::DispatchQueue>& queue);

private:
    // The installed map as the searches read it: the texts of its two
    // entries, without the dictionary around them. A search runs over every
    // contact at each keystroke; an object without a name stores nothing.
    struct Spellings {
        std::vector<std::string> full;
        std::vector<std::string> first;
    };

    static platform::Dictionary computeMap(const OptionalText& text);
    std::shared_ptr<const Spellings> spellings() const;

    mutable std_mutex pinyin_mutex;
    std::shared_ptr<const Spellings> m_map;
};

template <class Owner>
void PinyinSearchKeys::schedule(const std::weak_ptr<Owner>& owner, OptionalText text) {
    schedule(owner, std::move(text), nodePinyinQueue());
}

template <class Owner>
void PinyinSearchKeys::schedule(const std::weak_ptr<Owner>& owner, OptionalText text,
                                const std::shared_ptr<platform::DispatchQueue>& queue) {
    if (!queue) return;
    queue->async([owner, text = std::move(text)] {
        // Skip the conversion for an object that is already gone.
        if (owner.expired()) return;
        platform::Dictionary map = computeMap(text);
        if (auto self = owner.lock()) self->setPinyinMap(std::move(map));
    });
}

// The ordering of two objects by their ordering fields: both lower-cased
// and compared bytewise, -1, 0 or 1. An absent field compares as the empty
// text on either side, so sorting with it is a strict weak ordering.
int compareOrderingTexts(const OptionalText& mine, const OptionalText& theirs);

// Lower-cases the text (ASCII letters; other bytes unchanged).
std::string lowercaseText(const std::string& text);

// Tree walks over lists of nodes. Node must offer isLeaf() and children()
// (a snapshot list of shared_ptr<Node>); nodes compare by identity.
template <class Node>
using NodeList = std::vector<std::shared_ptr<Node>>;

template <class Node>
std::shared_ptr<Node> parentFromArray(const Node* self, const NodeList<Node>& nodes);
template <class Node>
std::optional<std::vector<std::size_t>> indexPathInArray(const Node* self, const NodeList<Node>& nodes);
template <class Node>
bool isDescendantOfOrOneOfNodes(const Node* self, const NodeList<Node>& nodes);
template <class Node>
bool isDescendantOfNodes(const Node* self, const NodeList<Node>& nodes);

// Key-driven copies and forms. A model class T offers
//   static std::shared_ptr<T> init();
//   static const std::vector<std::string>& mutableKeys();
//   platform::Value valueForKey(const std::string& key) const;     // absent text -> absent value
//   void setValueForKey(const std::string& key, const platform::Value& value);  // through the setter
// and these give the copy, the keyed coding and the forms over a key list.
template <class T>
std::shared_ptr<T> copyByKeys(const T& from);
template <class T>
void encodeByKeys(const T& from, platform::KeyedArchiver& coder, const std::vector<std::string>& keys);
template <class T>
void decodeByKeys(T& into, platform::KeyedUnarchiver& coder, const std::vector<std::string>& keys);
// The present values of the keys (absent ones left out).
template <class T>
platform::Dictionary formByKeys(const T& from, const std::vector<std::string>& keys);
// Writes every key from the form (absent when the form lacks it).
template <class T>
void readByKeys(T& into, const platform::Dictionary& form, const std::vector<std::string>& keys);

#include "core/model/nodecontract_impl.h"
