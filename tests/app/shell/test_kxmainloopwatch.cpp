/*
 * Runs the main loop watch with very short timings and checks the text lines it writes. The
 * fixture hands the watch a sink that splits each line into a name and its numbers and appends it
 * to a shared list. The tests turn Qt's loop until a wanted line appears or time runs out, then
 * pick lines out of that list by name. Paint and show events are sent straight to plain QObjects,
 * so no real window is needed. A test starts the watch first and then names the window to follow,
 * since events sent before that are not reported.
 */
#include "app/shell/kxmainloopwatch.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// One line the watch wrote, split into its name and numbers.
struct WatchLine {
    // For a stall line the first number is the length of the gap in milliseconds and the second
    // the time at which it ended, on the clock of KXMainLoopWatch::nowMs().
    std::string name;
    std::vector<long long> numbers;
};

class KXMainLoopWatchTest : public ::testing::Test {
protected:
    // The sink captures the fixture and appends to its lines, so a watch must not outlive the
    // test; each one is held by a local pointer. The 5 ms beat and 50 ms report keep the tests
    // short, while `after` is the time the watch goes on after the first paint.
    std::unique_ptr<KXMainLoopWatch> makeWatch(std::chrono::milliseconds after, bool heap = false) {
        KXMainLoopWatch::Timing timing;
        timing.beat = 5ms;
        timing.report = 50ms;
        timing.heap = heap;
        return std::make_unique<KXMainLoopWatch>(
            after,
            [this](const std::string& line) {
                std::istringstream fields(line);
                WatchLine parsed;
                fields >> parsed.name;
                // Extraction stops at the first field that is not a number, or at the end of the
                // line, so the count of numbers varies with the kind of line.
                for (long long number; fields >> number;) parsed.numbers.push_back(number);
                lines.push_back(parsed);
            },
            timing);
    }

    // Qt's loop for `duration`, or until the condition holds.
    static bool spin(std::chrono::milliseconds duration, const std::function<bool()>& until = {}) {
        // The condition is looked at from a 2 ms timer on the same loop, so a task that blocks the
        // thread also delays the check and can carry the call past its deadline. The condition is
        // asked once more on return, and without one the result is false.
        const auto deadline = std::chrono::steady_clock::now() + duration;
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if ((until && until()) || std::chrono::steady_clock::now() >= deadline) loop.quit();
        });
        poll.start(2ms);
        loop.exec();
        return until && until();
    }

    // Returns copies, so a result taken earlier does not grow when the watch writes more lines;
    // call it again to see them.
    std::vector<WatchLine> named(const std::string& name) const {
        std::vector<WatchLine> found;
        for (const auto& line : lines)
            if (line.name == name) found.push_back(line);
        return found;
    }

    // sendEvent delivers before it returns and does not take ownership, so the event can live on
    // the stack and anything written in response is already in the list afterwards.
    static void sendPaint(QObject* to) {
        QEvent paint(QEvent::Paint);
        QCoreApplication::sendEvent(to, &paint);
    }

    static void sendShow(QObject* to) {
        QEvent show(QEvent::Show);
        QCoreApplication::sendEvent(to, &show);
    }

    std::vector<WatchLine> lines;
};

}  // namespace

