/*
 * Keeps the contact list in step with the service and reports changes to one listener. Roster
 * results and pushes arrive in onIq and end in parseItems, while presences arrive in onPresence
 * and update the resources of an item. requestRoster stores the id of its request, and only an
 * answer with that id may replace the list and finish the login. Methods such as add,
 * removeContact and subscribe merely send; the list changes once the service pushes the change
 * back. The manager also works without a client, in which case stanzas are built and then deleted
 * by send.
 */
#include "xmpp/im/rostermanager.h"

#include "xmpp/im/privatexml.h"
#include "xmpp/stream/clientbase.h"
#include "xmpp/xml/leadingnumber.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/parser.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

#include <climits>
#include <cstdint>

namespace xmpp {

namespace {

// The contact's signature travels in its presences, in an x child of this namespace.
const char* const kRosterSignatureXmlns = "jabber:x:signature";

// A missing child and an empty one both give an empty text.
std::string childText(const Tag* tag, const std::string& name) {
    const Tag* child = tag->childNamed(name);
    return child ? child->text() : std::string();
}

}  // namespace

// Without a client no handler is registered, and m_self and m_privateXML stay null, which is why
// later methods test them. The account's own JID is read once here: m_self keeps its bare form,
// and onPresence compares senders with that.
RosterManager::RosterManager(ClientBase* client) : m_parent(client) {
    if (!m_parent) return;
    m_parent->addIqHandler(this, NS_ROSTER);
    m_parent->addPresenceHandler(this);
    m_parent->addSubscriptionHandler(this);
    m_self = std::make_unique<RosterItem>(m_parent->ownJid(), std::string());
    m_privateXML = std::make_unique<PrivateXML>(m_parent);
}

// Handlers are taken off first, so the client cannot call into a manager that is being destroyed;
// forgetIdHandler covers the id that requestRoster had tracked. The items are deleted only if
// m_deleteItems is set, otherwise they outlive the manager.
RosterManager::~RosterManager() {
    if (m_parent) {
        m_parent->removeIqHandler(NS_ROSTER);
        m_parent->forgetIdHandler(this);
        m_parent->removePresenceHandler(this);
        m_parent->removeSubscriptionHandler(this);
        m_self.reset();
        m_privateXML.reset();
    }
    if (m_deleteItems) clearRoster();
}

// The flag decides whether onSubscription acts on the listener's true or false by itself or leaves
// the answer to the application.
void RosterManager::setListener(RosterListener* listener, bool answerSubscriptions) {
    m_listener = listener;
    m_answerSubscriptions = answerSubscriptions;
}

void RosterManager::removeListener() {
    m_listener = nullptr;
    m_answerSubscriptions = false;
}

// The lookup uses the bare form, so every resource of a contact leads to the same item; an unknown
// contact gives null.
RosterItem* RosterManager::getRosterItem(const JID& jid) const {
    const auto it = m_roster.find(jid.bare());
    return it == m_roster.end() ? nullptr : it->second;
}

// The map is copied but the items are not. They must come from new and must not be null, since
// clearRoster and a removal in parseItems delete them and synchronize reads them unchecked.
void RosterManager::setRoster(const Roster& roster) { m_roster = roster; }

void RosterManager::clearRoster() {
    // Emptied before the items go, so nothing can reach a deleted item.
    Roster old;
    old.swap(m_roster);
    for (auto& [key, item] : old) delete item;
}

// Takes the stanza over in either case, so callers must not use or delete it afterwards.
void RosterManager::send(Tag* tag) {
    if (m_parent)
        m_parent->send(tag);
    else
        delete tag;
}

void RosterManager::requestRoster(const std::string& version) {
    if (!m_parent) return;
    // The group delimiter is fetched from private storage and arrives separately in onPrivateXML.
    if (m_privateXML) m_privateXML->fetchElement("roster", NS_ROSTER_DELIMITER, this);

    const std::string id = m_parent->newId();
    Tag* iq = new Tag("iq");
    iq->setAttribute("type", "get");
    iq->setAttribute("id", id);
    Tag* query = new Tag(iq, "query", "xmlns", NS_ROSTER);
    query->setAttribute("ver", version);

    // Only the answer to this request may replace the roster and finish the
    // login. Tracking the id also brings an answer without a roster child
    // (an empty result, or an error that does not echo the query).
    m_rosterRequestId = id;
    // The id is stored and tracked before the stanza leaves, so even an immediate answer is
    // recognised. A second request overwrites the stored id, and the answer to the first is then
    // ignored.
    m_parent->trackId(this, id, 0);
    m_parent->send(iq);
}

// A JID without a server is dropped silently. Only the group names are sent, not their order
// numbers.
void RosterManager::add(const JID& jid, const std::string& name, const RosterGroupList& groups) {
    if (!jid.hasServer()) return;
    Tag* iq = new Tag("iq");
    iq->setAttribute("type", "set");
    iq->setAttribute("id", m_parent ? m_parent->newId() : std::string());
    Tag* query = new Tag(iq, "query", "xmlns", NS_ROSTER);
    Tag* item = new Tag(query, "item", "jid", jid.bare());
    item->setAttribute("name", name);
    for (const RosterGroupEntry& group : groups) new Tag(item, "group", group.name);
    send(iq);
}

// The contact stays in the list until the service's push with the same subscription value reaches
// parseItems, which deletes the item.
void RosterManager::removeContact(const JID& jid) {
    Tag* iq = new Tag("iq");
    iq->setAttribute("type", "set");
    iq->setAttribute("id", m_parent ? m_parent->newId() : std::string());
    Tag* query = new Tag(iq, "query", "xmlns", NS_ROSTER);
    Tag* item = new Tag(query, "item", "jid", jid.bare());
    item->setAttribute("subscription", "remove");
    send(iq);
}

void RosterManager::sendPresence(const std::string& type, const JID& to, const std::string& message, bool withFrom) {
    Tag* presence = new Tag("presence");
    presence->setAttribute("type", type);
    // Subscriptions concern the contact as a whole, so the resource is cut off the address.
    presence->setAttribute("to", to.bare());
    if (withFrom && m_parent) presence->setAttribute("from", m_parent->ownJid().full());
    if (!message.empty()) new Tag(presence, "status", message);
    send(presence);
}

void RosterManager::subscribe(const JID& jid, const std::string& name, const RosterGroupList& groups,
                              const std::string& message) {
    if (!jid.hasServer()) return;
    // The roster entry goes out before the request, so the name and groups are already on their
    // way when the contact is asked.
    add(jid, name, groups);
    sendPresence("subscribe", jid, message, true);
}

void RosterManager::requestSubscription(const JID& jid, const std::string& message) {
    sendPresence("subscribe", jid, message, true);
}

// Ends the account's own subscription to the contact. cancelSubscription works the other way round
// and withdraws the contact's subscription to the account.
void RosterManager::unsubscribe(const JID& jid, const std::string& message) {
    sendPresence("unsubscribe", jid, message, false);
}

void RosterManager::cancelSubscription(const JID& jid, const std::string& message) {
    sendPresence("unsubscribed", jid, message, false);
}

// A refusal is the same stanza type that cancelSubscription sends, only without a message.
void RosterManager::ackSubscription(const JID& jid, bool accept) {
    sendPresence(accept ? "subscribed" : "unsubscribed", jid, std::string(), false);
}

// Sends one request per changed item, because a roster set carries a single item. The mark is not
// cleared here but in parseItems when the push comes back, so a second call before that sends the
// item again.
void RosterManager::synchronize() {
    for (const auto& [key, item] : m_roster) {
        if (!item->changed()) continue;
        Tag* iq = new Tag("iq");
        iq->setAttribute("type", "set");
        iq->setAttribute("id", m_parent ? m_parent->newId() : std::string());
        Tag* query = new Tag(iq, "query", "xmlns", NS_ROSTER);
        Tag* element = new Tag(query, "item", "jid", item->jid());
        element->setAttribute("name", item->name());
        for (const RosterGroupEntry& group : item->groups()) new Tag(element, "group", group.name);
        send(iq);
    }
}

void RosterManager::setDelimiter(const std::string& delimiter) {
    // The new delimiter applies locally at once, without waiting for the storage to confirm it.
    m_delimiter = delimiter;
    Tag* roster = new Tag("roster", delimiter);
    roster->setAttribute("xmlns", NS_ROSTER_DELIMITER);
    if (m_privateXML)
        m_privateXML->storeElement(roster, this);
    else
        delete roster;
}

// Merges the cached items into the present list without clearing it. No contact is reported as
// added or updated; with notify set, the listener gets the list as a whole.
void RosterManager::loadCachedRoster(bool notify) {
    if (!m_listener) return;
    const RosterSnapshot snapshot = m_listener->cachedRoster();
    {
        // The parser keeps the tree it built; it is read before the parser goes.
        Parser parser(nullptr);
        parser.setDeleteAfterDelivery(false);
        parser.feed(snapshot.xml);
        if (const Tag* root = parser.rootTag()) parseItems(root, false);
    }
    // The listener is tested again because it could have been removed during cachedRoster or an
    // onContactRemoved call.
    if (notify && m_listener) m_listener->onRosterReceived(m_roster, snapshot);
}

// Reads the items below the query child, for a result, a push and the cache alike. The push flag
// controls only the calls for added and updated contacts; the removal of a known contact is
// reported either way.
void RosterManager::parseItems(const Tag* element, bool push) {
    if (!element) return;
    const Tag* query = element->childNamed("query");
    if (!query) return;
    for (const Tag* item : query->childList()) {
        if (item->elementName() != "item") continue;

        RosterGroupList groups;
        if (item->hasChildWithAttribute("group", std::string())) {
            // Every child counts once one of them is a group: the service
            // writes its groups this way.
            for (const Tag* child : item->childList())
                groups.push_back({child->text(), leadingNumber(child->attributeValue("itemtop"))});
        }

        const JID jid(item->attributeValue("jid"));
        // This refers to a string inside jid, which therefore has to live until the end of the
        // loop step.
        const std::string& key = jid.bare();
        // An item without an address names no contact.
        if (key.empty()) continue;
        const std::string subscription = item->attributeValue("subscription");
        // Whatever the attribute says, being non-empty marks the request as pending.
        const bool ask = !item->attributeValue("ask").empty();

        const auto it = m_roster.find(key);
        if (it != m_roster.end()) {
            RosterItem* known = it->second;
            known->setName(item->attributeValue("name"));
            if (subscription == "remove") {
                // The entry leaves the map before the item is deleted and the listener is called,
                // so a lookup from the callback finds nothing instead of a deleted item.
                m_roster.erase(it);
                delete known;
                if (m_listener) m_listener->onContactRemoved(jid);
                continue;
            }
            known->setSubscription(subscription, ask);
            known->setGroups(groups);
            // The item's text and element are made from it when asked.
            known->setElement(*item);
            // Has to come after setName and setGroups, which both mark the item as changed;
            // otherwise synchronize would send the service its own data back.
            known->setSynchronized();
            if (push && m_listener) m_listener->onContactUpdated(jid);
        } else {
            // Removing an unknown contact neither creates an item nor calls the listener.
            if (subscription == "remove") continue;
            addItem(jid, item->attributeValue("name"), groups, subscription, ask, *item);
            if (push && m_listener) m_listener->onContactAdded(jid);
        }
    }
}

void RosterManager::addItem(const JID& jid, const std::string& name, const RosterGroupList& groups,
                            const std::string& subscription, bool ask, const Tag& element) {
    // The parsed JID, not its text: reading a bare text back through the
    // address rules need not give the same bare form.
    RosterItem*& slot = m_roster[jid.bare()];
    // For a new key the map has just inserted a null pointer, which is filled here. An item
    // already present would keep its name.
    if (!slot) slot = new RosterItem(jid, name);
    slot->setSubscription(subscription, ask);
    slot->setGroups(groups);
    slot->setElement(element);
    slot->setSynchronized();
}

// The test for an empty id matters: with no request pending, a stanza without an id would
// otherwise match.
bool RosterManager::isRosterReply(const Stanza& stanza) const {
    return m_parent && !m_rosterRequestId.empty() && stanza.id() == m_rosterRequestId &&
           m_parent->fromServerOrSelf(stanza);
}

bool RosterManager::pushAllowed(const Stanza& stanza) const {
    if (!m_parent) return false;
    const std::string from = stanza.attributeValue("from");
    if (from.empty()) return true;
    const JID& own = m_parent->ownJid();
    const std::string& parsed = stanza.from().full();
    for (const std::string* allowed : {&own.bare(), &own.server()}) {
        // Both the raw and the parsed sender are compared. An empty own address is skipped, since
        // it would equal a sender whose parsed form is empty.
        if (!allowed->empty() && (from == *allowed || parsed == *allowed)) return true;
    }
    return false;
}

// Replaces the whole list, so item pointers obtained earlier become invalid. Returns true only if
// the login was finished here.
bool RosterManager::handleRosterResult(Stanza* stanza) {
    // Cleared first, so a repeat of the same answer no longer passes isRosterReply.
    m_rosterRequestId.clear();

    RosterSnapshot snapshot;
    snapshot.xml = stanza->toXml();
    if (const Tag* query = stanza->childNamed("query")) snapshot.version = query->attributeValue("ver");

    clearRoster();
    parseItems(stanza, false);
    // The listener has the roster before finishLogin runs.
    if (m_listener) m_listener->onRosterReceived(m_roster, snapshot);

    // The flag works once: it is reset here, and the next roster result finishes the login again.
    if (m_skipLoginFinish) {
        m_skipLoginFinish = false;
        return false;
    }
    m_parent->finishLogin();
    return true;
}

void RosterManager::handleRosterError(Stanza* stanza) {
    m_rosterRequestId.clear();
    if (m_listener) m_listener->onRosterRequestError(*stanza);
    // The login waits for this answer alone; a manager that does not finish
    // the login does not end it either.
    if (m_skipLoginFinish)
        m_skipLoginFinish = false;
    else
        m_parent->loginQueryRefused(*stanza);
}

bool RosterManager::onIq(Stanza* stanza) {
    if (!stanza) return false;
    switch (stanza->subtype()) {
    case SubtypeIqResult:
        // A result that answers no pending request (a replay, or one made up
        // by another entity) must neither replace the roster nor finish the
        // login a second time.
        if (!isRosterReply(*stanza)) return false;
        return handleRosterResult(stanza);
    case SubtypeIqSet: {
        // A refused push changes nothing and gets no reply.
        if (!pushAllowed(*stanza)) return false;
        parseItems(stanza, true);
        Tag* reply = new Tag("iq");
        reply->setAttribute("id", stanza->id());
        reply->setAttribute("type", "result");
        send(reply);
        return true;
    }
    case SubtypeIqError:
        // False is returned even after the error was handled. If the stanza then reaches onIqReply
        // too, the cleared id keeps it from being handled twice.
        if (isRosterReply(*stanza)) handleRosterError(stanza);
        return false;
    default: return false;
    }
}

bool RosterManager::onIqReply(Stanza* stanza, int) {
    // Reached only by answers that carried no roster child (the others were
    // taken by onIq, which clears the pending id).
    if (!stanza || !isRosterReply(*stanza)) return false;
    if (stanza->subtype() == SubtypeIqResult) return handleRosterResult(stanza);
    if (stanza->subtype() == SubtypeIqError) handleRosterError(stanza);
    return false;
}

void RosterManager::updateResource(RosterItem& item, const std::string& resource, PresenceShow show,
                                   const Stanza& stanza) {
    // An unavailable resource is deleted instead of being kept with that state, so online() turns
    // false once the last one goes.
    if (show == PresenceUnavailable) {
        item.removeResource(resource);
        return;
    }
    // This call creates an unknown resource with its real presence; the two after it then only
    // fill in status and priority.
    item.setPresence(resource, show);
    item.setStatus(resource, stanza.statusText("default"));
    item.setPriority(resource, stanza.priority());
}

void RosterManager::onPresence(Stanza* stanza) {
    if (!stanza || stanza->subtype() == SubtypePresenceError) return;
    const JID& from = stanza->from();
    const std::string& resource = from.resource();
    const PresenceShow show = stanza->show();

    // The roster is searched first, so an own address that is also listed as a contact is reported
    // as a contact.
    if (RosterItem* item = getRosterItem(from)) {
        updateResource(*item, resource, show, *stanza);
        // Must follow updateResource. On the first presence from desk, the map then holds just
        // desk and no extra entry is needed; in the reverse order the map would still be empty and
        // an entry would be written.
        item->setElement(*stanza);
        // Passed on as text, so the listener can tell an absent priority from a 0, which the
        // number in the resource cannot show.
        const std::string priority = childText(stanza, "priority");
        const std::string version = childText(stanza, "version");
        const Tag* signature = stanza->childWithAttribute("x", "xmlns", kRosterSignatureXmlns);
        if (m_listener)
            m_listener->onContactPresence(*item, resource, show, stanza->statusText("default"), priority, version,
                                          signature ? signature->text() : std::string());
    } else if (m_self && from.bare() == m_self->jid()) {
        // For the account itself only the resources are updated; the presence is not kept as the
        // item's element.
        updateResource(*m_self, resource, show, *stanza);
        if (m_listener) m_listener->onOwnPresence(*m_self, resource, show, stanza->statusText("default"));
    } else if (m_listener) {
        m_listener->onStrangerPresence(*stanza);
    }
}

// Without a listener no request is answered, not even an unsubscribe.
void RosterManager::onSubscription(Stanza* stanza) {
    if (!stanza || !m_listener) return;
    const JID& from = stanza->from();
    const std::string message = stanza->statusText("default");
    switch (stanza->subtype()) {
    case SubtypeS10nSubscribe: {
        const bool accept = m_listener->onSubscriptionRequest(from, message);
        // Without the flag the result is dropped, and the request stays open until ackSubscription
        // is called.
        if (m_answerSubscriptions) ackSubscription(from, accept);
        break;
    }
    case SubtypeS10nSubscribed: m_listener->onContactSubscribed(from); break;
    case SubtypeS10nUnsubscribe: {
        // Confirmed before the listener is asked and whatever it answers; its result decides only
        // whether the contact is also removed from the roster.
        sendPresence("unsubscribed", from, std::string(), false);
        const bool remove = m_listener->onUnsubscriptionRequest(from, message);
        if (m_answerSubscriptions && remove) removeContact(from);
        break;
    }
    case SubtypeS10nUnsubscribed: m_listener->onContactUnsubscribed(from); break;
    default: break;
    }
}

// Receives the delimiter requested by requestRoster. Null keeps the present one, while an element
// without text sets it to empty.
void RosterManager::onPrivateXML(const std::string&, const Tag* element) {
    if (element) m_delimiter = element->text();
}

// Nothing is left to do after a store, since setDelimiter has already set m_delimiter.
void RosterManager::onPrivateXMLResult(const std::string&, PrivateXMLResult) {}

}  // namespace xmpp
