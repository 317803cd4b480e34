// The dormant extensions against ejabberd and Prosody started by the
// program: registration, last activity, ad-hoc commands and the component
// stream on both; privacy lists, flexible offline retrieval and directory
// search on ejabberd (Prosody offers them only with extra packages).

#include "tests/xmpp/extensions/extensionrecorders.h"
#include "tests/xmpp/extensions/pumpedclient.h"
#include "tests/xmpp/realserver/realservers.h"

#include "xmpp/extensions/adhoc.h"
#include "xmpp/extensions/component.h"
#include "xmpp/extensions/flexibleoffline.h"
#include "xmpp/extensions/lastactivity.h"
#include "xmpp/extensions/privacymanager.h"
#include "xmpp/extensions/registration.h"
#include "xmpp/extensions/search.h"
#include "xmpp/forms/dataformfield.h"
#include "xmpp/forms/dataformitem.h"
#include "xmpp/forms/dataformreported.h"
#include "xmpp/stream/disco.h"
#include "xmpp/stream/discohandler.h"
#include "xmpp/stream/messagehandler.h"
#include "xmpp/stream/presencehandler.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/tag.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>

using namespace xmpp;
using namespace xmpp::test;
using Kind = kxtest::RealServer::Kind;
using realservers::ensureAccount;

namespace {

// Given both to the server's options and to the component that is meant to get in; the refused
// component uses "wrong" instead.
const std::string kExtComponentSecret = "s3cret";

// The server options, the Component objects and the addresses the tests write to all take the name
// from here, so the stanzas go to the domain the server has reserved for the component.
std::string extComponentName() { return "comp." + SERVICE_DOMAIN; }

// Both fixtures get their server here, so a test for one kind asks for the same options as each
// other test for that kind. The component, the extension modules and the admin account are
// therefore set for all of them, even where a test uses none of these.
kxtest::RealServer* extServer(Kind kind) {
    kxtest::RealServer::Options options;
    options.componentName = extComponentName();
    options.componentSecret = kExtComponentSecret;
    options.extensionModules = true;
    options.adminAccount = "admin";
    // Only the presence of the variable counts: KX_EXT_DEBUG=0 or an empty value turns the log on
    // as well.
    options.debugLog = getenv("KX_EXT_DEBUG") != nullptr;
    // Prosody offers our client only the plain legacy login.
    if (kind == Kind::Prosody) options.legacyAuth = true;
    return kxtest::RealServer::shared(kind, options);
}

// A JID with neither user nor resource addresses the server, or the component, itself.
JID extDomainJid(const std::string& domain) {
    JID jid;
    jid.setServer(domain);
    return jid;
}

// Only builds the client. The caller still has to call login(), and may set things up before that,
// as the offline test does with its presence.
std::unique_ptr<PumpedClient> extLogin(kxtest::RealServer& server, const std::string& user,
                                       const std::string& resource = "desk") {
    // A password the server object knows wins. Without one the pattern of these tests applies,
    // user name plus "pw", so "alice" gives "alicepw".
    const std::string password = server.password(user).empty() ? user + "pw" : server.password(user);
    auto client = std::make_unique<PumpedClient>(server.domain(), server.c2sPort(), user, password, resource);
    return client;
}

// Runs each of its tests once per server kind. GoogleTest does not run a test body after a fatal
// failure or a skip in SetUp, so the bodies use the server pointer without checking it.
class ExtensionServers : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        server = extServer(GetParam());
        ASSERT_SERVER(server);
    }
    // Picks the expected value where the two servers answer differently, for example in the error
    // codes.
    bool ejabberd() const { return GetParam() == Kind::Ejabberd; }
    kxtest::RealServer* server = nullptr;
};

// GoogleTest puts this into the test name, so it has to be unique for each kind and made of
// letters, digits or underscores.
std::string extKindName(const ::testing::TestParamInfo<Kind>& info) { return kxtest::RealServer::kindName(info.param); }

