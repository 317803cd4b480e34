/*
 * Carries the offer and answer exchange of stream initiation as iq stanzas. An own offer leaves
 * through requestSI and stays in m_offers under its iq id until onIqReply hands the outcome to the
 * handler stored with it. An incoming offer goes through onIq to the handler registered for its
 * profile, which answers with acceptSI or declineSI. Nothing of an incoming offer is kept here, so
 * whoever answers must remember the sender and the iq id.
 */
#include "xmpp/filetransfer/simanager.h"

#include "xmpp/stream/clientbase.h"
#include "xmpp/stream/disco.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

namespace xmpp {

namespace {

// The tracking context of an own offer.
constexpr int kSiOfferContext = 0;
const char* const kSiDefaultMimeType = "binary/octet-stream";

}  // namespace

SIManager::SIManager(ClientBase* client, bool advertise) : m_client(client), m_advertise(advertise) {
    // Without advertise the manager can still send offers and track their replies, but it is not
    // registered for incoming ones.
    if (!m_client || !m_advertise) return;
    m_client->addIqHandler(this, NS_SI);
    if (Disco* disco = m_client->disco()) disco->announceFeature(NS_SI);
}

SIManager::~SIManager() {
    if (!m_client || !m_advertise) return;
    // Removes whatever holds the namespace now, as registration is by
    // namespace only.
    m_client->removeIqHandler(NS_SI);
    m_client->forgetIdHandler(this);
    if (Disco* disco = m_client->disco()) disco->withdrawFeature(NS_SI);
}

// The handler is not owned: it must be removed with removeProfile before it is destroyed, or
// m_profiles keeps a dangling pointer.
void SIManager::registerProfile(const std::string& profile, SIProfileHandler* handler) {
    if (!handler || profile.empty()) return;
    m_profiles[profile] = handler;
    if (m_client && m_advertise) {
        if (Disco* disco = m_client->disco()) disco->announceFeature(profile);
    }
}

// Works by name alone and removes whichever handler holds the profile at that moment.
void SIManager::removeProfile(const std::string& profile) {
    if (profile.empty()) return;
    m_profiles.erase(profile);
    if (m_client && m_advertise) {
        if (Disco* disco = m_client->disco()) disco->withdrawFeature(profile);
    }
}

// Two ids are drawn. If newId gives "a1" and then "a2", the iq carries "a1" and keys m_offers,
// while the si element carries "a2", which is returned here and passed to the handler with the
// outcome.
std::string SIManager::requestSI(SIHandler* handler, const JID& to, const std::string& profile, Tag* child1,
                                 Tag* child2, const std::string& mimeType) {
    if (!m_client || !handler) return std::string();
    const std::string id = m_client->newId();
    const std::string sid = m_client->newId();
    auto* iq = new Tag("iq");
    iq->setAttribute("type", "set");
    iq->setAttribute("id", id);
    iq->setAttribute("to", to.full());
    auto* si = new Tag(iq, "si", "xmlns", NS_SI);
    si->setAttribute("id", sid);
    si->setAttribute("mime-type", mimeType.empty() ? std::string(kSiDefaultMimeType) : mimeType);
    si->setAttribute("profile", profile);
    // From here the children belong to the stanza, and the caller must not delete them.
    si->adoptChild(child1);
    si->adoptChild(child2);
    // Recorded before sending, so that a quick reply finds its offer. The handler must stay valid
    // until then.
    m_offers[id] = OfferTrack{sid, profile, handler};
    m_client->trackId(this, id, kSiOfferContext);
    m_client->send(iq);
    return sid;
}

// Takes the children over in either case: without a client they are deleted here, whereas
// requestSI leaves them with its caller.
void SIManager::acceptSI(const JID& to, const std::string& id, Tag* child1, Tag* child2) {
    if (!m_client) {
        delete child1;
        delete child2;
        return;
    }
    auto* iq = new Tag("iq");
    iq->setAttribute("id", id);
    iq->setAttribute("to", to.full());
    iq->setAttribute("type", "result");
    auto* si = new Tag(iq, "si", "xmlns", NS_SI);
    si->adoptChild(child1);
    si->adoptChild(child2);
    m_client->send(iq);
}

void SIManager::declineSI(const JID& to, const std::string& id, int32_t reason, const std::string& text) {
    if (!m_client) return;
    auto* iq = new Tag("iq");
    iq->setAttribute("id", id);
    iq->setAttribute("to", to.full());
    iq->setAttribute("type", "error");
    auto* error = new Tag(iq, "error", std::string());
    // Reason 0 gives code 400 with bad-request and no-valid-streams, reason 1 the same code with
    // bad-profile, and an unlisted value such as 7 falls to the default, 403 with forbidden.
    switch (reason) {
    case NoValidStreams:
    case BadProfile:
        error->setAttribute("code", "400");
        error->setAttribute("type", "cancel");
        // A Tag built with a parent is attached to and owned by it, so the pointer need not be
        // kept.
        new Tag(error, "bad-request", "xmlns", NS_XMPP_STANZAS);
        new Tag(error, reason == NoValidStreams ? "no-valid-streams" : "bad-profile", "xmlns", NS_SI);
        break;
    case ForbiddenWithKey:
        error->setAttribute("code", "403");
        error->setAttribute("type", "cancel");
        // Set even when text is empty, unlike the default case, which adds its text element only
        // when there is something to say.
        error->setAttribute("file_key", text);
        new Tag(error, "forbidden", "xmlns", NS_XMPP_STANZAS);
        break;
    default:
        error->setAttribute("code", "403");
        error->setAttribute("type", "cancel");
        new Tag(error, "forbidden", "xmlns", NS_XMPP_STANZAS);
        if (!text.empty()) {
            auto* textTag = new Tag(error, "text", "xmlns", NS_XMPP_STANZAS);
            textTag->setText(text);
        }
        break;
    }
    m_client->send(iq);
}

bool SIManager::onIq(Stanza* stanza) {
    if (!stanza) return false;
    // An id found in m_offers belongs to an own offer, whose reply is handled by onIqReply.
    if (m_offers.count(stanza->id())) return false;
    Tag* si = stanza->childWithAttribute("si", "xmlns", NS_SI);
    if (!si || !si->hasAttributeValue("profile")) return false;
    const std::string profile = si->attributeValue("profile");
    auto it = m_profiles.find(profile);
    if (it == m_profiles.end() || !it->second) return false;
    // Found by namespace alone, so the element's name does not matter. Both this and feature may
    // be null and are passed on as they are.
    Tag* profileChild = si->childByAttribute("xmlns", profile);
    Tag* feature = si->childWithAttribute("feature", "xmlns", NS_FEATURE_NEG);
    it->second->onSIRequest(stanza->from(), stanza->id(), profile, si, profileChild, feature);
    return true;
}

bool SIManager::onIqReply(Stanza* stanza, int context) {
    if (!stanza || context != kSiOfferContext) return false;
    if (stanza->subtype() == SubtypeIqResult) {
        auto it = m_offers.find(stanza->id());
        if (it != m_offers.end()) {
            // Copied and erased first, so the handler can make a new offer from inside the
            // callback without disturbing this one.
            const OfferTrack offer = it->second;
            m_offers.erase(it);
            Tag* si = stanza->childWithAttribute("si", "xmlns", NS_SI);
            // A result may come without an si element; the handler then gets null for all three
            // elements.
            Tag* profileChild = si ? si->childByAttribute("xmlns", offer.profile) : nullptr;
            Tag* feature = si ? si->childWithAttribute("feature", "xmlns", NS_FEATURE_NEG) : nullptr;
            offer.handler->onSIResult(stanza->from(), offer.sid, si, profileChild, feature);
        }
        // A result counts as handled even when its id matches no pending offer.
        return true;
    }
    if (stanza->subtype() == SubtypeIqError) {
        auto it = m_offers.find(stanza->id());
        if (it != m_offers.end()) {
            const OfferTrack offer = it->second;
            m_offers.erase(it);
            offer.handler->onSIError(stanza, offer.sid);
        }
        return true;
    }
    return false;
}

}  // namespace xmpp
