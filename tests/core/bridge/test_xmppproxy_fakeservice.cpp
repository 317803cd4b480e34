// XmppProxy end to end against the fake service over loopback TCP, driven
// only by the core manager's heartbeat on a test main loop: the first login
// and its follow-ups, the offline reasons, reconnection with the presence
// re-query, the keep-alive ping, the login deadline and the own card's wait
// on a virtual clock, the single outstanding read, a throwing task, and
// rapid re-logins.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <sstream>

#include "core/bridge/bridgenotices.h"
#include "core/handlers/linejournal.h"
#include "core/model/basenode.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "tests/core/proxytestsupport.h"
#include "tests/support/fakeserviceclient.h"
#include "tests/support/jsonobject.h"
#include "tests/support/temphome.h"
#include "tests/support/threadwakes.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/tag.h"

namespace {

using fakeint::findEntry;
using fakeint::serviceLog;
using kxtest::JsonObject;
using proxytest::Gate;
using namespace std::chrono_literals;

class ProxyFakeService : public fakeint::FakeServiceSuiteOf<proxytest::ProxyFixture> {
protected:
    void SetUp() override {
        FakeServiceSuiteOf::SetUp();
        if (HasFatalFailure()) return;
        GlobalConfig::instance().setPort(service_->xmppPort());
    }

    static std::string jidOf(const std::string& user) { return user + "@" + xmpp::SERVICE_DOMAIN; }

    void control(const std::string& request) {
        const std::string reply = service_->control(request);
        ASSERT_TRUE(JsonObject::ok(reply)) << request << " -> " << reply;
    }
    void addAccount(const std::string& user, const std::string& password, const std::string& realname = "") {
        control(JsonObject()
                    .add("cmd", "add_account")
                    .add("user", user)
                    .add("password", password)
                    .add("realname", realname)
                    .str());
    }
    // Ends the service's side of the account's stream.
    void closeStream(const std::string& user) {
        control(JsonObject()
                    .add("cmd", "fault")
                    .add("to", jidOf(user) + "/" + XmppProxy::kResource)
                    .add("close", "</stream:stream>")
                    .str());
    }
    bool tasksIdle() {
        auto& lists = proxy->taskLists();
        return lists.presenceCount() == 0 && lists.messageCount() == 0 && lists.stanzaCount() == 0 &&
               lists.vCardCount() == 0;
    }
    // Whether the service has logged every text, in this order, from the user.
    bool receivedInOrder(const std::string& user, const std::vector<std::string>& texts) {
        const auto log = serviceLog(service(), user);
        int at = 0;
        for (const auto& text : texts) {
            at = findEntry(log, text, at);
            if (at < 0) return false;
            ++at;
        }
        return true;
    }
    std::string dumpLog(const std::string& user) {
        std::string text;
        for (const auto& xml : serviceLog(service(), user)) text += xml + "\n";
        return text;
    }
    // alice and bob have accounts, and the service confirms lines.
    void aliceWritesToBob() {
        addAccount("alice", "secret");
        addAccount("bob", "secret");
        control(R"({"cmd": "routing", "confirm": true})");
    }
    // The core's user name set to alice's, so that her sign-ins keep her
    // journal; the proxy is reset and the name put back when it goes.
    struct AliceJournal {
        std::shared_ptr<KXCoreManager> core;
        std::optional<std::string> user;
        ~AliceJournal() {
            XmppProxy::resetForTesting();
            core->setUserName(user);
        }
    };
    [[nodiscard]] AliceJournal aliceWithJournal() {
        const auto user = core->userName();
        core->setUserName("alice");
        aliceWritesToBob();
        return AliceJournal{core, user};
    }
    bool hasEvent(const std::string& prefix) {
        for (const auto& e : events->events())
            if (e.rfind(prefix, 0) == 0) return true;
        return false;
    }
};

class ProxyFakeServiceVirtualTime : public ProxyFakeService {
protected:
    bool useVirtualClock() const override { return true; }
};

TEST_F(ProxyFakeService, FirstLoginByTheHeartbeatReportsLoginResultAndRunsTheFollowUpsInOrder) {
    addAccount("alice", "secret", "Alice Liddell");
    core->setWantsPresence(3);
    ASSERT_TRUE(loginAndWait("alice", "secret", 1));
    ASSERT_TRUE(tickUntil([&] { return tasksIdle() && proxy->presence() == 5; }));
    deliver();

    const auto got = events->events();
    const auto result = std::find(got.begin(), got.end(), "LoginResult:0");
    ASSERT_NE(result, got.end());
    EXPECT_EQ(std::count(got.begin(), got.end(), "LoginResult:0"), 1);
    const auto name = std::find(got.begin(), got.end(), "onRealName:Alice Liddell");
    EXPECT_LT(name, result) << "the full name comes with the authentication";
    EXPECT_FALSE(hasEvent("disconnected:"));
    EXPECT_EQ(proxy->state(), ProxyState::Connected);
    EXPECT_TRUE(proxy->streamUp());
    EXPECT_TRUE(core->isLoginUser());
    EXPECT_EQ(proxy->client()->ownJid().resource(), "vudaz2008");

    // The requests in their order on the stanza list; the own vCard and the
    // wanted presence (3 -> 5, away) on their own lists.
    EXPECT_TRUE(tickUntil(
        [&] {
            return receivedInOrder("alice", {"netvela:im:group", "netvela:discussion:list", "netvela:saas:list",
                                             "netvela:global:cfg", "netvela:kx:clientinfo"}) &&
                   receivedInOrder("alice", {"jabber:iq:roster", "<presence><show>xa</show>"});
        },
        40))
        << dumpLog("alice");
    const auto log = serviceLog(service(), "alice");
    const int card = findEntry(log, "vcard-temp");
    ASSERT_GE(card, 0) << dumpLog("alice");
    EXPECT_NE(log[card].find("to='" + jidOf("alice") + "'"), std::string::npos) << log[card];
}

TEST_F(ProxyFakeService, EveryWayALoginEndsReachesTheApplicationAsItsOfflineReason) {
    struct Row {
        const char* name;
        const char* setup;  // a control request, or empty
        int reason;
        const char* also = nullptr;  // a second one
    };
    const Row rows[] = {
        {"wrong password", R"({"cmd": "refuse", "user": "carol", "kind": "sasl", "condition": "not-authorized"})", 3},
        {"sasl failure with offline 1", R"({"cmd": "refuse", "user": "carol", "kind": "sasl", "offline": "1"})", 17},
        {"sasl failure with offline 2", R"({"cmd": "refuse", "user": "carol", "kind": "sasl", "offline": "2"})", 16},
        {"legacy wrong password",
         R"({"cmd": "refuse", "user": "carol", "kind": "legacy", "code": "401", "condition": "not-authorized"})", 3,
         R"({"cmd": "fault", "mechanisms": []})"},
        {"malformed request", R"({"cmd": "refuse", "user": "carol", "kind": "sasl", "condition": "malformed-request"})",
         116},
        {"encryption required", R"({"cmd": "fault", "enable": ["tls_required"]})", 114},
        {"no login the client knows", R"({"cmd": "fault", "mechanisms": ["SCRAM-SHA-1"], "disable": ["legacy"]})", 116},
        {"ip limit", R"({"cmd": "refuse", "user": "carol", "kind": "ip-limit"})", 14},
        {"offline condition 2", R"({"cmd": "refuse", "user": "carol", "kind": "offline", "condition": "2"})", 16},
        {"forbidden", R"({"cmd": "refuse", "user": "carol", "kind": "forbidden"})", 17},
        {"domain deleted", R"({"cmd": "refuse", "user": "carol", "kind": "del-domain"})", 19},
        {"user not found", R"({"cmd": "refuse", "user": "carol", "kind": "item-not-found"})", 20},
        {"client not allowed", R"({"cmd": "refuse", "user": "carol", "kind": "not-allowed"})", 15},
        {"offline condition 1", R"({"cmd": "refuse", "user": "carol", "kind": "offline", "condition": "1"})", 17},
        {"offline condition 3", R"({"cmd": "refuse", "user": "carol", "kind": "offline", "condition": "3"})", 18},
        {"offline condition 4", R"({"cmd": "refuse", "user": "carol", "kind": "offline", "condition": "4"})", 19},
        // The service's top-level "error": the account does not exist.
        {"account refusal", R"({"cmd": "refuse", "user": "carol", "kind": "account"})", 4},
        // The standard answers to the resource binding: an error without
        // the bind element, as a plain server sends it. Before the service
        // answered any of the organisation's own queries it is not known as
        // the organisation's: its refusal to bind the connection is said as
        // such, not as the organisation's meanings of the two conditions.
        {"binding refused with code 405",
         R"({"cmd": "refuse", "user": "carol", "kind": "raw", "stage": "bind", "xml": )"
         R"("<iq type='error' id='bind'><error type='auth' code='405'>)"
         R"(<not-allowed xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>"})",
         131},
        {"binding forbidden",
         R"({"cmd": "refuse", "user": "carol", "kind": "raw", "stage": "bind", "xml": )"
         R"("<iq type='error' id='bind'><error type='auth'>)"
         R"(<forbidden xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>"})",
         131},
        // The same refusals with the type a plain server gives them, and
        // the binding's, the session's and the roster's other iq errors:
        // each ends the sign-in at once as refused, saying what was refused
        // (they left it waiting for the login's time limit, reported as a
        // lost connection); one of type "wait" as the server's request for a
        // later sign-in, which is tried again.
        {"binding refused as not allowed",
         R"({"cmd": "refuse", "user": "carol", "kind": "raw", "stage": "bind", "xml": )"
         R"("<iq type='error' id='bind'><error type='cancel' code='405'>)"
         R"(<not-allowed xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>"})",
         131},
        {"binding forbidden, cancel",
         R"({"cmd": "refuse", "user": "carol", "kind": "raw", "stage": "bind", "xml": )"
         R"("<iq type='error' id='bind'><error type='cancel'>)"
         R"(<forbidden xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>"})",
         131},
        {"binding conflict",
         R"({"cmd": "refuse", "user": "carol", "kind": "raw", "stage": "bind", "xml": )"
         R"("<iq type='error' id='bind'><error type='cancel'>)"
         R"(<conflict xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>"})",
         131},
        {"binding a bad request",
         R"({"cmd": "refuse", "user": "carol", "kind": "raw", "stage": "bind", "xml": )"
         R"("<iq type='error' id='bind'><error type='modify'>)"
         R"(<bad-request xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>"})",
         131},
        {"session forbidden",
         R"({"cmd": "refuse", "user": "carol", "kind": "raw", "stage": "session", "xml": )"
         R"("<iq type='error' id='session'><error type='auth'>)"
         R"(<forbidden xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>"})",
         132},
        {"session internal server error",
         R"({"cmd": "refuse", "user": "carol", "kind": "raw", "stage": "session", "xml": )"
         R"("<iq type='error' id='session'><error type='wait'>)"
         R"(<internal-server-error xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>"})",
         134},
        {"roster refused",
         R"({"cmd": "refuse", "user": "carol", "kind": "error", "stage": "roster", "condition": "forbidden", )"
         R"("error_type": "auth"})",
         133},
        {"roster busy",
         R"({"cmd": "refuse", "user": "carol", "kind": "error", "stage": "roster", )"
         R"("condition": "resource-constraint", "error_type": "wait"})",
         134},
        {"legacy conflict",
         R"({"cmd": "refuse", "user": "carol", "kind": "legacy", "code": "409", "condition": "conflict"})", 116,
         R"({"cmd": "fault", "mechanisms": []})"},
        {"legacy forbidden",
         R"({"cmd": "refuse", "user": "carol", "kind": "legacy", "code": "403", "condition": "forbidden"})", 116,
         R"({"cmd": "fault", "mechanisms": []})"},
        {"legacy refusal in place of the SASL success",
         R"({"cmd": "refuse", "user": "carol", "kind": "legacy", "code": "403", "condition": "forbidden"})", 116},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(service().controlOk(R"({"cmd": "reset"})"));
        addAccount("carol", "pw");
        control(row.setup);
        if (row.also) control(row.also);
        events->clear();
        ASSERT_TRUE(login("carol", "pw"));
        // Some 15 s: far within the login's own time limit.
        if (!tickUntil([&] { return hasEvent("disconnected:"); }, 150)) {
            ADD_FAILURE() << "the sign-in did not end";
            continue;
        }
        tick();
        EXPECT_EQ(events->events(), (std::vector<std::string>{"disconnected:" + std::to_string(row.reason)}));
        EXPECT_EQ(proxy->state(), ProxyState::Disconnected);
    }
}

