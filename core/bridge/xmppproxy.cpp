// XmppProxy: the singleton, the client's lifetime and the connection events.
// The pump and the requests are in xmppproxy_tasks.cpp, the operations
// nothing in the client calls in xmppproxy_dormant.cpp.
#include "core/bridge/xmppproxy.h"

#include <syslog.h>

#include <sstream>
#include <thread>

#include "core/adapters/irosterlistener.h"
#include "core/bridge/globalconfig.h"
#include "core/bridge/imxmppdelegatecenter.h"
#include "core/bridge/kxcoremanager.h"
#include "core/bridge/xmppclient.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/handlers/im_customiq.h"
#include "core/handlers/im_discuss.h"
#include "core/handlers/im_groupiq.h"
#include "core/handlers/im_message.h"
#include "core/handlers/im_message_slot.h"
#include "core/handlers/im_transfile.h"
#include "core/handlers/im_transfile_ability.h"
#include "core/utility/stringbridges.h"
#include "core/utility/trace.h"
#include "platform/clock.h"
#include "platform/mainloop.h"
#include "xmpp/im/rostermanager.h"
#include "xmpp/stream/connectionbase.h"
#include "xmpp/xml/jid.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/tag.h"

namespace {

std::mutex g_proxyMutex;

// Never destroyed: clients, queues and the heartbeat may still reach the
// proxy while the process's statics go away.
std::shared_ptr<XmppProxy>& instanceSlot() {
    static auto* slot = new std::shared_ptr<XmppProxy>();
    return *slot;
}

// The namespaces whose handlers live and die with a client, in the order
// they are removed at a release.
const char* const kIqNamespaces[] = {
    "netvela:im:group",
    "netvela:discussion:invite",
    "netvela:discussion:list",
    "netvela:discussion:detail",
    "netvela:discussion:quit",
    "netvela:discussion:topic",
    nullptr /* stream initiation */,
    "netvela:saas:list",
    "netvela:global:cfg",
    "netvelaim:session:para",
    "netvelaim:mail:para",
    "netvela:transfile:ability",
};

void traceLog(const std::string& line) { syslog(LOG_DEBUG, "%s", line.c_str()); }

std::string threadTrace(const char* step) {
    std::ostringstream text;
    text << step << " is Main:" << (platform::MainLoop::instance().isMainThread() ? 1 : 0) << ", "
         << std::this_thread::get_id();
    return text.str();
}

}  // namespace

thread_local std::uint64_t XmppProxy::s_readingGeneration = 0;

XmppProxy::XmppProxy(Passkey)
    : m_lineAnswers(std::make_unique<LineAnswerRequests>(
          [this](std::uint64_t connection, std::uint64_t mark) { linesAnswered(connection, mark); })) {}

XmppProxy::~XmppProxy() {
    {
        // A held std::thread would end the process when destroyed.
        std::lock_guard lock(m_workerMutex);
        joinWorkerLocked();
    }
    releaseClient();
    std::lock_guard lock(m_mutex);
    m_parkedClient.reset();
}

std::shared_ptr<XmppProxy> XmppProxy::instance() {
    std::shared_ptr<XmppProxy> made;
    {
        std::lock_guard lock(g_proxyMutex);
        auto& slot = instanceSlot();
        if (slot) return slot;
        slot = std::make_shared<XmppProxy>(Passkey{});
        made = slot;
    }
    auto core = KXCoreManager::sharedInstance();
    std::weak_ptr<XmppProxy> weak = made;
    core->setHeartBeatStep(
        [weak] {
            if (auto proxy = weak.lock()) proxy->heartBeat();
        },
        [weak] {
            auto proxy = weak.lock();
            return proxy && proxy->heartBeatDue();
        });
    core->startHeartBeating();
    return made;
}

void XmppProxy::destroyInstance() {
    std::shared_ptr<XmppProxy> proxy;
    {
        std::lock_guard lock(g_proxyMutex);
        proxy.swap(instanceSlot());
    }
    auto core = KXCoreManager::sharedInstance();
    core->stopHeartBeating();
    core->setHeartBeatStep(nullptr);
    if (!proxy) return;
    // The client's registries belong to the proxy queue.
    core->proxyQueue()->theDispatchCallbackQueue()->sync([&proxy] {
        proxy->releaseClient();
        std::lock_guard lock(proxy->m_mutex);
        proxy->m_parkedClient.reset();
        proxy->m_groupIq.reset();
        proxy->m_discuss.reset();
        proxy->m_customIq.reset();
    });
}

