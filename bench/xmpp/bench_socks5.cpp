// SOCKS5 bytestream throughput on loopback, each beside the same bytes
// moved by plain sockets:
//   - direct: our SOCKS5 server grants the hash, our bytestream connects to
//     it; 256 MiB from the server's side to the connecting side, against a
//     plain TCP copy over two sockets;
//   - through ejabberd's proxy (started here, info log level): our two
//     bytestreams against two raw sockets doing the same SOCKS5 exchange and
//     activation.
// Counters: MB/s (bytes_per_second) and the peak heap during the run.

#include "bench/benchheapcount.h"

#include "tests/support/rawxmppstream.h"
#include "tests/support/realserver.h"
#include "tests/xmpp/loopbackpeer.h"

#include "xmpp/filetransfer/socks5bytestream.h"
#include "xmpp/filetransfer/socks5bytestreammanager.h"
#include "xmpp/filetransfer/socks5bytestreamserver.h"
#include "xmpp/filetransfer/socks5streamdatahandler.h"
#include "xmpp/stream/connectiontcpclient.h"
#include "xmpp/xml/logsink.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace {

// Size of one write. The totals are whole MiB and so exact multiples: 256 MiB is 4096 chunks. The
// sending loops write full chunks only, so another total would be overshot.
constexpr size_t kChunk = 64 * 1024;

// Counts what a bytestream delivers.
class Counter : public xmpp::SOCKS5StreamDataHandler {
public:
    void onStreamData(xmpp::SOCKS5Bytestream*, const std::string& data) override { bytes += data.size(); }
    void onStreamOpen(xmpp::SOCKS5Bytestream*) override {}
    void onStreamClose(xmpp::SOCKS5Bytestream*) override { closed = true; }
    size_t bytes = 0;
    // Lets the reading loop stop when the stream ends before the expected number of bytes has
    // come.
    bool closed = false;
};

// Reads until at least `want` bytes have come. The last read is not limited to the remainder, so
// the result can exceed `want`; callers test for less than the total.
size_t readCount(int fd, size_t want) {
    std::string buffer(256 * 1024, '\0');
    size_t total = 0;
    while (total < want) {
        const ssize_t r = ::recv(fd, buffer.data(), buffer.size(), 0);
        // 0 is the peer's close and a negative value an error; both end the count early, and the
        // caller sees it as too small.
        if (r <= 0) break;
        total += static_cast<size_t>(r);
    }
    return total;
}

// Sends `total` bytes into `out` on this thread while another thread reads
// them from `in`; closes both and returns what arrived.
size_t copyOverSockets(int out, int in, size_t total) {
    size_t got = 0;
    // The reader has to run beside the writer: the socket buffers cannot hold the whole amount, so
    // writing first and reading later would block. It writes `got`, which is read here only after
    // the join.
    std::thread reader([&] { got = readCount(in, total); });
    const std::string chunk(kChunk, 'x');
    for (size_t sent = 0; sent < total; sent += kChunk) loopback::writeAll(out, chunk);
    // Joined before the descriptors are closed, so that the reader never receives on a closed or
    // reused number.
    reader.join();
    ::close(out);
    ::close(in);
    return got;
}

// Sends the bytes from one bytestream on this thread while another thread
// reads them from the other; returns what arrived.
size_t moveThroughBytestreams(xmpp::SOCKS5Bytestream& sender, xmpp::SOCKS5Bytestream& receiver, size_t total) {
    Counter counter;
    // Registered before the reader starts, so that the first bytes delivered already find the
    // counter.
    receiver.registerDataHandler(&counter);
    std::thread reader([&] {
        while (counter.bytes < total && !counter.closed) receiver.recv(100000);
    });
    const std::string chunk(kChunk, 'x');
    for (size_t sent = 0; sent < total; sent += kChunk) {
        // A failed send ends the writing; the shortfall then shows in the returned count.
        if (!sender.send(chunk)) break;
    }
    reader.join();
    // The counter is local to this function while the receiver lives on in the caller, so it is
    // unregistered before it goes. The join above means that no recv() is still using it.
    receiver.removeDataHandler();
    return counter.bytes;
}

