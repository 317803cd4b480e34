// In-band bytestreams: what a block costs on the wire, the in-memory path of
// a block (build, serialise, parse, classify, filter, decode), and blocks
// through ejabberd (info log level) between two of our clients beside the
// same stanzas sent and read raw by two plain streams.
//
//   bench_inband                 every run; the ejabberd runs start their own
//                                server and skip themselves when it does not
//                                come up
//   counters: wire_per_payload   bytes on the wire per payload byte
#include "tests/support/rawxmppstream.h"
#include "tests/support/realserver.h"
#include "tests/xmpp/realserver/liveclient.h"

#include "xmpp/filetransfer/inbandbytestream.h"
#include "xmpp/stream/clientbase.h"
#include "xmpp/stream/messagesession.h"
#include "xmpp/xml/base64.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/parser.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"
#include "xmpp/xml/taghandler.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Payload bytes per stanza, before encoding. Base64 turns 4096 bytes into 1366 groups of 4
// characters, so 5464 characters travel for each full block.
constexpr size_t kInBandBlock = 4096;

// Fills the block from a linear congruential generator with a fixed seed, so a given size gives
// the same bytes on each call and runs can be compared. The unsigned arithmetic wraps modulo 2^32
// by definition, so the overflow is harmless.
std::string inBandPayload(size_t size) {
    std::string out(size, '\0');
    uint32_t x = 12345;
    for (char& c : out) {
        x = x * 1103515245u + 12345u;
        // Takes the top byte of the state: the low bits of such a generator repeat after very
        // short cycles, the lowest one simply alternating.
        c = static_cast<char>(x >> 24);
    }
    return out;
}

// A stream core whose sends are kept as text.
class InBandBenchClient : public xmpp::ClientBase {
public:
    // Nothing here connects or logs in, so the own address, which a login would otherwise settle,
    // is set by hand to alice@localhost/desk.
    InBandBenchClient() : ClientBase(xmpp::NS_CLIENT, "127.0.0.1", 5222) {
        jid().setUsername("alice");
        jid().setServer("localhost");
        jid().setResource("desk");
    }
    // Takes over the tag: it is serialised first and then deleted, so a caller must not touch it
    // afterwards. Text is appended, which is why the benchmarks clear wire before each block.
    void send(xmpp::Tag* tag) override {
        wire += tag->toXml();
        delete tag;
    }
    void handleStreamStart() override {}
    bool handleElement(xmpp::Stanza*) override { return false; }
    void finishLogin() override {}
    std::string wire;
};

// Counts decoded payload bytes, so the total can be compared with what was sent.
class InBandBenchSink : public xmpp::IbbDataHandler {
public:
    void onIbbData(const std::string& data, const std::string&) override { bytes += data.size(); }
    void onIbbError(const std::string&, const xmpp::JID&, xmpp::StanzaErrorCondition) override { ++errors; }
    void onIbbClosed(const std::string&, const xmpp::JID&) override {}
    size_t bytes = 0;
    int errors = 0;
};

// The receiving side of the memory path: parsed elements go to a session.
class InBandBenchReader : public xmpp::TagHandler {
public:
    explicit InBandBenchReader(xmpp::MessageSession& session) : m_session(session) {}
    void handleTag(xmpp::Tag* tag) override {
        // The stanza lives on this stack frame, so the session has to be finished with it when
        // handleMessage returns.
        xmpp::Stanza stanza(tag);
        m_session.handleMessage(&stanza);
    }
    void handleTagError(xmpp::Tag*, const std::string&) override {}

private:
    xmpp::MessageSession& m_session;
};