void XmppProxy::resetForTesting() {
    auto proxy = instance();
    auto core = KXCoreManager::sharedInstance();
    core->proxyQueue()->theDispatchCallbackQueue()->sync([&proxy] { proxy->clearForTesting(); });
    // A read still waiting for the released client ends: the release disconnected it.
    core->socketQueue()->theDispatchCallbackQueue()->sync([] {});
    core->proxyQueue()->theDispatchCallbackQueue()->sync([] {});
    proxy->m_readPending.store(false);
    proxy->m_readCount.store(0);
}

void XmppProxy::clearForTesting() {
    releaseClient();
    {
        std::lock_guard lock(m_mutex);
        m_parkedClient.reset();
        m_groupIq.reset();
        m_discuss.reset();
        m_customIq.reset();
    }
    m_tasks.clear();
    m_state.store(ProxyState::Idle);
    m_userStarted.store(true);
    m_streamUp.store(false);
    m_presence.store(0);
    m_reconnectCount.store(0);
    m_user.clear();
    m_password.clear();
    m_lastPingSet.store(false);
    m_pingSentRep.store(0);
    m_lastReceivedRep.store(0);
    m_pingIntervalSeconds.store(kPingInterval.count());
    m_pingTimeoutSeconds.store(kPingTimeout.count());
    m_loginStartedRep.store(0);
    m_loginIsReconnect.store(false);
    if (auto journal = m_unconfirmed.journal()) journal->flush();
    m_unconfirmed.clear();
    {
        std::lock_guard lock(m_journalMutex);
        m_journalTried.clear();
        m_journalFailure = JournalWrite{};
        m_takenIn.clear();
    }
    {
        std::lock_guard lock(m_settleMutex);
        m_settles.clear();
    }
    m_seenIds.reset();
    m_seenIdsUser.clear();
    {
        std::lock_guard lock(m_mutex);
        m_lineReceipts.reset();
    }
    m_receiptsAwaitStorage.store(false);
    m_endingStream.store(false);
    m_streamEndAsked.store(false);
    m_streamEndDone.clear();
    m_lineAnswerWaits.clear();
    clearDormantForTesting();
}

std::shared_ptr<XmppClient> XmppProxy::client() const {
    std::lock_guard lock(m_mutex);
    return m_client;
}

bool XmppProxy::isStreamConnected() const {
    auto current = client();
    return current && current->connectionState() == 2;
}

// ---- release, login, connect ----

void XmppProxy::releaseClient() {
    m_state.store(ProxyState::Idle);
    m_loginStartedRep.store(0);
    auto current = client();
    if (!current) return;
    m_streamUp.store(false);
    traceLog(threadTrace("0"));

    XmppToolkit::instance()->releaseVCardManager();
    // A group creation's answers would come on this client: give it up.
    XmppToolkit::instance()->directory().endGroupCreation();

    std::shared_ptr<im_message> message;
    std::shared_ptr<im_transfile> transFile;
    std::shared_ptr<im_transfile_ability> transFileAbility;
    {
        std::lock_guard lock(m_mutex);
        message = std::move(m_message);
        transFile = std::move(m_transFile);
        transFileAbility = std::move(m_transFileAbility);
    }
    if (message) {
        // The group lines held are shown now rather than lost; the
        // discussion lines, never confirmed, go.
        message->releaseHeldMessages();
        current->removeMessageSessionHandler(message.get());
    }
    for (const char* ns : kIqNamespaces) current->removeIqHandler(ns ? std::string(ns) : xmpp::NS_SI);

    // The released client reports nothing more to the proxy, and its socket
    // is closed now instead of when the next release deletes it; its last
    // writes are refused by sendRawData (no longer current).
    current->removeConnectionListener(this);
    current->disconnect(xmpp::ConnClientRelease);

    std::shared_ptr<XmppClient> deleted;
    {
        std::lock_guard lock(m_mutex);
        deleted = std::move(m_parkedClient);
        m_parkedClient = std::move(m_client);
        m_client.reset();
        m_clientGeneration.store(0);
        // Again under the lock: a disconnect the old client's read reported
        // meanwhile has either stored its state before this or sees the
        // generation changed (onDisconnect).
        m_state.store(ProxyState::Idle);
        m_streamUp.store(false);
    }
    // `deleted`, the handlers and `current` go here, outside the lock; a read
    // still running for a client keeps it alive until it returns.
}

