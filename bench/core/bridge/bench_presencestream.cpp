// 50,000 contact presences through the stream to a delegate that does
// nothing: a logged-in Client reads them from an in-memory transport (50
// stanzas per read) after a roster of the same 50,000 contacts (the
// organisation of bench_orgtree, tests/core/orggenerator.h); its roster
// manager hands each to the toolkit's roster adapter, the toolkit stores
// value, resource and signature, and its presence steps (gathered for 2 ms
// at a time) run on an invoke queue of their own thread, which counts each
// contact into its groups and raises OnPresenceChange:flush:, delivered by
// the main loop (a TestMainLoop run on this thread once every read is done).
//
// BM_PresenceToDelegate times the reads up to the 50,000th delegate call
// (read_ms: the reads alone; presences/s over the whole). The peer,
// BM_LibraryReceive, runs the same stanzas through the same client with a
// roster listener that does nothing: the library's receive path alone;
// held_MB is the heap the session holds once the roster and every presence
// are in (the roster's items, most of it).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/bridge/imxmppdelegatecenter.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/model/basenode.h"
#include "platform/dispatchqueue.h"
#include "platform/testmainloop.h"
#include "tests/core/orggenerator.h"
#include "xmpp/client/client.h"
#include "xmpp/im/rostermanager.h"
#include "xmpp/stream/connectionbase.h"
#include "xmpp/stream/connectiondatahandler.h"
#include "xmpp/stream/connectionlistener.h"
#include "xmpp/xml/parser.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/tag.h"
#include "xmpp/xml/taghandler.h"

namespace {

using Clock = std::chrono::steady_clock;

// Chunk size in stanzas: 50,000 contacts make 1,000 chunks, and a remainder goes into a shorter
// last one.
constexpr int kPresencesPerRead = 50;
const std::string kStreamDomain = xmpp::SERVICE_DOMAIN;
// The full JID that the bind answer grants and that each presence is addressed to. Its user,
// domain and resource repeat the arguments StreamSession gives the client, so change both
// together. It is built from kStreamDomain, which must therefore stay defined above it.
const std::string kOwn = "bench#corp.example@" + kStreamDomain + "/desk";

// Works byte by byte, so the bytes of multi-byte UTF-8 characters pass through untouched. The
// apostrophe is replaced because the attributes built here are single-quoted; a double quote can
// stay as it is. Example: the three bytes a&b become seven.
std::string escapeXml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

// The stream element is left open on purpose: every later stanza of the session is a child of it.
std::string streamHeader() {
    return "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
           "xmlns:stream='http://etherx.jabber.org/streams' from='" +
           kStreamDomain + "' id='s1d-7' version='1.0'>";
}

// The organisation's roster as the service sends it, and one presence per
// contact: shows, statuses and signatures of every kind.
struct StreamInput {
    orggen::Organisation org;
    std::string rosterItems;
    std::vector<std::string> reads;
    StreamInput() {
        orggen::Shape shape = orggen::largeDirectoryShape();
        org = orggen::generate(shape);
        // Only names and group names are escaped here. JID, subscription and mobile number go in
        // raw, so the generator must keep them free of XML special characters.
        for (const orggen::Person& p : org.people) {
            rosterItems +=
                "<item jid='" + p.jid + "' name='" + escapeXml(p.name) + "' subscription='" + p.subscription + "'";
            // The item's start tag is still open at this point, so the attribute has to be added
            // before the closing bracket below. A contact without a number gets no attribute
            // instead of an empty one.
            if (!p.mobile.empty()) rosterItems += " mobile='" + p.mobile + "'";
            rosterItems += ">";
            for (const orggen::Group& g : p.groups)
                rosterItems += "<group itemtop='" + std::to_string(g.itemtop) + "'>" + escapeXml(g.name) + "</group>";
            rosterItems += "</item>";
        }
        // An empty entry means no show element, which in XMPP is plain "available". Three of the
        // seven entries are empty, so about 43 percent of the contacts are simply available.
        static const char* const shows[] = {"", "", "", "dnd", "away", "xa", "chat"};
        // The fixed seed gives the same stanzas on every run, which keeps results comparable. Each
        // contact takes two draws, show then status; another draw in between would alter all the
        // contacts after it.
        std::mt19937 rng(11);
        std::string read;
        int inRead = 0;
        for (const orggen::Person& p : org.people) {
            std::string s = "<presence from='" + p.jid + "/pc' to='" + kOwn + "'>";
            const char* show = shows[rng() % std::size(shows)];
            if (*show) s += std::string("<show>") + show + "</show>";
            if (rng() % 3 == 0) s += "<status>" + escapeXml(p.title) + "</status>";
            s += "<priority>0</priority>";
            if (!p.desc.empty()) s += "<x xmlns='jabber:x:signature'>" + escapeXml(p.desc) + "</x>";
            s += "</presence>";
            read += s;
            if (++inRead == kPresencesPerRead) {
                reads.push_back(std::move(read));
                // A moved-from string has an unspecified value, so it is cleared before the next
                // chunk is gathered.
                read.clear();
                inRead = 0;
            }
        }
        // Takes the remainder: 120 contacts would give chunks of 50, 50 and 20. When the count
        // divides evenly nothing is left, and no empty chunk is added.
        if (!read.empty()) reads.push_back(std::move(read));
    }
};

// Built on the first call and kept until the process ends, so the references and pointers that
// scripts and connections hold into it stay valid. Both benchmarks call it ahead of their loops,
// which keeps the generation out of the timing.
const StreamInput& streamInput() {
    static const StreamInput* input = new StreamInput;
    return *input;
}

// The service's side of the login (PLAIN, bind, session, the roster).
class LoginScript : public xmpp::TagHandler {
public:
    explicit LoginScript(const std::string& items) : m_items(items) {}

