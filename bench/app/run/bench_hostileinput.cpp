// What a hostile colleague sends, and what it costs the real kx: for each
// input of the table in tests/app/run/kxrunhostile.h (huge pictures, long
// bodies, bad text, a huge card, a presence flood), on a fixture of its own
// (the fake service's demo, Xvfb with openbox, private buses; zhangsan signed
// in), the window's longest unanswered ping and kx's resident memory (peak
// over the step, and settled) while the input arrives in the chat kx has open
// and shows ("open"), and again when kx, started anew, reopens that chat
// ("reopened"). Beside each, the same steps with the ordinary input of the
// same kind from another colleague in the same run (the peer: a normal line,
// a small picture, a small card, one presence, the colleague's own head
// picture), and how long kx took to show its main window again when it was
// started anew (both chats then in its session list).
//
//     bench_hostileinput [--input KEY]... [--cap SECONDS]
//
// KEY is an input's name (canvas, noisy, wide, progressive, body10m, body3m,
// body1m, badutf8, nulbyte, nulref, badnick, card30m, presences, headico,
// headjpeg, first10m, lines300, ids20000, scans, headscans, body33m, deep1030,
// pictures20m, crowd, interlaced; all by default). A step whose window is still frozen at
// the cap (60 s) reads "> cap" (one whose kx was still busy then, "busy at the
// cap"): kx is then killed and started again, so a freeze of minutes costs one
// cap.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include "tests/app/run/kxrunhostile.h"

namespace {

using namespace std::chrono_literals;
using kxruntest::HostileFigures;
using kxruntest::HostileInput;

struct HostileBenchOptions {
    std::vector<std::string> inputs;
    std::chrono::seconds cap{60};
};
HostileBenchOptions g_hostileOptions;

struct HostileBenchRow {
    std::string label;
    HostileFigures peerOpen, open, peerReopened, reopened;
    double restartSeconds = std::nan("");  // kx started anew until its main window showed
};
std::vector<HostileBenchRow> g_hostileRows;

// The longest ping; "> cap" for a window still frozen at the cap, and a
// note for one that answered but kept kx busy until the cap.
std::string hostileBenchPing(const HostileFigures& figures) {
    const double capMs = g_hostileOptions.cap.count() * 1000.0;
    if (figures.capped && (std::isnan(figures.longestMs) || figures.longestMs >= capMs - 1000))
        return "> " + std::to_string(g_hostileOptions.cap.count()) + " s";
    return kxruntest::hostileCell(figures.longestMs, 0) + (figures.capped ? ", busy at the cap" : "");
}

void hostileBenchPrint(const std::string& step, const HostileFigures& figures) {
    std::cout << "  " << std::left << std::setw(16) << step << " longest ping " << hostileBenchPing(figures)
              << " ms, peak " << kxruntest::hostileCell(figures.peakMiB, 1) << " MiB, settled "
              << kxruntest::hostileCell(figures.settledMiB, 1) << " MiB, step "
              << kxruntest::hostileCell(figures.seconds, 1) << " s"
              << (figures.arrived ? ", arrived after " + kxruntest::hostileCell(figures.arrivedSeconds, 1) + " s"
                                  : " (not arrived)")
              << ", account folder " << kxruntest::hostileCell(figures.grownMiB, 1) << " MiB more" << std::endl;
}

class HostileInputBench : public kxruntest::KXRunHostileTest, public ::testing::WithParamInterface<std::size_t> {
protected:
    HostileFigures step(const HostileInput& input, const std::string& name,
                        const std::function<std::function<bool()>()>& act) {
        const HostileFigures figures = measure(act, g_hostileOptions.cap);
        hostileBenchPrint(name, figures);
        captureScreen(input.key + "-" + (name == "open" || name == "reopened" ? name : "peer-" + name.substr(5)));
        if (figures.capped) recoverFromFreeze();
        return figures;
    }
};

TEST_P(HostileInputBench, OneInput) {
    const std::size_t index = GetParam();
    const HostileInput& input = kxruntest::hostileInputs()[index];
    const bool card = input.kind == HostileInput::Kind::Card;
    const std::string sender = kxruntest::hostileSender(index), peer = kxruntest::hostilePeerSender(index);
    ASSERT_NO_FATAL_FAILURE(prepareInput(input));
    if (card) {
        setCard(peer, false);
        setCard(sender, true);
    }
    std::cout << input.label << ":" << std::endl;
    HostileBenchRow row{input.label, {}, {}, {}, {}, std::nan("")};

    // Into the open chat: the ordinary input first, then the hostile one.
    const auto injecting = [&](const std::string& who, bool hostile) {
        showChatFor(input, who);
        return [&, who, hostile] { return inject(input, who, hostile); };
    };
    row.peerOpen = step(input, "peer open", injecting(peer, false));
    row.open = step(input, "open", injecting(sender, true));

    // kx started anew; each chat reopened.
    if (kxRunning()) stopKx();
    waitFor([&] { return fullJid().empty(); }, 10s);
    const auto starting = std::chrono::steady_clock::now();
    startKx();
    if (!mainWindow().empty())
        row.restartSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - starting).count();
    std::cout << "  started anew in " << kxruntest::hostileCell(row.restartSeconds, 1) << " s" << std::endl;
    const auto reopening = [&](const std::string& who) {
        return [&, who]() -> std::function<bool()> {
            if (card) return openCard(who);
            openChat(who);
            return [] { return true; };
        };
    };
    row.peerReopened = step(input, "peer reopened", reopening(peer));
    row.reopened = step(input, "reopened", reopening(sender));
    g_hostileRows.push_back(row);
}