bool XmppProxy::login(const std::string& user, const std::string& password, UserPresence presence, bool userStarted) {
    traceLog("start login ");
    m_userStarted.store(userStarted);
    m_user = user;
    m_password = password;
    m_presence.store(presence);
    releaseClient();
    m_streamUp.store(false);
    traceLog(threadTrace("1"));
    return connectServer(xmpp::SERVICE_DOMAIN);
}

void XmppProxy::createIqHandlers() {
    std::lock_guard lock(m_mutex);
    if (!m_groupIq) m_groupIq = std::make_shared<im_groupiq>();
    if (!m_discuss) m_discuss = std::make_shared<im_discuss>();
    if (!m_customIq) m_customIq = std::make_shared<im_customiq>();
}

bool XmppProxy::connectServer(const std::string& domain) {
    releaseClient();
    m_streamUp.store(false);
    createIqHandlers();
    const std::string server = domain.empty() ? xmpp::SERVICE_DOMAIN : domain;

    auto made = std::make_shared<XmppClient>(server);
    made->addConnectionListener(this);
    made->logInstance().addLogHandler(xmpp::LogDebug, 0xfffff, this);
    made->setCompressionEnabled(true);
    auto& config = GlobalConfig::instance();
    const std::string loginServer = config.loginServer();
    const std::int32_t port = config.port();
    made->setServer(loginServer);
    made->setPort(port);
    kxTrace("server, " + loginServer + ":" + std::to_string(port));
    made->setUsername(m_user);
    made->setPassword(m_password);
    made->setResource(kResource);
    openJournal(made->ownJid().bare());

    {
        std::lock_guard lock(m_mutex);
        m_client = made;
        m_clientGeneration.store(made->generation());
    }
    auto toolkit = XmppToolkit::instance();
    toolkit->createVCardManager(made);
    const bool newAccount = !m_seenIds || m_seenIdsUser != m_user;
    if (newAccount) {
        m_seenIds = std::make_shared<SeenMessageIds>();
        m_seenIdsUser = m_user;
    }
    std::shared_ptr<LineReceipts> receipts;
    {
        // Another account's waiting receipts are not sent on this one's stream.
        std::lock_guard lock(m_mutex);
        if (!m_receiptsAwaitStorage.load())
            m_lineReceipts.reset();
        else if (newAccount || !m_lineReceipts)
            m_lineReceipts = std::make_shared<LineReceipts>();
        receipts = m_lineReceipts;
    }
    auto message = std::make_shared<im_message>(made, m_seenIds, receipts);
    std::weak_ptr<XmppProxy> weak = weak_from_this();
    message->slot().setConfirmListener([weak](const std::string& seqId, const ConfirmRecord& record, std::int32_t) {
        // Only the service's own confirmations show that it confirms lines;
        // a receiving client's receipt takes its line off all the same.
        const xmpp::JID from(record.from);
        if (auto self = weak.lock()) self->m_unconfirmed.confirmed(seqId, from.username().empty());
        return true;
    });
    // The same sign tells the organisation's service, which stamps every
    // line with a seq_id, from a standard server.
    message->slot().setServiceConfirms([weak] {
        auto self = weak.lock();
        return self && self->m_unconfirmed.confirms();
    });
    auto transFile = std::make_shared<im_transfile>(made);
    auto transFileAbility = std::make_shared<im_transfile_ability>(made);
    {
        std::lock_guard lock(m_mutex);
        m_message = message;
        m_transFile = transFile;
        m_transFileAbility = transFileAbility;
    }
    toolkit->setPresenceValue(m_presence.load());

    m_loginIsReconnect.store(false);
    m_loginStartedRep.store(platform::steadyNow().time_since_epoch().count());
    m_pingSentRep.store(0);
    m_connectReported.store(false);
    if (!made->connect(false)) {
        // An empty server setting fails without a report: no attempt runs.
        m_loginStartedRep.store(0);
        logoutQuietly();
        return false;
    }

    if (auto* roster = made->rosterManager()) roster->setListener(toolkit->rosterListener(), false);
    made->setMessageSessionHandler(message.get(), 0);
    std::shared_ptr<im_groupiq> groupIq;
    std::shared_ptr<im_discuss> discuss;
    std::shared_ptr<im_customiq> customIq;
    {
        std::lock_guard lock(m_mutex);
        groupIq = m_groupIq;
        discuss = m_discuss;
        customIq = m_customIq;
    }
    made->addIqHandler(groupIq.get(), "netvela:im:group");
    for (const char* ns : {"netvela:discussion:invite", "netvela:discussion:list", "netvela:discussion:detail",
                           "netvela:discussion:quit", "netvela:discussion:topic"})
        made->addIqHandler(discuss.get(), ns);
    made->addIqHandler(customIq.get(), xmpp::NS_SI);
    for (const char* ns : {"netvela:saas:list", "netvela:global:cfg", "netvelaim:session:para", "netvelaim:mail:para"})
        made->addIqHandler(customIq.get(), ns);
    made->addIqHandler(transFileAbility.get(), "netvela:transfile:ability");
    return true;
}

