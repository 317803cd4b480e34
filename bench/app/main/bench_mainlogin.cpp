// Sign-in to the main window on the real core against the fake service on
// loopback, offscreen (QT_QPA_PLATFORM=offscreen unless set), on Qt's event
// loop (KXQtMainLoop) with the process's service centre and its SQLite
// stores in a temporary home. Each iteration: a new application delegate
// (its makeMainWindow makes KXMainWindowShell on a new
// KXMainWindowController, as kx does), KXLoginWindow with a fake view on
// KXCoreLoginCore signs in; the delegate's "onLoginOk" makes the window and
// shows it 2.0 s later; the window loads the stored sessions and hands the
// roster's directory to the organisation pane.
//
// BM_LoginPopulated: a 5,000-person roster, 200 stored sessions of people of
//   the roster (1 unread each). BM_LoginEmpty (the peer): a 50-person
//   roster, no stored session.
//
// Done when the window is visible, the stored sessions' load has arrived
// with every row (200, or none) and the list has painted them, the unread
// total has reached the controller, and the organisation pane holds the
// directory.
// Counters:
//   login_ms     the delay excluded: the time spent in "onLoginOk" (making
//                the window) plus the time from the delayed show's start
//                to done (median)
//   minus_delay_ms  wall from "onLoginOk" to done less 2,000 ms (median)
//   main_cpu_ms  the main thread's CPU from "onLoginOk" to done (median)
//   stall_ms     the longest gap of a 5 ms watchdog timer on the main loop
//                from "onLoginOk" to done, less 5 ms (the worst iteration)
//   rows, directory  rows listed and people under the directory's root
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/common/kxorganzationpane.h"
#include "app/common/kxsoundplayer.h"
#include "app/main/kxmainwindowcontroller.h"
#include "app/main/kxsessionlistcontroller.h"
#include "app/main/widgets/kxmainleftview.h"
#include "app/main/widgets/kxmainwindow.h"
#include "app/main/widgets/kxmainwindowshell.h"
#include "app/main/widgets/kxsessionlistview.h"
#include "app/main/widgets/kxtableview.h"
#include "app/shell/kxappdelegate.h"
#include "app/shell/kxlogincore.h"
#include "app/shell/kxloginwindow.h"
#include "app/shell/kxqtmainloop.h"
#include "app/shell/kxshellnotices.h"
#include "app/storage/kxmessagedata.h"
#include "app/storage/kxstoragenotices.h"
#include "app/storage/kxuserstorage.h"
#include "app/storage/services/kxservicecenter.h"
#include "app/storage/services/kxsessiondbservice.h"
#include "app/storage/services/kxuserdbservice.h"
#include "bench/app/main/mainbenchsupport.h"
#include "core/bridge/globalconfig.h"
#include "core/bridge/imxmppdelegatecenter.h"
#include "core/bridge/kxcoremanager.h"
#include "core/bridge/xmppproxy.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/model/basenode.h"
#include "core/utility/kxdispatchqueue.h"
#include "platform/dispatchqueue.h"
#include "platform/mainloop.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/userdefaults.h"
#include "tests/app/shell/kxlogintestsupport.h"
#include "tests/core/orgservice.h"
#include "tests/support/fakeservice.h"
#include "tests/support/jsonobject.h"
#include "tests/support/temphome.h"

namespace {

using kxmainbench::Clock;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kMainLoginShowDelay{2000};

// Qt's loop as the process's main loop; the one delayed post of 2.0 s made
// while "onLoginOk" is handled (the delayed show) is marked: showStarted
// holds when it began to run.
class MainLoginLoop final : public platform::MainLoop {
public:
    void post(Task task) override { m_loop.post(std::move(task)); }
    void postDelayed(std::chrono::milliseconds delay, Task task) override {
        if (insideLoginOk && delay == kMainLoginShowDelay) {
            m_loop.postDelayed(delay, [this, task = std::move(task)] {
                showStarted = Clock::now();
                task();
            });
            return;
        }
        m_loop.postDelayed(delay, std::move(task));
    }
    TimerId addTimer(std::chrono::milliseconds interval, bool repeats, Task task) override {
        return m_loop.addTimer(interval, repeats, std::move(task));
    }
    void cancelTimer(TimerId id) override { m_loop.cancelTimer(id); }
    bool isMainThread() const override { return m_loop.isMainThread(); }

