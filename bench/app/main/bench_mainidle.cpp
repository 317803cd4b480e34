// kx idle after signing in, under a private X server (Xvfb), beside a
// minimal Qt Widgets program measured the same way in the same run.
//
// BM_IdleKxAfterLogin: the fake service on loopback with a 5,000-person
//   roster; kx started with fresh HOME, XDG folders and XDG_RUNTIME_DIR,
//   `--server 127.0.0.1:PORT`, a saved account that signs in by itself, and
//   200 stored sessions of people of the roster (one unread each). Ready
//   when the service reports the account's stream available; then 10 s for
//   the window to show (2.0 s after the sign-in), load its rows, ask for the
//   mail count and vCard and settle. Then over the measured interval:
//   rss_MiB (VmRSS at its end), cpu_percent (utime + stime of the process
//   over the interval, in % of one core), growth_MiB (VmRSS at the end less
//   VmRSS at the start) and interval_s. rows_kept: the stored sessions still
//   in the store after kx stopped (a row whose person was unknown at load
//   would be deleted).
// BM_IdleMinimalQt: the minimal Qt Widgets program, ready at its first
//   paint, then the same settling time and interval.
//
// The interval is 20 s by default; `--idle_seconds=N` sets it (60 for the
// CPU figure over a minute, 600 for the growth over ten minutes).
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/storage/kxmessagedata.h"
#include "app/storage/kxsessionstorage.h"
#include "app/storage/kxuserstorage.h"
#include "app/storage/services/kxuserdbservice.h"
#include "bench/app/benchprocessfigures.h"
#include "bench/app/main/mainbenchsupport.h"
#include "tests/core/orgservice.h"
#include "tests/support/jsonobject.h"
#include "tests/support/peerprocess.h"
#include "tests/support/temphome.h"
#include "tests/support/xvfbdisplay.h"