// ---- connection events ----

void XmppProxy::raiseDisconnected(std::int32_t reason) {
    m_dropsReported.fetch_add(1);
    auto* center = imXmppDelegateCenter::instance();
    if (center->diconnDelegate() && center->respondsTo(RVEvent::disconnected)) center->disconnected(reason);
}

void XmppProxy::onConnect() {
    kxTrace("__change_presence onConnect");
    m_streamUp.store(true);
    m_state.store(ProxyState::Connected);
    m_loginStartedRep.store(0);
    m_pingSentRep.store(0);
    m_lastReceivedRep.store(platform::steadyNow().time_since_epoch().count());

    auto* center = imXmppDelegateCenter::instance();
    const std::int32_t count = m_reconnectCount.load();
    if (count < 1) {
        if (center->loginDelegate() && center->respondsTo(RVEvent::LoginResult)) center->LoginResult(0);
    } else {
        if (center->reconnDelegate() && center->respondsTo(RVEvent::ReconnectSuccess)) center->ReconnectSuccess();
    }
    m_reconnectCount.store(0);

    if (auto groupIq = groupIqHandler()) groupIq->requestGroupList();
    if (auto discuss = discussHandler()) discuss->requestDiscussList();
    if (auto customIq = customIqHandler()) {
        customIq->requestSaasList();
        customIq->requestGlobalConfig();
        customIq->sendClientInfo();
    }

    auto current = client();
    if (current) fetchVCard(current->ownJid().bare());
    if (current) resendUnconfirmed(current);

    auto core = KXCoreManager::sharedInstance();
    core->setIsLoginUser(true);

    if (count >= 1) {
        // The core manager's roster map is the toolkit's user-node map.
        auto toolkit = XmppToolkit::instance();
        std::vector<std::string> batch;
        for (const auto& entry : toolkit->rosterMapSnapshot()) {
            batch.push_back(entry.first);
            if (batch.size() == 16) {
                toolkit->requestPresence(batch);
                batch.clear();
            }
        }
        if (!batch.empty()) toolkit->requestPresence(batch);
    }

    switch (core->wantsPresence()) {
    case 1: changePresence(1); break;
    case 3: changePresence(5); break;
    case 4: changePresence(4); break;
    case 5: changePresence(5); break;
    case 255: changePresence(255); break;
    default: break;
    }
}

