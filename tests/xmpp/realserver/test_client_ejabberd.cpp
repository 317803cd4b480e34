// Our client against ejabberd over real TCP: every login it offers us
// (DIGEST-MD5, PLAIN, legacy digest), zlib compression, roster pushes and
// versioning, discovery answered by our client, private storage, vCards, the
// resource conflict and chat between two of our clients.

#include "tests/xmpp/realserver/interopcases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

using kxtest::RawXmppStream;
using kxtest::RealServer;
using namespace realint;
using namespace realservers;

namespace {

// Whether a line of the server's log holds every one of `parts`. The log is
// written asynchronously, so it is read again until the line shows up.
bool serverLogged(const RealServer& server, const std::vector<std::string>& parts,
                  std::chrono::milliseconds timeout = 20s) {
    // All parts must be on the same line, in whatever order. The file is read anew from the start
    // on each pass, since a line may have been half written at the last one. The deadline is
    // checked after the search, so the log is read at least once even with a timeout of zero.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        std::istringstream lines(readWholeFile(server.folder() + "/logs/ejabberd.log"));
        for (std::string line; std::getline(lines, line);) {
            if (std::all_of(parts.begin(), parts.end(),
                            [&](const std::string& part) { return line.find(part) != std::string::npos; }))
                return true;
        }
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// What follows the first `end` after the first `start` on the wire.
std::string after(const std::string& wire, const std::string& start, const std::string& end) {
    // The search for end begins where start was found, so the tag's own closing bracket can serve
    // as the end: "<compressed" and ">" applied to "<compressed/>abc" give "abc". The result is
    // empty when either mark is missing and also when nothing follows the end mark.
    const size_t at = wire.find(start);
    if (at == std::string::npos) return std::string();
    const size_t close = wire.find(end, at);
    return close == std::string::npos ? std::string() : wire.substr(close + end.size());
}

}  // namespace

// Each row limits what the client may use for its login, then names one fragment that shows the
// expected login was taken and one that would show a different one.
TEST(ClientOnEjabberd, LogsInWithDigestMd5PlainAndLegacyDigest) {
    auto* server = ejabberd();
    ASSERT_SERVER(server);
    const struct {
        const char* name;
        std::function<void(TestClient&)> configure;
        const char* onWire;     // what the login must have sent
        const char* notOnWire;  // and what it must not have sent
        bool bound;             // resource binding (SASL) rather than the legacy login's resource
    } cases[] = {
        {"DIGEST-MD5 (the first choice)", [](TestClient&) {}, "mechanism='DIGEST-MD5'", "<password>", true},
        {"PLAIN when it is the only mechanism allowed", [](TestClient& c) { c.setSaslMechanisms(xmpp::SaslMechPlain); },
         "mechanism='PLAIN'", "DIGEST-MD5", true},
        {"legacy digest with SASL switched off", [](TestClient& c) { c.setSasl(false); }, "<digest>", "<password>",
         false},
        {"legacy digest when no offered mechanism is allowed", [](TestClient& c) { c.setSaslMechanisms(0); },
         "<digest>", "<auth ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass has its own client, destroyed at the end of the pass. The next one logs in
        // with the same resource, and two sessions holding it at once would end in a conflict.
        LiveClient live(*server, "alice", "alicepw", "login");
        // Has to run before the login starts, because the mechanism is chosen while logging in.
        c.configure(live.client());
        // Compression would hide the rest of the login from the wire check.
        live.client().setCompressionEnabled(false);
        ASSERT_TRUE(live.startAndLogIn()) << describe(live);
        EXPECT_EQ(live.client().ownJid().full(), "alice@" + server->domain() + "/login");
        EXPECT_EQ(live.client().resourceBound(), c.bound);
        const std::string wire = live.wire().sent();
        EXPECT_NE(wire.find(c.onWire), std::string::npos) << wire;
        // Only the sent side is searched. The server's list of mechanisms names DIGEST-MD5 as
        // well, so looking at the received side would tell nothing about the client's choice.
        EXPECT_EQ(wire.find(c.notOnWire), std::string::npos) << wire;
        // Looks for the literal password. PLAIN sends it inside a base64 string, so the text does
        // not appear for that row either.
        EXPECT_EQ(wire.find("alicepw"), std::string::npos) << "the password went in clear";
        const auto events = live.streamEvents();
        // One authentication event shows that the client got in at the first try and did not fall
        // back from one login to another. The finished event must come last, after binding and the
        // other steps.
        EXPECT_EQ(std::count(events.begin(), events.end(), xmpp::StreamEventAuthentication), 1);
        EXPECT_EQ(events.back(), xmpp::StreamEventFinished);
        EXPECT_TRUE(live.disconnects().empty()) << describe(live);
    }
}

// All three logins must end with the same connection error; only authError tells a refused SASL
// login from a refused legacy one.
TEST(ClientOnEjabberd, WrongPasswordEndsEachLoginWithAuthenticationFailed) {
    auto* server = ejabberd();
    ASSERT_SERVER(server);
    const struct {
        const char* name;
        std::function<void(TestClient&)> configure;
        xmpp::AuthError expected;
    } cases[] = {
        {"DIGEST-MD5", [](TestClient&) {}, xmpp::SaslNotAuthorized},
        {"PLAIN", [](TestClient& c) { c.setSaslMechanisms(xmpp::SaslMechPlain); }, xmpp::SaslNotAuthorized},
        {"legacy digest", [](TestClient& c) { c.setSasl(false); }, xmpp::NonSaslNotAuthorized},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LiveClient live(*server, "alice", "not-her-password", "wrong");
        c.configure(live.client());
        // Uses start() and not startAndLogIn(), since this login is never expected to complete.
        ASSERT_TRUE(live.start());
        EXPECT_EQ(live.waitDisconnected(), xmpp::ConnAuthenticationFailed) << describe(live);
        // The legacy login records its reason right after telling the listeners.
        live.onReader([] {});
        EXPECT_EQ(live.client().authError(), c.expected);
        // The failure must be reported to the listeners exactly once, not again when the
        // connection closes.
        EXPECT_EQ(live.disconnects().size(), 1u) << describe(live);
    }
}

TEST(ClientOnEjabberd, ZlibCompressionAfterSaslCarriesTheRestOfTheSession) {
    auto* server = ejabberd();
    ASSERT_SERVER(server);
    LiveClient live(*server, "alice", "alicepw", "zlib");
    ASSERT_TRUE(live.startAndLogIn()) << describe(live);
    EXPECT_TRUE(live.client().compressionActive());
    const auto events = live.streamEvents();
    const auto compression = std::find(events.begin(), events.end(), xmpp::StreamEventCompression);
    const auto binding = std::find(events.begin(), events.end(), xmpp::StreamEventResourceBinding);
    ASSERT_NE(compression, events.end()) << describe(live);
    // The events are in the order they happened, so the earlier position means compression came on
    // before binding. With no binding event the iterator would be the end and the comparison would
    // still hold; the resourceBound check covers that case.
    EXPECT_LT(compression, binding) << describe(live);
    EXPECT_TRUE(live.client().resourceBound());

    // A ping and its answer cross the compressed stream both ways.
    const int iqsBefore = live.client().getStatistics().iqStanzasReceived;
    live.client().sendPing(xmpp::JID(server->domain()));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The counter is changed by the client's reading thread, so it is polled. The deadline turns a
    // missing answer into a failed check below instead of an endless loop.
    while (live.client().getStatistics().iqStanzasReceived == iqsBefore && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_GT(live.client().getStatistics().iqStanzasReceived, iqsBefore);

    // On the wire, nothing after the switch is readable: not the binding,
    // not the roster, not the ping.
    const std::string sent =
        after(live.wire().sent(), "<compress xmlns='http://jabber.org/protocol/compress'>", "</compress>");
    // The server's switch is a single tag, so its first closing bracket ends the readable part.
    // What we sent is cut after the closing tag of our own request in the same way.
    const std::string received = after(live.wire().received(), "<compressed", ">");
    ASSERT_FALSE(sent.empty()) << live.wire().sent();
    ASSERT_FALSE(received.empty());
    // The word "stream" is in the list because the stream is opened again after the switch, and
    // that header must be compressed too.
    for (const char* plain : {"<iq", "bind", "jabber:iq:roster", "urn:xmpp:ping", "stream"}) {
        EXPECT_EQ(sent.find(plain), std::string::npos) << plain << " readable in what we sent";
        EXPECT_EQ(received.find(plain), std::string::npos) << plain << " readable in what we received";
    }
    // The server read the binding from its inflating transport.
    EXPECT_TRUE(serverLogged(*server, {"(tcp_zlib|", "Received XML", "<resource>zlib</resource>"}))
        << "the server's log shows no binding read through zlib";
}

TEST(ClientOnEjabberd, WithoutCompressionTheStreamStaysReadable) {
    auto* server = ejabberd();
    ASSERT_SERVER(server);
    LiveClient live(*server, "alice", "alicepw", "nozlib");
    // Must be set before the login, where compression is negotiated.
    live.client().setCompressionEnabled(false);
    ASSERT_TRUE(live.startAndLogIn()) << describe(live);
    EXPECT_FALSE(live.client().compressionActive());
    const std::string sent = live.wire().sent();
    EXPECT_EQ(sent.find("<compress"), std::string::npos);
    EXPECT_NE(sent.find("<iq type='set' id='bind'>"), std::string::npos) << sent;
    // Shows that the server did offer compression, so its absence in what we sent is the client's
    // doing and not a server without the feature.
    EXPECT_NE(live.wire().received().find("http://jabber.org/features/compress"), std::string::npos)
        << "ejabberd offers compression after SASL";
}

TEST(ClientOnEjabberd, RosterPushFromOwnAddAndReloadAtNextLogin) {
    auto* server = ejabberd();
    ASSERT_SERVER(server);
    // A separate account keeps the added contact out of the roster of alice, who logs in for many
    // of the other tests.
    ASSERT_TRUE(ensureAccount(*server, "rosa"));
    rosterAddAndReload(*server, "rosa", "alice");
}

TEST(ClientOnEjabberd, RosterVersioningFollowsSetRosterVersion) {
    auto* server = ejabberd();
    ASSERT_SERVER(server);
    // The test expects this roster to be empty at the start and to hold exactly one contact later,
    // so the account must not be shared with tests that add contacts.
    ASSERT_TRUE(ensureAccount(*server, "versa"));
    const std::string contact = "bob@" + server->domain();

    // Copies of what one session recorded, as the recorder and its client are gone when the login
    // lambda returns.
    struct Login {
        int received = 0;
        xmpp::RosterSnapshot snapshot;
        std::vector<SeenRosterItem> items;
        std::string requestOnWire;
    };
    // Runs one whole session with the given roster version, from connecting to the client's
    // destruction, and can add the contact before it ends. Four calls in a row play a client that
    // comes back with what it knew last time.
    auto login = [&](const std::string& version, bool addContact) {
        Login result;
        LiveClient live(*server, "versa", server->password("versa"), "ver");
        // The roster request is read from the wire below, which needs plain text.
        live.client().setCompressionEnabled(false);
        RosterRecorder roster(live);
        // Set before the login, because the roster result arrives as part of it and would
        // otherwise go unrecorded.
        live.client().rosterManager()->setListener(&roster, false);
        live.client().setRosterVersion(version);
        // The lambda returns a value, and the ASSERT macros work only in functions returning void,
        // so failures here are recorded and the session goes on.
        EXPECT_TRUE(live.startAndLogIn()) << describe(live);
        if (addContact) {
            live.client().rosterManager()->add(xmpp::JID(contact), "Bob", {});
            // Waits until the server has confirmed the contact. Ending the session earlier could
            // leave the roster, and so its version, unchanged for the next login.
            EXPECT_TRUE(live.waitUntil([&] { return contains(roster.added, contact); }));
        }
        const std::string wire = live.wire().sent();
        // The searched text stops before the end of the tag, so it matches with and without a ver
        // attribute. The first match is the login's request, not the later add. The cut runs up to
        // and including the closing bracket.
        const size_t at = wire.find("<query xmlns='jabber:iq:roster'");
        result.requestOnWire = at == std::string::npos ? std::string() : wire.substr(at, wire.find('>', at) - at + 1);
        // The reading thread may still call the recorder, so its fields are copied under the
        // mutex.
        std::lock_guard<std::mutex> lock(live.mutex());
        result.received = roster.received;
        result.snapshot = roster.snapshot;
        result.items = roster.items;
        return result;
    };

    // Nothing in the client sets a version: without one, ejabberd sends none.
    const Login plain = login(std::string(), false);
    EXPECT_EQ(plain.received, 1);
    EXPECT_EQ(plain.requestOnWire, "<query xmlns='jabber:iq:roster'/>");
    EXPECT_TRUE(plain.snapshot.version.empty()) << plain.snapshot.xml;

    // An unknown version gets the whole roster with the current one.
    const Login first = login("unknown", true);
    EXPECT_EQ(first.requestOnWire, "<query xmlns='jabber:iq:roster' ver='unknown'/>");
    ASSERT_FALSE(first.snapshot.version.empty()) << first.snapshot.xml;
    // These items come from the login's roster result, before the contact was added. The snapshot
    // therefore carries the version of the empty roster, which is out of date at the next login.
    EXPECT_TRUE(first.items.empty());

    // The contact added since then changed the version: the whole roster again.
    const Login second = login(first.snapshot.version, false);
    ASSERT_FALSE(second.snapshot.version.empty()) << second.snapshot.xml;
    // The second session adds nothing, so its version is still current when the third one sends
    // it.
    EXPECT_NE(second.snapshot.version, first.snapshot.version);
    ASSERT_EQ(second.items.size(), 1u) << second.snapshot.xml;
    EXPECT_EQ(second.items[0].jid, contact);

    // Up to date: an empty result. The login still finishes; the listener
    // gets an empty roster without a version (its cache is what counts).
    const Login third = login(second.snapshot.version, false);
    EXPECT_EQ(third.received, 1);
    EXPECT_EQ(third.snapshot.xml.find("<query"), std::string::npos) << third.snapshot.xml;
    EXPECT_TRUE(third.snapshot.version.empty());
    EXPECT_TRUE(third.items.empty());
}

TEST(ClientOnEjabberd, AnswersDiscoveryAndVersionOfAnotherClient) {
    auto* server = ejabberd();
    ASSERT_SERVER(server);
    LiveClient live(*server, "alice", "alicepw", "disco");
    // Held by pointer so that it can be destroyed at a chosen moment, before the client it is
    // attached to. It exists before the login and adds the last entry to the feature list checked
    // below.
    auto vcards = std::make_unique<xmpp::VCardManager>(&live.client());  // announces vcard-temp
    ASSERT_TRUE(live.startAndLogIn()) << describe(live);
    const std::string ours = live.client().ownJid().full();

    // A raw client asks the questions, so the answers are seen as stanzas and not through our own
    // parsing of discovery results.
    RawXmppStream bob;
    ASSERT_TRUE(bob.connect(server->c2sPort()));
    const std::string bobJid = bob.loginPlain(server->domain(), "bob", "bobpw", "asker");
    ASSERT_FALSE(bobJid.empty());

    auto info = bob.iq("get", "<query xmlns='http://jabber.org/protocol/disco#info'/>", ours);
    ASSERT_TRUE(isResult(info)) << xml(info);
    // The answer must come from our full JID, which shows that our client gave it and not the
    // server on behalf of the account.
    EXPECT_EQ(info->attributeValue("from"), ours);
    EXPECT_EQ(info->attributeValue("to"), bobJid);
    const xmpp::Tag* query = info->childNamed("query");
    ASSERT_TRUE(query);
    const xmpp::Tag* identity = query->childNamed("identity");
    ASSERT_TRUE(identity) << xml(info);
    EXPECT_EQ(identity->attributeValue("category"), "client");
    EXPECT_EQ(identity->attributeValue("type"), "bot");
    EXPECT_EQ(identity->attributeValue("name"), "based on xmpp");
    std::vector<std::string> features;
    for (const xmpp::Tag* child : query->childList())
        if (child->elementName() == "feature") features.push_back(child->attributeValue("var"));
    // Compares the whole list in order, so a feature that is added, lost or registered at another
    // point makes this fail.
    EXPECT_EQ(features, (std::vector<std::string>{"jabber:iq:version", "http://jabber.org/protocol/disco#info",
                                                  "http://jabber.org/protocol/disco#items", "vcard-temp"}));

    auto items = bob.iq("get", "<query xmlns='http://jabber.org/protocol/disco#items'/>", ours);
    ASSERT_TRUE(isResult(items)) << xml(items);
    ASSERT_TRUE(items->childNamed("query"));
    // The query element must be there even with nothing to list; an empty result without it would
    // fail the check above.
    EXPECT_TRUE(items->childNamed("query")->childList().empty()) << xml(items);

    auto version = bob.iq("get", "<query xmlns='jabber:iq:version'/>", ours);
    ASSERT_TRUE(isResult(version)) << xml(version);
    const xmpp::Tag* v = version->childNamed("query");
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->hasChildWithText("name", "based on xmpp")) << xml(version);
    EXPECT_TRUE(v->hasChildWithText("version", "1.0")) << xml(version);
    // The os element is sent but left empty, so its presence and its text are checked apart.
    ASSERT_TRUE(v->childNamed("os")) << xml(version);
    EXPECT_TRUE(v->childNamed("os")->text().empty());

    // Pings are not among the client's features: the stream's dispatch
    // answers service-unavailable, which XEP-0199 allows.
    auto ping = bob.iq("get", "<ping xmlns='urn:xmpp:ping'/>", ours);
    ASSERT_TRUE(ping) << "no answer to a ping";
    EXPECT_EQ(ping->attributeValue("type"), "error") << xml(ping);
    EXPECT_EQ(errorCondition(ping), "service-unavailable") << xml(ping);

    // Destroyed on the reading thread, which is the one that handles stanzas, so none can be
    // handed to the manager while it goes away.
    live.onReader([&] { vcards.reset(); });
}

TEST(ClientOnEjabberd, PingToTheServerIsAnsweredAndTheAnswerConsumed) {
    auto* server = ejabberd();
    ASSERT_SERVER(server);
    LiveClient live(*server, "alice", "alicepw", "pinger");
    live.client().setCompressionEnabled(false);
    ASSERT_TRUE(live.startAndLogIn()) << describe(live);
    // Both sizes are taken before the ping. The login has already put results on the wire, such as
    // the one for the binding, and a search from the start would find those at once.
    const size_t before = live.wire().received().size();
    const size_t sentBefore = live.wire().sent().size();
    live.client().sendPing(xmpp::JID(server->domain()));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (live.wire().received().find("type='result'", before) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    const std::string answer = live.wire().received().substr(before);
    EXPECT_NE(answer.find("type='result'"), std::string::npos) << answer;
    // onReader returns after the reading thread has run the empty task, so the handling of the
    // answer is over by then. Anything the client sent in reply would be on the wire for the
    // checks below.
    live.onReader([] {});  // the answer has been handled
    const std::string sent = live.wire().sent().substr(sentBefore);
    EXPECT_NE(sent.find("<ping xmlns='urn:xmpp:ping'/>"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("type='error'"), std::string::npos) << "the ping's answer was answered: " << sent;
    EXPECT_TRUE(live.disconnects().empty());
}

TEST(ClientOnEjabberd, PrivateXmlStoreAndFetch) {
    auto* server = ejabberd();
    ASSERT_SERVER(server);
    privateStorageRoundTrip(*server, "alice");
}

TEST(ClientOnEjabberd, VCardStoreWorksAndFetchWithHeadpicSiblingIsRefusedAsBadRequest) {
    auto* server = ejabberd();
    ASSERT_SERVER(server);
    // Stored cards stay with the account, so this test uses one of its own.
    ASSERT_TRUE(ensureAccount(*server, "vera"));
    vcardStoreAndRefusedFetch(*server, "vera");
}

TEST(ClientOnEjabberd, SecondLoginWithTheSameResourceEndsTheFirstWithConflict) {
    auto* server = ejabberd();
    ASSERT_SERVER(server);
    LiveClient first(*server, "alice", "alicepw", "twice");
    ASSERT_TRUE(first.startAndLogIn()) << describe(first);
    // The same user and resource make the same full JID, which only one session can hold. The
    // first client must be fully logged in before this one starts, or it would be unclear which of
    // them is the older.
    LiveClient second(*server, "alice", "alicepw", "twice");
    ASSERT_TRUE(second.startAndLogIn()) << describe(second);

    // The first client did not ask to leave, so the end must be reported as a stream error, with
    // the conflict as the first condition recorded.
    EXPECT_EQ(first.waitDisconnected(), xmpp::ConnStreamError) << describe(first);
    const auto conditions = first.streamErrors();
    ASSERT_FALSE(conditions.empty());
    EXPECT_EQ(conditions.front(), xmpp::StreamErrorConflict);
    EXPECT_EQ(first.disconnects().size(), 1u) << describe(first);

    // The newcomer keeps the resource.
    EXPECT_TRUE(second.disconnects().empty()) << describe(second);
    // A server may also settle such a clash by giving the newcomer another resource; the unchanged
    // JID rules that out.
    EXPECT_EQ(second.client().ownJid().full(), "alice@" + server->domain() + "/twice");
}

// ejabberd rebuilds every routed stanza from the attributes XMPP defines: the
// messages arrive, the service's seq_id and picserver do not (its log shows
// them received).
TEST(ClientOnEjabberd, ChatBetweenTwoOfOurClientsArrivesWithoutTheServiceAttributes) {
    auto* server = ejabberd();
    ASSERT_SERVER(server);
    chatBetweenOurClients(*server, "alice", "bob", false);
    // The fragment ends with the closing bracket, so the two attributes must be the last in their
    // start tag and in this order, as our client wrote them. Requiring it on a line of received
    // XML keeps a line about routed stanzas from matching.
    EXPECT_TRUE(serverLogged(*server, {"Received XML", "seq_id='41' picserver='http://127.0.0.1:8080/pic'>"}))
        << "the server's log does not show the attributes as received";
}
