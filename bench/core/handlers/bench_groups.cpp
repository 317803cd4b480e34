// Groups and discussions as the core takes them in. The core logs in once to
// the fake service as alice (the proxy, its client and its handlers as in
// the running client); the heartbeat then stands still, and every stanza is
// handed to the proxy's client on the proxy queue the way its parser does:
// the text parsed in reads of 50 stanzas, each element given to
// XmppClient::processTag, from where the stream's own dispatch reaches the
// message session, the message handler and its readers, or the IQ handlers.
// Only the socket and the copy that crosses from the socket queue are left
// out. Events go through the event centre to the test main loop, which hands
// them to delegates that count them; receipts and requests are queued on the
// proxy's stanza list (and dropped, not sent, at the end of each pass).
//
// - BM_LoginBurst: 5,000 group lines over 100 groups and 2,000 discussion
//   lines over 100 discussions arrive before the group and discussion lists
//   (nothing cached: every line is held), then the two list answers, one
//   configuration answer per group and one detail answer per discussion.
//   Time until the last line's event has been handed to the delegate.
//   Counters: requests (detail and configuration requests the message
//   handler asked for), stanzas (what the stanza list then holds: receipts
//   and requests), receipts (stanzas - requests), drain_s (the stanza list
//   at three stanzas per 50 ms heartbeat), last_request_leaves_s (when the
//   last configuration request, queued behind the receipts, would leave at
//   that rate: the answers are fed here at once, the running client waits
//   that long for them), held_peak, held_heap_MB and held_bytes_per_line
//   (heap growth for the held copies) and queued_heap_MB (the receipts and
//   requests on the stanza list at that point).
// - BM_ChatText / BM_GroupText/members: 50,000 one-to-one chats, and 50,000
//   group lines over 100 cached groups of 50 or 500 members, in reads of 50;
//   after each read the main loop runs and the queued receipts are dropped
//   (as bench_message_receive). lines_per_second for each.
// - BM_GroupListAnswer_2000, BM_GroupConfigAnswer_500,
//   BM_DiscussDetailAnswer_500: the answer parsed from its text into a
//   stanza and read by the IQ handler's dispatch (onIq); read_ms is the read
//   alone.
// - BM_SearchPerKeystroke: XmppProxy::search over 50,000 contacts, 2,000
//   groups and 2,000 discussions; p50/p99/max per keystroke.
// - BM_GroupJoinNotifications: 10,000 GROUP/JOIN notifications adding a
//   member each to 100 loaded groups of 100; notifications_per_second.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/bridge/delegateprotocols.h"
#include "core/bridge/globalconfig.h"
#include "core/bridge/imxmppdelegatecenter.h"
#include "core/bridge/kxcoremanager.h"
#include "core/bridge/xmppclient.h"
#include "core/bridge/xmppproxy.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/handlers/im_discuss.h"
#include "core/handlers/im_groupiq.h"
#include "core/handlers/im_message.h"
#include "core/handlers/im_message_slot.h"
#include "core/model/basenode.h"
#include "core/model/discussmember.h"
#include "core/model/discussnode.h"
#include "core/model/groupmember.h"
#include "core/model/groupnode.h"
#include "core/model/saasappnode.h"
#include "core/utility/kxdispatchqueue.h"
#include "platform/dispatchqueue.h"
#include "platform/testmainloop.h"
#include "tests/support/fakeservice.h"
#include "tests/support/temphome.h"
#include "xmpp/xml/parser.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"
#include "xmpp/xml/taghandler.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kStanzasPerRead = 50;
const std::string kGroupDomain = xmpp::GROUP_SERVICE_DOMAIN;
const std::string kDomain = xmpp::SERVICE_DOMAIN;

// The default for end is evaluated anew at each call, so groupsBenchMs(start) measures up to the
// moment of the call. Pass both points when other work runs between the end of the phase and the
// conversion, as the burst does.
double groupsBenchMs(Clock::time_point start, Clock::time_point end = Clock::now()) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// Counts bytes handed out by the allocator for the whole process, so a single reading says little.
// Callers subtract two readings, and allocations other threads make in between fall into the
// difference.
std::size_t groupsBenchHeap() { return mallinfo2().uordblks; }

// Builds a random version 4 identifier from two 64-bit draws. The literal 4 is the version digit,
// and the fourth group is 14 random bits under 0x8000, so it stays within 8000 to bfff: bits
// 0x1234 print as 9234. Bits 12 to 15 of the first draw are not used.
std::string groupsBenchUuid(std::mt19937_64& rng) {
    const std::uint64_t high = rng();
    const std::uint64_t low = rng();
    // Holds 36 characters and the terminating zero. The masks keep each field at its printed
    // width, so snprintf has nothing to cut off.
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(high >> 32),
                  static_cast<unsigned>((high >> 16) & 0xffff), static_cast<unsigned>(high & 0xfff),
                  static_cast<unsigned>(0x8000 | ((low >> 48) & 0x3fff)),
                  static_cast<unsigned long long>(low & 0xffffffffffffULL));
    return text;
}

// A body in the font markup of other clients, 1 to 12 words.
std::string groupsBenchBody(std::mt19937_64& rng) {
    // The words are already escaped for XML, because they are pasted into the stanza as they
    // stand. The eleventh comes out of the parser as two less-than signs and a 3, angle brackets
    // that open no tag inside the font markup around it.
    static const char* const words[] = {"ok",     "hello", "meeting", "tomorrow", "please",    "report",
                                        "thanks", "lunch", "好的",    "谢谢",     "&lt;&lt;3", "v3.1"};
    std::string s =
        "<body>&lt;Nofill&gt;&lt;FontFamily&gt;&lt;param&gt;宋体&lt;/param&gt;"
        "&lt;Size&gt;&lt;param&gt;10&lt;/param&gt;&lt;Color&gt;&lt;param&gt;000000&lt;/param&gt;";
    const int n = 1 + static_cast<int>(rng() % 12);
    for (int w = 0; w < n; ++w) {
        if (w) s += ' ';
        s += words[rng() % std::size(words)];
    }
    return s + "&lt;/Color&gt;&lt;/Size&gt;&lt;/FontFamily&gt;&lt;/Nofill&gt;</body>";
}

