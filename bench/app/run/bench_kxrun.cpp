// The real kx at an organisation of a given size, as a person meets it, beside
// the core alone (kx_corepeer, the floor) signed in to the same organisation
// in the same run. On the journey fixture (tests/app/run/kxrunfixture.h): the
// fake service's demo with its organisation generated at --people (300: the
// plain demo), Xvfb with openbox, private buses.
//
//     bench_kxrun [--people N] [--org SHAPE[:NAMES]]... [--idle-seconds S] [--watch-seconds W] [--runs R]
//                 [--no-variants] [--accessibility]
//
// Each --org is an organisation of the same size generated apart (the
// service's --demo-shape: demo, flat, wide, deep; --demo-names: demo,
// ambiguous, broad), measured R runs in turn; none: the demo's own.
// Each run: kx_corepeer signs in as lisi and settles; kx starts with its login
// window and no saved account (and, unless --accessibility, off the
// accessibility bus, as most people run it), the account name and the password are typed
// and Return is pressed. kx runs with KX_WATCH_MAIN_LOOP=W, so it writes when
// the main window is made and first painted, and its main thread's longest
// stall each second until W seconds after that paint. Figures, each beside
// the peer's:
//   resident memory (and of it the program's own data, without the shared
//     libraries' pages: Qt's code is most of what kx holds beyond the core),
//     threads, open descriptors once sign-in has settled (no new high of
//     VmRSS for 5 s, so the roster and presences are in);
//   Return to the main window painted (the peer: login to LoginResult; a
//     second peer logs in as demo once kx has settled, and kx's sign-in is
//     set beside the mean of the two), and
//     the parts of it until the window is made (the sign-in done; the rest is
//     the 2.0 s hand-over and the window's first paint);
//   Return to the main window seen on the display, watched from outside kx
//     (kx_window_seen): viewable in the X server with its frame, then its
//     content on the screen (the side bar, the session list, the right
//     pane's placeholder); less the hand-over, set beside the mean of the
//     peer's two logins, and over the runs as min / median / max;
//   the main thread's longest stall from Return to the end of the watch;
//   CPU (the scheduler's time on a CPU) over S idle seconds once the watch is over, nobody
//     touching anything; then, unless --no-variants, again with a chat open
//     and with the organisation shown.
// The table at the end puts the goals beside the figures. Screenshots of each
// run are saved in its folder (paths printed; KEEP_TEST_TMP=1 keeps them).
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/app/benchprocessfigures.h"
#include "tests/app/run/kxrunfixture.h"

