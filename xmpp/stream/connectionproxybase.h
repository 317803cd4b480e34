#pragma once

#include "xmpp/stream/connectionbase.h"
#include "xmpp/stream/connectiondatahandler.h"

#include <atomic>
#include <memory>
#include <string>

namespace xmpp {

class LogSink;

// What the proxy transports share: an owned inner connection to the proxy
// (whose data handler the proxy becomes), credentials, and one report per
// connect of a failed tunnel. Server and port name the final destination.
class ConnectionProxyBase : public ConnectionBase, public ConnectionDataHandler {
public:
    ~ConnectionProxyBase() override;

    // Replaces (and deletes) the inner connection; its data handler is left as it is.
    void setConnection(ConnectionBase* connection);
    ConnectionBase* connectionImpl() const { return m_connection.get(); }

    // Credentials for the proxy; used only when both are non-empty.
    void setProxyAuth(const std::string& user, const std::string& password);

    ConnectionError recvWithTimeout(int timeout) override;
    ConnectionError receive() override;
    void cleanup() override;
    void statistics(int& bytesReceived, int& bytesSent) override;

protected:
    // Takes ownership of connection and becomes its data handler.
    ConnectionProxyBase(ConnectionDataHandler* handler, ConnectionBase* connection, const LogSink& logSink,
                        const std::string& server, int port);

    // A new connect: the next failure is reported again.
    void rearmReport() { m_reported.store(false, std::memory_order_release); }
    // Tells the handler of the disconnection, once per connect: the inner
    // connection may already have reported the same failure (a failed write
    // reports itself).
    void reportDisconnect(ConnectionError reason);
    bool hasCredentials() const { return !m_proxyUser.empty() && !m_proxyPassword.empty(); }

    std::unique_ptr<ConnectionBase> m_connection;
    const LogSink& m_logInstance;
    std::string m_proxyUser;
    std::string m_proxyPassword;

private:
    std::atomic<bool> m_reported{false};
};

}  // namespace xmpp
