#pragma once
// The responder of "netvela:transfile:ability" for one client. This is the
// shell the proxy makes and drops with each client; the transfer layer fills
// in the answers.
#include <memory>
#include <string>

#include "xmpp/stream/iqhandler.h"

class XmppClient;

class im_transfile_ability : public xmpp::IqHandler {
public:
    static constexpr const char* kNamespace = "netvela:transfile:ability";

    explicit im_transfile_ability(std::weak_ptr<XmppClient> client);
    ~im_transfile_ability() override;
    im_transfile_ability(const im_transfile_ability&) = delete;
    im_transfile_ability& operator=(const im_transfile_ability&) = delete;

    // Asks the peer (its bare JID, resource "vudaz2008") what it can receive.
    void queryAbility(const std::string& peerJid);

    bool onIq(xmpp::Stanza* stanza) override;
    bool onIqReply(xmpp::Stanza* stanza, int context) override;

private:
    std::weak_ptr<XmppClient> m_client;
};
