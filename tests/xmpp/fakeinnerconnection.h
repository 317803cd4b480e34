#pragma once

// An inner connection for the proxy tests: records what is sent, reports a
// successful connect at once, and lets the test play the proxy's replies.

#include "xmpp/stream/connectionbase.h"
#include "xmpp/stream/connectiondatahandler.h"

#include <string>
#include <vector>

class FakeInnerConnection : public xmpp::ConnectionBase {
public:
    FakeInnerConnection() : ConnectionBase(nullptr) {}

    xmpp::ConnectionError connect(bool) override {
        ++connects;
        setState(StateConnected);
        if (m_handler) m_handler->handleConnect(this);
        return xmpp::ConnNoError;
    }
    xmpp::ConnectionError recvWithTimeout(int) override { return xmpp::ConnNoError; }
    bool send(const std::string& data, void*) override {
        if (failSends) return false;
        sent.push_back(data);
        return true;
    }
    xmpp::ConnectionError receive() override { return xmpp::ConnNoError; }
    void disconnect() override { ++disconnects; }
    void cleanup() override {
        ++cleanups;
        setState(StateDisconnected);
    }
    void statistics(int& in, int& out) override {
        in = 1;
        out = 2;
    }
    ConnectionBase* newInstance() const override { return new FakeInnerConnection; }

    // The proxy's reply, as one read.
    void reply(const std::string& data) {
        if (m_handler) m_handler->handleReceivedData(this, data);
    }

    std::vector<std::string> sent;
    int connects = 0;
    int disconnects = 0;
    int cleanups = 0;
    bool failSends = false;
};