// Sends one block per iteration and divides the stanza bytes by the payload bytes. Base64 alone
// sets a floor of 5464 / 4096, about 1.33; what lies above it is the markup around the data.
void BM_InBandWireBytesPerPayloadByte(benchmark::State& state) {
    const std::string block = inBandPayload(kInBandBlock);
    InBandBenchClient client;
    xmpp::MessageSession session(nullptr, xmpp::JID("bob@localhost/lap"));
    auto* stream = new xmpp::InBandBytestream(&session, &client);
    stream->setSid("alice1");
    size_t wire = 0;
    size_t payload = 0;
    for (auto _ : state) {
        // Emptied before each block, so that wire.size() below is the length of this one stanza
        // and not a running sum.
        client.wire.clear();
        stream->sendBlock(block);
        wire += client.wire.size();
        payload += block.size();
    }
    state.counters["wire_per_payload"] = static_cast<double>(wire) / static_cast<double>(payload);
    // The same block written by hand with the two delivery rules, for comparison.
    const std::string raw =
        "<message to='bob@localhost/lap' id='alice2'><data xmlns='http://jabber.org/protocol/ibb' "
        "seq='1' sid='alice1'>" +
        xmpp::Base64::encode(block) +
        "</data><amp xmlns='http://jabber.org/protocol/amp'>"
        "<rule action='error' condition='deliver-at' value='stored'/>"
        "<rule action='error' condition='match-resource' value='exact'/></amp></message>";
    // The hand-written stanza has a fixed length, so a single division outside the timed loop is
    // enough.
    state.counters["raw_wire_per_payload"] = static_cast<double>(raw.size()) / static_cast<double>(block.size());
    // Closing comes after both counters are worked out, so whatever it writes to client.wire does
    // not enter the ratios.
    stream->close();
}
BENCHMARK(BM_InBandWireBytesPerPayloadByte);

// One block out of one stream and into another: build, serialise, parse,
// classify, filter, decode.
void BM_InBandMemoryPath(benchmark::State& state) {
    // One client serves both ends: what the sender writes into client.wire is fed back through the
    // parser to the second session. The sessions name each other's side as peer, bob for outgoing
    // and alice for incoming.
    const std::string block = inBandPayload(kInBandBlock);
    InBandBenchClient client;
    xmpp::MessageSession outgoing(nullptr, xmpp::JID("bob@localhost/lap"));
    auto* sender = new xmpp::InBandBytestream(&outgoing, &client);
    sender->setSid("s1");
    xmpp::MessageSession incoming(nullptr, xmpp::JID("alice@localhost/desk"));
    auto* receiver = new xmpp::InBandBytestream(&incoming, &client);
    // Must equal the sender's sid, because a block is matched to its bytestream by that id; with
    // another value the sink would count nothing.
    receiver->setSid("s1");
    InBandBenchSink sink;
    receiver->setDataHandler(&sink);
    InBandBenchReader reader(incoming);
    // The parser lives across the iterations, so each stanza has to be complete when fed, or the
    // next one would start inside it.
    xmpp::Parser parser(&reader);
    for (auto _ : state) {
        // Without this the parser would be fed the earlier blocks again along with the new one.
        client.wire.clear();
        sender->sendBlock(block);
        parser.feed(client.wire);
    }
    // The sink must hold exactly 4096 bytes per iteration, for example 409600 after 100. No thread
    // is involved and nothing is waited for, so the blocks have to be delivered within feed().
    if (sink.bytes != block.size() * state.iterations()) state.SkipWithError("blocks were lost");
    state.SetBytesProcessed(static_cast<int64_t>(sink.bytes));
    // The sink is declared after the sessions and so is destroyed before them; the handlers are
    // dropped while it still exists.
    sender->clearDataHandler();
    receiver->clearDataHandler();
}
BENCHMARK(BM_InBandMemoryPath);

// ---- through ejabberd ----

kxtest::RealServer* inBandServer() {
    // The static keeps the first result, null included. If the server does not come up, the second
    // benchmark gets the same null and skips itself without another attempt. The pointer is not
    // owned here; main() stops the shared server.
    static kxtest::RealServer* server = [] {
        kxtest::RealServer::Options options;
        options.debugLog = false;  // debug logging slows the relay about 40 times
        return kxtest::RealServer::shared(kxtest::RealServer::Kind::Ejabberd, options);
    }();
    return server;
}

// 4 MiB per round, which is 1024 full blocks of 4096 bytes.
constexpr size_t kInBandServerBytes = size_t(4) * 1024 * 1024;

