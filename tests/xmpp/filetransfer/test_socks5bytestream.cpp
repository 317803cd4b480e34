// One SOCKS5 bytestream: through a stream host on loopback (a scripted
// SOCKS5 host of the test, and our own server), relay mode, and its log.

#include "tests/xmpp/filetransfer/socks5testsupport.h"
#include "tests/xmpp/logrecorder.h"
#include "tests/xmpp/loopbackpeer.h"
#include "tests/xmpp/memoryconnection.h"

#include "xmpp/filetransfer/filetransferhosts.h"
#include "xmpp/filetransfer/socks5bytestreamserver.h"
#include "xmpp/stream/connectiontcpclient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using s5test::ManagerTest;
using s5test::RecordingBytestreamHandler;
using s5test::RecordingDataHandler;
using xmpp::JID;

namespace {

const std::string kBsNs = "http://jabber.org/protocol/bytestreams";

// Builds the string byte by byte because SOCKS5 messages contain zeros, and a string made from a
// plain literal would end at the first one.
std::string s5bsBytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// Pumps the bytestream until the condition holds or about 2 s passed.
template <typename Condition>
bool s5bsPump(xmpp::SOCKS5Bytestream* bs, Condition condition) {
    // Up to 200 rounds of 10000 microseconds give the 2 s. The condition is tested before each
    // read, so nothing is read once it holds, and again at the end to count the last round.
    for (int i = 0; i < 200 && !condition(); ++i) bs->recv(10000);
    return condition();
}

// Adds a log of the SOCKS5 area to the manager fixture, plus a way to get an accepted bytestream
// on a real socket. The signalling stays in memory while the file data goes over loopback.
class BytestreamTest : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        // Registered after the base set-up, so the recorded lines start with what the test itself
        // causes.
        client.logInstance().addLogHandler(xmpp::LogDebug, xmpp::AreaSocks5, &log);
    }
    // An accepted offer of bob's, its bytestream on a real TCP client.
    xmpp::SOCKS5Bytestream* acceptedOffer(const std::string& hosts) {
        // The answer has to be set first, because the handler gives it while receive() is still
        // running.
        handler.answer = RecordingBytestreamHandler::Answer::Accept;
        receive("<iq type='set' id='o1' from='bob@example.org/peer'><query xmlns='" + kBsNs + "' sid='f1'>" + hosts +
                "</query></iq>");
        EXPECT_EQ(handler.incoming.size(), 1u);
        // An ASSERT cannot be used in a function that returns a value, so an absent bytestream
        // comes back as null and the callers assert on it.
        if (handler.incoming.empty()) return nullptr;
        xmpp::SOCKS5Bytestream* bs = handler.incoming[0];
        // Replaces the connection the bytestream got when it was accepted. The address to reach
        // comes from the offered stream hosts when connect() runs.
        bs->setConnection(new xmpp::ConnectionTCPClient(client.logInstance(), "127.0.0.1"));
        return bs;
    }
    std::vector<std::string> logLines() const {
        std::vector<std::string> out;
        for (const auto& line : log.lines) out.push_back(line.message);
        return out;
    }

    LogRecorder log;
};

}  // namespace

