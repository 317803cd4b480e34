// XmppProxy without a server: the offline-reason mapping, the query
// normalisation, the log forms, the no-client and refused-connection paths,
// the element hop between the queues and the raw send gate.
#include <atomic>
#include <condition_variable>
#include <thread>

#include "core/model/basenode.h"
#include "core/model/discussnode.h"
#include "core/model/groupnode.h"
#include "core/model/saasappnode.h"
#include "tests/core/proxytestsupport.h"
#include "xmpp/xml/tag.h"

namespace {

using proxytest::Gate;
using proxytest::ProxyFixture;
using proxytest::RefusingPort;
using namespace std::chrono_literals;

// The two expected answers differ for library reasons 19 and 20 alone: 11 and 12 from the
// organisation's own service, 131 from another. The value -1 lies outside the listed reasons and
// gives 99. No client is passed, so the mapping has to work from the reason and the flag.
TEST(XmppProxyReasons, EveryLibraryReasonMapsToItsOfflineReason) {
    const struct {
        int library;
        int offline;
        int offlineOnAnotherServer;  // a service not known as the organisation's
    } rows[] = {
        {0, 100, 100},  {1, 0, 0},      {2, 102, 102},  {3, 1, 1},      {7, 1, 1},      {8, 108, 108},
        {9, 1, 1},      {10, 1, 1},     {16, 116, 116}, {17, 7, 7},     {18, 118, 118}, {19, 11, 131},
        {20, 12, 131},  {21, 121, 121}, {22, 122, 122}, {23, 1, 1},     {24, 14, 14},   {25, 15, 15},
        {26, 16, 16},   {27, 17, 17},   {28, 18, 18},   {29, 19, 19},   {30, 20, 20},   {31, 131, 131},
        {32, 132, 132}, {33, 133, 133}, {34, 134, 134}, {35, 135, 135}, {-1, 99, 99},
    };
    for (const auto& row : rows) {
        const auto e = static_cast<xmpp::ConnectionError>(row.library);
        EXPECT_EQ(XmppProxy::mapDisconnectReason(e, nullptr, true), row.offline) << "library reason " << row.library;
        EXPECT_EQ(XmppProxy::mapDisconnectReason(e, nullptr, false), row.offlineOnAnotherServer)
            << "library reason " << row.library << " from a server not known as the organisation's";
    }
}

// An authentication failure is told by the cause the stream recorded: a
// wrong password, one of the service's own refusals (the same reason as at
// binding), or the sign-in refused for another cause, never "offline".
TEST(XmppProxyReasons, AnAuthenticationFailureMapsByItsRecordedCause) {
    // The service's refusals give 14 to 17, the same numbers that library reasons 24 to 27 map to
    // in the table above. A rejected password gives 3, and the remaining causes listed give 116.
    // The last two refusals are crossed: AuthOffline2 gives 16 and AuthOffline1 gives 17.
    const struct {
        xmpp::AuthError cause;
        int offline;
    } rows[] = {
        {xmpp::SaslNotAuthorized, 3},      {xmpp::NonSaslNotAuthorized, 3}, {xmpp::AuthIpLimit, 14},
        {xmpp::AuthClientNotAllowed, 15},  {xmpp::AuthOffline2, 16},        {xmpp::AuthOffline1, 17},
        {xmpp::AuthErrorUndefined, 116},   {xmpp::SaslAborted, 116},        {xmpp::SaslTemporaryAuthFailure, 116},
        {xmpp::SaslInvalidMechanism, 116}, {xmpp::NonSaslConflict, 116},    {xmpp::NonSaslNotAcceptable, 116},
    };
    XmppClient client("example.com");
    for (const auto& row : rows) {
        client.setAuthError(row.cause);
        EXPECT_EQ(XmppProxy::mapDisconnectReason(xmpp::ConnAuthenticationFailed, &client, true), row.offline)
            << "cause " << row.cause;
    }
}

TEST(XmppProxyQuery, SearchQueriesAreTrimmedLowerCasedAndTellNumberSearches) {
    // Digits alone do not make a number search: "12" is too short and "123" is accepted. The test
    // is made after trimming, as " 12345\t" shows. Lower-casing turns "Zh" into "zh" and leaves
    // the bytes of the Chinese character after it unchanged.
    const struct {
        const char* query;
        const char* key;
        bool digitsOnly;
    } rows[] = {
        {" 12345\t", "12345", true},
        {"12", "12", false},
        {"123", "123", true},
        {"12a45", "12a45", false},
        {"ABC", "abc", false},
        {"   ", "", false},
        {"", "", false},
        {"Zh\xe5\xbc\xa0", "zh\xe5\xbc\xa0", false},
    };
    for (const auto& row : rows) {
        // Preset to the opposite of the expected answer, so a call that leaves the flag unwritten
        // fails.
        bool digits = !row.digitsOnly;
        EXPECT_EQ(XmppProxy::normalizeQuery(row.query, &digits), row.key) << row.query;
        EXPECT_EQ(digits, row.digitsOnly) << row.query;
    }
}

class XmppProxyTest : public ProxyFixture {
protected:
    // A login whose connect is refused: the client exists, its connection is down.
    void refusedLogin() {
        GlobalConfig::instance().setPort(m_refusing.port());
        // The login answers false because the connect fails at once, but the client made for it
        // stays, and the tests below build on that. A fatal assertion here ends just this helper.
        ASSERT_FALSE(login("alice", "secret"));
        ASSERT_NE(proxy->client(), nullptr);
    }

