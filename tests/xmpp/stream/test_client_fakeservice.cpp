// The client end to end against the fake service over loopback TCP: the
// whole login, the service's refusals, every way a connection ends,
// compression under split writes and large stanzas, the roster, vCards and
// chat between two of our clients.
#include "tests/support/fakeserviceclient.h"
#include "tests/xmpp/loopbackpeer.h"

#include "xmpp/im/vcard.h"
#include "xmpp/im/vcardhandler.h"
#include "xmpp/im/vcardmanager.h"
#include "xmpp/stream/messagehandler.h"
#include "xmpp/stream/messagesession.h"
#include "xmpp/stream/messagesessionhandler.h"

#include <csignal>
#include <random>

using fakeint::Clock;
using fakeint::FakeServiceClient;
using fakeint::findEntry;
using fakeint::serviceLog;
using fakeint::Tap;
using kxtest::JsonObject;
using namespace std::chrono_literals;

namespace {

const std::string kHeaderTail =
    "' xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'  xml:lang='en' "
    "version='1.0'>";

// Letters from a fixed seed: poor material for deflate, so a long text stays
// long on the wire.
std::string noiseText(size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> pick(0, 51);
    std::string out(size, 'a');
    for (char& c : out) {
        const int v = pick(gen);
        c = static_cast<char>(v < 26 ? 'a' + v : 'A' + v - 26);
    }
    return out;
}

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Positions of the texts in order within haystack; fails when one is missing
// or out of order.
::testing::AssertionResult inOrder(const std::string& haystack, const std::vector<std::string>& needles) {
    size_t from = 0;
    for (const std::string& n : needles) {
        const size_t at = haystack.find(n, from);
        if (at == std::string::npos)
            return ::testing::AssertionFailure() << "missing (in order): " << n << "\nin: " << haystack.substr(0, 4000);
        from = at + n.size();
    }
    return ::testing::AssertionSuccess();
}

class MessageRecorder : public xmpp::MessageHandler, public xmpp::MessageSessionHandler {
public:
    struct Received {
        std::string from, body, seqId, picserver, thread, xml;
    };

    void handleMessageSession(xmpp::MessageSession* session) override { session->setMessageHandler(this); }
    void handleMessage(xmpp::Stanza* stanza, xmpp::MessageSession*) override {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back({stanza->from().full(), stanza->bodyText(), stanza->attributeValue("seq_id"),
                             stanza->attributeValue("picserver"), stanza->thread(), stanza->toXml()});
    }
    void handleMessageWithoutBody(xmpp::Stanza*, xmpp::MessageSession*) override {}