    bool insideLoginOk = false;
    Clock::time_point showStarted{};

private:
    KXQtMainLoop m_loop;
};

class MainLoginSilentPlayer : public KXSoundPlayer {
public:
    void playResource(const std::string&) override {}
    std::uint32_t createSound(const std::string&, int& status) override {
        status = 0;
        return 1;
    }
    void playSound(std::uint32_t) override {}
    void disposeSound(std::uint32_t) override {}
};

orggen::Shape mainLoginShape(int people) {
    orggen::Shape shape;
    shape.people = people;
    shape.departments = people >= 5000 ? 300 : 8;
    shape.maxDepth = 4;
    shape.largest = people >= 5000 ? 600 : 20;
    return shape;
}

struct MainLoginWorld {
    TempHomeFolder home{"bench-mainlogin"};
    MainLoginLoop loop;
    KXServiceCenter* center = nullptr;
    std::unique_ptr<KXUserStorage> userStorage;
    std::unique_ptr<KXUserDBService> userDB;
    MainLoginSilentPlayer player;
    kxshelltest::FakeAlerts alerts;

    MainLoginWorld() {
        platform::MainLoop::install(&loop);
        center = &KXServiceCenter::defualtCenter();
        // No banners: the offscreen window is never the key window.
        center->setIsNotificationOn(false);
        userStorage = KXUserStorage::openInFolder(home.root());
        userDB = std::make_unique<KXUserDBService>(userStorage.get());
    }
};

MainLoginWorld& mainLoginWorld() {
    static MainLoginWorld* world = new MainLoginWorld;  // lives as long as the process
    return *world;
}

orggen::RosterService& mainLoginService(int people) {
    static orggen::RosterService* large = nullptr;
    static orggen::RosterService* small = nullptr;
    orggen::RosterService*& slot = people >= 5000 ? large : small;
    if (!slot) {
        slot = new orggen::RosterService(mainLoginShape(people), "bench-mainlogin", "v" + std::to_string(people));
        kxmainbench::nameAccount(*slot);
    }
    return *slot;
}

void mainLoginSyncQueue(const KXCoreManager::QueueRef& queue) {
    queue->theDispatchCallbackQueue()->sync([] {});
}

// Clears the core and points it at the service.
void mainLoginResetCore(orggen::RosterService& service) {
    auto core = KXCoreManager::sharedInstance();
    XmppProxy::resetForTesting();
    for (auto queue : {core->invokeQueue(), core->defualtQueue(), core->proxyQueue()}) mainLoginSyncQueue(queue);
    XmppToolkit::destroyInstance();
    GlobalConfig::instance().setLoginServer("127.0.0.1");
    GlobalConfig::instance().setPort(service.service.xmppPort());
    QCoreApplication::processEvents();
}

// The stored sessions of the signed-in account: `count` people of the
// roster (not the account), one unread each; none for 0.
void mainLoginStoreSessions(const orggen::Organisation& org, const std::string& account, int count) {
    auto* sessions = mainLoginWorld().center->getService<KXSessionDBService>();
    for (const KXSessionItem& stored : sessions->loadSessionList())
        sessions->deleteSessionWithJID(stored.jid().value_or(""));
    int made = 0;
    const double now = 8.0e8;
    for (const orggen::Person& person : org.people) {
        if (made == count) break;
        if (person.user == account) continue;
        sessions->updateSessionWithJID(person.jid, KXMessageData::OneToOne, "see you at ten",
                                       platform::Date{now - 60.0 * made}, 1, person.name);
        ++made;
    }
    // The store's queue has written them when it answers.
    sessions->loadSessionList();
    QCoreApplication::processEvents();
}

// The people (leaves) under the directory's departments, each once.
std::size_t mainLoginDirectorySize(const std::vector<std::shared_ptr<BaseNode>>& roots) {
    std::set<std::string> people;
    std::set<const BaseNode*> seen;
    std::vector<std::shared_ptr<BaseNode>> pending(roots.begin(), roots.end());
    while (!pending.empty()) {
        auto node = pending.back();
        pending.pop_back();
        if (!node || !seen.insert(node.get()).second) continue;
        if (node->isLeaf()) {
            people.insert(node->jid().value_or(""));
            continue;
        }
        for (auto& child : node->children()) pending.push_back(child);
    }
    return people.size();
}

// Notes the first paint of a widget that happens while rows() is what it
// should be.
class MainLoginPaintWatcher final : public QObject {
public:
    std::function<bool()> rowsListed;
    bool painted = false;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && rowsListed && rowsListed()) painted = true;
        return QObject::eventFilter(watched, event);
    }
};

