// The session list and the chat pane as a person meets them, through the
// real kx: lines a colleague sent while the user was away are listed with
// their counts after sign-in, without a banner; sessions opened without a
// last message show no time after a restart, and groups show the one group
// picture; what is typed on the member tab is sent nowhere; a reply typed
// into a banner is sent and the open log scrolls to it; after a picture is
// chosen, the typing goes on in the input and Return sends to the same chat.
#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/app/run/kxrunsteps.h"

namespace {

using corepeer::Json;
using kxruntest::KXRunSessionRow;
using kxtest::PrivateBuses;
using namespace std::chrono_literals;

int sessionsPixels(const QImage& image, const QRect& area, bool (*test)(QColor)) {
    int count = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (test(image.pixelColor(x, y))) ++count;
    return count;
}
// Text or anything drawn on the list's white.
bool sessionsInk(QColor c) { return c.lightness() < 220; }
bool sessionsSaturated(QColor c) { return c.hslSaturation() > 100 && c.lightness() > 40 && c.lightness() < 220; }
bool sessionsBadgeRed(QColor c) { return c.red() > 200 && c.green() < 100 && c.blue() < 100; }
// The fill of the user's own bubbles.
bool sessionsOwnBubble(QColor c) {
    return std::abs(c.red() - 207) < 8 && std::abs(c.green() - 230) < 8 && c.blue() > 245;
}

class SessionsRunTest : public kxruntest::KXRunStepsTest {
protected:
    // Where the parts of a session row are in the main window's client
    // area (the list starts under the title bar; rows are 62 high, the head
    // 40 square with 12 of margin, the time 40 wide at the right).
    static constexpr int kRowHeight = 62;
    static constexpr int kListTop = kMenuBarHeight + kTitleBarHeight;
    static QRect rowHead(int row) { return QRect(kSideBarWidth + 12, kListTop + row * kRowHeight + 11, 40, 40); }
    static QRect rowTime(int row) {
        return QRect(kSideBarWidth + kLeftPaneWidth - 12 - 40, kListTop + row * kRowHeight + 11, 40, 18);
    }
    // Clicks a tab of the chat pane, "Chat" or "Members", and waits until
    // it is the one in front (the tab list is named by the tab in front).
    void chooseTab(const std::string& name) {
        ASSERT_TRUE(clickControl(name, "page tab"));
        EXPECT_TRUE(waitFor([&] { return findControl(name, "page tab list").has_value(); }, 10s))
            << "the tab " << name << " did not come to the front";
    }
    bool mainWindowActive() { return windowIsActive(mainWindow()); }
    // A click on a session row.
    bool clickRow(int row) {
        return click(kSideBarWidth + kLeftPaneWidth / 2, kListTop + row * kRowHeight + kRowHeight / 2);
    }

    // Waits until the main window shows `rows` session rows (their head
    // pictures painted); the last capture.
    QImage waitForRows(int rows, const std::string& name) {
        QImage shot;
        EXPECT_TRUE(waitFor(
            [&] {
                shot = captureMainWindow(name);
                for (int row = 0; row < rows; ++row)
                    if (sessionsPixels(shot, rowHead(row), sessionsSaturated) < 200) return false;
                return true;
            },
            30s))
            << "fewer than " << rows << " session rows on screen";
        return shot;
    }

    // The stored row of a JID (type -1 when there is none).
    KXRunSessionRow storedRow(const std::string& jid) const {
        for (const auto& row : storedSessions())
            if (row.jid == jid) return row;
        return KXRunSessionRow{};
    }
    // The stored dates, "none" for a row without one, by JID.
    std::map<std::string, std::string> storedDates() const {
        std::map<std::string, std::string> dates;
        for (const auto& row :
             kxruntest::kxRunQuery(accountFolder() + "/KXSession.sqlite",
                                   "SELECT jid, ifnull(date, 'none') FROM SessionCoreDataStorageObject"))
            dates[row[0]] = row[1];
        return dates;
    }
};

// ---- lines sent while the user was away ----

class SessionsAwayRunTest : public SessionsRunTest {
protected:
    SessionsAwayRunTest() { m_start.demo = false; }

