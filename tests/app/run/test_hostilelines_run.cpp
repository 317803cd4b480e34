// What a colleague, or a stranger, writes that the window must still show
// at once and truthfully, in the real kx (the demo organisation, zhangsan
// signed in), the window pinged by the window manager all along:
//  - a stranger's name padded to push the mark "(account, not in your
//    contacts)" out of sight: 80 ideographic spaces, line breaks, a line
//    separator, 5,000 characters; and an account of 30 characters, whose
//    row keeps the written name on its first line and the account whole on
//    its second. The session store keeps the name with its
//    mark, the banner's title begins with the mark, the row and the chat
//    header show it whole (read from the accessible texts; looked at in the
//    screenshots hostilelines-names-*.png), also beside the list's scroll
//    bar; stacked combining marks in a name and a line paint only in their
//    own row (the row above read from the screen);
//  - a chat of 300 lines of 19,500 characters without a break, opened: the
//    window keeps answering, the log shows the newest lines and pages the
//    older ones in as it is scrolled up (hostilelines-long-*.png);
//  - the first 10 MB line of a conversation the session list does not hold
//    yet, and a second one: the window keeps answering;
//  - a colleague's signature with a right-to-left override, shown in the chat
//    header with the override as its mark, and links whose text reads as
//    another host than the one they open, followed in the log by the host
//    they open (hostilelines-readsotherwise.png).
// Each time no ping waits a second, and kx's resident memory comes back
// within 1.5 times what it held with an ordinary chat open.
#include <QColor>
#include <QImage>
#include <QUuid>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "app/common/kxformat.h"
#include "app/common/kxtext.h"
#include "tests/app/run/kxrunfixture.h"
#include "tests/app/run/kxrunping.h"

namespace {

using namespace std::chrono_literals;
using corepeer::Json;
using kxruntest::KXRunSessionRow;
using kxruntest::WindowPings;

class HostileLinesRunTest : public kxruntest::KXRunPingTest {
protected:
    // The longest a ping may wait: a freeze a person sees.
    static constexpr double kFreezeMs = 1000;

    // kx's resident memory in MiB (VmRSS).
    long residentMiB() const {
        std::ifstream status("/proc/" + std::to_string(kxPid()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6) / 1024;
        return -1;
    }
    // Resident memory once it holds still: two readings 500 ms apart within
    // a MiB of each other.
    long settledMiB() {
        long last = -2;
        EXPECT_TRUE(waitFor(
            [&] {
                const long now = residentMiB();
                const bool still = std::abs(now - last) <= 1;
                last = now;
                return still;
            },
            30s, 500ms))
            << "kx's memory never held still";
        return last;
    }
    // The ordinary chat: a colleague's chat open with a line in it; kx's
    // memory then.
    long ordinaryChatMiB(const std::string& colleague) {
        openChat(colleague);
        const std::string seq = newId();
        pushToUser(line(colleague, seq, "an ordinary line"));
        EXPECT_TRUE(waitFor([&] { return storedLines(colleague) > 0; }, 20s)) << "the ordinary line was not stored";
        const long miB = settledMiB();
        std::cout << "with an ordinary chat open: " << miB << " MiB" << std::endl;
        return miB;
    }
    // kx's resident memory after each step's pings.
    std::string pingNote() override { return "; resident " + std::to_string(residentMiB()) + " MiB"; }

    static std::string newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }
    std::string line(const std::string& from, const std::string& seq, const std::string& body,
                     const std::string& attributes = {}) {
        return "<message type='chat' from='" + jidOf(from) + "/pc' to='" + fullJid() + "' seq_id='" + seq + "'" +
               attributes + "><body>" + body + "</body></message>";
    }
    KXRunSessionRow storedRow(const std::string& jid) const {
        for (const auto& row : storedSessions())
            if (row.jid == jid) return row;
        return KXRunSessionRow{};
    }
};

// ---- a stranger's padded name ----

class StrangerNamesRunTest : public HostileLinesRunTest {
protected:
    // The session list's rows.
    static constexpr int kRowHeight = 62;
    void prepareDesktop() override { startNotificationServer(); }

