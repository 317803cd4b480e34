// The datagram connection on loopback: messages of 1 KiB and 64 KiB from one
// ConnectionUDPClient to another (framing, one datagram in flight, every
// datagram acknowledged, reassembly), beside plain UDP ping-pong of the same
// messages on two sockets: the message in datagrams as large as UDP allows,
// answered with one 3-byte datagram. A second reference sends the message in
// 1024-byte datagrams, each answered, the way the framing must.
//
//   bench_datagram        Google Benchmark runs; items per second are
//                         messages per second.
#include "tests/xmpp/loopbackpeer.h"
#include "xmpp/filetransfer/connectionudpclient.h"
#include "xmpp/stream/connectiondatahandler.h"
#include "xmpp/xml/logsink.h"

#include <poll.h>
#include <sys/socket.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

class DatagramBenchSink : public xmpp::ConnectionDataHandler {
public:
    void handleReceivedData(const xmpp::ConnectionBase*, const std::string& data) override {
        ++messages;
        bytes += data.size();
    }
    void handleConnect(const xmpp::ConnectionBase*) override {}
    void handleDisconnect(const xmpp::ConnectionBase*, xmpp::ConnectionError, bool) override {}
    size_t messages = 0;
    size_t bytes = 0;
};

void BM_DatagramConnection(benchmark::State& state) {
    xmpp::ConnectionUDPClient::setTraceEnabled(false);
    const std::string message(static_cast<size_t>(state.range(0)), 'd');
    xmpp::LogSink sink;
    DatagramBenchSink leftSink;
    DatagramBenchSink rightSink;
    xmpp::ConnectionUDPClient left(&leftSink, sink, "127.0.0.1", 9);
    left.connect(true);
    xmpp::ConnectionUDPClient right(&rightSink, sink, "127.0.0.1", left.localPort());
    right.connect(true);
    left.setServer("127.0.0.1", right.localPort());
    for (auto _ : state) {
        const size_t before = rightSink.messages;
        left.send(message, nullptr);
        while (rightSink.messages == before || left.queuedDatagrams() > 0) {
            right.recvWithTimeout(100000);
            left.recvWithTimeout(100000);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DatagramConnection)->Arg(1024)->Arg(64 * 1024);

// One datagram within a second, its size (0 when none came).
size_t datagramBenchReceive(const loopback::UdpSocket& socket, std::vector<char>& buffer) {
    pollfd descriptor{socket.fd(), POLLIN, 0};
    ::poll(&descriptor, 1, 1000);
    const ssize_t n = ::recv(socket.fd(), buffer.data(), buffer.size(), 0);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// Plain UDP: the message in datagrams of at most `piece` bytes; with
// `answerEach` every datagram is answered, else the whole message once.
void plainPingPong(benchmark::State& state, size_t piece, bool answerEach) {
    const size_t size = static_cast<size_t>(state.range(0));
    const std::string message(size, 'p');
    loopback::UdpSocket a;
    loopback::UdpSocket b;
    a.connectTo(b.port());
    b.connectTo(a.port());
    std::vector<char> buffer(70000);
    for (auto _ : state) {
        size_t got = 0;
        for (size_t at = 0; at < size; at += piece) {
            const size_t n = std::min(piece, size - at);
            ::send(a.fd(), message.data() + at, n, 0);
            got += datagramBenchReceive(b, buffer);
            if (answerEach) {
                ::send(b.fd(), "+OK", 3, 0);
                datagramBenchReceive(a, buffer);
            }
        }
        if (!answerEach) {
            ::send(b.fd(), "+OK", 3, 0);
            datagramBenchReceive(a, buffer);
        }
        benchmark::DoNotOptimize(got);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_PlainUdpPingPong(benchmark::State& state) { plainPingPong(state, 60000, false); }
BENCHMARK(BM_PlainUdpPingPong)->Arg(1024)->Arg(64 * 1024);

void BM_PlainUdpStopAndWait1024(benchmark::State& state) { plainPingPong(state, 1024, true); }
BENCHMARK(BM_PlainUdpStopAndWait1024)->Arg(1024)->Arg(64 * 1024);

}  // namespace

BENCHMARK_MAIN();
