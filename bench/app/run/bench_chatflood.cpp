// The real kx with one chat open while a colleague's lines pour in: how its
// memory grows with the lines received, beside kx_corepeer (the core alone,
// the floor) receiving the same lines in the same run. On the journey
// fixture (tests/app/run/kxrunfixture.h): the fake service's demo, Xvfb with
// openbox, private buses; zhangsan signed in with Amy Li's chat open.
//
//     bench_chatflood [--lines N] [--sample-every S] [--batch B] [--ahead A] [--rate R]
//
// The service pushes Amy Li's lines to kx and to the peer (signed in as
// lisi), B to a push, keeping at most A lines ahead of what kx has stored,
// and with --rate no more than R a second (the default: as fast as kx
// stores them).
// Every S lines stored (and once more after the flood, when kx's memory has
// settled) it prints kx's resident memory, its heap in use and its free heap
// still held (kx runs with KX_WATCH_MAIN_LOOP: a line a second from
// mallinfo2), the peer's resident memory and lines received, and the rate.
// The table at the end gives the growth per line over the whole run and over
// its second half (the chat log holds its newest 400 to 500 lines, so past
// the first few thousand a line should cost nothing that stays).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/app/benchprocessfigures.h"
#include "tests/app/run/kxrunflood.h"

namespace {

using namespace std::chrono_literals;
using FloodClock = std::chrono::steady_clock;

struct FloodOptions {
    int lines = 200000;
    int sampleEvery = 10000;
    int batch = 200;
    int ahead = 2000;
    int perSecond = 0;
};
FloodOptions g_floodOptions;

struct FloodSample {
    int stored = 0;
    double seconds = 0;
    double kxMiB = std::nan("");
    double heapMiB = std::nan("");      // allocated
    double heapFreeMiB = std::nan("");  // free but held
    double peerMiB = std::nan("");
    std::size_t peerLines = 0;
};

// The last heap line of kx's main loop watch: bytes in use, bytes free.
std::optional<std::pair<double, double>> floodLastHeap(const std::string& log) {
    const auto at = log.rfind("main-loop-heap ");
    if (at == std::string::npos) return std::nullopt;
    std::istringstream fields(log.substr(at + 15));
    long long used = 0, free = 0;
    if (!(fields >> used >> free)) return std::nullopt;
    return std::make_pair(used / 1048576.0, free / 1048576.0);
}

// A figure as the table writes it; "-" for none (NaN).
std::string floodCell(double value, int precision) {
    if (std::isnan(value)) return "-";
    std::ostringstream text;
    text << std::fixed << std::setprecision(precision) << value;
    return text.str();
}

class ChatFloodBench : public kxruntest::KXRunFloodTest {
protected:
    ChatFloodBench() {
        // A second's heap line for as long as the run takes.
        m_start.environment = {{"KX_WATCH_MAIN_LOOP", "86400"}, {"KX_WATCH_MAIN_LOOP_HEAP", "1"}};
        m_start.stopWait = 120s;
    }