// A logged-in client that is also its own data handler. The callbacks change bytes and failed
// under mutex() and then call changed(), so that the benchmark thread waiting in waitUntil() looks
// at them again.
class InBandCountingClient : public realint::LiveClient, public xmpp::IbbDataHandler {
public:
    using realint::LiveClient::LiveClient;
    void onIbbData(const std::string& data, const std::string&) override {
        std::lock_guard<std::mutex> lock(mutex());
        bytes += data.size();
        changed();
    }
    void onIbbError(const std::string&, const xmpp::JID&, xmpp::StanzaErrorCondition) override {
        std::lock_guard<std::mutex> lock(mutex());
        // Ends the wait in the benchmark at once, instead of letting a refused block run into the
        // 120 second limit.
        failed = true;
        changed();
    }
    void onIbbClosed(const std::string&, const xmpp::JID&) override {}
    size_t bytes = 0;
    bool failed = false;
};

// Times a round from creating the two streams to the arrival of the last byte at bob. Logins and
// sessions are set up once before the loop and are not timed.
void BM_InBandThroughEjabberd(benchmark::State& state) {
    kxtest::RealServer* server = inBandServer();
    if (!server) {
        state.SkipWithError("ejabberd did not start");
        return;
    }
    InBandCountingClient alice(*server, "alice", "alicepw", "ibbsend");
    InBandCountingClient bob(*server, "bob", "bobpw", "ibbrecv");
    // Plain streams, as the raw pair uses: ejabberd would otherwise compress.
    alice.client().setCompressionEnabled(false);
    bob.client().setCompressionEnabled(false);
    // If alice fails, bob is not started at all; either failure skips the run.
    if (!alice.startAndLogIn() || !bob.startAndLogIn()) {
        state.SkipWithError("login failed");
        return;
    }
    // The full addresses are read after the logins, since a server may settle the resource only
    // then. Each session below is addressed to the other side's full address.
    const std::string aliceJid = alice.client().ownJid().full();
    const std::string bobJid = bob.client().ownJid().full();
    const std::string data = inBandPayload(kInBandServerBytes);
    // One session each way for the whole run (the stream routes a peer's
    // messages to its first session); a new pair of streams per round.
    xmpp::MessageSession* aliceSession = nullptr;
    xmpp::MessageSession* bobSession = nullptr;
    // Sessions and streams are created through onReader(). The lambdas fill local variables by
    // reference and the following lines use them, so the lambda must have finished when onReader()
    // returns.
    alice.onReader([&] { aliceSession = new xmpp::MessageSession(&alice.client(), xmpp::JID(bobJid)); });
    bob.onReader([&] { bobSession = new xmpp::MessageSession(&bob.client(), xmpp::JID(aliceJid)); });
    // Declared outside the loop so that the streams of the last round, also one left by break, can
    // still be released through onReader() at the end.
    std::unique_ptr<xmpp::InBandBytestream> out;
    std::unique_ptr<xmpp::InBandBytestream> in;
    int round = 0;
    double sendMs = 0;
    for (auto _ : state) {
        // A new sid per round, bench1, bench2 and so on, keeps the blocks of one round apart from
        // the streams of another.
        const std::string sid = "bench" + std::to_string(++round);
        alice.onReader([&] {
            // The new stream is built before the assignment destroys the previous one, so for a
            // moment two streams with different sids hang on the same session.
            out = std::make_unique<xmpp::InBandBytestream>(aliceSession, &alice.client());
            out->setSid(sid);
        });
        bob.onReader([&] {
            in = std::make_unique<xmpp::InBandBytestream>(bobSession, &bob.client());
            in->setSid(sid);
            in->setDataHandler(&bob);
        });
        {
            std::lock_guard<std::mutex> lock(bob.mutex());
            // Must happen before the first block is sent. Left at 4194304 from the round before,
            // the count would satisfy the wait below before anything new had arrived.
            bob.bytes = 0;
        }
        // Times the sending loop by itself. The difference between send_ms and the time of the
        // whole round is spent on setting up the streams and waiting for the rest to arrive.
        const auto sendStart = std::chrono::steady_clock::now();
        for (size_t at = 0; at < data.size(); at += kInBandBlock) out->sendBlock(data.substr(at, kInBandBlock));
        sendMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sendStart).count();
        // The comparison is for equality, so it holds only when the count lands exactly on the 4
        // MiB sent. Failure and timeout are told apart afterwards by bob.failed.
        const bool done = bob.waitUntil([&] { return bob.bytes == data.size() || bob.failed; }, 120s);
        if (!done || bob.failed) {
            std::lock_guard<std::mutex> lock(bob.mutex());
            const std::string why = "blocks did not all arrive: " + std::to_string(bob.bytes) + " of " +
                                    std::to_string(data.size()) + (bob.failed ? ", refused" : "");
            state.SkipWithError(why.c_str());
            break;
        }
    }
    // Mean milliseconds per round spent in the sendBlock() loop.
    state.counters["send_ms"] = sendMs / static_cast<double>(state.iterations());
    // The streams are destroyed through onReader(), as they were created, and while the clients
    // and sessions they refer to still exist.
    alice.onReader([&] { out.reset(); });
    bob.onReader([&] { in.reset(); });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
