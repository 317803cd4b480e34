// A chat left open all day, in the real kx (the journey fixture: the demo
// organisation, zhangsan signed in, Amy Li as the colleague whose lines the
// service pushes): 700 lines arrive while her chat is shown. What the log
// holds is read as a person can, by selecting it all and copying it: the
// newest 400 to 500 lines, in order, none twice. Scrolled to its top and
// pulled once more, the log pages in the 15 lines just older than the oldest
// it kept, so nothing between them is missing. Screenshots longchat-*.png in
// the test's folder.
#include <QUuid>

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/run/kxrunfixture.h"

namespace {

using namespace std::chrono_literals;

class LongChatRunTest : public kxruntest::KXRunTest {
protected:
    static constexpr int kLongChatLines = 700;
    // The chat header's height above the log.
    static constexpr int kLongChatHeaderHeight = 60;

    // A line from Amy Li as the service delivers it.
    void pushAmyLine(int number) {
        char body[32];
        std::snprintf(body, sizeof body, "Amy line %04d", number);
        pushToUser("<message type='chat' from='" + jidOf("amy.li") + "/kx' to='" + fullJid() + "' seq_id='" +
                   QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + "'><body>" + body +
                   "</body></message>");
    }
    std::size_t storedAmyLines() {
        std::size_t count = 0;
        for (const auto& row : storedHistory(HistoryKind::Chat))
            if (row.content.rfind("Amy line ", 0) == 0) ++count;
        return count;
    }

    // The numbers of Amy's lines the log shows, top to bottom, copied as a
    // person copies them: a click in the log, all of it selected and copied.
    std::vector<int> copiedLines(const std::string& name) {
        const auto [x, y] = logPoint();
        click(x, y);
        displayToolOutput({KX_CLIPBOARD_TEXT, "--clear"}, name + "-clear");
        key({"ctrl+a", "ctrl+c"});
        const std::string text = displayToolOutput({KX_CLIPBOARD_TEXT}, name);
        static const std::regex line(R"(Amy line ([0-9]{4}))");
        std::vector<int> numbers;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
            numbers.push_back(std::stoi((*it)[1].str()));
        return numbers;
    }
    // The chat pane's log (its scroll bar too) as the screen shows it once
    // it stopped changing: two captures in a row, 300 ms apart, alike, and
    // unlike `unlike` when given; null when it did not within 30 s.
    QImage settledLog(const std::string& name, const QImage& unlike = {}) {
        const int top = kMenuBarHeight + kTitleBarHeight + kLongChatHeaderHeight;
        const int divider = waitForChatDivider();
        if (divider <= top) return QImage();
        QImage last;
        QImage settled;
        waitFor(
            [&] {
                const QImage window = captureMainWindow(name);
                if (window.isNull()) return false;
                QImage log = window.copy(kChatPaneLeft, top, window.width() - kChatPaneLeft, divider - top);
                const bool same = !last.isNull() && log == last && log != unlike;
                last = std::move(log);
                if (same) settled = last;
                return same;
            },
            30s, 300ms);
        return settled;
    }
    // Whether the numbers run from `first` up by one each, none left out or
    // twice.
    static ::testing::AssertionResult runsOnFrom(const std::vector<int>& numbers, int first) {
        for (std::size_t i = 0; i < numbers.size(); ++i)
            if (numbers[i] != first + int(i))
                return ::testing::AssertionFailure() << "line " << i << " is " << numbers[i] << ", not "
                                                     << first + int(i) << ": " << ::testing::PrintToString(numbers);
        return ::testing::AssertionSuccess();
    }
};

TEST_F(LongChatRunTest, AChatOpenAllDayHoldsItsNewestLinesAndPagesTheOlderOnesBackInOrder) {
    ASSERT_NO_FATAL_FAILURE(openChat("amy.li"));
    const std::size_t before = storedAmyLines();
    ASSERT_EQ(before, 0u);
    for (int i = 0; i < kLongChatLines; ++i) pushAmyLine(i);
    ASSERT_TRUE(waitFor([&] { return storedAmyLines() >= std::size_t(kLongChatLines); }, 120s))
        << storedAmyLines() << " lines stored";

    // The newest lines, the last one at the bottom, once the log shows
    // them all.
    ASSERT_FALSE(settledLog("longchat-end").isNull()) << "the log kept changing";
    const std::vector<int> held = copiedLines("longchat-held");
    ASSERT_TRUE(!held.empty() && held.back() == kLongChatLines - 1) << ::testing::PrintToString(held);
    EXPECT_GE(held.size(), 400u);
    EXPECT_LE(held.size(), 500u);
    EXPECT_TRUE(runsOnFrom(held, kLongChatLines - int(held.size())));

    // To the top (a middle click at the top of the scroll bar's track, as
    // a person jumps there) and pulled past it with the wheel: a page of
    // 15 older lines goes above, those just older than the oldest held.
    const auto window = geometry(mainWindow());
    ASSERT_TRUE(window);
    const auto [x, y] = logPoint();
    const QImage end = settledLog("longchat-end");
    ASSERT_TRUE(click(window->width - 7, kMenuBarHeight + kTitleBarHeight + kLongChatHeaderHeight + 20, 2));
    const QImage top = settledLog("longchat-top", end);
    ASSERT_FALSE(top.isNull()) << "the log did not move to its top";
    ASSERT_TRUE(wheel(x, y, 6, false));
    ASSERT_FALSE(settledLog("longchat-paged", top).isNull()) << "the pull at the top changed nothing";
    const std::vector<int> paged = copiedLines("longchat-paged");
    ASSERT_GT(paged.size(), held.size()) << "no older page came in";
    const int older = int(paged.size() - held.size());
    EXPECT_EQ(older % 15, 0) << older << " older lines";
    EXPECT_TRUE(runsOnFrom(paged, held.front() - older));
}

}  // namespace
