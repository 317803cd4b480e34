// One-to-one chats received by the core, from the parser to the event:
// 100,000 chats from 100 peers, each with a body in the font markup of other
// clients, the message-event request and the active chat state, a server
// time and a fresh seq_id. Per chat the core runs the stream's dispatch to
// the peer's session and its two filters, the message slot's dispatch, the
// receipt (built and queued on the proxy's stanza list), the duplicate check,
// the record with the markup read, and the event, which the main loop then
// hands to a delegate that does nothing. Reads of 50 chats are parsed at a
// time; after each read the loop runs and the queued receipts are dropped,
// as the heartbeat would send them.
//
// Beside it, the library's own receive path on the same reads: parse and
// dispatch to sessions with the same two filters and a handler that does
// nothing (no core). And the memory of the delivered-id set after 100,000
// chats, beside an ordered set of texts holding the same ids.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/bridge/imxmppdelegatecenter.h"
#include "core/bridge/xmppclient.h"
#include "core/bridge/xmppproxy.h"
#include "core/handlers/im_message.h"
#include "core/handlers/im_message_slot.h"
#include "platform/testmainloop.h"
#include "xmpp/client/client.h"
#include "xmpp/im/chatstatefilter.h"
#include "xmpp/im/messageeventfilter.h"
#include "xmpp/stream/messagehandler.h"
#include "xmpp/stream/messagesession.h"
#include "xmpp/stream/messagesessionhandler.h"
#include "xmpp/xml/parser.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/tag.h"
#include "xmpp/xml/taghandler.h"

namespace {

constexpr int kChats = 100000;
constexpr int kPeers = 100;
constexpr int kChatsPerRead = 50;

const std::string kOwnJid = "alice@" + xmpp::SERVICE_DOMAIN + "/vudaz2008";

std::string randomUuid(std::mt19937_64& rng) {
    const std::uint64_t high = rng();
    const std::uint64_t low = rng();
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(high >> 32),
                  static_cast<unsigned>((high >> 16) & 0xffff), static_cast<unsigned>(high & 0xfff),
                  static_cast<unsigned>(0x8000 | ((low >> 48) & 0x3fff)),
                  static_cast<unsigned long long>(low & 0xffffffffffffULL));
    return text;
}

struct ReceiveWorld {
    std::vector<std::string> reads;
    std::vector<std::string> seqIds;

    ReceiveWorld() {
        static const char* const words[] = {"ok",
                                            "hello",
                                            "meeting",
                                            "tomorrow",
                                            "please",
                                            "report",
                                            "thanks",
                                            "lunch",
                                            "\xe5\xa5\xbd\xe7\x9a\x84",
                                            "\xe8\xb0\xa2\xe8\xb0\xa2",
                                            "&lt;&lt;3",
                                            "v3.1"};
        std::mt19937_64 rng(42);
        std::string read;
        for (int i = 0; i < kChats; ++i) {
            const std::string seqId = randomUuid(rng);
            seqIds.push_back(seqId);
            const int peer = static_cast<int>(rng() % kPeers);
            std::string s = "<message from='u" + std::to_string(peer) + "@" + xmpp::SERVICE_DOMAIN + "/pc' to='" +
                            kOwnJid + "' type='chat' id='m" + std::to_string(i) + "' seq_id='" + seqId + "'><body>";
            s += "&lt;Nofill&gt;&lt;FontFamily&gt;&lt;param&gt;\xe5\xae\x8b\xe4\xbd\x93&lt;/param&gt;"
                 "&lt;Size&gt;&lt;param&gt;10&lt;/param&gt;&lt;Color&gt;&lt;param&gt;000000&lt;/param&gt;";
            const int n = 1 + static_cast<int>(rng() % 12);
            for (int w = 0; w < n; ++w) {
                if (w) s += ' ';
                s += words[rng() % std::size(words)];
            }
            s += "&lt;/Color&gt;&lt;/Size&gt;&lt;/FontFamily&gt;&lt;/Nofill&gt;</body><thread>t" +
                 std::to_string(peer) +
                 "</thread><x xmlns='jabber:x:event'><offline/><delivered/><displayed/><composing/></x>"
                 "<active xmlns='http://jabber.org/protocol/chatstates'/><systime>2024-05-06 07:08:09</systime>"
                 "</message>";
            read += s;
            if ((i + 1) % kChatsPerRead == 0) {
                reads.push_back(std::move(read));
                read.clear();
            }
        }
        if (!read.empty()) reads.push_back(std::move(read));
    }
};

const ReceiveWorld& world() {
    static const ReceiveWorld* made = new ReceiveWorld();
    return *made;
}

template <class Client>
class StanzaFeeder : public xmpp::TagHandler {
public:
    explicit StanzaFeeder(Client& client) : m_client(client) {}
    void handleTag(xmpp::Tag* tag) override { m_client.processTag(tag); }

private:
    Client& m_client;
};

