// CardBook: the own presence and signature, the vCard manager and the contacts' vCards.
#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <utility>

#include "core/bridge/cardbook.h"

#include "core/adapters/ivcardhandler.h"
#include "core/adapters/signature_se.h"
#include "core/bridge/globalconfig.h"
#include "core/bridge/imxmppdelegatecenter.h"
#include "core/bridge/xmpptoolkit_internal.h"
#include "core/model/basenode.h"
#include "core/utility/cardfieldbounds.h"
#include "platform/clock.h"
#include "xmpp/client/client.h"
#include "xmpp/im/vcardmanager.h"
#include "xmpp/xml/jid.h"

using xmpptoolkit_detail::displayPath;
using Field = cardfieldbounds::Field;

// ---- construction and what comes from outside -----------------------------

CardBook::CardBook(Environment environment) : m_env(std::move(environment)) {}

CardBook::~CardBook() { releaseVCardManager(); }

std::shared_ptr<xmpp::Client> CardBook::libraryClient() const { return m_env.client ? m_env.client() : nullptr; }

bool CardBook::hasClient() const { return libraryClient() != nullptr; }

CardBook::NodeRef CardBook::findUserNode(const std::string& jid) const {
    return m_env.findUserNode ? m_env.findUserNode(jid) : nullptr;
}

CardBook::NodeRef CardBook::createUserNode(const std::string& jid) const {
    return m_env.createUserNode ? m_env.createUserNode(jid) : nullptr;
}

void CardBook::setOwnUserNode(NodeRef node) const {
    if (m_env.setOwnUserNode) m_env.setOwnUserNode(std::move(node));
}

std::uint64_t CardBook::streamEpoch() const { return m_env.streamEpoch ? m_env.streamEpoch() : 0; }

IVCardHandler* CardBook::handler() const { return m_env.handler ? m_env.handler() : nullptr; }

void CardBook::post(std::function<void()> task) const {
    if (m_env.postToProxyQueue) {
        m_env.postToProxyQueue(std::move(task));
    } else {
        task();
    }
}

// ---- own presence, signature and vCards -----------------------------------

void CardBook::createVCardManager(std::shared_ptr<xmpp::Client> client) {
    releaseVCardManager();
    if (!client) return;
    std::lock_guard<std::recursive_mutex> lock(m_cardMutex);
    if (m_vcardManager) return;
    m_ownCardPending = true;
    m_ownCardReceived = false;
    m_ownCardRefused = false;
    m_ownCardWaitSinceRep.store(0);
    m_presenceWithoutOwnCard = false;
    m_sentPresence.reset();
    m_presenceValue = 255;
    m_editedDesc.reset();
    m_editedPhones.reset();
    m_vcardManager = std::make_unique<xmpp::VCardManager>(client.get());
    m_vcardClient = std::move(client);
}

void CardBook::releaseVCardManager() {
    std::unique_ptr<xmpp::VCardManager> manager;
    std::shared_ptr<xmpp::Client> client;
    {
        std::lock_guard<std::recursive_mutex> lock(m_cardMutex);
        if (!m_vcardManager) return;
        m_ownCardPending = false;
        m_ownCardReceived = false;
        m_ownCardRefused = false;
        m_ownCardWaitSinceRep.store(0);
        m_presenceWithoutOwnCard = false;
        m_sentPresence.reset();
        m_presenceValue = 255;
        m_pendingPhones.reset();
        manager = std::move(m_vcardManager);
        client = std::move(m_vcardClient);
    }
    // The manager goes before the client it is registered with.
    manager.reset();
}

void CardBook::restartOwnCardWait() { m_ownCardWaitSinceRep.store(0); }

void CardBook::setPresenceValue(std::int32_t value) {
    std::lock_guard<std::recursive_mutex> lock(m_cardMutex);
    m_presenceValue = value;
}

std::int32_t CardBook::presenceValue() const {
    std::lock_guard<std::recursive_mutex> lock(m_cardMutex);
    return m_presenceValue;
}

bool CardBook::ownCardPending() const {
    std::lock_guard<std::recursive_mutex> lock(m_cardMutex);
    return m_ownCardPending;
}

