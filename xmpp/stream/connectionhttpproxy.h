#pragma once

#include "xmpp/stream/connectionproxybase.h"

#include <string>

namespace xmpp {

// A tunnel opened by an HTTP CONNECT request over an inner connection to the
// proxy. Server and port name the final destination.
class ConnectionHTTPProxy : public ConnectionProxyBase {
public:
    // The proxy's reply header may not grow beyond this.
    static constexpr std::size_t kMaxReplySize = 16 * 1024;

    // What a (partial) proxy reply says so far.
    struct ReplyStatus {
        enum Kind { Incomplete, Established, Refused } kind = Incomplete;
        ConnectionError reason = ConnNoError;  // for Refused
        std::size_t headerLength = 0;          // for Established: bytes up to and with the blank line
    };

    // Judges the reply bytes collected so far.
    static ReplyStatus parseReply(const std::string& reply);

    // Takes ownership of connection and becomes its data handler.
    ConnectionHTTPProxy(ConnectionDataHandler* handler, ConnectionBase* connection, const LogSink& logSink,
                        const std::string& server, int port = -1);
    ConnectionHTTPProxy(ConnectionBase* connection, const LogSink& logSink, const std::string& server, int port = -1);
    ~ConnectionHTTPProxy() override;

    // Whether the request line says HTTP/1.1 (else HTTP/1.0).
    void setHTTP11(bool http11) { m_http11 = http11; }

    ConnectionError connect(bool notify) override;
    bool send(const std::string& data, void* context) override;
    void disconnect() override;
    ConnectionBase* newInstance() const override;

    void handleReceivedData(const ConnectionBase* connection, const std::string& data) override;
    void handleConnect(const ConnectionBase* connection) override;
    void handleDisconnect(const ConnectionBase* connection, ConnectionError reason, bool notify) override;

private:
    // Reply bytes collected until the status is known; touched by connect
    // (before the inner connection runs) and by the reading thread.
    std::string m_proxyHandshakeBuffer;
    bool m_http11 = false;
};

}  // namespace xmpp
