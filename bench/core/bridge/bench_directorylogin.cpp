// The core's login with a 50,000-contact roster against the fake service
// (the organisation of bench_orgtree, tests/core/orggenerator.h): XmppProxy
// from the login call to the second OnRoster: (the tree built and handed to
// the application), its heartbeat driven back to back by a test main loop,
// and then the roster cache written on the default queue.
//
// Counters: wall_ms (login to the second OnRoster:, the service's own work
// on the roster included), client_cpu_ms (this process's CPU time over the
// same span, every thread), ticks (heartbeats it took; the running client
// waits up to 50 ms for each), cache_ms (from the second OnRoster: until the
// cache file is written), write_ms (one cachedRosterMap of the same map,
// timed alone), file_MB. The peer, BM_LibraryLogin, is the bare library
// client's login to the same account and roster: connect to onConnect.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/bridge/globalconfig.h"
#include "core/bridge/imxmppdelegatecenter.h"
#include "core/bridge/kxcoremanager.h"
#include "core/bridge/xmppproxy.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/utility/kxdispatchqueue.h"
#include "platform/dispatchqueue.h"
#include "platform/testmainloop.h"
#include "tests/core/orgservice.h"
#include "tests/support/fakeservice.h"
#include "tests/support/temphome.h"
#include "xmpp/client/client.h"
#include "xmpp/im/rostermanager.h"
#include "xmpp/stream/connectionlistener.h"
#include "xmpp/stream/connectiontcpclient.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Adds user and system time in milliseconds: seconds are scaled by 1e3 and microseconds divided by
// 1e3, so 1 s and 250,000 us give 1,250. Only differences between two readings mean anything here.
double processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Members are built in declaration order: the temporary home exists before the roster service
// starts, and the three references bind to parts of roster, so roster must stay declared above
// them.
struct LoginWorld {
    TempHomeFolder home{"bench-directorylogin"};
    orggen::RosterService roster{orggen::largeDirectoryShape(), "bench-directorylogin", "v50k"};
    const orggen::Organisation& org = roster.org;
    const std::string& account = roster.account;
    kxtest::FakeService& service = roster.service;
};

// Both benchmarks call this before their loops, so the organisation is generated once and its cost
// stays out of the measured spans.
LoginWorld& loginWorld() {
    static LoginWorld* world = new LoginWorld;  // the service stops with the process's end
    return *world;
}

// Ignores what it is handed and only counts rosters; the login loop polls that count until it
// reaches 2.
class RosterEvents : public RVRosterProtocol {
public:
    void OnRoster(const BaseNodeList&) override { rosters.fetch_add(1); }
    void OnPresenceChange(const std::shared_ptr<BaseNode>&, bool) override {}
    std::atomic<int> rosters{0};
};

// The empty block acts as a barrier: on a serial queue, sync returns only after the blocks queued
// earlier have finished.
void syncQueue(const KXCoreManager::QueueRef& queue) {
    queue->theDispatchCallbackQueue()->sync([] {});
}