    void seedService() override {
        // The service reports each account's login name as its real name,
        // as the organisation's service does; the display names are the
        // rosters'.
        for (const char* user : {"zhangsan", "lisi"})
            controlOk(Json::object()
                          .set("cmd", "add_account")
                          .set("user", user)
                          .set("password", "123456")
                          .set("realname", user));
        for (const auto& [user, other, name] : std::vector<std::tuple<std::string, std::string, std::string>>{
                 {"zhangsan", "lisi", "李四"}, {"lisi", "zhangsan", "张三"}})
            controlOk(Json::object()
                          .set("cmd", "set_roster")
                          .set("user", user)
                          .set("ver", "1")
                          .set("items", Json::array().push(Json::object()
                                                               .set("jid", jidOf(other))
                                                               .set("name", name)
                                                               .set("subscription", "both")
                                                               .set("groups", Json::strings({"研发中心"})))));
        const auto member = [](const std::string& user, const std::string& nick) {
            return Json::object().set("user", user).set("nick", nick);
        };
        controlOk(Json::object()
                      .set("cmd", "group_set")
                      .set("id", "20001")
                      .set("name", "发布小组")
                      .set("members", Json::array().push(member("lisi", "李四")).push(member("zhangsan", "张三"))));
        controlOk(Json::object()
                      .set("cmd", "discussion_set")
                      .set("id", "talk-1")
                      .set("topic", "周五评审")
                      .set("members", Json::array().push(member("lisi", "李四")).push(member("zhangsan", "张三"))));

        // lisi writes while zhangsan has no stream: the service keeps the
        // lines for zhangsan's next sign-in.
        m_lisi = colleague("lisi");
        ASSERT_TRUE(m_lisi->waitEvent("OnGroupList"));
        ASSERT_TRUE(m_lisi->waitEvent("OnDiscussList"));
        for (int i = 1; i <= 4; ++i)
            ASSERT_TRUE(m_lisi->commandOk(Json::object()
                                              .set("cmd", "send_group")
                                              .set("group", "20001")
                                              .set("body", "group line " + std::to_string(i))));
        for (int i = 1; i <= 2; ++i)
            ASSERT_TRUE(m_lisi->commandOk(Json::object()
                                              .set("cmd", "send_discuss")
                                              .set("discussion", "talk-1")
                                              .set("body", "discussion line " + std::to_string(i))));
        ASSERT_TRUE(waitForReceived("lisi", {"group line 4"}));
        ASSERT_TRUE(waitForReceived("lisi", {"discussion line 2"}));
    }
    void prepareDesktop() override { startNotificationServer(); }

    std::unique_ptr<corepeertest::CorePeer> m_lisi;
};

TEST_F(SessionsAwayRunTest, LinesSentWhileAwayAreListedWithTheirCountsAndNoBanner) {
    // Both rows on screen: the stored sessions have been loaded by then.
    const QImage shot = waitForRows(2, "after-sign-in");
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        EXPECT_GT(sessionsPixels(shot, rowHead(row).adjusted(20, -8, 14, 0), sessionsBadgeRed), 20)
            << "no unread badge";
    }

    const KXRunSessionRow group{"20001", 2, 4, "李四:group line 4", "发布小组"};
    const KXRunSessionRow discussion{"talk-1", 1, 2, "李四:discussion line 2", "周五评审"};
    std::vector<KXRunSessionRow> rows;
    EXPECT_TRUE(waitFor(
        [&] {
            rows = storedSessions();
            return rows == std::vector<KXRunSessionRow>{group, discussion};
        },
        20s))
        << ::testing::PrintToString(rows);
    // Stored, listed, not announced.
    EXPECT_TRUE(banners().empty()) << ::testing::PrintToString(banners());

