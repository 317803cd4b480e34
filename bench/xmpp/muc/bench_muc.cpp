// Rooms on the receive path and against real servers.
//
// In memory: 1,000 occupants' presences and 10,000 room messages, parsed
// once, go through the stream core's dispatch into a joined room with
// do-nothing handlers; beside it the same stanzas reach the library's
// message-session receive path (a group-chat session with a do-nothing
// handler and a do-nothing presence handler for the room's address).
//
// Against ejabberd and Prosody (started here, at info log level): 200 rounds
// of joining an existing room until the own presence comes back and of a
// groupchat message until the room echoes it, by our client with a room and
// by a raw socket client writing the same XML. Counters give p50 and p99 in
// milliseconds. A second occupant keeps the room alive between rounds.
//
//   bench_muc --benchmark_filter=Memory     the in-memory pair only
#include "tests/support/rawxmppstream.h"
#include "tests/support/realserver.h"

#include "xmpp/client/client.h"
#include "xmpp/im/mucmessagesession.h"
#include "xmpp/muc/mucroom.h"
#include "xmpp/muc/roomconfighandler.h"
#include "xmpp/muc/roomeventhandler.h"
#include "xmpp/stream/connectionlistener.h"
#include "xmpp/stream/connectiontcpclient.h"
#include "xmpp/stream/messagehandler.h"
#include "xmpp/stream/presencehandler.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"
#include "xmpp/xml/tagparse.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The generated stanzas and both in-memory benchmarks build their addresses from this one string,
// so the senders in the stanzas match the room registered on the client.
const std::string kRoom = "bench@conference.localhost";

// ---------------------------------------------------------------------------
// In memory

class SilentClient : public xmpp::ClientBase {
public:
    SilentClient() : xmpp::ClientBase(xmpp::NS_CLIENT, "pw", "localhost", 5222) {}
    // Takes over the tag and frees it, so whatever a room or session sends in memory costs no
    // socket work and does not pile up.
    void send(xmpp::Tag* tag) override { delete tag; }
    void handleStreamStart() override {}
    bool handleElement(xmpp::Stanza*) override { return false; }
    void finishLogin() override {}
};

// One object fills both handler roles, which is why it can be passed twice to the MUCRoom
// constructor. RoundHandler derives from it and overrides the three callbacks a round needs,
// inheriting the empty rest.
class IdleRoomHandler : public xmpp::RoomEventHandler, public xmpp::RoomConfigHandler {
public:
    void onParticipantPresence(xmpp::MUCRoom*, xmpp::RoomParticipant p, xmpp::PresenceShow) override {
        // Marks the value as used, so the compiler cannot drop the work that produced it although
        // the handler does nothing with it.
        benchmark::DoNotOptimize(p.flags);
    }
    void onRoomMessage(xmpp::MUCRoom*, const std::string& nick, const std::string&, const std::string&, bool,
                       const std::string&, bool, const xmpp::Stanza*) override {
        benchmark::DoNotOptimize(nick.size());
    }
    bool onNewRoom(xmpp::MUCRoom*) override { return false; }
    void onSubject(xmpp::MUCRoom*, const std::string&, const std::string&) override {}
    void onInviteDeclined(xmpp::MUCRoom*, const xmpp::JID&, const std::string&) override {}
    void onRoomError(xmpp::MUCRoom*, xmpp::StanzaErrorCondition) override {}
    // The form arrives by value in a unique_ptr, so it is freed here even though the body is
    // empty.
    void onRoomInfo(xmpp::MUCRoom*, int32_t, const std::string&, std::unique_ptr<xmpp::DataForm>) override {}
    void onRoomItems(xmpp::MUCRoom*, const xmpp::RoomItemMap&) override {}
    void onOccupantList(xmpp::MUCRoom*, const xmpp::RoomListItemList&, xmpp::RoomOperation) override {}
    void onConfigForm(xmpp::MUCRoom*, const xmpp::DataForm&) override {}
    void onConfigResult(xmpp::MUCRoom*, bool, xmpp::RoomOperation) override {}
    void onRequestForm(xmpp::MUCRoom*, const xmpp::DataForm&) override {}
};