// Takes one account through its whole life, and each block depends on the one before: it is
// created with the password user + "pw", changed to user + "new", deleted, and finally refused.
// The server must not have the account at the start, since the first submission expects to create
// it.
TEST_P(ExtensionServers, RegistrationCreatesChangesAndRemovesAnAccount) {
    const std::string user = std::string("reg") + server->name();
    {
        PumpedClient anonymous(server->domain(), server->c2sPort());
        ASSERT_TRUE(anonymous.openUnauthenticated());
        Registration registration(&anonymous.client());
        ExtRegistrationRecorder rec;
        registration.setListener(&rec);
        registration.requestFields();
        ASSERT_TRUE(anonymous.pump([&] { return rec.has("fields:"); })) << rec.all();
        // ejabberd leads to a single callback. The prefix "fields:5:" is 9 characters long, so a
        // size above 9 means that some text follows the second colon.
        if (ejabberd()) {
            EXPECT_EQ(rec.calls.size(), 1u) << rec.all();
            EXPECT_TRUE(rec.last().rfind("fields:5:", 0) == 0 && rec.last().size() > 9) << rec.all();
        } else {
            // Prosody's answer leads to two callbacks, and their order is checked: first the form,
            // then the plain fields.
            ASSERT_EQ(rec.calls.size(), 2u) << rec.all();
            EXPECT_TRUE(rec.calls[0].rfind("form:", 0) == 0) << rec.all();
            EXPECT_TRUE(rec.calls[1].rfind("fields:5", 0) == 0) << rec.all();
        }
        AccountFieldValues values;
        values.username = user;
        values.password = user + "pw";
        // The same data is sent twice. The first submission creates the account and gives 0; the
        // second finds the name taken and gives 2. The log is emptied before each, otherwise the
        // wait would end at once on the earlier result.
        for (const char* expected : {"result:0", "result:2"}) {
            rec.calls.clear();
            registration.submitFields(AccountFieldUsername | AccountFieldPassword, values);
            ASSERT_TRUE(anonymous.pump([&] { return rec.has("result:"); })) << rec.all();
            EXPECT_EQ(rec.last(), expected);
        }
        rec.calls.clear();
        // A new name, so that the refusal comes from the missing password and not from an account
        // that exists. The servers report this with different conditions.
        values.username = user + "x";
        registration.submitFields(AccountFieldUsername, values);
        ASSERT_TRUE(anonymous.pump([&] { return rec.has("result:"); })) << rec.all();
        EXPECT_EQ(rec.last(), ejabberd() ? "result:4" : "result:1");
    }
    {
        // Logging in with the password sent above proves that the registration took effect, not
        // just that it was answered.
        PumpedClient logged(server->domain(), server->c2sPort(), user, user + "pw", "desk");
        ASSERT_TRUE(logged.login());
        Registration registration(&logged.client());
        ExtRegistrationRecorder rec;
        registration.setListener(&rec);
        registration.requestFields();
        // With a session of a registered account, the same request that gave fields before the
        // login now reports "registered".
        ASSERT_TRUE(logged.pump([&] { return rec.has("registered"); })) << rec.all();
        registration.changePassword(user, user + "new");
        ASSERT_TRUE(logged.pump([&] { return rec.has("result:"); })) << rec.all();
        EXPECT_EQ(rec.last(), "result:0");
        rec.calls.clear();
        // Tries to change the password of another account from this session. It must be refused;
        // the two servers differ only in the condition they give.
        registration.changePassword("bob", "stolen");
        ASSERT_TRUE(logged.pump([&] { return rec.has("result:"); })) << rec.all();
        EXPECT_EQ(rec.last(), ejabberd() ? "result:5" : "result:4");
    }
    {
        PumpedClient logged(server->domain(), server->c2sPort(), user, user + "new", "desk");
        ASSERT_TRUE(logged.login()) << "the changed password logs in";
        Registration registration(&logged.client());
        ExtRegistrationRecorder rec;
        registration.setListener(&rec);
        registration.deleteAccount();
        // The server answers and closes the stream.
        EXPECT_TRUE(logged.pump([&] { return !logged.disconnects.empty(); }, std::chrono::seconds(2))) << rec.all();
    }
    PumpedClient gone(server->domain(), server->c2sPort(), user, user + "new", "desk");
    // Prosody leaves a refused legacy login open, so wait only a while.
    EXPECT_FALSE(gone.login(std::chrono::seconds(3)));
}

// Records the bare addresses whose available presence reached a client.
class ExtPresenceSeen : public PresenceHandler {
public:
    // Keeps the address without its resource, because subscriptions belong to bare addresses.
    // Other subtypes, such as the subscription requests themselves, are not recorded.
    void onPresence(Stanza* stanza) override {
        if (stanza->subtype() == SubtypePresenceAvailable) bare.insert(stanza->from().bare());
    }
    std::set<std::string> bare;
};

// Mutual presence subscription between two logged-in clients. Done when
// each has the other's available presence, which the server routes only
// once both subscriptions are in its rosters: fixed waits were too short on
// a loaded machine.
void extSubscribe(PumpedClient& a, PumpedClient& b) {
    // Addressed to the bare JID, as subscription stanzas are in XMPP. The tag is handed over to
    // send() and not touched again here.
    auto presence = [](PumpedClient& from, PumpedClient& to, const char* type) {
        Tag* p = new Tag("presence");
        p->setAttribute("to", to.client().ownJid().bare());
        p->setAttribute("type", type);
        from.client().send(p);
    };
    ExtPresenceSeen seenByA;
    ExtPresenceSeen seenByB;
    a.client().addPresenceHandler(&seenByA);
    b.client().addPresenceHandler(&seenByB);
    // An approval that reaches the server before the request it answers
    // (the two travel on different streams) is dropped by a server without
    // pre-approval, so the whole exchange is repeated until it settles.
    const auto handshake = [&] {
        // Both requests go out before both approvals, so that in the usual case each approval
        // finds a request waiting for it.
        presence(a, b, "subscribe");
        presence(b, a, "subscribe");
        presence(a, b, "subscribed");
        presence(b, a, "subscribed");
    };
    handshake();
    const std::string aBare = a.client().ownJid().bare();
    const std::string bBare = b.client().ownJid().bare();
    const auto seenEachOther = [&] { return seenByA.bare.count(bBare) > 0 && seenByB.bare.count(aBare) > 0; };
    // Each side's presence is repeated until the other has it: one sent
    // before the server stored the approvals reaches nobody.
    for (int round = 0; round < 40 && !seenEachOther(); ++round) {
        // Rounds 4, 8 and so on up to 36 repeat the handshake. With up to 250 ms per round that is
        // about once a second, and the whole loop gives up after about 10 seconds.
        if (round > 0 && round % 4 == 0) handshake();
        a.client().sendPresence();
        b.client().sendPresence();
        // Both streams must be read, since each side waits for what the other sent. The call
        // returns early once both have seen each other.
        PumpedClient::pumpAll({&a, &b}, seenEachOther, std::chrono::milliseconds(250));
    }
    // The recorders are locals while the clients live on in the caller, so they must be taken off
    // before this function returns.
    a.client().removePresenceHandler(&seenByA);
    b.client().removePresenceHandler(&seenByB);
    EXPECT_TRUE(seenEachOther()) << "the subscription between " << aBare << " and " << bBare << " settled";
}

