// The whole receive path for small chat stanzas, as the messaging core runs
// it: compressed input (one sync flush per stanza, as the service sends it),
// inflate, parser, stanza copy and classification, the incoming log line, and
// the dispatch to a message session. A logged-in Client reads from an
// in-memory transport that hands it the compressed bytes of about 50 stanzas
// per read. The stages also run on their own, for their share.
//
//   bench_receive                      Google Benchmark runs
//   bench_receive --fixed=N            the whole path once over N stanzas and
//                                      nothing else timed; for callgrind use
//                                      --toggle-collect='*feedChunks*'
//   BENCH_TRACE=1 in the environment prints every log line (the login).
#include "xmpp/client/client.h"
#include "xmpp/stream/compressiondatahandler.h"
#include "xmpp/stream/compressionzlib.h"
#include "xmpp/stream/connectionbase.h"
#include "xmpp/stream/connectiondatahandler.h"
#include "xmpp/stream/connectionlistener.h"
#include "xmpp/stream/messagehandler.h"
#include "xmpp/stream/messagesession.h"
#include "xmpp/stream/messagesessionhandler.h"
#include "xmpp/xml/loghandler.h"
#include "xmpp/xml/logsink.h"
#include "xmpp/xml/parser.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"
#include "xmpp/xml/taghandler.h"

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Also the grouping step of intoReads(). kStanzasPerRun is a multiple of it (20000 / 50 = 400
// reads), so each read holds exactly 50 stanzas; runFixed() relies on this when it compares the
// delivered count with reads times 50.
constexpr int kStanzasPerRead = 50;
constexpr int kStanzasPerRun = 20000;
constexpr int kPeers = 100;
// Must not exceed kStanzasPerRun: stageInput() resizes its tag list to this size, and growing the
// list would add null tags.
constexpr size_t kHotStanzas = 500;

// Defined before kOwnJid, which is built from it; within one source file such globals are
// initialized in order of definition.
const std::string kDomain = xmpp::SERVICE_DOMAIN;
const std::string kOwnJid = "alice@" + kDomain + "/desk";

// Opens the stream element and leaves it open, so the stanzas that follow are its children. The
// scripted server sends it at each stream start, and the parser stages feed it before their
// stanzas.
std::string serverHeader() {
    return "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
           "xmlns:stream='http://etherx.jabber.org/streams' from='" +
           kDomain + "' id='s1d-42' version='1.0'>";
}

// Chat messages from kPeers contacts, as the service passes them on, with
// bodies of 1 to 20 words drawn at random (a fixed seed), so the deflate
// stream finds no more repetition than in a real conversation.
std::vector<std::string> chatStanzas(int count) {
    static const char* const words[] = {"ok",
                                        "hello",
                                        "meeting",
                                        "tomorrow",
                                        "at",
                                        "ten",
                                        "please",
                                        "send",
                                        "the",
                                        "report",
                                        "thanks",
                                        "see",
                                        "you",
                                        "soon",
                                        "lunch?",
                                        "&amp;",
                                        "slides",
                                        "budget",
                                        "call",
                                        "me",
                                        "when",
                                        "free",
                                        "\xe5\xa5\xbd\xe7\x9a\x84",
                                        "\xe6\x98\x8e\xe5\xa4\xa9\xe8\xa7\x81",
                                        "\xe6\x94\xb6\xe5\x88\xb0",
                                        "\xe6\x88\x91\xe9\xa9\xac\xe4\xb8\x8a\xe5\xa4\x84\xe7\x90\x86",
                                        "\xe8\xb0\xa2\xe8\xb0\xa2",
                                        "\xf0\x9f\x91\x8b",
                                        "&lt;b&gt;",
                                        "v3.1.4",
                                        "42",
                                        "2026-12-12"};
    // The standard fixes the output sequence of mt19937 for a given seed, and plain modulo is used
    // on it, so each call returns the same stanzas. receiveInput() and stageInput() depend on that
    // to measure the same text.
    std::mt19937 rng(42);
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        std::string s = "<message from='u";
        s.append(std::to_string(rng() % kPeers)).append("@").append(kDomain).append("/pc' to='");
        s.append(kOwnJid).append("' type='chat' id='m").append(std::to_string(rng() % 100000000));
        // Starting at 1000000 keeps every number at seven digits: the last of 20000 stanzas gets
        // 1019999.
        s.append("' seq_id='").append(std::to_string(1000000 + i)).append("'><body>");
        const int n = 1 + static_cast<int>(rng() % 20);
        for (int w = 0; w < n; ++w) {
            if (w) s += ' ';
            // The words are already escaped XML, such as &amp;, and go into the body as they are.
            // A word with a bare < or & would break the stanza.
            s += words[rng() % (sizeof words / sizeof *words)];
        }
        s.append("</body><active xmlns='http://jabber.org/protocol/chatstates'/></message>");
        out.push_back(std::move(s));
    }
    return out;
}