void BM_DirectoryLogin(benchmark::State& state) {
    LoginWorld& w = loginWorld();
    platform::TestMainLoop loop;
    // Declared after loop, so the scope ends before the loop it refers to is destroyed.
    platform::TestMainLoop::Scope scope(loop);
    auto core = KXCoreManager::sharedInstance();
    auto proxy = XmppProxy::instance();
    GlobalConfig::instance().setLoginServer("127.0.0.1");
    GlobalConfig::instance().setPort(w.service.xmppPort());
    core->setUserName(w.account);
    core->setWantsPresence(1);
    auto* centre = imXmppDelegateCenter::instance();
    double wallMs = 0, cpuMs = 0, cacheMs = 0, writeMs = 0, ticks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration must start cold. The proxy is reset first, then the queues are drained so
        // that work already posted to them finishes before the toolkit goes away.
        XmppProxy::resetForTesting();
        for (auto queue : {core->invokeQueue(), core->defualtQueue(), core->proxyQueue()}) syncQueue(queue);
        XmppToolkit::destroyInstance();
        // Without this, the second iteration would start with the roster file that the first one
        // left behind.
        if (const auto file = core->rosterMapCachedFilePath()) std::filesystem::remove(*file);
        // A fresh object per iteration starts the count at zero, so rosters from an earlier login
        // cannot satisfy the wait.
        auto events = std::make_shared<RosterEvents>();
        centre->setRosterDelegate(events);
        loop.runPending();
        state.ResumeTiming();

        const double cpuStart = processCpuMs();
        const auto start = Clock::now();
        bool started = false;
        // Login runs on the proxy's own queue. Capturing started by reference works because sync
        // returns only after the block has run; if it stays false, the loop below is skipped and
        // the run ends with an error.
        core->proxyQueue()->theDispatchCallbackQueue()->sync(
            [&] { started = proxy->login(w.account, "secret", 1, true); });
        int tick = 0;
        // The tick limit keeps a missing roster from hanging the run: 20,000 ticks of 50 ms are
        // 1,000 s of loop time.
        while (started && events->rosters.load() < 2 && tick < 20000) {
            // One pass moves a heartbeat all the way through: advancing the loop fires the timer,
            // then the proxy and socket queues are drained. The proxy queue is drained again for
            // anything the socket work handed back to it, and runPending delivers what was posted
            // to the main loop.
            loop.advance(50ms);
            syncQueue(core->proxyQueue());
            syncQueue(core->socketQueue());
            syncQueue(core->proxyQueue());
            loop.runPending();
            ++tick;
        }
        // Ends the login span and opens the cache span, which closes once the default queue has
        // drained.
        const auto built = Clock::now();
        const double cpuEnd = processCpuMs();
        syncQueue(core->defualtQueue());
        const auto cached = Clock::now();

        state.PauseTiming();
        if (events->rosters.load() < 2) {
            state.SkipWithError("no second OnRoster:");
            break;
        }
        // An incomplete tree would make the login look faster than it is, so the map must hold as
        // many contacts as the organisation has people.
        const auto map = XmppToolkit::instance()->rosterMapSnapshot();
        if (map.size() != w.org.people.size()) {
            state.SkipWithError("the roster map is incomplete");
            break;
        }
        // Called directly on this thread with the snapshot already taken, so neither queue waiting
        // nor the copying of the map is counted.
        const auto writeStart = Clock::now();
        core->cachedRosterMap(map, std::string("v50k"));
        writeMs += std::chrono::duration<double, std::milli>(Clock::now() - writeStart).count();
        wallMs += std::chrono::duration<double, std::milli>(built - start).count();
        cpuMs += cpuEnd - cpuStart;
        cacheMs += std::chrono::duration<double, std::milli>(cached - built).count();
        ticks += tick;
        // Logout goes through the proxy queue like the login, and is finished before the delegate
        // is dropped and the leftover main loop work is run.
        core->proxyQueue()->theDispatchCallbackQueue()->sync([&] { proxy->logoutQuietly(); });
        centre->setRosterDelegate(nullptr);
        loop.runPending();
        state.ResumeTiming();
    }
    XmppProxy::resetForTesting();
    XmppToolkit::destroyInstance();
    // The floor of 1 keeps the averages below from dividing by zero.
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["wall_ms"] = wallMs / n;
    state.counters["client_cpu_ms"] = cpuMs / n;
    state.counters["ticks"] = ticks / n;
    state.counters["cache_ms"] = cacheMs / n;
    state.counters["write_ms"] = writeMs / n;
    if (const auto file = core->rosterMapCachedFilePath())
        state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(*file)) / 1e6;
}
// Much of the work happens on other threads, so elapsed time is reported instead of the benchmark
// thread's CPU time.
BENCHMARK(BM_DirectoryLogin)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The fields are plain, not atomic, so the callbacks have to arrive on the thread that polls them
// in the receive loop.
class LibraryLoginFlag : public xmpp::ConnectionListener {
public:
    void onConnect() override { connected = true; }
    void onDisconnect(xmpp::ConnectionError reason) override { disconnected = reason; }
    void onRealName(const std::string&) override {}
    bool onCertificate(const xmpp::CertificateInfo&) override { return true; }
    bool connected = false;
    int disconnected = 0;
};

void BM_LibraryLogin(benchmark::State& state) {
    LoginWorld& w = loginWorld();
    double cpuMs = 0;
    for (auto _ : state) {
        const double cpuStart = processCpuMs();
        // Declared before the client, so the listener outlives the client that holds its address.
        LibraryLoginFlag flag;
        xmpp::Client client(xmpp::JID(w.account + "@" + w.service.domain() + "/desk"), "secret", w.service.xmppPort());
        // The JID carries the service's domain while the socket goes straight to the loopback
        // address.
        client.setConnection(
            new xmpp::ConnectionTCPClient(&client, client.logInstance(), "127.0.0.1", w.service.xmppPort()));
        client.addConnectionListener(&flag);
        const bool ok = client.connect(false);
        // The wait ends at login, at a disconnect with a nonzero reason, or at this deadline,
        // which is checked only between recv calls.
        const auto deadline = Clock::now() + 120s;
        while (ok && !flag.connected && !flag.disconnected && Clock::now() < deadline) client.recv(100000);
        cpuMs += processCpuMs() - cpuStart;
        state.PauseTiming();
        // Read before disconnecting, so the check sees the roster as the login left it.
        const bool whole = flag.connected && client.rosterManager()->roster().size() == w.org.people.size();
        client.disconnect(xmpp::ConnUserDisconnected);
        state.ResumeTiming();
        if (!whole) {
            state.SkipWithError("no onConnect with the whole roster");
            break;
        }
    }
    state.counters["client_cpu_ms"] =
        cpuMs / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}
BENCHMARK(BM_LibraryLogin)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
