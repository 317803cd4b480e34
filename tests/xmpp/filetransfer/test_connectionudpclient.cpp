// The datagram connection against a UDP peer of the test on 127.0.0.1, with
// a clock the test turns.
#include "tests/xmpp/loopbackpeer.h"
#include "xmpp/filetransfer/connectionudpclient.h"
#include "xmpp/stream/connectiondatahandler.h"
#include "xmpp/xml/logsink.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace xmpp {
namespace {

// A plain UDP socket on 127.0.0.1 with an ephemeral port.
class UdpPeer : public loopback::UdpSocket {
public:
    // One datagram within timeoutMs, or nothing (an empty optional text is
    // told apart by the flag).
    bool receive(std::string& out, int timeoutMs = 1000) const {
        // poll returns 0 when the time runs out and a negative value on failure; both give false
        // and leave out untouched, so a test can assert silence by passing a short wait.
        pollfd descriptor{fd(), POLLIN, 0};
        if (::poll(&descriptor, 1, timeoutMs) <= 0) return false;
        // Larger than the biggest payload a UDP datagram can carry over IPv4 (65507 bytes), so
        // recv cannot cut one short.
        std::vector<char> buffer(70000);
        const ssize_t size = ::recv(fd(), buffer.data(), buffer.size(), 0);
        // A size of 0 is a real, empty datagram and returns true with an empty text; a negative
        // size is the failure case.
        if (size < 0) return false;
        out.assign(buffer.data(), static_cast<size_t>(size));
        return true;
    }
};

// Keeps what the connection reports so that tests can compare counts and contents. The connections
// hold a plain pointer to it, so it has to be declared before them and outlive them.
class UdpRecorder : public ConnectionDataHandler {
public:
    void handleReceivedData(const ConnectionBase*, const std::string& data) override { messages.push_back(data); }
    void handleConnect(const ConnectionBase*) override { ++connects; }
    void handleDisconnect(const ConnectionBase*, ConnectionError reason, bool) override {
        disconnects.push_back(reason);
    }
    std::vector<std::string> messages;
    int connects = 0;
    std::vector<int> disconnects;
};

// Eight upper case digits with leading zeros, the width of each number in the header and in the
// acknowledgement.
std::string udpHex(uint64_t value) { return ConnectionUDPClient::toHexText(value, 8); }

// A datagram as the framing writes it.
std::string udpDatagram(uint64_t sequence, uint64_t offset, bool more, const std::string& payload) {
    // The header is three 8-digit numbers and one flag character, 3 * 8 + 1 = 25, and the length
    // field counts the header too: the payload "two" gives 28, written 0000001C. Sequence and
    // offset therefore fill positions 8 to 23, which is why the tests build an acknowledgement
    // from substr(8, 16).
    return udpHex(25 + payload.size()) + udpHex(sequence) + udpHex(offset) + (more ? "1" : "0") + payload;
}

// Connects a client to the peer before each test. The connection is declared after the sink, the
// peer and the recorder it uses, so it is destroyed before them; keep that order when adding
// members.
class DatagramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ConnectionUDPClient::setTraceEnabled(false);
        connection = std::make_unique<ConnectionUDPClient>(&recorder, sink, "127.0.0.1", peer.port());
        // The lambda reads the member through this at each call, so a test moves time just by
        // adding to clock, without setting the clock again.
        connection->setClock([this] { return clock; });
        ASSERT_EQ(connection->connect(true), ConnNoError);
        ASSERT_EQ(recorder.connects, 1);
        // The client's port is known once connect has made the socket, and the peer needs it to
        // address its answers.
        clientPort = connection->localPort();
        ASSERT_GT(clientPort, 0);
    }

    // Lets the connection read whatever is pending.
    void pump(int rounds = 1) {
        // The connection does its work inside recvWithTimeout, on the calling thread: reading,
        // acknowledging and sending the next datagram all wait for this call.
        for (int i = 0; i < rounds; ++i) connection->recvWithTimeout(50000);
    }
    // The peer sends one datagram, the connection reads it, and the peer
    // returns the acknowledgement it got (empty when none).
    std::string deliver(const std::string& datagram, int waitMs = 200) {
        // The order matters: the datagram has to be in the client's socket before the pump, and
        // the pump has to run before an acknowledgement can exist. When none comes, the call costs
        // the whole waitMs.
        peer.sendTo(clientPort, datagram);
        pump();
        std::string ack;
        return peer.receive(ack, waitMs) ? ack : std::string();
    }

    LogSink sink;
    UdpPeer peer;
    UdpRecorder recorder;
    std::unique_ptr<ConnectionUDPClient> connection;
    int64_t clock = 1000;
    int clientPort = 0;
};