namespace {

using namespace std::chrono_literals;
using KXRunClock = std::chrono::steady_clock;

// An organisation as the service generates it.
struct KXRunOrganisation {
    std::string shape = "demo";
    std::string names = "demo";
    std::string label() const { return shape + ":" + names; }
};

struct KXRunOptions {
    int people = 50000;
    std::vector<KXRunOrganisation> organisations;
    int idleSeconds = 60;
    int watchSeconds = 60;
    int runs = 2;
    bool variants = true;
    // kx on the journey's accessibility bus, as with a screen reader; off:
    // as most people run it (the chat is then opened by the layout).
    bool accessibility = false;
};
KXRunOptions g_kxRunOptions;

// A process's figures once settled, and its CPU in the idle windows.
struct KXRunProcessFigures {
    double rssMiB = -1;
    double anonymousMiB = -1;  // of it the process's own data, not shared code
    int threads = -1;
    int descriptors = -1;
    double signInSeconds = -1;  // kx: Return to painted; the peer: login to LoginResult
    double settleSeconds = -1;  // from the sign-in's start to settled
    double idlePercent = -1;    // of a core
    double chatIdlePercent = -1;
    double organisationIdlePercent = -1;
};

// The hand-over's wait between the sign-in done (the main window made) and
// the window shown.
constexpr double kKXRunHandOverSeconds = 2.0;

// Points of the main window's client area (x, y, colour) that its content
// paints, as kx_window_seen takes them: the side bar and its mail icon, the
// session list's white, the right pane and its placeholder's picture. Before
// kx has drawn the window, the display shows the black root there.
const std::vector<std::string> kKXRunContentPoints = {"8,400,2e323c", "32,283,969ca8", "160,333,ffffff",
                                                      "560,533,fafafa", "672,329,969ca8"};

struct KXRunResult {
    KXRunOrganisation organisation;
    KXRunProcessFigures kx;
    KXRunProcessFigures peer;
    double signedInSeconds = -1;   // Return to the main window made (the sign-in done)
    double peerAfterSeconds = -1;  // a second peer's login once kx has settled
    // Return to the main window viewable on the display (mapped with its
    // frame), and to its content there (kx_window_seen).
    double mappedSeconds = -1;
    double onDisplaySeconds = -1;
    // The mean of the two peers' logins (the first alone when there is no
    // second).
    double peerMeanSeconds() const {
        return peerAfterSeconds > 0 ? (peer.signInSeconds + peerAfterSeconds) / 2 : peer.signInSeconds;
    }
    // The window on the display less the hand-over, over the peers' mean.
    double onDisplayRatio() const {
        const double peerMean = peerMeanSeconds();
        return onDisplaySeconds > 0 && peerMean > 0 ? (onDisplaySeconds - kKXRunHandOverSeconds) / peerMean : -1.0;
    }
    long long longestStallMs = -1;
    double longestStallAtSeconds = -1;  // after Return
};
std::vector<KXRunResult> g_kxRunResults;

// The main loop watch's lines in kx's output (standard output and error
// share the file, so a line is looked for anywhere in a line).
struct KXRunWatchLines {
    std::optional<long long> madeMs;
    std::optional<long long> paintedMs;
    std::optional<long long> endMs;
    std::vector<std::pair<long long, long long>> stalls;  // longest ms, ended at ms
};

// The numbers after `name` in a line; nothing when the line lacks it.
std::optional<std::vector<long long>> kxRunNumbersAfter(const std::string& line, const std::string& name) {
    const auto at = line.find(name);
    if (at == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(at + name.size()));
    std::vector<long long> numbers;
    for (long long number; fields >> number;) numbers.push_back(number);
    return numbers;
}

KXRunWatchLines kxRunReadWatch(const std::string& log) {
    KXRunWatchLines lines;
    std::istringstream text(log);
    for (std::string line; std::getline(text, line);) {
        if (auto stall = kxRunNumbersAfter(line, "main-loop-stall "); stall && stall->size() >= 2) {
            lines.stalls.emplace_back((*stall)[0], (*stall)[1]);
        } else if (auto made = kxRunNumbersAfter(line, "main-window-made "); made && !made->empty()) {
            lines.madeMs = made->front();
        } else if (auto painted = kxRunNumbersAfter(line, "main-window-painted "); painted && !painted->empty()) {
            lines.paintedMs = painted->front();
        } else if (auto end = kxRunNumbersAfter(line, "main-loop-watch-end "); end && !end->empty()) {
            lines.endMs = end->front();
        }
    }
    return lines;
}

// A figure as the table writes it; "-" when there is none.
std::string kxRunCell(double value, int precision) {
    if (value < 0) return "-";
    std::ostringstream text;
    text << std::fixed << std::setprecision(precision) << value;
    return text.str();
}

long long kxRunNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(KXRunClock::now().time_since_epoch()).count();
}

// How a resident size has settled: it makes no new high, or it also no
// longer falls (a process still freeing what a burst of work held).
enum class KXRunSettle { NoNewHigh, Steady };

// Waits until the resident size has settled for `quiet` (sampled each
// second); the time that took, or nothing when it kept changing past
// `timeout`.
std::optional<std::chrono::milliseconds> kxRunWaitSettled(pid_t pid, std::chrono::seconds quiet,
                                                          std::chrono::seconds timeout,
                                                          KXRunSettle settle = KXRunSettle::NoNewHigh) {
    const auto start = KXRunClock::now();
    double reference = kxbench::rssMiB(pid);
    auto lastChange = start;
    while (KXRunClock::now() - start < timeout) {
        std::this_thread::sleep_for(1s);
        const double rss = kxbench::rssMiB(pid);
        if (rss < 0) return std::nullopt;
        // Half a MiB is noise (allocator pages, a picture decoded).
        const bool rose = rss > reference + 0.5;
        const bool fell = settle == KXRunSettle::Steady && rss < reference - 0.5;
        if (rose || fell) {
            reference = rss;
            lastChange = KXRunClock::now();
        }
        if (KXRunClock::now() - lastChange >= quiet)
            return std::chrono::duration_cast<std::chrono::milliseconds>(lastChange - start);
    }
    return std::nullopt;
}