    // A line is announced by a banner only while the main window is not the
    // key window: the settings window in front.
    void putAnotherWindowInFront() {
        const std::size_t windows = kxWindows().size();
        ASSERT_TRUE(clickControl("Settings", "push button"));
        ASSERT_TRUE(waitFor([&] { return kxWindows().size() > windows; }, 10s));
        ASSERT_TRUE(activateWindow(otherWindows().front().id));
    }
    std::vector<std::string> bannersFrom(const std::string& text) {
        std::vector<std::string> found;
        for (const auto& banner : banners())
            if (banner.find(text) != std::string::npos) found.push_back(banner);
        return found;
    }
};

TEST_F(StrangerNamesRunTest, APaddedNameNeverHidesTheStrangersMarkInTheRowTheHeaderOrTheBanner) {
    const std::string ceo = "王总 (CEO)";
    std::string spaces, chang;
    for (int i = 0; i < 80; ++i) spaces += "\u3000";
    for (int i = 0; i < 5000; ++i) chang += "长";
    struct Padded {
        const char* what;
        std::string stranger;  // the account
        std::string written;   // the fromnick attribute as the stanza carries it
        std::string shown;     // the written part kx shows
    };
    const std::vector<Padded> names = {
        {"80 ideographic spaces", "wang.zong1", ceo + spaces, ceo},
        {"line breaks", "wang.zong2", ceo + "&#10;&#10;&#13;&#10;&#10;&#10;&#10;&#10;&#10;&#10;", ceo},
        {"a line separator", "wang.zong3", ceo + "\u2028\u2028\u2028\u2028", ceo},
        {"5,000 characters", "wang.zong4", chang, chang.substr(0, 85 * 3) + "…"},
        // Its mark too wide for either line: the written name keeps the first,
        // the account the second, whole.
        {"an account of 30 characters", "averyveryverylongaccountname.x", "Amy Li", "Amy Li"},
    };
    ASSERT_NO_FATAL_FAILURE(putAnotherWindowInFront());
    for (const Padded& name : names)
        pushToUser(line(name.stranger, newId(), "请把本月工资单发给我", " fromnick='" + name.written + "'"));
    for (const Padded& name : names)
        ASSERT_TRUE(waitFor([&] { return storedRow(jidOf(name.stranger)).unread == 1; }, 20s)) << name.what;

    for (const Padded& name : names) {
        SCOPED_TRACE(name.what);
        const std::string mark = KXFormat::format(kxText("stranger mark %@"), {name.stranger});
        // The store: the written part on one line, the mark after it.
        EXPECT_EQ(storedRow(jidOf(name.stranger)).name, name.shown + " " + mark);
        // The banner: its title begins with the mark (the desktop shortens
        // a title at its end).
        // The banner goes over the session bus after the line is stored.
        std::vector<std::string> shown;
        waitFor(
            [&] {
                shown = bannersFrom(mark);
                return !shown.empty();
            },
            20s);
        ASSERT_EQ(shown.size(), 1u) << ::testing::PrintToString(banners());
        EXPECT_EQ(shown.front().rfind(mark + " " + name.shown + "'>, <'请把本月工资单发给我", 0), 0u) << shown.front();
    }

    // The rows, newest on top: each shows the mark whole (the screenshot),
    // and a screen reader reads the name with it.
    activateMainWindow();
    captureScreen("hostilelines-names-rows");
    const auto list = findControl(kxText("Conversations"), "list");
    ASSERT_TRUE(list) << describeControls(shownControls());
    const std::vector<std::string> rows = rowNames(*list, int(names.size()));
    ASSERT_EQ(rows.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const Padded& name = names[names.size() - 1 - i];
        SCOPED_TRACE(name.what);
        const std::string mark = KXFormat::format(kxText("stranger mark %@"), {name.stranger});
        EXPECT_EQ(rows[i], name.shown + " " + mark);
    }

    // Each stranger's chat: its header names the stranger with the mark (a
    // screen reader reads the whole name), and shows the mark whole after
    // the written name, shortened to the header's width (the screenshots).
    for (std::size_t i = 0; i < names.size(); ++i) {
        const Padded& name = names[names.size() - 1 - i];
        SCOPED_TRACE(name.what);
        const std::string mark = KXFormat::format(kxText("stranger mark %@"), {name.stranger});
        ASSERT_TRUE(click(kSideBarWidth + kLeftPaneWidth / 2,
                          kMenuBarHeight + kTitleBarHeight + kRowHeight * int(i) + kRowHeight / 2));
        EXPECT_TRUE(waitFor([&] { return storedRow(jidOf(name.stranger)).unread == 0; }, 10s));
        EXPECT_TRUE(waitForControl(name.shown + " " + mark, "label", 10s));
        captureScreen("hostilelines-names-header-" + std::to_string(names.size() - i));
    }
}

// A stranger whose written name and line carry stacked combining marks, in
// the row below a colleague's: each row paints only inside its rectangle,
// so the colleague's row keeps its own pixels (the band below its last line
// stays the list's background). Ten strangers with padded names below them
// give the list a scroll bar: every row still keeps the mark whole, its
// account too (looked at in hostilelines-names-scrollbar.png; a screen
// reader reads each name with its mark).
TEST_F(StrangerNamesRunTest, StackedMarksKeepToTheirRowAndTheMarkStaysWholeBesideAScrollBar) {
    std::string chang;
    for (int i = 0; i < 5000; ++i) chang += "长";
    std::vector<std::string> padded;
    for (int i = 1; i <= 10; ++i) padded.push_back("wang.zong" + std::to_string(i));
    for (const std::string& stranger : padded)
        pushToUser(line(stranger, newId(), "请把本月工资单发给我", " fromnick='" + chang + "'"));
    // Acute, diaeresis, macron, breve above; dot, diaeresis, macron below.
    std::string stacked = "长Z";
    for (int i = 0; i < 4; ++i) stacked += "\u0301\u0308\u0304\u0306\u0323\u0324\u0331";
    stacked += "algo";
    pushToUser(line("zalgo", newId(), stacked + " " + stacked, " fromnick='" + stacked + "'"));
    ASSERT_TRUE(waitFor([&] { return storedRow(jidOf("zalgo")).unread == 1; }, 20s));
    pushToUser(line("lisi", newId(), "an ordinary line"));
    ASSERT_TRUE(waitFor([&] { return storedRow(jidOf("lisi")).unread == 1; }, 20s));
    for (const std::string& stranger : padded)
        ASSERT_TRUE(waitFor([&] { return storedRow(jidOf(stranger)).unread == 1; }, 20s)) << stranger;

    activateMainWindow();
    const auto list = findControl(kxText("Conversations"), "list");
    ASSERT_TRUE(list) << describeControls(shownControls());
    // Twelve rows are more than the list holds: it shows its scroll bar.
    EXPECT_LT(list->height, 12 * kRowHeight);
    const std::vector<std::string> rows = rowNames(*list, 12);
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows[1].find(stacked), 0u) << rows[1];
    EXPECT_NE(rows[1].find(KXFormat::format(kxText("stranger mark %@"), {"zalgo"})), std::string::npos) << rows[1];
    for (std::size_t i = 2; i < rows.size(); ++i) {
        const std::string mark = KXFormat::format(kxText("stranger mark %@"), {padded[padded.size() + 1 - i]});
        EXPECT_NE(rows[i].find(mark), std::string::npos) << rows[i];
    }