    std::vector<Received> received() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    size_t size() const { return received().size(); }

private:
    mutable std::mutex mutex_;
    std::vector<Received> received_;
};

class ClientFakeService : public fakeint::FakeServiceSuite {};

// ---------------------------------------------------------------------------
// Login

TEST_F(ClientFakeService, DigestLoginRunsEveryStepInOrderAndConnectsOnceAfterTheRoster) {
    addAccount("alice", "secret", "Alice Example", "c-17", "2");
    control(R"({"cmd": "set_roster", "user": "alice", "ver": "v7", "items": [{"jid": "bob@)" + domain() +
            R"(", "subscription": "both"}]})");

    Tap tap(service().xmppPort());
    ASSERT_GT(tap.port(), 0);
    FakeServiceClient client(service(), "alice", "secret", "desk", tap.port());
    ASSERT_TRUE(client.login());
    client.settle();

    EXPECT_EQ(client.recorder.events({"event:", "connect", "account:", "realname:", "roster:"}),
              (std::vector<std::string>{"event:3", "account:Alice Example|c-17|2", "event:2", "event:5", "event:6",
                                        "event:7", "roster:v7", "event:8", "connect"}));
    EXPECT_TRUE(client.recorder.disconnects().empty());

    // The client's stream as the service got it, compressed part inflated:
    // three stream headers byte for byte, with the login steps between them.
    const std::string header = "<?xml version='1.0' ?><stream:stream to='" + domain() + kHeaderTail;
    const std::string wire = tap.clientText();
    EXPECT_EQ(wire.rfind(header, 0), 0u) << wire.substr(0, 300);
    EXPECT_EQ(countOf(wire, header), 3u);
    EXPECT_TRUE(inOrder(wire, {header, "mechanism='DIGEST-MD5'", "<response", "<response", header,
                               "<compress xmlns='http://jabber.org/protocol/compress'>"
                               "<method>zlib</method></compress>",
                               header, "<iq type='set' id='bind'>", "<resource>desk</resource>",
                               "<iq type='set' id='session'>", "jabber:iq:roster"}));

    // The service verified the digest and logged each step.
    const auto log = serviceLog(service(), "alice");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "<stream:stream to='" + domain() +
                               "' xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/"
                               "streams' xml:lang='en' version='1.0'>");
    const int bind = findEntry(log, "id='bind'");
    const int session = findEntry(log, "id='session'", bind);
    const int roster = findEntry(log, "jabber:iq:roster", session);
    EXPECT_GE(bind, 0);
    EXPECT_GT(session, bind);
    EXPECT_GT(roster, session);
    const std::string sent =
        JsonObject::member(
            service().control(R"({"cmd": "log", "user": "alice", "direction": "out", "contains": "success"})"), "log")
            .value_or("");
    EXPECT_NE(sent.find("realname='Alice Example' cid='c-17' ctype='2'"), std::string::npos) << sent;

    const std::string sessions = service().control(R"({"cmd": "sessions"})");
    EXPECT_NE(sessions.find("\"jid\": \"" + jidOf("alice", "desk") + "\""), std::string::npos);
    EXPECT_NE(sessions.find("\"compressed\": true"), std::string::npos) << sessions;
    EXPECT_EQ(client.ownJid().full(), jidOf("alice", "desk"));
}

