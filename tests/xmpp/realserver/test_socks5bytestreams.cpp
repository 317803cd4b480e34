// SOCKS5 bytestreams between our library (alice) and a third-party client
// (the slixmpp peer as bob) through the proxies of ejabberd and Prosody, and
// directly through our own SOCKS5 server.

#include "tests/xmpp/realserver/bytestreampeerscript.h"
#include "tests/xmpp/realserver/liveclient.h"
#include "tests/xmpp/realserver/realservers.h"

#include "xmpp/filetransfer/socks5bytestream.h"
#include "xmpp/filetransfer/socks5bytestreamhandler.h"
#include "xmpp/filetransfer/socks5bytestreammanager.h"
#include "xmpp/filetransfer/socks5bytestreamserver.h"
#include "xmpp/filetransfer/socks5streamdatahandler.h"
#include "xmpp/xml/sha.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <thread>

using kxtest::RealServer;
using realint::LiveClient;
using namespace std::chrono_literals;

namespace {

// Both kinds run with their SOCKS5 proxy switched on. Callers pass the pointer through
// ASSERT_SERVER before they dereference it.
RealServer* s5Server(RealServer::Kind kind) {
    RealServer::Options options;
    options.socks5Proxy = true;
    options.debugLog = false;
    // Our client logs in to Prosody with the legacy plain login.
    if (kind == RealServer::Kind::Prosody) options.legacyAuth = true;
    return RealServer::shared(kind, options);
}

// Byte i is i % 251, so byte 250 is 250, byte 251 is 0 again and byte 256 is 5. As 251 is prime,
// the pattern does not line up with blocks of 256 or 4096 bytes, and a lost, doubled or swapped
// block changes the result. Bob's s5send has to produce the same pattern, since the received bytes
// are compared with this function's output.
std::string s5Pattern(size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i % 251);
    return out;
}

// The hex text is pasted into the expected "S5 COUNT" and "S5 CLOSED" lines, so it must be spelled
// just as the peer prints it.
std::string s5Sha1(const std::string& data) {
    xmpp::SHA sha;
    sha.feed(data);
    return sha.hexDigest();
}

// The slixmpp peer as bob, driven by JSON lines.
using BytestreamPeer = realservers::BytestreamPeerScript;

// The manager's owner and the data handler, recording under the client's
// mutex (the manager calls on the reading thread).
class Owner : public xmpp::SOCKS5BytestreamHandler, public xmpp::SOCKS5StreamDataHandler {
public:
    explicit Owner(LiveClient& live) : m_live(live) {}

    // Accepts each offer at once. The manager pointer is used unchecked, so Socks5Live::start must
    // have set it before an offer can arrive.
    void onBytestreamRequest(const std::string& sid, const xmpp::JID&) override { manager->acceptBytestream(sid); }
    void onIncomingBytestream(xmpp::SOCKS5Bytestream* bytestream) override { add(bytestream, false); }
    void onOutgoingBytestream(xmpp::SOCKS5Bytestream* bytestream) override { add(bytestream, true); }
    // The sid and a space come first, so a test can recognise its request by the prefix, as in
    // "ux1 <iq ...".
    void onBytestreamError(xmpp::Stanza* stanza, const std::string& sid) override {
        std::lock_guard<std::mutex> lock(m_live.mutex());
        errors.push_back(sid + " " + stanza->toXml());
        m_live.changed();
    }
    // Does not signal a change: the tests look at the received bytes from the pump loops, which
    // ask again after each read, and not through waitUntil.
    void onStreamData(xmpp::SOCKS5Bytestream*, const std::string& data) override {
        std::lock_guard<std::mutex> lock(m_live.mutex());
        received += data;
    }
    void onStreamOpen(xmpp::SOCKS5Bytestream*) override {
        std::lock_guard<std::mutex> lock(m_live.mutex());
        ++opened;
        m_live.changed();
    }
    void onStreamClose(xmpp::SOCKS5Bytestream*) override {
        std::lock_guard<std::mutex> lock(m_live.mutex());
        ++closed;
    }