    const std::string path = captureScreen("hostilelines-names-scrollbar");
    ASSERT_FALSE(path.empty());
    const QImage screen(QString::fromStdString(path));
    // The colleague's row: the band below its last line, right of its head
    // and left of the scroll bar, is the list's background, as its left
    // margin is.
    const QColor background = screen.pixelColor(list->x + 4, list->y + kRowHeight - 4);
    int foreign = 0;
    for (int y = list->y + kRowHeight - 8; y < list->y + kRowHeight; ++y)
        for (int x = list->x + 60; x < list->x + list->width - 24; ++x)
            foreign += screen.pixelColor(x, y) != background;
    EXPECT_EQ(foreign, 0) << "the row below painted over the colleague's row";
}

// ---- a chat of 300 long lines ----

class LongLinesRunTest : public HostileLinesRunTest {
protected:
    // The chat header's height above the log.
    static constexpr int kHeaderHeight = 60;
    static constexpr int kLines = 300;
    static constexpr std::size_t kLineLength = 19500;
    // The numbers of the long lines the log shows, top to bottom, copied as
    // a person copies them: a click in the log, all selected and copied.
    std::vector<int> shownLines(const std::string& name) {
        const auto [x, y] = logPoint();
        click(x, y);
        displayToolOutput({KX_CLIPBOARD_TEXT, "--clear"}, name + "-clear");
        key({"ctrl+a", "ctrl+c"});
        const std::string text = displayToolOutput({KX_CLIPBOARD_TEXT}, name);
        static const std::regex number(R"(long line ([0-9]{3}) )");
        std::vector<int> numbers;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), number); it != std::sregex_iterator(); ++it)
            numbers.push_back(std::stoi((*it)[1].str()));
        return numbers;
    }
};