TEST_F(ClientFakeService, FallsBackToPlainAndToTheLegacyLogins) {
    struct Row {
        const char* name;
        const char* fault;   // what the service offers
        const char* sign;    // proof in the service's log of the way used
        const char* absent;  // must not be in that log
        std::vector<std::string> events;
    };
    const Row rows[] = {
        {"plain only",
         R"({"cmd": "fault", "mechanisms": ["PLAIN"]})",
         "mechanism='PLAIN'",
         "DIGEST-MD5",
         {"event:3", "realname:Bob B", "event:2", "event:5", "event:6", "event:7", "event:8", "connect"}},
        {"legacy digest",
         R"({"cmd": "fault", "mechanisms": []})",
         "<digest>",
         "<password>",
         {"event:3", "event:7", "event:8", "connect"}},
        {"legacy plain",
         R"({"cmd": "fault", "mechanisms": [], "disable": ["legacy_digest"]})",
         "<password>pw</password>",
         "<digest>",
         {"event:3", "event:7", "event:8", "connect"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(service().controlOk(R"({"cmd": "reset"})"));
        addAccount("bob", "pw", "Bob B");
        control(row.fault);
        FakeServiceClient client(service(), "bob", "pw", "laptop");
        ASSERT_TRUE(client.login());
        client.settle(20ms);
        EXPECT_EQ(client.recorder.events({"event:", "connect", "realname:", "account:"}), row.events);
        const auto log = serviceLog(service(), "bob");
        EXPECT_GE(findEntry(log, row.sign), 0);
        EXPECT_EQ(findEntry(log, row.absent), -1);
        EXPECT_NE(service().control(R"({"cmd": "sessions"})").find(jidOf("bob", "laptop")), std::string::npos);
    }
}

// ---------------------------------------------------------------------------
// Refusals: one row per kind of refusal element.

TEST_F(ClientFakeService, RefusalsEndTheLoginWithTheirCodes) {
    struct Row {
        const char* name;
        std::string setup;  // control requests, one per line
        xmpp::ConnectionError reason;
        xmpp::AuthError authDuring;  // read inside onDisconnect
        xmpp::AuthError authAfter;
    };
    const Row rows[] = {
        {"bind refusal ip-limit", R"({"cmd": "refuse", "user": "carol", "kind": "ip-limit"})",
         xmpp::ConnectionError(24), xmpp::AuthError(11), xmpp::AuthError(11)},
        {"bind refusal forbidden", R"({"cmd": "refuse", "user": "carol", "kind": "forbidden"})",
         xmpp::ConnectionError(27), xmpp::AuthError(0), xmpp::AuthError(0)},
        {"account refusal", R"({"cmd": "refuse", "user": "carol", "kind": "account"})", xmpp::ConnectionError(8),
         xmpp::AuthError(0), xmpp::AuthError(0)},
        {"offline condition 2", R"({"cmd": "refuse", "user": "carol", "kind": "offline", "condition": "2"})",
         xmpp::ConnectionError(26), xmpp::AuthError(13), xmpp::AuthError(13)},
        {"sasl failure not-authorized",
         R"({"cmd": "refuse", "user": "carol", "kind": "sasl", "condition": "not-authorized"})",
         xmpp::ConnectionError(16), xmpp::AuthError(6), xmpp::AuthError(6)},
        {"sasl failure with offline 1", R"({"cmd": "refuse", "user": "carol", "kind": "sasl", "offline": "1"})",
         xmpp::ConnectionError(16), xmpp::AuthError(14), xmpp::AuthError(14)},
        // A login offered only over an encrypted stream, which this build
        // does not make.
        {"encryption required", R"({"cmd": "fault", "enable": ["tls_required"]})", xmpp::ConnTlsNotAvailable,
         xmpp::AuthError(0), xmpp::AuthError(0)},
        // The legacy login records its error before the listeners hear.
        {"legacy refusal conflict",
         std::string(R"({"cmd": "fault", "mechanisms": []})") + "\n" +
             R"({"cmd": "refuse", "user": "carol", "kind": "legacy", "code": "409", "condition": "conflict"})",
         xmpp::ConnectionError(16), xmpp::AuthError(8), xmpp::AuthError(8)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(service().controlOk(R"({"cmd": "reset"})"));
        addAccount("carol", "pw");
        size_t start = 0;
        while (start < row.setup.size()) {
            size_t end = row.setup.find('\n', start);
            if (end == std::string::npos) end = row.setup.size();
            control(row.setup.substr(start, end - start));
            start = end + 1;
        }
        FakeServiceClient client(service(), "carol", "pw", "desk");
        client.startReader();
        ASSERT_TRUE(client.connect(false));
        ASSERT_TRUE(client.waitForDisconnects(1));
        client.settle(20ms);
        const auto d = client.recorder.disconnects();
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].reason, row.reason);
        EXPECT_EQ(d[0].authError, row.authDuring);
        EXPECT_EQ(client.authError(), row.authAfter);
        EXPECT_EQ(client.recorder.connects(), 0u);
        EXPECT_EQ(client.connectionState(), 0);
    }
}

// ---------------------------------------------------------------------------
// How connections end

TEST_F(ClientFakeService, ServerClosingItsStreamEndsWith3) {
    addAccount("alice", "secret");
    FakeServiceClient client(service(), "alice", "secret", "desk");
    ASSERT_TRUE(client.login());
    control(JsonObject().add("cmd", "fault").add("to", jidOf("alice", "desk")).add("close", "</stream:stream>").str());
    ASSERT_TRUE(client.waitForDisconnects(1));
    client.settle();
    const auto d = client.recorder.disconnects();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].reason, xmpp::ConnStreamClosed);
    EXPECT_EQ(client.connectionState(), 0);
}

