#pragma once

namespace xmpp {

class ConnectionBase;

// Told of each connection a listening transport accepted.
class ConnectionHandler {
public:
    virtual ~ConnectionHandler() = default;
    // connection is new, has no data handler yet and passes to the receiver,
    // which sets its data handler before reading from it.
    virtual void onIncomingConnection(ConnectionBase* connection) = 0;
};

}  // namespace xmpp