// The room is the bare address and the sender sits in its resource: group 3 and sender 7 give g3@
// plus the group domain, then /User 7::u7. The group number has to match the ids made by
// groupListAnswer and groupsBenchGroup, or the line belongs to no known group. The body draws
// further from the caller's generator.
std::string groupLineText(int group, int sender, const std::string& seqId, const std::string& to,
                          std::mt19937_64& rng) {
    return "<message from='g" + std::to_string(group) + "@" + kGroupDomain + "/User " + std::to_string(sender) + "::u" +
           std::to_string(sender) + "' to='" + to + "' type='groupchat' seq_id='" + seqId + "'>" +
           groupsBenchBody(rng) + "<systime>2024-05-06 07:08:09</systime></message>";
}

// Unlike a group line, the sender is the from address here and the discussion is named only by the
// guid element. The d and number form matches the ids in discussListAnswer and
// discussDetailAnswer.
std::string discussLineText(int discussion, int sender, const std::string& seqId, const std::string& to,
                            std::mt19937_64& rng) {
    return "<message from='u" + std::to_string(sender) + "@" + kDomain + "/pc' to='" + to +
           "' type='discussion' seq_id='" + seqId + "'><guid>d" + std::to_string(discussion) + "</guid>" +
           groupsBenchBody(rng) + "<systime>2024-05-06 07:08:09</systime></message>";
}

// The id, m and the line's index, repeats from pass to pass, so it is seqId that tells the lines
// of different passes apart. The thread follows the peer: the lines of peer 7 all carry t7.
std::string chatLineText(int peer, int i, const std::string& seqId, const std::string& to, std::mt19937_64& rng) {
    return "<message from='u" + std::to_string(peer) + "@" + kDomain + "/pc' to='" + to + "' type='chat' id='m" +
           std::to_string(i) + "' seq_id='" + seqId + "'>" + groupsBenchBody(rng) + "<thread>t" + std::to_string(peer) +
           "</thread><x xmlns='jabber:x:event'><offline/><delivered/><displayed/><composing/></x>"
           "<active xmlns='http://jabber.org/protocol/chatstates'/><systime>2024-05-06 07:08:09</systime>"
           "</message>";
}

// Stanza texts grouped in reads.
std::vector<std::string> groupsBenchReads(const std::vector<std::string>& stanzas) {
    std::vector<std::string> reads;
    std::string read;
    // Stanzas are joined whole and not split between reads, which GroupsBenchWorld::feed depends
    // on: it starts a new parser for each read, so half a stanza could not be completed by the
    // next one.
    for (std::size_t i = 0; i < stanzas.size(); ++i) {
        read += stanzas[i];
        if ((i + 1) % kStanzasPerRead == 0) {
            reads.push_back(std::move(read));
            // A moved-from string has an unspecified value, so it is cleared before the next
            // stanza is appended.
            read.clear();
        }
    }
    // The remainder forms a shorter last read. 7,000 lines give exactly 140 reads and nothing
    // remains here, while 120 would give two of 50 and one of 20. Empty input gives no reads.
    if (!read.empty()) reads.push_back(std::move(read));
    return reads;
}

// Forwards each element from inside the parser's callback, so the client's processing happens
// during parser.feed and on the thread that called it.
class GroupsBenchFeeder : public xmpp::TagHandler {
public:
    explicit GroupsBenchFeeder(XmppClient& client) : m_client(client) {}
    void handleTag(xmpp::Tag* tag) override { m_client.processTag(tag); }

private:
    // Held by reference, so the feeder must not outlive the client. feed() keeps a shared pointer
    // to the client for as long as its feeder exists.
    XmppClient& m_client;
};

// Each delivered element replaces the one before, so after several elements only the last would be
// left. The answers given to it are single iq elements.
class GroupsBenchStanzaKeeper : public xmpp::TagHandler {
public:
    void handleTag(xmpp::Tag* tag) override { stanza = std::make_unique<xmpp::Stanza>(tag); }
    std::unique_ptr<xmpp::Stanza> stanza;
};

// Returns null if the text completes no element. The explicit move is needed because a member of a
// local object is not moved implicitly on return, and a unique_ptr cannot be copied.
std::unique_ptr<xmpp::Stanza> groupsBenchParse(const std::string& text) {
    GroupsBenchStanzaKeeper keeper;
    xmpp::Parser parser(&keeper);
    parser.feed(text);
    return std::move(keeper.stanza);
}

// The counters are plain integers because the events are handed over while the benchmark's own
// thread runs the test main loop, the same thread that reads and clears them. A delegate called
// from another queue would need atomics.
class GroupsBenchMessages : public RVMessageProtocol {
public:
    void OnMessageRecved(const std::shared_ptr<ChatMessage>&) override { ++chats; }
    void OnGroupMsgRecved(const std::shared_ptr<ChatMessage>&) override { ++groupLines; }
    void OnDiscussMsgRecved(const std::shared_ptr<ChatMessage>&) override { ++discussLines; }
    // Serves as the condition for a wait. A caller that expects a certain mix must still compare
    // the single counters, since a surplus of one kind can hide a shortage of another.
    std::size_t all() const { return chats + groupLines + discussLines; }
    void clear() { chats = groupLines = discussLines = 0; }
    std::size_t chats = 0;
    std::size_t groupLines = 0;
    std::size_t discussLines = 0;
};