// The service's deflate stream: one sync flush per write.
class Deflater {
public:
    // The value-initialized m_z leaves the allocator fields null, which makes zlib use its default
    // allocator.
    Deflater() { deflateInit(&m_z, Z_DEFAULT_COMPRESSION); }
    ~Deflater() { deflateEnd(&m_z); }
    // The zlib state hangs off this one z_stream, so a copy would share state that both
    // destructors try to release.
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Continues one deflate stream across calls: later output refers back to earlier text. The
    // returned pieces can therefore be inflated only in the order they were made, none left out or
    // repeated.
    std::string compress(const std::string& data) {
        std::string out;
        unsigned char buf[16384];
        // The cast is needed because next_in is not const by default; zlib only reads the input.
        m_z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        m_z.avail_in = static_cast<uInt>(data.size());
        // A full buffer may mean that more output is pending, so the loop repeats until a call
        // leaves room. A chat stanza of a few hundred bytes needs one pass.
        do {
            m_z.next_out = buf;
            m_z.avail_out = sizeof buf;
            deflate(&m_z, Z_SYNC_FLUSH);
            out.append(reinterpret_cast<char*>(buf), sizeof buf - m_z.avail_out);
        } while (m_z.avail_out == 0);
        return out;
    }

private:
    z_stream m_z{};
};

// Groups per-stanza blocks into reads of kStanzasPerRead stanzas.
std::vector<std::string> intoReads(const std::vector<std::string>& blocks) {
    std::vector<std::string> reads;
    // The last read takes what is left: 120 blocks would give reads of 50, 50 and 20. No blocks
    // give no reads. Block order is kept, which compressed blocks need.
    for (size_t i = 0; i < blocks.size(); i += kStanzasPerRead) {
        std::string r;
        for (size_t j = i; j < blocks.size() && j < i + kStanzasPerRead; ++j) r += blocks[j];
        reads.push_back(std::move(r));
    }
    return reads;
}

