#pragma once
// The one process-wide object between the application and the XMPP client.
// It owns the client of the current login and the handlers that live and die
// with it, logs in, reconnects and logs out, turns the stream's events into
// core events, and runs the per-tick pump: the read hop to the socket queue,
// the keep-alive ping and the four task lists.
//
// Threads: the lifecycle operations, the tick, every task and the processing
// of every received element run on the core manager's proxy queue. The socket
// queue only reads. Appending tasks and the forwarding requests are safe from
// any thread. The client and the per-client handlers are held in shared_ptr
// and handed out as copies taken under a lock, so work still running for a
// released client meets a live object; a received element is processed only
// while the client that parsed it is still the current one (compared by
// generation, never by address).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/bridge/lineanswerrequests.h"
#include "core/bridge/proxytasklists.h"
#include "core/handlers/linereceipts.h"
#include "core/handlers/unconfirmedlines.h"
#include "platform/clock.h"
#include "xmpp/stream/connectionlistener.h"
#include "xmpp/xml/loghandler.h"

namespace xmpp {
class Tag;
}

class BaseNode;
class DiscussNode;
class GroupMember;
class GroupNode;
class SAASAppNode;
class SeenMessageIds;
class XmppClient;
class im_customiq;
class im_discuss;
class im_groupiq;
class im_message;
class im_transfile;
class im_transfile_ability;