class GroupsBenchGroupEvents : public RVGroupProtocol {
public:
    void OnNewMember(const std::shared_ptr<GroupNode>&, const std::shared_ptr<GroupMember>&) override { ++newMembers; }
    void OnGroupList(const GroupNodeList&) override { ++lists; }
    void OnGroupDetails(const std::shared_ptr<GroupNode>&) override { ++details; }
    std::size_t newMembers = 0;
    std::size_t lists = 0;
    std::size_t details = 0;
};

// The core logged in to the fake service; the heartbeat is ticked by hand
// only for the login.
struct GroupsBenchWorld {
    // Members are built in the order they are declared, and the constructor body relies on it: the
    // temporary folders, the service object and the main loop exist before the core and the proxy
    // are first fetched.
    TempHomeFolder home{"bench-groups"};
    TempFolder config{"bench-groups-service"};
    kxtest::FakeService service;
    platform::TestMainLoop loop;
    // Takes a reference to loop, so it has to be declared after it. In this order it would also be
    // destroyed first.
    platform::TestMainLoop::Scope scope{loop};
    std::shared_ptr<KXCoreManager> core = KXCoreManager::sharedInstance();
    std::shared_ptr<XmppProxy> proxy = XmppProxy::instance();
    std::shared_ptr<GroupsBenchMessages> messages = std::make_shared<GroupsBenchMessages>();
    std::shared_ptr<GroupsBenchGroupEvents> groupEvents = std::make_shared<GroupsBenchGroupEvents>();
    std::string ownJid;
    // Shared by the burst and the text passes, so no two of them use the same seed even when they
    // run in different benchmarks of one process: the first takes 1, the next 2, and so on.
    std::uint64_t idSeed = 1;

    GroupsBenchWorld() {
        kxtest::FakeService::Options options;
        options.config = config.path() + "/config.json";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file. The account is therefore on disk before the service starts.
        std::ofstream(options.config) << R"({"accounts": [{"user": "alice", "password": "secret"}]})";
        // There is no benchmark state here through which a failure could be reported, and nothing
        // below works without the service, so the process ends.
        if (!service.start(options)) {
            std::fprintf(stderr, "the fake service did not start: %s\n", service.stderrText().c_str());
            std::exit(1);
        }
        GlobalConfig::instance().setLoginServer("127.0.0.1");
        // The port is asked for only after the service has started. Address, port and cache path
        // are set before the login further down.
        GlobalConfig::instance().setPort(service.xmppPort());
        GlobalConfig::instance().setUserCachePath(home.root() + "/");
        core->setUserName("alice");
        core->setWantsPresence(1);
        auto* centre = imXmppDelegateCenter::instance();
        centre->setMessageDelegate(messages);
        centre->setGroupDelegate(groupEvents);
        bool started = false;
        // onProxy returns once the block has run, so started already holds the result of login. If
        // it is false the loop below is not entered and the check after it ends the process.
        onProxy([&] { started = proxy->login("alice", "secret", 1, true); });
        int ticks = 0;
        // Logged in is not enough: requests may still wait on the lists. The heartbeat that sends
        // them stops after this constructor, so anything left would stay queued and be counted
        // with a benchmark's own stanzas.
        auto idle = [&] {
            return proxy->isLoggedIn() && proxy->taskLists().stanzaCount() == 0 &&
                   proxy->taskLists().messageCount() == 0;
        };
        // Ticks at least 41 times, about two seconds of heartbeat, so a moment early on with empty
        // lists does not end the login too soon. The upper bound is 400 ticks, or 20 seconds.
        while (started && ticks < 400 && !(idle() && ticks > 40)) {
            loop.advance(50ms);
            // The empty blocks wait for work, in the order it travels: what the tick put on the
            // proxy queue, what that passed to the socket queue, and what came back to the proxy
            // queue. Only then are the resulting events run on the main loop.
            onProxy([] {});
            core->socketQueue()->theDispatchCallbackQueue()->sync([] {});
            onProxy([] {});
            loop.runPending();
            ++ticks;
        }
        // Running out of ticks is fatal only without a login or a client. A core that is logged in
        // but still has queued stanzas goes on, and the benchmarks clear the lists before they
        // measure.
        if (!proxy->isLoggedIn() || !proxy->client()) {
            std::fprintf(stderr, "the core did not log in\n");
            std::exit(1);
        }
        // The full address, with its resource, becomes the to attribute of the generated messages,
        // so they are addressed to this very session.
        ownJid = proxy->client()->ownJid().full();
        loop.runPending();
    }

    // Blocks until fn has run on the proxy queue, which is why callers can capture locals by
    // reference and read their results on the next line.
    void onProxy(const std::function<void()>& fn) { core->proxyQueue()->theDispatchCallbackQueue()->sync(fn); }

    // Parses each read and hands its elements to the proxy's client, on the
    // proxy queue.
    void feed(const std::string& read) {
        // The shared pointer keeps the client alive for the whole read. Without a client the read
        // is dropped silently, and the callers notice through their count of delivered events.
        onProxy([&] {
            auto client = proxy->client();
            if (!client) return;
            GroupsBenchFeeder feeder(*client);
            xmpp::Parser parser(&feeder);
            parser.feed(read);
        });
    }

    // To be called from within onProxy, as the burst does for its counts: the slot is worked on by
    // the proxy queue while stanzas are read.
    im_message_slot& slot() { return proxy->messageHandler()->slot(); }

    // Fresh ids for each pass: the delivered-id set lives as long as the login.
    std::mt19937_64 nextRng() { return std::mt19937_64(idSeed++); }
};

// The first benchmark to ask pays for the login, before its timed loop. All later ones share the
// same core, directory and stanza list, so each has to set up the state it needs and cannot assume
// an empty one.
GroupsBenchWorld& groupsWorld() {
    static GroupsBenchWorld* world = new GroupsBenchWorld;  // the service stops with the process's end
    return *world;
}

