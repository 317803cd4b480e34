// kx with its wall clock a day ahead (libfaketime in its environment: every
// time kx reads is a day on, its timers' steady clock is left alone), the
// service and the colleagues on the real one. A conversation with lisi is
// received and typed turn by turn: the user's lines carry kx's clock, the
// colleague's the service's time, a day apart. The log shows the lines in
// the order they were said, the history store keeps that order, and after
// a restart the log paged in from the store shows it again; the session
// list puts demo, who wrote last, above lisi, whose last line is the user's
// own dated a day on. Read as a person reads: the log copied with the
// keyboard, the rows clicked. Screenshots clockorder-*.png in the test's
// folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/run/kxrunfixture.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kFakeTimeLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

class ClockOrderRunTest : public kxruntest::KXRunTest {
protected:
    static constexpr int kRowHeight = 62;
    static constexpr int kListTop = kMenuBarHeight + kTitleBarHeight;

    ClockOrderRunTest() {
        m_start.environment = {{"LD_PRELOAD", kFakeTimeLibrary}, {"FAKETIME", "+1d"}, {"DONT_FAKE_MONOTONIC", "1"}};
    }

    void SetUp() override {
        if (!std::filesystem::exists(kFakeTimeLibrary)) GTEST_SKIP() << "no libfaketime (scripts/install-deps.sh)";
        KXRunTest::SetUp();
    }

    // What the shown log holds, copied as a person copies it: a click in
    // the log, all of it selected and copied.
    std::string copiedLog(const std::string& name) {
        const auto [x, y] = logPoint();
        click(x, y);
        displayToolOutput({KX_CLIPBOARD_TEXT, "--clear"}, name + "-clear");
        key({"ctrl+a", "ctrl+c"});
        return displayToolOutput({KX_CLIPBOARD_TEXT}, name);
    }
    // The lines of `lines` in the order the text shows them; a line the
    // text lacks is left out.
    static std::vector<std::string> inTextOrder(const std::string& text, const std::vector<std::string>& lines) {
        std::vector<std::pair<std::size_t, std::string>> found;
        for (const auto& line : lines)
            if (const auto at = text.find(line); at != std::string::npos) found.emplace_back(at, line);
        std::sort(found.begin(), found.end());
        std::vector<std::string> ordered;
        for (const auto& [at, line] : found) ordered.push_back(line);
        return ordered;
    }
    // The stored lines of one conversation in their stored order.
    std::vector<kxruntest::KXRunHistoryRow> storedWith(const std::string& jid) {
        std::vector<kxruntest::KXRunHistoryRow> rows;
        for (auto& row : storedHistory(HistoryKind::Chat))
            if (row.conversation == jid) rows.push_back(row);
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.seq < b.seq; });
        return rows;
    }
    bool stored(const std::string& jid, const std::string& content) {
        const auto rows = storedWith(jid);
        return std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return row.content == content; });
    }
    // Waits until the session list shows `rows` rows (their names drawn).
    bool waitForRows(int rows) {
        return waitFor(
            [&] {
                const QImage shot = captureMainWindow("clockorder-rows");
                for (int row = 0; row < rows; ++row) {
                    int dark = 0;
                    for (int x = kSideBarWidth + 60; x < kSideBarWidth + 200 && x < shot.width(); ++x)
                        for (int y = kListTop + row * kRowHeight + 8; y < kListTop + row * kRowHeight + 30; ++y)
                            if (shot.valid(x, y) && qGray(shot.pixel(x, y)) < 110) ++dark;
                    if (dark < 20) return false;
                }
                return true;
            },
            30s);
    }
    // The open chat's log as the main window shows it (above the divider,
    // below the chat's header); a null image when no chat is open.
    QImage shownLog(const std::string& name) {
        const QImage client = captureMainWindow(name);
        const int divider = chatDivider(client);
        const int top = kListTop + 60;
        if (divider <= top) return QImage();
        return client.copy(kChatPaneLeft + 4, top, client.width() - kChatPaneLeft - 8, divider - top);
    }
    static int textPixels(const QImage& log) {
        int dark = 0;
        for (int y = 0; y < log.height(); ++y)
            for (int x = 0; x < log.width(); ++x)
                if (qGray(log.pixel(x, y)) < 110) ++dark;
        return dark;
    }
    // Opens the chat of a row with a click; waits until its log shows
    // lines, other than the log shown before.
    void clickRow(int row) {
        const QImage before = shownLog("clockorder-before-click");
        ASSERT_TRUE(click(kSideBarWidth + kLeftPaneWidth / 2, kListTop + row * kRowHeight + kRowHeight / 2));
        ASSERT_TRUE(waitFor(
            [&] {
                const QImage log = shownLog("clockorder-opening");
                return !log.isNull() && log != before && textPixels(log) > 50;
            },
            20s))
            << "row " << row << " opened no log";
    }
};

