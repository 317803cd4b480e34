// What a colleague sends never freezes kx's window nor swells its memory, in
// the real kx: each input of the table in kxrunhostile.h (an RGB PNG of 64,000 x
// 64,000 pixels, 30 MB of noisy PNG, a panorama 30,000 pixels wide, bodies of
// 10, 3 and 1 MB, invalid UTF-8, a NUL as a byte and as a reference, a
// nickname of invalid UTF-8, a card of 30 MB, 100,000 presences, a
// progressive JPEG of 120 megapixels, head pictures that lie about their
// size, shown as the chat opens, a line of 20,000 picture ids, a body of 33 MiB and a line nested 1,030 deep,
// past the stream's bounds, an interlaced RGBA PNG of 6,300 x 6,300 pixels) arrives in a chat zhangsan has open, each
// from a colleague of its own (the first body of 10 MB of a conversation and
// 300 lines of 19,500 characters arrive in a chat not shown, the lines' chat
// opened after them); then kx starts anew and each of those chats is opened
// again. (The inputs of pictures that pass the bounds of the disk or crowd
// the picture service have journeys of their own: test_picturebounds_run.cpp,
// test_hostilehang_run.cpp.) Every time the window
// answers the window manager's pings (kx_window_ping, every 50 ms) without
// the hang a person sees (kFreezeMs, on two loaded cores), and what each leaves of kx's resident memory, once settled,
// is at most half its memory with a colleague's chat open that got an ordinary line and picture (1.5 times that memory,
// for the first input). A kx not quiet 15 s after the input ends the step: it is killed and started again; past ten
// minutes the steps left fail unmeasured, so the journey ends in bounded time whatever kx does. Screenshots:
// hostile-*.png. The precise figures: bench/app/run/bench_hostileinput.cpp.
#include <gtest/gtest.h>

#include <iostream>

#include "tests/app/run/kxrunhostile.h"

namespace {

using namespace std::chrono_literals;
using kxruntest::HostileFigures;
using kxruntest::HostileInput;

class HostileRunTest : public kxruntest::KXRunHostileTest {
protected:
    static constexpr auto kCap = 15s;
    // A window that hangs. Since a received body is shared rather than
    // copied on its way to the chat log, the 10 MB body keeps the window
    // from answering some 10 to 20 ms, also on two cores loaded by
    // compilers (bench_hostileinput measures each input beside the ordinary
    // chat; its copies took 100 to 230 ms there, 1.2 to 3.2 s on two cores
    // loaded by the other journeys); before it was bounded it hung the
    // window 6.6 s open and 17.8 s reopened.
    static constexpr double kFreezeMs = 1000;

    HostileRunTest() {
        m_start.signInWait = 30s;
        m_quietWait = 10s;
    }

