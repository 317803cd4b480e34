// The toolkit's two bulk paths over a 50,000-contact roster with pinyin maps:
//
// - searchContacts as the user types: keystrokes of 1 to 4 letters (name and
//   pinyin search) and of 3 to 6 digits (mobile-number search), each timed on
//   its own on this one thread; counters p99_ms and max_ms per keystroke.
// - markAllOffline with every contact online: the core step itself
//   (core_ms) and the time the main loop then needs to hand the 50,000
//   OnPresenceChange events to a delegate that does nothing (drain_ms).
// - searchContacts right after one contact's user id changed: p50 and max.
// - For comparison, the node contract's name and pinyin test alone over the
//   same contacts (per pass over all of them).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "core/bridge/imxmppdelegatecenter.h"
#include "core/bridge/kxcoremanager.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/model/basenode.h"
#include "core/utility/kxdispatchqueue.h"
#include "platform/dispatchqueue.h"
#include "platform/testmainloop.h"
#include "xmpp/im/rosteritem.h"
#include "xmpp/xml/servicedomain.h"

namespace {

constexpr int kContacts = 50000;
using Clock = std::chrono::steady_clock;

const char* const kSurnames[] = {"张", "李", "王", "陈", "刘", "赵", "孙", "周", "黄", "郭", "何", "高"};
const char* const kGiven[] = {"三",   "四", "小明", "静", "德华", "敏", "悟空",
                              "杰伦", "蓉", "靖",   "伟", "芳",   "强", "丽"};

void drain(const std::shared_ptr<platform::DispatchQueue>& queue) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    queue->async([&] {
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_one();
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return done; });
}

std::string jidOf(int i) { return "user" + std::to_string(i) + "#corp@" + xmpp::SERVICE_DOMAIN; }

// The roster: names from the tables above, mobile numbers 13xxxxxxxxx,
// four contacts in five under the enterprise root in 200 departments.
struct World {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    std::shared_ptr<XmppToolkit> toolkit = XmppToolkit::init({});

    World() {
        std::mt19937 rng(7);
        for (int i = 0; i < kContacts; ++i) {
            auto node = toolkit->createUserNode(jidOf(i));
            node->setShowname(std::string(kSurnames[rng() % std::size(kSurnames)]) + kGiven[rng() % std::size(kGiven)]);
            node->setMobi("13" + std::to_string(100000000 + rng() % 900000000));
            node->setUserid("user" + std::to_string(i));
            if (i % 5 == 4) {
                node->setGroupItems({"Friends::Group" + std::to_string(i % 13)});
            } else {
                node->setGroupItems({"Enterprise Address List(Reserve)::Dept" + std::to_string(i % 200) + "$" +
                                     std::to_string(i % 200)});
            }
        }
        drain(KXCoreManager::sharedInstance()->pinyinQueue()->theDispatchCallbackQueue());
        toolkit->buildOrganisationTree();
    }
};

World& world() {
    static World* instance = new World;
    return *instance;
}

void BM_SearchAsTheUserTypes(benchmark::State& state) {
    World& w = world();
    std::vector<std::pair<std::string, bool>> keys;
    for (const char* word : {"zhan", "liud", "wang", "chen", "user", "guoj"}) {
        for (std::size_t n = 1; n <= 4; ++n) keys.emplace_back(std::string(word, n), false);
    }
    for (const char* digits : {"138123", "135000", "139876", "130555"}) {
        for (std::size_t n = 3; n <= 6; ++n) keys.emplace_back(std::string(digits, n), true);
    }
    std::vector<double> times;
    std::size_t hits = 0;
    for (auto _ : state) {
        for (const auto& [key, digitsOnly] : keys) {
            XmppToolkit::NodeArray org, friends;
            const auto start = Clock::now();
            w.toolkit->searchContacts(key, org, friends, digitsOnly);
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            hits += org.size() + friends.size();
        }
    }
    std::sort(times.begin(), times.end());
    state.counters["keystrokes"] = static_cast<double>(times.size());
    state.counters["p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    state.counters["max_ms"] = times.back();
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["hits_per_key"] = static_cast<double>(hits) / static_cast<double>(times.size());
}
BENCHMARK(BM_SearchAsTheUserTypes)->Unit(benchmark::kMillisecond)->Iterations(5);

// A keystroke right after a contact's search texts changed (a new user id
// here): the search's copy of the texts is made again first.
void BM_SearchAfterAChange(benchmark::State& state) {
    World& w = world();
    const auto contacts = w.toolkit->orgContacts();
    std::vector<double> times;
    std::size_t round = 0;
    for (auto _ : state) {
        contacts[round % contacts.size()]->setUserid("changed" + std::to_string(round));
        ++round;
        XmppToolkit::NodeArray org, friends;
        const auto start = Clock::now();
        w.toolkit->searchContacts("zha", org, friends, false);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["max_ms"] = times.back();
}
BENCHMARK(BM_SearchAfterAChange)->Unit(benchmark::kMillisecond)->Iterations(20);

// For comparison: the node contract's name and pinyin test alone over the
// same contacts, the floor under every keystroke above.
void BM_NameTestAlone(benchmark::State& state) {
    World& w = world();
    const auto contacts = w.toolkit->orgContacts();
    const auto friends = w.toolkit->friendContacts();
    const OptionalText key = std::string("zha");
    std::size_t hits = 0;
    for (auto _ : state) {
        for (const auto* list : {&contacts, &friends}) {
            for (const auto& node : *list) hits += node->isHitKey(key) ? 1 : 0;
        }
    }
    benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_NameTestAlone)->Unit(benchmark::kMillisecond)->Iterations(40);

class NullRosterDelegate : public RVRosterProtocol {
public:
    void OnPresenceChange(const std::shared_ptr<BaseNode>&, bool) override { ++calls; }
    std::atomic<int> calls{0};
};

void BM_MarkAllOffline(benchmark::State& state) {
    World& w = world();
    auto* centre = imXmppDelegateCenter::instance();
    double coreMs = 0, drainMs = 0;
    for (auto _ : state) {
        centre->setRosterDelegate(nullptr);
        for (int i = 0; i < kContacts; ++i) {
            const xmpp::RosterItem item{xmpp::JID(jidOf(i)), ""};
            w.toolkit->handleRosterPresence(item, "pc", xmpp::PresenceAvailable, "", "", "", "");
        }
        if (w.toolkit->onlineContacts().size() != static_cast<std::size_t>(kContacts)) {
            state.SkipWithError("contacts did not come online");
            break;
        }
        auto delegate = std::make_shared<NullRosterDelegate>();
        centre->setRosterDelegate(delegate);

        const auto start = Clock::now();
        w.toolkit->markAllOffline();
        const auto marked = Clock::now();
        const bool drained =
            w.loop.runUntil([&] { return delegate->calls.load() == kContacts; }, std::chrono::seconds(60));
        const auto end = Clock::now();
        if (!drained) {
            state.SkipWithError("events were not delivered");
            break;
        }
        coreMs += std::chrono::duration<double, std::milli>(marked - start).count();
        drainMs += std::chrono::duration<double, std::milli>(end - marked).count();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    centre->setRosterDelegate(nullptr);
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["core_ms"] = coreMs / n;
    state.counters["drain_ms"] = drainMs / n;
}
BENCHMARK(BM_MarkAllOffline)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