TEST_F(ClientFakeService, SecondLoginOfTheSameResourceThrowsTheFirstOutWithConflict) {
    // The service writes the stream error and closes at once, so the reader
    // reads the close right after the element. Handled on the reading thread
    // the element comes first; handled later on the owning thread (the
    // core's way) the close is read first and must still report the error.
    for (const auto dispatch : {FakeServiceClient::Dispatch::Inline, FakeServiceClient::Dispatch::Queued}) {
        SCOPED_TRACE(dispatch == FakeServiceClient::Dispatch::Inline ? "inline" : "queued");
        ASSERT_TRUE(service().controlOk(R"({"cmd": "reset"})"));
        addAccount("alice", "secret");
        FakeServiceClient first(service(), "alice", "secret", "desk");
        first.dispatch = dispatch;
        ASSERT_TRUE(first.login());
        FakeServiceClient second(service(), "alice", "secret", "desk");
        ASSERT_TRUE(second.login());
        ASSERT_TRUE(first.waitForDisconnects(1));
        first.settle();
        const auto d = first.recorder.disconnects();
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].reason, xmpp::ConnStreamError);
        EXPECT_EQ(d[0].streamError, xmpp::StreamError(3)) << "conflict, readable during the call";
        EXPECT_EQ(first.streamError(), xmpp::StreamErrorUndefined) << "reset after the call";
        EXPECT_TRUE(second.recorder.disconnects().empty());
    }
}

TEST_F(ClientFakeService, MalformedXmlFromTheServiceIsAnsweredWithRestrictedXml) {
    addAccount("alice", "secret");
    Tap tap(service().xmppPort());
    FakeServiceClient client(service(), "alice", "secret", "desk", tap.port());
    ASSERT_TRUE(client.login());
    control(JsonObject()
                .add("cmd", "fault")
                .add("to", jidOf("alice", "desk"))
                .add("garbage", "<message><body>x</message>")
                .str());
    ASSERT_TRUE(client.waitForDisconnects(1));
    client.settle();

    EXPECT_EQ(client.recorder.events({"parseerror:", "disconnect:"}),
              (std::vector<std::string>{"parseerror:1", "disconnect:8"}));
    // The service got the stream error and then the end of the stream, as the
    // last things the client wrote (compressed, as the stream was).
    // The relay and the service see the last bytes a moment after the client
    // wrote them: wait for them rather than sample once.
    const std::string tail =
        "<stream:error><restricted-xml "
        "xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>"
        "</stream:stream>";
    std::string wire;
    const bool tailSeen = client.waitUntil([&] {
        wire = tap.clientText();
        return wire.size() >= tail.size() && wire.compare(wire.size() - tail.size(), tail.size(), tail) == 0;
    });
    EXPECT_TRUE(tailSeen) << wire.substr(wire.size() > 400 ? wire.size() - 400 : 0);
    EXPECT_TRUE(client.waitUntil([&] { return findEntry(serviceLog(service(), "alice"), "<restricted-xml") >= 0; }));
}

TEST_F(ClientFakeService, ReconnectReportsTheOldStreamWith22AndLogsInAgain) {
    addAccount("alice", "secret");
    FakeServiceClient client(service(), "alice", "secret", "desk");
    ASSERT_TRUE(client.login());
    ASSERT_TRUE(client.reconnect(false));
    ASSERT_TRUE(client.waitUntil([&] { return client.recorder.connects() == 2; }));
    client.settle();
    const auto d = client.recorder.disconnects();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].reason, xmpp::ConnReconnect);
    const auto events = client.recorder.events({"disconnect:", "connect"});
    EXPECT_EQ(events, (std::vector<std::string>{"connect", "disconnect:22", "connect"}));
}

