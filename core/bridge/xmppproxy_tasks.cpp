// XmppProxy: the per-tick pump, the read hop, the task bodies, the raw send
// path and the forwarding requests.
#include <syslog.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "core/bridge/kxcoremanager.h"
#include "core/bridge/xmppclient.h"
#include "core/bridge/xmppproxy.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/handlers/im_customiq.h"
#include "core/handlers/im_discuss.h"
#include "core/handlers/im_groupiq.h"
#include "core/handlers/im_message.h"
#include "core/handlers/im_transfile.h"
#include "core/handlers/im_transfile_ability.h"
#include "core/model/basenode.h"
#include "core/model/discussnode.h"
#include "core/model/groupmember.h"
#include "core/model/groupnode.h"
#include "core/model/saasappnode.h"
#include "core/utility/stringbridges.h"
#include "core/utility/trace.h"
#include "platform/clock.h"
#include "xmpp/xml/jid.h"
#include "xmpp/xml/tag.h"

// ---- the tick ----

void XmppProxy::heartBeat() {
    // The login deadline and the pending announcements come before the client check, so they are
    // handled on ticks with no client too. In connection state 2 the read is posted first, then
    // the ping check, then the queued tasks. State 1 gets the read alone, and its tasks stay
    // queued until a tick finds state 2. The local shared pointer keeps this client alive through
    // the tick even if a task replaces it.
    try {
        checkLoginDeadline();
        announcePending();
        auto current = client();
        if (!current) return;
        const int connection = current->connectionState();
        if (connection == 2) {
            postRead(current);
            XmppToolkit::instance()->cards().endOwnCardWaitIfOverdue(platform::steadyNow());
            pingIfDue(current);
            runTasks(current);
            // The lines just sent, and any sent since the last tick, ask the
            // server for an answer once (a server not known to confirm).
            askLineAnswer(current);
            messageHeartBeat(current);
        } else if (connection == 1) {
            postRead(current);
        }
    } catch (...) {
        // The rest of this tick is skipped; the next one starts afresh.
    }
}

// Tells whether a tick would find work, without doing any, so its tests have to mirror the steps
// of heartBeat(). A step added there without a matching test here could wait until something else
// makes a tick due.
bool XmppProxy::heartBeatDue() const {
    const bool loginPending = m_loginStartedRep.load() != 0;
    const auto now = platform::steadyNow();
    if (m_unconfirmed.changeDue(now)) return true;
    const auto current = client();
    // With no client a tick has little left to do, so the answer rests on whether a login was
    // started and its deadline still needs watching.
    if (!current) return loginPending;
    // A cleared m_readPending means no read is outstanding, and the tick is what posts the next
    // one. In a quiet connected session the read is pending, and the answer comes from the checks
    // below.
    if (loginPending || state() != ProxyState::Connected || !m_readPending.load()) return true;
    // An unset m_lastPingSet also counts as work, because pingIfDue() starts the ping clock on a
    // tick.
    if (current->connectionState() != 2 || !m_tasks.isEmpty() || !m_lastPingSet.load()) return true;
    if (XmppToolkit::instance()->cards().ownCardWaitOverdue(now)) return true;
    if (const auto message = messageHandler(); message && message->heartBeatDue(now)) return true;
    return pingDue(now);
}

namespace {

// Turns a raw tick count back into a time point. The times are kept as plain counts so they can
// live in atomics, and the count must come from time_since_epoch() of the same clock.
platform::Clock::time_point timeOf(std::chrono::steady_clock::rep ticks) {
    return platform::Clock::time_point(platform::Clock::time_point::duration(ticks));
}

}  // namespace

