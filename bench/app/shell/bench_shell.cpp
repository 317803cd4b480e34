// The application's start and login window, each figure beside its peer in
// the same run:
//
// BM_ColdStartKx / BM_ColdStartMinimalQt: from starting the program to its
//   window's first paint under a private X server (Xvfb), each start with
//   fresh HOME, XDG folders and XDG_RUNTIME_DIR; kx is given
//   `--server 127.0.0.1:1` and has no saved account. Both programs write
//   "first-paint" on stdout when KX_REPORT_FIRST_PAINT=1. Counter median_ms.
// BM_IdleKx / BM_IdleMinimalQt: the same start, then VmRSS after 5 s idle
//   (rss_MiB) and the CPU the process used over the next 10 s
//   (cpu_percent of one core, utime+stime from /proc/PID/stat).
// BM_TypeAhead1000: keystrokes through KXLoginWindow's type-ahead (a fake
//   view, 1,000 accounts saved through KXUserDBService in a temporary
//   store): every prefix of 200 of the accounts typed one character at a
//   time. Counters p50_ms, p99_ms, max_ms per keystroke.
// BM_PresenceFlood: 50,000 KXAppDelegate::OnPresenceChange from a core
//   thread (5,000 people, ten each) into "nodePresenceChange" with three
//   observers, the delegate on Qt's event loop (KXQtMainLoop); the delegate
//   tells each changed person once a batch. Counters main_cpu_ms (the main
//   thread's CPU time from the first event to the last observer call, a 1 ms
//   ticker included), wall_ms, stall_ms: the longest gap between two ticks
//   of a 1 ms timer on the main thread, less the 1 ms, and told: the
//   observer calls per observer.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/kxappdelegate.h"
#include "app/shell/kxloginwindow.h"
#include "app/shell/kxqtmainloop.h"
#include "app/storage/kxstoragenotices.h"
#include "app/storage/kxuserstorage.h"
#include "app/storage/services/kxservicecenter.h"
#include "app/storage/services/kxuserdbservice.h"
#include "bench/app/benchprocessfigures.h"
#include "core/model/basenode.h"
#include "platform/mainloop.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/testmainloop.h"
#include "platform/userdefaults.h"
#include "tests/app/shell/kxlogintestsupport.h"
#include "tests/support/peerprocess.h"
#include "tests/support/temphome.h"
#include "tests/support/xvfbdisplay.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Two kinds of measurement share one executable. The start and idle benchmarks launch a child
// program through ShellBenchRun, whose constructor blocks until the window is painted or the wait
// fails, and whose destructor stops the child, so each iteration has a process of its own. The
// type-ahead and presence benchmarks build the shell's classes in this process over fakes, each
// with its own main loop: a TestMainLoop pumped by hand, or a KXQtMainLoop run by exec(), which
// relies on the application object made in main. Results are reduced to named counters, and a
// failed run is reported through SkipWithError.
double shellBenchMs(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Picks the nearest rank of a sorted copy instead of interpolating. With 20 samples and 0.5 the
// index is 0.5 * 19 + 0.5 = 10, the upper of the two middle values; 0 gives the smallest and 1
// (19.5, cut to 19) the largest. No samples give 0.
double shellBenchPercentile(std::vector<double> samples, double fraction) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[std::min(index, samples.size() - 1)];
}

// ---- programs under Xvfb ----

kxtest::XvfbDisplay& shellBenchDisplay() { return kxbench::sharedDisplay(); }

