#pragma once

#include "xmpp/stream/connectionerror.h"

#include <atomic>
#include <string>

namespace xmpp {

class ConnectionDataHandler;

// One connection to one server: connect, timed read, write, disconnect and
// cleanup, reporting everything to one data handler.
class ConnectionBase {
public:
    enum State { StateDisconnected = 0, StateConnecting = 1, StateConnected = 2 };

    explicit ConnectionBase(ConnectionDataHandler* handler) : m_handler(handler) {}
    virtual ~ConnectionBase() = default;

    ConnectionBase(const ConnectionBase&) = delete;
    ConnectionBase& operator=(const ConnectionBase&) = delete;

    virtual ConnectionError connect(bool notify) = 0;
    // timeout in microseconds; -1 waits without limit.
    virtual ConnectionError recvWithTimeout(int timeout) = 0;
    // context is opaque and passed through by proxies.
    virtual bool send(const std::string& data, void* context) = 0;
    // A blocking read loop.
    virtual ConnectionError receive() = 0;
    virtual void disconnect() = 0;
    // Resets for a later connect.
    virtual void cleanup() {}
    virtual void statistics(int& bytesReceived, int& bytesSent) = 0;
    // A new, unconnected transport of the same kind, owned by the caller.
    virtual ConnectionBase* newInstance() const = 0;

    void setDataHandler(ConnectionDataHandler* handler) { m_handler = handler; }
    ConnectionDataHandler* dataHandler() const { return m_handler; }
    int state() const { return m_state.load(std::memory_order_acquire); }
    const std::string& server() const { return m_server; }
    int port() const { return m_port; }
    // port -1: look the server up by its SRV record.
    virtual void setServer(const std::string& server, int port = -1) {
        m_server = server;
        m_port = port;
    }

protected:
    void setState(int state) { m_state.store(state, std::memory_order_release); }

    ConnectionDataHandler* m_handler = nullptr;
    // Read by the sending and the reading thread alike.
    std::atomic<int> m_state{StateDisconnected};
    std::string m_server;
    int m_port = -1;
};

}  // namespace xmpp
