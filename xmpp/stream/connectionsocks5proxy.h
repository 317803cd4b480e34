#pragma once

#include "xmpp/stream/connectionproxybase.h"

#include <atomic>
#include <string>

namespace xmpp {

// A tunnel through a SOCKS version 5 proxy (no authentication, or user name
// and password) over an inner connection to the proxy. Server and port name
// the final destination; the inner connection's address is the proxy's.
class ConnectionSOCKS5Proxy : public ConnectionProxyBase {
public:
    enum S5State {
        S5StateDisconnected = 0,
        S5StateConnecting = 1,      // greeting sent, waiting for the method choice
        S5StateNegotiating = 2,     // connect request sent
        S5StateAuthenticating = 3,  // credentials sent
        S5StateConnected = 4        // tunnel up
    };

    // The longest destination name the request can carry.
    static constexpr std::size_t kMaxHostLength = 255;

    // Takes ownership of connection and becomes its data handler.
    ConnectionSOCKS5Proxy(ConnectionDataHandler* handler, ConnectionBase* connection, const LogSink& logSink,
                          const std::string& server, int port = -1, bool ip = false);
    ConnectionSOCKS5Proxy(ConnectionBase* connection, const LogSink& logSink, const std::string& server, int port = -1,
                          bool ip = false);
    ~ConnectionSOCKS5Proxy() override;

    int negotiationState() const { return m_s5state.load(std::memory_order_acquire); }

    ConnectionError connect(bool notify) override;
    bool send(const std::string& data, void* context) override;
    void disconnect() override;
    void cleanup() override;
    ConnectionBase* newInstance() const override;

    void handleReceivedData(const ConnectionBase* connection, const std::string& data) override;
    void handleConnect(const ConnectionBase* connection) override;
    void handleDisconnect(const ConnectionBase* connection, ConnectionError reason, bool notify) override;

    // Sends the connect request for the destination.
    void negotiate();

private:
    // Ends the handshake: inner disconnect, then one report to the handler.
    void fail(ConnectionError reason, const std::string& trace);
    bool destinationValid() const;

    std::atomic<int> m_s5state{S5StateDisconnected};
    bool m_ip;
    // Reply bytes collected until a reply is complete; touched by connect
    // (before the inner connection runs) and by the reading thread.
    std::string m_replyBuffer;
};

}  // namespace xmpp