// Member m gets the address u and m in the service domain, the same as in groupConfigAnswer, and
// member 0 is the owner. With zero members the list is empty, which the configuration answer
// benchmark uses as its starting point.
std::shared_ptr<GroupNode> groupsBenchGroup(int index, int members) {
    auto group = GroupNode::init();
    group->setGroupid("g" + std::to_string(index));
    group->setGroupname("Team " + std::to_string(index));
    GroupNode::MemberList list;
    for (int m = 0; m < members; ++m) {
        auto member = GroupMember::init();
        const std::string jid = "u" + std::to_string(m) + "@" + kDomain;
        member->setJid(jid);
        member->setNick("User " + std::to_string(m));
        member->setRole(std::string(m == 0 ? "owner" : "member"));
        list[jid] = member;
    }
    group->setMemberlist(std::move(list));
    return group;
}

// Replaces the whole group directory with new nodes. The ordered list and the map by id share the
// same nodes, so a change made through one is seen through the other; filling only one of them
// would leave the directory inconsistent.
void groupsBenchCacheGroups(int groups, int members) {
    XmppToolkit::GroupArray list;
    XmppToolkit::GroupMap byId;
    for (int g = 0; g < groups; ++g) {
        auto group = groupsBenchGroup(g, members);
        byId[*group->groupid()] = group;
        list.push_back(group);
    }
    XmppToolkit::instance()->directory().setGroups(std::move(list), std::move(byId));
}

// ---- 1. the login burst ----

constexpr int kBurstGroups = 100;
// The ratio of 5,000 to 2,000 lines is what the five to two interleaving in BM_LoginBurst is built
// on. On average a group gets 50 lines and a discussion 20.
constexpr int kBurstGroupLines = 5000;
constexpr int kBurstDiscussions = 100;
constexpr int kBurstDiscussLines = 2000;

// Lists groups g0 upward with the user's own role and settings, but no members; those come from
// groupConfigAnswer. Even numbers get a Latin name and odd ones a Chinese name.
std::string groupListAnswer(int groups) {
    std::string text = "<iq type='result' from='" + kGroupDomain +
                       "' id='gl'><query xmlns='netvela:im:group' action='list' cond='digest'>";
    for (int g = 0; g < groups; ++g) {
        const std::string n = std::to_string(g);
        text += "<group groupid='g" + n + "' name='" + (g % 2 ? "项目组 " : "Team ") + n +
                "' maxnum='500' join_num='120'><x xmlns='jabber:x:data'><field var='group#jointime'>"
                "<value>2024-01-01 08:00:00</value></field></x><item role='member' nick='Alice'>"
                "<field var='groupuser#recvset'><value>1</value></field></item></group>";
    }
    return text + "</query></iq>";
}

// The query names no group id, so the group is known only from the from address. Members are u0
// upward and u0 is the owner, which keeps the addresses distinct and lets a caller compare the
// list size with members.
std::string groupConfigAnswer(int group, int members) {
    std::string text = "<iq type='result' from='g" + std::to_string(group) + "@" + kGroupDomain +
                       "' id='gc'><query xmlns='netvela:im:group' action='configuration' operate='get'>"
                       "<x xmlns='jabber:x:data'><field var='group#name'><value>Team " +
                       std::to_string(group) +
                       "</value></field><field var='group#public'><value>1</value></field>"
                       "<field var='group#jointime'><value>2024-01-01</value></field></x><x>";
    for (int m = 0; m < members; ++m)
        text += "<item jid='u" + std::to_string(m) + "@" + kDomain + "' nick='User " + std::to_string(m) + "' role='" +
                (m == 0 ? "owner" : "member") + "' subscription='none'/>";
    return text + "</x><version>3</version></query></iq>";
}

// Gives each discussion 12 users and version 1. The burst's detail answers carry 12 members as
// well, with version 2, so the details are the newer state.
std::string discussListAnswer(int discussions) {
    std::string text = "<iq type='result' id='dl'><query xmlns='netvela:discussion:list'>";
    for (int d = 0; d < discussions; ++d)
        text += "<item><guid>d" + std::to_string(d) + "</guid><usernum>12</usernum><version>1</version><topic>" +
                (d % 2 ? "讨论 " : "Topic ") + std::to_string(d) +
                "</topic><recvflag>1</recvflag><jointime>2024-01-01</jointime></item>";
    return text + "</query></iq>";
}

// Member addresses are bare names without a domain here, unlike those in groupConfigAnswer. The
// usernum element follows the members argument, so it agrees with the items listed.
std::string discussDetailAnswer(int discussion, int members) {
    std::string text = "<iq type='result' id='dd'><query xmlns='netvela:discussion:detail'><guid>d" +
                       std::to_string(discussion) + "</guid><version>2</version><usernum>" + std::to_string(members) +
                       "</usernum><topic>Topic " + std::to_string(discussion) + "</topic><recvflag>1</recvflag><users>";
    for (int m = 0; m < members; ++m)
        text += "<item jid='u" + std::to_string(m) + "' nick='User " + std::to_string(m) + "'/>";
    return text + "</users></query></iq>";
}

