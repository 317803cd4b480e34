// Lines kept across quitting and starting, through the real kx: a colleague
// writes 20 lines a second while kx is ended with SIGTERM and started again,
// ten times. The service (the demo's, its "receipts" knob on) counts each
// line it writes to kx's streams and each receipt kx sends back, and keeps a
// line kx did not receipt before its stream ended to deliver it again; kx's
// history is read from its file between the runs. No line may be lost, no
// receipt may go out for a line the history does not hold, and no line may
// be stored or counted as unread twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "tests/app/run/kxrunfixture.h"

namespace {

using namespace std::chrono_literals;

class DurabilityRunTest : public kxruntest::KXRunTest {
protected:
    static constexpr int kRounds = 10;
    static constexpr int kLinesPerSecond = 20;
};

TEST_F(DurabilityRunTest, TenQuitsAndStartsWhileAColleagueWritesLoseNoLine) {
    std::vector<std::string> ids = sendLines("lisi", 5000, kLinesPerSecond);

    std::size_t passedBefore = 0, receiptedBefore = 0, keptBefore = 0;
    for (int round = 1; round <= kRounds; ++round) {
        // Some lines reach the running kx first.
        ASSERT_TRUE(waitFor([&] { return lineReport().passed.size() >= passedBefore + kLinesPerSecond; }, 20s));
        stopKx();
        const LineReport report = lineReport();
        const std::set<std::string> stored = storedLineIds("lisi");
        std::cout << "round " << round << ": " << report.passed.size() - passedBefore << " lines written to kx, "
                  << report.receipted.size() - receiptedBefore << " receipted, " << report.kept.size()
                  << " kept for delivery again so far, " << stored.size() << " stored" << std::endl;
        expectReceiptsOnlyForStoredLines(report, "lisi", "after quit " + std::to_string(round));
        // What came after the stream's end was read and stored, though it
        // could not be receipted any more.
        for (std::size_t n = keptBefore; n < report.kept.size(); ++n)
            EXPECT_TRUE(stored.count(report.kept[n]))
                << "round " << round << ": a line after the stream's end, " << report.kept[n] << ", was not stored";
        keptBefore = report.kept.size();
        passedBefore = report.passed.size();
        receiptedBefore = report.receipted.size();
        waitFor([&] { return fullJid().empty(); }, 10s);
        ASSERT_NO_FATAL_FAILURE(startKx());
    }

    const std::size_t sent = stopSendingLines();
    ASSERT_LE(sent, ids.size());
    ids.resize(sent);
    // What the service wrote meanwhile reaches the history.
    std::set<std::string> stored;
    waitFor(
        [&] {
            stored = storedLineIds("lisi");
            return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return stored.count(id); });
        },
        20s);
    // The colleague's session with every line counted once as unread.
    captureScreen("after-ten-restarts");
    stopKx();
    std::size_t rows = 0;
    stored = storedLineIds("lisi", &rows);
    std::vector<std::size_t> lost;
    for (std::size_t n = 0; n < ids.size(); ++n)
        if (!stored.count(ids[n])) lost.push_back(n + 1);
    const LineReport report = lineReport();
    std::cout << sent << " lines sent, " << report.passed.size() << " written to kx, " << report.receipted.size()
              << " receipts, " << report.kept.size() << " kept for delivery again, " << stored.size() << " stored in "
              << rows << " rows, " << lost.size() << " lost" << std::endl;
    EXPECT_TRUE(lost.empty()) << lost.size() << " of " << sent << " lines lost, the first: line " << lost.front();
    EXPECT_EQ(rows, stored.size()) << "a line stored twice";
    expectReceiptsOnlyForStoredLines(report, "lisi", "at the end");
    // Each line counted once as unread: none was shown again when the
    // service delivered it a second time.
    const auto sessions = storedSessions();
    const auto row = std::find_if(sessions.begin(), sessions.end(), [&](const kxruntest::KXRunSessionRow& session) {
        return session.jid == jidOf("lisi");
    });
    ASSERT_NE(row, sessions.end());
    EXPECT_EQ(row->unread, static_cast<std::int64_t>(stored.size()));
}

}  // namespace