// Asks for idle times at four kinds of address: the server, a contact who is online, the same
// contact offline, and a user without a subscription. The subscription between lasta and lastb has
// to be in place first, because the server tells only subscribers.
TEST_P(ExtensionServers, LastActivityOfTheServerOfOurResponderAndOfAStranger) {
    ASSERT_TRUE(ensureAccount(*server, "lasta"));
    ASSERT_TRUE(ensureAccount(*server, "lastb"));
    auto alice = extLogin(*server, "lasta");
    auto bob = extLogin(*server, "lastb", "phone");
    ASSERT_TRUE(alice->login());
    ASSERT_TRUE(bob->login());
    extSubscribe(*alice, *bob);
    LastActivity asking(&alice->client());
    // Held by pointer so that it can be destroyed in the middle of the test, before the client it
    // works on.
    auto answering = std::make_unique<LastActivity>(&bob->client());
    answering->markActive();
    // Read after markActive(), so the responder's count starts slightly earlier than this one.
    const auto markedActive = std::chrono::steady_clock::now();
    ExtLastRecorder rec;
    asking.setListener(&rec);
    // Sends one request and returns the text of its answer. Both clients are pumped, because bob's
    // own client has to read the request and reply when the full JID is asked.
    auto ask = [&](const JID& jid) {
        rec.calls.clear();
        asking.requestIdleTime(jid);
        EXPECT_TRUE(PumpedClient::pumpAll({alice.get(), bob.get()}, [&] { return !rec.calls.empty(); })) << rec.all();
        return rec.last();
    };

    EXPECT_TRUE(ask(extDomainJid(server->domain())).rfind("idle:", 0) == 0) << rec.all();
    EXPECT_GE(rec.seconds, 0);
    JID bobBare;
    bobBare.setUsername("lastb");
    bobBare.setServer(server->domain());
    // Online: the server answers for the bare JID with 0.
    EXPECT_EQ(ask(bobBare), "idle:" + bobBare.full() + ":0");
    // At the full JID our responder answers: the whole seconds since it was
    // marked active, no more than have passed since then.
    const std::string idlePrefix = "idle:" + bob->client().ownJid().full() + ":";
    const std::string idle = ask(bob->client().ownJid());
    const auto sinceActive =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - markedActive).count();
    // Has to be fatal: the number is parsed at a fixed offset behind this prefix.
    ASSERT_EQ(idle.rfind(idlePrefix, 0), 0u) << idle;
    const long idleSeconds = std::strtol(idle.c_str() + idlePrefix.size(), nullptr, 10);
    EXPECT_GE(idleSeconds, 0) << idle;
    // The two readings are cut to whole seconds separately. If markActive() ran 20 ms before the
    // time was taken, 2.01 s at the responder is 1.99 s here, so 2 is compared with 1; the added
    // second allows for that.
    EXPECT_LE(idleSeconds, sinceActive + 1) << idle;

    // A set reaches our responder and is refused by it.
    Tag* set = new Tag("iq");
    set->setAttribute("type", "set");
    set->setAttribute("id", "lastset1");
    set->setAttribute("to", bob->client().ownJid().full());
    new Tag(set, "query", "xmlns", NS_LAST);
    // The stanza is built by hand, so its id has to be tied to the asking side before it is sent.
    // Without that the error would not find its way to the recorder.
    alice->client().trackId(&asking, "lastset1", 0);
    rec.calls.clear();
    alice->client().send(set);
    ASSERT_TRUE(PumpedClient::pumpAll({alice.get(), bob.get()}, [&] { return !rec.calls.empty(); })) << rec.all();
    EXPECT_EQ(rec.last(), "error:" + bob->client().ownJid().full() + ":3");

    // Offline: the server answers with the seconds since the logout.
    answering.reset();
    // Destroying the client ends bob's session, which makes the next question one about an offline
    // contact.
    bob.reset();
    const std::string offline = ask(bobBare);
    EXPECT_TRUE(offline.rfind("idle:" + bobBare.full() + ":", 0) == 0) << rec.all();

    // Not subscribed: refused.
    JID stranger;
    // An account called bob exists, but lasta has never subscribed to it. The servers refuse with
    // different conditions.
    stranger.setUsername("bob");
    stranger.setServer(server->domain());
    EXPECT_EQ(ask(stranger), "error:" + stranger.full() + ":" + (ejabberd() ? "20" : "4"));
}