// Peak minus the live heap at the start of the round, in MiB. The counter is overwritten each
// time, so the last round's figure is the one shown.
void reportHeap(benchmark::State& state, long long before) {
    state.counters["peak_heap_MiB"] = static_cast<double>(kxbench::heapPeak.load() - before) / (1024.0 * 1024.0);
}

// Runs both ends in one process, and sets up the server, the handshake and the two bytestreams
// afresh in each round, inside the timed part.
void BM_DirectBytestream(benchmark::State& state) {
    // The argument is in MiB: 256 shifted left by 20 is 268435456 bytes.
    const size_t total = static_cast<size_t>(state.range(0)) << 20;
    xmpp::LogSink log;
    xmpp::SOCKS5BytestreamManager manager(nullptr, nullptr);
    for (auto _ : state) {
        // Lowers the recorded peak to what is live now, so that the peak of an earlier round or
        // benchmark does not count.
        kxbench::heapPeak.store(kxbench::heapLive.load());
        const long long before = kxbench::heapLive.load();
        // Port 0 lets the system choose a free port; localPort() supplies it for the stream host
        // below.
        xmpp::SOCKS5BytestreamServer server(log, 0, "127.0.0.1");
        if (server.listen() != xmpp::ConnNoError) {
            state.SkipWithError("no listener");
            return;
        }
        const xmpp::JID initiator("alice@localhost/desk");
        const xmpp::JID target("bob@localhost/peer");
        // The hash is made from sid, initiator and target, and the receiver presents the one made
        // from the same three values. It is registered before the receiver connects, since the
        // server grants hashes it knows.
        server.registerHash(xmpp::SOCKS5Bytestream::destinationHash("bench", initiator, target));

        // The target connects to the initiator's server.
        xmpp::SOCKS5Bytestream receiver(&manager, new xmpp::ConnectionTCPClient(log, "127.0.0.1"), log, initiator,
                                        target, "bench");
        receiver.setStreamHosts({{initiator, "127.0.0.1", server.localPort()}});
        if (!receiver.connect()) {
            state.SkipWithError("no connection to our server");
            return;
        }
        // One thread plays both sides, giving the server and the receiver a turn each until the
        // request is granted. The limit of 500 turns keeps a failed handshake from looping
        // forever.
        for (int i = 0; i < 500 && !receiver.isGranted(); ++i) {
            server.recv(1000);
            receiver.recv(1000);
        }
        std::string early;
        // Takes the granted connection out of the server, found by its hash. What comes back in
        // `early` is passed on to the sender together with the connection.
        xmpp::ConnectionBase* taken = server.takeConnection(receiver.hash(), &early);
        if (!taken) {
            state.SkipWithError("not granted");
            return;
        }
        // The sender never calls connect(): it takes over the connection that the server accepted,
        // already past the SOCKS5 exchange.
        xmpp::SOCKS5Bytestream sender(&manager, taken, log, initiator, target, "bench");
        sender.takeGrantedConnection(early);
        // With no proxy between them there is no activation request to send; both ends are simply
        // switched to carrying data.
        sender.activate();
        receiver.activate();

        const size_t moved = moveThroughBytestreams(sender, receiver, total);
        if (moved < total) state.SkipWithError("bytes lost");
        reportHeap(state, before);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(total));
}

void BM_PlainTcpCopy(benchmark::State& state) {
    const size_t total = static_cast<size_t>(state.range(0)) << 20;
    for (auto _ : state) {
        loopback::Listener listener;
        // Connecting before accept() works on one thread because the kernel completes the
        // handshake and queues the connection for the listener.
        const int out = loopback::connectTo(listener.port());
        const int in = listener.accept();
        listener.close();
        // copyOverSockets() closes both descriptors, so nothing is left to release here.
        if (copyOverSockets(out, in, total) < total) state.SkipWithError("bytes lost");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(total));
}