std::int32_t XmppProxy::mapDisconnectReason(xmpp::ConnectionError e, const XmppClient* client,
                                            bool organisationService) {
    // What the server sent could not be read (XML that is not well formed,
    // compressed data that does not inflate): one reason, whichever of the
    // two the library ended the stream with.
    const bool unreadable = client && client->streamUnreadable();
    switch (e) {
    case xmpp::ConnStreamError:
        // Signed in elsewhere, or the sign-in refused as a stream error.
        if (client && client->streamError() == xmpp::StreamErrorConflict) return 8;
        if (client && client->streamError() == xmpp::StreamErrorNotAuthorized)
            return xmpp::ConnAuthenticationFailed + 100;
        return 0;
    case xmpp::ConnParseError:
        // The same library reason ends a stream the service refused the
        // account on, with a top-level "error" element ("item-not-found"):
        // the account does not exist.
        if (client && !unreadable) return 4;
        return xmpp::ConnParseError + 100;
    case xmpp::ConnIoError:
    case xmpp::ConnStreamClosed:
        // The socket's end that came first, as kx answered data it could
        // not read.
        if (unreadable) return xmpp::ConnParseError + 100;
        return 1;
    case xmpp::ConnConnectionRefused:
    case xmpp::ConnDnsError:
    case xmpp::ConnClientRelease: return 1;
    case xmpp::ConnAuthenticationFailed: {
        // A wrong password is told apart for both logins the library offers,
        // and the service's own refusals in a SASL failure from the same
        // refusals at binding. Any other refusal of the credentials stays the
        // library's reason: the sign-in was refused, which "offline" (0) does
        // not say. The binding, the session and the roster refused have
        // reasons of their own, the library's plus 100.
        switch (client ? client->authError() : xmpp::AuthErrorUndefined) {
        case xmpp::SaslNotAuthorized:
        case xmpp::NonSaslNotAuthorized: return 3;
        case xmpp::AuthIpLimit: return mapDisconnectReason(xmpp::ConnIpLimit, client, organisationService);
        case xmpp::AuthClientNotAllowed:
            return mapDisconnectReason(xmpp::ConnClientNotAllowed, client, organisationService);
        case xmpp::AuthOffline1: return mapDisconnectReason(xmpp::ConnForbidden, client, organisationService);
        case xmpp::AuthOffline2: return mapDisconnectReason(xmpp::ConnOffline2, client, organisationService);
        default: return xmpp::ConnAuthenticationFailed + 100;
        }
    }
    case xmpp::ConnUserDisconnected: return 7;
    // The standard refusals of the binding: the organisation's service
    // means by them that the account cannot be used here, or is disabled;
    // another server only that it would not bind the connection.
    case xmpp::ConnBindNotAllowed: return organisationService ? 11 : xmpp::ConnBindRefused + 100;
    case xmpp::ConnBindForbidden: return organisationService ? 12 : xmpp::ConnBindRefused + 100;
    default: break;
    }
    if (e >= xmpp::ConnIpLimit && e <= xmpp::ConnUserNotFound) return static_cast<std::int32_t>(e) - 10;
    // Anything else (the server asking for a later sign-in, ConnTryLater,
    // included) is the library's reason plus 100.
    return static_cast<std::int32_t>(e) + 100;
}

std::int32_t XmppProxy::mapDisconnectReason(xmpp::ConnectionError e) const {
    auto current = client();
    return mapDisconnectReason(e, current.get(), m_unconfirmed.confirms());
}

bool XmppProxy::lineSent(const std::string& account, const xmpp::Tag& stanza) {
    return m_unconfirmed.sent(account, stanza, platform::steadyNow());
}

void XmppProxy::receivedLinesStored(const std::vector<std::string>& seqIds) {
    std::shared_ptr<LineReceipts> receipts;
    {
        std::lock_guard lock(m_mutex);
        receipts = m_lineReceipts;
    }
    if (!receipts) return;
    auto ready = std::make_shared<std::vector<std::unique_ptr<xmpp::Tag>>>(receipts->stored(seqIds));
    if (ready->empty()) return;
    // Sent from the proxy queue at once while the stream is up: on the
    // stanza lane (three a heartbeat) a flood of lines left its receipts
    // waiting in memory, and the service heard of the lines that late.
    std::weak_ptr<XmppProxy> weak = weak_from_this();
    KXCoreManager::sharedInstance()->proxyQueue()->callInDispatchQueue([weak, ready] {
        auto self = weak.lock();
        if (!self) return;
        const auto current = self->client();
        for (auto& receipt : *ready) {
            if (current && current->connectionState() == xmpp::ConnectionBase::StateConnected)
                current->send(receipt.release());
            else
                self->sendTag(receipt.release());
        }
    });
}

