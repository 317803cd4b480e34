#pragma once
// The earlier vCard handler: owns a vCard manager of its own, fetches
// cards and stores the own telephone numbers through it, and turns each
// card that arrives into fields of the contact's user node (signature,
// shown groups from the organisation paths, title, work telephone, mobile
// and fax, the shown name of a node made here). It keeps a copy of the own
// card and the own presence value, and broadcasts the own presence with a
// signature extension when the first own card arrives and whenever the own
// signature or presence is changed through it. Reports OnVcard.
//
// No thread or lock of its own: card reports run on the client's IQ thread,
// the other operations on their caller's, one at a time.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xmpp/im/vcard.h"
#include "xmpp/im/vcardhandler.h"

class BaseNode;
class XmppToolkit;

namespace xmpp {
class Client;
class VCardManager;
}  // namespace xmpp

class im_vcard : public xmpp::VCardHandler {
public:
    // Telephone types written into the own card.
    static constexpr std::int32_t kWorkVoice = 0x202;
    static constexpr std::int32_t kWorkCell = 0x2002;
    static constexpr std::int32_t kWorkFax = 0x402;

    // A null client requests, stores and broadcasts nothing.
    explicit im_vcard(xmpp::Client* client);
    ~im_vcard() override;
    im_vcard(const im_vcard&) = delete;
    im_vcard& operator=(const im_vcard&) = delete;

    // Takes the card (null: nothing happens).
    void onVCard(const xmpp::JID& jid, xmpp::VCard* card) override;
    void onVCardResult(int32_t context, const xmpp::JID& jid, int32_t error) override;

    void fetchVCard(const std::string& jid);
    // Replaces the own card's telephones with the three work numbers (an
    // empty one is left out) and stores the card.
    void storeOwnPhones(const std::string& voice, const std::string& cell, const std::string& fax);
    void setPresenceValue(std::int32_t value);
    void setOwnPresence(std::int32_t value);
    void setOwnSignature(const std::string& text);
    // Replaces the presence extensions by the signature and, for a value
    // other than 0 and 6, sends the presence.
    void broadcastPresence(const std::string& signature, std::int32_t value, const std::string& status);
    std::string presenceText() const;

    // The display texts of a card's organisation paths, one per path.
    static std::vector<std::string> showGroupsOf(const xmpp::VCardStringList& paths);

    const xmpp::VCard& ownCard() const { return m_ownCard; }
    bool ownCardPending() const { return m_ownCardPending; }
    std::int32_t ownPresence() const { return m_ownPresence; }
    // The toolkit whose nodes the cards fill; without one, the process's.
    void setToolkit(std::shared_ptr<XmppToolkit> toolkit) { m_toolkit = std::move(toolkit); }

private:
    std::shared_ptr<XmppToolkit> toolkit() const;

    bool m_ownCardPending = true;
    xmpp::VCard m_ownCard;
    std::unique_ptr<xmpp::VCardManager> m_vcardManager;
    xmpp::Client* m_client;
    std::int32_t m_ownPresence = 255;
    std::shared_ptr<XmppToolkit> m_toolkit;
};