class IdleSessionHandler : public xmpp::MessageHandler, public xmpp::PresenceHandler {
public:
    void handleMessage(xmpp::Stanza* stanza, xmpp::MessageSession*) override {
        // A room hands over the text as an argument, while a session hands over the stanza; the
        // body is fetched here so that this side pays for reading it too.
        benchmark::DoNotOptimize(stanza->bodyText().size());
    }
    void handleMessageWithoutBody(xmpp::Stanza*, xmpp::MessageSession*) override {}
    void onPresence(xmpp::Stanza* stanza) override { benchmark::DoNotOptimize(stanza->show()); }
};

// 1,000 presences, then 10,000 groupchat messages from those occupants.
const std::vector<std::unique_ptr<xmpp::Tag>>& roomStanzas() {
    // Built on the first call and kept for the life of the process, so both in-memory benchmarks
    // replay the very same tags.
    static const std::vector<std::unique_ptr<xmpp::Tag>> tags = [] {
        std::vector<std::unique_ptr<xmpp::Tag>> out;
        auto add = [&](const std::string& xml) {
            xmpp::TagParse parsed(xml);
            // The parser is local to this lambda; the deep copy gives the vector a tag of its own
            // that outlives it.
            out.emplace_back(parsed.tag()->deepCopy());
        };
        // Presences go in ahead of the messages, so on the first pass each message comes from an
        // occupant who has already been announced.
        for (int i = 0; i < 1000; ++i)
            add("<presence from='" + kRoom + "/occupant" + std::to_string(i) +
                "' to='me@localhost/desk'><x "
                "xmlns='http://jabber.org/protocol/muc#user'><item affiliation='none' role='participant' jid='user" +
                std::to_string(i) + "@localhost/pc'/></x></presence>");
        // The modulo spreads the messages evenly over the occupants: message 2345 comes from
        // occupant345, and each occupant speaks ten times.
        for (int i = 0; i < 10000; ++i)
            add("<message from='" + kRoom + "/occupant" + std::to_string(i % 1000) +
                "' to='me@localhost/desk' type='groupchat' id='m" + std::to_string(i) + "'><body>message number " +
                std::to_string(i) + " to the room</body></message>");
        return out;
    }();
    return tags;
}

// Both in-memory benchmarks share this loop and differ only in what they registered on the client
// beforehand. The vector keeps ownership of the tags, since processTag gets a plain pointer and
// sees the same tag again in the next iteration.
void runStanzas(benchmark::State& state, SilentClient& client) {
    // Fetched ahead of the loop, so that generating and parsing the stanzas on the first call
    // stays out of the measured time.
    const auto& tags = roomStanzas();
    for (auto _ : state) {
        for (const auto& tag : tags) client.processTag(tag.get());
    }
    // One iteration counts as 11,000 items, 1,000 presences plus 10,000 messages, so the reported
    // rate is stanzas per second.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tags.size()));
}

void BM_MemoryRoomReceive(benchmark::State& state) {
    // Declared first and so destroyed last: the room below keeps working with this client until
    // its own destructor has run.
    SilentClient client;
    IdleRoomHandler handler;
    // The nick "me" is none of occupant0 to occupant999, so no stanza in the replay carries the
    // room's own occupant address.
    xmpp::MUCRoom room(&client, xmpp::MUCRoom::jidFromAddress(kRoom + "/me"), &handler, &handler);
    // Puts the room into its joining state before the replay. Nothing answers, because
    // SilentClient discards what is sent.
    room.joinRoom();
    runStanzas(state, client);
}