namespace {

using kxmainbench::Clock;
using namespace std::chrono_literals;

int mainIdleSeconds = 20;
constexpr auto kMainIdleSettle = 10s;
constexpr int kMainIdleSessions = 200;

orggen::RosterService& mainIdleService() {
    static orggen::RosterService* service = [] {
        orggen::Shape shape;
        shape.people = 5000;
        shape.departments = 300;
        shape.maxDepth = 4;
        shape.largest = 600;
        auto* made = new orggen::RosterService(shape, "bench-mainidle", "v5k");
        kxmainbench::nameAccount(*made);
        return made;
    }();
    return *service;
}

// The folders of one start; with an account, its saved sign-in and stored
// sessions are written before the program starts.
class MainIdleFolders {
public:
    MainIdleFolders() {
        for (const char* sub : {"/home", "/config", "/data", "/cache", "/runtime"})
            std::filesystem::create_directories(root() + sub);
        ::chmod((root() + "/runtime").c_str(), 0700);
    }
    const std::string& root() const { return m_folder.path(); }
    std::string accountFolder(const std::string& account) const {
        std::string name = account;
        for (char& c : name)
            if (c == '#') c = '@';
        return root() + "/data/KX/" + name;
    }
    bool seedAccount(const orggen::RosterService& service) {
        const std::string cache = root() + "/data/KX/cache";
        std::filesystem::create_directories(cache);
        std::filesystem::create_directories(accountFolder(service.account));
        {
            auto users = KXUserStorage::openInFolder(cache);
            if (!users) return false;
            KXUserDBService userDB(users.get());
            userDB.addUserWithJID(service.account, std::string("secret"), 1, true);
            if (userDB.getAccountList().empty()) return false;
        }
        auto sessions = KXSessionStorage::openInFolder(accountFolder(service.account));
        if (!sessions) return false;
        int made = 0;
        for (const orggen::Person& person : service.org.people) {
            if (made == kMainIdleSessions) break;
            if (person.user == service.account) continue;
            sessions->updateSessionWithJid(person.jid, "see you at ten", KXMessageData::OneToOne,
                                           platform::Date{8.0e8 - 60.0 * made}, 1, person.name);
            ++made;
        }
        return static_cast<int>(sessions->loadAllSessionList().size()) == kMainIdleSessions;
    }
    int storedSessions(const std::string& account) const {
        auto sessions = KXSessionStorage::openInFolder(accountFolder(account));
        return sessions ? static_cast<int>(sessions->loadAllSessionList().size()) : -1;
    }
    std::vector<std::pair<std::string, std::string>> environment() const {
        auto env = kxbench::sharedDisplay().environment();
        env.insert(env.end(), {{"HOME", root() + "/home"},
                               {"XDG_CONFIG_HOME", root() + "/config"},
                               {"XDG_DATA_HOME", root() + "/data"},
                               {"XDG_CACHE_HOME", root() + "/cache"},
                               {"XDG_RUNTIME_DIR", root() + "/runtime"},
                               {"QT_QPA_PLATFORM", "xcb"},
                               {"KX_REPORT_FIRST_PAINT", "1"}});
        return env;
    }

private:
    TempFolder m_folder{"bench-mainidle-run"};
};

bool mainIdleWaitFirstPaint(kxtest::PeerProcess& process) {
    const auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline) {
        const auto line =
            process.readLine(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
        if (!line) return false;
        if (*line == "first-paint") return true;
    }
    return false;
}

bool mainIdleSignedIn(orggen::RosterService& service) {
    const std::string reply = service.service.control(R"({"cmd": "sessions"})");
    return reply.find(service.account) != std::string::npos && reply.find("\"available\": true") != std::string::npos;
}

struct MainIdleFigures {
    double rss = 0, cpu = 0, growth = 0;
};

MainIdleFigures mainIdleMeasure(pid_t pid) {
    MainIdleFigures figures;
    const double rssStart = kxbench::rssMiB(pid);
    const long long before = kxbench::cpuTicks(pid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(mainIdleSeconds));
    const long long after = kxbench::cpuTicks(pid);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    figures.rss = kxbench::rssMiB(pid);
    figures.cpu = static_cast<double>(after - before) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds * 100.0;
    figures.growth = figures.rss - rssStart;
    return figures;
}

void mainIdleCounters(benchmark::State& state, const MainIdleFigures& figures) {
    state.counters["rss_MiB"] = figures.rss;
    state.counters["cpu_percent"] = figures.cpu;
    state.counters["growth_MiB"] = figures.growth;
    state.counters["interval_s"] = mainIdleSeconds;
}

void BM_IdleKxAfterLogin(benchmark::State& state) {
    orggen::RosterService& service = mainIdleService();
    MainIdleFigures figures;
    int kept = -1;
    for (auto _ : state) {
        MainIdleFolders folders;
        if (!folders.seedAccount(service)) {
            state.SkipWithError("the saved account and sessions were not written");
            return;
        }
        {
            kxtest::PeerProcess process;
            kxtest::PeerProcess::Launch launch;
            launch.argv = {KX_BENCH_KX_PROGRAM, "--server", "127.0.0.1:" + std::to_string(service.service.xmppPort())};
            launch.environment = folders.environment();
            launch.outputFile = folders.root() + "/stderr.txt";
            launch.captureStdout = true;
            if (!process.start(launch) || !mainIdleWaitFirstPaint(process)) {
                state.SkipWithError("kx did not paint its first window");
                return;
            }
            const auto deadline = Clock::now() + 30s;
            while (!mainIdleSignedIn(service) && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
            if (!mainIdleSignedIn(service)) {
                state.SkipWithError("kx did not sign in");
                return;
            }
            std::this_thread::sleep_for(kMainIdleSettle);
            figures = mainIdleMeasure(process.pid());
            process.stop(5s);
        }
        kept = folders.storedSessions(service.account);
    }
    mainIdleCounters(state, figures);
    state.counters["rows_kept"] = kept;
}
BENCHMARK(BM_IdleKxAfterLogin)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_IdleMinimalQt(benchmark::State& state) {
    MainIdleFigures figures;
    for (auto _ : state) {
        MainIdleFolders folders;
        kxtest::PeerProcess process;
        kxtest::PeerProcess::Launch launch;
        launch.argv = {KX_BENCH_MINIMAL_QT_PROGRAM};
        launch.environment = folders.environment();
        launch.outputFile = folders.root() + "/stderr.txt";
        launch.captureStdout = true;
        if (!process.start(launch) || !mainIdleWaitFirstPaint(process)) {
            state.SkipWithError("the minimal program did not paint");
            return;
        }
        std::this_thread::sleep_for(kMainIdleSettle);
        figures = mainIdleMeasure(process.pid());
        process.stop(5s);
    }
    mainIdleCounters(state, figures);
}
BENCHMARK(BM_IdleMinimalQt)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    // --idle_seconds=N is ours; the rest goes to the benchmark library.
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--idle_seconds=", 15) == 0) {
            mainIdleSeconds = std::max(1, std::atoi(argv[i] + 15));
            continue;
        }
        args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