// Two cases. With a ping unanswered, the answer depends on the timeout alone. Otherwise a ping is
// due when the interval has passed since the last one, or earlier when a sent line still waits on
// a silent stream. heartBeatDue() and pingIfDue() share this test, so the tick is woken for the
// same reasons it acts on.
bool XmppProxy::pingDue(platform::Clock::time_point now) const {
    // Zero means no ping is outstanding. The comparison is strict, so something received in the
    // same clock tick as the ping counts as its answer; pingIfDue() uses the matching >= test.
    if (const auto sent = m_pingSentRep.load(); sent != 0 && m_lastReceivedRep.load() < sent) {
        // Waiting for the answer: due once it is late.
        return now - timeOf(sent) > pingTimeout();
    }
    // The interval runs from the last ping, not from the last received data, so incoming traffic
    // does not postpone the ping here.
    if (now - timeOf(m_lastPingRep.load()) > pingInterval()) return true;
    // A line went kPromptPing ago and the stream has been silent since
    // (with a service that confirms: the line is still unconfirmed).
    const auto quiet = now - kPromptPing;
    // Both parts are needed: silence alone is normal when idle, and a waiting line alone may have
    // been sent a moment ago. If kPromptPing were 10 s and now 100 s, the last data must be older
    // than 90 s and a waiting line must have been sent before 90 s.
    return timeOf(m_lastReceivedRep.load()) < quiet && m_unconfirmed.waitingSentBefore(quiet);
}

void XmppProxy::noteReceived(const XmppClient* sender) {
    // Late data from a replaced client must not pass as a sign of life for the current connection,
    // so the generations have to match.
    if (!sender || sender->generation() != m_clientGeneration.load()) return;
    const auto now = platform::steadyNow();
    m_lastReceivedRep.store(now.time_since_epoch().count());
    m_unconfirmed.heard(now);
}

void XmppProxy::setKeepAlive(std::chrono::seconds interval, std::chrono::seconds timeout) {
    // Both values are held to at least one second. An interval of 0 s and a timeout of -5 s are
    // each stored as 1; unclamped, pings would be due at nearly every check and an answer would be
    // late at once.
    m_pingIntervalSeconds.store(std::max<std::int64_t>(1, interval.count()));
    m_pingTimeoutSeconds.store(std::max<std::int64_t>(1, timeout.count()));
}

void XmppProxy::postRead(const std::shared_ptr<XmppClient>& current) {
    // The exchange tests and sets in one step, so one read at most is outstanding. Ticks that
    // arrive while it waits on the socket return here instead of piling up more reads.
    if (m_readPending.exchange(true)) return;
    m_readCount.fetch_add(1);
    std::weak_ptr<XmppProxy> weak = weak_from_this();
    // The client is held strongly so that it outlives the posted read even if the proxy replaces
    // it meanwhile. The proxy itself is held weakly, and the read is skipped once it is gone.
    std::shared_ptr<XmppClient> seen = current;
    KXCoreManager::sharedInstance()->socketQueue()->callInDispatchQueue([weak, seen] {
        auto self = weak.lock();
        if (!self) return;
        // The step may have waited in the queue, so the generation and both states are tested when
        // it runs, not when it was posted.
        if (seen->generation() == self->m_clientGeneration.load() && self->state() != ProxyState::Disconnected &&
            seen->connectionState() != 0)
            self->readSocket(seen);
        // Cleared whether or not the read took place. If a skipped read left it set, postRead()
        // would return early from then on and the socket would not be read again. readSocket()
        // swallows exceptions, so a throwing read gets here too.
        self->m_readPending.store(false);
    });
}

void XmppProxy::readSocket(const std::shared_ptr<XmppClient>& current) {
    try {
        if (current->generation() != m_clientGeneration.load() || state() == ProxyState::Disconnected ||
            current->connectionState() == 0)
            return;
        // Marks which client's read is in progress. The mark is reset after the catch block, so an
        // exception from recv() cannot leave it behind; the early return above happens before it
        // is set.
        s_readingGeneration = current->generation();
        current->recv(m_readTimeoutUs.load());
    } catch (...) {
    }
    s_readingGeneration = 0;
}