    RefusingPort m_refusing;
};

TEST_F(XmppProxyTest, WithoutAClientLogoutReconnectAndTheTickDoNothing) {
    onProxy([&] {
        proxy->logout();
        proxy->logoutQuietly();
        proxy->reconnect();
        proxy->heartBeat();
    });
    // The tick has to cope with a missing client as well; the read count of zero below shows that
    // it tried no read.
    tick();
    EXPECT_TRUE(events->events().empty());
    EXPECT_EQ(proxy->state(), ProxyState::Idle);
    EXPECT_EQ(proxy->client(), nullptr);
    EXPECT_EQ(proxy->readCount(), 0u);
}

TEST_F(XmppProxyTest, RequestsWithoutHandlersOrNodesDoNothing) {
    EXPECT_EQ(proxy->findGroup("g1"), nullptr);
    EXPECT_EQ(proxy->findDiscussion("d1"), nullptr);
    EXPECT_EQ(proxy->addGroupMember("g1", "bob@x", "Bob"), nullptr);
    EXPECT_EQ(proxy->answerGroupInvitation("g1", "G", "bob@x", "Bob", true), nullptr);
    proxy->requestGroupList();
    proxy->requestDiscussList();
    proxy->requestSaasList();
    proxy->queryTransferAbility("bob@x");
    proxy->replayGroupMessages("g1");
    proxy->sendDiscussMessage("id", "d1", "body", {});
    // No own node yet: nothing to update, nothing to store.
    proxy->storeOwnPhones("1", "2", "3");
    std::vector<std::shared_ptr<BaseNode>> a1, a2, a3;
    std::vector<std::shared_ptr<GroupNode>> a4;
    std::vector<std::shared_ptr<DiscussNode>> a5;
    std::vector<std::shared_ptr<SAASAppNode>> a6;
    proxy->search(" Bob ", a1, a2, a3, a4, a5, a6);
    EXPECT_TRUE(a1.empty() && a2.empty() && a3.empty() && a4.empty() && a5.empty() && a6.empty());
}

TEST_F(XmppProxyTest, RefusedLoginReportsOfflineReasonOneAndKeepsTheClient) {
    refusedLogin();
    EXPECT_EQ(proxy->state(), ProxyState::Disconnected);
    EXPECT_FALSE(proxy->isLoggedIn());
    EXPECT_FALSE(proxy->streamUp());
    EXPECT_EQ(events->events(), (std::vector<std::string>{"disconnected:1"}));
    // The process-wide handlers exist from the first connect on.
    EXPECT_NE(proxy->groupIqHandler(), nullptr);
    EXPECT_NE(proxy->discussHandler(), nullptr);
    EXPECT_NE(proxy->customIqHandler(), nullptr);
    EXPECT_NE(proxy->messageHandler(), nullptr);
}

TEST_F(XmppProxyTest, ASecondLoginKeepsTheProcessHandlersAndReplacesThePerClientOnes) {
    refusedLogin();
    const auto groupIq = proxy->groupIqHandler();
    const auto message = proxy->messageHandler();
    // A weak pointer watches the first client without keeping it alive. The second login parks
    // that client and the third deletes it, so lock() gives an object after the one and null after
    // the other.
    std::weak_ptr<XmppClient> first = proxy->client();
    ASSERT_FALSE(login("alice", "secret"));
    EXPECT_EQ(proxy->groupIqHandler(), groupIq);
    EXPECT_NE(proxy->messageHandler(), message);
    EXPECT_NE(proxy->client(), first.lock());
    EXPECT_NE(first.lock(), nullptr) << "the released client stays parked until the next release";
    ASSERT_FALSE(login("alice", "secret"));
    EXPECT_EQ(first.lock(), nullptr) << "the next release deletes the parked client";
}

TEST_F(XmppProxyTest, ReconnectThatCannotStartReportsStartDisconnectAndFailure) {
    refusedLogin();
    events->clear();
    onProxy([&] { proxy->reconnect(); });
    deliver();
    // The attempt is announced, then its lost connection with reason 1, then the failure. The
    // count stays at 1 after a failed attempt; a completed login sets it back to 0.
    EXPECT_EQ(events->events(), (std::vector<std::string>{"startReconnect", "disconnected:1", "ReconnectFailed"}));
    EXPECT_EQ(proxy->state(), ProxyState::Disconnected);
    EXPECT_EQ(proxy->reconnectCount(), 1);
}

TEST_F(XmppProxyTest, ReconnectDoesNothingWhileTheUserWantsToBeOffline) {
    refusedLogin();
    // 0 and 6 are the wanted values that mean offline. Both ways into a reconnection, the direct
    // call and the presence change, have to keep quiet for them.
    for (int wanted : {0, 6}) {
        events->clear();
        core->setWantsPresence(wanted);
        onProxy([&] { proxy->reconnect(); });
        // A presence change to offline asks for no reconnection either.
        proxy->changePresence(wanted);
        // The proxy queue has to be emptied before the main loop delivers. The other way round,
        // events still to be posted would be missed and the check would pass for the wrong reason.
        drainProxy();
        deliver();
        EXPECT_TRUE(events->events().empty()) << "wanted " << wanted;
        EXPECT_EQ(proxy->reconnectCount(), 0);
    }
}

TEST_F(XmppProxyTest, PresenceChangeWhileDownStartsAReconnectionAtOnce) {
    refusedLogin();
    events->clear();
    proxy->changePresence(4);
    drainProxy();
    deliver();
    EXPECT_EQ(events->events(), (std::vector<std::string>{"startReconnect", "disconnected:1", "ReconnectFailed"}));
    EXPECT_EQ(proxy->taskLists().presenceCount(), 1u) << "the presence waits for a connected tick";
}

TEST_F(XmppProxyTest, CompletedLoginQueuesTheWantedPresenceByTheTable) {
    // 1, 4, 5 and 255 are applied as they are, 3 is applied as 5, and 2, 7, 0 and 6 queue nothing.
    const struct {
        int wanted;
        int applied;  // -1: nothing queued
    } rows[] = {{1, 1}, {3, 5}, {4, 4}, {5, 5}, {255, 255}, {2, -1}, {7, -1}, {0, -1}, {6, -1}};
    refusedLogin();
    for (const auto& row : rows) {
        proxy->taskLists().clear();
        core->setWantsPresence(row.wanted);
        // Calls the connect handler directly, as if the server had accepted the login; no server
        // takes part, and the connect before it was refused.
        onProxy([&] { proxy->onConnect(); });
        EXPECT_EQ(proxy->taskLists().presenceCount(), row.applied < 0 ? 0u : 1u) << "wanted " << row.wanted;
        if (row.applied < 0) continue;
        // Run the queued presence task as a connected tick would.
        onProxy([&] { proxy->taskLists().runTick(ProxyState::Connected); });
        EXPECT_EQ(proxy->presence(), row.applied) << "wanted " << row.wanted;
    }
}

TEST_F(XmppProxyTest, CompletedLoginReportsLoginResultFirstAndReconnectSuccessAfterAReconnection) {
    refusedLogin();
    core->setWantsPresence(2);  // re-applies nothing, so no reconnection follows
    events->clear();
    onProxy([&] { proxy->onConnect(); });
    deliver();
    EXPECT_EQ(events->events(), (std::vector<std::string>{"LoginResult:0"}));
    EXPECT_TRUE(proxy->isLoggedIn());
    EXPECT_TRUE(core->isLoginUser());
    // The follow-ups are queued: the own vCard waits on the vCard list.
    EXPECT_EQ(proxy->taskLists().vCardCount(), 1u);

    // Ends the pretended session so that a reconnection can start; the clear below throws away the
    // events of this step.
    onProxy([&] { proxy->onDisconnect(xmpp::ConnIoError); });
    deliver();
    events->clear();
    onProxy([&] { proxy->reconnect(); });  // fails at once; the count is now 1
    EXPECT_EQ(proxy->reconnectCount(), 1);
    // The same handler reports differently after a reconnection attempt: it tells ReconnectSuccess
    // instead of LoginResult:0 and sets the count back to 0. The list checked next also holds the
    // three events of the failed attempt.
    onProxy([&] { proxy->onConnect(); });
    deliver();
    EXPECT_EQ(events->events(),
              (std::vector<std::string>{"startReconnect", "disconnected:1", "ReconnectFailed", "ReconnectSuccess"}));
    EXPECT_EQ(proxy->reconnectCount(), 0);
}

TEST_F(XmppProxyTest, LogLinesTakeTheirFormFromTheAreaAlone) {
    imXmppDelegateCenter::instance()->setLoggerDelegate(events);
    // The area bits pick the form: 0x2000 alone is read, 0x4000 alone is send, and both together
    // (0x6000) or neither (0x4) give info. The first argument varies without effect, and the empty
    // text in the fifth call yields no line, so five calls leave four lines.
    proxy->handleLog(0, 0x2000, "<a/>", 1, "a");
    proxy->handleLog(2, 0x4000, "<b/>", 0, "");
    proxy->handleLog(0, 0x6000, "both", 0, "");
    proxy->handleLog(1, 0x4, "plain", 0, "");
    proxy->handleLog(0, 0x2000, "", 0, "");
    deliver();
    EXPECT_EQ(events->logs(), (std::vector<std::string>{"read <<<<<<\n<a/>", "send >>>>>>\n<b/>", "info ======\nboth",
                                                        "info ======\nplain"}));
    EXPECT_TRUE(proxy->onCertificate(xmpp::CertificateInfo()));

    // A delegate that does not take the lines is sent none: nothing crosses
    // to the main thread, so not even the delivery is left to drop them.
    struct NoLines : RVLoggerProtocol {
        // Declines the log event alone and accepts the others, so the proxy can find out before it
        // posts anything. The counter would show a line that got through all the same.
        bool respondsTo(RVEvent event) const override { return event != RVEvent::HandleLogger; }
        void HandleLogger(const OptionalText&) override { ++lines; }
        int lines = 0;
    };
    const auto quiet = std::make_shared<NoLines>();
    EXPECT_TRUE(proxy->takesLines(xmpp::LogDebug, xmpp::AreaXmlIncoming));
    imXmppDelegateCenter::instance()->setLoggerDelegate(quiet);
    EXPECT_FALSE(proxy->takesLines(xmpp::LogDebug, xmpp::AreaXmlIncoming));
    proxy->handleLog(0, 0x2000, "<a/>", 1, "a");
    // Has to be checked before deliver(), which would empty the queue and hide a posted line.
    EXPECT_EQ(loop().pendingCount(), 0u);
    deliver();
    EXPECT_EQ(quiet->lines, 0);
    imXmppDelegateCenter::instance()->setLoggerDelegate(nullptr);
    EXPECT_FALSE(proxy->takesLines(xmpp::LogDebug, xmpp::AreaXmlIncoming));
    imXmppDelegateCenter::instance()->setLoggerDelegate(events);
}

TEST_F(XmppProxyTest, RawSendsOfEmptyDataStaleClientsOrDownConnectionsReportTrueAndSendNothing) {
    refusedLogin();
    auto current = proxy->client();
    // True is also the answer when nothing is sent, so a caller cannot read it as proof that the
    // data went out. The cases are empty text, a connection that is down, a client that is not the
    // current one, and null.
    EXPECT_TRUE(proxy->sendRawData(current.get(), ""));
    EXPECT_TRUE(proxy->sendRawData(current.get(), "<presence/>")) << "connection down";
    XmppClient stale("example.org");
    EXPECT_TRUE(proxy->sendRawData(&stale, "<presence/>"));
    EXPECT_TRUE(proxy->sendRawData(nullptr, "<presence/>"));
}

TEST_F(XmppProxyTest, ElementsFromTheSocketSideAreProcessedOnTheProxyQueueFromTheirContents) {
    refusedLogin();
    auto current = proxy->client();
    xmpp::Tag tag("message");
    tag.setAttribute("from", "bob@example.org/x");
    new xmpp::Tag(&tag, "body", "hi");
    proxy->dispatchTag(current.get(), &tag);  // from the test thread: posted
    proxy->dispatchTag(current.get(), nullptr);
    drainProxy();
    EXPECT_EQ(current->getStatistics().totalStanzasReceived, 1);
    // The parser drops its element once delivered: the children crossed
    // rather than a copy of them, and the attributes stay.
    EXPECT_TRUE(tag.childList().empty());
    EXPECT_EQ(tag.attributeValue("from"), "bob@example.org/x");

    // A client that is not the current one is not listened to at all.
    XmppClient stale("example.org");
    proxy->dispatchTag(&stale, &tag);
    proxy->dispatchTagWithText(&stale, &tag, "text");
    drainProxy();
    EXPECT_EQ(stale.getStatistics().totalStanzasReceived, 0);
    EXPECT_EQ(current->getStatistics().totalStanzasReceived, 1);

    // On the proxy queue itself the element is processed at once.
    onProxy([&] {
        proxy->dispatchTag(current.get(), &tag);
        // Checked inside the same task, so the count can have reached 2 only if the call processed
        // the element before returning; a posted element would still be waiting behind this task.
        EXPECT_EQ(current->getStatistics().totalStanzasReceived, 2);
    });
}

TEST_F(XmppProxyTest, AnElementPostedForAClientReleasedBeforeItRunsIsDropped) {
    refusedLogin();
    auto first = proxy->client();
    Gate gate;
    // Holds the proxy queue at the gate and then logs in again within the same task, so an element
    // dispatched meanwhile comes after the replacement in the queue.
    core->proxyQueue()->callInDispatchQueue([&] {
        gate.wait();
        // A new login replaces the client while the element waits behind us.
        proxy->login("alice", "secret", 1, true);
    });
    // Waits until the task is really running; otherwise the element might be queued ahead of it
    // and reach the first client.
    gate.waitEntered();
    xmpp::Tag tag("message");
    new xmpp::Tag(&tag, "body", "late");
    // At this moment first is still the current client, so a check made when posting lets the
    // element through. The client has to be compared again when the element runs.
    proxy->dispatchTag(first.get(), &tag);
    gate.open();
    drainProxy();
    auto second = proxy->client();
    ASSERT_NE(second, first);
    EXPECT_EQ(first->getStatistics().totalStanzasReceived, 0);
    EXPECT_EQ(second->getStatistics().totalStanzasReceived, 0) << "never handed to the new client";
}

TEST_F(XmppProxyTest, ManyThreadsAppendWhileTheProxyLogsInAgain) {
    // Appending, forwarding and reading the client from other threads while
    // the proxy queue replaces the client: a race check for the sanitizers.
    refusedLogin();
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200 && !stop.load(); ++i) {
                proxy->sendTag(new xmpp::Tag("presence"));
                proxy->sendMessage("id", "bob@x", "hi", {"p1"});
                proxy->fetchVCard("bob@x");
                proxy->sendGroupMessage("id", "g", "b", {});
                proxy->queryTransferAbility("bob@x");
                if (auto c = proxy->client()) (void)c->connectionState();
                (void)t;
            }
        });
    for (int i = 0; i < 20; ++i) {
        onProxy([&] { proxy->login("alice", "secret", 1, true); });
        tick(false);
    }
    stop.store(true);
    for (auto& thread : threads) thread.join();
    deliver();
    // One report from refusedLogin and one from each of the 20 logins in the loop make 21, so the
    // requests from the other threads must not set off further attempts.
    EXPECT_EQ(events->count("disconnected:1"), 21u);
}

class XmppProxyVirtualTime : public ProxyFixture {
protected:
    bool useVirtualClock() const override { return true; }
};

TEST_F(XmppProxyVirtualTime, EmptyServerSettingFailsTheLoginWithoutAnyReportThenOrLater) {
    GlobalConfig::instance().setLoginServer("");
    EXPECT_FALSE(login("alice", "secret"));
    EXPECT_EQ(proxy->state(), ProxyState::Idle);
    // The loop walks the virtual clock past the login timeout plus one second, which shows that no
    // timer was left behind to report a failure later. The ticks have to move the clock, or the
    // loop would not end.
    const auto start = loop().now();
    while (loop().now() - start <= XmppProxy::kLoginTimeout + 1s) tick(false);
    deliver();
    EXPECT_TRUE(events->events().empty());
    EXPECT_EQ(proxy->state(), ProxyState::Idle);
    // A client exists although the state is Idle, so the presence of a client is no sign that a
    // login is under way.
    EXPECT_NE(proxy->client(), nullptr);
}

}  // namespace
