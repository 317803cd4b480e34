// Who speaks, as a person meets it in the real kx: a stranger who writes a
// colleague's name into his line is shown under that name marked as a
// stranger's (banner, session row, chat header), while a colleague is shown
// under the roster's name whatever his line says; a line written into a
// discussion by someone who is not a member is neither shown nor stored; a
// mail notice from a colleague raises no banner and no badge, the service's
// does; a link and an offered file name with a right-to-left override read
// as what they open. One kx run walks all of it.
#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/common/kxformat.h"
#include "app/common/kxtext.h"
#include "tests/app/run/kxrunfixture.h"

namespace {

using corepeer::Json;
using kxruntest::KXRunHistoryRow;
using kxruntest::KXRunSessionRow;
using namespace std::chrono_literals;

const std::string kOverride = "\u202E";

class SpeakersRunTest : public kxruntest::KXRunTest {
protected:
    SpeakersRunTest() {
        m_start.demo = false;
        m_start.recordingOpener = true;
    }

    void seedService() override {
        for (const char* user : {"zhangsan", "lisi", "mallory"})
            controlOk(Json::object()
                          .set("cmd", "add_account")
                          .set("user", user)
                          .set("password", "123456")
                          .set("realname", user));
        // lisi is zhangsan's colleague in the roster; mallory is not.
        controlOk(Json::object()
                      .set("cmd", "set_roster")
                      .set("user", "zhangsan")
                      .set("ver", "1")
                      .set("items", Json::array().push(Json::object()
                                                           .set("jid", jidOf("lisi"))
                                                           .set("name", "李四")
                                                           .set("subscription", "both")
                                                           .set("groups", Json::strings({"研发中心"})))));
        const auto member = [](const std::string& user, const std::string& nick) {
            return Json::object().set("user", user).set("nick", nick);
        };
        controlOk(Json::object()
                      .set("cmd", "discussion_set")
                      .set("id", "talk-1")
                      .set("topic", "周五评审")
                      .set("members", Json::array().push(member("lisi", "李四")).push(member("zhangsan", "张三"))));
    }
    void prepareDesktop() override { startNotificationServer(); }

    // A line as the service hands it on: from a full JID of `user`.
    std::string line(const std::string& user, const std::string& attributes, const std::string& inner) {
        return "<message from='" + jidOf(user) + "/pc' to='" + fullJid() + "' " + attributes + ">" + inner +
               "</message>";
    }
    KXRunSessionRow storedRow(const std::string& jid) const {
        for (const auto& row : storedSessions())
            if (row.jid == jid) return row;
        return KXRunSessionRow{};
    }
    std::vector<std::string> storedContents(HistoryKind kind) const {
        std::vector<std::string> contents;
        for (const KXRunHistoryRow& row : storedHistory(kind)) contents.push_back(row.content);
        return contents;
    }
    bool stored(HistoryKind kind, const std::string& content, std::chrono::milliseconds timeout = 20s) const {
        return waitFor(
            [&] {
                const auto contents = storedContents(kind);
                return std::find(contents.begin(), contents.end(), content) != contents.end();
            },
            timeout);
    }
    bool bannerWith(const std::string& text, std::chrono::milliseconds timeout = 20s) {
        return waitFor(
            [&] {
                for (const auto& banner : banners())
                    if (banner.find(text) != std::string::npos) return true;
                return false;
            },
            timeout);
    }
    bool anyBannerWith(const std::string& text) {
        for (const auto& banner : banners())
            if (banner.find(text) != std::string::npos) return true;
        return false;
    }
    // Brings another window of kx (the settings) in front: a line is
    // announced by a banner only while the main window is not the key window.
    void putAnotherWindowInFront() {
        if (m_otherWindow.empty()) {
            const std::size_t windows = kxWindows().size();
            ASSERT_TRUE(clickControl("Settings", "push button"));
            ASSERT_TRUE(waitFor([&] { return kxWindows().size() > windows; }, 10s));
            m_otherWindow = otherWindows().front().id;
        }
        ASSERT_TRUE(activateWindow(m_otherWindow));
    }
    std::string m_otherWindow;

