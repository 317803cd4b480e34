#pragma once
// Pieces the core's fuzz targets share: the abort on a broken promise, the
// service's JIDs, and a client connection that needs no network.
#include <cstdlib>
#include <string>

#include "xmpp/stream/connectionbase.h"
#include "xmpp/xml/servicedomain.h"

namespace corefuzz {

inline void check(bool condition) {
    if (!condition) std::abort();
}

inline std::string serviceJid(const std::string& user) { return user + "@" + xmpp::SERVICE_DOMAIN; }

// Connected from the start; whatever the client writes is dropped.
class DroppingConnection : public xmpp::ConnectionBase {
public:
    DroppingConnection() : ConnectionBase(nullptr) { setState(StateConnected); }
    xmpp::ConnectionError connect(bool) override { return xmpp::ConnNoError; }
    xmpp::ConnectionError recvWithTimeout(int) override { return xmpp::ConnNoError; }
    bool send(const std::string&, void*) override { return true; }
    xmpp::ConnectionError receive() override { return xmpp::ConnNoError; }
    void disconnect() override {}
    void statistics(int& received, int& sent) override { received = sent = 0; }
    xmpp::ConnectionBase* newInstance() const override { return new DroppingConnection(); }
};

}  // namespace corefuzz