void XmppProxy::pingIfDue(const std::shared_ptr<XmppClient>& current) {
    if (state() != ProxyState::Connected || current->connectionState() != 2) return;
    const auto now = platform::steadyNow();
    // The first tick of a connected session starts the clock and sends nothing, so the interval is
    // not measured from a stale time.
    if (!m_lastPingSet.load()) {
        m_lastPingRep.store(now.time_since_epoch().count());
        m_lastPingSet.store(true);
        return;
    }
    // While a ping is unanswered no second one is sent: the method either drops the connection or
    // returns to wait. For example, with a ping at 100 s and a timeout of 30 s, a tick at 130 s
    // still waits and one at 131 s drops the connection. Data received at 112 s would have cleared
    // the ping instead.
    if (const auto sent = m_pingSentRep.load(); sent != 0) {
        // Anything read since the ping is an answer: the service lives.
        if (m_lastReceivedRep.load() >= sent) {
            // After clearing, control falls through to pingDue(), so a new ping can go out in the
            // same tick if one is due.
            m_pingSentRep.store(0);
        } else {
            if (now - timeOf(sent) > pingTimeout()) dropSilentConnection(current);
            return;
        }
    }
    if (!pingDue(now)) return;
    // Both times are stored before the ping is sent. Reads run on another queue, and an answer
    // arriving before the stamp was taken would look older than the ping and be ignored.
    m_lastPingRep.store(now.time_since_epoch().count());
    m_pingSentRep.store(now.time_since_epoch().count());
    // The ping is addressed to the server part of the own JID, so for user@host/resource it goes
    // to host.
    current->sendPing(xmpp::JID(current->ownJid().server()));
}

void XmppProxy::dropSilentConnection(const std::shared_ptr<XmppClient>& current) {
    syslog(LOG_DEBUG, "no answer to the keep-alive ping");
    // Cleared so that the next connection does not inherit an unanswered ping and get dropped for
    // it.
    m_pingSentRep.store(0);
    // Ended as a lost connection (offline reason 1): the application's
    // reconnection rules take over, and what was sent into it waits.
    m_connectReported.store(false);
    current->disconnect(xmpp::ConnClientRelease);
    // The flag was cleared just before disconnect(), so if it is still false the loss has not been
    // reported through that call and the steps are carried out here. Testing it keeps the
    // application from being told twice.
    if (!m_connectReported.load()) {
        m_unconfirmed.lost(platform::steadyNow());
        XmppToolkit::instance()->markAllOffline();
        // The state is changed before the event is raised, so a listener that asks for it already
        // sees Disconnected.
        m_state.store(ProxyState::Disconnected);
        m_streamUp.store(false);
        raiseDisconnected(1);
    }
}

void XmppProxy::runTasks(const std::shared_ptr<XmppClient>& current) {
    // Asked before every take: a task may end the session (going offline),
    // and the rest then waits for the next one.
    const std::uint64_t generation = current->generation();
    // The callback compares generations as well as states. If a task replaced the client of
    // generation 4 with one of generation 5, it answers Disconnected even when the new client is
    // already up, and this tick's remaining tasks are held back.
    m_tasks.runTick([this, generation]() -> ProxyState {
        auto now = client();
        if (!now || now->generation() != generation || now->connectionState() != 2) return ProxyState::Disconnected;
        return state();
    });
}

void XmppProxy::messageHeartBeat(const std::shared_ptr<XmppClient>&) {
    if (auto message = messageHandler()) message->onHeartBeat();
}

// ---- presence ----

void XmppProxy::changePresence(UserPresence presence) {
    // The task holds the proxy weakly because the queue is a member of the proxy: a strong pointer
    // stored in it would form a cycle and keep the proxy alive. The other queued tasks in this
    // class follow the same pattern.
    std::weak_ptr<XmppProxy> weak = weak_from_this();
    m_tasks.appendPresence([weak, presence] {
        if (auto self = weak.lock()) self->applyPresence(presence);
    });
    // The drop count is read here, at the time of the request, so that the posted step can tell a
    // stream that was already down from one that dropped afterwards.
    const std::uint64_t dropsSeen = m_dropsReported.load();
    // The queued task alone is not enough: tasks run in connection state 2, so with the stream
    // down it would just wait. This second step starts the reconnection in that case.
    KXCoreManager::sharedInstance()->proxyQueue()->callInDispatchQueue([weak, presence, dropsSeen] {
        if (auto self = weak.lock()) self->reconnectIfDown(presence, dropsSeen);
    });
}

void XmppProxy::reconnectIfDown(UserPresence presence, std::uint64_t dropsSeen) {
    if (presenceMeansOffline(presence)) return;
    auto current = client();
    // Reconnecting needs an existing client whose connection is down. With no client there is
    // nothing to bring back, and in states 1 and 2 the queued task does the work.
    if (!current || current->connectionState() != 0) return;
    // Asked for while the stream was up, and it dropped since: the drop has
    // been reported (or is on its way: still logged in), and whether to sign
    // in again is the application's (or the user's, when another computer
    // took the account over).
    if (m_dropsReported.load() != dropsSeen || isLoggedIn()) return;
    kxTrace("__change_presence 4");
    reconnect();
}