TEST(DatagramTextTest, HexConversions) {
    EXPECT_EQ(ConnectionUDPClient::toHexText(uint64_t{0}, 8), "00000000");
    EXPECT_EQ(ConnectionUDPClient::toHexText(uint64_t{26}, 8), "0000001A");
    // The value has nine digits and the width is eight, so the leading 1 is cut off and the low 32
    // bits remain.
    EXPECT_EQ(ConnectionUDPClient::toHexText(uint64_t{0x123456789}, 8), "23456789");
    // Width 0 means no padding: zero has no digits left and gives an empty text, while 255 gives
    // FF.
    EXPECT_EQ(ConnectionUDPClient::toHexText(uint64_t{0}, 0), "");
    EXPECT_EQ(ConnectionUDPClient::toHexText(int32_t{255}, 0), "FF");
    EXPECT_EQ(ConnectionUDPClient::hexToDec("0000001A", 8), 26u);
    // One lower case digit makes the whole result 0. A reader that stopped at the bad character
    // would have returned 1 from the digits before it.
    EXPECT_EQ(ConnectionUDPClient::hexToDec("0000001a", 8), 0u);
    // With a width of 8 the characters after the eighth are not looked at.
    EXPECT_EQ(ConnectionUDPClient::hexToDec("0000001AXYZ", 8), 26u);
    // Eight digits read unsigned: no overflow.
    EXPECT_EQ(ConnectionUDPClient::hexToDec("FFFFFFFF", 8), 0xFFFFFFFFu);
    // Width 0 takes the whole string as the number.
    EXPECT_EQ(ConnectionUDPClient::hexToDec(std::string("80000000"), 0), 0x80000000u);
    EXPECT_EQ(ConnectionUDPClient::hexToDec(static_cast<const char*>(nullptr), 8), 0u);
    EXPECT_EQ(ConnectionUDPClient::hexToDec(std::string(), 8), 0u);
}

