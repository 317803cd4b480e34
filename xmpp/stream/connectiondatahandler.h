#pragma once

#include "xmpp/stream/connectionerror.h"

#include <string>

namespace xmpp {

class ConnectionBase;

// Receives what a transport reads and every change of its state.
class ConnectionDataHandler {
public:
    virtual ~ConnectionDataHandler() = default;
    virtual void handleReceivedData(const ConnectionBase* connection, const std::string& data) = 0;
    virtual void handleConnect(const ConnectionBase* connection) = 0;
    // notify says whether the stream's connection listeners are to be told.
    virtual void handleDisconnect(const ConnectionBase* connection, ConnectionError reason, bool notify) = 0;
};

}  // namespace xmpp
