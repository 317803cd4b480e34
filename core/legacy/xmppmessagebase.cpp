/*
 * Remembers which message ids have arrived and holds back group and discussion messages as XML
 * text until they are asked for or removed. An arriving id is cut, then packed if possible, and
 * its form picks one of two sets under the same mutex. The held side is written once, as static
 * bodies that take a mutex and a store; the group and discussion methods only pass in their own
 * pair. Within a record, a list gives the order and a map gives the text and the list position, so
 * both must change together.
 */
#include "core/legacy/xmppmessagebase.h"

#include "core/utility/stringbridges.h"
#include "core/utility/uuidtext.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"
#include "xmpp/xml/tagparse.h"

XmppMessageBase::XmppMessageBase() = default;

XmppMessageBase::~XmppMessageBase() {
    // Waits for an operation on the received ids that still has the mutex. The held stores are not
    // touched here; their own destructors free them after this body.
    std_lock_guard<std_mutex> lock(receivedMutex);
    receivedPacked.clear();
    receivedIds.clear();
}

// The result decides where an id lives: true means the two halves are filled and the id belongs in
// receivedPacked, false means it belongs in receivedIds as text.
bool XmppMessageBase::packId(const std::string& id, PackedId& packed) {
    return packUuidText(id, packed.high, packed.low);
}

bool XmppMessageBase::markReceived(const std::string& rawSeqId, const std::string&) {
    // Kept as the message's id is delivered (cut at a NUL): two ids that
    // differ only after one are one message.
    const std::string seqId = toNSString(rawSeqId);
    // Tested after the cut, so an id that begins with a NUL counts as empty too. The caller gets
    // the same false as for a repeat.
    if (seqId.empty()) return false;
    PackedId packed;
    // Packing needs only local data, so it is done before the mutex is taken.
    const bool isPacked = packId(seqId, packed);
    std_lock_guard<std_mutex> lock(receivedMutex);
    // One text packs the same way each time, so looking in a single set is enough to find a
    // repeat.
    return isPacked ? receivedPacked.insert(packed).second : receivedIds.insert(seqId).second;
}

bool XmppMessageBase::isReceived(const std::string& rawSeqId) const {
    // The same cut as in markReceived; without it an id with a NUL inside would be looked up under
    // a text that was never entered.
    const std::string seqId = toNSString(rawSeqId);
    if (seqId.empty()) return false;
    PackedId packed;
    const bool isPacked = packId(seqId, packed);
    std_lock_guard<std_mutex> lock(receivedMutex);
    return isPacked ? receivedPacked.count(packed) != 0 : receivedIds.count(seqId) != 0;
}

void XmppMessageBase::forgetReceived(const std::string& seqId) {
    if (seqId.empty()) return;
    PackedId packed;
    const bool isPacked = packId(seqId, packed);
    std_lock_guard<std_mutex> lock(receivedMutex);
    // Only the set that this text belongs to is touched. Erasing an id that is not there changes
    // nothing.
    if (isPacked)
        receivedPacked.erase(packed);
    else
        receivedIds.erase(seqId);
}

std::size_t XmppMessageBase::receivedCount() const {
    std_lock_guard<std_mutex> lock(receivedMutex);
    // No id is in both sets, so the sum counts each once: two packed ids and one kept as text give
    // 3.
    return receivedPacked.size() + receivedIds.size();
}

// ---- the common bodies of the group and discussion twins --------------------

void XmppMessageBase::holdIn(std_mutex& mutex, HeldStore& store, const std::string& key, const std::string& seqId,
                             const xmpp::Stanza* stanza) {
    // Must come before store[key] below, which would otherwise create a record under an empty key.
    if (key.empty() || seqId.empty()) return;
    std_lock_guard<std_mutex> lock(mutex);
    // Creates the record when this is the key's first message. The reference stays good because
    // the mutex is held to the end.
    HeldRecord& record = store[key];
    std::string xml = stanza ? stanza->toXml() : std::string();
    const auto found = record.seqidsXmls.find(seqId);
    if (found == record.seqidsXmls.end()) {
        // The id goes into the list first, so that std::prev(end()) is its own node. A list
        // iterator stays valid until its element is erased, whatever is added or removed around
        // it. Holding "a", "b" and then "a" again leaves the order a, b, with the newer text for
        // "a".
        record.seqids.push_back(seqId);
        record.seqidsXmls.emplace(seqId, HeldRecord::Entry{std::move(xml), std::prev(record.seqids.end())});
    } else if (!xml.empty()) {
        // Held again: the newer text, the first place.
        found->second.xml = std::move(xml);
    }
}

std::optional<std::vector<std::string>> XmppMessageBase::heldIdsIn(std_mutex& mutex, const HeldStore& store,
                                                                   const std::string& key) {
    if (key.empty()) return std::nullopt;
    std_lock_guard<std_mutex> lock(mutex);
    const auto found = store.find(key);
    if (found == store.end()) return std::nullopt;
    // Copied under the mutex, so the caller can walk the ids while other threads hold or remove
    // messages. After the last message is removed this is an empty vector, not nullopt, because
    // the record is still there.
    return std::vector<std::string>(found->second.seqids.begin(), found->second.seqids.end());
}