// Sends messages around the 999-byte fragment size and checks that each datagram leaves after the
// one before it has been acknowledged.
TEST_F(DatagramTest, OutgoingFramingWaitsForEachAcknowledgement) {
    struct Case {
        size_t length;
        std::vector<std::pair<uint64_t, bool>> fragments;  // offset, more
    };
    // A message of up to 999 bytes is one datagram. 1000 bytes become 999 + 1, and 1998 bytes
    // become 999 + 999 + 0: the second piece still says that more follows, so an empty one at
    // offset 1998 ends the message.
    const std::vector<Case> cases = {
        {0, {{0, false}}},
        {999, {{0, false}}},
        {1000, {{0, true}, {999, false}}},
        {1998, {{0, true}, {999, true}, {1998, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::string message;
        for (size_t i = 0; i < c.length; ++i) message += static_cast<char>('a' + i % 26);
        if (!message.empty()) message[message.size() / 2] = '\0';  // carried intact
        // Reading the number does not use it up. The counter is static and shared by the
        // connections of the process, so the test asks for it instead of assuming a start value. A
        // message takes one number however many fragments it has, as the check after the send
        // shows.
        const uint64_t sequence = ConnectionUDPClient::nextMessageNumber();
        ASSERT_TRUE(connection->send(message, nullptr));
        EXPECT_EQ(ConnectionUDPClient::nextMessageNumber(), sequence + 1);
        for (const auto& [offset, more] : c.fragments) {
            std::string datagram;
            ASSERT_TRUE(peer.receive(datagram));
            // For the empty last fragment the offset equals the message length, which substr
            // accepts and answers with an empty string.
            const std::string payload = message.substr(offset, more ? 999 : std::string::npos);
            EXPECT_EQ(datagram, udpDatagram(sequence, offset, more, payload));
            // Nothing else is in flight before the acknowledgement.
            std::string extra;
            EXPECT_FALSE(peer.receive(extra, 20));
            // The peer answers in this side's own 19-byte form.
            peer.sendTo(clientPort, "+OK" + datagram.substr(8, 16));
            // Reading the acknowledgement is also what sends the next fragment, which the next
            // round of the loop then expects at the peer.
            pump();
        }
        EXPECT_EQ(connection->queuedDatagrams(), 0u);
    }
}

TEST_F(DatagramTest, AcknowledgementForms) {
    const uint64_t sequence = ConnectionUDPClient::nextMessageNumber();
    // Both messages are queued, but just the first is in flight until it is acknowledged.
    connection->send("one", nullptr);
    connection->send("two", nullptr);
    std::string datagram;
    ASSERT_TRUE(peer.receive(datagram));
    // A numbered acknowledgement for some other datagram is stale.
    peer.sendTo(clientPort, "+OK" + udpHex(sequence + 7) + udpHex(0));
    pump();
    // The sequence in the acknowledgement is 7 too high, so it matches nothing in flight and both
    // datagrams stay queued.
    EXPECT_EQ(connection->queuedDatagrams(), 2u);
    // "+OK" alone acknowledges the datagram in flight.
    peer.sendTo(clientPort, "+OK");
    pump();
    ASSERT_TRUE(peer.receive(datagram));
    // The short form removed "one" from the queue and let "two" go out in the same pump, under the
    // next message number.
    EXPECT_EQ(datagram, udpDatagram(sequence + 1, 0, false, "two"));
    peer.sendTo(clientPort, "+OK" + datagram.substr(8, 16));
    pump();
    EXPECT_EQ(connection->queuedDatagrams(), 0u);
}

TEST_F(DatagramTest, LostAcknowledgementIsResentOnTheClock) {
    connection->send("again", nullptr);
    std::string first;
    ASSERT_TRUE(peer.receive(first));
    clock += 2;  // not more than 2 seconds yet
    connection->recvWithTimeout(0);
    std::string datagram;
    EXPECT_FALSE(peer.receive(datagram, 50));
    clock += 1;
    // The send happened at 1000. At 1002 the difference is 2, which is not enough; at 1003 it is 3
    // and the datagram goes out again. The resend is done inside this call, even with no wait and
    // nothing to read.
    connection->recvWithTimeout(0);
    ASSERT_TRUE(peer.receive(datagram));
    // The resend is byte for byte the same, with its old sequence and offset, so a receiver can
    // recognise it as a repeat.
    EXPECT_EQ(datagram, first);
    peer.sendTo(clientPort, "+OK");
    pump();
    EXPECT_EQ(connection->queuedDatagrams(), 0u);
}

TEST_F(DatagramTest, IncomingMessagesAreAcknowledgedAndReassembled) {
    // A whole message keeps its zero bytes.
    const std::string whole("ab\0cd", 5);
    EXPECT_EQ(deliver(udpDatagram(0x10, 0, false, whole)), "+OK" + udpHex(0x10) + udpHex(0));
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0], whole);

    // Fragments in reverse order, with zero bytes, one repeated.
    std::string big;
    for (int i = 0; i < 2500; ++i) big += static_cast<char>(i % 7 == 0 ? 0 : 'A' + i % 26);
    // Cut as the sender would cut it: 999, 999 and the remaining 502 bytes.
    const std::vector<std::string> parts = {big.substr(0, 999), big.substr(999, 999), big.substr(1998)};
    // The last fragment comes first. It is acknowledged by its own offset at once, without waiting
    // for the rest of the message.
    EXPECT_EQ(deliver(udpDatagram(0x11, 1998, false, parts[2])), "+OK" + udpHex(0x11) + udpHex(1998));
    EXPECT_EQ(deliver(udpDatagram(0x11, 999, true, parts[1])), "+OK" + udpHex(0x11) + udpHex(999));
    // A repeat is acknowledged again, because its sender may have missed the first answer and
    // would go on resending. It must not complete the message, as the fragment at 0 is still
    // missing.
    EXPECT_EQ(deliver(udpDatagram(0x11, 999, true, parts[1])), "+OK" + udpHex(0x11) + udpHex(999));
    EXPECT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(deliver(udpDatagram(0x11, 0, true, parts[0])), "+OK" + udpHex(0x11) + udpHex(0));
    ASSERT_EQ(recorder.messages.size(), 2u);
    EXPECT_EQ(recorder.messages[1], big);
    // Delivery frees the reassembly entry.
    EXPECT_EQ(connection->reassemblyEntries(), 0u);

    // 1998 bytes end with an empty last fragment.
    const std::string exact(1998, 'q');
    deliver(udpDatagram(0x12, 0, true, exact.substr(0, 999)));
    deliver(udpDatagram(0x12, 999, true, exact.substr(999)));
    deliver(udpDatagram(0x12, 1998, false, ""));
    ASSERT_EQ(recorder.messages.size(), 3u);
    EXPECT_EQ(recorder.messages[2], exact);

    // Resends after a lost acknowledgement: acknowledged again, delivered once.
    EXPECT_EQ(deliver(udpDatagram(0x10, 0, false, whole)), "+OK" + udpHex(0x10) + udpHex(0));
    // A finished sequence number is remembered. Otherwise this late fragment would start a new
    // entry for 0x11 that could never be completed.
    EXPECT_EQ(deliver(udpDatagram(0x11, 1998, false, parts[2])), "+OK" + udpHex(0x11) + udpHex(1998));
    EXPECT_EQ(recorder.messages.size(), 3u);
    EXPECT_EQ(connection->reassemblyEntries(), 0u);

    // An empty message.
    deliver(udpDatagram(0x13, 0, false, ""));
    ASSERT_EQ(recorder.messages.size(), 4u);
    EXPECT_EQ(recorder.messages[3], "");
}

TEST_F(DatagramTest, OnlyTheConfiguredPeerIsHeard) {
    // It shares the peer's address and differs in the port, so the port has to be part of the
    // comparison.
    UdpPeer stranger;
    // Leaves one datagram in flight, so that a plain +OK from the stranger would show up as an
    // empty queue if it were accepted.
    connection->send("x", nullptr);
    std::string datagram;
    ASSERT_TRUE(peer.receive(datagram));
    stranger.sendTo(clientPort, "+OK");
    stranger.sendTo(clientPort, udpDatagram(0x20, 0, false, "injected"));
    // Two rounds, one for each datagram the stranger sent.
    pump(2);
    EXPECT_TRUE(recorder.messages.empty());
    EXPECT_EQ(connection->queuedDatagrams(), 1u);
    EXPECT_FALSE(stranger.receive(datagram, 20));  // no acknowledgement either
}

TEST_F(DatagramTest, MalformedDatagramsAreDropped) {
    // The fourth entry claims 99 bytes but has 25 + 5 = 30. The last one gives its length
    // explicitly, because a string built from the literal alone would end at the first zero byte.
    const std::vector<std::string> bad = {
        "",  // zero bytes
        "+OK" + std::string(16, 'Z'),
        "0000001a00000001000000000",  // lower case length
        udpHex(99) + udpHex(1) + udpHex(0) + "0" + "short",
        "+O",
        std::string("\0\0\0\0\0\0\0\0", 8),
    };
    for (const std::string& datagram : bad) {
        SCOPED_TRACE(datagram);
        // Silence is the expected result and uses up the whole wait, so it is kept to 20 ms.
        EXPECT_EQ(deliver(datagram, 20), "");
    }
    EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(DatagramTest, IncompleteMessagesAreBoundedAndAgeOut) {
    // The fragment at offset 0 is never sent, so this message stays incomplete and its bytes stay
    // held.
    deliver(udpDatagram(0x30, 999, true, std::string(999, 'x')));
    EXPECT_EQ(connection->reassemblyEntries(), 1u);
    clock += 300;
    connection->recvWithTimeout(0);
    EXPECT_EQ(connection->reassemblyEntries(), 1u);
    // An entry that is 300 seconds old is kept and one of 301 is dropped. The cleanup runs inside
    // recvWithTimeout, with no datagram needed to set it off.
    clock += 1;
    connection->recvWithTimeout(0);
    EXPECT_EQ(connection->reassemblyEntries(), 0u);
    EXPECT_EQ(connection->reassemblyBytes(), 0u);

    // 4 MiB at most: the oldest incomplete message gives way.
    const std::string chunk(30000, 'y');
    // 150 chunks of 30000 bytes are 4,500,000 bytes, more than the 4,194,304 allowed, so something
    // has to be evicted. They are spread over three sequence numbers with rising offsets, and
    // offset 0 is never used, so none of the three can complete.
    for (uint64_t i = 0; i < 150; ++i) {
        peer.sendTo(clientPort, udpDatagram(0x40 + i % 3, 30000 * (1 + i), true, chunk));
        pump();
        std::string ack;
        // Takes the acknowledgement out of the peer's socket so that they do not pile up there;
        // its content does not matter here.
        peer.receive(ack, 200);
        EXPECT_LE(connection->reassemblyBytes(), ConnectionUDPClient::kReassemblyLimit);
    }
    // Each of the three messages holds about a third of the bytes. More than 2 MiB left at the end
    // shows that making room did not throw away all of them.
    EXPECT_GT(connection->reassemblyBytes(), 2u * 1024 * 1024);
}

TEST(DatagramConnectTest, ConnectRefusalsAndRetry) {
    ConnectionUDPClient::setTraceEnabled(false);
    LogSink sink;
    UdpRecorder recorder;
    // Built without a handler, which is enough for connect to refuse. Nothing has to listen on
    // port 9, since UDP has no handshake.
    ConnectionUDPClient noHandler(sink, "127.0.0.1", 9);
    EXPECT_EQ(noHandler.connect(true), ConnNotConnected);
    EXPECT_EQ(noHandler.recvWithTimeout(0), ConnNotConnected);
    ConnectionUDPClient named(&recorder, sink, "localhost", 9);
    EXPECT_EQ(named.connect(true), ConnNotConnected);  // no name lookups
    EXPECT_EQ(named.state(), ConnectionBase::StateDisconnected);
    ConnectionUDPClient good(&recorder, sink, "127.0.0.1", 9);
    ASSERT_EQ(good.connect(true), ConnNoError);
    EXPECT_EQ(good.connect(true), ConnNotConnected);  // socket exists
    good.disconnect();
    EXPECT_EQ(good.state(), ConnectionBase::StateDisconnected);
    EXPECT_EQ(good.localPort(), 0);
    EXPECT_EQ(good.connect(true), ConnNoError);  // tries again
    // Just the two successful connects of good reached the recorder; the refused calls reported
    // nothing.
    EXPECT_EQ(recorder.connects, 2);
}

// The count includes the two dot entries and the descriptor opendir itself uses. They are the same
// in each call, so the number is useful for comparing before and after, not as an absolute value.
size_t datagramOpenDescriptors() {
    size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir)) ++count;
        ::closedir(dir);
    }
    return count;
}