    xmpp::SOCKS5BytestreamManager* manager = nullptr;
    // Entry i of this list and entry i of the next belong to the same bytestream, as add() appends
    // to both under one lock. The pointers are borrowed; nothing here deletes them.
    std::vector<xmpp::SOCKS5Bytestream*> streams;
    std::vector<bool> outgoing;
    std::vector<std::string> errors;
    std::string received;
    int opened = 0;
    int closed = 0;

private:
    // The data handler is registered before the stream is published, so a test that gets the
    // stream from waitStream cannot read bytes that nobody records.
    void add(xmpp::SOCKS5Bytestream* bytestream, bool out) {
        bytestream->registerDataHandler(this);
        std::lock_guard<std::mutex> lock(m_live.mutex());
        streams.push_back(bytestream);
        outgoing.push_back(out);
        m_live.changed();
    }
    LiveClient& m_live;
};

// What our client sent, as XML (the wire itself may be compressed).
class OutgoingLog : public xmpp::LogHandler {
public:
    // Records are joined without a separator and searched as one text. A separate mutex guards it,
    // so text() may also be called from a condition that runs while the client's mutex is held.
    void handleLog(int, int, const std::string& message, int, const std::string&) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text += message;
    }
    std::string text() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }

private:
    mutable std::mutex m_mutex;
    std::string m_text;
};

// Alice's side of a test: the logged-in client, the bytestream manager on top of it and the two
// recorders. The manager is created, used and destroyed on the client's reading thread through
// onReader; the test thread sees results under the client's mutex.
class Socks5Live {
public:
    explicit Socks5Live(RealServer& server) : live(server, "alice", "alicepw", "desk"), owner(live) {
        live.client().logInstance().addLogHandler(xmpp::LogDebug, xmpp::AreaXmlOutgoing, &outgoing);
    }
    // The manager works on the reading thread, so it is destroyed there too, while client and
    // owner still exist. If start() failed early the pointer is null and reset does nothing.
    ~Socks5Live() {
        live.onReader([this] { manager.reset(); });
    }
    bool start() {
        if (!live.startAndLogIn()) return false;
        // Creating the manager and telling the owner about it is one job on the reading thread, so
        // no callback on that thread can run between the two and find a null manager.
        live.onReader([this] {
            manager = std::make_unique<xmpp::SOCKS5BytestreamManager>(&live.client(), &owner);
            owner.manager = manager.get();
        });
        return true;
    }
    // Gives the first stream recorded, or null after 20 seconds without one. It looks at entry 0
    // whatever came later, so it serves tests that use a single bytestream.
    xmpp::SOCKS5Bytestream* waitStream() {
        live.waitUntil([this] { return !owner.streams.empty(); }, 20s);
        std::lock_guard<std::mutex> lock(live.mutex());
        return owner.streams.empty() ? nullptr : owner.streams[0];
    }
    // Reads the bytestream on the reading thread (its negotiation reaches
    // the manager) until the condition holds.
    bool pumpOnReader(xmpp::SOCKS5Bytestream* bs, const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = 15s) {
        // Reads go out in batches of at most 20, and between batches the reading thread is free
        // for the client's own work. The deadline is looked at between batches only. The condition
        // runs on the reading thread without the client's mutex being taken here.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        bool ok = false;
        while (!ok && std::chrono::steady_clock::now() < deadline) {
            live.onReader([&] {
                for (int i = 0; i < 20 && !done(); ++i) bs->recv(5000);
                ok = done();
            });
        }
        return ok;
    }
    // Reads on the test thread: the stream is set up, the manager is no
    // longer involved.
    bool pump(xmpp::SOCKS5Bytestream* bs, const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                // The condition is called with the mutex held, so it must read the owner's fields
                // directly; calling received() inside it would lock the same mutex twice. The lock
                // ends before the read, because recv leads to onStreamData, which takes that mutex
                // itself.
                std::lock_guard<std::mutex> lock(live.mutex());
                if (done()) return true;
            }
            bs->recv(10000);
        }
        // Asked once more, since the last read may have met the condition just as the time ran
        // out.
        std::lock_guard<std::mutex> lock(live.mutex());
        return done();
    }
    std::string received() {
        std::lock_guard<std::mutex> lock(live.mutex());
        return owner.received;
    }

    // The order of these members matters. They are destroyed from the bottom up, so the log
    // outlives the client that writes to it and the owner outlives the manager that calls it; the
    // owner is also built from the client.
    OutgoingLog outgoing;
    LiveClient live;
    Owner owner;
    std::unique_ptr<xmpp::SOCKS5BytestreamManager> manager;
};