// Inflates what the client writes once it compresses.
class Inflater {
public:
    Inflater() { inflateInit(&m_z); }
    ~Inflater() { inflateEnd(&m_z); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // The counterpart of Deflater::compress(): the window lives on in m_z, so each piece the
    // client writes must pass through here once and in order.
    std::string decompress(const std::string& data) {
        std::string out;
        unsigned char buf[16384];
        m_z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        m_z.avail_in = static_cast<uInt>(data.size());
        do {
            m_z.next_out = buf;
            m_z.avail_out = sizeof buf;
            // Negative results include Z_BUF_ERROR, which comes back when the previous pass filled
            // the buffer exactly and nothing is left to do. What was appended before stays in the
            // result.
            if (inflate(&m_z, Z_SYNC_FLUSH) < 0) break;
            out.append(reinterpret_cast<char*>(buf), sizeof buf - m_z.avail_out);
        } while (m_z.avail_out == 0);
        return out;
    }

private:
    z_stream m_z{};
};

// The server's side of the login, played inside the transport: it parses what
// the client writes and queues its answers. Deterministic, so every login
// leaves the server's deflate stream in the same state, and the stanza reads
// made after the first login continue any later login's stream.
class ScriptedServer : public xmpp::TagHandler {
public:
    // Called from inside m_parser->feed(), so it only queues answers and sets flags. Replacing the
    // parser here would destroy it while it is still running; received() does that on a later
    // write.
    void handleTag(xmpp::Tag* tag) override {
        if (!tag) return;
        const std::string& name = tag->elementName();
        if (name == "stream:stream") {
            // One login opens three streams: the first is offered PLAIN, the second, after
            // authentication, compression with bind and session, the third only bind and session,
            // since compression is already on.
            ++m_headers;
            if (m_headers == 1)
                reply(serverHeader() +
                      "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                      "<mechanism>PLAIN</mechanism></mechanisms></stream:features>");
            else if (m_headers == 2)
                reply(serverHeader() +
                      "<stream:features><compression xmlns='http://jabber.org/features/compress'>"
                      "<method>zlib</method></compression>"
                      "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
                      "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/></stream:features>");
            else
                reply(serverHeader() +
                      "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
                      "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/></stream:features>");
        } else if (name == "auth") {
            reply("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
            // After success the client opens a new stream, while the present parser is still
            // inside the old stream element and cannot take a second header as a fresh start.
            m_restart = true;
        } else if (name == "compress") {
            // The answer itself leaves uncompressed.
            reply("<compressed xmlns='http://jabber.org/protocol/compress'/>");
            // Set only after reply(), which looks at m_deflating at the moment it is called. From
            // here on both directions are compressed: received() inflates and reply() deflates.
            m_compressed = true;
            m_deflating = true;
            m_restart = true;
        } else if (name == "iq") {
            // The client's id is echoed to match the answer to its request. Since the answer is
            // deflated, the id also enters the stream's history: it has to be the same in every
            // login for the prepared reads to fit. An iq with none of the three children gets no
            // answer.
            const std::string id = tag->attributeValue("id");
            if (tag->childNamed("bind"))
                reply("<iq type='result' id='" + id + "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>" +
                      kOwnJid + "</jid></bind></iq>");
            else if (tag->childNamed("session"))
                reply("<iq type='result' id='" + id + "'/>");
            else if (tag->childNamed("query"))
                reply("<iq type='result' id='" + id + "' to='" + kOwnJid +
                      "'><query xmlns='jabber:iq:roster' ver='1'/></iq>");
        }
    }

    // What the client wrote.
    void received(const std::string& data) {
        const std::string plain = m_compressed ? m_inflater.decompress(data) : data;
        // The old parser stays in use until the new header shows up. The search covers one write
        // at a time, so the opening must arrive whole within a write. The fresh parser then gets
        // that write from its beginning.
        if (m_restart && plain.find("<stream:stream") != std::string::npos) {
            m_parser = std::make_unique<xmpp::Parser>(this);
            m_restart = false;
        }
        m_parser->feed(plain);
    }

    // One reply becomes one queue entry and thus one read of the client. Nothing is delivered from
    // here; the client sees the answer at its next recv(), not while it is still writing.
    void reply(const std::string& text) { m_out.push_back(m_deflating ? m_deflater.compress(text) : text); }

    std::deque<std::string>& out() { return m_out; }
    // Lets receiveInput() compress stanzas behind the login answers, on the same stream.
    Deflater& deflater() { return m_deflater; }

private:
    std::unique_ptr<xmpp::Parser> m_parser = std::make_unique<xmpp::Parser>(this);
    std::deque<std::string> m_out;
    Deflater m_deflater;
    Inflater m_inflater;
    // Stream headers seen so far; selects the features to offer and is never reset, so one server
    // object plays one login.
    int m_headers = 0;
    bool m_restart = false;
    bool m_compressed = false;
    // Separate from m_compressed because the two cover opposite directions: this one what the
    // server sends, the other what the client writes.
    bool m_deflating = false;
};

// An in-memory transport: every read hands the next queued chunk to the data
// handler; what the client writes goes to the scripted server.
class BenchConnection : public xmpp::ConnectionBase {
public:
    BenchConnection(xmpp::ConnectionDataHandler* handler, ScriptedServer* server)
        : ConnectionBase(handler), m_server(server) {}

    xmpp::ConnectionError connect(bool) override {
        // The state changes before the handler is told, because send() refuses data in any other
        // state and the handler may write at once.
        setState(StateConnected);
        m_handler->handleConnect(this);
        return xmpp::ConnNoError;
    }
    // Delivers at most one chunk per call and ignores the timeout: with nothing to read it returns
    // ConnNoError at once. Callers must bound their own loops, as login() and feedChunks() do.
    xmpp::ConnectionError recvWithTimeout(int) override {
        // Once playback is set, the server's queue is not read any more, even after the last
        // chunk.
        if (m_reads) {
            if (m_next >= m_reads->size()) return xmpp::ConnNoError;
            // Held by reference, so the measured path has no extra copy of the read; the vector
            // must stay unchanged during the call.
            const std::string& chunk = (*m_reads)[m_next++];
            m_received += chunk.size();
            m_handler->handleReceivedData(this, chunk);
            return xmpp::ConnNoError;
        }
        auto& queue = m_server->out();
        if (queue.empty()) return xmpp::ConnNoError;
        // Moved out and popped before the handler runs, since the handler can make the client
        // write, and the server then appends its answer to this same queue.
        const std::string chunk = std::move(queue.front());
        queue.pop_front();
        m_received += chunk.size();
        m_handler->handleReceivedData(this, chunk);
        return xmpp::ConnNoError;
    }
    bool send(const std::string& data, void*) override {
        if (state() != StateConnected) return false;
        m_sent += data.size();
        // Runs the server synchronously: when send() returns, the answers are already queued for
        // the next read.
        m_server->received(data);
        return true;
    }
    xmpp::ConnectionError receive() override { return xmpp::ConnNotConnected; }
    void disconnect() override { setState(StateDisconnected); }
    void statistics(int& bytesReceived, int& bytesSent) override {
        // These are bytes on the wire, so compressed sizes once compression is on.
        bytesReceived = static_cast<int>(m_received);
        bytesSent = static_cast<int>(m_sent);
    }
    // The new transport shares the handler and the server but starts without playback and with
    // zero counts.
    ConnectionBase* newInstance() const override { return new BenchConnection(m_handler, m_server); }

    // From now on, reads come from these chunks instead of the server's queue.
    void playReads(const std::vector<std::string>* reads) {
        // Only the pointer is kept, so the vector must outlive the playback. The server's queue
        // should be drained by now: a deflated answer left unread would be a gap in the stream
        // that the chunks continue.
        m_reads = reads;
        m_next = 0;
    }
    // Also false when playReads() was not called, so feedChunks() then returns at once.
    bool readsLeft() const { return m_reads && m_next < m_reads->size(); }

private:
    ScriptedServer* m_server;
    const std::vector<std::string>* m_reads = nullptr;
    size_t m_next = 0;
    size_t m_received = 0;
    size_t m_sent = 0;
};

// What the core registers: every line, minimal work.
class CountingLog : public xmpp::LogHandler {
public:
    void handleLog(int, int, const std::string& message, int, const std::string&) override {
        bytes += message.size();
        if (trace) std::fprintf(stderr, "%s\n", message.c_str());
    }
    // Read once per object, which leaves a single bool test for each line.
    bool trace = std::getenv("BENCH_TRACE") != nullptr;
    size_t bytes = 0;
};

// Both callbacks feed one counter, so the total covers messages with and without a body.
// BM_Receive compares it with the number of stanzas played.
class CountingMessages : public xmpp::MessageHandler {
public:
    void handleMessage(xmpp::Stanza*, xmpp::MessageSession*) override { ++messages; }
    void handleMessageWithoutBody(xmpp::Stanza*, xmpp::MessageSession*) override { ++messages; }
    size_t messages = 0;
};

// Puts the same handler on each session it is given, so one counter sees the messages of all
// contacts.
class SessionMaker : public xmpp::MessageSessionHandler {
public:
    explicit SessionMaker(xmpp::MessageHandler* handler) : m_handler(handler) {}
    void handleMessageSession(xmpp::MessageSession* session) override {
        session->setMessageHandler(m_handler);
        ++sessions;
    }
    size_t sessions = 0;

private:
    xmpp::MessageHandler* m_handler;
};

// Turns the end of the login into a flag that login() polls between reads.
class ConnectFlag : public xmpp::ConnectionListener {
public:
    void onConnect() override { connected = true; }
    void onDisconnect(xmpp::ConnectionError) override { connected = false; }
    void onRealName(const std::string&) override {}
    bool onCertificate(const xmpp::CertificateInfo&) override { return true; }
    bool connected = false;
};

// A logged-in client with the core's handlers, reading from the bench transport.
struct Session {
    // Declared before client and so destroyed after it: the transport given to the client keeps a
    // pointer to this server.
    ScriptedServer server;
    xmpp::Client client{"alice", "s3cret-pw", kDomain, "desk", 5222};
    BenchConnection* connection = nullptr;
    CountingLog log;
    CountingMessages messages;
    SessionMaker sessions{&messages};
    ConnectFlag flag;

    // Runs the whole scripted login and returns true once onConnect() has fired. It hands pointers
    // to this object's members to the client, so a Session has to stay at its address. The log
    // handler goes in before connect(), which puts the login's lines in the log as well.
    bool login() {
        connection = new BenchConnection(&client, &server);
        client.setConnection(connection);
        client.logInstance().addLogHandler(xmpp::LogDebug, xmpp::AreaAll, &log);
        client.setMessageSessionHandler(&sessions, 0);
        client.addConnectionListener(&flag);
        if (!client.connect(false)) return false;
        // Each recv() takes one queued answer. The script needs about eight: three headers,
        // success, compressed and the iq results. The limit of 100 makes a stalled login fail
        // instead of spinning forever.
        for (int i = 0; i < 100 && !flag.connected; ++i) client.recv(0);
        return flag.connected;
    }
};

struct ReceiveInput {
    std::vector<std::string> reads;  // continue the login's deflate stream
    size_t compressedBytes = 0;
    size_t plainBytes = 0;
};

// Built once, on the first call, and shared by all runs. The session here only logs in, to bring
// the server's deflate stream to the point where a client's inflater stands after its login; the
// stanzas are compressed from there and never sent to this session.
const ReceiveInput& receiveInput() {
    static const ReceiveInput in = [] {
        ReceiveInput r;
        Session s;
        if (!s.login()) {
            std::fprintf(stderr, "login on the bench transport failed\n");
            std::exit(1);
        }
        std::vector<std::string> blocks;
        for (const std::string& stanza : chatStanzas(kStanzasPerRun)) {
            r.plainBytes += stanza.size();
            // Compressed one by one, so each stanza ends in its own sync flush even though 50 of
            // them travel in one read.
            blocks.push_back(s.server.deflater().compress(stanza));
            r.compressedBytes += blocks.back().size();
        }
        r.reads = intoReads(blocks);
        return r;
    }();
    return in;
}

// Kept out of line so that the function exists under its own name for callgrind's toggle, with
// login and setup outside it. Each round consumes one read.
__attribute__((noinline)) void feedChunks(Session& s) {
    while (s.connection->readsLeft()) s.client.recv(0);
}

// One iteration plays all 20000 stanzas into a new Session. A session cannot take the reads twice:
// its inflater has moved past them, and the first read only fits right after a login.
void BM_Receive(benchmark::State& state) {
    // Fetched before the loop, so that compressing the stanzas is not timed.
    const ReceiveInput& in = receiveInput();
    size_t stanzas = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto s = std::make_unique<Session>();
        if (!s->login()) {
            state.SkipWithError("login failed");
            break;
        }
        s->connection->playReads(&in.reads);
        state.ResumeTiming();
        feedChunks(*s);
        // Stops the clock before the check and before s.reset(), so tearing down the client is not
        // charged to the receive path. The clock must run again when the loop comes round, hence
        // the resume at the end.
        state.PauseTiming();
        if (s->messages.messages != static_cast<size_t>(kStanzasPerRun)) {
            state.SkipWithError("not every message reached its session");
            break;
        }
        stanzas += s->messages.messages;
        s.reset();
        state.ResumeTiming();
    }
    state.counters["stanzas/s"] = benchmark::Counter(double(stanzas), benchmark::Counter::kIsRate);
    // The inverted rate is the time per stanza in seconds: 20000 stanzas in 20 ms give 0.000001,
    // which is 1000 ns.
    state.counters["ns/stanza"] =
        benchmark::Counter(double(stanzas), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Throughput is given in plain XML bytes, not compressed ones, using the average stanza size
    // rounded down to whole bytes.
    state.SetBytesProcessed(int64_t(in.plainBytes / kStanzasPerRun) * int64_t(stanzas));
    state.counters["plain_B/stanza"] = double(in.plainBytes) / kStanzasPerRun;
    state.counters["deflated_B/stanza"] = double(in.compressedBytes) / kStanzasPerRun;
    state.counters["deflated_B/read"] = double(in.compressedBytes) / double(in.reads.size());
}

// ---------------------------------------------------------------------------
// The stages on their own, on the same stanzas.

struct StageInput {
    std::vector<std::string> compressedReads;  // a fresh deflate stream
    std::vector<std::string> plainReads;       // the same reads inflated
    // The tags of the first kHotStanzas stanzas; stanzas holds one Stanza built from each, in the
    // same order.
    std::vector<std::unique_ptr<xmpp::Tag>> tags;
    std::vector<std::unique_ptr<xmpp::Stanza>> stanzas;
};

// Keeps its own deep copies, so they do not depend on the parser's trees after the callback. The
// stream header is left out, which makes tags[0] the first stanza.
class Keeper : public xmpp::TagHandler {
public:
    void handleTag(xmpp::Tag* tag) override {
        if (tag && tag->elementName() != "stream:stream") tags.emplace_back(tag->deepCopy());
    }
    std::vector<std::unique_ptr<xmpp::Tag>> tags;
};

const StageInput& stageInput() {
    static const StageInput in = [] {
        StageInput r;
        // A new stream, unlike the one in receiveInput(): BM_StageInflate starts with an inflater
        // that has seen no login.
        Deflater deflater;
        const std::vector<std::string> stanzas = chatStanzas(kStanzasPerRun);
        std::vector<std::string> blocks;
        std::vector<std::string> plain;
        for (const std::string& s : stanzas) {
            blocks.push_back(deflater.compress(s));
            plain.push_back(s);
        }
        r.compressedReads = intoReads(blocks);
        r.plainReads = intoReads(plain);
        Keeper keeper;
        xmpp::Parser parser(&keeper);
        // The parser needs the open stream element first; without it the first stanza would be
        // taken as the root.
        parser.feed(serverHeader());
        for (const std::string& read : r.plainReads) parser.feed(read);
        // The stages after the parser see a tree just built, still in the
        // cache: a few hundred trees, not all, keep them there here too.
        keeper.tags.resize(kHotStanzas);
        r.tags = std::move(keeper.tags);
        for (const auto& tag : r.tags) r.stanzas.emplace_back(new xmpp::Stanza(tag.get()));
        return r;
    }();
    return in;
}

// perIteration must be the number of stanzas that one loop pass really handles: 20000 for inflate
// and parse, 500 for the later stages. Call it after the loop, when the iteration count is final.
void perStanza(benchmark::State& state, size_t perIteration) {
    const double n = double(perIteration) * double(state.iterations());
    state.counters["ns/stanza"] = benchmark::Counter(n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

class ByteSink : public xmpp::CompressionDataHandler {
public:
    void handleCompressedData(const std::string& data) override { bytes += data.size(); }
    void handleDecompressedData(const std::string& data) override { bytes += data.size(); }
    void handleCompressionError() override { failed = true; }
    size_t bytes = 0;
    bool failed = false;
};

void BM_StageInflate(benchmark::State& state) {
    const StageInput& in = stageInput();
    for (auto _ : state) {
        ByteSink sink;
        // New in each iteration, because compressedReads begins with the start of a stream and
        // cannot follow its own end.
        xmpp::CompressionZlib z(&sink);
        for (const std::string& read : in.compressedReads) z.decompress(read);
        benchmark::DoNotOptimize(sink.bytes);
    }
    perStanza(state, kStanzasPerRun);
}

class DropTags : public xmpp::TagHandler {
public:
    void handleTag(xmpp::Tag* tag) override { benchmark::DoNotOptimize(tag); }
};

void BM_StageParse(benchmark::State& state) {
    const StageInput& in = stageInput();
    const std::string header = serverHeader();
    for (auto _ : state) {
        // Sink and parser are rebuilt each time, since plainReads belong right after a header. The
        // cost of that one header is spread over 20000 stanzas.
        DropTags sink;
        xmpp::Parser parser(&sink);
        parser.feed(header);
        for (const std::string& read : in.plainReads) parser.feed(read);
    }
    perStanza(state, kStanzasPerRun);
}

void BM_StageStanzaCopy(benchmark::State& state) {
    const StageInput& in = stageInput();
    for (auto _ : state) {
        for (const auto& tag : in.tags) {
            xmpp::Stanza stanza(tag.get());
            // Reading the kind gives the copy a used result, so the compiler cannot drop the work.
            benchmark::DoNotOptimize(stanza.stanzaKind());
        }
    }
    perStanza(state, in.tags.size());
}

void BM_StageLogLine(benchmark::State& state) {
    const StageInput& in = stageInput();
    xmpp::LogSink sink;
    CountingLog log;
    sink.addLogHandler(xmpp::LogDebug, xmpp::AreaAll, &log);
    for (auto _ : state) {
        // toXml() is called inside the loop on purpose of the measurement: turning the stanza back
        // into text counts as part of the log line.
        for (const auto& stanza : in.stanzas)
            sink.logStanza(xmpp::LogDebug, xmpp::AreaXmlIncoming, stanza->toXml(), stanza->stanzaKind(),
                           stanza->elementName());
    }
    benchmark::DoNotOptimize(log.bytes);
    perStanza(state, in.stanzas.size());
}

// Exposes the dispatch and the login subclass's element check.
class DispatchClient : public xmpp::Client {
public:
    using xmpp::Client::Client;
    using xmpp::ClientBase::dispatchMessage;
};

void BM_StageDispatch(benchmark::State& state) {
    const StageInput& in = stageInput();
    // Never connected; the stanzas are handed to it directly, without transport, inflater or
    // parser.
    DispatchClient client("alice", "s3cret-pw", kDomain, "desk", 5222);
    CountingMessages messages;
    SessionMaker sessions(&messages);
    client.setMessageSessionHandler(&sessions, 0);
    for (auto _ : state) {
        for (const auto& stanza : in.stanzas) {
            // Only what handleElement() does not claim goes on to the message dispatch.
            if (!client.handleElement(stanza.get())) client.dispatchMessage(stanza.get());
        }
    }
    benchmark::DoNotOptimize(messages.messages);
    perStanza(state, in.stanzas.size());
}

int runFixed(long count) {
    const ReceiveInput& in = receiveInput();
    std::vector<std::string> reads;
    // Rounds up to whole reads: 120 stanzas become (120 + 49) / 50 = 3 reads, so 150 are played.
    // At most 400 reads exist.
    const size_t wanted = static_cast<size_t>((count + kStanzasPerRead - 1) / kStanzasPerRead);
    if (wanted > in.reads.size()) {
        std::fprintf(stderr, "at most %d stanzas\n", kStanzasPerRun);
        return 1;
    }
    // It has to be a prefix: the reads continue the login's deflate stream, so playback must start
    // with the first one and skip none.
    reads.assign(in.reads.begin(), in.reads.begin() + static_cast<long>(wanted));
    Session s;
    if (!s.login()) return 1;
    s.connection->playReads(&reads);
    const auto start = std::chrono::steady_clock::now();
    feedChunks(s);
    const auto end = std::chrono::steady_clock::now();
    const double ns = std::chrono::duration<double, std::nano>(end - start).count();
    std::printf("%zu messages delivered, %zu sessions, %zu log bytes, %.0f ns/stanza\n", s.messages.messages,
                s.sessions.sessions, s.log.bytes, ns / double(s.messages.messages));
    // Compared with the rounded-up number, 150 in the example above, so the exit code is 0 only if
    // all stanzas played were counted.
    return s.messages.messages == wanted * kStanzasPerRead ? 0 : 1;
}

}  // namespace

// The times per iteration do not compare across these runs, as the last three handle 500 stanzas
// and the others 20000. The ns/stanza counter does compare.
BENCHMARK(BM_Receive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageStanzaCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageLogLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageDispatch)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        // Looked for before benchmark::Initialize(), which does not know this option; it would be
        // reported as unrecognized and end the program.
        if (std::strncmp(argv[i], "--fixed=", 8) == 0) return runFixed(std::atol(argv[i] + 8));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