// Real time, because the reading happens on a second thread that the CPU time of this one would
// leave out.
BENCHMARK(BM_DirectBytestream)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PlainTcpCopy)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ---------------------------------------------------------------------------
// Through ejabberd's proxy.

kxtest::RealServer* proxyServer() {
    static std::unique_ptr<kxtest::RealServer> server;
    static bool tried = false;
    // The start is tried once per process. After a failure the pointer stays empty, and the second
    // proxy benchmark skips at once instead of waiting for another start.
    if (!tried) {
        tried = true;
        kxtest::RealServer::Options options;
        // The benchmarks below need the proxy's address and port, so the server is started with
        // its SOCKS5 service on.
        options.socks5Proxy = true;
        options.debugLog = false;
        server = std::make_unique<kxtest::RealServer>(kxtest::RealServer::Kind::Ejabberd, options);
        if (!server->start()) server.reset();
    }
    return server.get();
}

// alice, logged in raw, activates streams at the proxy.
bool activate(kxtest::RawXmppStream& alice, const kxtest::RealServer& server, const std::string& sid,
              const std::string& target, int n) {
    // The answer is recognised by this id, so n must differ between calls on one login. For n = 3
    // the id is act3.
    const std::string id = "act" + std::to_string(n);
    alice.send("<iq type='set' id='" + id + "' to='" + server.proxyJid() +
               "'><query xmlns='http://jabber.org/protocol/bytestreams' sid='" + sid + "'><activate>" + target +
               "</activate></query></iq>");
    const auto answer = alice.waitFor([&](const xmpp::Tag& t) { return t.attributeValue("id") == id; });
    // False both when no answer came and when the proxy answered with an error.
    return answer && answer->attributeValue("type") == "result";
}

// alice logged in raw under a resource to the proxy's server, and the
// bob the streams are for.
struct ProxyLogin {
    kxtest::RealServer* server = nullptr;
    kxtest::RawXmppStream alice;
    std::string aliceJid;
    std::string bobJid;

    // False, with the benchmark skipped, when it could not be done.
    bool start(benchmark::State& state, const std::string& resource) {
        server = proxyServer();
        if (!server) {
            state.SkipWithError("ejabberd did not start");
            return false;
        }
        if (!alice.connect(server->c2sPort())) {
            state.SkipWithError("no stream");
            return false;
        }
        aliceJid = alice.loginPlain(server->domain(), "alice", "alicepw", resource);
        // Nobody logs in as bob here. The address serves only as input to the hash and as the
        // target named in the activation, so it just has to be the same in both places.
        bobJid = "bob@" + server->domain() + "/bench";
        return true;
    }
};

