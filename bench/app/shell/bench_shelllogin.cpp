// Sign-in with a 5,000-person roster against the fake service on loopback,
// the core's heartbeat driven back to back by a test main loop (as in
// bench_directorylogin):
//
// BM_LoginWindowSignIn: KXLoginWindow (a fake view holding the account and
//   password, the real core through KXCoreLoginCore, saved accounts in a
//   temporary store) from onSignin() to the "onLoginOk" notification.
// BM_CoreLogin (the peer): the core alone, XmppProxy::login to the login
//   delegate's LoginResult.
//
// Counter median_ms over the iterations; ticks (heartbeats it took).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/kxlogincore.h"
#include "app/shell/kxloginwindow.h"
#include "app/shell/kxshellnotices.h"
#include "app/storage/kxuserstorage.h"
#include "app/storage/services/kxservicecenter.h"
#include "app/storage/services/kxuserdbservice.h"
#include "core/bridge/delegateprotocols.h"
#include "core/bridge/globalconfig.h"
#include "core/bridge/imxmppdelegatecenter.h"
#include "core/bridge/kxcoremanager.h"
#include "core/bridge/xmppproxy.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/utility/kxdispatchqueue.h"
#include "platform/dispatchqueue.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/testmainloop.h"
#include "platform/userdefaults.h"
#include "tests/app/shell/kxlogintestsupport.h"
#include "tests/core/orgservice.h"
#include "tests/support/fakeservice.h"
#include "tests/support/temphome.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Both benchmarks sign in to one shared fake organisation and differ in what starts the login and
// what counts as its end. Each iteration resets the process-wide core, attaches a listener, starts
// the login and lets shellLoginDrive advance virtual time until the listener has its answer. It
// then logs out and detaches the listener before the next reset. This order matters because the
// proxy, toolkit, configuration and delegate centre are singletons that carry state from one
// iteration into the next.
orggen::Shape shellLoginWorldShape() {
    orggen::Shape shape;
    shape.people = 5000;
    shape.departments = 300;
    shape.maxDepth = 4;
    shape.largest = 600;
    return shape;
}

// The references at the end bind to parts of roster, so roster has to be declared before them.
struct ShellLoginWorld {
    TempHomeFolder home{"bench-shelllogin"};
    orggen::RosterService roster{shellLoginWorldShape(), "bench-shelllogin", "v5k"};
    const orggen::Organisation& org = roster.org;
    const std::string& account = roster.account;
    kxtest::FakeService& service = roster.service;
};

// Built on the first call, which both benchmarks make ahead of their loops, so generating the
// organisation is not timed. Later calls return the same world.
ShellLoginWorld& shellLoginWorld() {
    static ShellLoginWorld* world = new ShellLoginWorld;  // the service stops with the process's end
    return *world;
}

// Returns once the empty block has run, so on a queue that works in order everything queued
// earlier is finished too.
void shellLoginSync(const KXCoreManager::QueueRef& queue) {
    queue->theDispatchCallbackQueue()->sync([] {});
}

// Clears the core between iterations and points it at the service.
void shellLoginReset(platform::TestMainLoop& loop) {
    ShellLoginWorld& w = shellLoginWorld();
    auto core = KXCoreManager::sharedInstance();
    // The proxy is reset first, then the queues are drained, so that work still under way ends
    // before the toolkit is destroyed.
    XmppProxy::resetForTesting();
    for (auto queue : {core->invokeQueue(), core->defualtQueue(), core->proxyQueue()}) shellLoginSync(queue);
    XmppToolkit::destroyInstance();
    GlobalConfig::instance().setLoginServer("127.0.0.1");
    GlobalConfig::instance().setPort(w.service.xmppPort());
    // Delivers what the drained queues posted to the main loop, so that it does not reach the next
    // login.
    loop.runPending();
}

// Drives the core until done() or about 1,000 s of virtual heartbeats.
template <typename Done>
int shellLoginDrive(platform::TestMainLoop& loop, Done done) {
    auto core = KXCoreManager::sharedInstance();
    int tick = 0;
    loop.runPending();
    while (!done() && tick < 20000) {
        // Moves the test clock on without sleeping, so the measured time is work done and not
        // waiting for heartbeats.
        loop.advance(50ms);
        // The proxy queue is waited for on both sides of the socket queue: work may pass from
        // proxy to socket, and its outcome back to the proxy. Pending main loop tasks run last, so
        // done() sees the results of this tick.
        shellLoginSync(core->proxyQueue());
        shellLoginSync(core->socketQueue());
        shellLoginSync(core->proxyQueue());
        loop.runPending();
        ++tick;
    }
    // Reaching the limit also returns normally, with 20000, so callers check their own result and
    // not this count.
    return tick;
}

double shellLoginMedian(std::vector<double> samples) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    // For the seven iterations this is index 3, the true middle; an even count gives the upper of
    // the two middle values.
    return samples[samples.size() / 2];
}

void shellLoginLogout(platform::TestMainLoop& loop) {
    // The synchronous call finishes the logout on the proxy's own queue before the main loop runs
    // what it posted and before the caller detaches the delegate.
    KXCoreManager::sharedInstance()->proxyQueue()->theDispatchCallbackQueue()->sync(
        [] { XmppProxy::instance()->logoutQuietly(); });
    loop.runPending();
}