class ExtCommandRunner : public AdhocCommandListener {
public:
    explicit ExtCommandRunner(ClientBase& stream) : m_stream(stream) {}
    // Answers at once with a finished command. The id and the sender are taken from the request,
    // so that the caller can match the result; the note "ran greet" is what alice's recorder shows
    // at the end of the test.
    void onCommand(const std::string& node, const Tag*, const JID& from, const std::string& id) override {
        Tag* iq = new Tag("iq");
        iq->setAttribute("type", "result");
        iq->setAttribute("to", from.full());
        iq->setAttribute("id", id);
        Tag* command = new Tag(iq, "command", "xmlns", NS_ADHOC_COMMANDS);
        command->setAttribute("node", node);
        command->setAttribute("status", "completed");
        new Tag(command, "note", "ran " + node);
        m_stream.send(iq);
    }

private:
    // Only a reference, so the client must outlive the runner.
    ClientBase& m_stream;
};

// Three callers in turn: an ordinary user on the server's commands, the administrator on the admin
// commands, and alice on a command that bob's client offers.
TEST_P(ExtensionServers, AdhocCommandsOfTheServerAndBetweenTwoClients) {
    auto alice = extLogin(*server, "alice");
    ASSERT_TRUE(alice->login());
    Adhoc adhoc(&alice->client());
    ExtAdhocRecorder rec;
    const JID domain = extDomainJid(server->domain());
    adhoc.checkSupport(domain, &rec);
    adhoc.fetchCommands(domain, &rec);
    // Two requests are under way together and either may be answered first, so the wait is for two
    // calls and the contents are checked afterwards.
    ASSERT_TRUE(alice->pump([&] { return rec.calls.size() >= 2; })) << rec.all();
    EXPECT_TRUE(rec.has("support:1")) << rec.all();
    const std::string own = ejabberd() ? "ping" : "uptime";
    // Looks for a part of the node name only and then runs whatever full name the server listed,
    // so the test does not depend on how the server prefixes its nodes.
    auto found = std::find_if(rec.commands.begin(), rec.commands.end(),
                              [&](const auto& c) { return c.first.find(own) != std::string::npos; });
    ASSERT_NE(found, rec.commands.end()) << rec.all();
    const std::string node = found->first;

    rec.calls.clear();
    adhoc.execute(domain, node, &rec, "", nullptr, AdhocActionExecute);
    ASSERT_TRUE(alice->pump([&] { return !rec.calls.empty(); })) << rec.all();
    // The figure after the node is the status. It is 1 for a command that is complete, as with
    // greet below, whose runner answers "completed", and 0 for the first step of add-user, which
    // still waits for its form.
    EXPECT_TRUE(rec.last().rfind("exec:" + node + ":1:", 0) == 0) << rec.all();
    EXPECT_NE(rec.last().find(ejabberd() ? "Pong" : "running"), std::string::npos) << rec.all();

    rec.calls.clear();
    adhoc.execute(domain, "no-such-command", &rec, "", nullptr, AdhocActionExecute);
    ASSERT_TRUE(alice->pump([&] { return !rec.calls.empty(); })) << rec.all();
    EXPECT_TRUE(rec.last().rfind("error:", 0) == 0) << rec.all();

    // The administrator sees the admin commands and takes the first step of adding a user.
    auto admin = extLogin(*server, "admin");
    ASSERT_TRUE(admin->login());
    Adhoc adminAdhoc(&admin->client());
    ExtAdhocRecorder adminRec;
    adminAdhoc.fetchCommands(domain, &adminRec);
    ASSERT_TRUE(admin->pump([&] { return !adminRec.calls.empty(); })) << adminRec.all();
    // A lower bound, because the exact set of admin commands depends on the modules loaded.
    EXPECT_GE(adminRec.commands.size(), 20u) << adminRec.all();
    const std::string addUser = "http://jabber.org/protocol/admin#add-user";
    ASSERT_TRUE(adminRec.commands.count(addUser)) << adminRec.all();
    adminRec.calls.clear();
    adminAdhoc.execute(domain, addUser, &adminRec, "", nullptr, AdhocActionExecute);
    ASSERT_TRUE(admin->pump([&] { return !adminRec.calls.empty(); })) << adminRec.all();
    EXPECT_TRUE(adminRec.last().rfind("exec:" + addUser + ":0:", 0) == 0) << adminRec.all();
    if (ejabberd()) {
        // Checked in this detail for ejabberd alone; for Prosody it is enough that the step is
        // open and its form has fields.
        EXPECT_TRUE(adminRec.last().rfind("exec:" + addUser + ":0:12:4:", 0) == 0) << adminRec.all();
    }
    EXPECT_GT(adminRec.fields, 0u);

    // Bob's commands, listed and run by alice through the server.
    auto bob = extLogin(*server, "bob", "phone");
    ASSERT_TRUE(bob->login());
    Adhoc bobAdhoc(&bob->client());
    ExtCommandRunner runner(bob->client());
    bobAdhoc.registerCommand(&runner, "greet", "Greet");
    rec.calls.clear();
    // The full JID makes the server route the request to bob's client instead of answering itself,
    // so both clients have to be pumped from here on.
    adhoc.fetchCommands(bob->client().ownJid(), &rec);
    ASSERT_TRUE(PumpedClient::pumpAll({alice.get(), bob.get()}, [&] { return !rec.calls.empty(); })) << rec.all();
    // Compares the whole map, so nothing but the registered command may be listed.
    EXPECT_EQ(rec.commands, (std::map<std::string, std::string>{{"greet", "Greet"}}));
    rec.calls.clear();
    adhoc.execute(bob->client().ownJid(), "greet", &rec, "", nullptr, AdhocActionExecute);
    ASSERT_TRUE(PumpedClient::pumpAll({alice.get(), bob.get()}, [&] { return !rec.calls.empty(); })) << rec.all();
    EXPECT_EQ(rec.last(), "exec:greet:1:8:8:ran greet:0");
    // Locals are destroyed in reverse order, so runner goes before bobAdhoc. Removing the command
    // now keeps bobAdhoc from holding a pointer to a destroyed runner.
    bobAdhoc.removeCommand("greet");
}

