// A privacy list of 1,000 rules: the store request written (rules to
// elements, serialised, handed to the transport) and a list result read
// (parsed, classified, dispatched to the manager and turned into rules for
// the listener). The goal is each under 2 ms.
#include "xmpp/extensions/privacymanager.h"
#include "xmpp/stream/clientbase.h"
#include "xmpp/stream/connectionbase.h"
#include "xmpp/stream/connectiondatahandler.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tagparse.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

constexpr int kPrivacyRules = 1000;

// Swallows what the stream writes; the stream counts it as sent.
class PrivacyNullConnection : public xmpp::ConnectionBase {
public:
    explicit PrivacyNullConnection(xmpp::ConnectionDataHandler* handler) : ConnectionBase(handler) {}
    // Reports success from within the call: the state is set first, so the handler already sees a
    // connected transport when handleConnect() reaches it.
    xmpp::ConnectionError connect(bool) override {
        setState(StateConnected);
        m_handler->handleConnect(this);
        return xmpp::ConnNoError;
    }
    xmpp::ConnectionError recvWithTimeout(int) override { return xmpp::ConnNoError; }
    // Counts the bytes and claims success, so the stream is never held up by its transport and the
    // timing leaves out the network.
    bool send(const std::string& data, void*) override {
        bytes += data.size();
        return true;
    }
    xmpp::ConnectionError receive() override { return xmpp::ConnNoError; }
    void disconnect() override { setState(StateDisconnected); }
    void statistics(int& received, int& sent) override {
        received = 0;
        sent = static_cast<int>(bytes);
    }
    // The copy gets the same handler but starts with its own count of zero.
    ConnectionBase* newInstance() const override { return new PrivacyNullConnection(m_handler); }
    size_t bytes = 0;
};

class PrivacyBenchStream : public xmpp::ClientBase {
public:
    PrivacyBenchStream() : ClientBase(xmpp::NS_CLIENT, "pw", "127.0.0.1", 5222) {
        jid().setUsername("alice");
        jid().setServer("example.org");
        jid().setResource("desk");
        setCompressionEnabled(false);
    }
    void handleStreamStart() override {}
    bool handleElement(xmpp::Stanza*) override { return false; }
    void finishLogin() override {}
    // The stream passes itself as the handler, so connect() on the transport reports back to this
    // same object.
    xmpp::ConnectionBase* createDefaultConnection() override { return new PrivacyNullConnection(this); }
};

class PrivacyCountingListener : public xmpp::PrivacyListener {
public:
    void onListNames(const std::string&, const std::string&, const std::list<std::string>&) override {}
    // Adds up the length of each list received; the read benchmarks compare the sum with 1000 per
    // iteration.
    void onList(const std::string&, const xmpp::PrivacyList& items) override { rules += items.size(); }
    void onListChanged(const std::string&) override {}
    void onResult(const std::string&, xmpp::PrivacyOutcome) override {}
    size_t rules = 0;
};

xmpp::PrivacyList privacyRules() {
    xmpp::PrivacyList rules;
    for (int i = 0; i < kPrivacyRules; ++i)
        rules.emplace_back(xmpp::PrivacyTypeJid, i % 2 ? xmpp::PrivacyDeny : xmpp::PrivacyAllow, i % 16,
                           "contact" + std::to_string(i) + "@example.org");
    return rules;
}

void BM_PrivacyStoreListWritten(benchmark::State& state) {
    PrivacyBenchStream stream;
    // Connected first, so that the requests really go as far as the transport.
    stream.connect(false);
    xmpp::PrivacyManager privacy(&stream);
    const xmpp::PrivacyList rules = privacyRules();
    for (auto _ : state) benchmark::DoNotOptimize(privacy.storeList("big", rules));
    // kIsRate divides by the elapsed time, so 1000 rules times the iterations becomes rules per
    // second.
    state.counters["rules/s"] =
        benchmark::Counter(double(state.iterations()) * kPrivacyRules, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PrivacyStoreListWritten)->Unit(benchmark::kMillisecond);

// The result's text as the server would send it: the stored rules back.
std::string privacyListReply() {
    // The quoted ID is a placeholder that the reading benchmark replaces with the id of its own
    // request.
    std::string reply = "<iq type='result' id='ID'><query xmlns='jabber:iq:privacy'><list name='big'>";
    int order = 0;
    // Orders run from 1 to 1000 without repeats, and a non-zero action is written as deny. Each
    // item has the same two child elements, whatever the rule's own third value is.
    for (const auto& rule : privacyRules())
        reply += "<item type='jid' value='" + rule.value() + "' action='" + (rule.action() ? "deny" : "allow") +
                 "' order='" + std::to_string(++order) + "'><message/><presence-in/></item>";
    return reply + "</list></query></iq>";
}

// Text to listener: the stream's parser, stanza copy and incoming log line,
// then the manager.
void BM_PrivacyListResultRead(benchmark::State& state) {
    PrivacyBenchStream stream;
    stream.connect(false);
    xmpp::PrivacyManager privacy(&stream);
    PrivacyCountingListener listener;
    privacy.setListener(&listener);
    const std::string reply = privacyListReply();
    for (auto _ : state) {
        // The request is made inside the loop because each reply has to carry the id of a pending
        // request to reach the manager's result handling. Its cost is part of the time.
        const std::string id = privacy.fetchList("big");
        // Works on a copy, so that the placeholder is still there for the next iteration.
        std::string text = reply;
        // Replaces the four characters 'ID', quotes included; the first match is in the opening iq
        // tag. An id of x7 gives id='x7'.
        text.replace(text.find("'ID'"), 4, "'" + id + "'");
        xmpp::TagParse parse(text);
        stream.processTag(const_cast<xmpp::Tag*>(parse.tag()));
    }
    // Three iterations must have produced 3000 rules; any other sum means that a reply was not
    // matched or not read in full.
    if (listener.rules != size_t(state.iterations()) * kPrivacyRules) state.SkipWithError("rules lost");
}
BENCHMARK(BM_PrivacyListResultRead)->Unit(benchmark::kMillisecond);

// The manager's own share: the classified stanza to the listener's rules.
void BM_PrivacyListResultClassified(benchmark::State& state) {
    // No connect() here: the stanza is handed straight to the manager and nothing is sent.
    PrivacyBenchStream stream;
    xmpp::PrivacyManager privacy(&stream);
    PrivacyCountingListener listener;
    privacy.setListener(&listener);
    xmpp::TagParse parse(privacyListReply());
    // Parsed and classified once, outside the timed loop. The same stanza is reused for each
    // iteration, so onIqReply() must leave it unchanged despite the cast.
    const xmpp::Stanza stanza(parse.tag());
    for (auto _ : state) privacy.onIqReply(const_cast<xmpp::Stanza*>(&stanza), 1);
    if (listener.rules != size_t(state.iterations()) * kPrivacyRules) state.SkipWithError("rules lost");
}
BENCHMARK(BM_PrivacyListResultClassified)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