bool CardBook::ownCardReceived() const {
    std::lock_guard<std::recursive_mutex> lock(m_cardMutex);
    return m_ownCardReceived;
}

bool CardBook::ownCardRefused() const {
    std::lock_guard<std::recursive_mutex> lock(m_cardMutex);
    return m_ownCardRefused;
}

bool CardBook::hasVCardManager() const {
    std::lock_guard<std::recursive_mutex> lock(m_cardMutex);
    return m_vcardManager != nullptr;
}

xmpp::VCard CardBook::ownCard() const {
    std::lock_guard<std::recursive_mutex> lock(m_cardMutex);
    return m_ownCard;
}

void CardBook::fetchVCard(const std::string& jid) {
    if (jid.empty() || !hasClient()) return;
    std::lock_guard<std::recursive_mutex> lock(m_cardMutex);
    if (m_vcardManager) m_vcardManager->requestVCard(jid, handler());
}

void CardBook::storeOwnPhones(const std::string& tel, const std::string& mobile, const std::string& fax) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_cardMutex);
        setPhones(m_ownCard, tel, mobile, fax);
        m_editedPhones = std::array<std::string, 3>{tel, mobile, fax};
        if (m_vcardManager && !m_ownCardReceived) {
            // The card held now is an earlier login's (or none, or its fetch
            // failed): storing it would replace this account's card on the
            // server, name, organisation and picture included.
            m_pendingPhones = std::array<std::string, 3>{tel, mobile, fax};
            return;
        }
    }
    // Called on the application's thread: the manager and its client belong
    // to the proxy queue, so the store runs there.
    post([this] { publishOwnCard(); });
}

// The numbers as applyVCard reads them from a card's telephone entries.
void CardBook::readPhones(const xmpp::VCard& card, std::string& tel, std::string& mobile, std::string& fax) {
    tel.clear();
    mobile.clear();
    fax.clear();
    for (const xmpp::VCardTelephone& phone : card.telephones()) {
        if (phone.cell) mobile = phone.number;
        if (phone.voice) tel = phone.number;
        if (phone.fax) fax = phone.number;
    }
}

// Numbers the card already holds leave its entries as they are (their
// types and any other entry included): the card is stored unchanged but
// for what the user changed.
void CardBook::setPhones(xmpp::VCard& card, const std::string& tel, const std::string& mobile, const std::string& fax) {
    std::string heldTel, heldMobile, heldFax;
    readPhones(card, heldTel, heldMobile, heldFax);
    if (heldTel == tel && heldMobile == mobile && heldFax == fax) return;
    card.telephones().clear();
    card.appendTelephone(fax, xmpp::VCardWork | xmpp::VCardFax);
    card.appendTelephone(tel, xmpp::VCardWork | xmpp::VCardVoice);
    card.appendTelephone(mobile, xmpp::VCardWork | xmpp::VCardCell);
}

// The manager may be gone (or another one made) by the time this runs: it
// publishes the card as it is then, with whatever manager exists.
void CardBook::publishOwnCard() {
    if (!hasClient()) return;
    std::lock_guard<std::recursive_mutex> lock(m_cardMutex);
    if (m_vcardManager) m_vcardManager->publishVCard(m_ownCard, handler());
}

std::string CardBook::presenceText(std::int32_t value) {
    switch (value) {
    case 1: return "Online";
    case 3: return "Be right back";
    case 4: return "Busy";
    case 5: return "Away";
    case 6: return "Offline";
    case 7: return "SmsOnline";
    case 255: return "Appear offline";
    default: return {};
    }
}

void CardBook::setOwnPresence(std::int32_t value) {
    const auto client = libraryClient();
    std::string signature;
    {
        std::lock_guard<std::recursive_mutex> lock(m_cardMutex);
        m_presenceValue = value;
        // This login's own card is on its way and sends the presence with
        // the signature it holds; one sent now would carry the previous
        // login's signature (or none) and be followed by a second.
        if (m_ownCardPending && m_vcardManager) {
            // The wait is bounded (kOwnCardWait, driven by the heartbeat):
            // the value stored here goes out with it.
            // 0 stands for no wait: a clock read at its epoch counts as 1.
            if (m_ownCardWaitSinceRep.load() == 0)
                m_ownCardWaitSinceRep.store(
                    std::max<std::chrono::steady_clock::rep>(1, platform::steadyNow().time_since_epoch().count()));
            return;
        }
        signature = m_knownSignature;
        if (m_sentPresence && client && m_sentPresence->client == client.get() &&
            m_sentPresence->epoch == streamEpoch() && m_sentPresence->value == value &&
            m_sentPresence->signature == signature)
            return;
    }
    broadcastPresence(signature, value, presenceText(value));
}