TEST_F(ProxyFakeService, LostStreamOwnLogoutAndConflictGiveOneSevenAndEight) {
    addAccount("alice", "secret");
    ASSERT_TRUE(loginAndWait("alice", "secret"));
    events->clear();
    closeStream("alice");
    ASSERT_TRUE(tickUntil([&] { return hasEvent("disconnected:"); }));
    EXPECT_EQ(events->events(), (std::vector<std::string>{"disconnected:1"}));
    EXPECT_EQ(proxy->state(), ProxyState::Disconnected);

    ASSERT_TRUE(loginAndWait("alice", "secret"));
    events->clear();
    onProxy([&] { proxy->logout(); });
    deliver();
    EXPECT_EQ(events->events(), (std::vector<std::string>{"disconnected:7"}));
    EXPECT_EQ(proxy->presence(), 6);
    EXPECT_EQ(proxy->state(), ProxyState::Disconnected);

    ASSERT_TRUE(loginAndWait("alice", "secret"));
    // Quiet first: a write racing the service's close would end the stream
    // with an I/O error before the stream error is read.
    ASSERT_TRUE(tickUntil([&] { return tasksIdle(); }));
    for (int i = 0; i < 5; ++i) tick();
    events->clear();
    // Another client binds our resource: the service throws us out.
    fakeint::FakeServiceClient other(service(), "alice", "secret", XmppProxy::kResource);
    ASSERT_TRUE(other.login());
    ASSERT_TRUE(tickUntil([&] { return hasEvent("disconnected:"); }));
    EXPECT_EQ(events->events(), (std::vector<std::string>{"disconnected:8"}));
    other.disconnect(xmpp::ConnUserDisconnected);
}

