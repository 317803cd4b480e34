/*
 * Wraps an owned inner connection: reads, cleanup and byte totals are forwarded to it, and without
 * one they give ConnNotConnected or zeros. Since this object is the inner connection's data
 * handler, events rise from the inner connection to the derived class and from there to m_handler.
 * A derived class calls rearmReport when a connect starts and reportDisconnect when it ends badly.
 */
#include "xmpp/stream/connectionproxybase.h"

#include "xmpp/xml/jid.h"

namespace xmpp {

ConnectionProxyBase::ConnectionProxyBase(ConnectionDataHandler* handler, ConnectionBase* connection,
                                         const LogSink& logSink, const std::string& server, int port)
    : ConnectionBase(handler), m_connection(connection), m_logInstance(logSink) {
    m_server = prepareHostName(server);
    m_port = port;
    if (m_connection) m_connection->setDataHandler(this);
}

ConnectionProxyBase::~ConnectionProxyBase() = default;

void ConnectionProxyBase::setConnection(ConnectionBase* connection) { m_connection.reset(connection); }

void ConnectionProxyBase::setProxyAuth(const std::string& user, const std::string& password) {
    m_proxyUser = user;
    m_proxyPassword = password;
}

ConnectionError ConnectionProxyBase::recvWithTimeout(int timeout) {
    return m_connection ? m_connection->recvWithTimeout(timeout) : ConnNotConnected;
}

ConnectionError ConnectionProxyBase::receive() { return m_connection ? m_connection->receive() : ConnNotConnected; }

void ConnectionProxyBase::cleanup() {
    setState(StateDisconnected);
    if (m_connection) m_connection->cleanup();
}

void ConnectionProxyBase::statistics(int& bytesReceived, int& bytesSent) {
    if (m_connection) {
        m_connection->statistics(bytesReceived, bytesSent);
    } else {
        bytesReceived = 0;
        bytesSent = 0;
    }
}

void ConnectionProxyBase::reportDisconnect(ConnectionError reason) {
    // exchange returns the old value, so when two threads report together just one sees false and
    // calls the handler. The handler is tested first, so a missing one does not use up the report.
    if (m_handler && !m_reported.exchange(true, std::memory_order_acq_rel))
        m_handler->handleDisconnect(this, reason, true);
}

}  // namespace xmpp