// bothWays: we answer with bytes of our own before bob closes (Prosody's
// proxy holds back the end of a transfer until its sender closes, so there
// only one way is checked).
void peerOffersThroughTheProxy(RealServer::Kind kind, bool bothWays) {
    RealServer* server = s5Server(kind);
    ASSERT_SERVER(server);
    Socks5Live alice(*server);
    ASSERT_TRUE(alice.start());
    BytestreamPeer bob;
    ASSERT_TRUE(bob.start(*server, "peer")) << bob.errors();

    constexpr size_t kSize = 1 << 20;
    // With close set to true bob ends the stream himself after the last byte; with false it stays
    // open for our answer until the s5close command below.
    bob.command("{\"cmd\":\"s5send\",\"to\":\"" + alice.live.client().ownJid().full() +
                "\",\"sid\":\"px1\",\"size\":" + std::to_string(kSize) + ",\"proxy\":\"" + server->proxyJid() +
                "\",\"close\":" + (bothWays ? "false" : "true") + "}");
    xmpp::SOCKS5Bytestream* bs = alice.waitStream();
    ASSERT_NE(bs, nullptr) << bob.errors();
    EXPECT_EQ(bs->sid(), "px1");
    EXPECT_EQ(bs->initiator().full(), bob.jid);
    ASSERT_EQ(bs->streamHosts().size(), 1u);
    EXPECT_EQ(bs->streamHosts()[0].host, "127.0.0.1");
    EXPECT_EQ(bs->streamHosts()[0].port, server->proxyPort());
    // The offer may add a resource to the configured proxy JID, so only the beginning is compared,
    // and the full offered form is what our answer has to name.
    const std::string proxyJid = bs->streamHosts()[0].jid.full();
    EXPECT_EQ(proxyJid.rfind(server->proxyJid(), 0), 0u) << proxyJid;
    std::cerr << "[socks5] " << server->name() << "'s proxy offered as " << proxyJid << '\n';

    // Connecting is part of the negotiation with the manager and therefore runs on the reading
    // thread.
    alice.live.onReader([&] { EXPECT_TRUE(bs->connect()); });
    // Granted: the answer names the proxy as the host used.
    const std::string used = "<streamhost-used jid='" + proxyJid + "'/>";
    ASSERT_TRUE(alice.pumpOnReader(bs, [&] { return alice.outgoing.text().find(used) != std::string::npos; }))
        << alice.outgoing.text();
    ASSERT_FALSE(bob.waitFor("S5 SENT").empty()) << bob.errors();
    if (bothWays) {
        // An accepted offer opens with the first bytes from its initiator.
        ASSERT_TRUE(alice.pump(bs, [&] { return !alice.owner.received.empty(); }));
        const std::string reply = s5Pattern(100000);
        ASSERT_TRUE(bs->send(reply));
        const std::string expected = "S5 COUNT px1 100000 " + s5Sha1(reply);
        std::string count;
        // Bob reports a running total, which may still be short when first asked. The loop asks up
        // to 50 times until count and hash both fit, and reads in each round so that bytes from
        // bob do not pile up meanwhile.
        for (int i = 0; i < 50 && count != expected; ++i) {
            bs->recv(20000);
            bob.command("{\"cmd\":\"s5report\",\"sid\":\"px1\"}");
            count = bob.waitFor("S5 COUNT");
        }
        EXPECT_EQ(count, expected);
        bob.command("{\"cmd\":\"s5close\",\"sid\":\"px1\"}");
    }
    // The sender closes: the proxy then passes on everything.
    ASSERT_TRUE(alice.pump(bs, [&] { return alice.owner.received.size() >= kSize && alice.owner.closed > 0; }))
        << alice.received().size();
    // Compared inside EXPECT_TRUE, so a mismatch does not print two texts of a megabyte each.
    EXPECT_TRUE(alice.received() == s5Pattern(kSize));
}

}  // namespace

