/*
 * Requests vCards and keeps the user's own card, presence value and signature. A received card
 * goes through onVCard, which fills the contact's node, found or made through the toolkit, and
 * reports it to the event centre. Changes of the own presence or signature go out through
 * broadcastPresence, whose signature is the description held in m_ownCard. Without a client
 * nothing is requested, published or broadcast.
 */
#include "core/legacy/im_vcard.h"

#include <utility>

#include "core/adapters/signature_se.h"
#include "core/bridge/imxmppdelegatecenter.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/model/basenode.h"
#include "xmpp/client/client.h"
#include "xmpp/im/vcardmanager.h"
#include "xmpp/xml/jid.h"

im_vcard::im_vcard(xmpp::Client* client)
    : m_vcardManager(std::make_unique<xmpp::VCardManager>(client)), m_client(client) {}

im_vcard::~im_vcard() = default;

std::shared_ptr<XmppToolkit> im_vcard::toolkit() const { return m_toolkit ? m_toolkit : XmppToolkit::instance(); }

std::string im_vcard::presenceText() const {
    switch (m_ownPresence) {
    case 1: return "Online";
    case 3: return "Be right back";
    case 4: return "Busy";
    case 5: return "Away";
    // im_roster::onContactPresence compares the status with this same text, so the two must stay
    // equal.
    case 255: return "Appear offline";
    default: return std::string();
    }
}

void im_vcard::fetchVCard(const std::string& jid) {
    if (m_client) m_vcardManager->requestVCard(jid, this);
}

void im_vcard::storeOwnPhones(const std::string& voice, const std::string& cell, const std::string& fax) {
    // Clearing first keeps repeated calls from piling up numbers. The whole own card is published,
    // including the fields taken from the last own card received.
    m_ownCard.telephones().clear();
    m_ownCard.appendTelephone(voice, kWorkVoice);
    m_ownCard.appendTelephone(cell, kWorkCell);
    m_ownCard.appendTelephone(fax, kWorkFax);
    if (m_client) m_vcardManager->publishVCard(m_ownCard, this);
}

void im_vcard::setPresenceValue(std::int32_t value) { m_ownPresence = value; }

void im_vcard::setOwnPresence(std::int32_t value) {
    m_ownPresence = value;
    broadcastPresence(m_ownCard.desc(), value, presenceText());
}

void im_vcard::setOwnSignature(const std::string& text) {
    m_ownCard.setDesc(text);
    broadcastPresence(text, m_ownPresence, presenceText());
}

void im_vcard::broadcastPresence(const std::string& signature, std::int32_t value, const std::string& status) {
    if (!m_client) return;
    // Drops the previous signature, so that they do not add up over several broadcasts.
    m_client->clearPresenceExtensions();
    m_client->addPresenceExtension(new signature_se(signature));
    // For 0 and 6 the signature is replaced but no presence is set.
    if (value != 6 && value != 0) m_client->setPresence(static_cast<xmpp::PresenceShow>(value), 0, status);
}

void im_vcard::onVCardResult(int32_t, const xmpp::JID&, int32_t) {}

std::vector<std::string> im_vcard::showGroupsOf(const xmpp::VCardStringList& paths) {
    std::vector<std::string> shown;
    shown.reserve(paths.size());
    for (const std::string& path : paths) {
        std::vector<std::string> pieces;
        std::size_t start = 0;
        while (start <= path.size()) {
            std::size_t end = path.find(':', start);
            if (end == std::string::npos) end = path.size();
            if (end > start) pieces.emplace_back(path, start, end - start);
            start = end + 1;
        }
        std::string text;
        // Starts at 1 to leave out the root: "Root:Sales$12:East$3" gives "Sales/East". "Root"
        // alone gives no text, so the path itself is shown.
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            const std::string cut = pieces[i].substr(0, pieces[i].find('$'));
            if (text.empty())
                text = cut;
            else
                text += "/" + cut;
        }
        shown.push_back(text.empty() ? path : text);
    }
    return shown;
}

void im_vcard::onVCard(const xmpp::JID& jid, xmpp::VCard* received) {
    // Takes ownership, so the card is freed on every return.
    const std::unique_ptr<xmpp::VCard> card(received);
    if (!card) return;
    const auto kit = toolkit();
    const std::string bare = jid.bare();
    bool created = false;
    std::shared_ptr<BaseNode> node = kit->findUserNode(bare);
    if (!node) {
        node = kit->createUserNode(bare);
        created = true;
    }
    if (!node) return;
    const bool own = m_client != nullptr && bare == m_client->ownJid().bare();
    if (own) {
        // Copied before the pending broadcast, which reads the signature from m_ownCard.
        m_ownCard = *card;
        if (m_ownCardPending) {
            broadcastPresence(m_ownCard.desc(), m_ownPresence, presenceText());
            m_ownCardPending = false;
        }
    }
    node->setSignature(card->desc());
    node->setShowGroups(showGroupsOf(card->org().paths));
    if (own) {
        m_ownCard.setOrgNameAndUnits("unknow", card->org().units);
        kit->setOwnUserNode(node);
    }
    std::string tel, mobile, fax;
    for (const auto& phone : card->telephones()) {
        // Numbers not marked as work are skipped, and the last one of a kind wins. A kind that is
        // missing leaves the node's present number in place.
        if (!phone.work) continue;
        if (phone.cell) mobile = phone.number;
        if (phone.voice) tel = phone.number;
        if (phone.fax) fax = phone.number;
    }
    node->setTitle(card->title());
    if (!tel.empty()) node->setTel(tel);
    if (!mobile.empty()) node->setMobi(mobile);
    if (!fax.empty()) node->setFax(fax);
    // A node that was already known keeps the name it has.
    if (created) node->setShowname(card->formattedName());
    auto* centre = imXmppDelegateCenter::instance();
    if (centre->vcardDelegate()) centre->OnVcard(node);
}
