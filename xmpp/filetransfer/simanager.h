#pragma once

#include "xmpp/stream/iqhandler.h"
#include "xmpp/xml/jid.h"

#include <cstdint>
#include <map>
#include <string>

namespace xmpp {

class ClientBase;
class Stanza;
class Tag;

// Why an offer is refused; any other value is sent as Forbidden.
enum SIDeclineReason : int32_t {
    NoValidStreams = 0,    // 400 bad-request with no-valid-streams
    BadProfile = 1,        // 400 bad-request with bad-profile
    Forbidden = 2,         // 403 forbidden, with an optional text
    ForbiddenWithKey = 3,  // 403 forbidden carrying the text as its file_key
};

// The handler of one stream-initiation profile: an offer for that profile
// arrived. The elements belong to the stanza and live only during the call;
// profileChild and feature may be null.
class SIProfileHandler {
public:
    virtual ~SIProfileHandler() = default;
    virtual void onSIRequest(const JID& from, const std::string& id, const std::string& profile, Tag* si,
                             Tag* profileChild, Tag* feature) = 0;
};

// The maker of an own offer: accepted (si, profileChild and feature may be
// null) or refused.
class SIHandler {
public:
    virtual ~SIHandler() = default;
    virtual void onSIResult(const JID& from, const std::string& sid, Tag* si, Tag* profileChild, Tag* feature) = 0;
    virtual void onSIError(Stanza* stanza, const std::string& sid) = 0;
};

// Stream initiation: sends offers and their answers, tracks own offers until
// their reply, and hands incoming offers to the handler of their profile.
//
// With advertise set it is the iq handler of the stream-initiation namespace
// and announces it; a later registration for that namespace on the same
// client takes it away (the client keeps one handler per namespace).
// Runs where the client dispatches stanzas; no locks.
class SIManager : public IqHandler {
public:
    SIManager(ClientBase* client, bool advertise = true);
    ~SIManager() override;

    SIManager(const SIManager&) = delete;
    SIManager& operator=(const SIManager&) = delete;

    // Ignored for a null handler or an empty profile; replaces an earlier
    // handler of the profile and announces the profile.
    void registerProfile(const std::string& profile, SIProfileHandler* handler);
    void removeProfile(const std::string& profile);

    // Sends an offer and returns its sid; child1 and child2 (normally the
    // profile element and the feature-negotiation form) go into the offer.
    // Without client or handler nothing is sent, the children stay the
    // caller's and the sid is empty. An empty mimeType is sent as
    // "binary/octet-stream".
    std::string requestSI(SIHandler* handler, const JID& to, const std::string& profile, Tag* child1,
                          Tag* child2 = nullptr, const std::string& mimeType = std::string());
    // Answers the offer with iq id `id`; the children go into the answer.
    void acceptSI(const JID& to, const std::string& id, Tag* child1, Tag* child2 = nullptr);
    // Refuses the offer with iq id `id`; see SIDeclineReason for the text.
    void declineSI(const JID& to, const std::string& id, int32_t reason, const std::string& text = std::string());

    bool onIq(Stanza* stanza) override;
    bool onIqReply(Stanza* stanza, int context) override;

    size_t pendingOffers() const { return m_offers.size(); }

private:
    struct OfferTrack {
        std::string sid;
        std::string profile;
        SIHandler* handler = nullptr;
    };

    std::map<std::string, OfferTrack> m_offers;
    ClientBase* m_client;
    std::map<std::string, SIProfileHandler*> m_profiles;
    bool m_advertise;
};

}  // namespace xmpp