TEST(Socks5Live, PeerOffersThroughEjabberdsProxy) { peerOffersThroughTheProxy(RealServer::Kind::Ejabberd, true); }

TEST(Socks5Live, PeerOffersThroughProsodysProxy) { peerOffersThroughTheProxy(RealServer::Kind::Prosody, false); }

// We offer ejabberd's proxy; bob echoes what we send.
TEST(Socks5Live, WeOfferEjabberdsProxyAndBytesFlowBothWays) {
    RealServer* server = s5Server(RealServer::Kind::Ejabberd);
    ASSERT_SERVER(server);
    Socks5Live alice(*server);
    ASSERT_TRUE(alice.start());
    BytestreamPeer bob;
    ASSERT_TRUE(bob.start(*server, "echo")) << bob.errors();
    ASSERT_TRUE(bob.configure("{\"cmd\":\"echo\",\"on\":true}"));

    // The proxy's own address answer names its JID (with a resource).
    kxtest::RawXmppStream raw;
    // A second login under its own resource "probe" asks the proxy, leaving the "desk" session
    // undisturbed.
    ASSERT_TRUE(raw.connect(server->c2sPort()));
    ASSERT_FALSE(raw.loginPlain(server->domain(), "alice", "alicepw", "probe").empty());
    raw.send("<iq type='get' id='addr' to='" + server->proxyJid() +
             "'><query xmlns='http://jabber.org/protocol/bytestreams'/></iq>");
    const auto answer = raw.waitFor([](const xmpp::Tag& t) { return t.attributeValue("id") == "addr"; });
    ASSERT_TRUE(answer);
    const xmpp::Tag* host =
        answer->childNamed("query") ? answer->childNamed("query")->childNamed("streamhost") : nullptr;
    // Null if either the query or its streamhost is absent. The pointer leads into the answer,
    // which must stay alive while it is used.
    ASSERT_NE(host, nullptr) << answer->toXml();
    const std::string proxyJid = host->attributeValue("jid");
    std::cerr << "[socks5] ejabberd's proxy names itself " << proxyJid << '\n';

    // The host is added before the request that is to offer it, under the full JID the proxy gave
    // rather than the configured one.
    alice.live.onReader([&] {
        alice.manager->addStreamHost(xmpp::streamHostJid(proxyJid), "127.0.0.1", server->proxyPort());
        EXPECT_TRUE(alice.manager->requestBytestream(xmpp::JID(bob.jid), "wx1"));
    });
    xmpp::SOCKS5Bytestream* bs = alice.waitStream();
    ASSERT_NE(bs, nullptr) << bob.errors();
    alice.live.onReader([&] { EXPECT_TRUE(bs->connect()); });
    // Granted, activated at the proxy's full JID, open.
    ASSERT_TRUE(alice.pumpOnReader(bs, [&] { return alice.owner.opened > 0; })) << alice.outgoing.text();
    EXPECT_NE(alice.outgoing.text().find("<iq to='" + proxyJid + "'"), std::string::npos) << proxyJid;

    const std::string data = s5Pattern(300000);
    ASSERT_TRUE(bs->send(data));
    ASSERT_TRUE(alice.pump(bs, [&] { return alice.owner.received.size() >= data.size(); }));
    EXPECT_TRUE(alice.received() == data);
    // Closing from our side makes bob print his total and the hash of what he received, so this
    // checks the direction that the echo alone proves only indirectly.
    bs->close();
    EXPECT_EQ(bob.waitFor("S5 CLOSED"), "S5 CLOSED wx1 300000 " + s5Sha1(data)) << bob.errors();
}