TEST(DatagramConnectTest, TheSocketIsClosedWithTheConnection) {
    ConnectionUDPClient::setTraceEnabled(false);
    LogSink sink;
    UdpRecorder recorder;
    const size_t before = datagramOpenDescriptors();
    for (int i = 0; i < 20; ++i) {
        ConnectionUDPClient connection(&recorder, sink, "127.0.0.1", 9);
        ASSERT_EQ(connection.connect(true), ConnNoError);
        // Odd rounds clean up first and are then destroyed as well; even rounds leave the closing
        // to the destructor. Both ways must release the descriptor exactly once.
        if (i % 2) connection.cleanup();
    }
    EXPECT_EQ(datagramOpenDescriptors(), before);
}

TEST(DatagramConnectTest, SettingsArePerInstanceAndNewInstanceCopiesThem) {
    ConnectionUDPClient::setTraceEnabled(false);
    LogSink sink;
    UdpRecorder recorder;
    ConnectionUDPClient first(&recorder, sink, "127.0.0.1", 4000);
    ConnectionUDPClient second(&recorder, sink, "127.0.0.2", 5000);
    // Read after second was built with other values, so settings shared between instances would
    // show here.
    EXPECT_EQ(first.udpServer(), "127.0.0.1");
    EXPECT_EQ(first.udpPort(), 4000);
    // The caller owns the returned object, hence the unique_ptr. The handler pointer is copied,
    // not the handler, so both connections report to the same recorder.
    std::unique_ptr<ConnectionBase> copy(second.newInstance());
    auto* udp = dynamic_cast<ConnectionUDPClient*>(copy.get());
    ASSERT_NE(udp, nullptr);
    EXPECT_EQ(udp->udpServer(), "127.0.0.2");
    EXPECT_EQ(udp->udpPort(), 5000);
    EXPECT_EQ(udp->dataHandler(), &recorder);
    EXPECT_EQ(udp->state(), ConnectionBase::StateDisconnected);
}

