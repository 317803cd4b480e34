// A colleague's lines in the service's order, through the real kx: lisi
// writes 20 lines a second ("line 1", "line 2", ...) while kx is quit and
// started again ten times, and while its stream is cut ten times. Each time
// the service delivers live the lines sent on the new stream before its
// first presence, then what it held meanwhile (marked "msg-offline", with
// the lines the cut stream had not receipted, its "receipts" knob on). The
// log (its accessible text) and the history (its file, in `seq` order) show
// every line after the lines sent before it, live and after a restart; the
// places out of order are printed with each check. Screenshots lineorder-*.png
// in the test's folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/run/kxrunfixture.h"

namespace {

using namespace std::chrono_literals;
using corepeer::Json;

// How far lists of line numbers are from the order the lines were sent in.
// A place out of order is where a line follows a line sent after it (the
// pair, so that a place two readings show counts once); `behind` is the
// most lines one reading shows after a line sent later than them,
// `farthest` how many lines sent after it a line follows at most, `twice`
// the most lines one reading shows more than once.
struct LineOrderDisorder {
    std::set<std::pair<int, int>> places;
    std::size_t behind = 0;
    int farthest = 0;
    std::size_t twice = 0;

    // Counts one reading in; what it shows on its own.
    std::string add(const std::vector<int>& numbers) {
        std::set<int> seen;
        std::size_t breaks = 0, late = 0, repeated = 0;
        int highest = 0, far = 0;
        std::string first;
        for (std::size_t at = 0; at < numbers.size(); ++at) {
            const int number = numbers[at];
            if (!seen.insert(number).second) ++repeated;
            if (at > 0 && number < numbers[at - 1]) {
                ++breaks;
                places.emplace(numbers[at - 1], number);
                if (breaks <= 3) first += " " + std::to_string(numbers[at - 1]) + ">" + std::to_string(number);
            }
            if (number < highest) {
                ++late;
                far = std::max(far, highest - number);
            }
            highest = std::max(highest, number);
        }
        behind = std::max(behind, late);
        farthest = std::max(farthest, far);
        twice = std::max(twice, repeated);
        return std::to_string(numbers.size()) + " lines, " + std::to_string(breaks) + " places out of order" +
               (first.empty() ? "" : " (" + first.substr(1) + ")") + ", " + std::to_string(late) +
               " lines after a later one (the farthest " + std::to_string(far) + " lines back), " +
               std::to_string(repeated) + " lines twice";
    }
};

std::ostream& operator<<(std::ostream& out, const LineOrderDisorder& disorder) {
    return out << disorder.places.size() << " places out of order, at most " << disorder.behind
               << " lines after a later one (the farthest " << disorder.farthest << " lines back), at most "
               << disorder.twice << " lines twice";
}

class LineOrderRunTest : public kxruntest::KXRunTest {
protected:
    static constexpr int kRounds = 10;
    static constexpr int kLinesPerSecond = 20;
    // The chat header's height above the log.
    static constexpr int kChatHeaderHeight = 60;

    // The numbers of lisi's lines in `text`, in the order it holds them.
    static std::vector<int> lineNumbers(const std::string& text) {
        static const std::regex line(R"(\bline ([0-9]+))");
        std::vector<int> numbers;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
            numbers.push_back(std::stoi((*it)[1].str()));
        return numbers;
    }
    // lisi's lines in the history, in the order of their `seq`.
    std::vector<int> storedOrder() {
        std::vector<kxruntest::KXRunHistoryRow> rows;
        for (auto& row : storedHistory(HistoryKind::Chat))
            if (row.conversation == jidOf("lisi") && !row.own) rows.push_back(std::move(row));
        std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.seq < b.seq; });
        std::string text;
        for (const auto& row : rows) text += row.content + "\n";
        return lineNumbers(text);
    }
    // lisi's lines the open chat's log shows, top to bottom (its text as a
    // screen reader reads it).
    std::vector<int> shownOrder() { return lineNumbers(controlText(kMessageLog, "text").value_or("")); }

    // Counts one reading of `what` into `total` and prints it.
    static void tally(const std::string& what, const std::vector<int>& numbers, LineOrderDisorder& total) {
        std::cout << what << ": " << total.add(numbers) << std::endl;
    }

    // The id of kx's stream that sent its presence; empty when none did.
    std::string availableStream() {
        const auto reply = Json::parse(control(std::string(R"({"cmd": "sessions"})")));
        if (!reply) return std::string();
        for (const Json& session : (*reply)["sessions"].items())
            if (session["user"].str() == m_start.user && session["available"].boolean()) return session["id"].dump();
        return std::string();
    }

    // Waits until every line lisi sent is in the history; the lines sent.
    std::size_t finishSending(const std::vector<std::string>& ids) {
        const std::size_t sent = stopSendingLines();
        EXPECT_LE(sent, ids.size());
        const std::vector<std::string> wanted(ids.begin(), ids.begin() + std::min(sent, ids.size()));
        const bool all = waitFor(
            [&] {
                const std::set<std::string> stored = storedLineIds("lisi");
                return std::all_of(wanted.begin(), wanted.end(),
                                   [&](const std::string& id) { return stored.count(id) != 0; });
            },
            30s);
        EXPECT_TRUE(all) << "not every line reached the history";
        return sent;
    }

    // Ends with the history's order, then kx started again and the chat
    // opened: its log, paged in from the history, in that order too.
    void checkAfterRestart(LineOrderDisorder& stored, LineOrderDisorder& shown) {
        tally("the history", storedOrder(), stored);
        ASSERT_NO_FATAL_FAILURE(restartKx());
        ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
        std::vector<int> numbers;
        ASSERT_TRUE(waitFor([&] { return (numbers = shownOrder()).size() >= 10; }, 20s))
            << "the log shows " << numbers.size() << " lines after the restart";
        // Read back as a person does: to the top of the log (a middle click
        // at the top of the scroll bar's track) and pulled past it, a page of
        // older lines at a time, over where the held lines went.
        const auto window = geometry(mainWindow());
        ASSERT_TRUE(window);
        const auto [x, y] = logPoint();
        for (int pull = 0; pull < 8 && numbers.size() < 120; ++pull) {
            const std::size_t before = numbers.size();
            ASSERT_TRUE(click(window->width - 7, kMenuBarHeight + kTitleBarHeight + kChatHeaderHeight + 20, 2));
            ASSERT_TRUE(wheel(x, y, 6, false));
            ASSERT_TRUE(waitFor([&] { return (numbers = shownOrder()).size() > before; }, 20s))
                << "pull " << pull + 1 << " paged nothing in";
        }
        captureScreen("lineorder-after-restart");
        tally("the log after a restart", numbers, shown);
        tally("the history after a restart", storedOrder(), stored);
    }
};