std::optional<std::string> XmppMessageBase::heldXmlIn(std_mutex& mutex, const HeldStore& store, const std::string& key,
                                                      const std::string& seqId) {
    if (key.empty() || seqId.empty()) return std::nullopt;
    std_lock_guard<std_mutex> lock(mutex);
    const auto found = store.find(key);
    if (found == store.end()) return std::nullopt;
    const auto entry = found->second.seqidsXmls.find(seqId);
    if (entry == found->second.seqidsXmls.end()) return std::nullopt;
    return entry->second.xml;
}

void XmppMessageBase::removeHeldIn(std_mutex& mutex, HeldStore& store, const std::string& key,
                                   const std::string& seqId) {
    if (key.empty() || seqId.empty()) return;
    std_lock_guard<std_mutex> lock(mutex);
    const auto found = store.find(key);
    if (found == store.end()) return;
    HeldRecord& record = found->second;
    const auto entry = record.seqidsXmls.find(seqId);
    if (entry == record.seqidsXmls.end()) return;
    // The list node goes first, because its position is stored in the map entry that the next line
    // destroys. Erasing by position also avoids a search through the list.
    record.seqids.erase(entry->second.position);
    record.seqidsXmls.erase(entry);
}

bool XmppMessageBase::isHeldIn(std_mutex& mutex, const HeldStore& store, const std::string& key,
                               const std::string& seqId) {
    if (key.empty() || seqId.empty()) return false;
    std_lock_guard<std_mutex> lock(mutex);
    const auto found = store.find(key);
    return found != store.end() && found->second.seqidsXmls.count(seqId) != 0;
}

void XmppMessageBase::clearHeldIn(std_mutex& mutex, HeldStore& store, const std::string& key) {
    if (key.empty()) return;
    std_lock_guard<std_mutex> lock(mutex);
    // Drops the record with all its messages, so heldIdsIn then answers nullopt for this key and
    // no longer an empty vector.
    store.erase(key);
}

// ---- the twins ---------------------------------------------------------------

void XmppMessageBase::holdGroupMessage(const std::string& groupId, const std::string& seqId,
                                       const xmpp::Stanza* stanza) {
    // Groups and discussions have separate stores, so the same key and id can be held in both
    // without touching each other.
    holdIn(heldGroupsMutex, heldGroups, groupId, seqId, stanza);
}
std::optional<std::vector<std::string>> XmppMessageBase::heldGroupIds(const std::string& groupId) const {
    return heldIdsIn(heldGroupsMutex, heldGroups, groupId);
}
std::optional<std::string> XmppMessageBase::heldGroupXml(const std::string& groupId, const std::string& seqId) const {
    return heldXmlIn(heldGroupsMutex, heldGroups, groupId, seqId);
}
void XmppMessageBase::removeHeldGroupMessage(const std::string& groupId, const std::string& seqId) {
    removeHeldIn(heldGroupsMutex, heldGroups, groupId, seqId);
}
bool XmppMessageBase::isHeldGroupMessage(const std::string& groupId, const std::string& seqId) const {
    return isHeldIn(heldGroupsMutex, heldGroups, groupId, seqId);
}
void XmppMessageBase::clearHeldGroup(const std::string& groupId) { clearHeldIn(heldGroupsMutex, heldGroups, groupId); }

void XmppMessageBase::holdDiscussionMessage(const std::string& discussId, const std::string& seqId,
                                            const xmpp::Stanza* stanza) {
    holdIn(heldDiscussionsMutex, heldDiscussions, discussId, seqId, stanza);
}
std::optional<std::vector<std::string>> XmppMessageBase::heldDiscussionIds(const std::string& discussId) const {
    return heldIdsIn(heldDiscussionsMutex, heldDiscussions, discussId);
}
std::optional<std::string> XmppMessageBase::heldDiscussionXml(const std::string& discussId,
                                                              const std::string& seqId) const {
    return heldXmlIn(heldDiscussionsMutex, heldDiscussions, discussId, seqId);
}
void XmppMessageBase::removeHeldDiscussionMessage(const std::string& discussId, const std::string& seqId) {
    removeHeldIn(heldDiscussionsMutex, heldDiscussions, discussId, seqId);
}
bool XmppMessageBase::isHeldDiscussionMessage(const std::string& discussId, const std::string& seqId) const {
    return isHeldIn(heldDiscussionsMutex, heldDiscussions, discussId, seqId);
}
void XmppMessageBase::clearHeldDiscussion(const std::string& discussId) {
    clearHeldIn(heldDiscussionsMutex, heldDiscussions, discussId);
}

std::unique_ptr<xmpp::Tag> XmppMessageBase::tagFromXml(const std::string& xml) {
    if (xml.empty()) return nullptr;
    xmpp::TagParse parse(xml);
    if (!parse.tag()) return nullptr;
    // The parser and its tag are local to this call, so the caller is given a deep copy that
    // outlives them.
    return std::unique_ptr<xmpp::Tag>(parse.tag()->deepCopy());
}