// What ends a signed-in stream that is not the account's business reaches
// the application as a reason of its own: a stream the service wrote
// something unreadable into (broken XML, or bytes that do not inflate on the
// compressed stream) as 108, a stream error about nothing of the account's
// as 0. The standard refusals of the binding, on a reconnection once the
// service answered the organisation's own queries, keep the organisation's
// meaning (the account cannot be used here, or is disabled); from a server
// that never answered them, they say that it refused to bind (131).
TEST_F(ProxyFakeService, EveryWayASignedInStreamEndsReachesTheApplicationAsItsOfflineReason) {
    const std::string stanzas = "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'";
    const std::string notAllowed =
        "<iq type='error' id='bind'><error type='auth' code='405'><not-allowed " + stanzas + "/></error></iq>";
    const std::string forbidden =
        "<iq type='error' id='bind'><error type='auth'><forbidden " + stanzas + "/></error></iq>";
    struct Row {
        const char* name;
        std::string fault;    // a "fault" request for the account's stream, or empty
        std::string refusal;  // a "refuse" request for the reconnection, or empty
        int reason;
        bool plain = false;  // the service answers none of the organisation's queries
    };
    const Row rows[] = {
        {"broken XML", R"("garbage": "<message><body>x</bo></message>")", "", 108},
        // A stored block type that does not exist, at the block boundary
        // each of the service's compressed writes ends on.
        {"compressed bytes that do not inflate", R"("garbage": "\u0006\u0006\u0006", "raw": true)", "", 108},
        {"a stream error not about the account", R"("stream_error": "system-shutdown")", "", 0},
        {"the binding refused with code 405", "", notAllowed, 11},
        {"the binding forbidden", "", forbidden, 12},
        {"a plain server's binding refused with code 405", "", notAllowed, 131, true},
        {"a plain server's binding forbidden", "", forbidden, 131, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(service().controlOk(R"({"cmd": "reset"})"));
        resetSingletons();
        if (row.plain)
            control(R"({"cmd": "fault", "silent": ["netvela:saas:list", "netvela:global:cfg",)"
                    R"( "netvelaim:session:para", "netvelaim:mail:para"]})");
        addAccount("alice", "secret");
        ASSERT_TRUE(loginAndWait("alice", "secret"));
        // Quiet first: the organisation's queries asked (and answered, but
        // not by a plain server), nothing left to write into the stream as
        // it ends.
        ASSERT_TRUE(tickUntil([&] {
            return tasksIdle() && findEntry(serviceLog(service(), "alice"), "netvela:kx:clientinfo") >= 0 &&
                   (row.plain || proxy->unconfirmedLines().confirms());
        }));
        for (int i = 0; i < 5; ++i) tick();
        EXPECT_EQ(proxy->unconfirmedLines().confirms(), !row.plain);
        events->clear();
        if (!row.fault.empty()) {
            control(R"({"cmd": "fault", "to": ")" + jidOf("alice") + "/" + XmppProxy::kResource + R"(", )" + row.fault +
                    "}");
        } else {
            control(JsonObject()
                        .add("cmd", "refuse")
                        .add("user", "alice")
                        .add("kind", "raw")
                        .add("stage", "bind")
                        .add("xml", row.refusal)
                        .str());
            closeStream("alice");
            ASSERT_TRUE(tickUntil([&] { return hasEvent("disconnected:"); }));
            events->clear();
            onProxy([&] { proxy->reconnect(); });
        }
        ASSERT_TRUE(tickUntil([&] { return hasEvent("disconnected:"); }));
        tick();
        std::vector<std::string> got;
        for (const auto& e : events->events())
            if (e.rfind("disconnected:", 0) == 0) got.push_back(e);
        EXPECT_EQ(got, (std::vector<std::string>{"disconnected:" + std::to_string(row.reason)}));
        EXPECT_EQ(proxy->state(), ProxyState::Disconnected);
    }
}

// A presence asked for while the stream was up, whose steps run after the
// stream dropped, signs in no more: the drop is reported, and signing in
// again is the application's rule (or the user's, when another computer took
// the account over: signing in again would throw that one out).
TEST_F(ProxyFakeService, APresenceAskedBeforeTheStreamDroppedDoesNotSignInAgain) {
    addAccount("alice", "secret");
    ASSERT_TRUE(loginAndWait("alice", "secret"));
    ASSERT_TRUE(tickUntil([&] { return tasksIdle(); }));
    events->clear();
    onProxy([&] {
        proxy->changePresence(4);  // its check of the connection runs after this step
        proxy->client()->disconnect(xmpp::ConnIoError);
    });
    drainProxy();
    deliver();
    // The tick that takes the presence task found the stream up.
    onProxy([&] { proxy->taskLists().runTick(ProxyState::Connected); });
    drainProxy();
    deliver();
    EXPECT_EQ(events->events(), (std::vector<std::string>{"disconnected:1"}));
    EXPECT_EQ(proxy->reconnectCount(), 0);
    EXPECT_EQ(proxy->client()->connectionState(), 0);
    EXPECT_EQ(proxy->presence(), 4);

    // Asked for once the drop was reported: a new sign-in.
    onProxy([&] { proxy->changePresence(1); });
    drainProxy();
    deliver();
    EXPECT_EQ(events->events(), (std::vector<std::string>{"disconnected:1", "startReconnect"}));
    EXPECT_TRUE(tickUntil([&] { return proxy->isLoggedIn(); }));
}

TEST_F(ProxyFakeService, ReconnectionReportsSuccessAndRequeriesPresencesInBatchesOfSixteen) {
    const struct {
        int contacts;
        std::vector<int> batches;
    } rows[] = {{34, {16, 16, 3}}, {15, {16}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.contacts);
        ASSERT_TRUE(service().controlOk(R"({"cmd": "reset"})"));
        resetSingletons();
        addAccount("alice", "secret");
        std::ostringstream items;
        for (int i = 0; i < row.contacts; ++i)
            items << (i ? "," : "") << R"({"jid": "u)" << i << "@" << xmpp::SERVICE_DOMAIN
                  << R"(", "subscription": "both"})";
        control(R"({"cmd": "set_roster", "user": "alice", "ver": "v1", "items": [)" + items.str() + "]}");
        ASSERT_TRUE(loginAndWait("alice", "secret"));
        ASSERT_TRUE(tickUntil([&] { return tasksIdle(); }));
        // The contacts and the own node (made when the own vCard arrived).
        ASSERT_TRUE(tickUntil(
            [&] {
                return XmppToolkit::instance()->rosterMapSnapshot().size() ==
                       static_cast<std::size_t>(row.contacts + 1);
            },
            40))
            << XmppToolkit::instance()->rosterMapSnapshot().size();

        // Up: nothing to do.
        events->clear();
        onProxy([&] { proxy->reconnect(); });
        deliver();
        EXPECT_TRUE(events->events().empty());

        closeStream("alice");
        ASSERT_TRUE(tickUntil([&] { return hasEvent("disconnected:"); }));
        events->clear();
        onProxy([&] {
            proxy->reconnect();
            proxy->reconnect();  // already connecting: nothing
        });
        ASSERT_TRUE(tickUntil([&] { return proxy->isLoggedIn(); }));
        deliver();
        EXPECT_EQ(events->events(), (std::vector<std::string>{"startReconnect", "ReconnectSuccess"}));
        EXPECT_EQ(proxy->reconnectCount(), 0);

        std::vector<int> batches;
        const auto collect = [&] {
            batches.clear();
            for (const auto& xml : serviceLog(service(), "alice")) {
                if (xml.find("netvela:get:presence") == std::string::npos) continue;
                const auto open = xml.find("<users>");
                const auto close = xml.find("</users>");
                if (open == std::string::npos || close == std::string::npos) continue;
                const std::string users = xml.substr(open + 7, close - open - 7);
                batches.push_back(static_cast<int>(std::count(users.begin(), users.end(), ',')) + 1);
            }
            return batches.size() >= row.batches.size();
        };
        ASSERT_TRUE(tickUntil(collect, 40));
        tick();
        collect();
        EXPECT_EQ(batches, row.batches);
    }
}

// Nothing in the map, nothing to ask: a roster without contacts and an own
// vCard that never comes (so the own node is never made either).
TEST_F(ProxyFakeService, ReconnectionWithAnEmptyRosterMapSendsNoPresenceQuery) {
    addAccount("alice", "secret");
    control(R"({"cmd": "set_roster", "user": "alice", "ver": "v1", "items": []})");
    control(R"({"cmd": "fault", "silent": ["vcard-temp"]})");
    const auto cardRequests = [&] {
        const auto log = serviceLog(service(), "alice");
        return std::count_if(log.begin(), log.end(),
                             [](const std::string& xml) { return xml.find("vcard-temp") != std::string::npos; });
    };
    ASSERT_TRUE(loginAndWait("alice", "secret"));
    ASSERT_TRUE(tickUntil([&] { return tasksIdle() && cardRequests() == 1; }, 40)) << dumpLog("alice");
    for (int i = 0; i < 5; ++i) tick();
    ASSERT_TRUE(XmppToolkit::instance()->rosterMapSnapshot().empty());

    closeStream("alice");
    ASSERT_TRUE(tickUntil([&] { return hasEvent("disconnected:"); }));
    events->clear();
    onProxy([&] { proxy->reconnect(); });
    ASSERT_TRUE(tickUntil([&] { return proxy->isLoggedIn(); }));
    deliver();
    EXPECT_EQ(events->events(), (std::vector<std::string>{"startReconnect", "ReconnectSuccess"}));
    // A query would go out when the login completes, on the same stream
    // and so before the vCard request that a later tick sends.
    ASSERT_TRUE(tickUntil([&] { return cardRequests() == 2; }, 40)) << dumpLog("alice");
    EXPECT_TRUE(XmppToolkit::instance()->rosterMapSnapshot().empty());
    const auto log = serviceLog(service(), "alice");
    EXPECT_EQ(findEntry(log, "netvela:get:presence"), -1) << dumpLog("alice");
}

// Operations nothing in the client calls. Dropping the connection marks the
// contacts offline and ends the stream as lost (offline reason 1); the
// client stays, so a reconnection takes the account back.
TEST_F(ProxyFakeService, DroppingTheConnectionMarksContactsOfflineAndReportsItLost) {
    addAccount("alice", "secret");
    addAccount("bob", "secret");
    control(R"({"cmd": "set_roster", "user": "alice", "ver": "v1", "items": [{"jid": ")" + jidOf("bob") +
            R"(", "subscription": "both", "groups": ["Team"]}]})");
    fakeint::FakeServiceClient bob(service(), "bob", "secret", "pc");
    ASSERT_TRUE(bob.login());
    bob.send(new xmpp::Tag("presence"));
    bob.pump();
    ASSERT_TRUE(loginAndWait("alice", "secret"));
    ASSERT_TRUE(tickUntil([&] {
        const auto node = XmppToolkit::instance()->findUserNode(jidOf("bob"));
        return node && node->presence() == 1 && !XmppToolkit::instance()->onlineContacts().empty();
    })) << dumpLog("alice");
    const auto client = proxy->client();
    events->clear();

    onProxy([&] { proxy->dropConnection(); });
    deliver();
    EXPECT_EQ(events->events(), (std::vector<std::string>{"disconnected:1"}));
    EXPECT_EQ(proxy->state(), ProxyState::Disconnected);
    EXPECT_FALSE(proxy->streamUp());
    EXPECT_TRUE(XmppToolkit::instance()->onlineContacts().empty());
    EXPECT_EQ(XmppToolkit::instance()->findUserNode(jidOf("bob"))->presence(), 0);
    EXPECT_EQ(proxy->client(), client) << "the client stays for a reconnection";

    events->clear();
    onProxy([&] { proxy->reconnect(); });
    ASSERT_TRUE(tickUntil([&] { return proxy->isLoggedIn(); }));
    deliver();
    EXPECT_EQ(events->events(), (std::vector<std::string>{"startReconnect", "ReconnectSuccess"}));
    bob.disconnect(xmpp::ConnUserDisconnected);
}