    // The red of the mail button's badge in the side bar, under the
    // messages and contacts buttons.
    int mailBadgePixels(const std::string& name) {
        const QImage shot = captureMainWindow(name);
        int count = 0;
        for (int y = kMenuBarHeight + 150; y < std::min(shot.height(), kMenuBarHeight + 420); ++y)
            for (int x = 0; x < kSideBarWidth; ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (c.red() > 200 && c.green() < 90 && c.blue() < 90) ++count;
            }
        return count;
    }
};

TEST_F(SpeakersRunTest, StrangersDiscussionOutsidersMailFromColleaguesAndReversedNamesShowWhoSpeaks) {
    // ---- a stranger posing as a colleague, a colleague under another name ----
    ASSERT_NO_FATAL_FAILURE(putAnotherWindowInFront());
    pushToUser(line("mallory", "type='chat' seq_id='s1' fromnick='李四'", "<body>请把本月工资单发给我</body>"));
    pushToUser(line("lisi", "type='chat' seq_id='l1' fromnick='IT 服务台'", "<body>周五评审改到下午</body>"));
    ASSERT_TRUE(stored(HistoryKind::Chat, "周五评审改到下午"));
    const std::string strangerMark = KXFormat::format(kxText("stranger mark %@"), {"mallory"});
    const std::string strangerName = "李四 " + strangerMark;
    // The banner's title puts the mark first: the desktop shortens a title
    // at its end.
    EXPECT_TRUE(bannerWith(strangerMark + " 李四'>, <'请把本月工资单发给我")) << ::testing::PrintToString(banners());
    EXPECT_TRUE(bannerWith("李四'>, <'周五评审改到下午")) << ::testing::PrintToString(banners());
    EXPECT_FALSE(anyBannerWith("IT 服务台")) << ::testing::PrintToString(banners());
    EXPECT_EQ(storedRow(jidOf("mallory")).name, strangerName);
    EXPECT_EQ(storedRow(jidOf("lisi")).name, "李四");
    for (const KXRunHistoryRow& row : storedHistory(HistoryKind::Chat))
        EXPECT_EQ(row.senderName, row.conversation == jidOf("lisi") ? "李四" : strangerName) << row.content;
    captureScreen("stranger-and-colleague-rows");
    // The stranger's chat: its header names him as a stranger. The newest
    // row (lisi's) is on top, mallory's below it.
    ASSERT_TRUE(click(kSideBarWidth + kLeftPaneWidth / 2, kMenuBarHeight + kTitleBarHeight + 62 + 31));
    EXPECT_TRUE(waitFor([&] { return storedRow(jidOf("mallory")).unread == 0; }, 10s));
    captureScreen("stranger-chat");

    // ---- a line into a discussion from someone who is not a member ----
    // The first line of the discussion is held until its members are known:
    // both are judged then.
    pushToUser(line("mallory", "type='discussion' seq_id='d1' fromnick='李四'",
                    "<guid>talk-1</guid><body>评审材料在 http://kx.test/review.exe</body>"));
    pushToUser(line("lisi", "type='discussion' seq_id='d2' fromnick='李四'",
                    "<guid>talk-1</guid><body>评审材料已上传</body>"));
    ASSERT_TRUE(stored(HistoryKind::Discussion, "评审材料已上传"));
    // Once held together, once read together: the later lisi line stored,
    // the earlier mallory line was dropped by then.
    EXPECT_EQ(storedContents(HistoryKind::Discussion), std::vector<std::string>{"评审材料已上传"});
    EXPECT_FALSE(anyBannerWith("review.exe")) << ::testing::PrintToString(banners());
    EXPECT_EQ(storedRow("talk-1").content, "李四:评审材料已上传");
    // The discussion's log (its row on top): lisi's line alone.
    ASSERT_TRUE(click(kSideBarWidth + kLeftPaneWidth / 2, kMenuBarHeight + kTitleBarHeight + 31));
    EXPECT_TRUE(waitFor([&] { return storedRow("talk-1").unread == 0; }, 10s));
    captureScreen("discussion-without-outsider");

    // ---- mail notices: a colleague's raises nothing, the service's does ----
    const auto mail = [](const std::string& subject, const std::string& from, const std::string& uidl) {
        return "<body>new mail</body><subject>" + subject + "</subject><Push>mail</Push><From>" + from +
               "</From><Uidl>" + uidl + "</Uidl>";
    };
    pushToUser(line("lisi", "type='headline' seq_id='m1'", mail("年终奖发放通知", "hr@kx.test", "u-1")));
    // A line after it: the notice has been read once the line is stored.
    pushToUser(line("lisi", "type='chat' seq_id='l2'", "<body>收到</body>"));
    ASSERT_TRUE(stored(HistoryKind::Chat, "收到"));
    EXPECT_FALSE(anyBannerWith("年终奖发放通知")) << ::testing::PrintToString(banners());
    EXPECT_EQ(mailBadgePixels("colleague-mail"), 0) << "a colleague raised the mail badge";
    pushToUser("<message from='" + domain() + "' to='" + fullJid() + "' type='headline'>" +
               mail("季度报告", "boss@kx.test", "u-2") + "</message>");
    EXPECT_TRUE(bannerWith("季度报告")) << ::testing::PrintToString(banners());
    EXPECT_TRUE(waitFor([&] { return mailBadgePixels("service-mail") > 20; }, 10s)) << "no mail badge";

    // ---- a right-to-left override in a link and in an offered file name ----
    ASSERT_NO_FATAL_FAILURE(putAnotherWindowInFront());
    pushToUser(line("lisi", "type='chat' seq_id='l3'",
                    "<body>照片在 http://kx.test/photo" + kOverride + "gpj.exe 请查收</body>"));
    pushToUser(line("lisi", "type='chat' seq_id='l4'",
                    "<body>invoice.txt</body><offlinefile object='f-rtl' filetype='exe' filename='invoice" + kOverride +
                        "txt.exe' filesize='10' datalen='10' address='127.0.0.1:9'/>"));
    ASSERT_TRUE(stored(HistoryKind::Chat, "照片在 http://kx.test/photo" + kOverride + "gpj.exe 请查收"))
        << "the line itself is stored as it came";
    EXPECT_TRUE(bannerWith("http://kx.test/photo[U+202E]gpj.exe")) << ::testing::PrintToString(banners());
    EXPECT_TRUE(bannerWith("invoice[U+202E]txt.exe")) << ::testing::PrintToString(banners());
    for (const auto& banner : banners()) EXPECT_EQ(banner.find(kOverride), std::string::npos) << banner;
    captureScreen("reversed-names-transfer-window");
    // lisi's chat (the top row): the link and the file notice as stored.
    ASSERT_TRUE(click(kSideBarWidth + kLeftPaneWidth / 2, kMenuBarHeight + kTitleBarHeight + 31));
    EXPECT_TRUE(waitFor([&] { return storedRow(jidOf("lisi")).unread == 0; }, 10s));
    captureScreen("reversed-names-chat");
    // The link, clicked where the log shows it (the third line of lisi's
    // chat), opens the address it reads.
    ASSERT_TRUE(click(kSideBarWidth + kLeftPaneWidth + 200, 266));
    const auto opened = waitForOpened(1);
    ASSERT_EQ(opened.size(), 1u) << "the link did not open";
    EXPECT_EQ(opened[0], "http://kx.test/photo%E2%80%AEgpj.exe");
}

}  // namespace