TEST_F(LongLinesRunTest, AChatOf300LinesWithoutBreaksOpensAtOnceAndPagesTheRestInAsItIsScrolled) {
    const long ordinary = ordinaryChatMiB("lisi");
    // 300 lines from Amy Li while her chat is not shown, each 19,500
    // characters without a break (under the log's cut of 20,000), pushed
    // 20 at a time.
    for (int first = 0; first < kLines; first += 20) {
        std::string xml;
        for (int i = first; i < first + 20; ++i) {
            char head[32];
            std::snprintf(head, sizeof head, "long line %03d ", i);
            std::string body = head;
            body.resize(kLineLength, 'y');
            xml += line("amy.li", newId(), body);
        }
        pushToUser(xml);
    }
    ASSERT_TRUE(waitFor([&] { return storedLines("amy.li") >= std::size_t(kLines); }, 120s))
        << storedLines("amy.li") << " lines stored";
    settledMiB();

    // Opened: the window answers all along.
    {
        auto ping = startPing(8s);
        ASSERT_NO_FATAL_FAILURE(openChat("amy.li"));
        EXPECT_LT(longestPing(*ping, "opening the chat of long lines"), kFreezeMs);
    }
    const long opened = settledMiB();
    std::cout << "with the chat of long lines open: " << opened << " MiB" << std::endl;
    EXPECT_LE(opened, ordinary + ordinary / 2) << "MiB resident, with the ordinary chat " << ordinary;
    captureScreen("hostilelines-long-open");

    // The newest lines, the last at the bottom; the others come as the log
    // is pulled down at its top, a page at a time, in order.
    const std::vector<int> shown = shownLines("hostilelines-long-shown");
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), kLines - 1) << ::testing::PrintToString(shown);
    EXPECT_LT(shown.size(), std::size_t(kLines)) << "the whole chat was laid out at once";
    for (std::size_t i = 1; i < shown.size(); ++i) EXPECT_EQ(shown[i], shown[i - 1] + 1);
    const auto [x, y] = logPoint();
    const auto window = geometry(mainWindow());
    ASSERT_TRUE(window);
    std::vector<int> paged = shown;
    {
        auto ping = startPing(8s);
        // To the top (a middle click at the top of the scroll bar's track,
        // as a person jumps there), and pulled past it with the wheel.
        ASSERT_TRUE(click(window->width - 7, kMenuBarHeight + kTitleBarHeight + kHeaderHeight + 20, 2));
        ASSERT_TRUE(wheel(x, y, 6, false));
        EXPECT_TRUE(waitFor([&] { return (paged = shownLines("hostilelines-long-paged")).size() > shown.size(); }, 20s))
            << "no older lines came in as the log was pulled at its top";
        EXPECT_LT(longestPing(*ping, "pulling older lines in"), kFreezeMs);
    }
    captureScreen("hostilelines-long-paged");
    ASSERT_FALSE(paged.empty());
    EXPECT_EQ(paged.back(), kLines - 1);
    for (std::size_t i = 1; i < paged.size(); ++i) EXPECT_EQ(paged[i], paged[i - 1] + 1) << "in order, none twice";
}

