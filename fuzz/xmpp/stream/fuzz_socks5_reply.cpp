// Plays arbitrary proxy replies, cut into arbitrary reads, to the SOCKS5
// transport over a scripted inner connection, with and without credentials
// and for both address forms.
#include "xmpp/stream/connectionsocks5proxy.h"
#include "xmpp/xml/logsink.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Aborting, unlike assert, still stops the run when NDEBUG is defined.
void check(bool condition) {
    if (!condition) std::abort();
}

class Inner : public xmpp::ConnectionBase {
public:
    Inner() : ConnectionBase(nullptr) {}
    xmpp::ConnectionError connect(bool) override {
        if (m_handler) m_handler->handleConnect(this);
        return xmpp::ConnNoError;
    }
    xmpp::ConnectionError recvWithTimeout(int) override { return xmpp::ConnNoError; }
    // The bytes are recorded even when the send is reported as failed.
    bool send(const std::string& data, void*) override {
        sent += data;
        return !failSends;
    }
    xmpp::ConnectionError receive() override { return xmpp::ConnNoError; }
    void disconnect() override {}
    void statistics(int& in, int& out) override { in = out = 0; }
    ConnectionBase* newInstance() const override { return new Inner; }
    // Unlike connect, this dereferences m_handler unchecked, and Inner starts with none, so a
    // handler must be installed first.
    void feed(const std::string& data) { m_handler->handleReceivedData(this, data); }
    std::string sent;
    bool failSends = false;
};

class Handler : public xmpp::ConnectionDataHandler {
public:
    void handleReceivedData(const xmpp::ConnectionBase*, const std::string&) override {}
    void handleConnect(const xmpp::ConnectionBase*) override { ++connects; }
    void handleDisconnect(const xmpp::ConnectionBase*, xmpp::ConnectionError, bool) override { ++disconnects; }
    int connects = 0;
    int disconnects = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t flags = data[0];
    // Ranges from 1 to 16, never 0, so the feeding loop always advances; a byte of 35 gives 1 + 3
    // = 4.
    const std::size_t step = 1 + data[1] % 16;
    const std::string reply(reinterpret_cast<const char*>(data) + 2, size - 2);

    xmpp::LogSink log;
    Handler handler;
    auto* inner = new Inner;
    // Set before proxy.connect, since Inner::connect calls its handler back synchronously. Flags
    // of 11 (8 + 2 + 1) mean failing sends, credentials and the IP address form.
    inner->failSends = (flags & 8) != 0;
    const bool ip = (flags & 1) != 0;
    xmpp::ConnectionSOCKS5Proxy proxy(&handler, inner, log, ip ? "10.0.0.1" : "example.org", 5222, ip);
    if (flags & 2) proxy.setProxyAuth("user", "password");
    proxy.connect(true);
    // substr shortens the last piece: 10 bytes at step 4 arrive as 4, 4 and 2. Feeding goes on
    // after a disconnect, so late bytes are exercised too.
    for (std::size_t pos = 0; pos < reply.size(); pos += step) inner->feed(reply.substr(pos, step));
    check(handler.connects <= 1);
    check(handler.disconnects <= 1);
    // Zero connects is acceptable, as a reply may be cut short; after a disconnect the state is
    // left unchecked.
    if (handler.connects && !handler.disconnects)
        check(proxy.negotiationState() == xmpp::ConnectionSOCKS5Proxy::S5StateConnected);
    return 0;
}