void XmppProxy::applyPresence(UserPresence presence) {
    auto current = client();
    // A missing client is treated like a closed connection, so the code below has one case to
    // handle.
    const int connection = current ? current->connectionState() : 0;
    if (presenceMeansOffline(presence)) {
        kxTrace("__change_presence 1");
        if (connection == 1 || connection == 2) {
            // The offline presence is handed over before the logout, while there is still a
            // connection to carry it. With no connection the recorded presence is left as it was.
            m_presence.store(presence);
            XmppToolkit::instance()->setOwnPresence(6);
        }
        logoutQuietly();
        return;
    }
    // Recorded before the connection is checked, so the choice is kept even when it cannot be sent
    // now. In connection state 1 it is likewise stored but not sent.
    m_presence.store(presence);
    // Dropped during the tick: the presence was asked for while the stream
    // was up, so it asks for no new sign-in (the drop is reported, and the
    // application decides).
    if (connection == 0) return;
    kxTrace("__change_presence 5 :" + std::to_string(presence));
    if (connection == 2) XmppToolkit::instance()->setOwnPresence(presence);
}

// ---- vCards and stanzas ----

void XmppProxy::fetchVCard(const std::string& jid) {
    std::weak_ptr<XmppProxy> weak = weak_from_this();
    m_tasks.appendVCard([weak, jid] {
        if (auto self = weak.lock()) self->fetchVCardTask(jid);
    });
}

void XmppProxy::fetchVCardTask(const std::string& jid) {
    auto current = client();
    // Checked again at run time, since the session may have changed between queuing and running. A
    // request that fails the test is dropped, not queued again.
    if (!current || state() != ProxyState::Connected || current->connectionState() != 2) return;
    XmppToolkit::instance()->fetchVCard(jid);
}

void XmppProxy::sendTag(xmpp::Tag* tag) {
    // Takes ownership of the raw pointer at once, so the element is freed on each path that does
    // not send it. The caller must not use or delete it afterwards.
    std::unique_ptr<xmpp::Tag> owned(tag);
    if (!owned) return;
    std::weak_ptr<XmppProxy> weak = weak_from_this();
    m_tasks.appendStanza(std::move(owned), [weak](std::unique_ptr<xmpp::Tag> element) {
        if (auto self = weak.lock()) self->sendStanzaTask(std::move(element));
    });
}

void XmppProxy::sendStanzaTask(std::unique_ptr<xmpp::Tag> tag) {
    auto current = client();
    if (!current || current->connectionState() == 0) return;  // freed unsent
    // Ownership passes to the client with release(); deleting the element here as well would free
    // it twice.
    current->send(tag.release());
}

// ---- messages ----

void XmppProxy::sendMessage(const std::string& id, const std::string& target, const std::string& body,
                            const std::vector<std::string>& pictures, const std::string&, const std::string&,
                            const std::string&, const std::string&, const std::string&) {
    kxTrace("__change_presence sendMessage");
    // The five unnamed trailing parameters are accepted but not used, and the same holds for the
    // discussion and group variants below.
    handOverText(SentLine::Kind::Chat, id, target, body, pictures);
}

void XmppProxy::sendChatTask(const TMessage& message) {
    auto handler = messageHandler();
    if (!handler || state() != ProxyState::Connected) return;
    // Reads extras by index from 0 to 4, so a message passed to this task must carry five entries.
    handler->sendChatMessage(message.id, message.target, message.body, message.extras[0], message.extras[1],
                             message.extras[2], message.extras[3], message.extras[4], message.pictures);
}

void XmppProxy::sendReceiveOverNotice(const std::string& id, const std::string& peer, const std::string& fileName) {
    // The file name travels in the body field, and sendReceiveOverTask() reads it back from there.
    // The notice goes straight to the message tasks and does not pass through handOverText() as
    // the chat lines do.
    TMessage message{id, peer, fileName, {}, {}};
    std::weak_ptr<XmppProxy> weak = weak_from_this();
    m_tasks.appendMessage([weak, message = std::move(message)] {
        if (auto self = weak.lock()) self->sendReceiveOverTask(message);
    });
}