void BM_MemorySessionReceive(benchmark::State& state) {
    SilentClient client;
    IdleSessionHandler handler;
    // The address has no nick, unlike the stanzas' senders such as kRoom/occupant7; the presence
    // handler and the session are both registered for the room as a whole.
    const xmpp::JID room = xmpp::MUCRoom::jidFromAddress(kRoom);
    client.addJidPresenceHandler(room, &handler);
    auto* session = new xmpp::MUCMessageSession(&client, room);  // the stream owns it
    session->setMessageHandler(&handler);
    runStanzas(state, client);
    // Unregistered while both objects are still alive; the handler is destroyed before the client,
    // which was declared ahead of it.
    client.removeJidPresenceHandler(room, &handler);
    // Handed back to the stream instead of deleted, because the stream owns the session.
    client.disposeMessageSession(session);
}

BENCHMARK(BM_MemoryRoomReceive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemorySessionReceive)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Real servers

constexpr int kRounds = 200;

// Both benchmarks for one kind of server ask with the same options and get the shared instance,
// which runs until main stops it. A null result means it did not start, and the callers then skip.
kxtest::RealServer* benchServer(kxtest::RealServer::Kind kind) {
    kxtest::RealServer::Options options;
    options.mucService = true;
    options.mucRoomLocking = false;
    options.debugLog = false;
    // rawLogin forms a password as the user name followed by "pw", so an account added here for it
    // has to keep to that pattern.
    options.accounts = {{"carol", "carolpw"}};
    // rawLogin signs in to Prosody with jabber:iq:auth instead of SASL, so the server has to offer
    // that older method.
    if (kind == kxtest::RealServer::Kind::Prosody) options.legacyAuth = true;
    return kxtest::RealServer::shared(kind, options);
}

// Returns true once the stream is logged in under the resource "bench". Ejabberd goes through
// loginPlain, where an empty result means failure; the other kind opens a stream and sends a
// single jabber:iq:auth request.
bool rawLogin(kxtest::RawXmppStream& raw, const kxtest::RealServer& server, const std::string& user) {
    if (!raw.connect(server.c2sPort())) return false;
    if (server.kind() == kxtest::RealServer::Kind::Ejabberd)
        return !raw.loginPlain(server.domain(), user, user + "pw", "bench").empty();
    if (!raw.open(server.domain())) return false;
    auto answer = raw.iq("set", "<query xmlns='jabber:iq:auth'><username>" + user + "</username><password>" + user +
                                    "pw</password><resource>bench</resource></query>");
    // No answer at all and an answer of type error both count as a failed login.
    return answer && answer->attributeValue("type") == "result";
}

// The room exists while this occupant is in it.
struct Keeper {
    // Held as a member, so the occupant stays in the room as long as the Keeper lives. The
    // benchmarks declare the Keeper before their own client, and it therefore outlasts that
    // client.
    kxtest::RawXmppStream raw;
    // Becomes true only after both the keeper's own presence and the subject have come back; a
    // failed login leaves it false.
    bool ready = false;
    Keeper(const kxtest::RealServer& server, const std::string& room) {
        if (!rawLogin(raw, server, "carol")) return;
        raw.send("<presence to='" + room + "/keeper'><x xmlns='http://jabber.org/protocol/muc'/></presence>");
        ready = raw.waitFor([&](const xmpp::Tag& t) {
            return t.elementName() == "presence" && t.attributeValue("from") == room + "/keeper";
        }) != nullptr;
        // An instant room, open to everyone, with a subject: the subject is
        // the last thing a join brings, and a round sends its message after
        // it. Sent earlier, the message leaves the subject's segment unacked
        // here, and Prosody's stream holds the echo back until the delayed
        // acknowledgement (some 40 ms).
        raw.iq("set",
               "<query xmlns='http://jabber.org/protocol/muc#owner'><x xmlns='jabber:x:data' type='submit'/></query>",
               room);
        raw.send("<message to='" + room + "' type='groupchat'><subject>bench</subject></message>");
        // If the join already failed, the short circuit skips this second wait.
        ready = ready && raw.waitFor([&](const xmpp::Tag& t) {
            return t.elementName() == "message" && t.childNamed("subject");
        }) != nullptr;
    }
};