// Performs the client side of the SOCKS5 exchange and returns a socket ready for payload, which
// the caller must close, or -1.
int rawSocks5(int port, const std::string& hash) {
    const int fd = loopback::connectTo(port);
    if (fd < 0) return -1;
    // One message at a time: the proxy reads the greeting on its own.
    loopback::writeAll(fd, std::string{5, 1, 0});
    // Version 5, CONNECT, a reserved zero, address type 3 for a domain name, then its length. The
    // hash stands in for the name, and the two zero bytes after it are the port. A 40-character
    // hash makes a request of 47 bytes.
    std::string request{5, 1, 0, 3, static_cast<char>(hash.size())};
    request += hash;
    request.push_back(0);
    request.push_back(0);
    // The answer to the greeting is awaited before the request goes out, so the two messages
    // cannot arrive at the proxy together.
    const std::string method = loopback::readExactly(fd, 2);
    loopback::writeAll(fd, request);
    // The reply repeats the address and so is as long as the request. It is read exactly, so that
    // none of it is later counted as payload.
    const std::string reply = loopback::readExactly(fd, request.size());
    // The lengths are tested before the bytes are looked at, since a broken connection gives short
    // strings. Zero in the second byte means no authentication in the first answer and success in
    // the second.
    if (method.size() != 2 || method[1] != 0 || reply.size() < 2 || reply[1] != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void BM_EjabberdProxyBytestreams(benchmark::State& state) {
    const size_t total = static_cast<size_t>(state.range(0)) << 20;
    ProxyLogin login;
    // start() has already marked the benchmark as skipped with its reason.
    if (!login.start(state, "bench")) return;
    kxtest::RealServer* server = login.server;
    kxtest::RawXmppStream& alice = login.alice;
    const std::string& aliceJid = login.aliceJid;
    const std::string& bobJid = login.bobJid;
    xmpp::LogSink log;
    xmpp::SOCKS5BytestreamManager manager(nullptr, nullptr);
    int n = 0;
    for (auto _ : state) {
        const std::string sid = "ours" + std::to_string(++n);
        const xmpp::JID initiator(aliceJid), target(bobJid);
        const xmpp::StreamHost host{xmpp::streamHostJid(server->proxyJid()), "127.0.0.1", server->proxyPort()};
        // Both bytestreams get the same sid, initiator and target and so present the same hash, by
        // which the proxy joins the two connections into one stream.
        xmpp::SOCKS5Bytestream receiver(&manager, new xmpp::ConnectionTCPClient(log, "127.0.0.1"), log, initiator,
                                        target, sid);
        xmpp::SOCKS5Bytestream sender(&manager, new xmpp::ConnectionTCPClient(log, "127.0.0.1"), log, initiator, target,
                                      sid);
        for (auto* bs : {&receiver, &sender}) {
            bs->setStreamHosts({host});
            if (!bs->connect()) {
                state.SkipWithError("no connection to the proxy");
                return;
            }
            // Drives the handshake of one stream to its end before the next is begun, with at most
            // 500 calls.
            for (int i = 0; i < 500 && !bs->isGranted(); ++i) bs->recv(10000);
        }
        // Activation is requested only after both connections are granted, because the proxy can
        // join a stream only when both sides are there. The conditions are tested in that order,
        // so no request goes out for a half-made stream.
        if (!receiver.isGranted() || !sender.isGranted() || !activate(alice, *server, sid, bobJid, n)) {
            state.SkipWithError("not granted or not activated");
            return;
        }
        // The local ends follow the proxy's positive answer; data sent before it would have no
        // joined stream to travel through.
        sender.activate();
        receiver.activate();
        if (moveThroughBytestreams(sender, receiver, total) < total) state.SkipWithError("bytes lost");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(total));
}

void BM_EjabberdProxyRawSockets(benchmark::State& state) {
    const size_t total = static_cast<size_t>(state.range(0)) << 20;
    ProxyLogin login;
    if (!login.start(state, "rawbench")) return;
    kxtest::RealServer* server = login.server;
    kxtest::RawXmppStream& alice = login.alice;
    const std::string& aliceJid = login.aliceJid;
    const std::string& bobJid = login.bobJid;
    int n = 0;
    for (auto _ : state) {
        const std::string sid = "raw" + std::to_string(++n);
        // The same hash function as the bytestreams use, so both runs ask the proxy for the same
        // kind of stream and differ only in who moves the bytes.
        const std::string hash = xmpp::SOCKS5Bytestream::destinationHash(sid, xmpp::JID(aliceJid), xmpp::JID(bobJid));
        const int in = rawSocks5(server->proxyPort(), hash);
        const int out = rawSocks5(server->proxyPort(), hash);
        // Activation ids begin at act1001 here, while the run above starts at act1.
        if (in < 0 || out < 0 || !activate(alice, *server, sid, bobJid, 1000 + n)) {
            state.SkipWithError("raw streams not set up");
            return;
        }
        if (copyOverSockets(out, in, total) < total) state.SkipWithError("bytes lost");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(total));
}

// 64 MiB per round, 1024 chunks, a quarter of the direct run. The server's share of the work is in
// another process and shows only in real time.
BENCHMARK(BM_EjabberdProxyBytestreams)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_EjabberdProxyRawSockets)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
