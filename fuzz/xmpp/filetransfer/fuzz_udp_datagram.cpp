// Datagrams from the configured peer through ConnectionUDPClient's read, on
// real loopback sockets: data, fragments, acknowledgements and garbage, with
// an own message in flight and the clock moving on. Whatever arrives, each
// delivered message is at most what the peer could have sent, and what is
// held for reassembly stays within its limit.
//
// Input layout: records of a 2-byte big-endian length and that many bytes,
// each sent as one datagram; a record of length 0xFFFF advances the clock by
// 200 seconds instead.
#include "tests/xmpp/loopbackpeer.h"
#include "xmpp/filetransfer/connectionudpclient.h"
#include "xmpp/stream/connectiondatahandler.h"
#include "xmpp/xml/logsink.h"

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace xmpp;

namespace {

void udpFuzzCheck(bool condition) {
    if (!condition) std::abort();
}

class UdpFuzzSink : public ConnectionDataHandler {
public:
    void handleReceivedData(const ConnectionBase*, const std::string& data) override {
        udpFuzzCheck(data.size() <= ConnectionUDPClient::kReassemblyLimit + ConnectionUDPClient::kBufferSize);
    }
    void handleConnect(const ConnectionBase*) override {}
    void handleDisconnect(const ConnectionBase*, ConnectionError, bool) override {}
};

// The configured peer, with room for every datagram the connection sends.
struct UdpFuzzPeer : loopback::UdpSocket {
    UdpFuzzPeer() {
        int big = 1 << 22;
        ::setsockopt(fd(), SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    }
    void drain() const {
        char buffer[65536];
        while (::recv(fd(), buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ConnectionUDPClient::setTraceEnabled(false), true);
    (void)quiet;
    static UdpFuzzPeer peer;
    LogSink sink;
    UdpFuzzSink handler;
    int64_t clock = 1000;
    ConnectionUDPClient connection(&handler, sink, "127.0.0.1", peer.port());
    connection.setClock([&clock] { return clock; });
    if (connection.connect(true) != ConnNoError) return 0;
    const int target = connection.localPort();
    connection.send(std::string(2100, 'o'), nullptr);

    size_t at = 0;
    while (at + 2 <= size) {
        const size_t length = (static_cast<size_t>(data[at]) << 8) | data[at + 1];
        at += 2;
        if (length == 0xFFFF) {
            clock += 200;
            connection.recvWithTimeout(0);
            continue;
        }
        const size_t take = length < size - at ? length : size - at;
        peer.sendTo(target, std::string(reinterpret_cast<const char*>(data) + at, take));
        at += take;
        connection.recvWithTimeout(0);
        udpFuzzCheck(connection.reassemblyBytes() <= ConnectionUDPClient::kReassemblyLimit);
    }
    peer.drain();
    return 0;
}