// One start of a program with folders of its own; ready() tells whether
// "first-paint" came.
class ShellBenchRun {
public:
    // Blocks for up to about 20 s. It does not throw when no paint is reported: the failure shows
    // only in ready(), which callers must test before using the time.
    explicit ShellBenchRun(const std::string& program) {
        const std::string root = m_folder.path();
        // The folders must exist before the launch, since the environment below points at them.
        // The runtime folder is then limited to its owner, as the XDG rules ask.
        for (const char* sub : {"/home", "/config", "/data", "/cache", "/runtime"})
            std::filesystem::create_directories(root + sub);
        ::chmod((root + "/runtime").c_str(), 0700);
        kxtest::PeerProcess::Launch launch;
        launch.argv = {program};
        if (program == KX_BENCH_KX_PROGRAM) {
            launch.argv.push_back("--server");
            launch.argv.push_back("127.0.0.1:1");
        }
        launch.environment = shellBenchDisplay().environment();
        // QT_QPA_PLATFORM=xcb makes Qt use X11, so the window opens on the private display
        // whatever platform the desktop session would choose.
        launch.environment.insert(launch.environment.end(), {{"HOME", root + "/home"},
                                                             {"XDG_CONFIG_HOME", root + "/config"},
                                                             {"XDG_DATA_HOME", root + "/data"},
                                                             {"XDG_CACHE_HOME", root + "/cache"},
                                                             {"XDG_RUNTIME_DIR", root + "/runtime"},
                                                             {"QT_QPA_PLATFORM", "xcb"},
                                                             {"KX_REPORT_FIRST_PAINT", "1"}});
        launch.outputFile = root + "/stderr.txt";
        launch.captureStdout = true;
        // Taken before start(), so creating the process and loading its libraries count as part of
        // the cold start.
        const auto start = Clock::now();
        if (!m_process.start(launch)) return;
        // One deadline covers the whole wait, not each line: if a line arrives after 3 s, the next
        // read gets the remaining 17 s. Chatty output therefore cannot extend the wait.
        const auto deadline = start + 20s;
        while (Clock::now() < deadline) {
            const auto line =
                m_process.readLine(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
            // Without a line there is nothing more to wait for, and m_ready stays false. Lines
            // other than the marker are skipped.
            if (!line) break;
            if (*line == "first-paint") {
                m_firstPaint = Clock::now() - start;
                m_ready = true;
                break;
            }
        }
    }
    // Runs before the members are destroyed, so the program is stopped while its folders still
    // exist.
    ~ShellBenchRun() { m_process.stop(2s); }

    bool ready() const { return m_ready; }
    // Is 0 when no paint was seen, which would pass for a very fast start if ready() were not
    // checked.
    double firstPaintMs() const { return shellBenchMs(m_firstPaint); }
    pid_t pid() const { return m_process.pid(); }

private:
    // Declared before the process so that it is destroyed after it: members go in reverse order,
    // and the folder must outlast the program using it.
    TempFolder m_folder{"bench-shell-run"};
    kxtest::PeerProcess m_process;
    Clock::duration m_firstPaint{};
    bool m_ready = false;
};

void coldStart(benchmark::State& state, const std::string& program) {
    // Brings the shared display up ahead of the loop. Its own start is not part of any sample.
    shellBenchDisplay();
    std::vector<double> samples;
    for (auto _ : state) {
        ShellBenchRun run(program);
        if (!run.ready()) {
            // SkipWithError only marks the run as failed; the break is what leaves the loop.
            state.SkipWithError("no first paint");
            break;
        }
        samples.push_back(run.firstPaintMs());
        // The library wants seconds here: a first paint at 350 ms is passed as 0.35.
        state.SetIterationTime(run.firstPaintMs() / 1e3);
    }
    state.counters["median_ms"] = shellBenchPercentile(samples, 0.5);
    state.counters["min_ms"] = shellBenchPercentile(samples, 0);
    state.counters["max_ms"] = shellBenchPercentile(samples, 1);
}

void BM_ColdStartKx(benchmark::State& state) { coldStart(state, KX_BENCH_KX_PROGRAM); }
void BM_ColdStartMinimalQt(benchmark::State& state) { coldStart(state, KX_BENCH_MINIMAL_QT_PROGRAM); }
// Manual time means that only the value given to SetIterationTime is reported. Making the folders
// and stopping the program stay out of it.
BENCHMARK(BM_ColdStartKx)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_ColdStartMinimalQt)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// The two figures are overwritten by each iteration, so they describe the last one; the
// registrations below ask for just one. Without a first paint both stay 0.
void idle(benchmark::State& state, const std::string& program) {
    shellBenchDisplay();
    double rss = 0, cpu = 0;
    for (auto _ : state) {
        ShellBenchRun run(program);
        if (!run.ready()) {
            state.SkipWithError("no first paint");
            break;
        }
        // Lets the work that follows the first paint die down, so that the memory and CPU figures
        // describe a program at rest.
        std::this_thread::sleep_for(5s);
        rss = kxbench::rssMiB(run.pid());
        const long long before = kxbench::cpuTicks(run.pid());
        const auto start = Clock::now();
        std::this_thread::sleep_for(10s);
        const long long after = kxbench::cpuTicks(run.pid());
        // The real length of the window is used because a sleep may last longer than asked.
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Ticks become seconds, then a share of one core. At 100 ticks a second, 5 ticks over 10 s
        // are 0.05 s of CPU, or 0.5 percent; one tick is 0.1 percent, the finest step this can
        // show.
        cpu = static_cast<double>(after - before) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds * 100.0;
    }
    state.counters["rss_MiB"] = rss;
    state.counters["cpu_percent"] = cpu;
}