// Writes connection events and messages into one log, so that a test can check their order as well
// as their presence.
class ExtComponentRecorder : public ConnectionListener, public MessageHandler, public CallLog {
public:
    explicit ExtComponentRecorder(const ClientBase& stream) : m_stream(stream) {}
    void onConnect() override { add("connect"); }
    void onDisconnect(ConnectionError reason) override {
        // The stream forgets the condition once the listeners were told.
        streamError = m_stream.streamError();
        add("disconnect:" + std::to_string(reason));
    }
    StreamError streamError = StreamErrorUndefined;
    void onRealName(const std::string&) override {}
    bool onCertificate(const CertificateInfo&) override { return true; }
    void onStreamEvent(StreamEvent event) override { add("event:" + std::to_string(event)); }
    // Only messages with a body are logged, by their text alone; the ones without a body are
    // ignored below.
    void handleMessage(Stanza* stanza, MessageSession*) override { add("message:" + stanza->bodyText()); }
    void handleMessageWithoutBody(Stanza*, MessageSession*) override {}

private:
    const ClientBase& m_stream;
};

// Turns an answer into "info:category/type" of its first identity, or plain "info:" if it has
// none, so that a test can compare it as one string. Errors are logged too, which ends a wait for
// any answer.
class ExtInfoRecorder : public DiscoHandler, public CallLog {
public:
    void onDiscoInfo(Stanza* stanza, int) override {
        const Tag* query = stanza->childNamed("query");
        const Tag* identity = query ? query->childNamed("identity") : nullptr;
        add(identity ? "info:" + identity->attributeValue("category") + "/" + identity->attributeValue("type")
                     : "info:");
    }
    void onDiscoItems(Stanza*, int) override {}
    void onDiscoError(Stanza* stanza, int) override { add("error:" + std::to_string(stanza->errorCondition())); }
};

// First a component with the wrong secret, which must be refused, then one with the right secret.
// After that everything goes through the server between the component and alice: a discovery
// query, a message to the component and a message back.
TEST_P(ExtensionServers, ComponentHandshakesAnswersDiscoAndExchangesMessages) {
    {
        Component wrong(NS_COMPONENT_ACCEPT, "127.0.0.1", extComponentName(), "wrong", server->componentPort());
        ExtComponentRecorder rec(wrong);
        wrong.addConnectionListener(&rec);
        // Called with false, connect() leaves the reading to the test, so nothing happens on this
        // stream until the recv() loop below runs.
        ASSERT_TRUE(wrong.connect(false));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!rec.has("disconnect") && std::chrono::steady_clock::now() < deadline) wrong.recv(20000);
        EXPECT_TRUE(rec.has("disconnect")) << rec.all();
        // A refused handshake must end in a disconnect without a connect before it.
        EXPECT_FALSE(rec.has("connect")) << rec.all();
        EXPECT_EQ(rec.streamError, StreamErrorNotAuthorized) << rec.all();
        wrong.removeConnectionListener(&rec);
    }
    Component component(NS_COMPONENT_ACCEPT, "127.0.0.1", extComponentName(), kExtComponentSecret,
                        server->componentPort());
    ExtComponentRecorder rec(component);
    component.addConnectionListener(&rec);
    component.addMessageHandler(&rec);
    ASSERT_TRUE(component.connect(false));
    // Reads the component and, if given, the client in turn on this one thread. A query from alice
    // needs both: the component has to read and answer it, then alice has to read the answer.
    // After the 10 seconds done() is asked once more, so running out of time gives false.
    auto pumpComponent = [&](PumpedClient* client, const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            component.recv(5000);
            if (client) client->client().recv(5000);
        }
        return done();
    };
    ASSERT_TRUE(pumpComponent(nullptr, [&] { return rec.has("connect"); })) << rec.all();
    // The whole log is compared, so an extra event or a different order fails the test too.
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"event:3", "event:8", "connect"}));

    auto alice = extLogin(*server, "alice", "comp");
    ASSERT_TRUE(alice->login());
    ExtInfoRecorder info;
    // The server passes the query on to the component, whose own answer names the identity
    // expected here.
    alice->client().disco()->queryInfo(extDomainJid(extComponentName()), std::string(), &info, 0);
    ASSERT_TRUE(pumpComponent(alice.get(), [&] { return !info.calls.empty(); })) << info.all();
    EXPECT_EQ(info.last(), "info:component/generic");

    // The user part "x" needs no account: whatever is addressed to the component's domain is
    // routed to the component.
    Stanza* toComponent = Stanza::buildMessage(JID("x@" + extComponentName() + "/r"), "to the component",
                                               SubtypeMessageChat, std::string());
    alice->client().send(toComponent);
    ASSERT_TRUE(pumpComponent(alice.get(), [&] { return rec.has("message:"); })) << rec.all();
    EXPECT_TRUE(rec.has("message:to the component")) << rec.all();

    Tag* fromComponent = new Tag("message");
    // A component speaks for a whole domain, so it has to state the sender itself; the server adds
    // it only for clients.
    fromComponent->setAttribute("from", "x@" + extComponentName());
    fromComponent->setAttribute("to", alice->client().ownJid().full());
    fromComponent->setAttribute("type", "chat");
    new Tag(fromComponent, "body", "from the component");
    const std::string marker = "from the component";
    bool seen = false;
    component.send(fromComponent);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!seen && std::chrono::steady_clock::now() < deadline) {
        alice->client().recv(20000);
        // The counter starts at zero with this new client, so any value above it means that a
        // message has arrived since the login. Only alice is read here, as the component expects
        // no answer.
        seen = alice->client().getStatistics().messageStanzasReceived > 0;
    }
    EXPECT_TRUE(seen);
    component.removeMessageHandler(&rec);
    // The message handler is already off at this point, while the connection listener stays on
    // until the disconnect has been reported.
    component.disconnect(ConnUserDisconnected);
    component.removeConnectionListener(&rec);
}