class KXRunBench : public kxruntest::KXRunTest {
protected:
    KXRunBench() {
        m_start.remembered = false;
        if (g_kxRunOptions.people != 300) m_start.demoPeople = g_kxRunOptions.people;
        // The organisations in turn, each for --runs runs.
        static int s_run = 0;
        const auto& organisations = g_kxRunOptions.organisations;
        m_result.organisation =
            organisations[static_cast<std::size_t>(s_run++ / g_kxRunOptions.runs) % organisations.size()];
        m_start.demoShape = m_result.organisation.shape;
        m_start.demoNames = m_result.organisation.names;
        std::cout << "organisation " << m_result.organisation.label() << std::endl;
        m_start.serviceStartTimeout = 300s;
        m_start.accessibility = g_kxRunOptions.accessibility;
        m_start.environment = {{"KX_WATCH_MAIN_LOOP", std::to_string(g_kxRunOptions.watchSeconds)}};
    }

    // The peer signs in and settles before kx starts, so kx's figures are
    // its own.
    void prepareDesktop() override {
        m_peer = std::make_unique<corepeertest::CorePeer>("lisi");
        ASSERT_TRUE(m_peer->start(m_service.xmppPort()));
        m_peerPid = m_peer->pid();
        ASSERT_NO_FATAL_FAILURE(preparePeer(*m_peer, "lisi"));
        const auto start = KXRunClock::now();
        ASSERT_TRUE(m_peer->commandOk(corepeer::Json::object()
                                          .set("cmd", "login")
                                          .set("user", "lisi")
                                          .set("password", "123456")
                                          .set("presence", 1)));
        const auto result = m_peer->waitEvent("LoginResult", {}, 300s);
        ASSERT_TRUE(result && (*result)["result"].integer(-1) == 0) << "the peer did not sign in";
        m_result.peer.signInSeconds = secondsSince(start);
        const auto settled = kxRunWaitSettled(m_peerPid, 5s, 300s);
        ASSERT_TRUE(settled) << "the peer's memory kept growing";
        m_result.peer.settleSeconds = m_result.peer.signInSeconds + seconds(*settled);
        takeFigures(m_peerPid, m_result.peer);
    }

    void TearDown() override {
        KXRunTest::TearDown();
        m_peer.reset();
    }

    // The core keeps its encrypted roster cache, as in kx, in a folder of
    // the run's own: writing it is part of a sign-in's work.
    void preparePeer(corepeertest::CorePeer& peer, const std::string& user) {
        const std::string folder = m_home.root() + "/peer-" + user;
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0) << folder;
        ASSERT_TRUE(peer.commandOk(corepeer::Json::object().set("cmd", "configure").set("user_cache_folder", folder)));
        // Its events name what changed instead of carrying whole nodes: the
        // core's work, not the writing of 50,000 nodes as JSON.
        ASSERT_TRUE(peer.commandOk(corepeer::Json::object().set("cmd", "events").set("brief", true)));
    }

    static double secondsSince(KXRunClock::time_point start) { return seconds(KXRunClock::now() - start); }
    static double seconds(KXRunClock::duration duration) { return std::chrono::duration<double>(duration).count(); }

    static void takeFigures(pid_t pid, KXRunProcessFigures& figures) {
        figures.rssMiB = kxbench::rssMiB(pid);
        figures.anonymousMiB = kxbench::anonymousMiB(pid);
        figures.threads = kxbench::threadCount(pid);
        figures.descriptors = kxbench::openDescriptors(pid);
    }

    // CPU of kx and of the peer over the idle window, in % of a core; each
    // one's busy threads are printed.
    std::pair<double, double> idleCpu(const std::string& name) {
        const auto kxThreadsBefore = kxbench::threadCpuNanos(kxPid());
        const auto peerThreadsBefore = kxbench::threadCpuNanos(m_peerPid);
        const auto start = KXRunClock::now();
        std::this_thread::sleep_for(std::chrono::seconds(g_kxRunOptions.idleSeconds));
        const auto kxThreadsAfter = kxbench::threadCpuNanos(kxPid());
        const auto peerThreadsAfter = kxbench::threadCpuNanos(m_peerPid);
        const double seconds = secondsSince(start);
        const auto percent = [&](long long before, long long after) {
            return before < 0 || after < 0 ? -1.0 : 100.0 * static_cast<double>(after - before) / 1e9 / seconds;
        };
        // The threads alive at both ends.
        const auto total = [&](const auto& before, const auto& after) {
            if (before.empty() || after.empty()) return -1.0;
            long long used = 0;
            for (const auto& [thread, nanos] : after) {
                const auto earlier = before.find(thread);
                if (earlier != before.end()) used += std::max(0LL, nanos - earlier->second);
            }
            return percent(0, used);
        };
        const std::pair<double, double> figures{total(kxThreadsBefore, kxThreadsAfter),
                                                total(peerThreadsBefore, peerThreadsAfter)};
        std::cout << "idle " << name << ": kx " << figures.first << " %, kx_corepeer " << figures.second
                  << " % of a core over " << seconds << " s" << std::endl;
        const auto printThreads = [&](const char* who, const auto& before, const auto& after) {
            std::vector<std::pair<double, std::string>> busy;
            for (const auto& [thread, ticks] : after) {
                const auto earlier = before.find(thread);
                const double used = percent(earlier == before.end() ? 0 : earlier->second, ticks);
                if (used > 0) busy.emplace_back(used, thread);
            }
            std::sort(busy.rbegin(), busy.rend());
            std::cout << "  " << who << " threads:";
            for (const auto& [used, thread] : busy) std::cout << ' ' << thread << ' ' << kxRunCell(used, 2) << " %";
            std::cout << std::endl;
        };
        printThreads("kx", kxThreadsBefore, kxThreadsAfter);
        printThreads("kx_corepeer", peerThreadsBefore, peerThreadsAfter);
        captureScreen("idle-" + name);
        return figures;
    }

    std::unique_ptr<corepeertest::CorePeer> m_peer;
    pid_t m_peerPid = -1;
    KXRunResult m_result;
};