    // The step's figures checked against the ordinary chat's settled
    // memory: what the step leaves (from its start, so that one input's
    // cost is not counted again at the next) is at most half of it, as
    // 1.5 times the ordinary chat's memory for the first. kx started again
    // when it froze.
    void expectAnswering(const std::string& what, const HostileFigures& figures, double ordinaryMiB) {
        std::cout << what << ": longest ping " << kxruntest::hostileCell(figures.longestMs, 0) << " ms"
                  << (figures.capped ? " (not quiet at the cap)" : "") << ", resident "
                  << kxruntest::hostileCell(figures.beforeMiB, 0) << " MiB before, peak "
                  << kxruntest::hostileCell(figures.peakMiB, 0) << " MiB, settled "
                  << kxruntest::hostileCell(figures.settledMiB, 0) << " MiB" << std::endl;
        EXPECT_FALSE(figures.capped) << what << ": kx was not quiet " << kCap.count() << " s after the input";
        EXPECT_LT(figures.longestMs, kFreezeMs) << what << ": the window did not answer for " << kFreezeMs << " ms";
        EXPECT_LE(figures.settledMiB - figures.beforeMiB, 0.5 * ordinaryMiB)
            << what << ": resident memory grew from " << figures.beforeMiB << " to " << figures.settledMiB
            << " MiB, more than half the ordinary chat's " << ordinaryMiB << " MiB";
        if (figures.capped || !kxRunning()) {
            captureScreen("hostile-frozen");
            m_started = recoverFromFreeze();
            EXPECT_TRUE(m_started) << what << ": kx did not start again";
        }
    }
    // Whether kx came up again after the last freeze: the journey ends when
    // it does not.
    bool m_started = true;
};

TEST_F(HostileRunTest, NoInputFreezesTheWindowOrSwellsTheMemoryInTheOpenChatOrReopened) {
    const auto& inputs = kxruntest::hostileInputs();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (!inputs[i].journey) continue;
        ASSERT_NO_FATAL_FAILURE(prepareInput(inputs[i]));
        if (inputs[i].kind == HostileInput::Kind::Card) setCard(kxruntest::hostileSender(i), true);
    }
    // The ordinary chat: a line and a small picture from a colleague.
    const HostileInput& aPicture = inputs.front();
    const HostileInput& aLine = *std::find_if(
        inputs.begin(), inputs.end(), [](const HostileInput& input) { return input.kind == HostileInput::Kind::Line; });
    const std::string ordinary = kxruntest::hostilePeerSender(0);
    openChat(ordinary);
    const HostileFigures line = measure([&] { return inject(aLine, ordinary, false); }, kCap);
    const HostileFigures picture = measure([&] { return inject(aPicture, ordinary, false); }, kCap);
    ASSERT_FALSE(line.capped || picture.capped) << "the ordinary chat froze the window";
    ASSERT_TRUE(line.arrived && picture.arrived) << "the ordinary line or picture did not arrive";
    const double openMiB = picture.settledMiB;
    std::cout << "ordinary chat: longest ping "
              << kxruntest::hostileCell(std::max(line.longestMs, picture.longestMs), 0) << " ms, settled "
              << kxruntest::hostileCell(openMiB, 0) << " MiB" << std::endl;
    captureScreen("hostile-ordinary");

    // A kx that freezes at every step (killed at the cap, started again)
    // would hold the journey for half an hour: past ten minutes the
    // steps left are failures, not run.
    const auto deadline = std::chrono::steady_clock::now() + 10min;
    const auto inTime = [&](const std::string& what) {
        if (std::chrono::steady_clock::now() < deadline) return true;
        ADD_FAILURE() << what << ": not measured, the journey ran out of time";
        return false;
    };

    // Each input into the chat open with its sender.
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const HostileInput& input = inputs[i];
        if (!input.journey || !inTime(input.label + ", open chat")) continue;
        const std::string sender = kxruntest::hostileSender(i);
        showChatFor(input, sender);
        const HostileFigures figures = measure([&] { return inject(input, sender, true); }, kCap);
        captureScreen("hostile-" + input.key);
        expectAnswering(input.label + ", open chat", figures, openMiB);
        ASSERT_TRUE(m_started);
    }

    // kx started anew (SIGTERM ends it whatever it shows); each chat reopened.
    closeOtherWindows();
    stopKx();
    waitFor([&] { return fullJid().empty(); }, 10s);
    startKx();
    ASSERT_FALSE(mainWindow().empty()) << "kx did not start again";
    const HostileFigures reopenedOrdinary = measure(
        [&]() -> std::function<bool()> {
            openChat(ordinary);
            return [] { return true; };
        },
        kCap);
    // A restart that leaves kx frozen fails here; the inputs' chats are
    // still each reopened, against the open chat's memory.
    EXPECT_FALSE(reopenedOrdinary.capped) << "reopening the ordinary chat froze the window";
    if (reopenedOrdinary.capped) m_started = recoverFromFreeze();
    ASSERT_TRUE(m_started) << "kx did not start again";
    const double reopenedMiB = reopenedOrdinary.capped ? openMiB : reopenedOrdinary.settledMiB;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const HostileInput& input = inputs[i];
        if (!input.journey || !inTime(input.label + ", reopened")) continue;
        const std::string sender = kxruntest::hostileSender(i);
        const HostileFigures figures = measure(
            [&]() -> std::function<bool()> {
                if (input.kind == HostileInput::Kind::Card) return openCard(sender);
                openChat(sender);
                return [] { return true; };
            },
            kCap);
        captureScreen("hostile-reopened-" + input.key);
        expectAnswering(input.label + ", reopened", figures, reopenedMiB);
        ASSERT_TRUE(m_started);
    }
}

}  // namespace