void XmppProxy::sendReceiveOverTask(const TMessage& message) {
    auto handler = messageHandler();
    if (!handler || state() != ProxyState::Connected) return;
    handler->sendReceiveOverNotice(message.id, message.target, message.body);
}

// The three file senders differ just in the kind they pass to handOverFile().
void XmppProxy::sendFileMessage(TFileMessage message) { handOverFile(SentLine::Kind::ChatFile, std::move(message)); }

void XmppProxy::sendDiscussFileMessage(TFileMessage message) {
    handOverFile(SentLine::Kind::DiscussFile, std::move(message));
}

void XmppProxy::sendGroupFileMessage(TFileMessage message) {
    handOverFile(SentLine::Kind::GroupFile, std::move(message));
}

void XmppProxy::appendFileTask(TFileMessage message, void (XmppProxy::*task)(const TFileMessage&)) {
    std::weak_ptr<XmppProxy> weak = weak_from_this();
    m_tasks.appendMessage([weak, task, message = std::move(message)] {
        // The task is a pointer to member, so one queuing routine serves the different file tasks.
        // The locked self keeps the proxy alive for the length of the call.
        if (auto self = weak.lock()) (self.get()->*task)(message);
    });
}

void XmppProxy::sendChatFileTask(const TFileMessage& message) {
    auto handler = messageHandler();
    if (!handler || state() != ProxyState::Connected) return;
    handler->sendChatFileMessage(message);
}

void XmppProxy::sendDiscussFileTask(const TFileMessage& message) {
    auto handler = messageHandler();
    if (!handler || state() != ProxyState::Connected) return;
    handler->sendDiscussFileMessage(message);
}

void XmppProxy::sendGroupFileTask(const TFileMessage& message) {
    auto handler = messageHandler();
    if (!handler || state() != ProxyState::Connected) return;
    handler->sendGroupFileMessage(message);
}

// The group and discussion texts: the handler builds the stanza on the
// thread that issues the line (the journal's, or the caller's without one)
// and hands it to the picture worker's send lane, which uploads the pictures
// and then queues the stanza; the caller (the chat view on the main thread)
// does not wait for them.
void XmppProxy::sendDiscussMessage(const std::string& id, const std::string& discussId, const std::string& body,
                                   const std::vector<std::string>& pictures, const std::string&, const std::string&,
                                   const std::string&, const std::string&, const std::string&) {
    handOverText(SentLine::Kind::DiscussText, id, discussId, body, pictures);
}

void XmppProxy::sendGroupMessage(const std::string& id, const std::string& groupId, const std::string& body,
                                 const std::vector<std::string>& pictures, const std::string&, const std::string&,
                                 const std::string&, const std::string&, const std::string&) {
    handOverText(SentLine::Kind::GroupText, id, groupId, body, pictures);
}

// ---- the element hop ----

void XmppProxy::dispatchTag(XmppClient* sender, xmpp::Tag* tag) {
    if (!tag || !sender || droppedAtStreamEnd(*tag)) return;
    const std::uint64_t generation = sender->generation();
    auto queue = KXCoreManager::sharedInstance()->proxyQueue();
    // On the proxy queue the element is handled at once, with no copy, because the caller's
    // element stays valid during the call. From another thread its contents are moved out and
    // posted.
    if (queue->isCallOnDispatchQueue()) {
        auto current = client();
        if (current && current->generation() == generation) current->processTag(tag);
        return;
    }
    // Tested before the contents are taken, so an element of a replaced client is left untouched.
    if (generation != m_clientGeneration.load()) return;
    // The parser deletes the element it parsed once this returns, and reads
    // nothing of it before: its contents cross, moved rather than copied.
    std::shared_ptr<xmpp::Tag> copy(tag->takeContents());
    std::weak_ptr<XmppProxy> weak = weak_from_this();
    queue->callInDispatchQueue([weak, generation, copy] {
        // An empty optional marks an ordinary element; dispatchTagWithText() passes a text
        // instead, and processOnProxyQueue() chooses its route by that.
        if (auto self = weak.lock()) self->processOnProxyQueue(generation, copy.get(), std::nullopt);
    });
}

