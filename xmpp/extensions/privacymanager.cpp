/*
 * Turns calls for the account's privacy lists into iq requests and their replies into listener
 * calls. Requests go through sendRequest, which tracks the new id with a context number; onIqReply
 * later uses that number to tell what was asked, since most successful replies carry no hint of
 * it. Rules are written by privacyItemTag and read back by privacyItemFromTag. Change notices from
 * the server take a separate path through onIq, which checks the sender, tells the listener and
 * acknowledges. The only state is the stream and the listener, so any number of requests may be
 * open at once.
 */
#include "xmpp/extensions/privacymanager.h"

#include "xmpp/stream/clientbase.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

namespace xmpp {

namespace {

// Indexed by PrivacyItemType. Slot 0 is null because a rule without a type has no word, so check
// the range before indexing.
const char* const kPrivacyTypeWords[] = {nullptr, "jid", "group", "subscription"};

struct PrivacyPacketChild {
    int bit;
    const char* name;
};

// The order in which a rule's children are written.
constexpr PrivacyPacketChild kPrivacyPacketChildren[] = {
    {PrivacyPacketMessage, "message"},
    {PrivacyPacketPresenceIn, "presence-in"},
    {PrivacyPacketPresenceOut, "presence-out"},
    {PrivacyPacketIq, "iq"},
};

// Builds the "item" element of one rule; the caller owns the returned tag until a parent adopts
// it.
Tag* privacyItemTag(const PrivacyItem& item, size_t order) {
    Tag* tag = new Tag("item");
    // The check keeps the index inside the word table. PrivacyTypeNone leaves the attribute out,
    // which the protocol reads as a rule matching everyone.
    if (item.type() >= PrivacyTypeJid && item.type() <= PrivacyTypeSubscription)
        tag->setAttribute("type", kPrivacyTypeWords[item.type()]);
    if (item.action() == PrivacyAllow)
        tag->setAttribute("action", "allow");
    else if (item.action() == PrivacyDeny)
        tag->setAttribute("action", "deny");
    // A rule for every packet kind is written without children, the protocol's form for "all".
    // Otherwise one empty child is added per set bit: a mask of 9 (1 + 8) writes "message" and
    // "iq".
    if (item.packetTypes() != PrivacyPacketAll)
        for (const auto& child : kPrivacyPacketChildren)
            if (item.packetTypes() & child.bit) new Tag(tag, child.name, std::string());
    tag->setAttribute("value", item.value());
    tag->setAttributeNumber("order", static_cast<int64_t>(order));
    return tag;
}

// The reverse of privacyItemTag. A type word outside the three known ones becomes PrivacyTypeNone,
// and an action other than "deny" is read as allow.
PrivacyItem privacyItemFromTag(const Tag* tag) {
    const std::string type = tag->attributeValue("type");
    PrivacyItemType itemType = PrivacyTypeNone;
    if (type == "jid")
        itemType = PrivacyTypeJid;
    else if (type == "group")
        itemType = PrivacyTypeGroup;
    else if (type == "subscription")
        itemType = PrivacyTypeSubscription;
    const PrivacyAction action = tag->attributeValue("action") == "deny" ? PrivacyDeny : PrivacyAllow;
    int packets = 0;
    // Children with unknown names add no bit; "message" and "presence-in" together give 1 | 2 = 3.
    for (const Tag* child : tag->childList())
        for (const auto& known : kPrivacyPacketChildren)
            if (child->elementName() == known.name) packets |= known.bit;
    return PrivacyItem(itemType, action, packets, tag->attributeValue("value"));
}

// Narrows the stanza error to the outcomes the listener knows; a condition without its own outcome
// becomes PrivacyUnknownError.
PrivacyOutcome privacyErrorOutcome(const Stanza& stanza) {
    switch (stanza.errorCondition()) {
    case StanzaErrorBadRequest: return PrivacyBadRequest;
    case StanzaErrorConflict: return PrivacyConflict;
    case StanzaErrorItemNotFound: return PrivacyItemNotFound;
    default: return PrivacyUnknownError;
    }
}

}  // namespace

PrivacyManager::PrivacyManager(ClientBase* stream) : m_stream(stream) {
    if (m_stream) m_stream->addIqHandler(this, NS_PRIVACY);
}

// The stream holds this object both as the namespace's handler and as the target of tracked ids.
// Both ties must be cut here, or a late reply would reach a destroyed object.
PrivacyManager::~PrivacyManager() {
    if (!m_stream) return;
    m_stream->removeIqHandler(NS_PRIVACY);
    m_stream->forgetIdHandler(this);
}

// Takes ownership of child on both paths: without a stream it is deleted here, otherwise the query
// adopts it. Callers must not touch it afterwards.
std::string PrivacyManager::sendRequest(bool set, Tag* child, int context) {
    if (!m_stream) {
        delete child;
        return std::string();
    }
    const std::string id = m_stream->newId();
    Tag* iq = new Tag("iq");
    iq->setAttribute("type", set ? "set" : "get");
    iq->setAttribute("id", id);
    Tag* query = new Tag(iq, "query", "xmlns", NS_PRIVACY);
    query->adoptChild(child);
    // The id is tracked before the iq goes out, so that a reply can't arrive before its context is
    // known.
    m_stream->trackId(this, id, context);
    m_stream->send(iq);
    return id;
}

// Wraps the common shape of a request: a single element whose only content is the list's name.
std::string PrivacyManager::sendNamed(bool set, const char* element, const std::string& name, int context) {
    Tag* child = new Tag(element);
    child->setAttribute("name", name);
    return sendRequest(set, child, context);
}

std::string PrivacyManager::fetchListNames() { return sendRequest(false, nullptr, ContextNames); }

std::string PrivacyManager::fetchList(const std::string& name) { return sendNamed(false, "list", name, ContextList); }

std::string PrivacyManager::setActiveList(const std::string& name) {
    return sendNamed(true, "active", name, ContextActivate);
}

std::string PrivacyManager::setDefaultList(const std::string& name) {
    return sendNamed(true, "default", name, ContextDefault);
}

// An "active" element without a name is how the protocol declines the active list. The separate
// context lets the reply be reported as cleared and not as activated.
std::string PrivacyManager::clearActiveList() { return sendRequest(true, new Tag("active"), ContextClearActive); }

std::string PrivacyManager::clearDefaultList() { return sendRequest(true, new Tag("default"), ContextClearDefault); }

// Deleting is a set of a "list" that has a name but no items; storeList uses the same element with
// items.
std::string PrivacyManager::deleteList(const std::string& name) { return sendNamed(true, "list", name, ContextDelete); }

std::string PrivacyManager::storeList(const std::string& name, const PrivacyList& items) {
    // An empty list must not be sent, because a named "list" without items is the request that
    // deletes it.
    if (items.empty() || !m_stream) return std::string();
    Tag* list = new Tag("list");
    list->setAttribute("name", name);
    size_t order = 0;
    // The counter is raised before use, so orders start at 1 and follow the container: three rules
    // get 1, 2 and 3. Servers apply rules in ascending order, so the position in the list decides
    // which rule wins.
    for (const PrivacyItem& item : items) list->adoptChild(privacyItemTag(item, ++order));
    return sendRequest(true, list, ContextStore);
}

bool PrivacyManager::fromServerOrOwnBare(const Stanza& stanza) const {
    // An iq without "from" comes from the own server by the protocol's rules.
    if (!stanza.hasAttributeValue("from")) return true;
    // The texts, not parsed JIDs: the parser reads a bare address on another
    // domain as a user of the service domain.
    const std::string from = stanza.attributeValue("from");
    const JID& own = m_stream->ownJid();
    return from == own.bare() || from == own.server();
}

bool PrivacyManager::onIq(Stanza* stanza) {
    if (!stanza || !m_listener || !m_stream || stanza->subtype() != SubtypeIqSet) return false;
    if (!fromServerOrOwnBare(*stanza)) return false;
    const Tag* query = stanza->childNamed("query");
    const Tag* list = query ? query->childNamed("list") : nullptr;
    if (!list || !list->hasAttributeValue("name")) return false;
    // The stream is used again after this call, so the listener must not destroy the manager from
    // inside it. The notice carries only the name; the new rules have to be asked for with
    // fetchList.
    m_listener->onListChanged(list->attributeValue("name"));
    Tag* iq = new Tag("iq");
    iq->setAttribute("type", "result");
    // The acknowledgement repeats the notice's id, by which the server matches it to its request.
    iq->setAttribute("id", stanza->id());
    m_stream->send(iq);
    return true;
}

bool PrivacyManager::onIqReply(Stanza* stanza, int context) {
    if (!m_listener || !stanza) return false;
    // Errors are handled before the context is looked at, so a failed fetch also ends in onResult
    // and not in onListNames or onList.
    if (stanza->subtype() == SubtypeIqError) {
        m_listener->onResult(stanza->id(), privacyErrorOutcome(*stanza));
        return false;
    }
    if (stanza->subtype() != SubtypeIqResult) return false;
    const Tag* query = stanza->childNamed("query");
    switch (context) {
    case ContextNames: {
        if (!query) return false;
        // Both names stay empty when the reply has no such element, which is how the listener sees
        // that no default or active list is set.
        std::string defaultList;
        std::string activeList;
        std::list<std::string> names;
        for (const Tag* child : query->childList()) {
            const std::string& element = child->elementName();
            if (element == "default")
                defaultList = child->attributeValue("name");
            else if (element == "active")
                activeList = child->attributeValue("name");
            else if (element == "list")
                names.push_back(child->attributeValue("name"));
        }
        m_listener->onListNames(defaultList, activeList, names);
        break;
    }
    case ContextList: {
        const Tag* list = query ? query->childNamed("list") : nullptr;
        if (!list) return false;
        PrivacyList items;
        for (const Tag* child : list->childList()) items.push_back(privacyItemFromTag(child));
        // The name comes from the reply, not from the request, since the context number doesn't
        // keep it.
        m_listener->onList(list->attributeValue("name"), items);
        break;
    }
    // The remaining contexts need nothing from the reply's body: a result is itself the
    // confirmation, and the context alone selects the outcome.
    case ContextActivate: m_listener->onResult(stanza->id(), PrivacyActivated); break;
    case ContextDefault: m_listener->onResult(stanza->id(), PrivacyDefaultSet); break;
    case ContextClearActive: m_listener->onResult(stanza->id(), PrivacyActiveCleared); break;
    case ContextClearDefault: m_listener->onResult(stanza->id(), PrivacyDefaultCleared); break;
    case ContextDelete: m_listener->onResult(stanza->id(), PrivacyRemoved); break;
    case ContextStore: m_listener->onResult(stanza->id(), PrivacyStored); break;
    default: break;
    }
    return false;
}

}  // namespace xmpp