// Our own SOCKS5 server as the stream host, driven on its own thread while
// the manager registers the hash on the reading thread.
TEST(Socks5Live, WeOfferOurOwnServerDirectly) {
    RealServer* server = s5Server(RealServer::Kind::Ejabberd);
    ASSERT_SERVER(server);
    Socks5Live alice(*server);
    ASSERT_TRUE(alice.start());
    BytestreamPeer bob;
    ASSERT_TRUE(bob.start(*server, "direct")) << bob.errors();
    ASSERT_TRUE(bob.configure("{\"cmd\":\"echo\",\"on\":true}"));

    // Port 0 lets the system pick a free port, so localPort() is of use only after listen() has
    // succeeded.
    xmpp::SOCKS5BytestreamServer s5(alice.live.client().logInstance(), 0, "127.0.0.1");
    ASSERT_EQ(s5.listen(), xmpp::ConnNoError);
    std::atomic<bool> stop{false};
    std::thread driver([&] {
        while (!stop.load()) s5.recv(20000);
    });
    alice.live.onReader([&] {
        // The server is attached before the request goes out, so it is in place by the time bob
        // learns the address and connects.
        alice.manager->attachServer(&s5);
        alice.manager->addStreamHost(alice.live.client().ownJid(), "127.0.0.1", s5.localPort());
        EXPECT_TRUE(alice.manager->requestBytestream(xmpp::JID(bob.jid), "dx1"));
    });
    xmpp::SOCKS5Bytestream* bs = alice.waitStream();
    // The driver is stopped and joined before the next assertion: a fatal one returns from the
    // test, and destroying a thread that is still joinable ends the whole process.
    stop.store(true);
    driver.join();
    ASSERT_NE(bs, nullptr) << bob.errors();
    // No connect() was called on our side. Bob came in to our server, and the stream is handed
    // over already open with that connection.
    EXPECT_TRUE(bs->isOpen());
    EXPECT_NE(bs->connection(), nullptr);

    const std::string data = s5Pattern(200000);
    ASSERT_TRUE(bs->send(data));
    ASSERT_TRUE(alice.pump(bs, [&] { return alice.owner.received.size() >= data.size(); }));
    EXPECT_TRUE(alice.received() == data);
    bs->close();
    EXPECT_EQ(bob.waitFor("S5 CLOSED"), "S5 CLOSED dx1 200000 " + s5Sha1(data)) << bob.errors();
    // The server is a local declared after alice and is destroyed before her, so the manager has
    // to let go of it first.
    alice.live.onReader([&] { alice.manager->detachServer(); });
}

TEST(Socks5Live, UnreachableHostsOnEitherSide) {
    RealServer* server = s5Server(RealServer::Kind::Ejabberd);
    ASSERT_SERVER(server);
    Socks5Live alice(*server);
    ASSERT_TRUE(alice.start());
    BytestreamPeer bob;
    ASSERT_TRUE(bob.start(*server, "fail")) << bob.errors();

    // Our request names a host on port 9: bob cannot reach it and says so.
    alice.live.onReader([&] {
        // The JID is that of the real proxy, but the port is not, so the failure comes from the
        // connection attempt and not from a malformed offer.
        alice.manager->addStreamHost(xmpp::streamHostJid(server->proxyJid()), "127.0.0.1", 9);
        EXPECT_TRUE(alice.manager->requestBytestream(xmpp::JID(bob.jid), "ux1"));
    });
    ASSERT_TRUE(alice.live.waitUntil([&] { return !alice.owner.errors.empty(); }, 20s)) << bob.errors();
    {
        std::lock_guard<std::mutex> lock(alice.live.mutex());
        EXPECT_EQ(alice.owner.errors[0].rfind("ux1 ", 0), 0u) << alice.owner.errors[0];
    }

    // bob offers only a host on port 9: we answer 404, and bob hears it.
    bob.command("{\"cmd\":\"iq\",\"to\":\"" + alice.live.client().ownJid().full() +
                "\",\"type\":\"set\",\"payload\":\"<query xmlns='http://jabber.org/protocol/bytestreams' sid='ux2' "
                "mode='tcp'><streamhost jid='" +
                server->proxyJid() + "' host='127.0.0.1' port='9'/></query>\"}");
    xmpp::SOCKS5Bytestream* bs = alice.waitStream();
    ASSERT_NE(bs, nullptr);
    // A false result is the expected one here: with no host reachable, connect() itself leads to
    // the refusal that bob prints as an IQ error.
    alice.live.onReader([&] { EXPECT_FALSE(bs->connect()); });
    const std::string answer = bob.waitFor("IQ ");
    EXPECT_EQ(answer.rfind("IQ ERROR", 0), 0u) << answer;
    EXPECT_NE(answer.find("item-not-found"), std::string::npos) << answer;
}