bool CardBook::ownCardWaitOverdue(std::chrono::steady_clock::time_point now) const {
    const auto since = m_ownCardWaitSinceRep.load();
    if (since == 0) return false;
    return now - std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(since)) > kOwnCardWait;
}

void CardBook::endOwnCardWaitIfOverdue(std::chrono::steady_clock::time_point now) {
    if (ownCardWaitOverdue(now)) sendPresenceWithoutOwnCard();
}

void CardBook::sendPresenceWithoutOwnCard() {
    std::int32_t value = 0;
    std::string signature;
    {
        std::lock_guard<std::recursive_mutex> lock(m_cardMutex);
        if (!m_ownCardPending) return;
        m_ownCardPending = false;
        m_ownCardWaitSinceRep.store(0);
        m_presenceWithoutOwnCard = true;
        value = m_presenceValue;
        signature = m_knownSignature;
    }
    broadcastPresence(signature, value, presenceText(value));
}

void CardBook::broadcastPresence(const std::string& signature, std::int32_t value, const std::string& status) {
    const auto client = libraryClient();
    if (!client) return;
    client->clearPresenceExtensions();
    client->addPresenceExtension(new signature_se(signature));
    const bool sends = value != 0 && value != 6;
    if (sends) client->setPresence(static_cast<xmpp::PresenceShow>(value), 0, status);
    std::lock_guard<std::recursive_mutex> lock(m_cardMutex);
    if (sends)
        m_sentPresence = SentPresence{client.get(), streamEpoch(), value, signature};
    else
        m_sentPresence.reset();
}

void CardBook::setStoredOwnSignature(const std::string& signature) {
    std::lock_guard<std::recursive_mutex> lock(m_cardMutex);
    m_knownSignature = signature;
}

std::string CardBook::knownOwnSignature() const {
    std::lock_guard<std::recursive_mutex> lock(m_cardMutex);
    return m_knownSignature;
}

void CardBook::setOwnSignature(const std::string& signature) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_cardMutex);
        m_ownCard.setDesc(signature);
        m_editedDesc = signature;
        m_knownSignature = signature;
    }
    // Called on the application's thread: the client's presence belongs to
    // the proxy queue, so the broadcast runs there with the value of then.
    post([this, signature] {
        const std::int32_t value = presenceValue();
        broadcastPresence(signature, value, presenceText(value));
    });
}