// Takes its samples by value because it sorts them. The index is rounded to the nearest rank: with
// 200 samples, p = 0.99 gives 0.99 * 199 + 0.5 = 197.51, so index 197, and p = 0.5 gives index
// 100. An empty list yields 0.
double percentile(std::vector<double> samples, double p) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const size_t at = std::min(samples.size() - 1, static_cast<size_t>(p * double(samples.size() - 1) + 0.5));
    return samples[at];
}

// Also runs after a round that broke off, when there can be one more join sample than message
// samples; the two lists are evaluated separately, so that does no harm.
void report(benchmark::State& state, const std::vector<double>& join, const std::vector<double>& message) {
    state.counters["join_p50_ms"] = percentile(join, 0.5);
    state.counters["join_p99_ms"] = percentile(join, 0.99);
    state.counters["groupchat_p50_ms"] = percentile(message, 0.5);
    state.counters["groupchat_p99_ms"] = percentile(message, 0.99);
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The callbacks do no work beyond setting flags. The benchmark clears the per-round flags,
// triggers an action and lets pumpUntil read from the connection until the matching flag is set.
class RoundHandler : public IdleRoomHandler, public xmpp::ConnectionListener, public xmpp::PresenceHandler {
public:
    // Presences no room takes: the own one after leaving.
    void onPresence(xmpp::Stanza* stanza) override {
        // Both the full occupant address and the type must match, so another occupant leaving does
        // not end the round.
        if (stanza->attributeValue("from") == self && stanza->attributeValue("type") == "unavailable") left = true;
    }
    void onParticipantPresence(xmpp::MUCRoom*, xmpp::RoomParticipant p, xmpp::PresenceShow show) override {
        // The self bit alone is not enough: an unavailable presence for the own occupant means
        // leaving and must not pass for a join.
        if ((p.flags & xmpp::ParticipantSelf) && show != xmpp::PresenceUnavailable) ownPresence = true;
    }
    void onRoomMessage(xmpp::MUCRoom*, const std::string&, const std::string& body, const std::string&, bool,
                       const std::string&, bool, const xmpp::Stanza*) override {
        // The text differs from round to round, so a late echo of an earlier message cannot
        // complete the current wait.
        if (body == expected) echoed = true;
    }
    void onSubject(xmpp::MUCRoom*, const std::string&, const std::string&) override { subject = true; }
    void onConnect() override { connected = true; }
    // Stays set for the rest of the run; pumpUntil gives up on it at once instead of waiting for
    // its deadline.
    void onDisconnect(xmpp::ConnectionError) override { failed = true; }
    void onRealName(const std::string&) override {}
    bool onCertificate(const xmpp::CertificateInfo&) override { return true; }

    bool connected = false;
    bool failed = false;
    bool ownPresence = false;
    bool echoed = false;
    bool subject = false;
    bool left = false;
    // Has to be set before the message goes out, since the echo is recognised by comparing against
    // it.
    std::string expected;
    std::string self;
};

template <typename Pred>
bool pumpUntil(xmpp::Client& client, RoundHandler& handler, Pred pred) {
    // The ten seconds apply to each wait, not to a whole round.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // The condition is tested before reading, so a flag set during an earlier wait ends this one
    // immediately; own presence and subject may well arrive in one read. It is also tested before
    // the failure flag, so an event that came just before a disconnect still counts.
    while (!pred()) {
        if (handler.failed || Clock::now() > deadline) return false;
        client.recv(1000);
    }
    return true;
}

void BM_ServerRoomOurClient(benchmark::State& state, kxtest::RealServer::Kind kind) {
    kxtest::RealServer* server = benchServer(kind);
    if (!server) {
        state.SkipWithError("the server did not start");
        return;
    }
    // A different room from the raw client's "raw@", so the two benchmarks share a server without
    // sharing a room's occupants or messages.
    const std::string room = "ours@" + server->mucDomain();
    Keeper keeper(*server, room);
    xmpp::Client client("alice", "alicepw", server->domain(), "bench", server->c2sPort());
    // The account belongs to domain(), while the socket goes to host(); giving the connection
    // explicitly keeps the two apart.
    client.setConnection(
        new xmpp::ConnectionTCPClient(&client, client.logInstance(), server->host(), server->c2sPort()));
    RoundHandler handler;
    // Must equal the address the MUCRoom is built with below, or the leave at the end of a round
    // would go unnoticed.
    handler.self = room + "/alice";
    client.addConnectionListener(&handler);
    client.addPresenceHandler(&handler);
    if (!keeper.ready) {
        state.SkipWithError("no room");
        return;
    }
    // connect(false) only starts the login; the recv calls inside pumpUntil carry it on until
    // onConnect fires.
    if (!client.connect(false) || !pumpUntil(client, handler, [&] { return handler.connected; })) {
        state.SkipWithError("no login");
        return;
    }
    std::vector<double> join;
    std::vector<double> message;
    int round = 0;
    for (auto _ : state) {
        // Each round gets a fresh room object, created before the clock starts and destroyed at
        // the end of the iteration, after the leave was confirmed.
        xmpp::MUCRoom muc(&client, xmpp::MUCRoom::jidFromAddress(room + "/alice"), &handler, &handler);
        // Cleared before joining: a flag left over from the last round would satisfy its wait at
        // once and give a time near zero.
        handler.ownPresence = handler.echoed = handler.subject = handler.left = false;
        handler.expected = "round " + std::to_string(++round);
        muc.setHistoryLimit(0, xmpp::HistoryMaxStanzas);  // no earlier rounds' lines
        auto start = Clock::now();
        muc.joinRoom();
        if (!pumpUntil(client, handler, [&] { return handler.ownPresence; })) {
            state.SkipWithError("no own presence");
            break;
        }
        join.push_back(msSince(start));
        // Not timed: the join sample is already taken, and the message clock starts only after the
        // subject is here.
        if (!pumpUntil(client, handler, [&] { return handler.subject; })) {
            state.SkipWithError("no subject");
            break;
        }
        start = Clock::now();
        muc.sendThroughSession(handler.expected, "", std::to_string(round));
        if (!pumpUntil(client, handler, [&] { return handler.echoed; })) {
            state.SkipWithError("no echo");
            break;
        }
        message.push_back(msSince(start));
        // Manual time is in seconds and covers the two timed parts only: a 3 ms join and a 2 ms
        // echo report 0.005. Waiting for the subject and leaving are left out.
        state.SetIterationTime((join.back() + message.back()) / 1000.0);
        // The room is left before the next round starts timing.
        muc.leaveRoom(std::string());
        // Without this wait the next presence could reach the server while alice is still an
        // occupant, and would be a presence update instead of a join.
        if (!pumpUntil(client, handler, [&] { return handler.left; })) {
            state.SkipWithError("no leave");
            break;
        }
    }
    report(state, join, message);
    // The handler is destroyed before the client, so it is unregistered first; the disconnect
    // below then no longer reports to it.
    client.removePresenceHandler(&handler);
    client.removeConnectionListener(&handler);
    client.disconnect(xmpp::ConnUserDisconnected);
}

void BM_ServerRoomRawClient(benchmark::State& state, kxtest::RealServer::Kind kind) {
    kxtest::RealServer* server = benchServer(kind);
    if (!server) {
        state.SkipWithError("the server did not start");
        return;
    }
    const std::string room = "raw@" + server->mucDomain();
    Keeper keeper(*server, room);
    kxtest::RawXmppStream raw;
    // Bob's login is tried only when the keeper holds the room.
    if (!keeper.ready || !rawLogin(raw, *server, "bob")) {
        state.SkipWithError("no login or no room");
        return;
    }
    // Serves both as the address the presences go to and as the sender expected on whatever the
    // room sends back for this occupant.
    const std::string me = room + "/bob";
    std::vector<double> join;
    std::vector<double> message;
    int round = 0;
    for (auto _ : state) {
        const std::string body = "round " + std::to_string(++round);
        auto start = Clock::now();
        // Asks for no history, as setHistoryLimit does for our client, so both clients request the
        // same work from the server.
        raw.send("<presence to='" + me +
                 "'><x xmlns='http://jabber.org/protocol/muc'><history maxstanzas='0'/></x></presence>");
        auto own = raw.waitFor([&](const xmpp::Tag& t) {
            if (t.elementName() != "presence" || t.attributeValue("from") != me) return false;
            if (t.attributeValue("type") == "unavailable") return false;  // the last round's leave
            const xmpp::Tag* x = t.childWithAttribute("x", "xmlns", xmpp::NS_MUC_USER);
            // Status code 110 is how the multi-user chat protocol marks a presence as referring to
            // the receiver's own occupant.
            return x && x->hasChildWithAttribute("status", "code", "110");
        });
        if (!own) {
            state.SkipWithError("no own presence");
            break;
        }
        join.push_back(msSince(start));
        if (!raw.waitFor([&](const xmpp::Tag& t) { return t.elementName() == "message" && t.childNamed("subject"); })) {
            state.SkipWithError("no subject");
            break;
        }
        // The clock restarts after the subject, at the same point as in our client's round, which
        // keeps the samples comparable.
        start = Clock::now();
        raw.send("<message to='" + room + "' type='groupchat'><body>" + body + "</body></message>");
        auto echo = raw.waitFor([&](const xmpp::Tag& t) {
            // Null for messages without a body, such as a subject change, so it is checked before
            // its text is read.
            const xmpp::Tag* b = t.childNamed("body");
            return t.elementName() == "message" && t.attributeValue("from") == me && b && b->text() == body;
        });
        if (!echo) {
            state.SkipWithError("no echo");
            break;
        }
        message.push_back(msSince(start));
        state.SetIterationTime((join.back() + message.back()) / 1000.0);
        raw.send("<presence to='" + me + "' type='unavailable'><x xmlns='http://jabber.org/protocol/muc'/></presence>");
        // The leave is confirmed outside the timed parts, so the next round begins with bob out of
        // the room.
        if (!raw.waitFor([&](const xmpp::Tag& t) {
                return t.elementName() == "presence" && t.attributeValue("from") == me &&
                       t.attributeValue("type") == "unavailable";
            })) {
            state.SkipWithError("no leave");
            break;
        }
    }
    report(state, join, message);
}

// The fixed iteration count gives the percentiles 200 samples when no round fails, and
// UseManualTime takes the time from SetIterationTime instead of the loop's own clock.
BENCHMARK_CAPTURE(BM_ServerRoomOurClient, ejabberd, kxtest::RealServer::Kind::Ejabberd)
    ->Iterations(kRounds)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ServerRoomRawClient, ejabberd, kxtest::RealServer::Kind::Ejabberd)
    ->Iterations(kRounds)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ServerRoomOurClient, prosody, kxtest::RealServer::Kind::Prosody)
    ->Iterations(kRounds)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ServerRoomRawClient, prosody, kxtest::RealServer::Kind::Prosody)
    ->Iterations(kRounds)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // A mistyped option ends the program here, before a server has been started.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The servers are shared between benchmarks, so they can be stopped only after the last one
    // has run; this is why the file has its own main.
    kxtest::RealServer::stopShared();
    return 0;
}