void BM_IdleKx(benchmark::State& state) { idle(state, KX_BENCH_KX_PROGRAM); }
void BM_IdleMinimalQt(benchmark::State& state) { idle(state, KX_BENCH_MINIMAL_QT_PROGRAM); }
// The time column mostly shows the 15 s of sleeping. The result is in the counters.
BENCHMARK(BM_IdleKx)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_IdleMinimalQt)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// ---- type-ahead ----

std::string shellBenchAccountName(int i) {
    // The number makes each name unique and its four digits keep one name from being the beginning
    // of another. Account 13 is "felix.user0013" (13 % 8 = 5); with 1,000 accounts each first name
    // is shared by 125, so short prefixes have many candidates.
    static const char* const kFirst[] = {"anna", "ben", "carla", "dmitri", "eva", "felix", "greta", "hugo"};
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s.user%04d", kFirst[i % 8], i);
    return buffer;
}

void BM_TypeAhead1000(benchmark::State& state) {
    TempHomeFolder home{"bench-shell-typeahead"};
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    platform::UserDefaults defaults(home.root() + "/config/kx.plist");
    KXServiceCenter center(defaults);
    auto storage = KXUserStorage::openInFolder(home.root());
    KXUserDBService userDB(storage.get());
    for (int i = 0; i < 1000; ++i)
        userDB.addUserWithJID(shellBenchAccountName(i), i % 3 ? std::optional<std::string>("secret") : std::nullopt, 1,
                              false);
    if (userDB.getAccountList().size() != 1000) {  // waits for the queued writes
        state.SkipWithError("the accounts were not saved");
        return;
    }
    kxshelltest::FakeLoginView view;
    kxshelltest::FakeLoginCore core;
    kxshelltest::FakeAlerts alerts;
    // The environment holds plain pointers to the locals above. They are declared before the
    // window, so they are destroyed after it.
    KXLoginWindow::Environment env;
    env.core = &core;
    env.userDB = &userDB;
    env.serviceCenter = &center;
    env.defaults = &defaults;
    env.alerts = &alerts;
    KXLoginWindow window(env);
    window.setView(&view);
    window.awakeFromNib();
    // Runs what the set-up left queued, so it is not charged to the first keystroke.
    loop.runPending();

    std::vector<double> samples;
    for (auto _ : state) {
        // Every fifth account gives 200 names. As 5 and 8 have no common factor, the eight first
        // names come up equally often, 25 times each.
        for (int i = 0; i < 1000; i += 5) {
            const std::string name = shellBenchAccountName(i);
            for (std::size_t length = 1; length <= name.size(); ++length) {
                const auto start = Clock::now();
                // Each stroke follows the order of real typing: key down, changed text in the
                // field, then the change notice. The field is set afresh from the name each time,
                // so a completion left by the previous stroke does not carry over.
                window.windowKeyDown(false);
                view.account = name.substr(0, length);
                window.controlTextDidChange(true);
                samples.push_back(shellBenchMs(Clock::now() - start));
            }
            // After the last stroke the field must still hold the full name; a completion to a
            // different account ends the benchmark here.
            if (view.account != name) {
                state.SkipWithError("the whole name did not complete to its account");
                return;
            }
        }
        // Queued work runs outside the keystroke samples, though the iteration's own time includes
        // it.
        loop.runPending();
    }
    // Samples of all iterations are pooled. Eight names, one per first name, take 107 strokes, so
    // 200 names take 2,675 and three iterations 8,025.
    state.counters["keystrokes"] = static_cast<double>(samples.size());
    state.counters["p50_ms"] = shellBenchPercentile(samples, 0.5);
    state.counters["p99_ms"] = shellBenchPercentile(samples, 0.99);
    state.counters["max_ms"] = shellBenchPercentile(samples, 1);
}
BENCHMARK(BM_TypeAhead1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ---- presence flood ----

double shellBenchThreadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    // Counts CPU time of the calling thread only, so both readings of a difference must be taken
    // on the same thread.
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Gives the delegate a main window without any widget, which a QCoreApplication could not support.
class ShellBenchMainWindow : public KXShellMainWindow {
public:
    void showWindow() override {}
    void setSignedInName(const std::string&) override {}
};

void BM_PresenceFlood(benchmark::State& state) {
    constexpr int kEvents = 50000;
    TempHomeFolder home{"bench-shell-presence"};
    KXQtMainLoop mainLoop;
    // The block that follows ends before uninstall(), so the delegate and the objects it points to
    // are gone while the loop is still installed.
    platform::MainLoop::install(&mainLoop);
    {
        platform::UserDefaults defaults(home.root() + "/config/kx.plist");
        KXServiceCenter center(defaults);
        kxshelltest::FakeAlerts alerts;
        KXAppDelegate::Environment env;
        env.defaults = &defaults;
        env.serviceCenter = &center;
        env.alerts = &alerts;
        env.makeMainWindow = [] { return std::make_unique<ShellBenchMainWindow>(); };
        KXAppDelegate delegate(env);

        std::vector<std::shared_ptr<BaseNode>> nodes;
        for (int i = 0; i < 5000; ++i) {
            auto node = BaseNode::init();
            node->setJid("person" + std::to_string(i) + "@corp.example");
            nodes.push_back(node);
        }
        // Plain variables, changed by the observers without a lock: this relies on the notices
        // being delivered on the main thread.
        int seen = 0;
        std::size_t jidLengths = 0;
        auto& centre = platform::NotificationCenter::defaultCenter();
        std::vector<platform::NotificationCenter::ObserverToken> tokens;
        for (int observer = 0; observer < 3; ++observer)
            tokens.push_back(platform::observe<KXNodePresenceDidChange>(centre, [&](const KXNodePresenceDidChange& n) {
                if (n.node) jidLengths += n.node->jid().value_or("").size();
                ++seen;
            }));

        double mainCpuMs = 0, wallMs = 0, stallMs = 0, told = 0;
        for (auto _ : state) {
            seen = 0;
            Clock::time_point lastTick = Clock::now();
            Clock::duration longest{};
            QTimer ticker;
            // Qt's default timer type may shift its ticks to save wake-ups, which would blur a 1
            // ms measurement.
            ticker.setTimerType(Qt::PreciseTimer);
            ticker.setInterval(1);
            QObject::connect(&ticker, &QTimer::timeout, [&] {
                const auto now = Clock::now();
                longest = std::max(longest, now - lastTick);
                lastTick = now;
            });
            // Declared outside the callback that starts it, so it can be joined once the event
            // loop has ended.
            std::thread producer;
            const double cpuStart = shellBenchThreadCpuMs();
            const auto start = Clock::now();
            // Fires only once exec() is running, so the flood and its closing quit() meet a live
            // event loop.
            QTimer::singleShot(0, [&] {
                ticker.start();
                // Restarts the gap here, so that the time before the loop ran is not taken for a
                // stall.
                lastTick = Clock::now();
                producer = std::thread([&] {
                    // Goes through all 5,000 people before repeating one: person 0 gets events 0,
                    // 5000, 10000 and so on, ten in all.
                    for (int i = 0; i < kEvents; ++i) delegate.OnPresenceChange(nodes[i % nodes.size()], true);
                    // After the last change's task, and the telling that task
                    // may have posted.
                    platform::MainLoop::instance().post(
                        [] { platform::MainLoop::instance().post([] { QCoreApplication::quit(); }); });
                });
            });
            QTimer::singleShot(60000, [] { QCoreApplication::quit(); });  // a guard
            QCoreApplication::exec();
            const auto end = Clock::now();
            mainCpuMs += shellBenchThreadCpuMs() - cpuStart;
            wallMs += shellBenchMs(end - start);
            // Counts the stretch after the last tick too. A block lasting right up to the quit
            // would otherwise go unseen.
            longest = std::max(longest, end - lastTick);
            // Keeps the worst iteration, while the other counters are averages. A longest gap of
            // 31 ms is reported as 30.
            stallMs = std::max(stallMs, shellBenchMs(longest) - 1.0);
            ticker.stop();
            // Destroying a thread that is still joinable ends the program, and the producer uses
            // locals of this iteration. It is not joinable if the start callback never ran.
            if (producer.joinable()) producer.join();
            told += seen / 3.0;
            // Three observers and 5,000 people make 15,000 calls the minimum, or 5,000 in told.
            // More is accepted, since a person may fall into several batches.
            if (seen < 3 * static_cast<int>(nodes.size())) {
                state.SkipWithError("not every observer saw every person");
                break;
            }
        }
        // The observers refer to locals of this block, so they must be removed before it ends; the
        // break above also arrives here.
        for (auto token : tokens) centre.removeObserver(token);
        const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
        state.counters["main_cpu_ms"] = mainCpuMs / n;
        state.counters["wall_ms"] = wallMs / n;
        state.counters["stall_ms"] = stallMs;
        state.counters["told"] = told / n;
        benchmark::DoNotOptimize(jidLengths);
    }
    platform::MainLoop::uninstall(&mainLoop);
}
BENCHMARK(BM_PresenceFlood)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    // The presence flood runs on Qt's event loop; no display is needed.
    QCoreApplication application(argc, argv);
    // Takes the library's own flags out of the arguments, so whatever remains is unknown and ends
    // the program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