// The side bar's contacts button, in the main window's client area; the
// organisation is the contacts side's first tab.
constexpr int kKXRunContactsButtonX = 32;
constexpr int kKXRunContactsButtonY = 227;
// The login window's account and password fields.
constexpr int kKXRunLoginAccountX = 150, kKXRunLoginAccountY = 168;
constexpr int kKXRunLoginPasswordX = 180, kKXRunLoginPasswordY = 196;

TEST_F(KXRunBench, SignInSettleAndIdle) {
    std::string login;
    ASSERT_TRUE(waitFor([&] { return !(login = findLoginWindow()).empty(); }, 60s)) << "no login window";
    ASSERT_TRUE(activateWindow(login));
    ASSERT_TRUE(clickIn(login, kKXRunLoginAccountX, kKXRunLoginAccountY));
    ASSERT_TRUE(key({"ctrl+a", "BackSpace"}));
    ASSERT_TRUE(type(m_start.user));
    ASSERT_TRUE(clickIn(login, kKXRunLoginPasswordX, kKXRunLoginPasswordY));
    ASSERT_TRUE(key({"ctrl+a", "BackSpace"}));
    ASSERT_TRUE(type(m_start.password));
    captureScreen("login");

    // The display is watched from outside before Return: the X server's
    // word that kx's wide window is viewable, then its content on the screen.
    kxtest::PeerProcess seen;
    kxtest::PeerProcess::Launch seenLaunch;
    seenLaunch.argv = {KX_WINDOW_SEEN, std::to_string(kxPid()), "900", "300000"};
    seenLaunch.argv.insert(seenLaunch.argv.end(), kKXRunContentPoints.begin(), kKXRunContentPoints.end());
    seenLaunch.environment = m_display.environment();
    seenLaunch.captureStdout = true;
    seenLaunch.outputFile = testFolder() + "/windowseen.err";
    ASSERT_TRUE(seen.start(seenLaunch)) << seen.error();
    const auto watching = seen.readLine(30s);
    ASSERT_TRUE(watching && watching->rfind("watching ", 0) == 0) << readWholeFile(seenLaunch.outputFile);

    // Return: the sign-in as a person starts it.
    const auto returnAt = KXRunClock::now();
    const long long returnMs = kxRunNowMs();
    ASSERT_TRUE(xdotool({"key", "Return"}));

    // "mapped <ms> <window>", then "painted <ms>".
    const auto seenAt = [&](const std::string& word) -> double {
        const auto line = seen.readLine(300s);
        if (!line) return -1;
        const auto numbers = kxRunNumbersAfter(*line, word + " ");
        return numbers && !numbers->empty() ? static_cast<double>(numbers->front() - returnMs) / 1000.0 : -1;
    };
    m_result.mappedSeconds = seenAt("mapped");
    ASSERT_GT(m_result.mappedSeconds, 0) << "the main window was never mapped";
    m_result.onDisplaySeconds = seenAt("painted");
    ASSERT_GT(m_result.onDisplaySeconds, 0) << "the main window's content never came on the display";
    KXRunWatchLines watch;
    ASSERT_TRUE(waitFor([&] { return (watch = kxRunReadWatch(kxLog())).paintedMs.has_value(); }, 30s))
        << "the main window on the display, but kx wrote no paint";
    m_result.kx.signInSeconds = static_cast<double>(*watch.paintedMs - returnMs) / 1000.0;
    if (watch.madeMs) m_result.signedInSeconds = static_cast<double>(*watch.madeMs - returnMs) / 1000.0;
    ASSERT_TRUE(waitForMainWindow(30s)) << "no main window found";
    std::cout << "Return to main window made: " << m_result.signedInSeconds
              << " s, painted (kx's report): " << m_result.kx.signInSeconds << " s, mapped: " << m_result.mappedSeconds
              << " s, on the display: " << m_result.onDisplaySeconds << " s" << std::endl;
    captureScreen("main-window");

    const double paintedAfter = secondsSince(returnAt);
    const auto settled = kxRunWaitSettled(kxPid(), 5s, 300s);
    ASSERT_TRUE(settled) << "kx's memory kept growing";
    m_result.kx.settleSeconds = paintedAfter + seconds(*settled);
    takeFigures(kxPid(), m_result.kx);
    // The peer again, now that kx's sign-in has brought it presences too,
    // once its memory has stopped changing either way: the figure is then
    // one it keeps rather than a moment of its handling of them.
    ASSERT_TRUE(kxRunWaitSettled(m_peerPid, 5s, 120s, KXRunSettle::Steady)) << "the peer's memory kept changing";
    takeFigures(m_peerPid, m_result.peer);
    captureScreen("settled");
    // The core alone once more, signing in right after kx as the third
    // account (the same roster), so that a slower first answer of a freshly
    // started service counts against neither.
    {
        corepeertest::CorePeer after("demo");
        ASSERT_TRUE(after.start(m_service.xmppPort()));
        ASSERT_NO_FATAL_FAILURE(preparePeer(after, "demo"));
        const auto start = KXRunClock::now();
        ASSERT_TRUE(after.commandOk(corepeer::Json::object()
                                        .set("cmd", "login")
                                        .set("user", "demo")
                                        .set("password", "123456")
                                        .set("presence", 1)));
        const auto result = after.waitEvent("LoginResult", {}, 300s);
        ASSERT_TRUE(result && (*result)["result"].integer(-1) == 0) << "the second peer did not sign in";
        m_result.peerAfterSeconds = secondsSince(start);
        std::cout << "second peer's login: " << m_result.peerAfterSeconds << " s" << std::endl;
    }
    ASSERT_TRUE(kxRunWaitSettled(kxPid(), 5s, 120s, KXRunSettle::Steady)) << "kx's memory kept changing";

    ASSERT_TRUE(waitFor([&] { return (watch = kxRunReadWatch(kxLog())).endMs.has_value(); },
                        std::chrono::seconds(g_kxRunOptions.watchSeconds + 120)))
        << "the main loop watch did not end";
    for (const auto& [longest, ended] : watch.stalls) {
        if (ended < returnMs || longest <= m_result.longestStallMs) continue;
        m_result.longestStallMs = longest;
        m_result.longestStallAtSeconds = static_cast<double>(ended - returnMs) / 1000.0;
    }

    std::tie(m_result.kx.idlePercent, m_result.peer.idlePercent) = idleCpu("signed-in");
    if (g_kxRunOptions.variants) {
        if (g_kxRunOptions.accessibility) {
            ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
        } else {
            // The search field at the top of the list pane, then its first
            // row; the idle window below starts after five seconds.
            activateMainWindow();
            ASSERT_TRUE(click(kSideBarWidth + kLeftPaneWidth / 2, kMenuBarHeight + kTitleBarHeight / 2));
            ASSERT_TRUE(key({"ctrl+a", "BackSpace"}));
            ASSERT_TRUE(type("lisi"));
            std::this_thread::sleep_for(2s);
            ASSERT_TRUE(key({"Return"}));
        }
        std::this_thread::sleep_for(5s);
        std::tie(m_result.kx.chatIdlePercent, m_result.peer.chatIdlePercent) = idleCpu("chat-open");
        activateMainWindow();
        ASSERT_TRUE(click(kKXRunContactsButtonX, kKXRunContactsButtonY));
        std::this_thread::sleep_for(5s);
        std::tie(m_result.kx.organisationIdlePercent, m_result.peer.organisationIdlePercent) = idleCpu("organisation");
    }
    g_kxRunResults.push_back(m_result);
}

