#pragma once
// What the earlier message handler keeps between messages: the ids of the
// messages it has received (a repeat is dropped), and the group and
// discussion messages held back while their group or discussion is not
// known yet, kept as XML text by id, in the order they were first held.
//
// Each of the three collections has its own mutex, taken for the whole of
// one operation and never together with another (no operation calls a
// locking operation). Empty ids and keys are ignored without locking.
// Nothing bounds the collections: received ids stay for the object's life.
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/utility/std_mutex.h"

namespace xmpp {
class Stanza;
class Tag;
}  // namespace xmpp

class XmppMessageBase {
public:
    XmppMessageBase();
    virtual ~XmppMessageBase();
    XmppMessageBase(const XmppMessageBase&) = delete;
    XmppMessageBase& operator=(const XmppMessageBase&) = delete;

    // Received ids. markReceived enters the id (the XML text is not kept)
    // and tells whether it was new: testing and entering in one locked step,
    // so an id handled on two threads at once is new to exactly one.
    bool markReceived(const std::string& seqId, const std::string& xml = std::string());
    bool isReceived(const std::string& seqId) const;
    void forgetReceived(const std::string& seqId);
    std::size_t receivedCount() const;

    // Held-back group messages, by group id.
    void holdGroupMessage(const std::string& groupId, const std::string& seqId, const xmpp::Stanza* stanza);
    // A copy of the held ids in first-held order; none when the key has no record.
    std::optional<std::vector<std::string>> heldGroupIds(const std::string& groupId) const;
    // The kept XML text ("" for a message held without stanza); none when not held.
    std::optional<std::string> heldGroupXml(const std::string& groupId, const std::string& seqId) const;
    void removeHeldGroupMessage(const std::string& groupId, const std::string& seqId);
    bool isHeldGroupMessage(const std::string& groupId, const std::string& seqId) const;
    void clearHeldGroup(const std::string& groupId);

    // The same for discussions, by discussion id.
    void holdDiscussionMessage(const std::string& discussId, const std::string& seqId, const xmpp::Stanza* stanza);
    std::optional<std::vector<std::string>> heldDiscussionIds(const std::string& discussId) const;
    std::optional<std::string> heldDiscussionXml(const std::string& discussId, const std::string& seqId) const;
    void removeHeldDiscussionMessage(const std::string& discussId, const std::string& seqId);
    bool isHeldDiscussionMessage(const std::string& discussId, const std::string& seqId) const;
    void clearHeldDiscussion(const std::string& discussId);

    // The element of an XML text (the last complete top-level one), owned
    // by the caller; null for the empty text and for text that holds no
    // complete element.
    static std::unique_ptr<xmpp::Tag> tagFromXml(const std::string& xml);

    // One key's held messages: ids in first-held order, each once, with
    // their XML texts. A record stays (possibly empty) until its key is cleared.
    struct HeldRecord {
        HeldRecord() = default;
        HeldRecord(HeldRecord&&) = default;  // list moves keep the positions valid
        HeldRecord& operator=(HeldRecord&&) = default;
        HeldRecord(const HeldRecord&) = delete;
        HeldRecord& operator=(const HeldRecord&) = delete;

        std::list<std::string> seqids;
        struct Entry {
            std::string xml;
            std::list<std::string>::iterator position;
        };
        std::unordered_map<std::string, Entry> seqidsXmls;
    };
    static HeldRecord newHeldRecord() { return HeldRecord(); }

private:
    using HeldStore = std::map<std::string, HeldRecord>;

    static void holdIn(std_mutex& mutex, HeldStore& store, const std::string& key, const std::string& seqId,
                       const xmpp::Stanza* stanza);
    static std::optional<std::vector<std::string>> heldIdsIn(std_mutex& mutex, const HeldStore& store,
                                                             const std::string& key);
    static std::optional<std::string> heldXmlIn(std_mutex& mutex, const HeldStore& store, const std::string& key,
                                                const std::string& seqId);
    static void removeHeldIn(std_mutex& mutex, HeldStore& store, const std::string& key, const std::string& seqId);
    static bool isHeldIn(std_mutex& mutex, const HeldStore& store, const std::string& key, const std::string& seqId);
    static void clearHeldIn(std_mutex& mutex, HeldStore& store, const std::string& key);

    // Received ids: a lower-case hexadecimal UUID text (what this system
    // makes) is kept as its 16 bytes, any other id as its text.
    struct PackedId {
        std::uint64_t high = 0;
        std::uint64_t low = 0;
        bool operator==(const PackedId&) const = default;
    };
    struct PackedIdHash {
        std::size_t operator()(const PackedId& id) const noexcept { return id.high ^ (id.low * 0x9e3779b97f4a7c15ull); }
    };
    static bool packId(const std::string& id, PackedId& packed);

    mutable std_mutex receivedMutex;
    std::unordered_set<PackedId, PackedIdHash> receivedPacked;
    std::unordered_set<std::string> receivedIds;
    mutable std_mutex heldGroupsMutex;
    HeldStore heldGroups;
    mutable std_mutex heldDiscussionsMutex;
    HeldStore heldDiscussions;
};
