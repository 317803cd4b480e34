#pragma once

#include "xmpp/stream/iqhandler.h"

#include <map>
#include <string>

namespace xmpp {

class ClientBase;
class VCard;
class VCardHandler;

// Fetches cards ("vcard-temp") and stores the user's own card, routing each
// reply to the handler that waits for it. Never answers requests of others.
class VCardManager : public IqHandler {
public:
    // client may be null: then every operation does nothing.
    explicit VCardManager(ClientBase* client);
    ~VCardManager() override;

    VCardManager(const VCardManager&) = delete;
    VCardManager& operator=(const VCardManager&) = delete;

    // Sent only while the stream is connected; otherwise dropped without a
    // callback (the id is used all the same).
    void requestVCard(const std::string& jid, VCardHandler* handler);
    // The card is only read.
    void publishVCard(const VCard& card, VCardHandler* handler);
    // Later replies to this handler's requests are ignored.
    void cancelRequests(VCardHandler* handler);

    bool onIq(Stanza* stanza) override;
    bool onIqReply(Stanza* stanza, int context) override;

    size_t pendingRequests() const { return m_requests.size(); }

private:
    ClientBase* m_client;
    std::map<std::string, VCardHandler*> m_requests;
};

}  // namespace xmpp