void BM_LoginBurst(benchmark::State& state) {
    GroupsBenchWorld& w = groupsWorld();
    auto toolkit = XmppToolkit::instance();
    constexpr std::size_t kLines = kBurstGroupLines + kBurstDiscussLines;
    // linesMs and answersMs are summed over the passes and divided at the end. The other values
    // are overwritten, so their counters describe the last completed pass.
    double requests = 0, stanzas = 0, heldPeak = 0, heldBytes = 0, queuedBytes = 0, answersMs = 0, linesMs = 0;
    double lastRequestPosition = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Both directories are emptied so that no line finds its group or discussion. With nodes
        // left from an earlier pass the lines would be delivered at once and nothing would be
        // held.
        toolkit->directory().setGroups({}, {});
        toolkit->directory().setDiscussions({}, {});
        w.proxy->taskLists().clear();
        // Left-over events have to be run before the counters are cleared. In the other order they
        // would be counted as lines of this pass.
        w.loop.runPending();
        w.messages->clear();
        // Lines of the two kinds interleaved, as the offline store flushes them.
        auto rng = w.nextRng();
        std::vector<std::string> lines;
        // Of each seven turns, 0 to 4 give a group line and 5 and 6 a discussion line, so 1,000
        // rounds use up 5,000 and 2,000 together. If the constants change and one kind runs out
        // first, the remaining turns go to the other.
        for (int i = 0, g = 0, d = 0; g < kBurstGroupLines || d < kBurstDiscussLines; ++i) {
            if (d < kBurstDiscussLines && (i % 7 >= 5 || g == kBurstGroupLines)) {
                lines.push_back(discussLineText(static_cast<int>(rng() % kBurstDiscussions),
                                                static_cast<int>(rng() % 50), groupsBenchUuid(rng), w.ownJid, rng));
                ++d;
            } else {
                lines.push_back(groupLineText(static_cast<int>(rng() % kBurstGroups), static_cast<int>(rng() % 50),
                                              groupsBenchUuid(rng), w.ownJid, rng));
                ++g;
            }
        }
        const auto reads = groupsBenchReads(lines);
        lines.clear();
        // The reads hold their own copy of the text, so this one is given back before the first
        // heap reading.
        lines.shrink_to_fit();
        // The order matters: the group list is fed on its own as answers[0], then the discussion
        // list, and only after both the 100 configuration and 100 detail answers, 202 in total.
        std::vector<std::string> answers = {groupListAnswer(kBurstGroups), discussListAnswer(kBurstDiscussions)};
        for (int g = 0; g < kBurstGroups; ++g) answers.push_back(groupConfigAnswer(g, 50));
        for (int d = 0; d < kBurstDiscussions; ++d) answers.push_back(discussDetailAnswer(d, 12));
        std::size_t asked = 0;
        // requestsSent keeps counting over the whole login, so the starting value is kept and
        // subtracted after the pass.
        w.onProxy([&] { asked = w.slot().requestsSent(); });
        // Read after the reads and answers are built, so their text is in this reading and in the
        // later ones and cancels out.
        const std::size_t heapBefore = groupsBenchHeap();
        state.ResumeTiming();

        const auto start = Clock::now();
        // The main loop does not run during this phase. Each feed is synchronous, so when the last
        // one returns, every line has been read and is waiting for its list.
        for (const std::string& read : reads) w.feed(read);
        const auto held = Clock::now();
        state.PauseTiming();
        std::size_t heldNow = 0;
        w.onProxy([&] { heldNow = w.slot().heldCount(); });
        const std::size_t heapHeld = groupsBenchHeap();
        // The queued receipts (and discussion requests) apart from the held copies.
        const std::size_t queuedWhileHeld = w.proxy->taskLists().stanzaCount();
        // The clearing separates two kinds of memory: the drop from heapHeld to heapCopies is the
        // queued stanzas, and what remains above heapBefore is the held lines. The number of
        // stanzas has to be taken first, as it is needed for the totals.
        w.proxy->taskLists().clear();
        const std::size_t heapCopies = groupsBenchHeap();
        state.ResumeTiming();
        const auto answersStart = Clock::now();
        w.feed(answers[0]);
        state.PauseTiming();
        // The group list answer queues the configuration requests behind
        // everything already on the stanza list.
        const std::size_t lastRequestAt = queuedWhileHeld + w.proxy->taskLists().stanzaCount();
        state.ResumeTiming();
        for (std::size_t a = 1; a < answers.size(); ++a) w.feed(answers[a]);
        // Gives up after 60 seconds, so a lost event ends in an error and not in a hang. The
        // condition is the 7,000 lines of both kinds together.
        const bool delivered = w.loop.runUntil([&] { return w.messages->all() >= kLines; }, std::chrono::seconds(60));
        const auto end = Clock::now();

        state.PauseTiming();
        // Each kind is checked by itself, because 5,001 group lines and 1,999 discussion lines
        // would also satisfy the wait.
        if (!delivered || w.messages->groupLines != kBurstGroupLines ||
            w.messages->discussLines != kBurstDiscussLines) {
            state.SkipWithError("not every held line was delivered");
            break;
        }
        std::size_t askedAfter = 0, heldAfter = 0;
        w.onProxy([&] {
            askedAfter = w.slot().requestsSent();
            heldAfter = w.slot().heldCount();
        });
        // A line could be delivered and yet stay in the store, which the event counts would not
        // show.
        if (heldAfter != 0) state.SkipWithError("lines are still held");
        requests = static_cast<double>(askedAfter - asked);
        // The list was cleared once, between the lines and the answers, so the total is what was
        // counted before that plus what the answers added.
        stanzas = static_cast<double>(queuedWhileHeld + w.proxy->taskLists().stanzaCount());
        lastRequestPosition = static_cast<double>(lastRequestAt);
        heldPeak = static_cast<double>(heldNow);
        // Converted before subtracting, so a heap that shrank gives a negative number. In unsigned
        // arithmetic it would wrap to a huge one.
        heldBytes = static_cast<double>(heapCopies) - static_cast<double>(heapBefore);
        queuedBytes = static_cast<double>(heapHeld) - static_cast<double>(heapCopies);
        linesMs += groupsBenchMs(start, held);
        answersMs += groupsBenchMs(answersStart, end);
        // The benchmark uses manual time, so this span, first read to last event, is what gets
        // reported, and the readings between the two phases lie inside it. lines_ms and
        // answers_to_last_event_ms each cover their own phase only.
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        w.proxy->taskLists().clear();
        state.ResumeTiming();
    }
    // At least 1, so the averages do not divide by zero when no pass was completed.
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["lines_ms"] = linesMs / n;
    state.counters["answers_to_last_event_ms"] = answersMs / n;
    state.counters["requests"] = requests;
    state.counters["stanzas"] = stanzas;
    state.counters["receipts"] = stanzas - requests;
    // Rounded up to whole heartbeats, since a part-filled one takes as long as a full one: at
    // three stanzas per tick, 100 stanzas need 34 ticks, or 1.7 seconds. stanzas is a double, so
    // the division keeps its fraction for ceil.
    state.counters["drain_s"] = std::ceil(stanzas / ProxyTaskLists::kStanzasPerTick) * 0.05;
    state.counters["held_peak"] = heldPeak;
    state.counters["last_request_leaves_s"] = std::ceil(lastRequestPosition / ProxyTaskLists::kStanzasPerTick) * 0.05;
    state.counters["held_heap_MB"] = heldBytes / 1e6;
    state.counters["held_bytes_per_line"] = heldPeak > 0 ? heldBytes / heldPeak : 0;
    state.counters["queued_heap_MB"] = queuedBytes / 1e6;
}
BENCHMARK(BM_LoginBurst)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// ---- 2. text per second ----