// Without this the parameterised tests above would not run at all; it creates each of them twice,
// named after the server.
INSTANTIATE_TEST_SUITE_P(Both, ExtensionServers, ::testing::Values(Kind::Ejabberd, Kind::Prosody), extKindName);

// ejabberd alone: privacy lists, flexible offline retrieval and search.
class ExtensionEjabberd : public ::testing::Test {
protected:
    void SetUp() override {
        server = extServer(Kind::Ejabberd);
        ASSERT_SERVER(server);
    }
    kxtest::RealServer* server = nullptr;
};

// Every message the stream dispatches, as text.
class ExtMessageCapture : public MessageHandler, public CallLog {
public:
    // Messages with and without a body are both logged, so the number of entries is the number of
    // messages dispatched.
    void handleMessage(Stanza* stanza, MessageSession*) override { add(stanza->toXml()); }
    void handleMessageWithoutBody(Stanza* stanza, MessageSession*) override { add(stanza->toXml()); }
};

// Stores two lists, puts one to use, checks that it blocks, and takes it out of use again. The
// order matters: "block" has to be active when the peer writes.
TEST_F(ExtensionEjabberd, PrivacyListsStoreFetchActivateAndEnforce) {
    ASSERT_TRUE(ensureAccount(*server, "priv"));
    ASSERT_TRUE(ensureAccount(*server, "privpeer"));
    auto me = extLogin(*server, "priv");
    auto peer = extLogin(*server, "privpeer");
    ASSERT_TRUE(me->login());
    ASSERT_TRUE(peer->login());
    PrivacyManager privacy(&me->client());
    ExtPrivacyRecorder rec;
    privacy.setListener(&rec);
    const std::string peerBare = "privpeer@" + server->domain();
    // Sends one request and waits for a log entry with the given prefix. The log is emptied first,
    // so an answer to an earlier request cannot end the wait. A request that could not be sent
    // gives an empty id.
    auto run = [&](const std::function<std::string()>& request, const std::string& prefix) {
        rec.calls.clear();
        const std::string id = request();
        EXPECT_FALSE(id.empty());
        EXPECT_TRUE(me->pump([&] { return rec.has(prefix); })) << rec.all();
        return rec.all();
    };
    // Privacy rules are tried in order and the first match decides. The rule against the peer
    // therefore stands before the last one, which allows everything.
    const PrivacyList rules = {PrivacyItem(PrivacyTypeJid, PrivacyDeny, PrivacyPacketMessage, peerBare),
                               PrivacyItem(PrivacyTypeSubscription, PrivacyAllow, 0, "both"),
                               PrivacyItem(PrivacyTypeNone, PrivacyAllow, 0, "")};
    run([&] { return privacy.storeList("block", rules); }, "result:");
    EXPECT_TRUE(rec.has("result:0")) << rec.all();
    // The change notice reaches the listener (it may come before or after the result).
    me->pump([&] { return rec.has("changed:block"); }, std::chrono::seconds(3));
    EXPECT_TRUE(rec.has("changed:block")) << rec.all();
    run([&] { return privacy.storeList("other", {PrivacyItem(PrivacyTypeNone, PrivacyAllow, 0, "")}); }, "result:");
    run([&] { return privacy.fetchListNames(); }, "names:");
    // Asked before any list has been made active or default.
    EXPECT_TRUE(rec.has("names:::block:other")) << rec.all();
    run([&] { return privacy.fetchList("block"); }, "list:");
    // Each item reads type, action, packets, value. The first rule gives 1,1,1 and the peer's
    // address, the second 3,0,0,both. The last has an empty value, which is why the text ends with
    // a comma.
    EXPECT_TRUE(rec.has("list:block|1,1,1," + peerBare + "|3,0,0,both|0,0,0,")) << rec.all();
    run([&] { return privacy.fetchList("missing"); }, "result:");
    EXPECT_TRUE(rec.has("result:7")) << rec.all();
    run([&] { return privacy.setActiveList("block"); }, "result:");
    EXPECT_TRUE(rec.has("result:1")) << rec.all();
    run([&] { return privacy.setDefaultList("other"); }, "result:");
    EXPECT_TRUE(rec.has("result:2")) << rec.all();
    // The list is active in this session, so the server does not delete it; the check below relies
    // on it still being enforced.
    run([&] { return privacy.deleteList("block"); }, "result:");
    EXPECT_TRUE(rec.has("result:6")) << rec.all();

    // The denied contact's message comes back to it as service-unavailable.
    Tag* message = Stanza::buildMessage(me->client().ownJid(), "blocked?", SubtypeMessageChat, std::string());
    // The bounced message counts as a received message at the peer, so the counter is read before
    // sending and then has to grow.
    const int before = peer->client().getStatistics().messageStanzasReceived;
    peer->client().send(message);
    EXPECT_TRUE(PumpedClient::pumpAll({me.get(), peer.get()},
                                      [&] { return peer->client().getStatistics().messageStanzasReceived > before; }));
    // No other message is sent to this account during the session, so the count must still be
    // zero.
    EXPECT_EQ(me->client().getStatistics().messageStanzasReceived, 0);

    run([&] { return privacy.clearActiveList(); }, "result:");
    EXPECT_TRUE(rec.has("result:4")) << rec.all();
    run([&] { return privacy.clearDefaultList(); }, "result:");
    EXPECT_TRUE(rec.has("result:5")) << rec.all();

    // Two lists in one set: bad request.
    Tag* iq = new Tag("iq");
    iq->setAttribute("type", "set");
    iq->setAttribute("id", "twolists");
    Tag* query = new Tag(iq, "query", "xmlns", NS_PRIVACY);
    // Written by hand because storeList() takes a single name and its items per call, so it cannot
    // produce such a request.
    for (const char* name : {"a", "b"}) {
        Tag* list = new Tag(query, "list", "name", name);
        Tag* item = new Tag(list, "item", "action", "allow");
        item->setAttribute("order", "1");
    }
    // Ties the id to the privacy manager before sending, so that the error comes back to rec as a
    // result like the others.
    me->client().trackId(&privacy, "twolists", 7);
    rec.calls.clear();
    me->client().send(iq);
    ASSERT_TRUE(me->pump([&] { return rec.has("result:"); })) << rec.all();
    EXPECT_TRUE(rec.has("result:8")) << rec.all();
}

