// The listening TCP transport on 127.0.0.1 with ephemeral ports.

#include "tests/xmpp/logrecorder.h"
#include "tests/xmpp/loopbackpeer.h"

#include "xmpp/stream/connectionhandler.h"
#include "xmpp/stream/connectiontcpserver.h"
#include "xmpp/xml/logsink.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <vector>

namespace {

// Runs a listening TCP server on loopback and checks its life cycle: connect starts listening,
// recvWithTimeout accepts a pending peer, and onIncomingConnection hands the new connection to
// this handler. The handler takes ownership of the raw pointer by storing it in a unique_ptr, so
// accepted connections live until the handler is destroyed. The tests also cover a server with no
// handler, and a bind that fails and is tried again on the same object.
class KeepingHandler : public xmpp::ConnectionHandler {
public:
    void onIncomingConnection(xmpp::ConnectionBase* connection) override { connections.emplace_back(connection); }
    std::vector<std::unique_ptr<xmpp::ConnectionBase>> connections;
};

}  // namespace

TEST(ConnectionTCPServer, AcceptsAndHandsOverAClientForThePeer) {
    xmpp::LogSink sink;
    KeepingHandler handler;
    xmpp::ConnectionTCPServer server(&handler, sink, "127.0.0.1", 0);
    EXPECT_EQ(server.recvWithTimeout(0), xmpp::ConnNotConnected);  // not listening yet
    ASSERT_EQ(server.connect(true), xmpp::ConnNoError);
    const int listening = server.socket();
    // Port 0 leaves the choice to the kernel, so the real port can only be asked for once connect
    // has bound the socket.
    const int port = server.localPort();
    ASSERT_GT(port, 0);
    EXPECT_EQ(server.connect(true), xmpp::ConnNoError);  // already listening: unchanged
    EXPECT_EQ(server.socket(), listening);
    EXPECT_EQ(server.recvWithTimeout(0), xmpp::ConnNoError);  // nothing pending
    EXPECT_TRUE(handler.connections.empty());

    int peerPort = 0;
    const int fd = loopback::connectTo(port, &peerPort);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(server.recvWithTimeout(2000000), xmpp::ConnNoError);
    ASSERT_EQ(handler.connections.size(), 1u);
    xmpp::ConnectionBase* accepted = handler.connections[0].get();
    EXPECT_EQ(accepted->server(), "127.0.0.1");
    // The accepted connection carries the peer's address and port, not the listening ones.
    EXPECT_EQ(accepted->port(), peerPort);
    // The state is still disconnected although the accepted socket is already open: the send below
    // works without any connect call.
    EXPECT_EQ(accepted->state(), xmpp::ConnectionBase::StateDisconnected);
    EXPECT_EQ(accepted->dataHandler(), nullptr);
    EXPECT_TRUE(accepted->send("hello", nullptr));
    EXPECT_EQ(loopback::readExactly(fd, 5), "hello");
    ::close(fd);

    // A new instance does not listen until its own connect.
    std::unique_ptr<xmpp::ConnectionBase> copy(server.newInstance());
    EXPECT_EQ(copy->recvWithTimeout(0), xmpp::ConnNotConnected);

    // After disconnect both read calls are refused; cleanup then resets the socket to -1, and the
    // same object can listen again.
    server.disconnect();
    EXPECT_EQ(server.recvWithTimeout(0), xmpp::ConnNotConnected);
    EXPECT_EQ(server.receive(), xmpp::ConnNotConnected);
    server.cleanup();
    EXPECT_EQ(server.socket(), -1);
    EXPECT_EQ(server.connect(true), xmpp::ConnNoError);  // listens again
}

TEST(ConnectionTCPServer, WithoutHandlerNothingIsAccepted) {
    xmpp::LogSink sink;
    xmpp::ConnectionTCPServer server(nullptr, sink, "", 0);
    ASSERT_EQ(server.connect(true), xmpp::ConnNoError);
    const int fd = loopback::connectTo(server.localPort());  // any address includes loopback
    ASSERT_GE(fd, 0);
    // A peer is waiting in the queue here, so the result comes from the null handler, not from a
    // lack of connections.
    EXPECT_EQ(server.recvWithTimeout(100000), xmpp::ConnNotConnected);
    ::close(fd);
}

// A failed bind must not leave the server half set up: the next connect
// tries again instead of answering 0 without listening.
TEST(ConnectionTCPServer, FailedBindLogsAndLetsTheNextConnectRetry) {
    // Holds the port so that the server's bind to the same one must fail.
    loopback::Listener taken;
    xmpp::LogSink sink;
    LogRecorder log;
    sink.addLogHandler(xmpp::LogDebug, xmpp::AreaAll, &log);
    KeepingHandler handler;
    xmpp::ConnectionTCPServer server(&handler, sink, "127.0.0.1", taken.port());
    EXPECT_EQ(server.connect(true), xmpp::ConnIoError);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].message, "ConnectionTCPClient::connect errcode ConnIoError");
    EXPECT_EQ(log.lines[0].level, xmpp::LogError);
    EXPECT_EQ(log.lines[0].area, xmpp::AreaTcp);
    EXPECT_EQ(server.socket(), -1);
    EXPECT_EQ(server.state(), xmpp::ConnectionBase::StateDisconnected);

    // Frees the port for the retry; the listener's number is still read afterwards for the
    // comparison.
    taken.close();
    EXPECT_EQ(server.connect(true), xmpp::ConnNoError);
    EXPECT_EQ(server.localPort(), taken.port());

    // With port 0 no port can be in use, which leaves the unusable address as the cause; it is
    // reported by connect, not by the constructor.
    xmpp::ConnectionTCPServer bad(&handler, sink, "not an address", 0);
    EXPECT_EQ(bad.connect(true), xmpp::ConnIoError);
}