// bob offers a host; we connect, the host grants our hash, bob's side of the
// host (the test) sends and receives.
TEST_F(BytestreamTest, OfferThroughAStreamHostCarriesBytesBothWays) {
    loopback::Listener host;
    xmpp::SOCKS5Bytestream* bs = acceptedOffer("<streamhost jid='proxy.example.org' host='127.0.0.1' port='" +
                                               std::to_string(host.port()) + "'/>");
    ASSERT_NE(bs, nullptr);
    RecordingDataHandler data;
    // Registered before connect(), so that the open event is recorded ahead of the first data.
    bs->registerDataHandler(&data);
    // True means that the TCP connection to a host stands. The SOCKS5 exchange is still to come
    // and advances with recv().
    ASSERT_TRUE(bs->connect());

    const int fd = host.accept();
    ASSERT_GE(fd, 0);
    // Version 5, one method on offer, and that method is 0, no authentication. The host's reply of
    // 5, 0 picks it.
    EXPECT_EQ(loopback::readExactly(fd, 3), s5bsBytes({5, 1, 0}));
    ASSERT_TRUE(loopback::writeAll(fd, s5bsBytes({5, 0})));
    for (int i = 0; i < 5; ++i) bs->recv(10000);  // reads the method choice, sends the request
    // The request has 4 header bytes, 1 length byte, 40 hash characters and 2 port bytes, 47 in
    // total, so the hash starts at index 5.
    const std::string request = loopback::readExactly(fd, 47);
    ASSERT_EQ(request.size(), 47u);
    EXPECT_EQ(request.substr(5, 40), bs->hash());
    // The initiator comes before the target in the hash. Bob made the offer, so he is first here;
    // in OwnServerAsStreamHost alice asks, and the order turns round.
    EXPECT_EQ(bs->hash(), xmpp::SOCKS5Bytestream::destinationHash("f1", JID("bob@example.org/peer"),
                                                                  JID("alice@example.org/desk")));
    // The grant has the layout of the request, with the command byte at index 1 replaced by the
    // reply code 0 for success. Echoing the request therefore also returns the same address.
    std::string grant = request;
    grant[1] = 0;
    // The grant and bob's first bytes in one piece.
    ASSERT_TRUE(loopback::writeAll(fd, grant + "hello alice"));
    // Cleared after the TCP connection and the request but before the grant is read, so the result
    // found below was sent because of the grant and not earlier. The reader must also split the 58
    // bytes into the 47 of the grant and the 11 of "hello alice".
    conn->clearSent();
    ASSERT_TRUE(s5bsPump(bs, [&] { return data.data == "hello alice"; }));
    EXPECT_EQ(sent(), "<iq to='bob@example.org/peer' id='o1' type='result'><query xmlns='" + kBsNs +
                          "'><streamhost-used jid='proxy.example.org'/></query></iq>");
    EXPECT_EQ(data.events, (std::vector<std::string>{"open", "data:hello alice"}));
    EXPECT_TRUE(bs->isOpen());
    EXPECT_TRUE(bs->send("hello bob"));
    EXPECT_EQ(loopback::readExactly(fd, 9), "hello bob");

    ::close(fd);
    // The peer's close is noticed by reading, so the bytestream has to be pumped until the event
    // arrives.
    ASSERT_TRUE(s5bsPump(bs, [&] { return data.events.back() == "close"; }));
    EXPECT_TRUE(bs->isOpen());  // a transport disconnect leaves it open
    bs->close();
    EXPECT_FALSE(bs->isOpen());
    // One close event came from the lost transport and one from our own close(), so a data handler
    // has to cope with being told twice.
    EXPECT_EQ(std::count(data.events.begin(), data.events.end(), "close"), 2);

    const auto lines = logLines();
    EXPECT_EQ(lines.front(), "connecting to socks5 proxy with key " +
                                 xmpp::SOCKS5Bytestream::destinationHash("f1", JID("bob@example.org/peer"),
                                                                         JID("alice@example.org/desk")));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "connect to socks5 server successed 127.0.0.1"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "SOCKS5Bytestream::handleDisconnect, the error code is 3"),
              lines.end());
    EXPECT_EQ(lines.back(), "SOCKS5Bytestream::close ");
}

// Every host fails: the peer must hear of it (404), not wait for ever.
TEST_F(BytestreamTest, UnreachableHostsEndInA404ForTheOffer) {
    const loopback::RefusingPort closed;
    const int port = closed.port();
    xmpp::SOCKS5Bytestream* bs =
        acceptedOffer("<streamhost jid='a.example.org' host='127.0.0.1' port='" + std::to_string(port) + "'/>");
    ASSERT_NE(bs, nullptr);
    conn->clearSent();
    // The 404 goes out from within connect() when the last host has failed; no recv() is needed
    // for it.
    EXPECT_FALSE(bs->connect());
    EXPECT_EQ(sent(),
              "<iq to='bob@example.org/peer' id='o1' type='error'><error code='404' type='cancel'>"
              "<item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    const auto lines = logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "connect to socks5 server fail 127.0.0.1, the error code is 9"),
              lines.end());

    // Without hosts: at once.
    xmpp::SOCKS5Bytestream lone(manager.get(), new xmpp::MemoryConnection(nullptr), client.logInstance(),
                                JID("bob@example.org/peer"), JID("alice@example.org/desk"), "unknown");
    // This bytestream was built by hand and has no stream hosts, so there is nothing to try.
    EXPECT_FALSE(lone.connect());
}