void XmppProxy::receivedLinesRefused(const std::vector<std::string>& seqIds) {
    std::shared_ptr<LineReceipts> receipts;
    {
        std::lock_guard lock(m_mutex);
        receipts = m_lineReceipts;
    }
    if (receipts) receipts->refuse(seqIds);
}

std::size_t XmppProxy::receiptsWaiting() const {
    std::lock_guard lock(m_mutex);
    return m_lineReceipts ? m_lineReceipts->waiting() : 0;
}

void XmppProxy::resendUnconfirmed(const std::shared_ptr<XmppClient>& current) {
    auto lines = m_unconfirmed.connected(current->ownJid().bare());
    if (!lines.empty()) traceLog("sending again " + std::to_string(lines.size()) + " unconfirmed lines");
    // Each stays kept until its confirmation comes: a line that reached a
    // socket goes as it went, one that never did through its own path.
    for (auto& line : lines) {
        if (line.stanza)
            current->send(line.stanza.release());
        else if (line.request)
            issue(*line.request);
    }
}

void XmppProxy::onDisconnect(xmpp::ConnectionError e) {
    // A read that outlived its client's release reports nothing (reads run
    // on the socket queue; every other report comes from the proxy queue,
    // for the current client).
    const std::uint64_t reading = s_readingGeneration;
    const auto stale = [&] { return reading != 0 && reading != m_clientGeneration.load(); };
    {
        std::lock_guard lock(m_mutex);
        if (stale()) return;
    }

    // The stream's end the user asked for: not a loss to reconnect after.
    const bool ending = m_endingStream.load();
    const std::int32_t reason = ending ? 7 : mapDisconnectReason(e);
    traceLog("offine_reason " + std::to_string(reason));
    // What was sent just before may have gone into a dead socket: kept for
    // the account's next connection unless it is confirmed meanwhile.
    m_unconfirmed.lost(platform::steadyNow());
    m_loginStartedRep.store(0);
    m_pingSentRep.store(0);
    m_connectReported.store(true);
    raiseDisconnected(reason);
    XmppToolkit::instance()->markAllOffline();
    std::weak_ptr<im_message> message;
    {
        std::lock_guard lock(m_mutex);
        if (stale()) return;  // released meanwhile: the new login's state stays
        m_state.store(ProxyState::Disconnected);
        m_streamUp.store(false);
        message = m_message;
    }
    // The answers that held lines wait for cannot come on a lost stream: the
    // group lines are shown now (on the proxy queue, where the reader keeps
    // them) rather than at the next login; the discussion lines, never
    // confirmed, go (while receipts wait for the history, theirs never went,
    // and the service delivers them again).
    if (auto queue = KXCoreManager::sharedInstance()->proxyQueue()) {
        queue->callInDispatchQueue([message] {
            if (auto handler = message.lock()) handler->releaseHeldMessages();
        });
        // No answer comes on an ended stream: what waits for one goes on.
        std::weak_ptr<XmppProxy> self = weak_from_this();
        queue->callInDispatchQueue([self] {
            if (auto proxy = self.lock()) proxy->endLineAnswerWaits(0, 0, true);
        });
        // Behind every element read before the close (a read posts each to
        // this queue before it reports the close).
        if (ending) {
            std::weak_ptr<XmppProxy> weak = weak_from_this();
            queue->callInDispatchQueue([weak] {
                if (auto self = weak.lock()) self->finishStreamEnd();
            });
        }
    }
}

void XmppProxy::onRealName(const std::string& realname) {
    auto* center = imXmppDelegateCenter::instance();
    if (center->loginDelegate() && center->respondsTo(RVEvent::onRealName)) center->onRealName(toNSString(realname));
}

void XmppProxy::onAccountInfo(const std::string& realname, const std::string&, const std::string&) {
    onRealName(realname);
}

bool XmppProxy::onCertificate(const xmpp::CertificateInfo&) { return true; }