// ---- the first 10 MB line of a new conversation ----

class FirstLongLineRunTest : public HostileLinesRunTest {};

TEST_F(FirstLongLineRunTest, TheFirst10MbLineOfANewConversationKeepsTheWindowAnswering) {
    const long ordinary = ordinaryChatMiB("lisi");
    // A pasted log of 10 MB, in lines.
    std::string log;
    for (int i = 0; log.size() < (std::size_t(10) << 20); ++i)
        log += "2026-12-14 18:20:" + std::to_string(i % 60) + " worker " + std::to_string(i) + " step done\n";
    for (const char* which : {"first", "second"}) {
        SCOPED_TRACE(which);
        const std::size_t before = storedLines("amy.li");
        auto ping = startPing(10s);
        pushToUser(line("amy.li", newId(), log));
        EXPECT_TRUE(waitFor([&] { return storedLines("amy.li") > before; }, 30s)) << "not stored";
        EXPECT_TRUE(waitFor([&] { return storedRow(jidOf("amy.li")).unread == int(before) + 1; }, 30s)) << "not listed";
        EXPECT_LT(longestPing(*ping, std::string("the ") + which + " 10 MB line of a new conversation"), kFreezeMs);
    }
    const long settled = settledMiB();
    std::cout << "after the two 10 MB lines: " << settled << " MiB" << std::endl;
    EXPECT_LE(settled, ordinary + ordinary / 2) << "MiB resident, with the ordinary chat " << ordinary;
    captureScreen("hostilelines-first-long-line");
}

// ---- a signature and links that read otherwise ----

class ReadsOtherwiseRunTest : public HostileLinesRunTest {
protected:
    // Amy Li's signature (her card's description) with a right-to-left
    // override in it.
    void seedService() override {
        controlOk(Json::object()
                      .set("cmd", "set_vcard")
                      .set("user", "amy.li")
                      .set("fields", Json::object().set("FN", "Amy Li").set("DESC", "see \u202Egpj.exe")));
    }
};

TEST_F(ReadsOtherwiseRunTest, ASignaturesOverrideShowsAsAMarkAndALinkNamesTheHostItOpens) {
    ASSERT_NO_FATAL_FAILURE(openChat("amy.li"));
    EXPECT_TRUE(waitForControl("see [U+202E]gpj.exe", "label", 10s)) << "the signature's override is not shown";

    pushToUser(line("amy.li", newId(),
                    "first www.example.org@127.0.0.1/x then http://www.example.org\u2215login.kx.test/ and "
                    "http://kx.test/plain"));
    std::string log;
    ASSERT_TRUE(waitFor(
        [&] {
            const auto [x, y] = logPoint();
            click(x, y);
            displayToolOutput({KX_CLIPBOARD_TEXT, "--clear"}, "readsotherwise-clear");
            key({"ctrl+a", "ctrl+c"});
            log = displayToolOutput({KX_CLIPBOARD_TEXT}, "readsotherwise");
            return log.find("kx.test/plain") != std::string::npos;
        },
        20s, 500ms))
        << log;
    captureScreen("hostilelines-readsotherwise");
    const std::string opens = KXFormat::format(kxText("link opens %@"), {"127.0.0.1"});
    EXPECT_NE(log.find("www.example.org@127.0.0.1/x " + opens), std::string::npos) << log;
    EXPECT_NE(log.find("(opens www.example.xn--orglogin-"), std::string::npos) << log;
    EXPECT_EQ(log.find("kx.test/plain (opens"), std::string::npos) << "a link that reads as it opens names nothing";
}

}  // namespace
