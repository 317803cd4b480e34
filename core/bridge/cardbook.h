#pragma once
// The card book: the own presence and signature, the vCard manager of the
// current client, the own card, and the contacts' vCards as they arrive.
// XmppToolkit owns one and forwards to it; what it takes from outside (the
// client, the contacts' nodes, the proxy queue) comes through Environment.
//
// Sharing: m_cardMutex guards the own-card fields and the manager pointer.
// It is held while the vCard manager writes to the client (library locks
// below it), never while a toolkit mutex is taken; the contacts' nodes are
// looked up and made outside it. The wait for the own card is an atomic:
// the heartbeat reads it on any thread. Events go to the event centre,
// which queues them without waiting.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "xmpp/im/vcard.h"

class BaseNode;
class IVCardHandler;

namespace xmpp {
class Client;
class JID;
class VCardManager;
}  // namespace xmpp

class CardBook {
public:
    using NodeRef = std::shared_ptr<BaseNode>;

    // What the card book uses of its owner. Each member may be empty: no
    // client, no contact node, nothing made, the task runs at once, epoch 0,
    // no handler for the manager's results.
    struct Environment {
        // The library client of the moment (read anew at every use).
        std::function<std::shared_ptr<xmpp::Client>()> client;
        // Runs the task on the proxy queue (where the manager and the
        // client's presence belong), only while the owner lives.
        std::function<void(std::function<void()>)> postToProxyQueue;
        std::function<NodeRef(const std::string& jid)> findUserNode;
        std::function<NodeRef(const std::string& jid)> createUserNode;
        std::function<void(NodeRef)> setOwnUserNode;
        // Counts the streams ended: a presence sent on one is not repeated
        // on that stream only.
        std::function<std::uint64_t()> streamEpoch;
        // The handler given to the manager for every fetch and store.
        std::function<IVCardHandler*()> handler;
    };

    explicit CardBook(Environment environment);
    ~CardBook();
    CardBook(const CardBook&) = delete;
    CardBook& operator=(const CardBook&) = delete;

    // Takes the proxy's XmppClient (any library client); the manager keeps it alive.
    void createVCardManager(std::shared_ptr<xmpp::Client> client);
    void releaseVCardManager();
    void setPresenceValue(std::int32_t value);
    std::int32_t presenceValue() const;
    void fetchVCard(const std::string& jid);
    // Before this login's own card has arrived the numbers wait for it (see
    // m_pendingPhones); without a client or manager only the local card changes.
    // The card goes back as it was received but for DESC and the numbers;
    // when the numbers are those it holds, its telephone entries stay too.
    void storeOwnPhones(const std::string& tel, const std::string& mobile, const std::string& fax);
    static std::string presenceText(std::int32_t value);
    // Stores the value and sends it with the own card's signature; until this
    // login's own card has arrived (or its fetch failed, or kOwnCardWait
    // passed) only stores it, and the card's arrival sends it, so one
    // presence goes out with the right signature. A value and signature this
    // client has sent already are not sent again.
    void setOwnPresence(std::int32_t value);
    // How long a presence waits for this login's own card. A working service
    // answers that one small request within a round trip (well under a
    // second, even loaded), so the card comes in time and one presence goes
    // out with its signature; a slow or broken card service must not keep
    // the person offline for colleagues longer than a few seconds. Not
    // shorter, so that a busy service's card still comes first rather than
    // after a presence it then has to correct.
    static constexpr std::chrono::seconds kOwnCardWait{5};
    // Whether a presence has waited for the own card longer than
    // kOwnCardWait at `now` (read on any thread; the heartbeat asks).
    bool ownCardWaitOverdue(std::chrono::steady_clock::time_point now) const;
    // Once overdue, sends the waiting presence with the signature known so
    // far (the earlier login's card, or none); a card that comes later sends
    // the presence again only when its signature differs. Proxy queue.
    void endOwnCardWaitIfOverdue(std::chrono::steady_clock::time_point now);
    // The stream ended: a presence still held for the own card waits afresh
    // on the next stream, which asks for the card again.
    void restartOwnCardWait();
    void broadcastPresence(const std::string& signature, std::int32_t value, const std::string& status);
    void setOwnSignature(const std::string& signature);
    // The signature the application keeps for the account about to sign in
    // (its stored record of the user): what a presence carries until this
    // login's own card comes, and when the service refuses that card.
    void setStoredOwnSignature(const std::string& signature);
    // The signature a presence carries: the own card's as last known, with
    // the user's change, else the stored one.
    std::string knownOwnSignature() const;
    void handleVCard(const xmpp::JID& jid, const xmpp::VCard* card);
    void applyVCard(const xmpp::JID& jid, const xmpp::VCard* card);
    void handleVCardError(std::int32_t context, const xmpp::JID& jid, std::int32_t error);
    xmpp::VCard ownCard() const;
    bool ownCardPending() const;
    // Whether this login's own card has arrived: until it has, nothing is
    // stored in its place (a card built on none would replace the server's).
    bool ownCardReceived() const;
    // Whether the service answered this login's latest request for the own
    // card with an error and no card came since: it refuses the request
    // itself, which asking again soon does not change.
    bool ownCardRefused() const;
    bool hasVCardManager() const;

private:
    std::shared_ptr<xmpp::Client> libraryClient() const;
    bool hasClient() const;
    NodeRef findUserNode(const std::string& jid) const;
    NodeRef createUserNode(const std::string& jid) const;
    void setOwnUserNode(NodeRef node) const;
    std::uint64_t streamEpoch() const;
    IVCardHandler* handler() const;
    void post(std::function<void()> task) const;
    void publishOwnCard();
    // Ends the wait for this login's own card without it: the presence held
    // goes out with the signature known so far.
    void sendPresenceWithoutOwnCard();
    static void readPhones(const xmpp::VCard& card, std::string& tel, std::string& mobile, std::string& fax);
    static void setPhones(xmpp::VCard& card, const std::string& tel, const std::string& mobile, const std::string& fax);

