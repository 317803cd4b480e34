// The client's login handling of whatever the server sends after its stream
// header: features, SASL, compression, bind, session, refusals, legacy login.

#include "xmpp/client/client.h"
#include "xmpp/stream/connectionbase.h"
#include "xmpp/stream/connectiondatahandler.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// Accepts every write; the input is pushed in by hand.
class NullConnection : public xmpp::ConnectionBase {
public:
    explicit NullConnection(xmpp::ConnectionDataHandler* handler) : ConnectionBase(handler) {}
    xmpp::ConnectionError connect(bool) override {
        setState(StateConnected);
        m_handler->handleConnect(this);
        return xmpp::ConnNoError;
    }
    xmpp::ConnectionError recvWithTimeout(int) override { return xmpp::ConnNoError; }
    bool send(const std::string&, void*) override { return state() == StateConnected; }
    xmpp::ConnectionError receive() override { return xmpp::ConnNotConnected; }
    void disconnect() override { setState(StateDisconnected); }
    void cleanup() override { setState(StateDisconnected); }
    void statistics(int& received, int& sent) override { received = sent = 0; }
    xmpp::ConnectionBase* newInstance() const override { return new NullConnection(m_handler); }
};

const std::string kHeader =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' id='f1' version='1.0'>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    xmpp::Client client(xmpp::JID("alice@localhost/desk"), "pw");
    auto* conn = new NullConnection(&client);
    client.setConnection(conn);
    if (!client.connect(false)) return 0;
    client.handleReceivedData(conn, kHeader);
    // Elements arrive in pieces split at each newline, as reads would cut them.
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start < input.size() && client.connectionState() == 2) {
        size_t end = input.find('\n', start);
        end = end == std::string::npos ? input.size() : end + 1;
        client.handleReceivedData(conn, input.substr(start, end - start));
        start = end;
    }
    return 0;
}