// Real time is measured because the relay runs in the server process and the receiving in other
// threads; the CPU time of this thread would miss both. Three rounds move 12 MiB.
BENCHMARK(BM_InBandThroughEjabberd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The reference for the run above: the same payload size in the same kind of stanza, but with
// prepared text on one side and a bare read loop on the other.
void BM_RawStanzasThroughEjabberd(benchmark::State& state) {
    kxtest::RealServer* server = inBandServer();
    if (!server) {
        state.SkipWithError("ejabberd did not start");
        return;
    }
    kxtest::RawXmppStream alice;
    kxtest::RawXmppStream bob;
    if (!alice.connect(server->c2sPort()) || !bob.connect(server->c2sPort())) {
        state.SkipWithError("connect failed");
        return;
    }
    alice.loginPlain(server->domain(), "alice", "alicepw", "rawsend");
    const std::string bobJid = bob.loginPlain(server->domain(), "bob", "bobpw", "rawrecv");
    const std::string data = inBandPayload(kInBandServerBytes);
    std::vector<std::string> stanzas;
    // The 1024 stanzas, seq 0 to 1023, are built and encoded before the timed loop. Encoding is
    // therefore not part of this figure, while decoding on arrival is.
    for (size_t at = 0, seq = 0; at < data.size(); at += kInBandBlock, ++seq) {
        stanzas.push_back("<message to='" + bobJid + "' id='r" + std::to_string(seq) + "'><data sid='raw' seq='" +
                          std::to_string(seq) + "' xmlns='http://jabber.org/protocol/ibb'>" +
                          xmpp::Base64::encode(data.substr(at, kInBandBlock)) +
                          "</data><amp xmlns='http://jabber.org/protocol/amp'>"
                          "<rule condition='deliver-at' value='stored' action='error'/>"
                          "<rule condition='match-resource' value='exact' action='error'/></amp></message>");
    }
    for (auto _ : state) {
        // Sending has its own thread so that bob is read meanwhile. On one thread the 4 MiB could
        // fill the socket buffers and block the sender before reading began.
        std::thread sender([&] {
            for (const std::string& stanza : stanzas) alice.send(stanza);
        });
        size_t received = 0;
        while (received < stanzas.size()) {
            auto tag = bob.next(30s);
            // Nothing within 30 seconds ends the round; the short count is reported below.
            if (!tag) break;
            // Other stanzas that reach bob, such as presence, are passed over without being
            // counted.
            if (tag->elementName() == "message" && tag->childNamed("data")) {
                benchmark::DoNotOptimize(xmpp::Base64::decode(tag->childNamed("data")->text()));
                ++received;
            }
        }
        // Joined before the count is judged, because the thread uses alice and stanzas by
        // reference and leaving the loop must not leave it running.
        sender.join();
        if (received < stanzas.size()) {
            state.SkipWithError("raw stanzas did not all arrive");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_RawStanzasThroughEjabberd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

// Written out instead of BENCHMARK_MAIN() because the shared server has to be stopped after the
// last benchmark has run.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kxtest::RealServer::stopShared();
    return 0;
}