    const Environment m_env;

    // Guards the own-card fields and the manager pointer.
    mutable std::recursive_mutex m_cardMutex;
    bool m_ownCardPending = false;
    bool m_ownCardReceived = false;
    bool m_ownCardRefused = false;
    // When a presence was first held for the pending own card (the clock's
    // ticks since its epoch; 0: none held).
    std::atomic<std::chrono::steady_clock::rep> m_ownCardWaitSinceRep{0};
    // The presence went out without this login's own card (its fetch failed
    // or took too long): the card, when it comes, sends it again if its
    // signature differs from the one sent.
    bool m_presenceWithoutOwnCard = false;
    std::int32_t m_presenceValue = 6;
    // The presence last sent, on which client and stream (streamEpoch
    // counts the streams ended; a client reconnects on itself): the same
    // value with the same signature is not sent again on that stream (every
    // repeat reaches every contact).
    struct SentPresence {
        const void* client = nullptr;
        std::uint64_t epoch = 0;
        std::int32_t value = 0;
        std::string signature;
    };
    std::optional<SentPresence> m_sentPresence;
    xmpp::VCard m_ownCard;
    // The signature last known for the account: the stored one given at
    // sign-in, then the own card's when it comes, then the user's when it
    // is changed. Never emptied by a card that did not come: colleagues
    // would lose the signature without the user choosing it.
    std::string m_knownSignature;
    std::unique_ptr<xmpp::VCardManager> m_vcardManager;
    std::shared_ptr<xmpp::Client> m_vcardClient;  // kept alive as long as its manager
    // Numbers stored before this login's own card arrived (telephone,
    // mobile, fax): published into that card once it is here, so the
    // server's card is never replaced by one that holds only the numbers.
    std::optional<std::array<std::string, 3>> m_pendingPhones;
    // The signature and numbers the user set in this login: a fetch of the
    // own card answered meanwhile (asked before the store went out) carries
    // the server's older fields, and must not undo them in the card the next
    // store sends.
    std::optional<std::string> m_editedDesc;
    std::optional<std::array<std::string, 3>> m_editedPhones;
};
