/*
 * Sends vCard fetches and stores as iq stanzas and passes each answer to the handler that asked. A
 * request registers its id with the client, with the request kind as context, and files the
 * handler under that id in m_requests. onIqReply uses the id to find the handler and the context
 * to choose the callback. Handlers are held as plain pointers, so one must outlive its requests or
 * call cancelRequests first.
 */
#include "xmpp/im/vcardmanager.h"

#include "xmpp/im/vcard.h"
#include "xmpp/im/vcardhandler.h"
#include "xmpp/stream/clientbase.h"
#include "xmpp/stream/disco.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

namespace xmpp {

namespace {
constexpr int kConnected = 2;
}

VCardManager::VCardManager(ClientBase* client) : m_client(client) {
    if (!m_client) return;
    m_client->addIqHandler(this, NS_VCARD_TEMP);
    if (Disco* disco = m_client->disco()) disco->announceFeature(NS_VCARD_TEMP);
}

VCardManager::~VCardManager() {
    if (!m_client) return;
    if (Disco* disco = m_client->disco()) disco->withdrawFeature(NS_VCARD_TEMP);
    m_client->removeIqHandler(NS_VCARD_TEMP);
    m_client->forgetIdHandler(this);
}

void VCardManager::requestVCard(const std::string& jid, VCardHandler* handler) {
    if (!m_client || !handler) return;
    const std::string id = m_client->newId();
    // Without a connection the request ends here, and the handler gets no callback.
    if (m_client->connectionState() != kConnected) return;

    Tag* iq = new Tag("iq");
    iq->setAttribute("type", "get");
    iq->setAttribute("id", id);
    iq->setAttribute("to", jid);
    new Tag(iq, "vCard", "xmlns", NS_VCARD_TEMP);
    new Tag(iq, "headpic", "no");

    // Both registrations come before send, so the answer finds its id and its handler.
    m_client->trackId(this, id, VCardFetch);
    m_requests[id] = handler;
    m_client->send(iq);
}

void VCardManager::publishVCard(const VCard& card, VCardHandler* handler) {
    if (!m_client || !handler) return;
    const std::string id = m_client->newId();

    Tag* iq = new Tag("iq");
    iq->setAttribute("type", "set");
    iq->setAttribute("id", id);
    iq->adoptChild(card.toTag());

    m_client->trackId(this, id, VCardStore);
    m_requests[id] = handler;
    m_client->send(iq);
}

void VCardManager::cancelRequests(VCardHandler* handler) {
    // erase returns the next iterator, so only the other branch advances. An answer to a cancelled
    // request finds no entry and is ignored.
    for (auto it = m_requests.begin(); it != m_requests.end();) {
        if (it->second == handler)
            it = m_requests.erase(it);
        else
            ++it;
    }
}

bool VCardManager::onIq(Stanza* stanza) {
    (void)stanza;
    return false;
}

bool VCardManager::onIqReply(Stanza* stanza, int context) {
    if (!stanza) return false;
    auto it = m_requests.find(stanza->id());
    if (it == m_requests.end()) return false;
    VCardHandler* handler = it->second;

    switch (stanza->subtype()) {
    case SubtypeIqResult:
        if (context == VCardFetch) {
            const Tag* vcard = stanza->childWithAttribute("vCard", "xmlns", NS_VCARD_TEMP);
            // release() hands the card to the handler, which must delete it. A result without a
            // vCard child is passed on as null.
            handler->onVCard(stanza->from(), vcard ? VCard::parse(vcard).release() : nullptr);
        } else if (context == VCardStore) {
            handler->onVCardResult(VCardStore, stanza->from(), StanzaErrorNone);
        }
        break;
    case SubtypeIqError:
        if (context == VCardFetch || context == VCardStore)
            handler->onVCardResult(context, stanza->from(), stanza->errorCondition());
        break;
    // Any other subtype leaves the entry in place, so the request stays pending.
    default: return false;
    }
    // The handler may have cancelled its requests from inside the callback,
    // so look the entry up again instead of trusting the old iterator.
    m_requests.erase(stanza->id());
    return false;
}

}  // namespace xmpp