void XmppProxy::dispatchTagWithText(XmppClient* sender, xmpp::Tag* tag, const std::string& text) {
    if (!tag || !sender) return;
    const std::uint64_t generation = sender->generation();
    auto queue = KXCoreManager::sharedInstance()->proxyQueue();
    if (queue->isCallOnDispatchQueue()) {
        auto current = client();
        if (current && current->generation() == generation) current->processTagError(tag, text);
        return;
    }
    if (generation != m_clientGeneration.load()) return;
    // Unlike dispatchTag(), this makes a full copy and leaves the caller's element intact.
    std::shared_ptr<xmpp::Tag> copy(tag->deepCopy());
    std::weak_ptr<XmppProxy> weak = weak_from_this();
    // The text is converted for the hop and turned back with toStdString() on the proxy queue, so
    // the two conversions have to stay paired.
    std::string carried = toNSString(text);
    queue->callInDispatchQueue([weak, generation, copy, carried] {
        if (auto self = weak.lock()) self->processOnProxyQueue(generation, copy.get(), carried);
    });
}

bool XmppProxy::droppedAtStreamEnd(const xmpp::Tag& tag) const {
    // Once the end of the stream has been asked for, presence elements are discarded while others,
    // such as messages, still pass.
    return m_streamEndAsked.load() && tag.elementName() == "presence";
}

void XmppProxy::processOnProxyQueue(std::uint64_t generation, xmpp::Tag* copy, const std::optional<std::string>& text) {
    auto current = client();
    // An element of a released client is dropped; its copy is freed by the
    // posted step that owns it.
    if (!current || current->generation() != generation || !copy) return;
    // Asked a second time because the end of the stream may have been requested while the step
    // waited in the queue. Elements that carry a text are exempt.
    if (!text && droppedAtStreamEnd(*copy)) return;
    if (text) {
        current->processTagError(copy, toStdString(*text));
    } else {
        // The copy is this step's alone and goes with it: its children move
        // into the stanza rather than being copied once more.
        current->processTakenTag(copy);
    }
}

bool XmppProxy::sendRawData(XmppClient* sender, const std::string& data) {
    // True here means there is no failure to report, not that bytes were written. Empty data, a
    // missing sender, a replaced client and a closed connection all give true; false comes from a
    // failed send or an exception.
    if (data.empty() || !sender) return true;
    const auto current = [&] { return sender->generation() == m_clientGeneration.load(); };
    if (!current() || sender->connectionState() == 0) return true;
    try {
        if (!current() || sender->connectionState() == 0) return true;
        // The qualified name calls the base class version directly, so an override in XmppClient
        // is not entered from here.
        return sender->xmpp::ClientBase::sendToConnection(data);
    } catch (...) {
        return false;
    }
}

// ---- forwarding requests ----

void XmppProxy::requestGroupList() {
    // Like the other forwarding requests, this does nothing when its handler is absent, and the
    // caller gets no sign of it.
    if (auto handler = groupIqHandler()) handler->requestGroupList();
}

void XmppProxy::requestGroupConfig(const std::string& groupId) {
    if (auto handler = groupIqHandler()) handler->requestGroupConfig(groupId);
}

void XmppProxy::exitGroup(const std::string& groupId) {
    if (auto handler = groupIqHandler()) handler->exitGroup(groupId);
}

std::shared_ptr<GroupNode> XmppProxy::answerGroupInvitation(const std::string& groupId, const std::string& groupName,
                                                            const std::string& inviterJid,
                                                            const std::string& inviterNick, bool accept) {
    auto handler = groupIqHandler();
    // A null result can mean that there is no handler, so callers must test the pointer before
    // using it. The lookups below behave the same way.
    return handler ? handler->answerInvitation(groupId, groupName, inviterJid, inviterNick, accept) : nullptr;
}

std::shared_ptr<GroupNode> XmppProxy::findGroup(const std::string& groupId) {
    auto handler = groupIqHandler();
    return handler ? handler->findGroup(groupId) : nullptr;
}

std::shared_ptr<GroupMember> XmppProxy::addGroupMember(const std::string& groupId, const std::string& jid,
                                                       const std::string& nick) {
    auto handler = groupIqHandler();
    return handler ? handler->addMember(groupId, jid, nick) : nullptr;
}

void XmppProxy::removeGroup(const std::string& groupId) {
    if (auto handler = groupIqHandler()) handler->removeGroup(groupId);
}