TEST(DatagramConnectTest, SendBeforeConnectWaitsAtTheHead) {
    ConnectionUDPClient::setTraceEnabled(false);
    LogSink sink;
    UdpRecorder recorder;
    UdpPeer peer;
    int64_t clock = 50;
    ConnectionUDPClient connection(&recorder, sink, "127.0.0.1", peer.port());
    connection.setClock([&clock] { return clock; });
    // False here does not mean the text was dropped: it stays queued and goes out after connect. A
    // caller that sent it again would have it delivered twice.
    EXPECT_FALSE(connection.send("early", nullptr));
    EXPECT_EQ(connection.queuedDatagrams(), 1u);
    ASSERT_EQ(connection.connect(true), ConnNoError);
    connection.recvWithTimeout(0);  // due at once: it was never sent
    std::string datagram;
    ASSERT_TRUE(peer.receive(datagram));
    // Skips the 25-byte header.
    EXPECT_EQ(datagram.substr(25), "early");
}

TEST(DatagramConnectTest, TwoConnectionsAcknowledgeEachOther) {
    ConnectionUDPClient::setTraceEnabled(false);
    LogSink sink;
    UdpRecorder leftRecorder;
    UdpRecorder rightRecorder;
    // Each side needs the other's port, and right does not exist yet. Left starts with this port
    // and is pointed at right afterwards, before anything is sent.
    UdpPeer placeholder;
    ConnectionUDPClient left(&leftRecorder, sink, "127.0.0.1", placeholder.port());
    ASSERT_EQ(left.connect(true), ConnNoError);
    ConnectionUDPClient right(&rightRecorder, sink, "127.0.0.1", left.localPort());
    ASSERT_EQ(right.connect(true), ConnNoError);
    left.setServer("127.0.0.1", right.localPort());

    // 5000 = 5 * 999 + 5, so the message takes six fragments, each waiting for an acknowledgement
    // from the other side.
    std::string message(5000, 'm');
    message[2500] = '\0';
    ASSERT_TRUE(left.send(message, nullptr));
    ASSERT_TRUE(right.send("back", nullptr));
    // Both ends run on this thread in turn, each handling what the other has just written. The
    // limit of 40 rounds turns a stall into a failed assertion instead of a hang.
    for (int i = 0; i < 40 && (rightRecorder.messages.empty() || leftRecorder.messages.empty()); ++i) {
        right.recvWithTimeout(20000);
        left.recvWithTimeout(20000);
    }
    ASSERT_EQ(rightRecorder.messages.size(), 1u);
    EXPECT_EQ(rightRecorder.messages[0], message);
    ASSERT_EQ(leftRecorder.messages.size(), 1u);
    EXPECT_EQ(leftRecorder.messages[0], "back");
    // The loop above ends as soon as both messages are delivered, when the last acknowledgements
    // may still be unread. These rounds let them arrive so that both queues can empty.
    for (int i = 0; i < 10; ++i) {
        right.recvWithTimeout(1000);
        left.recvWithTimeout(1000);
    }
    EXPECT_EQ(left.queuedDatagrams(), 0u);
    EXPECT_EQ(right.queuedDatagrams(), 0u);
}

}  // namespace
}  // namespace xmpp