TEST_F(KXMainLoopWatchTest, TheLengthIsAWholeNumberOfSecondsUpToADay) {
    struct Case {
        const char* text;
        std::optional<long long> seconds;
    };
    // The upper bound is 24 * 60 * 60 = 86400 seconds: that value is accepted and 86401 is
    // refused. The row of twenty nines does not fit in 64 bits and must give no value rather than
    // a wrapped one. Leading blanks and trailing letters are refused too.
    const Case cases[] = {
        {"60", 60}, {"1", 1},   {"86400", 86400}, {nullptr, {}}, {"", {}},    {"0", {}},
        {"-5", {}}, {" 5", {}}, {"5s", {}},       {"86401", {}}, {"abc", {}}, {"99999999999999999999", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        const auto length = KXMainLoopWatch::lengthFromText(c.text);
        // Fatal on a mismatch, because the next step reads both values once the length is present.
        ASSERT_EQ(length.has_value(), c.seconds.has_value());
        if (length) {
            EXPECT_EQ(length->count(), *c.seconds);
        }
    }
}

TEST_F(KXMainLoopWatchTest, AMainThreadKeptBusyIsReportedAsAStallEndingWhenTheBusyTaskDid) {
    auto watch = makeWatch(60s);
    watch->start();
    long long busyEnded = 0;
    // The sleep blocks the very thread whose beats are watched, so no beat can come for 150 ms.
    // The end time is taken inside the task, right after the sleep.
    QTimer::singleShot(30ms, [&] {
        std::this_thread::sleep_for(150ms);
        busyEnded = KXMainLoopWatch::nowMs();
    });
    // Shorter stall lines may be written before the long one, so the wait is for a gap of at least
    // 140 ms and not for just any stall line.
    spin(5s, [&] {
        for (const auto& line : named("main-loop-stall"))
            if (line.numbers.at(0) >= 140) return true;
        return false;
    });
    ASSERT_GT(busyEnded, 0);
    const auto stalls = named("main-loop-stall");
    ASSERT_FALSE(stalls.empty());
    // The longest gap is the one the sleep caused; the others are ordinary distances between
    // beats.
    const auto longest = std::max_element(
        stalls.begin(), stalls.end(), [](const auto& a, const auto& b) { return a.numbers.at(0) < b.numbers.at(0); });
    ASSERT_EQ(longest->numbers.size(), 2u);
    EXPECT_GE(longest->numbers[0], 140) << "a 150 ms sleep on the main thread";
    // The gap ends with the first beat after the sleep.
    EXPECT_GE(longest->numbers[1], busyEnded);
    EXPECT_LT(longest->numbers[1], busyEnded + 1000);
    EXPECT_TRUE(named("main-window-painted").empty()) << "no window was watched";
    EXPECT_TRUE(watch->running()) << "the watch ends only after the window painted";
}

TEST_F(KXMainLoopWatchTest, TheHeapIsReportedOnlyWhenAskedFor) {
    // Reading it walks the allocator's free lists: a stall of its own.
    for (const bool heap : {false, true}) {
        SCOPED_TRACE(heap ? "asked for" : "not asked for");
        // The list belongs to the fixture, so lines from the first round would otherwise satisfy
        // the wait and the heap check of the second.
        lines.clear();
        auto watch = makeWatch(60s, heap);
        watch->start();
        // Each report has its stall line, and the heap's before it.
        ASSERT_TRUE(spin(5s, [&] { return !named("main-loop-stall").empty(); }));
        // (Its figures are the allocator's: zero under the address checker's own.)
        EXPECT_EQ(named("main-loop-heap").empty(), !heap);
        for (const auto& line : named("main-loop-heap")) EXPECT_EQ(line.numbers.size(), 3u) << "in use, free, time";
    }
}

TEST_F(KXMainLoopWatchTest, TheFirstPaintInsideTheWindowIsReportedOnceAndEndsTheWatchLater) {
    QObject window;
    QObject child(&window);
    QObject elsewhere;
    auto watch = makeWatch(200ms);
    watch->start();
    // Read before the window is handed over, which makes it a lower bound for the time in the line
    // that watchFirstPaint writes during the call.
    const long long made = KXMainLoopWatch::nowMs();
    watch->watchFirstPaint(&window);
    ASSERT_EQ(named("main-window-made").size(), 1u);
    EXPECT_GE(named("main-window-made")[0].numbers.at(0), made);

    sendPaint(&elsewhere);
    QEvent other(QEvent::User);
    QCoreApplication::sendEvent(&child, &other);
    spin(60ms);
    EXPECT_TRUE(named("main-window-painted").empty()) << "a paint elsewhere, or another event inside";

    const long long before = KXMainLoopWatch::nowMs();
    // A paint of a child counts as a paint inside the window. The paint of the window itself that
    // follows must add no second line.
    sendPaint(&child);
    sendPaint(&window);
    ASSERT_TRUE(spin(5s, [&] { return !named("main-loop-watch-end").empty(); })) << "the watch never ended";
    const auto painted = named("main-window-painted");
    ASSERT_EQ(painted.size(), 1u);
    EXPECT_GE(painted[0].numbers.at(0), before);
    const long long ended = named("main-loop-watch-end")[0].numbers.at(0);
    // The watch was made with 200 ms, so 190 leaves 10 ms of slack between the two recorded times.
    EXPECT_GE(ended - painted[0].numbers[0], 190) << "the watch runs its length after the paint";
    EXPECT_FALSE(watch->running());

    // Nothing more once it has ended, paints included.
    const std::size_t written = lines.size();
    sendPaint(&child);
    // 150 ms is three report periods of 50 ms, enough for a watch that was still running to write
    // again.
    spin(150ms);
    EXPECT_EQ(lines.size(), written);
    EXPECT_EQ(lines.back().name, "main-loop-watch-end");
}

TEST_F(KXMainLoopWatchTest, TheWindowItselfShownIsReportedOnceNotAWidgetInsideOrElsewhere) {
    QObject window;
    QObject child(&window);
    QObject elsewhere;
    auto watch = makeWatch(200ms);
    watch->start();
    // The watch is already running here but has not been given the window, so this event must
    // leave no line.
    sendShow(&window);
    EXPECT_TRUE(named("main-window-shown").empty()) << "shown before it was watched";

    watch->watchFirstPaint(&window);
    sendShow(&child);
    sendShow(&elsewhere);
    EXPECT_TRUE(named("main-window-shown").empty()) << "a widget inside, or another window";

    const long long before = KXMainLoopWatch::nowMs();
    // Sent twice to show that only the first one is reported.
    sendShow(&window);
    sendShow(&window);
    const auto shown = named("main-window-shown");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_GE(shown[0].numbers.at(0), before);
    EXPECT_TRUE(named("main-window-painted").empty()) << "shown is not painted";
}