void BM_LoginWindowSignIn(benchmark::State& state) {
    ShellLoginWorld& w = shellLoginWorld();
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope(loop);
    platform::UserDefaults defaults(w.home.root() + "/config/kx.plist");
    KXServiceCenter center(defaults);
    auto storage = KXUserStorage::openInFolder(w.home.root());
    KXUserDBService userDB(storage.get());
    bool announced = false;
    auto& centre = platform::NotificationCenter::defaultCenter();
    // One observer serves all iterations and is removed after the loop, because it refers to the
    // local flag.
    const auto token =
        platform::observe<KXLoginDidSucceed>(centre, [&](const KXLoginDidSucceed&) { announced = true; });
    std::vector<double> samples;
    double ticks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        shellLoginReset(loop);
        KXCoreLoginCore core;
        kxshelltest::FakeLoginView view;
        kxshelltest::FakeAlerts alerts;
        KXLoginWindow::Environment env;
        env.core = &core;
        env.userDB = &userDB;
        env.serviceCenter = &center;
        env.defaults = &defaults;
        env.alerts = &alerts;
        auto window = std::make_unique<KXLoginWindow>(env);
        window->setView(&view);
        window->awakeFromNib();
        loop.runPending();
        // Filled in after awakeFromNib and its pending tasks, so these values replace whatever the
        // window put in the fields.
        view.account = w.account;
        view.password = "secret";
        // A flag left true by the previous iteration would end the drive at once, with no login
        // measured.
        announced = false;
        state.ResumeTiming();

        const auto start = Clock::now();
        window->onSignin();
        const int tick = shellLoginDrive(loop, [&] { return announced; });
        // Taken before the clean-up, so logout and the window's destruction are not in the sample.
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

        state.PauseTiming();
        shellLoginLogout(loop);
        imXmppDelegateCenter::instance()->setLoginDelegate(nullptr);
        // The window goes while the core, view and alerts it points to still exist, and the tasks
        // left over run afterwards.
        window.reset();
        loop.runPending();
        state.ResumeTiming();
        if (!announced) {
            state.SkipWithError("no onLoginOk");
            break;
        }
        samples.push_back(ms);
        ticks += tick;
    }
    centre.removeObserver(token);
    XmppProxy::resetForTesting();
    XmppToolkit::destroyInstance();
    state.counters["median_ms"] = shellLoginMedian(samples);
    // The mean over successful iterations: 140 ticks in 7 sign-ins give 20. The max avoids
    // dividing by zero when none succeeded.
    state.counters["ticks"] = ticks / static_cast<double>(std::max<std::size_t>(samples.size(), 1));
}
BENCHMARK(BM_LoginWindowSignIn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);

// Holds 1000 until an answer arrives, and 0 is the value accepted as success. The field is atomic
// so that the callback may come on another thread than the one polling it.
class ShellLoginResult : public RVLoginProtocol {
public:
    // Inside the method the parameter hides the field of the same name, hence this->.
    void LoginResult(int result) override { this->result.store(result); }
    void onRealName(const OptionalText&) override {}
    std::atomic<int> result{1000};
};

void BM_CoreLogin(benchmark::State& state) {
    ShellLoginWorld& w = shellLoginWorld();
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope(loop);
    auto core = KXCoreManager::sharedInstance();
    std::vector<double> samples;
    double ticks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        shellLoginReset(loop);
        // A fresh listener for each iteration starts again at 1000, so an earlier answer cannot be
        // taken for the new one.
        auto delegate = std::make_shared<ShellLoginResult>();
        imXmppDelegateCenter::instance()->setLoginDelegate(delegate);
        core->setUserName(w.account);
        core->setWantsPresence(1);
        state.ResumeTiming();

        const auto start = Clock::now();
        // The login runs on the proxy's queue, and the clock is already going, so the hand-over
        // counts. Capturing w by reference is sound because the world is never destroyed.
        core->proxyQueue()->callInDispatchQueue([&w] { XmppProxy::instance()->login(w.account, "secret", 1, true); });
        // Any answer ends the drive, a refusal included; the check for 0 below tells them apart.
        const int tick = shellLoginDrive(loop, [&] { return delegate->result.load() != 1000; });
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

        state.PauseTiming();
        shellLoginLogout(loop);
        imXmppDelegateCenter::instance()->setLoginDelegate(nullptr);
        loop.runPending();
        state.ResumeTiming();
        if (delegate->result.load() != 0) {
            state.SkipWithError("no successful LoginResult");
            break;
        }
        samples.push_back(ms);
        ticks += tick;
    }
    // Leaves no proxy or toolkit behind for whatever runs next in this process.
    XmppProxy::resetForTesting();
    XmppToolkit::destroyInstance();
    state.counters["median_ms"] = shellLoginMedian(samples);
    state.counters["ticks"] = ticks / static_cast<double>(std::max<std::size_t>(samples.size(), 1));
}
BENCHMARK(BM_CoreLogin)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);

}  // namespace

BENCHMARK_MAIN();