// A line is the whole element, some megabytes for a large roster: written
// out and carried to the main thread only for a delegate that takes it.
bool XmppProxy::takesLines(int, int) const {
    auto* center = imXmppDelegateCenter::instance();
    const auto delegate = center->loggerDelegate();
    return delegate && delegate->respondsTo(RVEvent::HandleLogger) && center->respondsTo(RVEvent::HandleLogger);
}

void XmppProxy::handleLog(int level, int area, const std::string& message, int, const std::string&) {
    if (message.empty() || !takesLines(level, area)) return;
    auto* center = imXmppDelegateCenter::instance();
    std::string text;
    if (area == xmpp::AreaXmlIncoming)
        text = "read <<<<<<\n";
    else if (area == xmpp::AreaXmlOutgoing)
        text = "send >>>>>>\n";
    else
        text = "info ======\n";
    text += message;
    center->HandleLogger(std::move(text));
}

// ---- reconnect, logout ----

void XmppProxy::reconnect() {
    auto current = client();
    if (!current) return;
    const std::int32_t wanted = KXCoreManager::sharedInstance()->wantsPresence();
    if (presenceMeansOffline(wanted)) return;
    const int connection = current->connectionState();
    if (connection == 1 || connection == 2) return;
    auto* center = imXmppDelegateCenter::instance();
    if (center->reconnDelegate() && center->respondsTo(RVEvent::startReconnect)) center->startReconnect();
    kxTrace("reconnect");
    doReconnect();
}

void XmppProxy::doReconnect() {
    const ProxyState now = state();
    if (now == ProxyState::Connecting || now == ProxyState::Connected) return;
    auto current = client();
    if (!current) return;
    m_reconnectCount.fetch_add(1);
    m_state.store(ProxyState::Connecting);
    XmppToolkit::instance()->setPresenceValue(KXCoreManager::sharedInstance()->wantsPresence());
    m_loginIsReconnect.store(true);
    m_loginStartedRep.store(platform::steadyNow().time_since_epoch().count());
    if (!current->reconnect(false)) {
        m_loginStartedRep.store(0);
        m_state.store(ProxyState::Disconnected);
        auto* center = imXmppDelegateCenter::instance();
        if (center->reconnDelegate() && center->respondsTo(RVEvent::ReconnectFailed)) center->ReconnectFailed();
    }
}

void XmppProxy::endStream(std::function<void()> done) {
    m_streamEndAsked.store(true);
    std::weak_ptr<XmppProxy> weak = weak_from_this();
    KXCoreManager::sharedInstance()->proxyQueue()->callInDispatchQueue([weak, done = std::move(done)]() mutable {
        if (auto self = weak.lock())
            self->endStreamOnQueue(std::move(done));
        else if (done)
            done();
    });
}

void XmppProxy::endStreamOnQueue(std::function<void()> done) {
    if (done) m_streamEndDone.push_back(std::move(done));
    if (m_endingStream.load()) return;  // its finish runs every `done`
    auto current = client();
    if (!current || state() != ProxyState::Connected || current->connectionState() != 2) {
        finishStreamEnd();
        return;
    }
    m_endingStream.store(true);
    kxTrace("ending the stream");
    const std::uint64_t generation = current->generation();
    sendWaitingTasks(generation);
    // The whole end, the lines' answer included, within the bound.
    std::weak_ptr<XmppProxy> weak = weak_from_this();
    KXCoreManager::sharedInstance()->proxyQueue()->theDispatchCallbackQueue()->after(
        kStreamEndTimeout, [weak, generation] {
            auto self = weak.lock();
            if (!self || !self->m_endingStream.load()) return;
            auto still = self->client();
            if (still && still->generation() == generation && still->connectionState() != 0) {
                traceLog("the service did not close the stream in time");
                still->disconnect(xmpp::ConnUserDisconnected);
            } else {
                self->finishStreamEnd();
            }
        });
    afterLineAnswers([weak, generation] {
        if (auto self = weak.lock()) self->closeStreamForEnd(generation);
    });
}

void XmppProxy::sendWaitingTasks(std::uint64_t generation) {
    // A tick that runs nothing ends the loop.
    for (int tick = 0; tick < 100 && !m_tasks.isEmpty(); ++tick)
        if (m_tasks.runTick([this, generation]() -> ProxyState {
                auto now = client();
                if (!now || now->generation() != generation || now->connectionState() != 2)
                    return ProxyState::Disconnected;
                return state();
            }) == 0)
            break;
}

