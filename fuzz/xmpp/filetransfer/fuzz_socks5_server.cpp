// The server side of the SOCKS5 exchange: arbitrary bytes from a peer, cut
// into arbitrary reads, reach the bytestream server's negotiation. Every
// reply must start with version 5, a connection is handed out only after a
// grant of the registered hash, and early data never exceeds its bound.
//
// Input layout: byte 0 the read size (1 + value % 64), then the peer's bytes.

#include "xmpp/filetransfer/socks5bytestreamserver.h"
#include "xmpp/stream/connectionbase.h"
#include "xmpp/stream/connectiondatahandler.h"
#include "xmpp/xml/logsink.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

void s5fuzzCheck(bool condition) {
    if (!condition) std::abort();
}

// An accepted connection whose writes are kept and whose reads the target
// plays through the data handler.
class S5FuzzPeer : public xmpp::ConnectionBase {
public:
    S5FuzzPeer() : ConnectionBase(nullptr) {}
    xmpp::ConnectionError connect(bool) override { return xmpp::ConnNoError; }
    xmpp::ConnectionError recvWithTimeout(int) override { return xmpp::ConnNoError; }
    bool send(const std::string& data, void*) override {
        s5fuzzCheck(!data.empty() && static_cast<unsigned char>(data[0]) == 5);
        sent += data;
        return true;
    }
    xmpp::ConnectionError receive() override { return xmpp::ConnNoError; }
    void disconnect() override { ++disconnects; }
    void statistics(int& in, int& out) override { in = out = 0; }
    ConnectionBase* newInstance() const override { return new S5FuzzPeer; }
    std::string sent;
    int disconnects = 0;
};

const std::string kS5FuzzHash = "0123456789abcdef0123456789abcdef01234567";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::size_t step = 1 + data[0] % 64;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    xmpp::LogSink log;
    xmpp::SOCKS5BytestreamServer server(log, 0, "127.0.0.1");
    server.registerHash(kS5FuzzHash);
    auto* peer = new S5FuzzPeer;
    server.onIncomingConnection(peer);
    for (std::size_t at = 0; at < bytes.size() && server.connectionCount() == 1; at += step)
        server.handleReceivedData(peer, bytes.substr(at, step));

    std::string early;
    std::unique_ptr<xmpp::ConnectionBase> taken(server.takeConnection(kS5FuzzHash, &early));
    if (taken) {
        // Granted: the reply for the request echoes the hash with status 0.
        s5fuzzCheck(peer->sent.find(kS5FuzzHash) != std::string::npos);
        s5fuzzCheck(early.size() <= xmpp::SOCKS5BytestreamServer::kMaxEarlyData);
        s5fuzzCheck(taken->dataHandler() == nullptr);
    }
    s5fuzzCheck(server.takeConnection("") == nullptr);
    return 0;
}