void CardBook::handleVCard(const xmpp::JID& jid, const xmpp::VCard* card) {
    if (!card) return;
    const std::string bare = jid.bare();
    NodeRef node = findUserNode(bare);
    // What the node takes of the card is bounded (cardfieldbounds.h); the
    // own card itself is kept whole, as it is stored back.
    const std::string name = cardfieldbounds::bounded(Field::Name, card->formattedName());
    const std::string uid = cardfieldbounds::bounded(Field::Uid, card->uidAttribute());
    if (node) {
        node->setUid(uid);
        node->setResource(jid.resource());
        // A card without a formatted name (an empty card) leaves the name
        // the node has, e.g. the roster's, rather than blanking it.
        const OptionalText shown = node->showname();
        if (!name.empty() && (!shown || *shown != name)) node->setShowname(name);
    } else {
        node = createUserNode(bare);
        if (!node) return;
        node->setUid(uid);
        node->setResource(jid.resource());
        node->setShowname(name);
        node->setUserid(GlobalConfig::shortUserName(bare));
    }
    const auto client = libraryClient();
    bool publish = false;
    std::string signature = card->desc();
    std::optional<xmpp::VCard> own;
    if (client && bare == client->ownJid().bare()) {
        bool announce = false;
        std::int32_t value = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(m_cardMutex);
            m_ownCard = *card;
            m_ownCardReceived = true;
            m_ownCardRefused = false;
            if (m_editedDesc) m_ownCard.setDesc(*m_editedDesc);
            if (m_editedPhones) {
                const auto [tel, mobile, fax] = *m_editedPhones;
                setPhones(m_ownCard, tel, mobile, fax);
            }
            signature = m_ownCard.desc();
            m_knownSignature = signature;
            own = m_ownCard;
            if (m_ownCardPending) {
                m_ownCardPending = false;
                m_ownCardWaitSinceRep.store(0);
                announce = true;
                value = m_presenceValue;
            } else if (m_presenceWithoutOwnCard) {
                // The presence went out without this card (its fetch failed
                // or took too long): it goes again only to correct the
                // signature it carried.
                m_presenceWithoutOwnCard = false;
                announce = m_sentPresence && m_sentPresence->client == client.get() &&
                           m_sentPresence->epoch == streamEpoch() && m_sentPresence->signature != signature;
                value = m_presenceValue;
            }
            if (m_pendingPhones) {
                const auto [tel, mobile, fax] = *m_pendingPhones;
                setPhones(m_ownCard, tel, mobile, fax);
                m_pendingPhones.reset();
                publish = true;
            }
        }
        if (announce) broadcastPresence(signature, value, presenceText(value));
    }
    node->setSignature(cardfieldbounds::bounded(Field::Signature, signature));
    applyVCard(jid, own ? &*own : card);
    // Numbers the user stored while the card was on its way go out now, in
    // the card just received (as a store after its arrival would).
    if (publish) publishOwnCard();
}

void CardBook::applyVCard(const xmpp::JID& jid, const xmpp::VCard* card) {
    const std::string bare = jid.bare();
    const NodeRef node = findUserNode(bare);
    if (!node || !card) return;
    const auto client = libraryClient();
    // The own card keeps the organisation it came with: the store of the
    // user's numbers and signature sends it back unchanged.
    if (client && bare == client->ownJid().bare()) setOwnUserNode(node);
    std::string mobile, tel, fax;
    readPhones(*card, tel, mobile, fax);
    std::vector<std::string> paths;
    for (const std::string& entry : card->org().paths) {
        if (paths.size() == cardfieldbounds::kMaxDepartments) break;
        paths.push_back(displayPath(entry));
    }
    node->setUid(cardfieldbounds::bounded(Field::Uid, card->uidAttribute()));
    node->setTitle(cardfieldbounds::bounded(Field::Title, card->title()));
    node->setTel(cardfieldbounds::bounded(Field::Phone, tel));
    node->setMobi(cardfieldbounds::bounded(Field::Phone, mobile));
    node->setFax(cardfieldbounds::bounded(Field::Phone, fax));
    node->setShowGroups(cardfieldbounds::boundedDepartments(std::move(paths)));
    imXmppDelegateCenter* centre = imXmppDelegateCenter::instance();
    if (centre->vcardDelegate() && centre->respondsTo(RVEvent::OnVcard)) centre->OnVcard(node);
}

void CardBook::handleVCardError(std::int32_t context, const xmpp::JID& jid, std::int32_t error) {
    const auto client = libraryClient();
    // The own card will not come: the presence it was to send goes out
    // with the signature known so far.
    if (context == xmpp::VCardFetch && client && jid.bare() == client->ownJid().bare()) {
        {
            std::lock_guard<std::recursive_mutex> lock(m_cardMutex);
            if (!m_ownCardReceived) m_ownCardRefused = true;
        }
        sendPresenceWithoutOwnCard();
    }
    // A store result names no sender (it comes from the own account); only
    // the own card is ever stored.
    std::string bare = jid.bare();
    if (bare.empty() && context == xmpp::VCardStore && client) bare = client->ownJid().bare();
    imXmppDelegateCenter* centre = imXmppDelegateCenter::instance();
    if (centre->vcardDelegate() && centre->respondsTo(RVEvent::OnVcardFailed)) centre->OnVcardFailed(bare, error);
}