// Signing in again from a live stream: a new login of the stored account,
// told as a reconnection. That login is not the user's own, so after its
// stream is lost the next relogin signs in again.
TEST_F(ProxyFakeService, ReloginSignsTheAccountInAgainAsAReconnection) {
    addAccount("alice", "secret");
    ASSERT_TRUE(loginAndWait("alice", "secret"));
    ASSERT_TRUE(tickUntil([&] { return tasksIdle(); }));
    const auto first = proxy->client();
    const auto sessions = [&] {
        const auto log = serviceLog(service(), "alice");
        return std::count_if(log.begin(), log.end(),
                             [](const std::string& xml) { return xml.find("jabber:iq:roster") != std::string::npos; });
    };
    ASSERT_EQ(sessions(), 1);
    for (const bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "after the stream was lost" : "from a live stream");
        if (lost) {
            closeStream("alice");
            ASSERT_TRUE(tickUntil([&] { return hasEvent("disconnected:"); }));
        }
        events->clear();
        onProxy([&] { proxy->relogin(); });
        ASSERT_TRUE(tickUntil([&] { return proxy->isLoggedIn(); }));
        deliver();
        EXPECT_EQ(events->events(), (std::vector<std::string>{"startReconnect", "ReconnectSuccess"}));
        EXPECT_EQ(proxy->reconnectCount(), 0);
        EXPECT_NE(proxy->client(), first);
    }
    EXPECT_EQ(sessions(), 3) << dumpLog("alice");
}

TEST_F(ProxyFakeService, OneReadIsOutstandingAtATime) {
    addAccount("alice", "secret");
    ASSERT_TRUE(loginAndWait("alice", "secret"));
    ASSERT_TRUE(tickUntil([&] { return tasksIdle(); }));
    Gate gate;
    core->socketQueue()->callInDispatchQueue([&] { gate.wait(); });
    gate.waitEntered();
    const auto before = proxy->readCount();
    for (int i = 0; i < 5; ++i) tick(false);
    EXPECT_EQ(proxy->readCount(), before + 1) << "later ticks wait for the read they posted";
    gate.open();
    drainSocket();
    tick(false);
    EXPECT_EQ(proxy->readCount(), before + 2) << "reading resumes once the read is done";
}