struct MainLoginRun {
    bool ok = false;
    double loginMs = 0, minusDelayMs = 0, cpuMs = 0, stallMs = 0;
    int rows = 0;
    std::size_t directory = 0;
};

// One sign-in to a shown and filled main window with `sessions` stored
// rows; -1: the first sign-in, which leaves the stores as they are and
// takes any rows.
MainLoginRun mainLoginOnce(orggen::RosterService& service, int sessions) {
    MainLoginWorld& w = mainLoginWorld();
    MainLoginRun run;
    mainLoginResetCore(service);
    auto& centre = platform::NotificationCenter::defaultCenter();

    Clock::time_point loginOk{}, loginOkHandled{};
    double cpuStart = 0;
    kxmainbench::Watchdog watchdog;
    bool listLoaded = false;
    std::vector<platform::NotificationCenter::ObserverToken> tokens;
    // Before the delegate's own observation of "onLoginOk".
    tokens.push_back(platform::observe<KXLoginDidSucceed>(centre, [&](const KXLoginDidSucceed&) {
        loginOk = Clock::now();
        cpuStart = kxmainbench::threadCpuMs();
        watchdog.start();
        w.loop.insideLoginOk = true;
    }));

    std::unique_ptr<KXMainWindowController> controller;
    KXMainWindowShell* shell = nullptr;
    MainLoginPaintWatcher paints;
    paints.rowsListed = [&] { return shell && (sessions < 0 || shell->sessionList().rowCount() == sessions); };
    KXAppDelegate::Environment env;
    env.defaults = &platform::UserDefaults::standardUserDefaults();
    env.serviceCenter = w.center;
    env.alerts = &w.alerts;
    KXAppDelegate* delegatePointer = nullptr;
    env.makeMainWindow = [&]() -> std::unique_ptr<KXShellMainWindow> {
        KXMainWindowController::Environment mainEnv;
        mainEnv.serviceCenter = w.center;
        mainEnv.appDelegate = delegatePointer;
        mainEnv.soundPlayer = &w.player;
        controller = std::make_unique<KXMainWindowController>(mainEnv);
        auto made = std::make_unique<KXMainWindowShell>(nullptr, nullptr, &w.alerts, controller.get());
        made->window()->resize(1280, 800);
        shell = made.get();
        auto* listView = qobject_cast<KXSessionListView*>(made->window()->mainLeftView()->sessionListView());
        if (listView) listView->tableView()->viewport()->installEventFilter(&paints);
        return made;
    };
    auto delegate = std::make_unique<KXAppDelegate>(env);
    delegatePointer = delegate.get();
    delegate->installUserEventAndNotification();
    delegate->installProtocolsDelegate();
    tokens.push_back(platform::observe<KXLoginDidSucceed>(centre, [&](const KXLoginDidSucceed&) {
        w.loop.insideLoginOk = false;
        loginOkHandled = Clock::now();
    }));
    tokens.push_back(
        platform::observe<KXSessionListDidLoad>(centre, [&](const KXSessionListDidLoad&) { listLoaded = true; }));

    KXCoreLoginCore loginCore;
    kxshelltest::FakeLoginView view;
    KXLoginWindow::Environment loginEnv;
    loginEnv.core = &loginCore;
    loginEnv.userDB = w.userDB.get();
    loginEnv.serviceCenter = w.center;
    loginEnv.defaults = &platform::UserDefaults::standardUserDefaults();
    loginEnv.alerts = &w.alerts;
    loginEnv.appDelegate = delegate.get();
    auto login = std::make_unique<KXLoginWindow>(loginEnv);
    login->setView(&view);
    login->awakeFromNib();
    delegate->setMainWin(login.get());
    // The signed-in account's sessions, stored before the sign-in.
    if (sessions >= 0) mainLoginStoreSessions(service.org, service.account, sessions);
    view.account = service.account;
    view.password = "secret";
    w.loop.showStarted = {};

    login->onSignin();
    auto done = [&] {
        if (!shell || !listLoaded || w.loop.showStarted == Clock::time_point{}) return false;
        if (!shell->window()->isVisible() || !paints.painted) return false;
        if (sessions >= 0 && shell->sessionList().rowCount() != sessions) return false;
        if (sessions >= 0 && controller->unreadTotal() != sessions) return false;
        return !controller->organzationCtrl().organzationList().empty();
    };
    const bool finished = kxmainbench::spin(done, 30s);
    const auto end = Clock::now();
    watchdog.stop();
    if (finished) {
        run.ok = true;
        run.loginMs = kxmainbench::ms(loginOkHandled - loginOk) + kxmainbench::ms(end - w.loop.showStarted);
        run.minusDelayMs = kxmainbench::ms(end - loginOk) - static_cast<double>(kMainLoginShowDelay.count());
        run.cpuMs = kxmainbench::threadCpuMs() - cpuStart;
        run.stallMs = watchdog.stallMs();
        run.rows = shell->sessionList().rowCount();
        run.directory = mainLoginDirectorySize(controller->organzationCtrl().organzationList());
    } else {
        std::fprintf(stderr, "not done: shell %d, list loaded %d, shown %d, rows %d, total %lld, directory %zu\n",
                     shell != nullptr, listLoaded, shell && shell->window()->isVisible(),
                     shell ? shell->sessionList().rowCount() : -1,
                     controller ? static_cast<long long>(controller->unreadTotal()) : -1LL,
                     controller ? controller->organzationCtrl().organzationList().size() : 0);
    }

    // Signed out; the window, the delegate and the controller go.
    KXCoreManager::sharedInstance()->proxyQueue()->theDispatchCallbackQueue()->sync(
        [] { XmppProxy::instance()->logoutQuietly(); });
    for (auto token : tokens) centre.removeObserver(token);
    delegate->uninstallProtocolsDelegate();
    imXmppDelegateCenter::instance()->setLoginDelegate(nullptr);
    delegate.reset();
    login.reset();
    controller.reset();
    kxmainbench::spin([] { return false; }, 200ms);
    return run;
}

