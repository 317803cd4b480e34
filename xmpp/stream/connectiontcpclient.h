#pragma once

#include "xmpp/stream/connectiontcpbase.h"

#include <string>

namespace xmpp {

// An outgoing TCP connection to an XMPP server (host lookup, bounded connect)
// with a timed read.
class ConnectionTCPClient : public ConnectionTCPBase {
public:
    ConnectionTCPClient(const LogSink& logSink, const std::string& server, int port = -1);
    ConnectionTCPClient(ConnectionDataHandler* handler, const LogSink& logSink, const std::string& server,
                        int port = -1);
    ~ConnectionTCPClient() override;

    ConnectionError connect(bool notify) override;
    ConnectionError recvWithTimeout(int timeout) override;
    ConnectionBase* newInstance() const override;

    // Reads what arrives within timeout microseconds (-1: no limit) and hands
    // it to the data handler; received, when given, gets the byte count.
    virtual ConnectionError recv(int timeout, int* received);
};

}  // namespace xmpp