TEST_F(ProxyFakeService, AnIdleLoginWakesNoCoreThreadUntilTheServiceSendsSomething) {
    addAccount("alice", "secret");
    ASSERT_TRUE(loginAndWait("alice", "secret"));
    ASSERT_TRUE(tickUntil([&] { return tasksIdle(); }));
    for (int i = 0; i < 5; ++i) tick();
    // The running client's reads: without limit (the fixture's end in 0.1 s).
    proxy->setReadTimeout(XmppProxy::kReadTimeoutUs);
    pid_t reader = 0;
    pid_t stepper = 0;
    core->socketQueue()->theDispatchCallbackQueue()->sync([&] { reader = kxtest::currentThreadId(); });
    onProxy([&] { stepper = kxtest::currentThreadId(); });
    tick(false);  // posts the read that now waits
    std::this_thread::sleep_for(100ms);
    const auto posts = core->heartBeatPostCount();
    const auto reads = proxy->readCount();
    const auto readerBefore = kxtest::threadWakes(::getpid(), reader);
    const auto stepperBefore = kxtest::threadWakes(::getpid(), stepper);
    // Two seconds of heartbeats, 50 ms apart, with nothing to do.
    for (int i = 0; i < 40; ++i) {
        loop().advance(50ms);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(core->heartBeatPostCount(), posts) << "a tick posted a step with nothing due";
    EXPECT_EQ(proxy->readCount(), reads);
    const auto readerAfter = kxtest::threadWakes(::getpid(), reader);
    const auto stepperAfter = kxtest::threadWakes(::getpid(), stepper);
    ASSERT_TRUE(readerBefore && readerAfter && stepperBefore && stepperAfter);
    // A read polling every 0.1 s, or a step each tick, wakes 20 to 40 times.
    EXPECT_LE(*readerAfter - *readerBefore, 3u) << "the socket queue woke with nothing to read";
    EXPECT_LE(*stepperAfter - *stepperBefore, 3u) << "the proxy queue woke with nothing to do";

    // Something arrives: the waiting read takes it at once, and the proxy
    // answers the query with no tick run meanwhile (the next reads end in
    // 0.1 s again, for the fixture's teardown).
    proxy->setReadTimeout(kProxyTestReadTimeoutUs);
    control(JsonObject()
                .add("cmd", "push")
                .add("to", jidOf("alice") + "/" + XmppProxy::kResource)
                .add("xml", "<iq type='get' id='kx-idle-probe' to='" + jidOf("alice") + "/" + XmppProxy::kResource +
                                "'><query xmlns='urn:kx:idle-probe'/></iq>")
                .str());
    const auto pushed = std::chrono::steady_clock::now();
    while (!receivedInOrder("alice", {"kx-idle-probe"}) && std::chrono::steady_clock::now() - pushed < 10s)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(receivedInOrder("alice", {"kx-idle-probe"})) << dumpLog("alice");
    EXPECT_LT(std::chrono::steady_clock::now() - pushed, 5s);
    EXPECT_TRUE(tickUntil([&] { return proxy->readCount() > reads; }));
    EXPECT_TRUE(proxy->isLoggedIn());
}

TEST_F(ProxyFakeService, AThrowingTaskEndsOnlyThatTick) {
    addAccount("alice", "secret");
    ASSERT_TRUE(loginAndWait("alice", "secret"));
    ASSERT_TRUE(tickUntil([&] { return tasksIdle(); }));
    std::mutex mutex;
    std::vector<std::string> ran;
    const auto record = [&](const char* what) {
        return [&, what] {
            std::lock_guard lock(mutex);
            ran.push_back(what);
        };
    };
    const auto seen = [&] {
        std::lock_guard lock(mutex);
        return ran;
    };
    auto& lists = proxy->taskLists();
    lists.appendMessage(record("A"));
    lists.appendMessage([] { throw std::runtime_error("task failed"); });
    lists.appendMessage(record("C"));
    lists.appendStanza(record("S"));
    tick(false);
    EXPECT_EQ(seen(), (std::vector<std::string>{"A"}));
    tick(false);
    EXPECT_EQ(seen(), (std::vector<std::string>{"A", "C", "S"}));
    EXPECT_TRUE(proxy->isLoggedIn());
}

TEST_F(ProxyFakeService, RapidReloginsAndDropsEndInOneCleanLogin) {
    addAccount("alice", "secret");
    for (int i = 0; i < 20; ++i) {
        onProxy([&] { proxy->login("alice", "secret", 1, true); });
        for (int k = 0; k < i % 4; ++k) tick();
        if (i % 5 == 2)
            service().control(JsonObject()
                                  .add("cmd", "fault")
                                  .add("to", jidOf("alice") + "/" + XmppProxy::kResource)
                                  .add("close", "</stream:stream>")
                                  .str());
        if (i % 5 == 4) onProxy([&] { proxy->logoutQuietly(); });
        proxy->sendTag(new xmpp::Tag("presence"));
        proxy->fetchVCard(jidOf("alice"));
    }
    deliver();
    events->clear();
    ASSERT_TRUE(loginAndWait("alice", "secret"));
    ASSERT_TRUE(tickUntil([&] { return tasksIdle(); }));
    deliver();
    EXPECT_EQ(events->count("LoginResult:0"), 1u);
    EXPECT_FALSE(hasEvent("disconnected:"));
    EXPECT_TRUE(proxy->isLoggedIn());
}

TEST_F(ProxyFakeServiceVirtualTime, KeepAlivePingGoesOutOnlyAfterMoreThanFortySeconds) {
    addAccount("alice", "secret");
    ASSERT_TRUE(loginAndWait("alice", "secret"));
    tick();  // the first tick after the login starts the interval
    const auto start = loop().now();
    ASSERT_TRUE(tickUntil([&] { return tasksIdle(); }));
    for (int i = 0; i < 5; ++i) tick();
    auto client = proxy->client();
    const auto sent = [&] { return client->getStatistics().totalStanzasSent; };
    const auto received = [&] { return client->getStatistics().totalStanzasReceived; };
    const int base = sent();
    for (int round = 1; round <= 2; ++round) {
        while (loop().now() - start < round * XmppProxy::kPingInterval + (round - 1) * 50ms) tick(false);
        EXPECT_EQ(sent(), base + round - 1) << "exactly 40 s is not enough, round " << round;
        const int answers = received();
        tick(false);
        EXPECT_EQ(sent(), base + round) << "round " << round;
        // The answer is read before the virtual clock runs on: ticks that
        // do not wait for reads pass the answer's 20 s limit in a few real
        // milliseconds, less than a loaded machine's service takes to answer.
        EXPECT_TRUE(tickUntil([&] { return received() > answers; })) << "round " << round << " was not answered";
    }
    EXPECT_TRUE(tickUntil([&] { return receivedInOrder("alice", {"urn:xmpp:ping", "urn:xmpp:ping"}); }, 40));
    const auto log = serviceLog(service(), "alice");
    const int ping = findEntry(log, "urn:xmpp:ping");
    ASSERT_GE(ping, 0);
    EXPECT_NE(log[ping].find("to='" + xmpp::SERVICE_DOMAIN + "'"), std::string::npos) << log[ping];
    // Answered: the stream stays past the answer's time limit.
    const auto answered = loop().now();
    while (loop().now() - answered < XmppProxy::kPingTimeout + 2s) tick(false);
    deliver();
    EXPECT_TRUE(proxy->isLoggedIn());
    EXPECT_FALSE(hasEvent("disconnected:"));
}

// A service that stops answering (here: pings only) is noticed: 20 s after
// the unanswered ping the stream is ended and reported lost (offline reason
// 1), so the application's reconnection takes over.
TEST_F(ProxyFakeServiceVirtualTime, AnUnansweredPingEndsTheStreamAsLostAfterItsTimeLimit) {
    addAccount("alice", "secret");
    ASSERT_TRUE(loginAndWait("alice", "secret"));
    tick();
    const auto start = loop().now();
    ASSERT_TRUE(tickUntil([&] { return tasksIdle(); }));
    for (int i = 0; i < 5; ++i) tick();
    events->clear();
    control(R"({"cmd": "fault", "silent": ["urn:xmpp:ping"]})");
    auto client = proxy->client();
    const auto sent = [&] { return client->getStatistics().totalStanzasSent; };
    const int base = sent();
    while (sent() == base) {
        ASSERT_LT(loop().now() - start, XmppProxy::kPingInterval + 1s) << "no ping";
        tick(false);
    }
    const auto pinged = loop().now();
    while (loop().now() - pinged < XmppProxy::kPingTimeout) tick(false);
    deliver();
    EXPECT_TRUE(proxy->isLoggedIn()) << "exactly the time limit is not enough";
    EXPECT_FALSE(hasEvent("disconnected:"));
    tick(false);
    deliver();
    EXPECT_EQ(events->events(), (std::vector<std::string>{"disconnected:1"}));
    EXPECT_EQ(proxy->state(), ProxyState::Disconnected);
    EXPECT_EQ(proxy->client(), client) << "a reconnection reuses the client";
    control(R"({"cmd": "fault", "clear": true})");
    onProxy([&] { proxy->reconnect(); });
    EXPECT_TRUE(tickUntil([&] { return proxy->isLoggedIn(); }));
}

// With a service that confirms, a line left unconfirmed on a silent stream
// brings the ping after 5 s instead of 40; the dead stream is ended 20 s
// later, and that line and one typed while the stream was down go once each
// on the next connection.
TEST_F(ProxyFakeServiceVirtualTime, AnUnconfirmedLineBringsThePingForwardAndWaitsForTheNextConnection) {
    addAccount("alice", "secret");
    addAccount("bob", "secret");
    control(R"({"cmd": "routing", "confirm": true})");
    ASSERT_TRUE(loginAndWait("alice", "secret"));
    // The silence below must be the service's: the virtual clock runs far
    // ahead of the real socket, so an answer still on its way when the lost
    // line goes would be read many virtual seconds later and count as the
    // service's last word. The sign-in's own requests (lists, settings, the
    // own card, the presence) are all sent first; the service answers in the
    // order it reads, so once the line after them is confirmed, every answer
    // has been read.
    ASSERT_TRUE(tickUntil([&] {
        const auto log = serviceLog(service(), "alice");
        return tasksIdle() && findEntry(log, "netvela:kx:clientinfo") >= 0 && findEntry(log, "vcard-temp") >= 0 &&
               findEntry(log, "<presence") >= 0;
    })) << dumpLog("alice");
    const auto& lines = proxy->unconfirmedLines();
    proxy->sendMessage("c-1", jidOf("bob"), "confirmed", {});
    ASSERT_TRUE(tickUntil([&] { return receivedInOrder("alice", {"c-1"}) && !lines.contains("c-1"); }));
    ASSERT_TRUE(lines.confirms());
    ASSERT_NE(serviceLog(service(), "alice").back().find("seq_id='c-1'"), std::string::npos)
        << "the confirmed line was not the last thing sent:\n"
        << dumpLog("alice");

    control(R"({"cmd": "fault", "silent": ["urn:xmpp:ping"]})");
    control(R"({"cmd": "routing", "lose": 1})");
    auto client = proxy->client();
    const auto sent = [&] { return client->getStatistics().totalStanzasSent; };
    const auto read = [&] { return client->getStatistics().totalStanzasReceived; };
    const int base = sent();
    const auto typed = loop().now();
    // What went and what was read, in virtual milliseconds after the line,
    // for a failure's message.
    std::string seen;
    int sentSeen = base, readSeen = read();
    const auto note = [&] {
        const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(loop().now() - typed).count();
        for (; sentSeen < sent(); ++sentSeen) seen += "sent at " + std::to_string(at) + " ms\n";
        for (; readSeen < read(); ++readSeen) seen += "read at " + std::to_string(at) + " ms\n";
    };
    proxy->sendMessage("c-2", jidOf("bob"), "lost", {});
    // The ping is due once the line has waited 5 s on a silent stream; the
    // bound leaves a wide margin and catches a ping left for the 40 s interval.
    while (sent() < base + 2) {
        note();
        ASSERT_LT(loop().now() - typed, XmppProxy::kPromptPing + 5s) << "the ping did not come early\n" << seen;
        tick(false);
    }
    EXPECT_GT(loop().now() - typed, XmppProxy::kPromptPing) << seen;
    // The stream is ended once the ping has gone unanswered for the timeout,
    // well within the 40 s interval a line without confirmation would
    // otherwise wait for.
    int pings = sent();
    auto pinged = loop().now();
    while (proxy->isLoggedIn()) {
        note();
        if (sent() > pings) {
            pings = sent();
            pinged = loop().now();
        }
        ASSERT_LE(loop().now() - pinged, XmppProxy::kPingTimeout + 1s) << "a ping went unanswered and nothing ended\n"
                                                                       << seen;
        ASSERT_LT(loop().now() - typed, XmppProxy::kPingInterval) << "the dead stream was not found early\n" << seen;
        tick(false);
    }
    deliver();
    EXPECT_EQ(events->count("disconnected:1"), 1u);
    EXPECT_TRUE(lines.contains("c-2"));
    proxy->sendMessage("c-3", jidOf("bob"), "typed while down", {});
    tick(false);

    control(R"({"cmd": "fault", "clear": true})");
    onProxy([&] { proxy->reconnect(); });
    ASSERT_TRUE(tickUntil([&] { return proxy->isLoggedIn(); }));
    EXPECT_TRUE(tickUntil([&] { return lines.size() == 0; })) << dumpLog("alice");
    for (int i = 0; i < 5; ++i) tick();
    const auto times = [&](const std::string& id) {
        int n = 0;
        for (const auto& xml : serviceLog(service(), "alice"))
            n += xml.find("<body") != std::string::npos && xml.find("seq_id='" + id + "'") != std::string::npos;
        return n;
    };
    EXPECT_EQ(times("c-1"), 1);
    EXPECT_EQ(times("c-2"), 2) << "lost once, sent again";
    EXPECT_EQ(times("c-3"), 1);
}

// A service that has not confirmed a line yet in this session. A live
// plain service (it answers none of the organisation's queries) is asked
// for an answer right after the line, answers, and the line goes, never
// shown as not yet sent; with the organisation's, the first line with
// nothing read after it brings the ping at 5 s: the organisation's
// service, which answered its queries at the sign-in and confirms every line
// it passes on, has a line it dropped marked at 10 s though it answers the
// ping, the stream kept; a silent one has the line marked at 10 s, while
// the stream is still up, and the stream given up 20 s after the ping.
TEST_F(ProxyFakeServiceVirtualTime, TheFirstLineOfASessionToASilentServiceIsMarkedAndTheStreamGivenUpInTime) {
    struct Row {
        const char* name;
        bool silent;
        bool organisation;  // it answers the organisation's queries
    };
    for (const Row row : {Row{"a live plain service", false, false},
                          Row{"a live service of the organisation that drops the line", false, true},
                          Row{"a silent service", true, true}}) {
        SCOPED_TRACE(row.name);
        XmppProxy::resetForTesting();
        ASSERT_TRUE(service().controlOk(R"({"cmd": "reset"})"));
        if (!row.organisation)
            control(R"({"cmd": "fault", "silent": ["netvela:saas:list", "netvela:global:cfg",)"
                    R"( "netvelaim:session:para", "netvelaim:mail:para"]})");
        addAccount("alice", "secret");
        addAccount("bob", "secret");
        auto announced = std::make_shared<std::vector<std::vector<std::string>>>();
        struct Observer {
            platform::NotificationCenter::ObserverToken token;
            ~Observer() { platform::NotificationCenter::defaultCenter().removeObserver(token); }
        } observer{platform::observe<KXUnconfirmedLinesDidChange>(
            platform::NotificationCenter::defaultCenter(),
            [announced](const KXUnconfirmedLinesDidChange& notice) { announced->push_back(notice.pending); })};
        ASSERT_TRUE(loginAndWait("alice", "secret"));
        // The silence must be the service's (see the test above): once the
        // sign-in's requests are at the service, a push goes behind their
        // answers, and once it is read every answer has been.
        ASSERT_TRUE(tickUntil([&] {
            const auto log = serviceLog(service(), "alice");
            return tasksIdle() && findEntry(log, "netvela:kx:clientinfo") >= 0 && findEntry(log, "vcard-temp") >= 0 &&
                   findEntry(log, "<presence") >= 0;
        })) << dumpLog("alice");
        auto client = proxy->client();
        const int messages = client->getStatistics().messageStanzasReceived;
        control(JsonObject()
                    .add("cmd", "push")
                    .add("to", jidOf("alice") + "/" + XmppProxy::kResource)
                    .add("xml", "<message from='" + xmpp::SERVICE_DOMAIN + "' type='headline'/>")
                    .str());
        ASSERT_TRUE(tickUntil([&] { return client->getStatistics().messageStanzasReceived > messages; }));
        // The line goes nowhere (so nothing answers it), and the silent
        // service answers no ping either.
        control(R"({"cmd": "routing", "lose": 1})");
        if (row.silent) control(R"({"cmd": "fault", "silent": ["urn:xmpp:ping"]})");
        const auto sent = [&] { return client->getStatistics().totalStanzasSent; };
        const auto received = [&] { return client->getStatistics().totalStanzasReceived; };
        const int base = sent();
        // What came in is counted from before the line: the heartbeat reads
        // on its own, so the ping's answer may be read as soon as it is sent
        // (the lost line brings nothing).
        const int beforePing = received();
        const auto typed = loop().now();
        proxy->sendMessage("s-1", jidOf("bob"), "the first line", {});
        ASSERT_TRUE(tickUntil([&] { return sent() > base; }, 5));
        ASSERT_EQ(proxy->unconfirmedLines().confirms(), row.organisation);
        // A plain service is asked right after the line for the answer that
        // shows it arrived; the organisation's lines wait for their own
        // confirmation, and the ping comes once the line has had 5 s of
        // silence after it.
        const auto askedWithin = row.organisation ? XmppProxy::kPromptPing + 1s : std::chrono::seconds(1);
        while (sent() < base + 2) {
            ASSERT_LT(loop().now() - typed, askedWithin) << "the ping did not come early";
            tick(false);
        }
        if (row.organisation) {
            EXPECT_GT(loop().now() - typed, XmppProxy::kPromptPing);
        }
        const auto pinged = loop().now();
        if (!row.silent) {
            // The answer is read before the virtual clock runs on: each tick
            // moves it 50 ms in a few real milliseconds, less than a loaded
            // machine's service takes to answer, so the service's answer is
            // waited for in real time first.
            const auto answered = [&] {
                const auto in = serviceLog(service(), "alice");
                const int ping = findEntry(in, "urn:xmpp:ping");
                if (ping < 0) return false;
                const auto id = in[ping].find("id='");
                if (id == std::string::npos) return false;
                const std::string mark = in[ping].substr(id, in[ping].find('\'', id + 4) + 1 - id);
                const auto out = serviceLog(service(), "alice", "out");
                for (const auto& entry : out)
                    if (entry.find(mark) != std::string::npos && entry.find("type='result'") != std::string::npos)
                        return true;
                return false;
            };
            const auto waited = std::chrono::steady_clock::now();
            while (!answered() && std::chrono::steady_clock::now() - waited < 20s) std::this_thread::sleep_for(20ms);
            ASSERT_TRUE(answered()) << dumpLog("alice");
            // A tick's read then waits for the answer in real time too (a
            // loaded machine may take the service a while to write it),
            // so the virtual clock runs on only a few ticks meanwhile.
            proxy->setReadTimeout(2'000'000);
            const bool read = tickUntil([&] { return received() > beforePing; }, 20);
            proxy->setReadTimeout(kProxyTestReadTimeoutUs);
            ASSERT_TRUE(read) << "the ping was not answered";
        }
        while (loop().now() - typed < UnconfirmedLines::kPendingAfter + 2s) tick(false);
        deliver();
        ASSERT_TRUE(proxy->isLoggedIn());
        if (!row.silent && !row.organisation) {
            EXPECT_TRUE(proxy->pendingLines().empty());
            for (const auto& pending : *announced) EXPECT_TRUE(pending.empty()) << pending.front();
            EXPECT_EQ(sent(), base + 2) << "one ping answered is enough";
            EXPECT_FALSE(proxy->unconfirmedLines().contains("s-1")) << "answered: the line went";
            continue;
        }
        if (!row.silent) {
            EXPECT_EQ(proxy->pendingLines(), (std::vector<std::string>{"s-1"})) << "the answered ping shows nothing";
            ASSERT_FALSE(announced->empty());
            EXPECT_EQ(announced->back(), (std::vector<std::string>{"s-1"}));
            continue;
        }
        EXPECT_EQ(proxy->pendingLines(), (std::vector<std::string>{"s-1"}));
        ASSERT_FALSE(announced->empty());
        EXPECT_EQ(announced->back(), (std::vector<std::string>{"s-1"}));
        while (proxy->isLoggedIn()) {
            ASSERT_LE(loop().now() - pinged, XmppProxy::kPingTimeout + 1s) << "the silent stream was kept";
            tick(false);
        }
        EXPECT_GT(loop().now() - pinged, XmppProxy::kPingTimeout);
        deliver();
        EXPECT_EQ(events->count("disconnected:1"), 1u);
        EXPECT_EQ(proxy->pendingLines(), (std::vector<std::string>{"s-1"})) << "still not sent";
        control(R"({"cmd": "fault", "clear": true})");
    }
}

// A plain service (it answers none of the organisation's queries) whose
// stream ends before it answered the request sent after a line (a
// colleague's answer under its id does not count): the line goes again,
// once, on the next connection, and leaves once the request sent after it
// there is answered.
TEST_F(ProxyFakeService, ALineWhoseStreamEndedBeforeItsAnswerGoesAgainOnceOnTheNextConnection) {
    const std::string queries =
        R"("netvela:saas:list", "netvela:global:cfg", "netvelaim:session:para", "netvelaim:mail:para")";
    control(R"({"cmd": "fault", "silent": [)" + queries + R"(, "urn:xmpp:ping"]})");
    addAccount("alice", "secret");
    addAccount("bob", "secret");
    ASSERT_TRUE(loginAndWait("alice", "secret"));
    ASSERT_TRUE(tickUntil([&] { return tasksIdle(); }));
    const auto& lines = proxy->unconfirmedLines();
    proxy->sendMessage("u-1", jidOf("bob"), "unanswered", {});
    ASSERT_TRUE(tickUntil([&] {
        const auto log = serviceLog(service(), "alice");
        const int line = findEntry(log, "seq_id='u-1'");
        return line >= 0 && findEntry(log, "urn:xmpp:ping", line) > line;
    })) << dumpLog("alice");
    // A colleague's answer under the request's id is not the server's.
    const auto log = serviceLog(service(), "alice");
    const std::string& request = log[findEntry(log, "urn:xmpp:ping", findEntry(log, "seq_id='u-1'"))];
    const auto at = request.find("id='") + 4;
    const std::string id = request.substr(at, request.find('\'', at) - at);
    control(JsonObject()
                .add("cmd", "push")
                .add("to", jidOf("alice") + "/" + XmppProxy::kResource)
                .add("xml", "<iq type='result' id='" + id + "' from='" + jidOf("bob") + "/lap' to='" + jidOf("alice") +
                                "/" + XmppProxy::kResource + "'/>")
                .str());
    const auto received = [&] { return proxy->client()->getStatistics().totalStanzasReceived; };
    const int before = received();
    ASSERT_TRUE(tickUntil([&] { return received() > before; }));
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_TRUE(lines.contains("u-1")) << "no answer from the server, and the line went";

    onProxy([&] { proxy->client()->disconnect(xmpp::ConnIoError); });
    ASSERT_TRUE(tickUntil([&] { return events->count("disconnected:1") == 1; }));
    control(R"({"cmd": "fault", "silent": [)" + queries + "]}");
    onProxy([&] { proxy->reconnect(); });
    ASSERT_TRUE(tickUntil([&] { return proxy->isLoggedIn(); }));
    EXPECT_TRUE(tickUntil([&] { return !lines.contains("u-1"); })) << dumpLog("alice");
    for (int i = 0; i < 5; ++i) tick();
    int times = 0;
    for (const auto& xml : serviceLog(service(), "alice"))
        times += xml.find("<body") != std::string::npos && xml.find("seq_id='u-1'") != std::string::npos;
    EXPECT_EQ(times, 2) << "sent, then once more on the next connection";
    EXPECT_FALSE(lines.confirms());
}

// The journal: a line handed over is on the disk before it goes; what a
// process leaves unconfirmed (here: the service lost it) is taken in by the
// next sign-in of the account, shown as not yet sent at once, sent again,
// and gone from the disk once confirmed.
TEST_F(ProxyFakeService, ALineLeftUnconfirmedByAProcessIsSentByTheNextSignIn) {
    TempHomeFolder home("kx-proxy-journal");
    // The account and the observer go on every way out of the case.
    struct Scope {
        std::shared_ptr<KXCoreManager> core;
        std::optional<std::string> user;
        platform::NotificationCenter::ObserverToken token = 0;
        ~Scope() {
            platform::NotificationCenter::defaultCenter().removeObserver(token);
            XmppProxy::resetForTesting();
            core->setUserName(user);
        }
    } scope{core, core->userName()};
    core->setUserName("alice");
    addAccount("alice", "secret");
    addAccount("bob", "secret");
    control(R"({"cmd": "routing", "confirm": true, "lose": 1})");
    auto announced = std::make_shared<std::vector<std::vector<std::string>>>();
    scope.token = platform::observe<KXUnconfirmedLinesDidChange>(
        platform::NotificationCenter::defaultCenter(),
        [announced](const KXUnconfirmedLinesDidChange& notice) { announced->push_back(notice.pending); });
    const auto path = LineJournal::pathForAccount(std::string("alice"));
    ASSERT_TRUE(path);
    const auto onDisk = [&] { return LineJournal::readLines(*path, "alice", jidOf("alice")); };

    ASSERT_TRUE(loginAndWait("alice", "secret"));
    ASSERT_TRUE(tickUntil([&] { return tasksIdle(); }));
    proxy->sendMessage("j-1", jidOf("bob"), "typed before the crash", {});
    proxy->unconfirmedLines().journal()->flush();
    ASSERT_EQ(onDisk().size(), 1u) << "on the disk before any tick sent it";
    EXPECT_FALSE(receivedInOrder("alice", {"j-1"}));
    ASSERT_TRUE(tickUntil([&] { return receivedInOrder("alice", {"j-1"}); }));

    // The process ends without a confirmation: nothing of it is left but
    // the file.
    XmppProxy::resetForTesting();
    ASSERT_EQ(onDisk().size(), 1u);
    ASSERT_TRUE(login("alice", "secret"));
    EXPECT_EQ(proxy->pendingLines(), (std::vector<std::string>{"j-1"})) << "pending from the start";
    ASSERT_EQ(proxy->takenInLines().size(), 1u);
    EXPECT_EQ(proxy->takenInLines()[0].message.body, "typed before the crash");
    ASSERT_TRUE(tickUntil([&] { return proxy->isLoggedIn(); }));
    ASSERT_TRUE(tickUntil([&] { return !proxy->unconfirmedLines().contains("j-1"); })) << dumpLog("alice");
    for (int i = 0; i < 3; ++i) tick();
    proxy->unconfirmedLines().journal()->flush();
    EXPECT_TRUE(onDisk().empty());
    EXPECT_TRUE(readWholeFile(*path).empty());
    EXPECT_TRUE(proxy->pendingLines().empty());
    EXPECT_EQ(*announced, (std::vector<std::vector<std::string>>{{"j-1"}, {}}));
}

// A line the journal cannot take (a full disk) does not go: the service
// never gets it, not even from a later connection, the proxy does not keep
// it, and whoever asked hears it with the system's error and the file; once
// the journal writes again, the next line goes. In the mode kx runs the
// core (its history waits for the journal), a line with no journal at all
// (its file could not be opened) does not go either; without that mode it
// goes as before.
TEST_F(ProxyFakeService, ALineTheJournalCannotKeepIsNotSentAndItsSenderHearsWhy) {
    TempHomeFolder home("kx-proxy-refused");
    const auto scope = aliceWithJournal();
    std::mutex mutex;
    std::map<std::string, JournalWrite> settled;
    const auto ask = [&](const std::string& id) {
        proxy->whenLineWritten(id, [&mutex, &settled, id](const JournalWrite& written) {
            std::lock_guard lock(mutex);
            settled[id] = written;
        });
    };
    const auto outcome = [&](const std::string& id) {
        std::lock_guard lock(mutex);
        return settled.count(id) ? std::optional<JournalWrite>(settled.at(id)) : std::nullopt;
    };
    const auto times = [&](const std::string& id) {
        int n = 0;
        for (const auto& xml : serviceLog(service(), "alice"))
            n += xml.find("<body") != std::string::npos && xml.find("seq_id='" + id + "'") != std::string::npos;
        return n;
    };
    const auto path = LineJournal::pathForAccount(std::string("alice"));
    ASSERT_TRUE(path);

    ASSERT_TRUE(loginAndWait("alice", "secret"));
    ASSERT_TRUE(tickUntil([&] { return tasksIdle(); }));
    auto journal = proxy->unconfirmedLines().journal();
    ASSERT_TRUE(journal);
    journal->setWriteFault([] { return ENOSPC; });
    ask("r-chat");
    proxy->sendMessage("r-chat", jidOf("bob"), "refused", {});
    ask("r-group");
    proxy->sendGroupMessage("r-group", "10001", "refused too", {});
    journal->flush();
    for (const char* id : {"r-chat", "r-group"}) {
        SCOPED_TRACE(id);
        const auto written = outcome(id);
        ASSERT_TRUE(written);
        EXPECT_FALSE(written->kept);
        EXPECT_EQ(written->error, ENOSPC);
        EXPECT_EQ(written->path, *path);
        EXPECT_FALSE(proxy->unconfirmedLines().contains(id));
    }
    EXPECT_TRUE(proxy->pendingLines().empty());

    journal->setWriteFault({});
    ask("k-1");
    proxy->sendMessage("k-1", jidOf("bob"), "kept", {});
    journal->flush();
    ASSERT_TRUE(outcome("k-1"));
    EXPECT_TRUE(outcome("k-1")->kept);
    ASSERT_TRUE(tickUntil([&] { return receivedInOrder("alice", {"k-1"}); })) << dumpLog("alice");
    // A new connection sends again what a lost one left, and only that.
    closeStream("alice");
    ASSERT_TRUE(tickUntil([&] { return !proxy->isLoggedIn(); }));
    onProxy([&] { proxy->reconnect(); });
    ASSERT_TRUE(tickUntil([&] { return proxy->isLoggedIn(); }));
    ASSERT_TRUE(tickUntil([&] { return tasksIdle(); }));
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_EQ(times("r-chat"), 0) << dumpLog("alice");
    EXPECT_EQ(times("r-group"), 0) << dumpLog("alice");

    // No journal at all: the account's file is a folder, which cannot be
    // opened for writing.
    XmppProxy::resetForTesting();
    std::filesystem::remove(*path);
    std::filesystem::create_directory(*path);
    for (const bool awaitStorage : {true, false}) {
        SCOPED_TRACE(awaitStorage ? "kx's mode" : "a core without a history");
        const std::string id = awaitStorage ? "n-kx" : "n-core";
        ASSERT_TRUE(loginAndWait("alice", "secret"));
        ASSERT_FALSE(proxy->unconfirmedLines().journal());
        proxy->setSentLinesAwaitStorage(awaitStorage);
        ask(id);
        proxy->sendMessage(id, jidOf("bob"), "without a journal", {});
        const auto written = outcome(id);
        ASSERT_TRUE(written) << "settled as it is handed over";
        EXPECT_EQ(written->kept, !awaitStorage);
        if (awaitStorage) {
            EXPECT_EQ(written->path, *path);
            EXPECT_EQ(written->error, EISDIR) << "why the journal could not be opened";
        }
        for (int i = 0; i < 5; ++i) tick();
        ASSERT_TRUE(tickUntil([&] { return tasksIdle(); }));
        if (!awaitStorage) {
            EXPECT_TRUE(tickUntil([&] { return receivedInOrder("alice", {id}); }));
        }
        EXPECT_EQ(times(id), awaitStorage ? 0 : 1);
        XmppProxy::resetForTesting();
    }
}

// Lines left by an earlier run, given back at the start with the history's
// word: the journal's wait for it (none goes at the sign-in, none is shown
// as not sent); then every line given goes once, in the order given,
// whether the journal holds it or not, and one the history holds as
// confirmed never goes and leaves the journal. A line the journal lacks
// goes also when the journal cannot take it (a full disk) or could not be
// opened (a folder in its place): whoever asked hears which went without
// it, and why.
TEST_F(ProxyFakeService, LinesLeftGoOnceInTheOrderGivenAndNeverOneTheHistoryHoldsAsConfirmed) {
    TempHomeFolder home("kx-proxy-left");
    const auto scope = aliceWithJournal();
    const auto path = LineJournal::pathForAccount(std::string("alice"));
    ASSERT_TRUE(path);
    const auto typed = [&](const std::string& id, double at) {
        SentLine line;
        line.account = jidOf("alice");
        line.message.id = id;
        line.message.target = jidOf("bob");
        line.message.body = "typed " + id;
        line.handedOverAt = at;
        return line;
    };
    // The seq_ids of alice's lines, in the order the service read them.
    const auto atService = [&] {
        std::vector<std::string> ids;
        for (const auto& xml : serviceLog(service(), "alice")) {
            const auto at = xml.find(" seq_id='");
            if (xml.find("<body") == std::string::npos || at == std::string::npos) continue;
            ids.push_back(xml.substr(at + 9, xml.find('\'', at + 9) - at - 9));
        }
        return ids;
    };
    enum class Journal { Writes, Full, Folder };
    const struct {
        const char* name;
        Journal journal;
        std::vector<std::string> notKept;
        int error;
    } rows[] = {
        {"the journal writes", Journal::Writes, {}, 0},
        {"the disk is full", Journal::Full, {"h-0", "h-2"}, ENOSPC},
        {"a folder in the journal's place", Journal::Folder, {"h-0", "j-1", "h-2", "j-3"}, EISDIR},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        control(R"({"cmd": "reset"})");
        aliceWritesToBob();
        std::filesystem::remove_all(*path);
        if (row.journal == Journal::Folder) {
            std::filesystem::create_directories(*path);
        } else {
            auto earlier = LineJournal::open(*path, "alice", jidOf("alice"));
            ASSERT_TRUE(earlier);
            for (const auto& line : {typed("j-1", 1001), typed("j-settled", 1002), typed("j-3", 1003)})
                earlier->write(line);
            earlier->flush();
        }
        proxy->setSentLinesAwaitStorage(true);
        ASSERT_TRUE(loginAndWait("alice", "secret"));
        ASSERT_TRUE(tickUntil([&] { return tasksIdle(); }));
        for (int i = 0; i < 5; ++i) tick();
        EXPECT_TRUE(atService().empty()) << "the journal's lines wait for the history's word";
        EXPECT_TRUE(proxy->pendingLines().empty());
        if (row.journal == Journal::Full) proxy->unconfirmedLines().journal()->setWriteFault([] { return ENOSPC; });

        auto told = std::make_shared<std::promise<LinesLeftSent>>();
        proxy->sendLinesLeft({{typed("h-0", 1000), true},
                              {typed("j-1", 1001), true},
                              {typed("h-2", 1002), true},
                              {typed("j-3", 1003), false}},
                             {"j-settled"}, [told](const LinesLeftSent& sent) { told->set_value(sent); });
        auto heard = told->get_future();
        ASSERT_EQ(heard.wait_for(10s), std::future_status::ready);
        const LinesLeftSent sent = heard.get();
        const std::vector<std::string> order{"h-0", "j-1", "h-2", "j-3"};
        ASSERT_TRUE(tickUntil([&] { return atService().size() >= order.size(); })) << dumpLog("alice");
        for (int i = 0; i < 5; ++i) tick();
        EXPECT_EQ(atService(), order) << "once each, in the order given";
        std::vector<std::string> ids;
        for (const auto& line : sent.sent) ids.push_back(line.seqId());
        EXPECT_EQ(ids, order);
        ids.clear();
        for (const auto& line : sent.notKept) ids.push_back(line.seqId());
        EXPECT_EQ(ids, row.notKept);
        EXPECT_EQ(sent.why.error, row.error);
        EXPECT_EQ(sent.settled, std::vector<std::string>{"j-settled"});
        EXPECT_TRUE(sent.streamUp);
        // (A full disk takes no end record either: the history's word
        // settles the line again at the next start.)
        if (row.journal == Journal::Writes) {
            proxy->flushLines();
            for (const auto& line : LineJournal::readLines(*path, "alice", jidOf("alice")))
                EXPECT_NE(line.seqId(), "j-settled") << "still in the journal";
        }
        XmppProxy::resetForTesting();
    }
}

// A card service that never answers the own card's request: the presence
// the card was to carry goes out once it has waited kOwnCardWait, with the
// value the person chose meanwhile and no signature (a first sign-in); the
// card, when a later request brings it, sends the presence again with its
// signature, and only then.
TEST_F(ProxyFakeServiceVirtualTime, APresenceHeldForAnUnansweredOwnCardGoesOutAfterItsTimeLimit) {
    addAccount("alice", "secret");
    control(R"({"cmd": "set_vcard", "user": "alice", "fields": {"FN": "Alice", "DESC": "in Berlin"}})");
    control(JsonObject()
                .add("cmd", "canned")
                .add("ns", "vcard-temp")
                .add("type", "get")
                .add("user", "alice")
                .add("to", jidOf("alice"))
                .add("silent", true)
                .add("once", true)
                .str());
    const auto presences = [&] {
        std::vector<std::string> found;
        for (const auto& xml : serviceLog(service(), "alice"))
            if (xml.rfind("<presence", 0) == 0) found.push_back(xml);
        return found;
    };
    const auto ownCardAsked = [&] {
        const auto log = serviceLog(service(), "alice");
        return std::count_if(log.begin(), log.end(), [&](const std::string& xml) {
            return xml.find("vcard-temp") != std::string::npos &&
                   xml.find("to='" + jidOf("alice") + "'") != std::string::npos;
        });
    };
    ASSERT_TRUE(loginAndWait("alice", "secret"));
    const auto signedIn = loop().now();
    ASSERT_TRUE(tickUntil([&] { return ownCardAsked() == 1; }, 40)) << dumpLog("alice");
    onProxy([&] { proxy->changePresence(4); });
    ASSERT_TRUE(tickUntil([&] { return tasksIdle(); }, 40));

    auto toolkit = XmppToolkit::instance();
    while (loop().now() - signedIn < XmppToolkit::kOwnCardWait) tick(false);
    drainProxy();
    EXPECT_TRUE(toolkit->ownCardPending()) << "the wait is over before its time";
    while (toolkit->ownCardPending() && loop().now() - signedIn < XmppToolkit::kOwnCardWait + 1s) tick(false);
    ASSERT_FALSE(toolkit->ownCardPending()) << "the presence still waits for the card";
    ASSERT_TRUE(tickUntil([&] { return !presences().empty(); }, 40)) << dumpLog("alice");
    auto sent = presences();
    ASSERT_EQ(sent.size(), 1u) << dumpLog("alice");
    EXPECT_NE(sent[0].find("<show>dnd</show>"), std::string::npos) << sent[0];
    EXPECT_EQ(sent[0].find("in Berlin"), std::string::npos) << sent[0];

    // The card after all (the script answered nothing only once).
    proxy->fetchVCard(jidOf("alice"));
    ASSERT_TRUE(tickUntil([&] { return presences().size() == 2; }, 40)) << dumpLog("alice");
    sent = presences();
    EXPECT_NE(sent[1].find("<show>dnd</show>"), std::string::npos) << sent[1];
    EXPECT_NE(sent[1].find(">in Berlin</x>"), std::string::npos) << sent[1];

    // Once more: the same signature sends nothing. The card's report comes
    // after any presence it sent, and a request made after the report
    // reaches the service after that presence.
    struct CardCount : RVVCardProtocol {
        void OnVcard(const std::shared_ptr<BaseNode>&) override { ++cards; }
        std::atomic<int> cards{0};
    };
    const auto counter = std::make_shared<CardCount>();
    imXmppDelegateCenter::instance()->setVcardDelegate(counter);
    proxy->fetchVCard(jidOf("alice"));
    const bool reported = tickUntil([&] { return counter->cards.load() == 1; }, 40);
    imXmppDelegateCenter::instance()->setVcardDelegate(nullptr);
    ASSERT_TRUE(reported);
    proxy->fetchVCard(jidOf("bob"));
    ASSERT_TRUE(tickUntil([&] { return receivedInOrder("alice", {"to='" + jidOf("bob") + "'"}); }, 40));
    EXPECT_EQ(presences().size(), 2u) << dumpLog("alice");
}

TEST_F(ProxyFakeServiceVirtualTime, ALoginThatNeverCompletesIsAbandonedAfterSixtySeconds) {
    addAccount("alice", "secret");
    control(R"({"cmd": "fault", "silent": ["jabber:iq:roster"]})");
    const auto start = loop().now();
    ASSERT_TRUE(login("alice", "secret"));
    ASSERT_TRUE(tickUntil([&] { return receivedInOrder("alice", {"jabber:iq:roster"}); }, 100));
    while (loop().now() - start < XmppProxy::kLoginTimeout) tick(false);
    deliver();
    EXPECT_TRUE(events->events().empty());
    EXPECT_NE(proxy->client(), nullptr);
    tick(false);
    deliver();
    EXPECT_EQ(events->events(), (std::vector<std::string>{"disconnected:1"}));
    EXPECT_EQ(proxy->client(), nullptr);
    EXPECT_EQ(proxy->state(), ProxyState::Disconnected);
    control(R"({"cmd": "fault", "clear": true})");
    ASSERT_TRUE(loginAndWait("alice", "secret"));
}

}  // namespace