    // The group opened (its row where the load put it: newest first): its
    // lines under their date row.
    const auto order = kxruntest::kxRunQuery(accountFolder() + "/KXSession.sqlite",
                                             "SELECT jid FROM SessionCoreDataStorageObject ORDER BY seq DESC, id DESC");
    const auto groupRow = std::find(order.begin(), order.end(), std::vector<std::string>{"20001"});
    ASSERT_NE(groupRow, order.end());
    ASSERT_TRUE(clickRow(static_cast<int>(groupRow - order.begin())));
    EXPECT_TRUE(waitFor([&] { return storedRow("20001").unread == 0; }, 10s));
    EXPECT_GE(waitForChatDivider(), 0) << "the group's chat is not shown";
    captureScreen("group-opened");
}

// ---- rows without a last message, group pictures ----

TEST_F(SessionsRunTest, SessionsWithoutALastMessageShowNoTimeAfterARestartAndGroupsTheGroupPicture) {
    openGroupFromList(0, "10001");
    openGroupFromList(1, "10002");
    std::map<std::string, std::string> dates;
    ASSERT_TRUE(waitFor(
        [&] {
            dates = storedDates();
            return dates.size() == 2;
        },
        10s))
        << ::testing::PrintToString(dates);
    EXPECT_EQ(dates, (std::map<std::string, std::string>{{"10001", "none"}, {"10002", "none"}}));

    ASSERT_NO_FATAL_FAILURE(restartKx());
    const QImage shot = waitForRows(2, "after-restart");
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(sessionsPixels(shot, rowTime(row), sessionsInk), 0) << "a time is shown";
    }
    // Two groups of different names: the same picture, no letter of either.
    EXPECT_EQ(shot.copy(rowHead(0)), shot.copy(rowHead(1)));
    EXPECT_EQ(storedDates(), dates);
}

// ---- the member tab ----

TEST_F(SessionsRunTest, TypingOnTheMemberTabSendsNothing) {
    openGroupFromList(0, "10001");
    chooseTab("Members");
    ASSERT_TRUE(type("hidden one"));
    ASSERT_TRUE(key({"Return"}));
    captureScreen("member-tab");
    // Another group opened while the member tab stays chosen.
    openGroupFromList(1, "10002");
    ASSERT_TRUE(type("hidden two"));
    ASSERT_TRUE(key({"Return"}));
    captureScreen("member-tab-other-group");

    // Back on the chat tab the line goes to the group shown.
    chooseTab("Chat");
    ASSERT_TRUE(type("shown three"));
    ASSERT_TRUE(key({"Return"}));
    const auto sent = waitForReceived("zhangsan", {"shown three", "to='10002@group."});
    EXPECT_TRUE(sent) << ::testing::PrintToString(serviceLog("zhangsan", "<message"));
    captureScreen("chat-tab");
    EXPECT_TRUE(serviceLog("zhangsan", "hidden").empty()) << ::testing::PrintToString(serviceLog("zhangsan", "hidden"));
}

// ---- a reply from a banner ----

class SessionsBannerRunTest : public SessionsRunTest {
protected:
    void prepareDesktop() override { startNotificationServer(); }
};