TEST_F(LineOrderRunTest, TenQuitsAndStartsKeepTheServicesOrder) {
    const std::vector<std::string> ids = sendLines("lisi", 5000, kLinesPerSecond);
    LineOrderDisorder shown, stored;
    std::size_t passedBefore = 0;
    for (int round = 1; round <= kRounds; ++round) {
        // The chat is opened as the lines come, then some reach the running
        // kx: what was held meanwhile is in the log by then.
        ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
        ASSERT_TRUE(waitFor([&] { return lineReport().passed.size() >= passedBefore + 2 * kLinesPerSecond; }, 20s));
        passedBefore = lineReport().passed.size();
        tally("round " + std::to_string(round) + ", the log", shownOrder(), shown);
        captureScreen("lineorder-quit-" + std::to_string(round));
        stopKx();
        tally("round " + std::to_string(round) + ", the history", storedOrder(), stored);
        waitFor([&] { return fullJid().empty(); }, 10s);
        ASSERT_NO_FATAL_FAILURE(startKx());
    }
    const std::size_t sent = finishSending(ids);
    std::cout << sent << " lines sent" << std::endl;
    ASSERT_NO_FATAL_FAILURE(checkAfterRestart(stored, shown));
    std::cout << "in all: the log " << shown << "; the history " << stored << std::endl;
    EXPECT_TRUE(shown.places.empty()) << "the log: " << shown;
    EXPECT_EQ(shown.twice, 0u);
    EXPECT_TRUE(stored.places.empty()) << "the history: " << stored;
    EXPECT_EQ(stored.twice, 0u);
}

TEST_F(LineOrderRunTest, TenCutStreamsKeepTheServicesOrder) {
    ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
    const std::vector<std::string> ids = sendLines("lisi", 5000, kLinesPerSecond);
    LineOrderDisorder shown, stored;
    std::size_t passedBefore = 0;
    for (int round = 1; round <= kRounds; ++round) {
        ASSERT_TRUE(waitFor([&] { return lineReport().passed.size() >= passedBefore + 2 * kLinesPerSecond; }, 30s));
        const std::string before = availableStream();
        ASSERT_FALSE(before.empty());
        // The stream cut as a dying network cuts it: what the service wrote
        // last and kx had not receipted is delivered again.
        controlOk(Json::object().set("cmd", "fault").set("to", before).set("close", true));
        ASSERT_TRUE(waitFor(
            [&] {
                const std::string now = availableStream();
                return !now.empty() && now != before;
            },
            30s))
            << "kx did not sign in again after cut " << round;
        passedBefore = lineReport().passed.size();
        // The new stream's first lines and the held ones have come (the
        // service writes the held ones at the first presence).
        ASSERT_TRUE(waitFor([&] { return lineReport().passed.size() >= passedBefore + kLinesPerSecond; }, 30s));
        captureScreen("lineorder-cut-" + std::to_string(round));
        tally("cut " + std::to_string(round) + ", the log", shownOrder(), shown);
        tally("cut " + std::to_string(round) + ", the history", storedOrder(), stored);
    }
    const std::size_t sent = finishSending(ids);
    std::cout << sent << " lines sent" << std::endl;
    tally("the log at the end", shownOrder(), shown);
    ASSERT_NO_FATAL_FAILURE(checkAfterRestart(stored, shown));
    std::cout << "in all: the log " << shown << "; the history " << stored << std::endl;
    EXPECT_TRUE(shown.places.empty()) << "the log: " << shown;
    EXPECT_EQ(shown.twice, 0u);
    EXPECT_TRUE(stored.places.empty()) << "the history: " << stored;
    EXPECT_EQ(stored.twice, 0u);
}

}  // namespace