// Bob stores three messages for an account that is offline; its owner then logs in and handles
// them one by one and all together. The expected count of 3 means that nothing else may have been
// stored for this account.
TEST_F(ExtensionEjabberd, FlexibleOfflineCountsViewsAndRemovesStoredMessages) {
    ASSERT_TRUE(ensureAccount(*server, "offl"));
    {
        auto bob = extLogin(*server, "bob", "sender");
        ASSERT_TRUE(bob->login());
        for (int i = 1; i <= 3; ++i) {
            JID to;
            to.setUsername("offl");
            to.setServer(server->domain());
            bob->client().send(Stanza::buildMessage(to, "stored " + std::to_string(i), SubtypeMessageChat, ""));
        }
        // A round trip, so the three are stored before bob leaves.
        ExtLastRecorder last;
        LastActivity ask(&bob->client());
        ask.setListener(&last);
        ask.requestIdleTime(extDomainJid(server->domain()));
        ASSERT_TRUE(bob->pump([&] { return !last.calls.empty(); }));
    }
    auto me = extLogin(*server, "offl");
    // Must come before login(). Available presence would make the server deliver the stored
    // messages at once, and there would be nothing left to count or view.
    me->client().setPresence(PresenceNone, 0, "");
    ASSERT_TRUE(me->login());
    ExtMessageCapture messages;
    me->client().addMessageHandler(&messages);
    FlexibleOffline offline(&me->client());
    ExtOfflineRecorder rec;
    offline.setListener(&rec);
    // Does not empty the log. Where an answer with the same prefix may already be there, the
    // caller clears it first.
    auto wait = [&](const std::string& prefix) { return me->pump([&] { return rec.has(prefix); }); };
    offline.checkSupport();
    ASSERT_TRUE(wait("support:")) << rec.all();
    EXPECT_TRUE(rec.has("support:1"));
    offline.requestMessageCount();
    ASSERT_TRUE(wait("count:")) << rec.all();
    EXPECT_TRUE(rec.has("count:3")) << rec.all();
    offline.requestHeaders();
    ASSERT_TRUE(wait("headers:")) << rec.all();
    ASSERT_EQ(rec.headers.size(), 3u) << rec.all();
    EXPECT_NE(rec.headers.begin()->second.find("bob@"), std::string::npos);
    // The first entry in the order of the nodes. Which of the three messages it stands for is not
    // fixed, so the text is later checked only up to "stored ".
    const std::string first = rec.headers.begin()->first;

    rec.calls.clear();
    offline.fetchMessages({first});
    // The message and the result arrive as separate stanzas, so the wait ends only when both are
    // in.
    ASSERT_TRUE(me->pump([&] { return rec.has("result:") && !messages.calls.empty(); })) << rec.all();
    EXPECT_TRUE(rec.has("result:1")) << rec.all();
    // The viewed message names its node and carries its delay.
    ASSERT_EQ(messages.calls.size(), 1u) << messages.all();
    EXPECT_NE(messages.last().find("node='" + first + "'"), std::string::npos) << messages.all();
    EXPECT_NE(messages.last().find("urn:xmpp:delay"), std::string::npos) << messages.all();
    EXPECT_NE(messages.last().find("stored "), std::string::npos) << messages.all();
    rec.calls.clear();
    offline.removeMessages({first});
    ASSERT_TRUE(wait("result:")) << rec.all();
    EXPECT_EQ(rec.last(), "result:0");
    rec.calls.clear();
    // An unknown node gives a result of its own, different from a removal that worked.
    offline.removeMessages({"no-such-node"});
    ASSERT_TRUE(wait("result:")) << rec.all();
    EXPECT_EQ(rec.last(), "result:3");
    rec.calls.clear();
    // An empty list means all messages. Of the three stored, one was removed above and the viewing
    // removed none, so this takes the remaining two and the next count is 0.
    offline.removeMessages({});
    ASSERT_TRUE(wait("result:")) << rec.all();
    EXPECT_EQ(rec.last(), "result:0");
    rec.calls.clear();
    offline.requestMessageCount();
    ASSERT_TRUE(wait("count:")) << rec.all();
    EXPECT_EQ(rec.last(), "count:0");
    rec.calls.clear();
    // Fetching everything when nothing is left still counts as a success.
    offline.fetchMessages({});
    ASSERT_TRUE(wait("result:")) << rec.all();
    EXPECT_EQ(rec.last(), "result:1");
    me->client().removeMessageHandler(&messages);
}