void XmppProxy::closeStreamForEnd(std::uint64_t generation) {
    if (!m_endingStream.load()) return;
    auto current = client();
    if (!current || current->generation() != generation) return;
    if (current->connectionState() != 2) {
        // Ended meanwhile: its report finishes the end.
        return;
    }
    auto* presence = new xmpp::Tag("presence");
    presence->setAttribute("type", "unavailable");
    current->send(presence);
    m_presence.store(6);
    // From here on tasks wait (the state is no longer Connected) and reads
    // go on.
    m_state.store(ProxyState::LoggingOut);
    if (!current->endStream()) {
        // The connection went meanwhile (a task ended it).
        current->disconnect(xmpp::ConnUserDisconnected);
        finishStreamEnd();
    }
}

void XmppProxy::finishStreamEnd() {
    m_endingStream.store(false);
    m_streamEndAsked.store(false);
    auto done = std::move(m_streamEndDone);
    m_streamEndDone.clear();
    for (auto& step : done)
        if (step) step();
}

void XmppProxy::logout() {
    auto toolkit = XmppToolkit::instance();
    toolkit->markAllOffline();
    auto current = client();
    if (!current) return;
    const int connection = current->connectionState();
    if (connection == 1 || connection == 2) {
        m_state.store(ProxyState::LoggingOut);
        kxTrace("logout2");
        m_presence.store(6);
        toolkit->setOwnPresence(6);
    }
    current->disconnect(xmpp::ConnUserDisconnected);
}

void XmppProxy::logoutQuietly() {
    kxTrace("__logout");
    auto current = client();
    if (!current) return;
    XmppToolkit::instance()->markAllOffline();
    const int connection = current->connectionState();
    if (connection == 1 || connection == 2) {
        m_state.store(ProxyState::LoggingOut);
        kxTrace("__logout2");
    }
    current->disconnect(xmpp::ConnUserDisconnected);
}

void XmppProxy::checkLoginDeadline() {
    const auto started = m_loginStartedRep.load();
    if (started == 0) return;
    if (state() == ProxyState::Connected) {
        m_loginStartedRep.store(0);
        return;
    }
    const auto start = platform::Clock::time_point(platform::Clock::time_point::duration(started));
    if (platform::steadyNow() - start <= kLoginTimeout) return;
    m_loginStartedRep.store(0);
    auto current = client();
    if (!current) return;
    traceLog("login timed out");
    // The stream never completed (a bind, session or roster answer that did
    // not come): end the connection, which is reported as a lost connection
    // (offline reason 1).
    m_connectReported.store(false);
    current->disconnect(xmpp::ConnClientRelease);
    if (!m_connectReported.load()) {
        XmppToolkit::instance()->markAllOffline();
        m_state.store(ProxyState::Disconnected);
        m_streamUp.store(false);
        raiseDisconnected(1);
    }
    if (!m_loginIsReconnect.load()) {
        // A login gives its client up; a reconnection keeps it for the next
        // attempt.
        releaseClient();
        m_state.store(ProxyState::Disconnected);
    }
}

// ---- handlers ----

std::shared_ptr<im_message> XmppProxy::messageHandler() const {
    std::lock_guard lock(m_mutex);
    return m_message;
}

std::shared_ptr<im_groupiq> XmppProxy::groupIqHandler() const {
    std::lock_guard lock(m_mutex);
    return m_groupIq;
}

std::shared_ptr<im_discuss> XmppProxy::discussHandler() const {
    std::lock_guard lock(m_mutex);
    return m_discuss;
}

std::shared_ptr<im_customiq> XmppProxy::customIqHandler() const {
    std::lock_guard lock(m_mutex);
    return m_customIq;
}

std::shared_ptr<im_transfile> XmppProxy::transFileHandler() const {
    std::lock_guard lock(m_mutex);
    return m_transFile;
}

std::shared_ptr<im_transfile_ability> XmppProxy::transFileAbilityHandler() const {
    std::lock_guard lock(m_mutex);
    return m_transFileAbility;
}