class XmppProxy : public xmpp::ConnectionListener,
                  public xmpp::LogHandler,
                  public ReceivedLineStorage,
                  public SentLineStorage,
                  public std::enable_shared_from_this<XmppProxy> {
public:
    // A login (or a reconnection) that has not completed this long after its
    // connect started is abandoned and reported as a lost connection.
    static constexpr std::chrono::seconds kLoginTimeout{60};
    // A keep-alive ping goes out when strictly more than this has passed.
    static constexpr std::chrono::seconds kPingInterval{40};
    // A ping after which nothing at all has been read for this long counts
    // as a lost connection: a service that stopped (a hung process, a
    // machine gone, a cut the kernel never saw) is noticed within
    // kPingInterval + kPingTimeout of its last word.
    static constexpr std::chrono::seconds kPingTimeout{20};
    // A line after which nothing has been read for this long (with a
    // service that confirms lines: unconfirmed for this long while nothing
    // was read) brings a ping at once, so a dead connection is noticed
    // within kPromptPing + kPingTimeout of the line.
    static constexpr std::chrono::seconds kPromptPing{5};
    // How long one read waits for data, in microseconds: without limit (-1);
    // data, the end of the stream or the client's disconnect ends it.
    static constexpr int kReadTimeoutUs = -1;
    // The resource of every login.
    static constexpr const char* kResource = "vudaz2008";
    // How long endStream waits, from its start, for the service to close
    // the stream (within a quit signal's backstop).
    static constexpr std::chrono::seconds kStreamEndTimeout{3};
    // How long a clean end (endStream, signOut) waits for the server's
    // answer to the request sent after the last lines, with a server not
    // known to confirm lines: without it they are sent again at the next
    // connection.
    static constexpr std::chrono::seconds kLineAnswerWait{2};

    ~XmppProxy() override;
    XmppProxy(const XmppProxy&) = delete;
    XmppProxy& operator=(const XmppProxy&) = delete;

    // The singleton, made once also under concurrent first calls; making it
    // installs heartBeat as the core manager's heartbeat step and starts the
    // heartbeat.
    static std::shared_ptr<XmppProxy> instance();
    // Stops the heartbeat, drops the process-wide handlers and the singleton
    // (the next instance() makes a new proxy). Nothing in the client calls it.
    static void destroyInstance();
    // Tests only: releases the client (disconnecting it without reports),
    // drops every handler and clears the state, the counters, the task lists,
    // the unconfirmed lines, the delivered ids and the ping time, so the next
    // case starts as after construction. Runs on the proxy queue and waits
    // for it.
    static void resetForTesting();

    // ---- lifecycle (proxy queue) ----
    bool login(const std::string& user, const std::string& password, UserPresence presence, bool userStarted);
    void logout();
    void logoutQuietly();
    void reconnect();
    // Any thread. Ends the stream the way the service learns of it: the
    // tasks waiting to be sent go first (receipts, typed lines), then, with a
    // server not known to confirm lines, the request whose answer shows that
    // the lines of this stream arrived, waited for within kLineAnswerWait;
    // then an unavailable presence and the stream's end; reading goes on, every
    // element read is handled, until the service closes the connection or
    // kStreamEndTimeout has passed, when the connection is closed. Then
    // `done` runs on the proxy queue, after the handling of the last
    // element (its events are raised before). Without an open stream,
    // `done` runs at once. The end is reported as the user's own
    // disconnect (offline reason 7): nothing reconnects.
    void endStream(std::function<void()> done);
    bool isLoggedIn() const { return state() == ProxyState::Connected; }
    // Proxy queue. The user signs out: as in endStream, what waits to be
    // sent goes first and the lines of the stream are answered (at once when
    // none waits); then logoutQuietly, unless another sign-in began or the
    // user wanted a presence other than offline meanwhile.
    void signOut();

    // The current client, or null.
    std::shared_ptr<XmppClient> client() const;
    ProxyState state() const { return m_state.load(); }
    bool streamUp() const { return m_streamUp.load(); }
    std::int32_t reconnectCount() const { return m_reconnectCount.load(); }
    UserPresence presence() const { return m_presence.load(); }
    // A client exists and its connection is connected.
    bool isStreamConnected() const;
    // The four task lists (process-wide, they outlive logins).
    ProxyTaskLists& taskLists() { return m_tasks; }
    // A client is sending a line for `account`: kept until it is confirmed.
    // False when the line already went out on this connection (the copy is
    // not sent).
    bool lineSent(const std::string& account, const xmpp::Tag& stanza);
    // The lines waiting for their confirmation (tests and traces).
    const UnconfirmedLines& unconfirmedLines() const { return m_unconfirmed; }
    // The seq_ids of the lines shown as not yet sent now (any thread); every
    // change of them is posted on the main loop as a
    // KXUnconfirmedLinesDidChange (core/bridge/bridgenotices.h).
    std::vector<std::string> pendingLines() const;
    // The lines the signed-in account's journal held when it was opened at
    // sign-in (left unconfirmed by an earlier run), also when it could only
    // be read (any thread).
    std::vector<SentLine> takenInLines() const;
    // The lines earlier runs left unconfirmed, given back at the start by
    // whoever keeps the user's history once it has looked up those the
    // journal gave back (with setSentLinesAwaitStorage on, those wait for
    // it, shown as nothing yet): `lines` go, in the order given (the order
    // typed): a line the journal holds as it is, one it lacks once written
    // to it, or without it when the journal cannot take it (the history
    // keeps it); a line this run handed over already is passed by.
    // `settled`, confirmed in the history, never go, and are erased from
    // the journal. `done` hears what became of them once every line is
    // issued, on the journal's thread (without a journal, the caller's);
    // the system log says the same. Any thread.
    void sendLinesLeft(std::vector<LineLeft> lines, const std::vector<std::string>& settled,
                       std::function<void(const LinesLeftSent&)> done = {});
    // Why the account's journal could not be opened at sign-in (kept: it
    // was, or none was tried).
    JournalWrite journalFailure() const;
    // Asked before the line is handed over (the message service does, to
    // store the line as sent only once it is kept): `settled` runs once the
    // line next handed over under `seqId` is on the disk of the account's
    // journal (kept: it goes to the stream now) or could not be written
    // there (not kept: it is not sent, and forgotten), on the journal's
    // thread. Without a journal it runs as the line is handed over, on the
    // caller's thread: kept when the core keeps no journal (no application
    // history waits for it), not kept in the mode kx runs it
    // (setSentLinesAwaitStorage), where nothing would keep the line. What is
    // stored as sent is never ahead of what would be sent again after a
    // crash, and no line leaves that neither the journal nor the history
    // can hold.
    void whenLineWritten(const std::string& seqId, std::function<void(const JournalWrite&)> settled);
    // Waits until every line handed over is on the disk (the way out).
    void flushLines();
    // The keep-alive's interval and its answer's time limit (tests and the
    // KX_KEEPALIVE_SECONDS setting; at least one second each).
    void setKeepAlive(std::chrono::seconds interval, std::chrono::seconds timeout);
    // `sender` read data from its connection (socket queue).
    void noteReceived(const XmppClient* sender);
    // Any thread; read at each connect. On: the receipt of a received line
    // handed to the application waits until the application says that its
    // history holds the line (ReceivedLineStorage); off (the default, a core
    // without a history): receipts go as lines arrive.
    void setReceiptsAwaitStorage(bool on) { m_receiptsAwaitStorage.store(on); }
    // ---- ReceivedLineStorage (any thread) ----
    // The waiting receipts of these lines are queued on the stanza list.
    void receivedLinesStored(const std::vector<std::string>& seqIds) override;
    void receivedLinesRefused(const std::vector<std::string>& seqIds) override;
    // The receipts waiting for the history (the account's; 0 without).
    std::size_t receiptsWaiting() const;
    // Any thread. On: a line the user handed over leaves the journal only
    // once it is confirmed (or given up) and the application said that its
    // history holds it (SentLineStorage); off (the default, a core without
    // a history): at its confirmation.
    void setSentLinesAwaitStorage(bool on) { m_unconfirmed.awaitStorage(on); }
    // ---- SentLineStorage (any thread) ----
    void sentLinesStored(const std::vector<std::string>& seqIds) override;
    // The service answered one of the organisation's own queries: it is the
    // organisation's service, which confirms every line it passes on, so a
    // line it has not confirmed kPendingAfter after it went is shown as not
    // yet sent, however much the stream answers (any thread).
    void serviceConfirmsLines() { m_unconfirmed.serviceConfirms(); }
    // Where the user's lines that arrived are told (the application's
    // history; not owned, it outlives the proxy; any thread).
    void setSentLineArrivals(SentLineArrivals* arrivals) { m_unconfirmed.setArrivals(arrivals); }
    // How many read steps were posted to the socket queue so far.
    std::uint64_t readCount() const { return m_readCount.load(); }
    // How long the reads that start from now on wait for data (any thread;
    // microseconds, -1 without limit: kReadTimeoutUs). Tests that wait for
    // each read to end give it a limit.
    void setReadTimeout(int microseconds) { m_readTimeoutUs.store(microseconds); }

    // Library reason -> offline reason. The client tells a wrong password,
    // a sign-in elsewhere and an unreadable stream from the rest;
    // `organisationService`: the service is known to be the organisation's
    // (it answered one of the organisation's own queries, or confirmed a
    // line), whose refusals of the binding mean what it means by them (11,
    // 12). Any other server's are its refusal to bind the connection (131).
    static std::int32_t mapDisconnectReason(xmpp::ConnectionError e, const XmppClient* client,
                                            bool organisationService);
    std::int32_t mapDisconnectReason(xmpp::ConnectionError e) const;

    // ---- xmpp::ConnectionListener ----
    void onConnect() override;
    void onDisconnect(xmpp::ConnectionError e) override;
    void onRealName(const std::string& realname) override;
    void onAccountInfo(const std::string& realname, const std::string& cid, const std::string& ctype) override;
    bool onCertificate(const xmpp::CertificateInfo& info) override;

    // The per-tick step, run on the proxy queue by the core manager's
    // heartbeat. Any exception ends the tick.
    virtual void heartBeat();
    // Whether heartBeat has anything to do (any thread; the heartbeat asks on
    // the main thread before it posts the step). No only for a connected
    // stream whose read is waiting, with no task, no login deadline, no
    // presence held past the own card's wait and no ping due, and for no
    // client and no login at all.
    bool heartBeatDue() const;

    // ---- xmpp::LogHandler ----
    void handleLog(int level, int area, const std::string& message, int stanzaKind, const std::string& name) override;
    bool takesLines(int level, int area) const override;

    // ---- the pump's inputs (any thread) ----
    void changePresence(UserPresence presence);
    void fetchVCard(const std::string& jid);
    // Takes ownership of the element.
    void sendTag(xmpp::Tag* tag);
    void sendMessage(const std::string& id, const std::string& target, const std::string& body,
                     const std::vector<std::string>& pictures, const std::string& text1 = {},
                     const std::string& text2 = {}, const std::string& text3 = {}, const std::string& text4 = {},
                     const std::string& text5 = {});
    void sendReceiveOverNotice(const std::string& id, const std::string& peer, const std::string& fileName);
    // Offline-file messages to a peer, a discussion or a group: one record
    // names the fields (see TFileMessage).
    void sendFileMessage(TFileMessage message);
    void sendDiscussFileMessage(TFileMessage message);
    void sendGroupFileMessage(TFileMessage message);
    void sendDiscussMessage(const std::string& id, const std::string& discussId, const std::string& body,
                            const std::vector<std::string>& pictures, const std::string& text1 = {},
                            const std::string& text2 = {}, const std::string& text3 = {}, const std::string& text4 = {},
                            const std::string& text5 = {});
    void sendGroupMessage(const std::string& id, const std::string& groupId, const std::string& body,
                          const std::vector<std::string>& pictures, const std::string& text1 = {},
                          const std::string& text2 = {}, const std::string& text3 = {}, const std::string& text4 = {},
                          const std::string& text5 = {});

    // ---- the client subclass's hooks ----
    // The parser completed an element for `sender` (socket or proxy queue).
    // Does not take the element: the parser keeps it.
    void dispatchTag(XmppClient* sender, xmpp::Tag* tag);
    void dispatchTagWithText(XmppClient* sender, xmpp::Tag* tag, const std::string& text);
    // Every raw write of `sender`; true without sending for empty data, a
    // client that is no longer current or a connection that is down.
    bool sendRawData(XmppClient* sender, const std::string& data);

    // ---- forwarding requests (any thread) ----
    void requestGroupList();
    void requestGroupConfig(const std::string& groupId);
    void exitGroup(const std::string& groupId);
    std::shared_ptr<GroupNode> answerGroupInvitation(const std::string& groupId, const std::string& groupName,
                                                     const std::string& inviterJid, const std::string& inviterNick,
                                                     bool accept);
    std::shared_ptr<GroupNode> findGroup(const std::string& groupId);
    std::shared_ptr<GroupMember> addGroupMember(const std::string& groupId, const std::string& jid,
                                                const std::string& nick);
    void removeGroup(const std::string& groupId);
    void createGroup(const std::vector<std::shared_ptr<BaseNode>>& invitees, const std::string& groupName);
    void dropGroup(const std::string& groupId);
    void inviteGroupMember(const std::string& groupId, const std::shared_ptr<BaseNode>& contact);
    void removeGroupMember(const std::string& groupId, const std::shared_ptr<GroupMember>& member);
    void modifyGroup(const std::string& groupId, const std::string& publicValue, const std::string& name);
    void modifyGroupMember(const std::string& groupId, const std::shared_ptr<GroupMember>& member,
                           const std::string& newRole, const std::string& newNick, const std::string& newRecvSet);

    void requestDiscussList();
    void requestDiscussDetail(const std::string& discussId);
    void quitDiscussion(const std::string& discussId);
    std::shared_ptr<DiscussNode> findDiscussion(const std::string& discussId);
    void setDiscussTopic(const std::string& discussId, const std::string& topic);
    void setDiscussRecvflag(const std::string& discussId, const std::string& flag);
    void inviteToDiscussion(const std::string& discussId, const std::vector<std::string>& users);
    void createDiscussion(const std::string& discussId, const std::vector<std::string>& users);
    void replayDiscussMessages(const std::string& discussId);
    void replayGroupMessages(const std::string& groupId);
    // The discussion service refused the discussion's details: its held
    // lines are dropped.
    void refuseDiscussMessages(const std::string& discussId);
    // The group list answer's follow-up: the configuration of each cached
    // group with held-back messages is asked for once.
    void requestConfigForHeldGroups();

    void requestSaasList();
    void requestGlobalConfig();
    void requestMailPara();
    void openMailInbox();
    void openMailCompose(const std::string& receiver);
    void openMail(const std::string& mailId);
    void openZirApp(int flag);
    void openSaasApp(const std::string& appId, int mode);
    void openPasswordSettings();
    void queryTransferAbility(const std::string& peerJid);

    std::shared_ptr<BaseNode> findUserNode(const std::string& jid);
    std::shared_ptr<BaseNode> createUserNode(const std::string& jid);
    void setOwnSignature(const std::string& text);
    void storeOwnPhones(const std::string& tel, const std::string& mobile, const std::string& fax);
    void search(const std::string& query, std::vector<std::shared_ptr<BaseNode>>& array1,
                std::vector<std::shared_ptr<BaseNode>>& array2, std::vector<std::shared_ptr<BaseNode>>& array3,
                std::vector<std::shared_ptr<GroupNode>>& array4, std::vector<std::shared_ptr<DiscussNode>>& array5,
                std::vector<std::shared_ptr<SAASAppNode>>& array6);
    // The trimmed, lower-cased query and whether it is a number search.
    static std::string normalizeQuery(const std::string& query, bool* digitsOnly);

    // ---- operations nothing in the client calls (xmppproxy_dormant.cpp) ----
    // Marks every contact offline; a connection that is connecting or up is
    // ended as dropped (ConnClientRelease), which is reported as a lost
    // connection (offline reason 1). The client stays for a reconnection.
    void dropConnection();
    // Signs the stored account in again, as not started by the user, after
    // telling the reconnection delegate (startReconnect) and counting a
    // reconnection attempt; nothing when the last login was the user's own
    // and its stream is down. Proxy queue.
    void relogin();
    // Whether the service's network can be reached, asked of one fixed host
    // (probeHost()) at most once per kProbeInterval of the platform clock.
    // Each of the two keeps its own time of the last check, which starts at
    // its first call: the first interval brings no check. A check counts as
    // reachable only when its flags are exactly
    // platform::Reachability::kFlagReachable. Any thread; a check runs on the
    // calling thread.
    // A check's result; false between checks.
    bool probeNetwork();
    // True between checks. At a check: reachable clears the failure count
    // and answers true; unreachable answers false once the count has reached
    // kProbeFailuresTolerated, else counts one more and answers true. The
    // count is one for the process (it outlives logins and proxies).
    bool probeNetworkTolerant();
    static constexpr std::chrono::seconds kProbeInterval{5};
    static constexpr int kProbeFailuresTolerated = 3;
    // The host the probes ask about: the build's reachability host
    // (KXNetworkReachability::defaultHost).
    static std::string probeHost();
    // The unreachable checks probeNetworkTolerant has counted.
    static int probeFailures();
    // One check of a host: its reachability flags (may block).
    using ReachabilityFlagsSource = std::function<std::uint32_t(const std::string& host)>;
    // Replaces the probes' check (tests); an empty function, and
    // resetForTesting, restore platform::Reachability::flagsForHost.
    static void setReachabilityFlagsSource(ReachabilityFlagsSource source);
    // Clears the stop flag and starts a thread whose body returns at once; a
    // thread held from an earlier start is joined first. Any thread.
    void startWorkerThread();
    // Sets the stop flag and joins the thread held, if any. The destructor
    // joins it as well.
    void stopWorkerThread();
    bool workerStopRequested() const { return m_workerStop.load(); }
    bool holdsWorkerThread() const;

    // The handlers (copies; null when absent).
    std::shared_ptr<im_message> messageHandler() const;
    std::shared_ptr<im_groupiq> groupIqHandler() const;
    std::shared_ptr<im_discuss> discussHandler() const;
    std::shared_ptr<im_customiq> customIqHandler() const;
    std::shared_ptr<im_transfile> transFileHandler() const;
    std::shared_ptr<im_transfile_ability> transFileAbilityHandler() const;

private:
    struct Passkey {};

public:
    explicit XmppProxy(Passkey);

private:
    // Lifecycle internals (proxy queue).
    bool connectServer(const std::string& domain);
    void releaseClient();
    void createIqHandlers();
    void doReconnect();
    void checkLoginDeadline();
    void raiseDisconnected(std::int32_t reason);

    // Pump internals.
    void postRead(const std::shared_ptr<XmppClient>& client);
    void readSocket(const std::shared_ptr<XmppClient>& client);
    void pingIfDue(const std::shared_ptr<XmppClient>& client);
    void runTasks(const std::shared_ptr<XmppClient>& client);
    void messageHeartBeat(const std::shared_ptr<XmppClient>& client);
    // `dropsSeen`: the drops reported when the presence was asked for.
    void reconnectIfDown(UserPresence presence, std::uint64_t dropsSeen);
    // A presence read once the stream's end was asked for: dropped.
    bool droppedAtStreamEnd(const xmpp::Tag& tag) const;
    void processOnProxyQueue(std::uint64_t generation, xmpp::Tag* copy, const std::optional<std::string>& text);

    // Task bodies.
    void applyPresence(UserPresence presence);
    void sendChatTask(const TMessage& message);
    void sendReceiveOverTask(const TMessage& message);
    void appendFileTask(TFileMessage message, void (XmppProxy::*task)(const TFileMessage&));
    void handOverFile(SentLine::Kind kind, TFileMessage message);
    void handOverText(SentLine::Kind kind, const std::string& id, const std::string& target, const std::string& body,
                      const std::vector<std::string>& pictures);
    void sendChatFileTask(const TFileMessage& message);
    void sendDiscussFileTask(const TFileMessage& message);
    void sendGroupFileTask(const TFileMessage& message);
    void sendStanzaTask(std::unique_ptr<xmpp::Tag> tag);
    void fetchVCardTask(const std::string& jid);

    void clearForTesting();
    // The probes' times, their failure count and check, the worker thread
    // (xmppproxy_dormant.cpp).
    void clearDormantForTesting();
    // Whether a probe whose last check was at `last` checks now (it then
    // records now; a first call only starts the time).
    bool probeDue(std::optional<platform::Clock::time_point>& last);
    // One check of probeHost() through the flags source.
    static bool networkReachable();
    // Joins (from the thread itself: detaches) the worker; m_workerMutex held.
    void joinWorkerLocked();
    void endStreamOnQueue(std::function<void()> done);
    // The stream's end is over (proxy queue): the waiting `done`s run.
    void finishStreamEnd();
    // Sends the account's unconfirmed lines again (proxy queue, connected).
    void resendUnconfirmed(const std::shared_ptr<XmppClient>& client);
    // A line handed over: written to the journal, then kept and issued, or
    // not sent when the journal could not take it.
    void handOver(SentLine line);
    // Runs the line's settling asked for in whenLineWritten (any thread).
    void settleLine(const std::string& seqId, const JournalWrite& written);
    // Sends a line through its own path (any thread).
    void issue(const SentLine& line);
    // The journal of `account` from now on (proxy queue), opened once per
    // account and file in the process: a journal that cannot be opened is
    // read for its lines and not tried again (lines taken in twice would
    // go twice); lines typed meanwhile are refused.
    void openJournal(const std::string& account);
    // The account lines go for: the client's own, else the journal's.
    std::string lineAccount() const;
    // Reports what became of the lines sent at the start (sendLinesLeft).
    void reportLinesLeft(const LinesLeftSent& outcome) const;
    // Posts the pending set when it changed (proxy queue).
    void announcePending();
    // With lines of the stream not yet answered (a server not known to
    // confirm): sends the request whose answer shows that they arrived
    // (proxy queue). `again`: also when the lines were asked about before.
    // The request's mark (0: none went).
    std::uint64_t askLineAnswer(const std::shared_ptr<XmppClient>& client, bool again = false);
    // Runs `then` on the proxy queue once the lines of the stream are
    // answered: a request goes now and `then` runs at its answer, after
    // kLineAnswerWait, or when the stream ends, whichever comes first; at
    // once when no line waits (proxy queue).
    void afterLineAnswers(std::function<void()> then);
    // The server answered the request of `mark` on `connection` (proxy
    // queue): its lines arrived, and the waits it ends run.
    void linesAnswered(std::uint64_t connection, std::uint64_t mark);
    // Runs the waits of afterLineAnswers that `connection` and `mark` end
    // (every wait with `all`).
    void endLineAnswerWaits(std::uint64_t connection, std::uint64_t mark, bool all);
    // The stream's end proper, once its lines are answered (proxy queue).
    void closeStreamForEnd(std::uint64_t generation);
    // What waits to be sent goes on the stream of the client of
    // `generation` now (receipts of lines just stored, lines just typed),
    // as ticks would send it (proxy queue).
    void sendWaitingTasks(std::uint64_t generation);
    // A connection whose ping went unanswered is ended and reported lost.
    void dropSilentConnection(const std::shared_ptr<XmppClient>& client);
    std::chrono::seconds pingInterval() const { return std::chrono::seconds(m_pingIntervalSeconds.load()); }
    std::chrono::seconds pingTimeout() const { return std::chrono::seconds(m_pingTimeoutSeconds.load()); }
    // Whether a ping is due now (the interval, or a line waiting with a
    // silent stream).
    bool pingDue(platform::Clock::time_point now) const;

    // Guards the client fields and the handler fields: readers on other
    // threads take copies.
    mutable std::mutex m_mutex;
    std::shared_ptr<XmppClient> m_client;
    std::shared_ptr<XmppClient> m_parkedClient;
    std::shared_ptr<im_message> m_message;
    std::shared_ptr<im_groupiq> m_groupIq;
    std::shared_ptr<im_discuss> m_discuss;
    std::shared_ptr<im_customiq> m_customIq;
    std::shared_ptr<im_transfile> m_transFile;
    std::shared_ptr<im_transfile_ability> m_transFileAbility;

    std::atomic<ProxyState> m_state{ProxyState::Idle};
    std::atomic<bool> m_userStarted{true};
    std::atomic<bool> m_streamUp{false};
    std::atomic<UserPresence> m_presence{0};
    std::atomic<std::int32_t> m_reconnectCount{0};
    // Proxy queue only.
    std::string m_user;
    std::string m_password;

    // The client whose read runs on this thread (socket queue), so that a
    // disconnect reported by a client released meanwhile is told apart.
    static thread_local std::uint64_t s_readingGeneration;

    // The generation of the current client (0: none).
    std::atomic<std::uint64_t> m_clientGeneration{0};
    // Set while a read step is posted and not finished.
    std::atomic<bool> m_readPending{false};
    std::atomic<std::uint64_t> m_readCount{0};
    std::atomic<int> m_readTimeoutUs{kReadTimeoutUs};
    // The keep-alive's last ping (platform clock ticks), valid once set;
    // unset until the first check. Written on the proxy queue only.
    std::atomic<bool> m_lastPingSet{false};
    std::atomic<std::chrono::steady_clock::rep> m_lastPingRep{0};
    // The ping waiting for an answer (0: none), the last data read (of the
    // current client), the keep-alive's settings.
    std::atomic<std::chrono::steady_clock::rep> m_pingSentRep{0};
    std::atomic<std::chrono::steady_clock::rep> m_lastReceivedRep{0};
    std::atomic<std::int64_t> m_pingIntervalSeconds{kPingInterval.count()};
    std::atomic<std::int64_t> m_pingTimeoutSeconds{kPingTimeout.count()};
    // When the current login or reconnection started its connect (platform
    // clock ticks; 0 once it completed or ended), and which of the two it is.
    std::atomic<std::chrono::steady_clock::rep> m_loginStartedRep{0};
    std::atomic<bool> m_loginIsReconnect{false};
    // Set by onDisconnect: whether a disconnect the proxy started was reported.
    std::atomic<bool> m_connectReported{false};
    // The disconnections reported to the application so far: a presence
    // asked for before the latest one does not sign in again.
    std::atomic<std::uint64_t> m_dropsReported{0};

    // The lines sent and not yet confirmed, process-wide: a lost
    // connection's are sent again on the account's next connection.
    UnconfirmedLines m_unconfirmed;
    // What runs once a line handed over is written (whenLineWritten), by
    // seq_id; its own lock, held only to find or add one.
    std::mutex m_settleMutex;
    std::map<std::string, std::function<void(const JournalWrite&)>> m_settles;
    // The journal last tried (its file and account), why it could not be
    // opened, and the lines it gave back (guarded by m_journalMutex).
    mutable std::mutex m_journalMutex;
    std::string m_journalTried;
    JournalWrite m_journalFailure;
    std::vector<SentLine> m_takenIn;
    // The delivered ids of the account last signed in, handed to each of its
    // connections' message handlers (proxy queue only).
    std::shared_ptr<SeenMessageIds> m_seenIds;
    std::string m_seenIdsUser;
    // The account's receipts waiting for the history (with the mode on),
    // made with m_seenIds; guarded by m_mutex, since the application
    // answers from its own threads.
    std::shared_ptr<LineReceipts> m_lineReceipts;
    std::atomic<bool> m_receiptsAwaitStorage{false};
    // The stream's end: set from its start to its finish; the callers'
    // `done`s (proxy queue only).
    std::atomic<bool> m_endingStream{false};
    // Set as soon as the stream's end is asked for (any thread), before its
    // start reaches the proxy queue, until its finish: the presences read
    // from then on, and those queued before it, are dropped unhandled (a
    // process on its way out, after a flood of presences, spent half a
    // second handling them); every other element is still handled.
    std::atomic<bool> m_streamEndAsked{false};
    std::vector<std::function<void()>> m_streamEndDone;
    // The requests sent after lines, and what waits for their answers
    // (proxy queue only).
    std::unique_ptr<LineAnswerRequests> m_lineAnswers;
    struct LineAnswerWait {
        std::uint64_t connection = 0;
        std::uint64_t mark = 0;
        std::function<void()> then;
    };
    std::vector<std::shared_ptr<LineAnswerWait>> m_lineAnswerWaits;

    // The four task lists; they outlive logins and reconnections.
    ProxyTaskLists m_tasks;

    // The probes' last checks: unset until the first call (guarded by
    // m_probeMutex).
    std::mutex m_probeMutex;
    std::optional<platform::Clock::time_point> m_lastNetworkProbe;
    std::optional<platform::Clock::time_point> m_lastTolerantProbe;
    // The worker thread of startWorkerThread and its stop flag; m_workerMutex
    // guards the thread object.
    mutable std::mutex m_workerMutex;
    std::thread m_worker;
    std::atomic<bool> m_workerStop{false};
};
