#pragma once

#include "xmpp/connectionbase.h"
#include "xmpp/connectiondatahandler.h"

#include <atomic>
#include <memory>
#include <string>

namespace xmpp {

class LogSink;

// A tunnel opened by an HTTP CONNECT request over an inner connection to the
// proxy. Server and port name the final destination.
class ConnectionHTTPProxy : public ConnectionBase, public ConnectionDataHandler {
public:
    // The proxy's reply header may not grow beyond this.
    static constexpr std::size_t kMaxReplySize = 16 * 1024;

    // What a (partial) proxy reply says so far.
    struct ReplyStatus {
        enum Kind { Incomplete, Established, Refused } kind = Incomplete;
        ConnectionError reason = ConnNoError; // for Refused
        std::size_t headerLength = 0;         // for Established: bytes up to and with the blank line
    };

    // Judges the reply bytes collected so far.
    static ReplyStatus parseReply(const std::string& reply);

    // Takes ownership of connection and becomes its data handler.
    ConnectionHTTPProxy(ConnectionDataHandler* handler, ConnectionBase* connection,
                        const LogSink& logSink, const std::string& server, int port = -1);
    ConnectionHTTPProxy(ConnectionBase* connection, const LogSink& logSink,
                        const std::string& server, int port = -1);
    ~ConnectionHTTPProxy() override;

    // Replaces (and deletes) the inner connection; its data handler is left as it is.
    void setConnection(ConnectionBase* connection);
    ConnectionBase* connectionImpl() const { return m_connection.get(); }

    // Credentials sent as Basic proxy authorisation when both are non-empty.
    void setProxyAuth(const std::string& user, const std::string& password);
    // Whether the request line says HTTP/1.1 (else HTTP/1.0).
    void setHTTP11(bool http11) { m_http11 = http11; }

    ConnectionError connect(bool notify) override;
    ConnectionError recvWithTimeout(int timeout) override;
    bool send(const std::string& data, void* context) override;
    ConnectionError receive() override;
    void disconnect() override;
    void cleanup() override;
    void statistics(int& bytesReceived, int& bytesSent) override;
    ConnectionBase* newInstance() const override;

    void handleReceivedData(const ConnectionBase* connection, const std::string& data) override;
    void handleConnect(const ConnectionBase* connection) override;
    void handleDisconnect(const ConnectionBase* connection, ConnectionError reason,
                          bool notify) override;

private:
    // Tells the handler of the disconnection, once per connect.
    void reportDisconnect(ConnectionError reason);

    std::unique_ptr<ConnectionBase> m_connection;
    const LogSink& m_logInstance;
    std::string m_proxyUser;
    std::string m_proxyPassword;
    // Reply bytes collected until the status is known; touched by connect
    // (before the inner connection runs) and by the reading thread.
    std::string m_proxyHandshakeBuffer;
    bool m_http11 = false;
    std::atomic<bool> m_reported{false};
};

} // namespace xmpp