TEST_F(ClientFakeService, ConnectFailuresReportHostNotFoundAndRefused) {
    const loopback::RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    struct Row {
        const char* host;
        int port;
        xmpp::ConnectionError reason;
    };
    // "::1" is answered by the C library itself: an IPv6 literal has no IPv4
    // address, and no DNS query is sent.
    const Row rows[] = {{"::1", 5555, xmpp::ConnDnsError}, {"127.0.0.1", refusing.port(), xmpp::ConnConnectionRefused}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.host);
        FakeServiceClient client(service(), "alice", "secret", "desk", row.port, row.host);
        client.startReader();
        EXPECT_FALSE(client.connect(false));
        ASSERT_TRUE(client.waitForDisconnects(1));
        client.settle(20ms);
        const auto d = client.recorder.disconnects();
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].reason, row.reason);
        EXPECT_EQ(client.connectionState(), 0);
    }
}

TEST_F(ClientFakeService, UserDisconnectSendsTheClosingTagAndReports17) {
    addAccount("alice", "secret");
    FakeServiceClient client(service(), "alice", "secret", "desk");
    ASSERT_TRUE(client.login());
    client.disconnectByUser();
    client.settle();
    const auto d = client.recorder.disconnects();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].reason, xmpp::ConnUserDisconnected);
    // The service saw the stream end and dropped the session.
    const auto deadline = Clock::now() + 3s;
    while (service().control(R"({"cmd": "sessions"})").find(jidOf("alice", "desk")) != std::string::npos &&
           Clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(service().control(R"({"cmd": "sessions"})").find(jidOf("alice", "desk")), std::string::npos);
}

TEST_F(ClientFakeService, PeerResetDuringALargeWriteReports7WithoutSigpipe) {
    addAccount("alice", "secret");
    FakeServiceClient client(service(), "alice", "secret", "desk");
    ASSERT_TRUE(client.login());
    // The reader would see the close first and report 3; this test is about
    // the write path, so nothing reads while the service goes away.
    client.stopReader();
    control(JsonObject().add("cmd", "fault").add("to", jidOf("alice", "desk")).add("close", "").str());

    // The default action of SIGPIPE ends the process: the library must not raise it.
    struct sigaction dfl {
    }, old{};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, &old);
    const std::string body = noiseText(1 << 20, 7);
    for (int i = 0; i < 20 && client.recorder.disconnects().empty(); ++i) {
        auto* message = new xmpp::Tag("message");
        message->setAttribute("to", jidOf("alice", "desk"));
        new xmpp::Tag(message, "body", body);
        client.send(message);
    }
    ::sigaction(SIGPIPE, &old, nullptr);

    const auto d = client.recorder.disconnects();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].reason, xmpp::ConnIoError);
    EXPECT_EQ(client.connectionState(), 0);
}

// ---------------------------------------------------------------------------
// Compression

TEST_F(ClientFakeService, CompressedStreamSurvivesSplitWritesAndStanzasOver256KiB) {
    addAccount("alice", "secret");
    // Every write of the service is cut at these offsets (compressed bytes
    // included), so elements and deflate blocks arrive in pieces.
    control(R"({"cmd": "fault", "split": [1, 2, 7, 60, 300]})");
    FakeServiceClient client(service(), "alice", "secret", "desk");
    MessageRecorder messages;
    client.addMessageHandler(&messages);
    ASSERT_TRUE(client.login());

    // Out: a message to itself; back: the service passes it on unchanged.
    const std::string body = noiseText(400 * 1024, 11);
    auto* message = new xmpp::Tag("message");
    message->setAttribute("to", jidOf("alice", "desk"));
    message->setAttribute("type", "normal");
    message->setAttribute("seq_id", "big-1");
    new xmpp::Tag(message, "body", body);
    client.send(message);
    ASSERT_TRUE(client.waitUntil([&] { return messages.size() == 1; }, 10000ms));
    const auto got = messages.received();
    EXPECT_EQ(got[0].body.size(), body.size());
    EXPECT_TRUE(got[0].body == body);
    EXPECT_EQ(got[0].seqId, "big-1");

    const auto log = serviceLog(service(), "alice");
    const int at = findEntry(log, "seq_id='big-1'");
    ASSERT_GE(at, 0);
    EXPECT_NE(log[static_cast<size_t>(at)].find(body), std::string::npos);
    EXPECT_TRUE(client.recorder.disconnects().empty());
}