void mainLoginBenchmark(benchmark::State& state, int people, int sessions) {
    orggen::RosterService& service = mainLoginService(people);
    // A first sign-in makes the account's folder and stores; then the
    // stored sessions are written for the measured ones.
    mainLoginOnce(service, -1);
    std::vector<double> login, minusDelay, cpu, stall;
    MainLoginRun last;
    for (auto _ : state) {
        MainLoginRun run = mainLoginOnce(service, sessions);
        if (!run.ok) {
            state.SkipWithError("the main window did not show its rows and directory");
            break;
        }
        login.push_back(run.loginMs);
        minusDelay.push_back(run.minusDelayMs);
        cpu.push_back(run.cpuMs);
        stall.push_back(run.stallMs);
        state.SetIterationTime(run.loginMs / 1e3);
        last = run;
    }
    XmppProxy::resetForTesting();
    XmppToolkit::destroyInstance();
    state.counters["login_ms"] = kxmainbench::percentile(login, 0.5);
    state.counters["minus_delay_ms"] = kxmainbench::percentile(minusDelay, 0.5);
    state.counters["main_cpu_ms"] = kxmainbench::percentile(cpu, 0.5);
    state.counters["stall_ms"] = kxmainbench::percentile(stall, 1);
    state.counters["rows"] = last.rows;
    state.counters["directory"] = static_cast<double>(last.directory);
}

void BM_LoginPopulated(benchmark::State& state) { mainLoginBenchmark(state, 5000, 200); }
void BM_LoginEmpty(benchmark::State& state) { mainLoginBenchmark(state, 50, 0); }
BENCHMARK(BM_LoginPopulated)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);
BENCHMARK(BM_LoginEmpty)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

}  // namespace

int main(int argc, char** argv) { return kxmainbench::runOffscreen(argc, argv); }
