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

using corepeer::Json;
using namespace std::chrono_literals;

class DurabilityRunTest : public kxruntest::KXRunTest {
protected:
    static constexpr int kRounds = 10;
    static constexpr int kLinesPerSecond = 20;

    struct LineReport {
        std::vector<std::string> passed, receipted, kept;
    };
    LineReport lineReport() {
        const Json reply = controlOk(Json::object().set("cmd", "line_report").set("user", m_start.user));
        LineReport report;
        for (const Json& id : reply["passed"].items()) report.passed.push_back(id.str());
        for (const Json& id : reply["receipted"].items()) report.receipted.push_back(id.str());
        for (const Json& id : reply["kept"].items()) report.kept.push_back(id.str());
        return report;
    }

    // The message ids of the colleague's lines in kx's history, and how many
    // rows hold them (more than ids: a line stored twice).
    std::set<std::string> storedIds(std::size_t* rows = nullptr) const {
        std::set<std::string> ids;
        const std::string folder = accountFolder();
        if (rows) *rows = 0;
        if (folder.empty()) return ids;
        for (const auto& row : kxruntest::kxRunQuery(
                 folder + "/KXChatHistory.sqlite",
                 "SELECT msgid FROM ChatHistoryCoreDataStorageObject WHERE jid = '" + jidOf("lisi") + "'")) {
            ids.insert(row[0]);
            if (rows) ++*rows;
        }
        return ids;
    }

    // Every receipt kx sent so far names a line its history holds.
    void expectReceiptsOnlyForStoredLines(const LineReport& report, const std::string& when) {
        const std::set<std::string> stored = storedIds();
        std::vector<std::string> unstored;
        for (const std::string& id : report.receipted)
            if (!stored.count(id)) unstored.push_back(id);
        EXPECT_TRUE(unstored.empty()) << when << ": " << unstored.size() << " receipts for lines not stored, e.g. "
                                      << unstored.front();
    }
};

TEST_F(DurabilityRunTest, TenQuitsAndStartsWhileAColleagueWritesLoseNoLine) {
    const Json lines = controlOk(Json::object()
                                     .set("cmd", "send_lines")
                                     .set("from", "lisi")
                                     .set("to", m_start.user)
                                     .set("count", 5000)
                                     .set("rate", kLinesPerSecond));
    std::vector<std::string> ids;
    for (const Json& id : lines["ids"].items()) ids.push_back(id.str());

    std::size_t passedBefore = 0, receiptedBefore = 0, keptBefore = 0;
    for (int round = 1; round <= kRounds; ++round) {
        // Some lines reach the running kx first.
        ASSERT_TRUE(waitFor([&] { return lineReport().passed.size() >= passedBefore + kLinesPerSecond; }, 20s));
        stopKx();
        const LineReport report = lineReport();
        const std::set<std::string> stored = storedIds();
        std::cout << "round " << round << ": " << report.passed.size() - passedBefore << " lines written to kx, "
                  << report.receipted.size() - receiptedBefore << " receipted, " << report.kept.size()
                  << " kept for delivery again so far, " << stored.size() << " stored" << std::endl;
        expectReceiptsOnlyForStoredLines(report, "after quit " + std::to_string(round));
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

    const std::size_t sent = static_cast<std::size_t>(
        controlOk(Json::object().set("cmd", "send_lines").set("stop", true))["sent"].integer());
    ASSERT_LE(sent, ids.size());
    ids.resize(sent);
    // What the service wrote meanwhile reaches the history.
    std::set<std::string> stored;
    waitFor(
        [&] {
            stored = storedIds();
            return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return stored.count(id); });
        },
        20s);
    // The colleague's session with every line counted once as unread.
    captureScreen("after-ten-restarts");
    stopKx();
    std::size_t rows = 0;
    stored = storedIds(&rows);
    std::vector<std::size_t> lost;
    for (std::size_t n = 0; n < ids.size(); ++n)
        if (!stored.count(ids[n])) lost.push_back(n + 1);
    const LineReport report = lineReport();
    std::cout << sent << " lines sent, " << report.passed.size() << " written to kx, " << report.receipted.size()
              << " receipts, " << report.kept.size() << " kept for delivery again, " << stored.size() << " stored in "
              << rows << " rows, " << lost.size() << " lost" << std::endl;
    EXPECT_TRUE(lost.empty()) << lost.size() << " of " << sent << " lines lost, the first: line " << lost.front();
    EXPECT_EQ(rows, stored.size()) << "a line stored twice";
    expectReceiptsOnlyForStoredLines(report, "at the end");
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