INSTANTIATE_TEST_SUITE_P(Inputs, HostileInputBench, ::testing::Range<std::size_t>(0, kxruntest::hostileInputs().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return kxruntest::hostileInputs()[info.param].key;
                         });

void hostileBenchTable() {
    if (g_hostileRows.empty()) return;
    std::cout << "\n| input | step | longest ping (ms) | peak (MiB) | settled (MiB) | arrived (s) | folder (+MiB) | "
                 "peer: ping (ms) | peer: peak | peer: settled | peer: arrived | peer: folder | started anew (s) |\n"
                 "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    for (const HostileBenchRow& row : g_hostileRows) {
        const auto line = [&](const char* step, const HostileFigures& figures, const HostileFigures& peer,
                              double restart) {
            std::cout << "| " << row.label << " | " << step << " | " << hostileBenchPing(figures) << " | "
                      << kxruntest::hostileCell(figures.peakMiB, 0) << " | "
                      << kxruntest::hostileCell(figures.settledMiB, 0) << " | "
                      << kxruntest::hostileCell(figures.arrivedSeconds, 1) << " | "
                      << kxruntest::hostileCell(figures.grownMiB, 1) << " | " << hostileBenchPing(peer) << " | "
                      << kxruntest::hostileCell(peer.peakMiB, 0) << " | " << kxruntest::hostileCell(peer.settledMiB, 0)
                      << " | " << kxruntest::hostileCell(peer.arrivedSeconds, 1) << " | "
                      << kxruntest::hostileCell(peer.grownMiB, 1) << " | " << kxruntest::hostileCell(restart, 1)
                      << " |\n";
        };
        line("open", row.open, row.peerOpen, std::nan(""));
        line("reopened", row.reopened, row.peerReopened, row.restartSeconds);
    }
    std::cout << std::flush;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    HostileBenchOptions& options = g_hostileOptions;
    for (int at = 1; at < argc; ++at) {
        const std::string name = argv[at];
        if (name == "--input" && at + 1 < argc) {
            options.inputs.push_back(argv[++at]);
            continue;
        }
        if (name == "--cap" && at + 1 < argc) {
            const long seconds = std::strtol(argv[++at], nullptr, 10);
            if (seconds >= 5 && seconds <= 3600) {
                options.cap = std::chrono::seconds(seconds);
                continue;
            }
        }
        std::cerr << "usage: " << argv[0] << " [--input KEY]... [--cap SECONDS]\n";
        return 2;
    }
    if (!options.inputs.empty()) {
        std::string filter;
        for (const std::string& key : options.inputs) {
            const auto& inputs = kxruntest::hostileInputs();
            if (std::none_of(inputs.begin(), inputs.end(),
                             [&](const HostileInput& input) { return input.key == key; })) {
                std::cerr << "no input " << key << '\n';
                return 2;
            }
            filter += (filter.empty() ? "" : ":") + std::string("Inputs/HostileInputBench.OneInput/") + key;
        }
        ::testing::GTEST_FLAG(filter) = filter;
    }
    const int status = RUN_ALL_TESTS();
    hostileBenchTable();
    return status;
}
