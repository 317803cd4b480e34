// Feeds arbitrary proxy replies, cut into arbitrary reads, to the HTTP CONNECT
// transport over a scripted inner connection, and checks the reply parser's
// verdicts against what the transport did.
#include "xmpp/stream/connectionhttpproxy.h"
#include "xmpp/xml/logsink.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Calls abort() directly, so unlike assert() the checks also hold in builds that define NDEBUG.
void check(bool condition) {
    if (!condition) std::abort();
}

// Stands in for the network: connecting succeeds at once, sends are accepted and dropped, and the
// receive calls deliver nothing. Incoming data arrives through feed() alone.
class Inner : public xmpp::ConnectionBase {
public:
    Inner() : ConnectionBase(nullptr) {}
    xmpp::ConnectionError connect(bool) override {
        if (m_handler) m_handler->handleConnect(this);
        return xmpp::ConnNoError;
    }
    xmpp::ConnectionError recvWithTimeout(int) override { return xmpp::ConnNoError; }
    bool send(const std::string&, void*) override { return true; }
    xmpp::ConnectionError receive() override { return xmpp::ConnNoError; }
    void disconnect() override { ++disconnects; }
    void statistics(int& in, int& out) override { in = out = 0; }
    ConnectionBase* newInstance() const override { return new Inner; }
    // Uses the handler without a null test. The constructor sets none, so this may be called only
    // after the proxy has installed itself as handler.
    void feed(const std::string& data) { m_handler->handleReceivedData(this, data); }
    int disconnects = 0;
};

// Records what the proxy reports upwards; tunnel gathers the bytes of all deliveries, however the
// reads were cut.
class Handler : public xmpp::ConnectionDataHandler {
public:
    void handleReceivedData(const xmpp::ConnectionBase*, const std::string& data) override { tunnel += data; }
    void handleConnect(const xmpp::ConnectionBase*) override { ++connects; }
    void handleDisconnect(const xmpp::ConnectionBase*, xmpp::ConnectionError, bool) override { ++disconnects; }
    std::string tunnel;
    int connects = 0;
    int disconnects = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    // The parser on the whole input.
    const auto status = xmpp::ConnectionHTTPProxy::parseReply(input);
    // The length is checked only for an established reply. It must lie within the input, so that
    // cutting the header off there cannot run past the end.
    if (status.kind == xmpp::ConnectionHTTPProxy::ReplyStatus::Established)
        check(status.headerLength <= input.size() && status.headerLength <= xmpp::ConnectionHTTPProxy::kMaxReplySize);

    // The transport, fed in reads whose lengths come from the first bytes.
    if (size < 2) return 0;
    xmpp::LogSink log;
    Handler handler;
    // The proxy receives this pointer and nothing here deletes it; the local copy is kept to feed
    // replies in while the proxy exists.
    auto* inner = new Inner;
    xmpp::ConnectionHTTPProxy proxy(&handler, inner, log, "localhost", 5222);
    proxy.connect(true);
    // Gives 1 to 64 and never 0, so the loop below advances. A first byte of 66 means reads of 3
    // bytes; 0 means single bytes, which splits the header at every position.
    const std::size_t step = 1 + data[0] % 64;
    const std::string reply = input.substr(1);
    for (std::size_t pos = 0; pos < reply.size(); pos += step) inner->feed(reply.substr(pos, step));
    // The proxy may report one outcome at most, once. Neither is also valid, as when the input
    // ends before the reply is complete.
    check(handler.connects <= 1);
    check(handler.disconnects <= 1);
    check(!(handler.connects && handler.disconnects));
    // Without a reported connection, no byte of the reply may have reached the handler as tunnel
    // data.
    if (handler.connects)
        check(proxy.state() == xmpp::ConnectionBase::StateConnected);
    else
        check(handler.tunnel.empty());
    return 0;
}