constexpr int kTextLines = 50000;
constexpr int kTextGroups = 100;

void runTextPass(benchmark::State& state, bool group) {
    GroupsBenchWorld& w = groupsWorld();
    // The argument is read only for groups, because BM_ChatText is registered without one. Caching
    // the groups before the loop means their lines are delivered directly and not held.
    if (group) groupsBenchCacheGroups(kTextGroups, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        w.proxy->taskLists().clear();
        w.loop.runPending();
        w.messages->clear();
        auto rng = w.nextRng();
        std::vector<std::string> lines;
        lines.reserve(kTextLines);
        for (int i = 0; i < kTextLines; ++i) {
            // Senders are u0 to u99. With 50 members about half the lines come from someone
            // outside the cached list, with 500 each sender is a member.
            const int sender = static_cast<int>(rng() % 100);
            if (group)
                lines.push_back(
                    groupLineText(static_cast<int>(rng() % kTextGroups), sender, groupsBenchUuid(rng), w.ownJid, rng));
            else
                lines.push_back(chatLineText(sender, i, groupsBenchUuid(rng), w.ownJid, rng));
        }
        const auto reads = groupsBenchReads(lines);
        lines.clear();
        lines.shrink_to_fit();
        state.ResumeTiming();
        // A pass is 1,000 reads. Delivering after each one keeps the number of waiting events
        // small.
        for (const std::string& read : reads) {
            w.feed(read);
            w.loop.runPending();
            // Nothing else empties the list while the heartbeat stands still, so without this the
            // receipts would pile up over the pass and their memory would become part of the
            // measurement.
            w.proxy->taskLists().clear();
        }
        state.PauseTiming();
        const std::size_t got = group ? w.messages->groupLines : w.messages->chats;
        // No waiting is needed: each feed has finished before the loop runs its events, so after
        // the last read the count must be exact. A surplus is an error as well.
        if (got != static_cast<std::size_t>(kTextLines)) state.SkipWithError("a line was not delivered");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kTextLines);
    state.counters["lines_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kTextLines, benchmark::Counter::kIsRate);
    // Leaves no groups behind for the benchmarks that follow in the same process.
    XmppToolkit::instance()->directory().setGroups({}, {});
}

void BM_ChatText(benchmark::State& state) { runTextPass(state, false); }
BENCHMARK(BM_ChatText)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_GroupText(benchmark::State& state) { runTextPass(state, true); }
BENCHMARK(BM_GroupText)
    ->ArgName("members")
    ->Arg(50)
    ->Arg(500)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// ---- 3. the answers ----

template <class Prepare, class Check>
void runAnswer(benchmark::State& state, const std::string& text, Prepare prepare, Check check) {
    // prepare puts the directory into its starting state and check confirms the result. Both run
    // in each pass with the timer paused, so a pass measures only the parse and the read, even if
    // prepare is costly.
    GroupsBenchWorld& w = groupsWorld();
    double parseMs = 0, readMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        prepare();
        // Runs events still waiting from before or from prepare, so they do not mix with those of
        // the answer.
        w.loop.runPending();
        state.ResumeTiming();
        auto start = Clock::now();
        auto stanza = groupsBenchParse(text);
        parseMs += groupsBenchMs(start);
        start = Clock::now();
        // The client's IQ dispatch: the handler registered for the namespace.
        w.onProxy([&] {
            auto client = w.proxy->client();
            // The stanza stays owned by this function during the call. If the client is gone
            // nothing is read, and check reports it.
            if (client) client->processTag(stanza.get());
        });
        // Includes the hop to the proxy queue and back, since onProxy waits for the block.
        readMs += groupsBenchMs(start);
        state.PauseTiming();
        // Freed while the timer is paused, so the cost of releasing the tree is in neither figure.
        stanza.reset();
        w.loop.runPending();
        if (!check()) state.SkipWithError("the answer was not taken in");
        state.ResumeTiming();
    }
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["parse_ms"] = parseMs / n;
    state.counters["read_ms"] = readMs / n;
    state.counters["answer_KB"] = static_cast<double>(text.size()) / 1e3;
}