// ---- the table ----

void kxRunPrintTable(const KXRunOptions& options, const KXRunOrganisation& organisation) {
    std::vector<KXRunResult> results;
    for (const auto& result : g_kxRunResults)
        if (result.organisation.label() == organisation.label()) results.push_back(result);
    struct Row {
        std::string figure;
        std::string goal;
        std::function<double(const KXRunResult&)> kx;
        std::function<double(const KXRunResult&)> peer;  // empty: no peer figure
        int precision;
    };
    const bool large = options.people >= 50000;
    const std::string memoryGoal = large ? "<= 250 and <= 1.25 x peer" : options.people <= 300 ? "<= 60" : "-";
    const std::vector<Row> rows = {
        {"resident memory after sign-in (MiB)", memoryGoal, [](const auto& r) { return r.kx.rssMiB; },
         [](const auto& r) { return r.peer.rssMiB; }, 1},
        {"  ... of it the program's own data (RssAnon)", "-", [](const auto& r) { return r.kx.anonymousMiB; },
         [](const auto& r) { return r.peer.anonymousMiB; }, 1},
        {"threads", "-", [](const auto& r) { return double(r.kx.threads); },
         [](const auto& r) { return double(r.peer.threads); }, 0},
        {"open descriptors", "-", [](const auto& r) { return double(r.kx.descriptors); },
         [](const auto& r) { return double(r.peer.descriptors); }, 0},
        {"Return to main window painted (s); peer: login", "<= 2.5", [](const auto& r) { return r.kx.signInSeconds; },
         [](const auto& r) { return r.peer.signInSeconds; }, 2},
        {"  ... of it to the window made (signed in); peer: login", "<= 1.1 x peer",
         [](const auto& r) { return r.signedInSeconds; }, [](const auto& r) { return r.peer.signInSeconds; }, 2},
        {"  ... the peer's login again, right after kx", "-", [](const auto& r) { return r.peerAfterSeconds; }, {}, 2},
        {"  ... signed in: kx / the mean of the peer's two",
         "<= 1.1",
         [](const auto& r) {
             const double peer = r.peerMeanSeconds();
             return r.signedInSeconds > 0 && peer > 0 ? r.signedInSeconds / peer : -1.0;
         },
         {},
         2},
        {"Return to main window mapped on the display (s)", "-", [](const auto& r) { return r.mappedSeconds; }, {}, 2},
        {"Return to its content on the display (s); peer: login", "-", [](const auto& r) { return r.onDisplaySeconds; },
         [](const auto& r) { return r.peer.signInSeconds; }, 2},
        {"  ... less the hand-over / the mean of the peer's two",
         "<= 1.1",
         [](const auto& r) { return r.onDisplayRatio(); },
         {},
         2},
        {"sign-in settled (s)", "-", [](const auto& r) { return r.kx.settleSeconds; },
         [](const auto& r) { return r.peer.settleSeconds; }, 1},
        {"main thread's longest stall (ms)", "<= 100", [](const auto& r) { return double(r.longestStallMs); }, {}, 0},
        {"  ... at s after Return", "-", [](const auto& r) { return r.longestStallAtSeconds; }, {}, 1},
        {"CPU once idle (% of a core)", "<= 0.3 and <= peer + 0.1", [](const auto& r) { return r.kx.idlePercent; },
         [](const auto& r) { return r.peer.idlePercent; }, 2},
        {"  with a chat open", "<= 0.3", [](const auto& r) { return r.kx.chatIdlePercent; },
         [](const auto& r) { return r.peer.chatIdlePercent; }, 2},
        {"  with the organisation shown", "<= 0.3", [](const auto& r) { return r.kx.organisationIdlePercent; },
         [](const auto& r) { return r.peer.organisationIdlePercent; }, 2},
    };
    std::cout << "\nkx at " << options.people << " people (" << organisation.label()
              << "), beside kx_corepeer in the same run (idle windows " << options.idleSeconds
              << " s, stalls over Return + " << options.watchSeconds << " s after the first paint)\n";
    std::ostringstream header;
    header << std::left << std::setw(58) << "figure";
    for (std::size_t run = 0; run < results.size(); ++run)
        header << std::setw(22) << ("run " + std::to_string(run + 1) + ": kx / peer");
    header << "goal";
    std::cout << header.str() << '\n';
    for (const Row& row : rows) {
        std::ostringstream line;
        line << std::left << std::setw(58) << row.figure;
        for (const auto& result : results) {
            std::string cell = kxRunCell(row.kx(result), row.precision);
            if (row.peer) cell += " / " + kxRunCell(row.peer(result), row.precision);
            line << std::setw(22) << cell;
        }
        line << row.goal;
        std::cout << line.str() << '\n';
    }
    // The window on the display over the runs, beside the core's login of
    // the same runs.
    const auto spread = [&](const std::string& figure, const std::function<double(const KXRunResult&)>& value) {
        std::vector<double> values;
        for (const auto& result : results)
            if (value(result) > 0) values.push_back(value(result));
        if (values.empty()) return;
        std::sort(values.begin(), values.end());
        const double median = values.size() % 2 ? values[values.size() / 2]
                                                : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
        std::cout << std::left << std::setw(58) << figure << kxRunCell(values.front(), 2) << " / "
                  << kxRunCell(median, 2) << " / " << kxRunCell(values.back(), 2) << '\n';
    };
    std::cout << "\nover " << results.size() << " runs: min / median / max\n";
    spread("main window on the display less the hand-over (s)",
           [](const auto& r) { return r.onDisplaySeconds > 0 ? r.onDisplaySeconds - kKXRunHandOverSeconds : -1.0; });
    spread("the peer's login, the mean of its two (s)", [](const auto& r) { return r.peerMeanSeconds(); });
    spread("  ... kx on the display less the hand-over / peer", [](const auto& r) { return r.onDisplayRatio(); });
    std::cout << std::flush;
}