TEST_F(ClientFakeService, CorruptCompressedInputEndsTheStreamWith7) {
    addAccount("alice", "secret");
    FakeServiceClient client(service(), "alice", "secret", "desk");
    ASSERT_TRUE(client.login());
    // Raw bytes inside the compressed stream: a deflate block of the reserved type.
    control(JsonObject()
                .add("cmd", "push")
                .add("to", jidOf("alice", "desk"))
                .add("xml", "\x07\x07\x07\x07")
                .add("raw", true)
                .str());
    ASSERT_TRUE(client.waitForDisconnects(1));
    client.settle();
    const auto d = client.recorder.disconnects();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].reason, xmpp::ConnIoError);
    EXPECT_EQ(client.recorder.count("parseerror:1"), 0u);
}

// ---------------------------------------------------------------------------
// Roster, vCard, chat

TEST_F(ClientFakeService, RosterArrivesWithVersionGroupOrderAndPushes) {
    addAccount("alice", "secret");
    control(R"({"cmd": "set_roster", "user": "alice", "ver": "v7", "items": [)"
            R"({"jid": "bob@)" +
            domain() +
            R"(", "name": "Bob", "subscription": "both", )"
            R"("attrs": {"mobile": "555"}, "groups": [{"name": "Team", "itemtop": 3}, "Friends"]},)"
            R"({"jid": "carol@)" +
            domain() + R"(", "subscription": "to"}]})");
    FakeServiceClient client(service(), "alice", "secret", "desk");
    ASSERT_TRUE(client.login());

    EXPECT_EQ(client.recorder.snapshot().version, "v7");
    EXPECT_NE(client.recorder.snapshot().xml.find("itemtop='3'"), std::string::npos);
    const auto roster = client.recorder.roster();
    ASSERT_EQ(roster.size(), 2u);
    const auto& bob = roster.at(jidOf("bob"));
    EXPECT_EQ(bob.name, "Bob");
    EXPECT_EQ(bob.mobile, "555");
    EXPECT_EQ(bob.groups, (xmpp::RosterGroupList{{"Team", 3}, {"Friends", 0}}));
    EXPECT_TRUE(roster.at(jidOf("carol")).groups.empty());

    const std::string reply = service().control(R"({"cmd": "roster_push", "user": "alice", "item": {"jid": "dave@)" +
                                                domain() + R"(", "groups": [{"name": "New", "itemtop": 9}]}})");
    ASSERT_TRUE(JsonObject::ok(reply)) << reply;
    ASSERT_TRUE(client.waitUntil([&] { return client.recorder.count("added:" + jidOf("dave")) == 1; }));
    const auto dave = client.rosterManager()->getRosterItem(xmpp::JID(jidOf("dave")));
    ASSERT_NE(dave, nullptr);
    EXPECT_EQ(dave->groups(), (xmpp::RosterGroupList{{"New", 9}}));
    // The push was answered with a result carrying its id.
    ASSERT_TRUE(client.waitUntil([&] { return findEntry(serviceLog(service(), "alice"), "type='result'") >= 0; }));
}

class CardCatcher : public xmpp::VCardHandler {
public:
    void onVCard(const xmpp::JID& jid, xmpp::VCard* card) override {
        from = jid.full();
        this->card.reset(card);
        ++calls;
    }
    void onVCardResult(int32_t kind, const xmpp::JID&, int32_t error) override {
        results.push_back({kind, error});
        ++calls;
    }
    std::string from;
    std::unique_ptr<xmpp::VCard> card;
    std::vector<std::pair<int32_t, int32_t>> results;
    int calls = 0;
};