// The directory is emptied before each pass, so each of the 2,000 groups needs a new node. Left in
// place, the second pass would measure updates of known groups.
void BM_GroupListAnswer_2000(benchmark::State& state) {
    const std::string text = groupListAnswer(2000);
    runAnswer(
        state, text, [] { XmppToolkit::instance()->directory().setGroups({}, {}); },
        [] { return XmppToolkit::instance()->directory().groupsById().size() == 2000; });
    XmppToolkit::instance()->directory().setGroups({}, {});
}
BENCHMARK(BM_GroupListAnswer_2000)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_GroupConfigAnswer_500(benchmark::State& state) {
    const std::string text = groupConfigAnswer(7, 500);
    // Declared outside so that prepare and check share it. check looks at this very node, so the
    // pass succeeds only if the answer fills the cached group and does not put another in its
    // place.
    std::shared_ptr<GroupNode> group;
    runAnswer(
        state, text,
        [&] {
            // Id g7 has to match the 7 given to groupConfigAnswer. The new group starts without
            // members, so reaching 500 proves that this pass added them.
            group = groupsBenchGroup(7, 0);
            XmppToolkit::instance()->directory().setGroups({group}, {{"g7", group}});
        },
        [&] { return group->memberlist().size() == 500; });
    XmppToolkit::instance()->directory().setGroups({}, {});
}
BENCHMARK(BM_GroupConfigAnswer_500)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_DiscussDetailAnswer_500(benchmark::State& state) {
    const std::string text = discussDetailAnswer(7, 500);
    // Works like the group case: each pass caches a new d7 without members, and check counts the
    // members of that same node afterwards.
    std::shared_ptr<DiscussNode> node;
    runAnswer(
        state, text,
        [&] {
            node = DiscussNode::init();
            node->setDiscussid(std::string("d7"));
            node->setDiscusstopic(std::string("Topic 7"));
            XmppToolkit::instance()->directory().setDiscussions({node}, {{"d7", node}});
        },
        [&] { return node->memberlist().size() == 500; });
    XmppToolkit::instance()->directory().setDiscussions({}, {});
}
BENCHMARK(BM_DiscussDetailAnswer_500)->Unit(benchmark::kMillisecond)->Iterations(50);

// ---- 4. the search ----

constexpr int kSearchContacts = 50000;
constexpr int kSearchGroups = 2000;
constexpr int kSearchDiscussions = 2000;

// Fills the directory once per process; later calls return at the flag. The function has no
// locking and relies on being called from the benchmark thread.
void groupsBenchFillSearch() {
    static bool filled = false;
    if (filled) return;
    filled = true;
    static const char* const surnames[] = {"张", "李", "王", "陈", "刘", "赵", "孙", "周", "黄", "郭", "何", "高"};
    static const char* const given[] = {"三",   "四", "小明", "静", "德华", "敏", "悟空",
                                        "杰伦", "蓉", "靖",   "伟", "芳",   "强", "丽"};
    static const char* const teams[] = {"项目组", "市场部", "研发中心", "Sales", "Support", "周会", "Lunch"};
    auto toolkit = XmppToolkit::instance();
    // The fixed seed gives the same sequence of draws in each run, so hit counts can be compared
    // between runs.
    std::mt19937 rng(7);
    for (int i = 0; i < kSearchContacts; ++i) {
        auto node = toolkit->createUserNode("user" + std::to_string(i) + "#corp@" + kDomain);
        node->setShowname(std::string(surnames[rng() % std::size(surnames)]) + given[rng() % std::size(given)]);
        // The sum lies between 100000000 and 999999999, so it has nine digits each time and each
        // number comes to eleven digits starting with 13. The digit queries in
        // BM_SearchPerKeystroke depend on that start.
        node->setMobi("13" + std::to_string(100000000 + rng() % 900000000));
        node->setUserid("user" + std::to_string(i));
        // One contact in five goes to the 13 friend groups: contact 4 is in Group4, contact 14 in
        // Group1. The other 40,000 are spread over departments by i % 200, so contact 203 lands in
        // Dept3$3.
        if (i % 5 == 4)
            node->setGroupItems({"Friends::Group" + std::to_string(i % 13)});
        else
            node->setGroupItems(
                {"Enterprise Address List(Reserve)::Dept" + std::to_string(i % 200) + "$" + std::to_string(i % 200)});
    }
    XmppToolkit::GroupArray groups;
    XmppToolkit::GroupMap groupsById;
    for (int g = 0; g < kSearchGroups; ++g) {
        auto group = GroupNode::init();
        group->setGroupid("g" + std::to_string(g));
        group->setGroupname(std::string(teams[rng() % std::size(teams)]) + " " + std::to_string(g));
        groupsById[*group->groupid()] = group;
        groups.push_back(group);
    }
    toolkit->directory().setGroups(std::move(groups), std::move(groupsById));
    XmppToolkit::DiscussArray discussions;
    XmppToolkit::DiscussMap discussionsById;
    for (int d = 0; d < kSearchDiscussions; ++d) {
        auto node = DiscussNode::init();
        node->setDiscussid("d" + std::to_string(d));
        node->setDiscusstopic(std::string(surnames[rng() % std::size(surnames)]) + given[rng() % std::size(given)] +
                              "、" + surnames[rng() % std::size(surnames)] + given[rng() % std::size(given)]);
        discussionsById[*node->discussid()] = node;
        discussions.push_back(node);
    }
    toolkit->directory().setDiscussions(std::move(discussions), std::move(discussionsById));
    // Setting names queues pinyin jobs. Waiting for them here means that queries typed in Latin
    // letters can find Chinese names from the first keystroke, and that no job runs beside the
    // measured searches.
    KXCoreManager::sharedInstance()->pinyinQueue()->theDispatchCallbackQueue()->sync([] {});
    toolkit->buildOrganisationTree();
}