class QuietDelegate : public RVMessageProtocol {
public:
    void OnMessageRecved(const std::shared_ptr<ChatMessage>&) override { ++received; }
    std::size_t received = 0;
};

void BM_CoreChatReceive(benchmark::State& state) {
    const ReceiveWorld& chats = world();
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope(loop);
    auto proxy = XmppProxy::instance();
    auto delegate = std::make_shared<QuietDelegate>();
    imXmppDelegateCenter::instance()->setMessageDelegate(delegate);
    std::size_t seen = 0;
    for (auto _ : state) {
        // A fresh login: new client, handler and delivered-id set.
        state.PauseTiming();
        auto client = std::make_shared<XmppClient>(xmpp::JID(kOwnJid), "pw");
        auto handler = std::make_unique<im_message>(client);
        client->setMessageSessionHandler(handler.get(), 0);
        StanzaFeeder<XmppClient> feeder(*client);
        xmpp::Parser parser(&feeder);
        delegate->received = 0;
        state.ResumeTiming();
        for (const std::string& read : chats.reads) {
            parser.feed(read);
            loop.runPending();
            proxy->taskLists().clear();
        }
        state.PauseTiming();
        if (delegate->received != static_cast<std::size_t>(kChats)) state.SkipWithError("a chat was not delivered");
        seen = handler->slot().seenMessageIds().size();
        client->removeMessageSessionHandler(handler.get());
        handler.reset();
        client.reset();
        state.ResumeTiming();
    }
    imXmppDelegateCenter::instance()->setMessageDelegate(nullptr);
    state.SetItemsProcessed(state.iterations() * kChats);
    state.counters["chats_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kChats, benchmark::Counter::kIsRate);
    state.counters["seen_ids"] = static_cast<double>(seen);
}
BENCHMARK(BM_CoreChatReceive)->Unit(benchmark::kMillisecond)->Iterations(5);

// The library alone: sessions with the same filters, a handler that does
// nothing.
class LibrarySessions : public xmpp::MessageSessionHandler, public xmpp::MessageHandler {
public:
    void handleMessageSession(xmpp::MessageSession* session) override {
        new xmpp::MessageEventFilter(session, 15);
        new xmpp::ChatStateFilter(session);
        session->setMessageHandler(this);
    }
    void handleMessage(xmpp::Stanza*, xmpp::MessageSession*) override { ++received; }
    void handleMessageWithoutBody(xmpp::Stanza*, xmpp::MessageSession*) override {}
    std::size_t received = 0;
};

class LibraryClient : public xmpp::Client {
public:
    using xmpp::Client::Client;
};

void BM_LibraryChatReceive(benchmark::State& state) {
    const ReceiveWorld& chats = world();
    for (auto _ : state) {
        state.PauseTiming();
        LibraryClient client(xmpp::JID(kOwnJid), "pw");
        LibrarySessions sessions;
        client.setMessageSessionHandler(&sessions, 0);
        StanzaFeeder<LibraryClient> feeder(client);
        xmpp::Parser parser(&feeder);
        state.ResumeTiming();
        for (const std::string& read : chats.reads) parser.feed(read);
        state.PauseTiming();
        if (sessions.received != static_cast<std::size_t>(kChats)) state.SkipWithError("a chat was not delivered");
        client.removeMessageSessionHandler(&sessions);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kChats);
    state.counters["chats_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kChats, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LibraryChatReceive)->Unit(benchmark::kMillisecond)->Iterations(5);

std::size_t heapInUse() { return mallinfo2().uordblks; }

// Heap bytes held by the delivered-id set after 100,000 chats, and by an
// ordered set of the same texts.
void BM_SeenIdMemory(benchmark::State& state) {
    const ReceiveWorld& chats = world();
    double packedBytes = 0;
    double textBytes = 0;
    for (auto _ : state) {
        {
            const std::size_t before = heapInUse();
            auto seen = std::make_unique<SeenMessageIds>();
            for (const std::string& id : chats.seqIds) seen->insert(id);
            packedBytes = static_cast<double>(heapInUse() - before);
            benchmark::DoNotOptimize(seen->size());
        }
        {
            const std::size_t before = heapInUse();
            auto texts = std::make_unique<std::set<std::string>>();
            for (const std::string& id : chats.seqIds) texts->insert(id);
            textBytes = static_cast<double>(heapInUse() - before);
            benchmark::DoNotOptimize(texts->size());
        }
    }
    state.counters["seen_set_MB"] = packedBytes / 1e6;
    state.counters["seen_set_bytes_per_id"] = packedBytes / kChats;
    state.counters["text_set_MB"] = textBytes / 1e6;
    state.counters["text_set_bytes_per_id"] = textBytes / kChats;
}
BENCHMARK(BM_SeenIdMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