TEST_F(ClientFakeService, VCardFetchCarriesHeadpicAndReadsTheServiceFields) {
    addAccount("alice", "secret");
    addAccount("bob", "pw");
    control(R"({"cmd": "set_vcard", "user": "bob", "fields": {"FN": "Bob Builder", "uid": "u-42", )"
            R"("pic_ver": "9", "ORG": {"ORGNAME": "Works", "ORGPATH": ["Works/Yard", "Works/Yard/Crane"]}}})");
    FakeServiceClient client(service(), "alice", "secret", "desk");
    xmpp::VCardManager cards(&client);
    ASSERT_TRUE(client.login());

    CardCatcher catcher;
    cards.requestVCard(jidOf("bob"), &catcher);
    ASSERT_TRUE(client.waitUntil([&] { return catcher.calls > 0; }));
    ASSERT_NE(catcher.card, nullptr);
    EXPECT_EQ(catcher.from, jidOf("bob"));
    EXPECT_EQ(catcher.card->formattedName(), "Bob Builder");
    EXPECT_EQ(catcher.card->uidAttribute(), "u-42");
    EXPECT_EQ(catcher.card->picVersion(), "9");
    EXPECT_EQ(catcher.card->org().name, "Works");
    EXPECT_EQ(catcher.card->org().paths, (xmpp::VCardStringList{"Works/Yard", "Works/Yard/Crane"}));
    EXPECT_EQ(cards.pendingRequests(), 0u);

    const auto log = serviceLog(service(), "alice");
    const int at = findEntry(log, "vcard-temp");
    ASSERT_GE(at, 0);
    EXPECT_NE(log[static_cast<size_t>(at)].find("<vCard xmlns='vcard-temp'/><headpic>no</headpic></iq>"),
              std::string::npos)
        << log[static_cast<size_t>(at)];

    // An address the service does not know: an error result, no card.
    CardCatcher missing;
    cards.requestVCard(jidOf("nobody"), &missing);
    ASSERT_TRUE(client.waitUntil([&] { return missing.calls > 0; }));
    EXPECT_EQ(missing.card, nullptr);
    ASSERT_EQ(missing.results.size(), 1u);
    EXPECT_EQ(missing.results[0].first, 0);
    EXPECT_NE(missing.results[0].second, 0);
}

TEST_F(ClientFakeService, TwoClientsChatWithTheServiceAttributesPassedOnUnchanged) {
    addAccount("alice", "secret");
    addAccount("bob", "pw");
    FakeServiceClient alice(service(), "alice", "secret", "desk");
    FakeServiceClient bob(service(), "bob", "pw", "phone");
    MessageRecorder inbox;
    bob.setMessageSessionHandler(&inbox, xmpp::SubtypeMessageChat);
    ASSERT_TRUE(alice.login());
    ASSERT_TRUE(bob.login());

    auto* session = new xmpp::MessageSession(&alice, xmpp::JID(jidOf("bob", "phone")));
    session->sendChat("hello <bob> & co", "", "127.0.0.1:8090", "seq-1");
    session->sendChat("second", "", "", "seq-2");
    ASSERT_TRUE(bob.waitUntil([&] { return inbox.size() == 2; }));

    const auto got = inbox.received();
    EXPECT_EQ(got[0].from, jidOf("alice", "desk"));
    EXPECT_EQ(got[0].body, "hello <bob> & co");
    EXPECT_EQ(got[0].seqId, "seq-1");
    EXPECT_EQ(got[0].picserver, "127.0.0.1:8090");
    EXPECT_EQ(got[1].body, "second");
    EXPECT_EQ(got[1].seqId, "seq-2");
    EXPECT_EQ(got[1].picserver, "");
    EXPECT_FALSE(got[0].thread.empty());
    EXPECT_EQ(got[0].thread, got[1].thread) << "one session, one thread";
    EXPECT_EQ(got[0].thread, session->threadId());
    // The stanza as the service wrote it: the client's attributes in the
    // client's order, "from" stamped by the service.
    EXPECT_NE(got[0].xml.find("type='chat' from='" + jidOf("alice", "desk") + "' to='" + jidOf("bob", "phone") + "'"),
              std::string::npos)
        << got[0].xml;
    alice.disposeMessageSession(session);
}

}  // namespace