void BM_SearchPerKeystroke(benchmark::State& state) {
    GroupsBenchWorld& w = groupsWorld();
    groupsBenchFillSearch();
    std::vector<std::string> keys;
    // Each prefix stands for one keystroke: zhan gives z, zh, zha and zhan. The seven words make
    // 29 keys, and the digits below add 8.
    for (const char* word : {"zhan", "liud", "wang", "xiang", "user", "sale", "zhou"})
        for (std::size_t n = 1; n <= std::string(word).size(); ++n) keys.emplace_back(word, n);
    // Starts at three digits because one or two would be common to every number from the fill,
    // which all begin with 13.
    for (const char* digits : {"138123", "135000"})
        for (std::size_t n = 3; n <= 6; ++n) keys.emplace_back(digits, n);
    std::vector<double> times, contactMs, groupMs, discussMs;
    double hits = 0, groupHits = 0, discussHits = 0;
    for (auto _ : state) {
        // One iteration is the whole series of 37 keys, and each key is searched a second time in
        // parts. The time the library prints per iteration is therefore not a keystroke; the
        // counters are.
        for (const std::string& key : keys) {
            std::vector<std::shared_ptr<BaseNode>> a1, a2, a3;
            std::vector<std::shared_ptr<GroupNode>> a4;
            std::vector<std::shared_ptr<DiscussNode>> a5;
            std::vector<std::shared_ptr<SAASAppNode>> a6;
            const auto start = Clock::now();
            w.proxy->search(key, a1, a2, a3, a4, a5, a6);
            times.push_back(groupsBenchMs(start));
            // The parts alone, with the same normalised key.
            bool digitsOnly = false;
            // Normalising happens outside the timed parts. The parts also run right after the full
            // search over the same data, so they can find it already in the processor's caches.
            const std::string normal = XmppProxy::normalizeQuery(key, &digitsOnly);
            std::vector<std::shared_ptr<BaseNode>> b1, b2;
            std::vector<std::shared_ptr<GroupNode>> b4;
            std::vector<std::shared_ptr<DiscussNode>> b5;
            auto part = Clock::now();
            XmppToolkit::instance()->searchContacts(normal, b1, b2, digitsOnly);
            contactMs.push_back(groupsBenchMs(part));
            part = Clock::now();
            w.proxy->groupIqHandler()->searchGroups(normal, b4, digitsOnly);
            groupMs.push_back(groupsBenchMs(part));
            part = Clock::now();
            w.proxy->discussHandler()->searchDiscussions(normal, b5, digitsOnly);
            discussMs.push_back(groupsBenchMs(part));
            // Hits are taken from the full search, not from the parts, and only a1, a2, a4 and a5
            // enter the counts.
            hits += static_cast<double>(a1.size() + a2.size());
            groupHits += static_cast<double>(a4.size());
            discussHits += static_cast<double>(a5.size());
        }
    }
    std::sort(times.begin(), times.end());
    const double count = static_cast<double>(times.size());
    state.counters["keystrokes"] = count;
    // times cannot be empty here, as there are keys and the iterations are fixed at five. With 185
    // samples the median is at index 92.
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    state.counters["max_ms"] = times.back();
    // Each part is sorted by itself, so its 99th percentile may come from a different key than
    // that of the others, and the three do not add up to p99_ms.
    for (auto* part : {&contactMs, &groupMs, &discussMs}) std::sort(part->begin(), part->end());
    // One index serves all three parts, since each vector gets one entry per key just as times
    // does. For 185 samples it is 183, the second largest.
    const std::size_t p99 = std::min(times.size() - 1, times.size() * 99 / 100);
    state.counters["contacts_p99_ms"] = contactMs[p99];
    state.counters["groups_p99_ms"] = groupMs[p99];
    state.counters["discussions_p99_ms"] = discussMs[p99];
    state.counters["contact_hits_per_key"] = hits / count;
    state.counters["group_hits_per_key"] = groupHits / count;
    state.counters["discuss_hits_per_key"] = discussHits / count;
}
BENCHMARK(BM_SearchPerKeystroke)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- 5. GROUP/JOIN notifications ----

constexpr int kJoinNotices = 10000;
constexpr int kJoinGroups = 100;
constexpr int kJoinMembers = 100;

void BM_GroupJoinNotifications(benchmark::State& state) {
    GroupsBenchWorld& w = groupsWorld();
    std::vector<std::string> notices;
    for (int i = 0; i < kJoinNotices; ++i) {
        // The notices go round the groups, so each receives 100. The addresses are unique over all
        // 10,000, so each notice is a real addition and a group grows from 100 members to 200.
        const int group = i % kJoinGroups;
        const std::string jid = "new" + std::to_string(i) + "@" + kDomain;
        // The message comes from the bare group address, without a sender in the resource, and the
        // new member is described by the item in the x element. The namespace is taken from the
        // handler's constant, so the two cannot drift apart.
        notices.push_back("<message from='g" + std::to_string(group) + "@" + kGroupDomain + "' to='" + w.ownJid +
                          "' type='groupchat'><body>n</body><subject>GROUP/JOIN</subject><x xmlns='" +
                          im_groupiq::kNamespace + "'><item jid='" + jid +
                          "' subscription='subscribed'><field var='nick'><value>New " + std::to_string(i) +
                          "</value></field></item></x></message>");
    }
    const auto reads = groupsBenchReads(notices);
    double readMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The same notices are fed in each pass, so the groups are built anew each time. Otherwise
        // the members would already be there from the second pass on.
        groupsBenchCacheGroups(kJoinGroups, kJoinMembers);
        w.proxy->taskLists().clear();
        w.loop.runPending();
        // Zeroed after the loop has run its left-over events, so only joins of this pass count
        // towards the wait.
        w.groupEvents->newMembers = 0;
        state.ResumeTiming();
        const auto start = Clock::now();
        for (const std::string& read : reads) w.feed(read);
        // Covers reading the notices on the proxy queue only. Handing the events to the delegate
        // comes after it and is part of the benchmark's time, but not of read_ms.
        readMs += groupsBenchMs(start);
        const bool delivered =
            w.loop.runUntil([&] { return w.groupEvents->newMembers >= static_cast<std::size_t>(kJoinNotices); },
                            std::chrono::seconds(60));
        state.PauseTiming();
        if (!delivered) state.SkipWithError("a notification was not delivered");
        state.ResumeTiming();
    }
    XmppToolkit::instance()->directory().setGroups({}, {});
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.SetItemsProcessed(state.iterations() * kJoinNotices);
    state.counters["notifications_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kJoinNotices, benchmark::Counter::kIsRate);
    state.counters["read_ms"] = readMs / n;
}
// Wall time makes notifications_per_second include the time this thread spends waiting for the
// proxy queue.
BENCHMARK(BM_GroupJoinNotifications)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