// The whole number after an option, from `low` to `high`; -1 when it is
// missing or out of range.
int kxRunIntOption(int argc, char** argv, int& at, int low, int high) {
    if (at + 1 >= argc) return -1;
    char* end = nullptr;
    const long value = std::strtol(argv[++at], &end, 10);
    if (*end != '\0' || value < low || value > high) return -1;
    return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    KXRunOptions& options = g_kxRunOptions;
    for (int at = 1; at < argc; ++at) {
        const std::string name = argv[at];
        int* field = name == "--people"          ? &options.people
                     : name == "--idle-seconds"  ? &options.idleSeconds
                     : name == "--watch-seconds" ? &options.watchSeconds
                     : name == "--runs"          ? &options.runs
                                                 : nullptr;
        if (field) {
            *field = kxRunIntOption(argc, argv, at, 1, 86400);
            if (*field > 0) continue;
        } else if (name == "--org" && at + 1 < argc) {
            const std::string value = argv[++at];
            const auto colon = value.find(':');
            options.organisations.push_back(
                {value.substr(0, colon), colon == std::string::npos ? "demo" : value.substr(colon + 1)});
            continue;
        } else if (name == "--no-variants") {
            options.variants = false;
            continue;
        } else if (name == "--accessibility") {
            options.accessibility = true;
            continue;
        }
        std::cerr << "usage: " << argv[0]
                  << " [--people N] [--org SHAPE[:NAMES]]... [--idle-seconds S] [--watch-seconds W] [--runs R]"
                     " [--no-variants] [--accessibility]\n";
        return 2;
    }
    if (options.organisations.empty()) options.organisations.emplace_back();
    GTEST_FLAG_SET(repeat, options.runs * static_cast<int>(options.organisations.size()));
    const int status = RUN_ALL_TESTS();
    for (const auto& organisation : options.organisations) kxRunPrintTable(options, organisation);
    return status;
}