    // Answers are queued in m_out and not sent from here; the connection hands them out one per
    // read. The same stream header is answered twice: with the login mechanisms before the auth
    // stanza, with bind and session after it.
    void handleTag(xmpp::Tag* tag) override {
        if (!tag) return;
        const std::string& name = tag->elementName();
        if (name == "stream:stream") {
            m_out.push_back(streamHeader() +
                            (m_authenticated ? "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
                                               "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/>"
                                               "</stream:features>"
                                             : "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                                               "<mechanism>PLAIN</mechanism></mechanisms></stream:features>"));
        } else if (name == "auth") {
            m_out.push_back("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
            m_authenticated = true;
            // The parser is only marked for replacement. This handler is called by that very
            // parser, which must not be destroyed while it is still working.
            m_restart = true;
        } else if (name == "iq") {
            // The client matches an answer to its request by this id, so each result repeats it.
            // An iq with none of the three children below gets no answer.
            const std::string id = tag->attributeValue("id");
            if (tag->childNamed("bind")) {
                m_out.push_back("<iq type='result' id='" + id +
                                "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>" + kOwn + "</jid></bind></iq>");
            } else if (tag->childNamed("session")) {
                m_out.push_back("<iq type='result' id='" + id + "'/>");
            } else if (tag->childNamed("query")) {
                m_out.push_back("<iq type='result' id='" + id + "' to='" + kOwn +
                                "'><query xmlns='jabber:iq:roster' ver='1'>" + m_items + "</query></iq>");
            }
        }
    }
    // After the login the client opens a second stream, a new XML document that a parser still
    // inside the first one can't take. The new parser is therefore made when the next stream
    // header arrives, before that header is fed.
    void received(const std::string& data) {
        if (m_restart && data.find("<stream:stream") != std::string::npos) {
            m_parser = std::make_unique<xmpp::Parser>(this);
            m_restart = false;
        }
        m_parser->feed(data);
    }
    std::deque<std::string>& out() { return m_out; }

private:
    // A reference, not a copy: the roster text must outlive the script.
    const std::string& m_items;
    std::unique_ptr<xmpp::Parser> m_parser = std::make_unique<xmpp::Parser>(this);
    std::deque<std::string> m_out;
    bool m_authenticated = false;
    bool m_restart = false;
};

// Reads hand over the script's answers, then the chunks given to play().
class ScriptConnection : public xmpp::ConnectionBase {
public:
    ScriptConnection(xmpp::ConnectionDataHandler* handler, LoginScript* script)
        : ConnectionBase(handler), m_script(script) {}
    xmpp::ConnectionError connect(bool) override {
        // Set before the handler is told, because send() refuses data in any other state and the
        // handler may send from within that call.
        setState(StateConnected);
        m_handler->handleConnect(this);
        return xmpp::ConnNoError;
    }
    // Hands over at most one chunk per call and never waits, whatever the timeout. Having nothing
    // to deliver is not an error, so the client can go on polling. Once play() has been called,
    // answers of the script are no longer delivered.
    xmpp::ConnectionError recvWithTimeout(int) override {
        if (m_reads) {
            if (m_next < m_reads->size()) m_handler->handleReceivedData(this, (*m_reads)[m_next++]);
            return xmpp::ConnNoError;
        }
        if (m_script->out().empty()) return xmpp::ConnNoError;
        // The chunk is moved out and removed before the handler sees it: the handler may send a
        // reply at once, and the script then appends to this same queue.
        const std::string chunk = std::move(m_script->out().front());
        m_script->out().pop_front();
        m_handler->handleReceivedData(this, chunk);
        return xmpp::ConnNoError;
    }
    bool send(const std::string& data, void*) override {
        if (state() != StateConnected) return false;
        m_script->received(data);
        return true;
    }
    xmpp::ConnectionError receive() override { return xmpp::ConnNotConnected; }
    void disconnect() override { setState(StateDisconnected); }
    void statistics(int& received, int& sent) override { received = sent = 0; }
    ConnectionBase* newInstance() const override { return new ScriptConnection(m_handler, m_script); }

    // Keeps a pointer, so the chunks must outlive the connection's use of them. Call it after the
    // login, since it cuts off the script's answers.
    void play(const std::vector<std::string>* reads) {
        m_reads = reads;
        m_next = 0;
    }
    bool readsLeft() const { return m_reads && m_next < m_reads->size(); }

private:
    LoginScript* m_script;
    const std::vector<std::string>* m_reads = nullptr;
    std::size_t m_next = 0;
};

class LoggedIn : public xmpp::ConnectionListener {
public:
    void onConnect() override { connected = true; }
    void onDisconnect(xmpp::ConnectionError) override { connected = false; }
    void onRealName(const std::string&) override {}
    bool onCertificate(const xmpp::CertificateInfo&) override { return true; }
    bool connected = false;
};

// Counts presences and ignores the rest. BM_LibraryReceive checks the count right after its last
// read without waiting, so it relies on the calls being made from within recv(); a plain counter
// is enough for that.
class SilentRoster : public xmpp::RosterListener {
public:
    void onContactAdded(const xmpp::JID&) override {}
    void onContactSubscribed(const xmpp::JID&) override {}
    void onContactRemoved(const xmpp::JID&) override {}
    void onContactUpdated(const xmpp::JID&) override {}
    void onContactUnsubscribed(const xmpp::JID&) override {}
    void onRosterReceived(const xmpp::Roster&, const xmpp::RosterSnapshot&) override {}
    void onContactPresence(const xmpp::RosterItem&, const std::string&, xmpp::PresenceShow, const std::string&,
                           const std::string&, const std::string&, const std::string&) override {
        ++presences;
    }
    void onOwnPresence(const xmpp::RosterItem&, const std::string&, xmpp::PresenceShow, const std::string&) override {}
    bool onSubscriptionRequest(const xmpp::JID&, const std::string&) override { return true; }
    bool onUnsubscriptionRequest(const xmpp::JID&, const std::string&) override { return true; }
    void onStrangerPresence(const xmpp::Stanza&) override {}
    void onRosterRequestError(const xmpp::Stanza&) override {}
    xmpp::RosterSnapshot cachedRoster() override { return {}; }
    void storeRoster(const xmpp::RosterSnapshot&) override {}
    std::size_t presences = 0;
};

class CountingRosterDelegate : public RVRosterProtocol {
public:
    void OnRoster(const BaseNodeList&) override {}
    void OnPresenceChange(const std::shared_ptr<BaseNode>&, bool) override { calls.fetch_add(1); }
    std::atomic<int> calls{0};
};

// A client logged in over the script, with the roster in.
struct StreamSession {
    LoginScript script{streamInput().rosterItems};
    std::shared_ptr<xmpp::Client> client =
        std::make_shared<xmpp::Client>("bench#corp.example", "pw", kStreamDomain, "desk", 5222);
    // Kept to call play() and readsLeft(); the session never deletes it.
    ScriptConnection* connection = nullptr;
    LoggedIn flag;

    // The connection and both listeners are in place before connect(), which reports the
    // connection at once. The script then has six answers to give: features, success, features
    // again, bind, session and roster. The limit of 100 reads turns a stalled login into a false
    // return instead of an endless loop.
    bool login(xmpp::RosterListener* listener) {
        connection = new ScriptConnection(client.get(), &script);
        client->setConnection(connection);
        client->addConnectionListener(&flag);
        client->rosterManager()->setListener(listener, false);
        if (!client->connect(false)) return false;
        for (int i = 0; i < 100 && !flag.connected; ++i) client->recv(0);
        return flag.connected;
    }
    // Others may hold the client longer than this session, as the toolkit's bridge does, so both
    // listeners are taken off before the flag goes away.
    ~StreamSession() {
        client->rosterManager()->removeListener();
        client->removeConnectionListener(&flag);
    }
};

void BM_PresenceToDelegate(benchmark::State& state) {
    const StreamInput& in = streamInput();
    const int expected = static_cast<int>(in.org.people.size());
    auto* centre = imXmppDelegateCenter::instance();
    double readMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Declared before the session, queue and toolkit, so that it is destroyed after them.
        platform::TestMainLoop loop;
        platform::TestMainLoop::Scope scope(loop);
        auto session = std::make_unique<StreamSession>();
        const auto invoke = platform::DispatchQueue::create("bench.invoke");
        XmppToolkit::Bridge bridge;
        bridge.client = [client = session->client] { return client; };
        bridge.postToInvokeQueue = [invoke](std::function<void()> task) { invoke->async(std::move(task)); };
        bridge.postToInvokeQueueAfter = [invoke](std::chrono::milliseconds delay, std::function<void()> task) {
            invoke->after(delay, std::move(task));
        };
        // Made before the login because its roster listener has to be there to receive the roster.
        auto toolkit = XmppToolkit::init(std::move(bridge));
        if (!session->login(toolkit->rosterListener())) {
            state.SkipWithError("login on the bench transport failed");
            break;
        }
        invoke->sync([] {});  // the tree is built
        // Delivers what the roster raised while no delegate of this run is set, so that the count
        // below starts with the presences.
        loop.runPending();
        auto delegate = std::make_shared<CountingRosterDelegate>();
        centre->setRosterDelegate(delegate);
        session->connection->play(&in.reads);
        state.ResumeTiming();

        const auto start = Clock::now();
        while (session->connection->readsLeft()) session->client->recv(0);
        const auto read = Clock::now();
        // Runs the main loop until the last expected call, or gives up after 60 seconds and
        // returns false. The time up to here includes the toolkit's steps on the other thread.
        const bool all = loop.runUntil([&] { return delegate->calls.load() >= expected; }, std::chrono::seconds(60));

        state.PauseTiming();
        readMs += std::chrono::duration<double, std::milli>(read - start).count();
        centre->setRosterDelegate(nullptr);
        // The second test makes sure the contacts are also online in the toolkit, not just that
        // enough calls came.
        if (!all || toolkit->onlineContacts().empty()) {
            state.SkipWithError("not every presence reached the delegate");
            break;
        }
        // Lets the steps already queued finish while the session and the toolkit still exist. The
        // session goes first, as its destructor takes the toolkit's listener off the client.
        invoke->sync([] {});
        session.reset();
        toolkit.reset();
        state.ResumeTiming();
    }
    // At least 1, so that a run skipped before its first full iteration doesn't divide by zero.
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["read_ms"] = readMs / n;
    state.counters["presences/s"] = benchmark::Counter(static_cast<double>(expected) * n, benchmark::Counter::kIsRate);
}
// Real time, because much of the work runs on the invoke queue's thread, which this thread's CPU
// time would miss.
BENCHMARK(BM_PresenceToDelegate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_LibraryReceive(benchmark::State& state) {
    const StreamInput& in = streamInput();
    double heldBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Taken after the input is built, so the shared stanzas and roster text don't count as
        // held by the session.
        const auto heapBefore = static_cast<double>(mallinfo2().uordblks);
        auto session = std::make_unique<StreamSession>();
        SilentRoster listener;
        if (!session->login(&listener)) {
            state.SkipWithError("login on the bench transport failed");
            break;
        }
        session->connection->play(&in.reads);
        state.ResumeTiming();
        while (session->connection->readsLeft()) session->client->recv(0);
        state.PauseTiming();
        // Read before the session is released, so it covers everything the session still holds.
        heldBytes += static_cast<double>(mallinfo2().uordblks) - heapBefore;
        if (listener.presences != in.org.people.size()) {
            state.SkipWithError("not every presence reached the listener");
            break;
        }
        // Detaches the listener while it still exists, and frees the session's heap before the
        // next run takes its starting value.
        session.reset();
        state.ResumeTiming();
    }
    state.counters["presences/s"] = benchmark::Counter(
        static_cast<double>(streamInput().org.people.size()) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
    // The mean per run in decimal megabytes: 600,000,000 bytes summed over three runs give 200.
    state.counters["held_MB"] =
        heldBytes / 1e6 / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}
BENCHMARK(BM_LibraryReceive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
