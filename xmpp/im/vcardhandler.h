#pragma once

#include <cstdint>

namespace xmpp {

class JID;
class VCard;

// Learns the outcome of the vCard manager's requests.
class VCardHandler {
public:
    virtual ~VCardHandler() = default;

    // A fetch was answered; card is null when the result held none. The
    // handler owns the card.
    virtual void onVCard(const JID& jid, VCard* card) = 0;
    // A store was answered (error 0), or a fetch or store failed. kind is a
    // VCardRequestKind, error a StanzaErrorCondition.
    virtual void onVCardResult(int32_t kind, const JID& jid, int32_t error) = 0;
};

}  // namespace xmpp