void XmppProxy::createGroup(const std::vector<std::shared_ptr<BaseNode>>& invitees, const std::string& groupName) {
    if (auto handler = groupIqHandler()) handler->createGroup(invitees, groupName);
}

void XmppProxy::dropGroup(const std::string& groupId) {
    if (auto handler = groupIqHandler()) handler->dropGroup(groupId);
}

void XmppProxy::inviteGroupMember(const std::string& groupId, const std::shared_ptr<BaseNode>& contact) {
    if (auto handler = groupIqHandler()) handler->inviteMember(groupId, contact);
}

void XmppProxy::removeGroupMember(const std::string& groupId, const std::shared_ptr<GroupMember>& member) {
    if (auto handler = groupIqHandler()) handler->removeMember(groupId, member);
}

void XmppProxy::modifyGroup(const std::string& groupId, const std::string& publicValue, const std::string& name) {
    if (auto handler = groupIqHandler()) handler->modifyGroup(groupId, publicValue, name);
}

void XmppProxy::modifyGroupMember(const std::string& groupId, const std::shared_ptr<GroupMember>& member,
                                  const std::string& newRole, const std::string& newNick,
                                  const std::string& newRecvSet) {
    if (auto handler = groupIqHandler()) handler->modifyMember(groupId, member, newRole, newNick, newRecvSet);
}

void XmppProxy::requestDiscussList() {
    if (auto handler = discussHandler()) handler->requestDiscussList();
}

void XmppProxy::requestDiscussDetail(const std::string& discussId) {
    if (auto handler = discussHandler()) handler->requestDiscussDetail(discussId);
}

void XmppProxy::quitDiscussion(const std::string& discussId) {
    if (auto handler = discussHandler()) handler->requestDiscussQuit(discussId);
}

std::shared_ptr<DiscussNode> XmppProxy::findDiscussion(const std::string& discussId) {
    auto handler = discussHandler();
    return handler ? handler->findDiscussion(discussId) : nullptr;
}

void XmppProxy::setDiscussTopic(const std::string& discussId, const std::string& topic) {
    if (auto handler = discussHandler()) handler->requestDiscussTopic(discussId, topic);
}

void XmppProxy::setDiscussRecvflag(const std::string& discussId, const std::string& flag) {
    if (auto handler = discussHandler()) handler->requestDiscussRecvflag(discussId, flag);
}

void XmppProxy::inviteToDiscussion(const std::string& discussId, const std::vector<std::string>& users) {
    // Inviting and creating share one handler call. The last argument tells them apart: false adds
    // users to an existing discussion, true creates one under the id the caller supplies.
    if (auto handler = discussHandler()) handler->requestDiscussInvite(discussId, users, false);
}

void XmppProxy::createDiscussion(const std::string& discussId, const std::vector<std::string>& users) {
    if (auto handler = discussHandler()) handler->requestDiscussInvite(discussId, users, true);
}

void XmppProxy::replayDiscussMessages(const std::string& discussId) {
    auto handler = messageHandler();
    // The replay, refuse and held-group requests need a client as well as a handler; without
    // either they do nothing.
    if (handler && client()) handler->replayDiscussMessages(discussId);
}

void XmppProxy::replayGroupMessages(const std::string& groupId) {
    auto handler = messageHandler();
    if (handler && client()) handler->replayGroupMessages(groupId);
}

void XmppProxy::refuseDiscussMessages(const std::string& discussId) {
    auto handler = messageHandler();
    if (handler && client()) handler->refuseDiscussMessages(discussId);
}

void XmppProxy::requestConfigForHeldGroups() {
    auto handler = messageHandler();
    if (handler && client()) handler->requestConfigForHeldGroups();
}

void XmppProxy::requestSaasList() {
    if (auto handler = customIqHandler()) handler->requestSaasList();
}

void XmppProxy::requestGlobalConfig() {
    if (auto handler = customIqHandler()) handler->requestGlobalConfig();
}

void XmppProxy::requestMailPara() {
    if (auto handler = customIqHandler()) handler->requestMailPara();
}

void XmppProxy::openMailInbox() {
    if (auto handler = customIqHandler()) handler->openMailInbox();
}