// We offer our own machine: the peer (the test) connects to our server, we
// take its connection when it names us as the host used.
TEST_F(BytestreamTest, OwnServerAsStreamHost) {
    // Port 0 lets the system pick a free one. The real number is known after listen(), which is
    // why localPort() is read later for the host entry and the socket.
    xmpp::SOCKS5BytestreamServer server(client.logInstance(), 0, "127.0.0.1");
    ASSERT_EQ(server.listen(), xmpp::ConnNoError);
    manager->attachServer(&server);
    // Our own JID marks the host as this machine. When the peer names it as the host used, the
    // manager takes the connection from the attached server and does not dial out.
    manager->addStreamHost(client.ownJid(), "127.0.0.1", server.localPort());
    ASSERT_TRUE(manager->requestBytestream(JID("bob@example.org/peer"), "d1"));
    EXPECT_NE(sent().find("<streamhost jid='alice@example.org/desk' host='127.0.0.1' port='" +
                          std::to_string(server.localPort()) + "'/>"),
              std::string::npos);

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(server.localPort()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string hash =
        xmpp::SOCKS5Bytestream::destinationHash("d1", JID("alice@example.org/desk"), JID("bob@example.org/peer"));
    // Greeting, request and first data go out in one write, without waiting for the server's
    // replies. The server has to take the stages apart and hold on to "early" until someone can
    // receive it.
    ASSERT_TRUE(loopback::writeAll(fd, s5bsBytes({5, 1, 0, 5, 1, 0, 3, 40}) + hash + s5bsBytes({0, 0}) + "early"));
    for (int i = 0; i < 10; ++i) server.recv(10000);
    // 49 bytes are the 2 of the method choice and the 47 of the grant. The first three are 5, 0
    // and then the 5 that starts the grant.
    EXPECT_EQ(loopback::readExactly(fd, 49).substr(0, 3), s5bsBytes({5, 0, 5}));

    // Leaves just the lines caused by the result, which are compared as a complete list below.
    log.lines.clear();
    receive("<iq type='result' id='alice1' from='bob@example.org/peer'><query xmlns='" + kBsNs +
            "'><streamhost-used jid='alice@example.org/desk'/></query></iq>");
    ASSERT_EQ(handler.outgoing.size(), 1u);
    xmpp::SOCKS5Bytestream* bs = handler.outgoing[0];
    EXPECT_TRUE(bs->isOpen());  // activated at once
    // The result is first offered to the namespace handler, which declines it.
    EXPECT_EQ(logLines(),
              (std::vector<std::string>{"stanza is already existalice1", "new SOCKS5Bytestream, hash is " + hash,
                                        "connecting to socks5 proxy with key " + hash}));

    RecordingDataHandler data;
    // Registered after the bytestream has opened, so this handler came too late for the early
    // bytes as they arrived; the check below shows that they were kept and come first.
    bs->registerDataHandler(&data);
    EXPECT_TRUE(bs->send("to bob"));
    EXPECT_EQ(loopback::readExactly(fd, 6), "to bob");
    ASSERT_TRUE(loopback::writeAll(fd, " and later"));
    EXPECT_TRUE(s5bsPump(bs, [&] { return data.data == "early and later"; })) << data.data;
    // The data handler is a local of this test while the bytestream lives on in the fixture's
    // manager, so the pointer is taken out before it dangles.
    bs->removeDataHandler();
    ::close(fd);
}

TEST_F(BytestreamTest, RelayModeSendsThroughTheCallbackAndReadsNothing) {
    handler.answer = RecordingBytestreamHandler::Answer::Accept;
    receive("<iq type='set' id='o1' from='bob@example.org/peer'><query xmlns='" + kBsNs + "' sid='r1'/></iq>");
    xmpp::SOCKS5Bytestream* bs = handler.incoming.at(0);
    RecordingDataHandler data;
    bs->registerDataHandler(&data);
    // An accepted offer is not open yet, so sending fails and leaves a log line.
    EXPECT_FALSE(bs->send("x"));
    EXPECT_EQ(logLines().back(), "SOCKS5Bytestream::send failed  ");

    conn->clearSent();
    // Opens the bytestream without any connection and answers the offer at once, naming the fixed
    // proxy host although the peer offered no host at all.
    bs->activateRelay();
    EXPECT_TRUE(bs->isOpen());
    EXPECT_TRUE(bs->isRelay());
    EXPECT_EQ(sent(), "<iq to='bob@example.org/peer' id='o1' type='result'><query xmlns='" + kBsNs +
                          "'><streamhost-used jid='" + xmpp::BYTESTREAM_PROXY_HOST + "'/></query></iq>");

    std::vector<std::string> relayed;
    // The callback gets the sid with the bytes, so one function could serve several bytestreams.
    bs->setSendCallback([&](const std::string& sid, const std::string& bytes) {
        relayed.push_back(sid + ":" + bytes);
        return true;
    });
    EXPECT_TRUE(bs->send("abc"));
    EXPECT_EQ(relayed, std::vector<std::string>{"r1:abc"});
    // In relay mode there is no transport to read, yet the result is still ConnNoError, so a
    // caller's read loop goes on until endRelay() turns it into ConnUserDisconnected.
    EXPECT_EQ(bs->recv(0), xmpp::ConnNoError);
    EXPECT_EQ(logLines().back(), "[im-file]SOCKS5Bytestream::recv ConnNoError ");
    bs->close();  // nothing in relay mode
    EXPECT_TRUE(bs->isOpen());
    bs->endRelay();
    EXPECT_EQ(bs->recv(0), xmpp::ConnUserDisconnected);
    // Neither activateRelay() nor endRelay() is reported to the data handler, so code in relay
    // mode cannot wait for open or close events.
    EXPECT_TRUE(data.events.empty());
}

TEST_F(BytestreamTest, DataWithoutAHandlerIsDroppedAndConnectedConnectionsStartOpen) {
    RecordingDataHandler data;
    auto* memory = new xmpp::MemoryConnection(nullptr);
    xmpp::SOCKS5Bytestream closed(manager.get(), memory, client.logInstance(), JID("bob@example.org/peer"),
                                  JID("alice@example.org/desk"), "x1");
    // Data that comes before there is a handler is neither stored nor does it open the bytestream.
    closed.handleReceivedData(nullptr, "lost");
    EXPECT_FALSE(closed.isOpen());
    closed.registerDataHandler(&data);
    closed.handleReceivedData(nullptr, "kept");
    // The first data with a handler present opens the bytestream, so open is reported before the
    // data. "lost" does not turn up later.
    EXPECT_EQ(data.events, (std::vector<std::string>{"open", "data:kept"}));

    struct Ignoring : xmpp::ConnectionDataHandler {
        void handleReceivedData(const xmpp::ConnectionBase*, const std::string&) override {}
        void handleConnect(const xmpp::ConnectionBase*) override {}
        void handleDisconnect(const xmpp::ConnectionBase*, xmpp::ConnectionError, bool) override {}
    } ignoring;
    auto* up = new xmpp::MemoryConnection(&ignoring);
    // Connected before the bytestream is built around it, which is what makes the bytestream start
    // open.
    ASSERT_EQ(up->connect(true), xmpp::ConnNoError);
    xmpp::SOCKS5Bytestream open(manager.get(), up, client.logInstance(), JID("bob@example.org/peer"),
                                JID("alice@example.org/desk"), "x2");
    EXPECT_TRUE(open.isOpen());
    EXPECT_TRUE(open.connect());  // open already: the transport is not touched
    // The one call is the test's own, made before the bytestream existed.
    EXPECT_EQ(up->connectCalls(), 1);
    EXPECT_TRUE(open.send("direct"));
    // The bytes go out as they are, without a SOCKS5 greeting in front, because an open bytestream
    // has no handshake left to do.
    EXPECT_EQ(up->sent(), "direct");
}

// Hosts are tried in order, each with a real attempt; the first reachable
// one is used.
TEST_F(BytestreamTest, AfterAnUnreachableHostTheNextOneIsReallyTried) {
    const loopback::RefusingPort closed;
    const int port = closed.port();
    loopback::Listener host;
    // Both hosts use the same address and differ in port and JID, so usedHost() tells which
    // attempt succeeded.
    xmpp::SOCKS5Bytestream* bs = acceptedOffer(
        "<streamhost jid='a.example.org' host='127.0.0.1' port='" + std::to_string(port) +
        "'/><streamhost jid='b.example.org' host='127.0.0.1' port='" + std::to_string(host.port()) + "'/>");
    ASSERT_NE(bs, nullptr);
    ASSERT_TRUE(bs->connect());
    EXPECT_EQ(bs->usedHost().full(), "b.example.org");
    const int fd = host.accept();
    ASSERT_GE(fd, 0);
    // A greeting on the second host shows that the failed first attempt left the connection fit
    // for a new one, and that the handshake starts from its beginning.
    EXPECT_EQ(loopback::readExactly(fd, 3), s5bsBytes({5, 1, 0}));
    ::close(fd);
}