    FloodSample sample(int stored, FloodClock::time_point start) {
        FloodSample figures;
        figures.stored = stored;
        figures.seconds = std::chrono::duration<double>(FloodClock::now() - start).count();
        figures.kxMiB = kxbench::rssMiB(kxPid());
        if (const auto heap = floodLastHeap(kxLog())) std::tie(figures.heapMiB, figures.heapFreeMiB) = *heap;
        figures.peerMiB = kxbench::rssMiB(m_peerPid);
        figures.peerLines = peerLines();
        std::cout << std::setw(8) << figures.stored << " lines stored, " << floodCell(figures.seconds, 0) << " s: kx "
                  << floodCell(figures.kxMiB, 1) << " MiB (heap " << floodCell(figures.heapMiB, 1) << " in use, "
                  << floodCell(figures.heapFreeMiB, 1) << " free), peer " << floodCell(figures.peerMiB, 1) << " MiB ("
                  << figures.peerLines << " lines)" << std::endl;
        return figures;
    }
};

std::vector<FloodSample> g_floodSamples;

TEST_F(ChatFloodBench, LinesIntoOneOpenChat) {
    const FloodOptions& options = g_floodOptions;
    const auto start = FloodClock::now();
    g_floodSamples.push_back(sample(0, start));
    int nextSample = options.sampleEvery;
    Flood plan;
    plan.lines = options.lines;
    plan.batch = options.batch;
    plan.ahead = options.ahead;
    plan.perSecond = options.perSecond;
    plan.progress = [&](int stored) {
        for (; stored >= nextSample && nextSample <= options.lines; nextSample += options.sampleEvery)
            g_floodSamples.push_back(sample(stored, start));
    };
    captureScreen("flood-start");
    ASSERT_NO_FATAL_FAILURE(flood(plan));
    captureScreen("flood-end");
    // Settled: kx's memory makes no new high for 10 s.
    double high = kxbench::rssMiB(kxPid());
    auto since = FloodClock::now();
    waitFor(
        [&] {
            const double now = kxbench::rssMiB(kxPid());
            if (now > high + 0.5) {
                high = now;
                since = FloodClock::now();
            }
            return FloodClock::now() - since >= 10s;
        },
        300s);
    std::this_thread::sleep_for(1500ms);  // a heap line after the last work
    std::cout << "settled:" << std::endl;
    g_floodSamples.push_back(sample(options.lines, start));
}

void floodPrintTable() {
    if (g_floodSamples.size() < 3) return;
    const FloodSample& first = g_floodSamples[1];  // the first sample point: the log's bound reached
    const FloodSample& middle = g_floodSamples[g_floodSamples.size() / 2];
    const FloodSample& last = g_floodSamples.back();
    const auto perLine = [](double from, double to, int lines) {
        return lines <= 0 || from < 0 || to < 0 ? std::nan("") : (to - from) * 1024.0 * 1024.0 / lines;
    };
    std::cout << "\n"
              << last.stored << " lines into one open chat (" << floodCell(last.seconds, 0)
              << " s), growth in bytes a line\n";
    std::cout << std::left << std::setw(44) << "figure" << std::setw(12) << "kx" << std::setw(12) << "kx heap"
              << std::setw(12) << "peer"
              << "kx beyond peer\n";
    const auto row = [&](const std::string& name, const FloodSample& a, const FloodSample& b) {
        const int lines = b.stored - a.stored;
        const double kx = perLine(a.kxMiB, b.kxMiB, lines);
        const double peer = perLine(a.peerMiB, b.peerMiB, lines);
        std::cout << std::left << std::setw(44) << name << std::setw(12) << floodCell(kx, 0) << std::setw(12)
                  << floodCell(perLine(a.heapMiB, b.heapMiB, lines), 0) << std::setw(12) << floodCell(peer, 0)
                  << floodCell(kx - peer, 0) << '\n';
    };
    row("from line " + std::to_string(first.stored) + " to the end", first, last);
    row("second half (from line " + std::to_string(middle.stored) + ")", middle, last);
    std::cout << std::left << std::setw(44) << "resident at the end (MiB)" << std::setw(12) << floodCell(last.kxMiB, 1)
              << std::setw(12) << floodCell(last.heapMiB, 1) << floodCell(last.peerMiB, 1) << '\n'
              << std::flush;
}

int floodIntOption(int argc, char** argv, int& at) {
    if (at + 1 >= argc) return -1;
    char* end = nullptr;
    const long value = std::strtol(argv[++at], &end, 10);
    return *end != '\0' || value < 1 || value > 10000000 ? -1 : static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    FloodOptions& options = g_floodOptions;
    for (int at = 1; at < argc; ++at) {
        const std::string name = argv[at];
        int* field = name == "--lines"          ? &options.lines
                     : name == "--sample-every" ? &options.sampleEvery
                     : name == "--batch"        ? &options.batch
                     : name == "--ahead"        ? &options.ahead
                     : name == "--rate"         ? &options.perSecond
                                                : nullptr;
        if (field && (*field = floodIntOption(argc, argv, at)) > 0) continue;
        std::cerr << "usage: " << argv[0] << " [--lines N] [--sample-every S] [--batch B] [--ahead A] [--rate R]\n";
        return 2;
    }
    const int status = RUN_ALL_TESTS();
    floodPrintTable();
    return status;
}