// Searches the directory for one card in two ways: with a data form, which works, and with the
// plain fields, which the service refuses.
TEST_F(ExtensionEjabberd, DirectorySearchByFormAndPlainFieldsRefused) {
    auto alice = extLogin(*server, "alice", "search");
    ASSERT_TRUE(alice->login());
    // A card to find.
    Tag* vcard = new Tag("iq");
    vcard->setAttribute("type", "set");
    vcard->setAttribute("id", "card1");
    Tag* card = new Tag(vcard, "vCard", "xmlns", NS_VCARD_TEMP);
    // The nickname is what both searches below look for, so no other account on this server may
    // use it, or the count of one hit would not hold.
    new Tag(card, "NICKNAME", "wonderland");
    alice->client().send(vcard);

    Search search(&alice->client());
    ExtSearchRecorder rec;
    const JID vjud = extDomainJid("vjud." + server->domain());
    search.requestFields(vjud, &rec);
    ASSERT_TRUE(alice->pump([&] { return !rec.calls.empty(); })) << rec.all();
    EXPECT_EQ(rec.last(), "fieldsform:12");

    DataForm form(FormTypeSubmit);
    form.appendField(new DataFormField("nick", "wonderland"));
    rec.calls.clear();
    search.searchWithForm(vjud, form, &rec);
    ASSERT_TRUE(alice->pump([&] { return !rec.calls.empty(); })) << rec.all();
    ASSERT_TRUE(rec.last().rfind("resultsform:", 0) == 0) << rec.all();
    // Refers to the form the recorder keeps, so no copy is made.
    const DataForm& results = *rec.forms.back();
    EXPECT_EQ(results.formType(), FormTypeResult);
    int reported = 0, items = 0;
    for (DataFormField* field : results.fieldList()) {
        // The list mixes the description of the columns with the hits, and all of them are reached
        // through the same base type; only the dynamic type tells them apart. One hit therefore
        // gives reported = 1 and items = 1.
        if (dynamic_cast<DataFormReported*>(field)) ++reported;
        if (dynamic_cast<DataFormItem*>(field)) ++items;
    }
    EXPECT_EQ(reported, 1);
    EXPECT_EQ(items, 1) << "alice's card";

    SearchRecord values;
    values.nick = "wonderland";
    rec.calls.clear();
    // The same nickname that was found through the form, so the error comes from the form of the
    // request and not from what it looks for.
    search.searchWithValues(vjud, SearchFieldNick, values, &rec);
    ASSERT_TRUE(alice->pump([&] { return !rec.calls.empty(); })) << rec.all();
    EXPECT_EQ(rec.last(), "error:1");
}

}  // namespace