void XmppProxy::openMailCompose(const std::string& receiver) {
    if (auto handler = customIqHandler()) handler->openMailCompose(receiver);
}

void XmppProxy::openMail(const std::string& mailId) {
    if (auto handler = customIqHandler()) handler->openMail(mailId);
}

void XmppProxy::openZirApp(int flag) {
    if (auto handler = customIqHandler()) handler->openZirApp(flag);
}

void XmppProxy::openSaasApp(const std::string& appId, int mode) {
    if (auto handler = customIqHandler()) handler->openSaasApp(appId, mode);
}

void XmppProxy::openPasswordSettings() {
    if (auto handler = customIqHandler()) handler->openPasswordSettings();
}

void XmppProxy::queryTransferAbility(const std::string& peerJid) {
    if (auto handler = transFileAbilityHandler()) handler->queryAbility(peerJid);
}

std::shared_ptr<BaseNode> XmppProxy::findUserNode(const std::string& jid) {
    return XmppToolkit::instance()->findUserNode(jid);
}

std::shared_ptr<BaseNode> XmppProxy::createUserNode(const std::string& jid) {
    return XmppToolkit::instance()->createUserNode(jid);
}

void XmppProxy::setOwnSignature(const std::string& text) {
    if (client()) XmppToolkit::instance()->setOwnSignature(text);
}

void XmppProxy::storeOwnPhones(const std::string& tel, const std::string& mobile, const std::string& fax) {
    auto toolkit = XmppToolkit::instance();
    // Without an own node (no login yet) there is nothing to update locally.
    if (auto own = toolkit->ownUserNode()) {
        // The local node is updated even while offline, so it can hold numbers that have not been
        // sent.
        own->setMobi(toNSString(mobile));
        own->setTel(toNSString(tel));
        own->setFax(toNSString(fax));
    }
    // Storing through the toolkit needs a connected session. Offline, the call is skipped and
    // nothing is queued for later.
    if (client() && state() == ProxyState::Connected) toolkit->storeOwnPhones(tel, mobile, fax);
}

// Trims blanks at both ends and lowers ASCII letters, so "  Ab12 " becomes "ab12". A query of
// blanks alone gives an empty key with the digits flag false.
std::string XmppProxy::normalizeQuery(const std::string& query, bool* digitsOnly) {
    std::size_t begin = 0;
    std::size_t end = query.size();
    // The parameter is an unsigned char because isspace() is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    while (begin < end && blank(static_cast<unsigned char>(query[begin]))) ++begin;
    while (end > begin && blank(static_cast<unsigned char>(query[end - 1]))) --end;
    std::string key = query.substr(begin, end - begin);
    // Three characters are the minimum for a digits-only query: "123" sets the flag, while "12"
    // and "12 3" do not.
    bool digits = key.size() >= 3;
    for (char& c : key) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up belong to multi-byte UTF-8 characters and are left alone, since
        // changing one by itself would corrupt the character.
        if (byte < 0x80) c = static_cast<char>(std::tolower(byte));
        if (!std::isdigit(byte)) digits = false;
    }
    // Callers that do not need the flag may pass null.
    if (digitsOnly) *digitsOnly = digits;
    return key;
}

void XmppProxy::search(const std::string& query, std::vector<std::shared_ptr<BaseNode>>& array1,
                       std::vector<std::shared_ptr<BaseNode>>& array2, std::vector<std::shared_ptr<BaseNode>>&,
                       std::vector<std::shared_ptr<GroupNode>>& array4,
                       std::vector<std::shared_ptr<DiscussNode>>& array5,
                       std::vector<std::shared_ptr<SAASAppNode>>& array6) {
    bool digitsOnly = false;
    // The key is normalized once and shared by the searches below, so contacts, groups,
    // discussions and applications are matched against the same text. The application search takes
    // no digits flag, and the unnamed third list is not filled.
    const std::string key = normalizeQuery(query, &digitsOnly);
    XmppToolkit::instance()->searchContacts(key, array1, array2, digitsOnly);
    if (auto handler = groupIqHandler()) handler->searchGroups(key, array4, digitsOnly);
    if (auto handler = discussHandler()) handler->searchDiscussions(key, array5, digitsOnly);
    // The application search reads only the caches: it runs without a handler.
    im_customiq::searchApps(key, array6);
}