TEST_F(SessionsBannerRunTest, ABannerReplyIsSentAndTheOpenLogScrollsToIt) {
    auto lisi = colleague("lisi");
    openChat("lisi");
    for (int i = 1; i <= 30; ++i)
        ASSERT_TRUE(lisi->commandOk(Json::object()
                                        .set("cmd", "send_chat")
                                        .set("to", jidOf("zhangsan"))
                                        .set("body", "line " + std::to_string(i) + " of a long afternoon")));
    ASSERT_TRUE(waitFor([&] { return storedHistory(HistoryKind::Chat).size() >= 30; }, 30s));

    // Another window of kx in front: the main window is not the key window.
    const auto window = geometry(mainWindow());
    ASSERT_TRUE(window);
    const std::string settings = windowOpenedBy([&] { return clickControl("Settings", "push button"); });
    ASSERT_FALSE(settings.empty()) << "no settings window";
    const auto settingsArea = geometry(settings);
    ASSERT_TRUE(settingsArea);
    ASSERT_TRUE(lisi->commandOk(
        Json::object().set("cmd", "send_chat").set("to", jidOf("zhangsan")).set("body", "are you coming?")));
    std::vector<std::string> shown;
    ASSERT_TRUE(waitFor(
        [&] {
            shown = banners();
            return !shown.empty();
        },
        20s));
    EXPECT_EQ(shown.back(), "李四'>, <'are you coming?");

    // The log scrolled up, away from its end, by the wheel over the part of
    // it right of the settings window (over that window, the wheel turns in
    // it), with the log's scroll bar.
    const int right = settingsArea->x + settingsArea->width - window->x + 4;
    const QRect log(right, 125, window->width - right, 300);
    const QImage atEnd = captureMainWindow("log-at-end").copy(log);
    ASSERT_TRUE(wheel(right + (window->width - right) / 3, logPoint().second, 15, false));
    // The log moved and holds still.
    ASSERT_FALSE(waitForChangedPicture([&] { return captureMainWindow("scrolling-up").copy(log); }, atEnd).isNull())
        << "the log did not scroll";
    const QImage before = captureMainWindow("scrolled-up");
    const QRect logEnd(kSideBarWidth + kLeftPaneWidth, 360, window->width - kSideBarWidth - kLeftPaneWidth - 20, 95);
    EXPECT_EQ(sessionsPixels(before, logEnd, sessionsOwnBubble), 0);

    ASSERT_TRUE(m_buses.emitSignal(PrivateBuses::Bus::Session, "org.freedesktop.Notifications",
                                   "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                   "NotificationReplied", "us",
                                   "[<uint32 " + std::to_string(shown.size()) + ">, <'on my way'>]"))
        << m_buses.error();
    const auto reply = waitForReceived("zhangsan", {"on my way", "to='" + jidOf("lisi")});
    EXPECT_TRUE(reply) << ::testing::PrintToString(serviceLog("zhangsan", "<message"));
    ASSERT_TRUE(lisi->waitEvent("OnMessageRecved",
                                [](const Json& e) { return e["message"]["messagebody"].str() == "on my way"; }));
    activateMainWindow();
    QImage after;
    EXPECT_TRUE(waitFor(
        [&] {
            after = captureMainWindow("replied");
            return sessionsPixels(after, logEnd, sessionsOwnBubble) > 200;
        },
        10s))
        << "the reply is not at the end of the log";
}

// ---- the picture dialog ----

TEST_F(SessionsRunTest, AfterAPictureIsChosenTypingGoesToTheInputAndReturnSendsToTheSameChat) {
    QImage picture(64, 40, QImage::Format_RGB32);
    picture.fill(QColor(255, 140, 0));
    const std::string path = testFolder() + "/chosen.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(path), "PNG"));

    openChat("lisi");
    // Looking at the log first: the click leaves the focus there.
    const auto [logX, logY] = logPoint();
    ASSERT_TRUE(click(logX, logY));
    const std::size_t windows = kxWindows().size();
    ASSERT_TRUE(clickToolButton(ToolButton::Picture));
    ASSERT_TRUE(waitFor([&] { return kxWindows().size() > windows && !mainWindowActive(); }, 10s));
    captureScreen("picture-dialog");
    ASSERT_TRUE(type(path));
    ASSERT_TRUE(key({"Return"}));
    ASSERT_TRUE(waitFor([&] { return kxWindows().size() == windows; }, 10s));
    // The keys go where the window manager puts the focus: back on kx's
    // main window.
    ASSERT_TRUE(waitFor([&] { return mainWindowActive(); }, 10s));

    ASSERT_TRUE(type("after the picture"));
    captureScreen("typed-after-picture");
    ASSERT_TRUE(key({"Return"}));
    const auto sent = waitForReceived("zhangsan", {"after the picture", "to='" + jidOf("lisi")});
    EXPECT_TRUE(sent) << ::testing::PrintToString(serviceLog("zhangsan", "<message"));
    captureScreen("sent-after-picture");
    // Nothing went to another chat.
    EXPECT_EQ(serviceLog("zhangsan", "after the picture").size(), 1u);
}

}  // namespace