TEST_F(ClockOrderRunTest, AClockADayAheadKeepsTheConversationInOrderAcrossARestart) {
    auto lisi = colleague("lisi");
    auto demo = colleague("demo");
    const std::string lisiJid = jidOf("lisi");
    ASSERT_NO_FATAL_FAILURE(openChat("lisi"));

    std::vector<std::string> said;
    const auto colleagueSays = [&](corepeertest::CorePeer& peer, const std::string& from, const std::string& text) {
        ASSERT_TRUE(peer.commandOk(
            corepeer::Json::object().set("cmd", "send_chat").set("to", jidOf(m_start.user)).set("body", text)));
        ASSERT_TRUE(waitFor([&] { return stored(from, text); }, 20s)) << text << " never stored";
    };
    for (int turn = 1; turn <= 4; ++turn) {
        const std::string theirs = "lisi says " + std::to_string(turn);
        ASSERT_NO_FATAL_FAILURE(colleagueSays(*lisi, lisiJid, theirs));
        said.push_back(theirs);
        const std::string mine = "zhangsan answers " + std::to_string(turn);
        ASSERT_TRUE(type(mine));
        ASSERT_TRUE(key({"Return"}));
        ASSERT_TRUE(lisi->waitEvent(
            "OnMessageRecved",
            [&](const corepeer::Json& event) { return event.dump().find(mine) != std::string::npos; }, 20s))
            << mine << " never reached lisi";
        ASSERT_TRUE(waitFor([&] { return stored(lisiJid, mine); }, 20s)) << mine << " never stored";
        said.push_back(mine);
    }
    captureScreen("clockorder-live");
    EXPECT_EQ(inTextOrder(copiedLog("clockorder-live"), said), said);
    const auto rows = storedWith(lisiJid);
    std::vector<std::string> storedOrder;
    for (const auto& row : rows) storedOrder.push_back(row.content);
    EXPECT_EQ(storedOrder, said);
    // The user's lines carry kx's clock, a day ahead of the service's.
    ASSERT_EQ(rows.size(), said.size());
    EXPECT_GT(rows[1].date - rows[0].date, 80000.0) << "kx's clock is not a day ahead";

    // demo writes last: his row goes above lisi's, whose last line is the
    // user's, dated a day on.
    ASSERT_NO_FATAL_FAILURE(colleagueSays(*demo, jidOf("demo"), "demo says hello"));

    ASSERT_NO_FATAL_FAILURE(restartKx());
    ASSERT_TRUE(waitForRows(2)) << "the session list did not load";
    ASSERT_NO_FATAL_FAILURE(clickRow(0));
    captureScreen("clockorder-restart-row0");
    const std::string top = copiedLog("clockorder-restart-row0");
    EXPECT_NE(top.find("demo says hello"), std::string::npos) << "the top row is not demo's: " << top;
    ASSERT_NO_FATAL_FAILURE(clickRow(1));
    captureScreen("clockorder-restart-lisi");
    EXPECT_EQ(inTextOrder(copiedLog("clockorder-restart-lisi"), said), said);
}

}  // namespace
