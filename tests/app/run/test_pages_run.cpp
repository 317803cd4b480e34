// Pages and files kx hands to the desktop, in the real kx with a recording
// xdg-open first on its PATH:
//  - the mail button, a clicked mail banner, application tiles (web
//    applications of the demo, with and without sign-on, and the net disk)
//    and an application card's button each hand their exact page to
//    xdg-open (the applications' pages answer on the demo's own HTTP
//    service), also a tile's double click that a busy kx takes in one go;
//    with an xdg-open that fails, a sheet names the page by its scheme and
//    host, and the mail badge stays (pages-*.png);
//  - in a chat, the header's mail button hands on the compose page, a link
//    in the log its page, and a picture in the log double-clicked is handed
//    to xdg-open as its file; when that fails, a sheet names the file
//    (picture-*.png).
#include <QColor>
#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/app/run/kxrunfixture.h"

namespace {

using namespace std::chrono_literals;
using corepeer::Json;
using kxtest::PrivateBuses;

// Within a few steps of a colour in each channel (the picture is scaled to
// its bubble).
bool pagesRunNear(const QColor& shown, const QColor& colour) {
    return std::abs(shown.red() - colour.red()) <= 8 && std::abs(shown.green() - colour.green()) <= 8 &&
           std::abs(shown.blue() - colour.blue()) <= 8;
}

// What a browser sees first of a page on 127.0.0.1 ("http://127.0.0.1:PORT/
// ..."): the status line of a GET; empty when nothing answered.
std::string pagesRunStatusLine(const std::string& url) {
    const std::string prefix = "http://127.0.0.1:";
    if (url.rfind(prefix, 0) != 0) return std::string();
    const auto slash = url.find('/', prefix.size());
    const int port = std::atoi(url.substr(prefix.size(), slash - prefix.size()).c_str());
    const std::string target = slash == std::string::npos ? "/" : url.substr(slash);
    const std::string line =
        kxruntest::loopbackFirstLine(port, "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    return line.substr(0, line.find('\r'));
}

class PagesRunTest : public kxruntest::KXRunTest {
protected:
    PagesRunTest() { m_start.recordingOpener = true; }

    // The side bar's mail button, where its badge is read, and the rows of
    // the applications tab (a tree: its rows and tiles have no names of
    // their own) in the client area (the window's default size).
    static constexpr int kSideBarX = kSideBarWidth / 2;
    static constexpr int kMailButtonY = 283;
    static constexpr int kEnterpriseAppsX = kSideBarWidth + 11, kEnterpriseAppsY = 196;
    static constexpr int kNetDiskTileX = kSideBarWidth + 41, kNetDiskTileY = 133;
    // The first two tiles of the enterprise applications: 企业邮箱 (sign-on)
    // and 考勤打卡 (opened directly).
    static constexpr int kMailAppTileX = kSideBarWidth + 41, kAttendanceTileX = kSideBarWidth + 121;
    static constexpr int kEnterpriseTileY = 243;

    std::string page(const std::string& pathAndQuery) const {
        return "http://" + m_service.httpServer() + pathAndQuery;
    }
    // The centre of the pixels of a colour in the chat pane (right of the
    // lists, below the title bar) and how many there are.
    static std::pair<QPoint, int> findColour(const QImage& client, const QColor& colour) {
        long long sumX = 0, sumY = 0;
        int count = 0;
        for (int y = kMenuBarHeight + kTitleBarHeight; y < client.height(); ++y)
            for (int x = kSideBarWidth + kLeftPaneWidth; x < client.width(); ++x)
                if (pagesRunNear(client.pixelColor(x, y), colour)) {
                    ++count;
                    sumX += x;
                    sumY += y;
                }
        if (count == 0) return {QPoint(), 0};
        return {QPoint(int(sumX / count), int(sumY / count)), count};
    }
    // Waits until the main window's client area shows what `shown` looks
    // for (captured again and again as pages-wait.png).
    template <typename Shown>
    bool waitForScreen(Shown shown) {
        return waitFor(
            [&] {
                const auto capture = kxruntest::captureScreen(m_display, testFolder(), "pages-wait");
                const auto window = geometry(mainWindow());
                if (!capture || !window) return false;
                const QImage client = QImage(QString::fromStdString(capture->path))
                                          .copy(window->x, window->y, window->width, window->height);
                return !client.isNull() && shown(client);
            },
            20s);
    }
    // The pixels of a rectangle that are not the list's white.
    static int pagesPainted(const QImage& client, const QRect& rect) {
        int painted = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                if (client.pixelColor(x, y) != QColor(Qt::white)) ++painted;
        return painted;
    }
    // The mail button's red badge, at the button's upper right.
    static bool mailBadgeShown(const QImage& client) {
        int red = 0;
        for (int y = kMailButtonY - 24; y <= kMailButtonY; ++y)
            for (int x = kSideBarX; x < kSideBarWidth; ++x) {
                const QColor pixel = client.pixelColor(x, y);
                if (pixel.red() > 200 && pixel.green() < 110 && pixel.blue() < 110) ++red;
            }
        return red > 20;
    }
    // An enterprise tile's icon is shown, or its selection behind it.
    static bool tileShown(const QImage& client, int x) {
        return pagesPainted(client, QRect(x - 20, kEnterpriseTileY - 20, 40, 40)) > 400;
    }
    static bool tileSelected(const QImage& client, int x) {
        return pagesPainted(client, QRect(x - 37, kEnterpriseTileY - 34, 4, 4)) == 16;
    }

    bool doubleClick(int x, int y) {
        return xdotool({"mousemove", "--window", mainWindow(), std::to_string(x), std::to_string(y), "click",
                        "--repeat", "2", "--delay", "80", "1"})
            .has_value();
    }
    // The next page handed to xdg-open after `count` pages; empty when none
    // came in time.
    std::string nextOpened(std::size_t count) {
        const auto opened = waitForOpened(count + 1);
        return opened.size() > count ? opened[count] : std::string();
    }
    // Waits for one more window of kx than `windows` (the sheet) and for
    // kx's line naming `name`; captures the screen as NAME.
    void expectSheetNaming(std::size_t windows, const std::string& name, const std::string& capture) {
        EXPECT_TRUE(waitFor([&] { return kxWindows().size() > windows; }, 20s)) << "no sheet for " << name;
        EXPECT_TRUE(
            waitFor([&] { return kxLog().find("not opened (no program took it): " + name) != std::string::npos; }, 10s))
            << tail(kxLog(), 2000);
        captureScreen(capture);
        // The sheet's default button ends it, once the window manager has
        // given the sheet the focus.
        EXPECT_TRUE(waitFor(
            [&] {
                const auto active = xdotool({"getactivewindow"});
                return active && !active->empty() && active->front() != mainWindow();
            },
            10s))
            << "the sheet never became active";
        ASSERT_TRUE(key({"Return"}));
        EXPECT_TRUE(waitFor([&] { return kxWindows().size() == windows; }, 10s)) << "the sheet stayed";
    }
};

// ---- pages ----

class PagesBannerRunTest : public PagesRunTest {
protected:
    void prepareDesktop() override {
        ASSERT_TRUE(m_buses.startMock("notification_daemon", PrivateBuses::Bus::Session,
                                      R"({"capabilities": "body body-markup actions"})"))
            << m_buses.error();
    }
    // How many banners the notification server was asked to show (its ids
    // count from 1).
    std::size_t bannerCount() {
        std::string printed;
        EXPECT_TRUE(m_buses.call(PrivateBuses::Bus::Session, "org.freedesktop.Notifications",
                                 "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock.GetCalls", {}, &printed))
            << m_buses.error();
        std::size_t count = 0;
        for (auto at = printed.find("'Notify'"); at != std::string::npos; at = printed.find("'Notify'", at + 1))
            ++count;
        return count;
    }
};

TEST_F(PagesBannerRunTest, MailApplicationsAndTheirCardsHandTheirExactPagesToTheDesktopAndAFailureIsNamed) {
    const std::string signOn = "sessionkey=key1&user=" + m_start.user + "&bindid=bind1";
    std::size_t opened = 0;

    // The mail button: the webmail inbox, signed on.
    ASSERT_TRUE(clickControl("Mail", "push button"));
    EXPECT_EQ(nextOpened(opened++), page("/sso/session?sessionkey=key1&usr=" + m_start.user +
                                         "&bindid=bind1&func=imlogin&imfunc=receivemail"));
    captureScreen("pages-mail-button");

    // A pushed mail's banner, clicked: that mail in webmail.
    const std::size_t bannersBefore = bannerCount();
    pushToUser("<message from='" + domain() + "' type='headline'><body>new mail</body><subject>Quarterly</subject>" +
               "<Push>mail</Push><From>boss@example.com</From><Uidl>u-17</Uidl></message>");
    std::size_t banners = 0;
    ASSERT_TRUE(waitFor([&] { return (banners = bannerCount()) > bannersBefore; }, 20s)) << "no mail banner";
    ASSERT_TRUE(m_buses.emitSignal(PrivateBuses::Bus::Session, "org.freedesktop.Notifications",
                                   "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked",
                                   "us", "[<uint32 " + std::to_string(banners) + ">, <'default'>]"))
        << m_buses.error();
    EXPECT_EQ(nextOpened(opened++), page("/sso/session?sessionkey=key1&usr=" + m_start.user +
                                         "&bindid=bind1&func=imlogin&imfunc=readmaildetial&mailid=u-17"));

    // The applications tab: the net disk (the configured application), a
    // web application with sign-on and one without, by tile and by card.
    activateMainWindow();
    ASSERT_TRUE(clickControl("Contacts", "push button"));
    ASSERT_TRUE(clickControl("Applications", "page tab"));
    // The enterprise applications, folded at first, unfolded.
    ASSERT_TRUE(waitForScreen([](const QImage& client) {
        return pagesPainted(client, QRect(kNetDiskTileX - 20, kNetDiskTileY - 20, 40, 40)) > 400;
    })) << "no applications tab";
    ASSERT_TRUE(click(kEnterpriseAppsX, kEnterpriseAppsY));
    ASSERT_TRUE(waitForScreen([](const QImage& client) { return tileShown(client, kMailAppTileX); }))
        << "the enterprise applications did not unfold";
    captureScreen("pages-applications");
    struct Case {
        const char* what;
        int x, y;
        bool card;  // a click on the tile, then the card's button
        std::string expected;
        // Double-clicked while kx is stopped, so that it takes both clicks
        // at once, before the turn that applies the first click's selection
        // (as a busy kx does).
        bool busy = false;
    };
    const std::vector<Case> cases = {
        {"the net disk's tile", kNetDiskTileX, kNetDiskTileY, false, page("/sso/zir?" + signOn)},
        {"a signed-on application's tile", kMailAppTileX, kEnterpriseTileY, false,
         page("/sso/app?name=mail&" + signOn)},
        {"a signed-on application's card", kMailAppTileX, kEnterpriseTileY, true, page("/sso/app?name=mail&" + signOn)},
        {"an application's card", kAttendanceTileX, kEnterpriseTileY, true, page("/sso/app?name=attendance")},
        {"an application's tile", kAttendanceTileX, kEnterpriseTileY, false, page("/sso/app?name=attendance")},
        {"the net disk's tile, double-clicked while kx is busy", kNetDiskTileX, kNetDiskTileY, false,
         page("/sso/zir?" + signOn), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.card) {
            ASSERT_TRUE(click(c.x, c.y));
            // Selected: the card shows that application.
            const int x = c.x;
            ASSERT_TRUE(waitForScreen([x](const QImage& client) { return tileSelected(client, x); }));
            // The card's button, which opens the application.
            ASSERT_TRUE(clickControl("Chat", "push button"));
        } else if (c.busy) {
            ASSERT_EQ(::kill(kxPid(), SIGSTOP), 0);
            const bool clicked = doubleClick(c.x, c.y);
            ASSERT_EQ(::kill(kxPid(), SIGCONT), 0);
            ASSERT_TRUE(clicked);
        } else {
            ASSERT_TRUE(doubleClick(c.x, c.y));
        }
        EXPECT_EQ(nextOpened(opened++), c.expected);
        // A page that answers, as the browser would find it.
        EXPECT_EQ(pagesRunStatusLine(c.expected).substr(0, 12), "HTTP/1.1 200") << c.expected;
    }
    captureScreen("pages-application-card");

    // A new mail: the mail button shows its badge.
    activateMainWindow();
    pushToUser("<message from='" + domain() + "' type='headline'><body>new mail</body><subject>Later</subject>" +
               "<Push>mail</Push><From>boss@example.com</From><Uidl>u-18</Uidl></message>");
    ASSERT_TRUE(waitForScreen([](const QImage& client) { return mailBadgeShown(client); })) << "no mail badge";

    // No program takes pages any more: the sheet names the page by its
    // scheme and host (never the sign-on query with the session key), and
    // the mail, still unread, keeps its badge.
    ASSERT_NO_FATAL_FAILURE(setOpenerStatus(1));
    const std::size_t windows = kxWindows().size();
    ASSERT_TRUE(clickControl("Mail", "push button"));
    const std::string inbox =
        page("/sso/session?sessionkey=key1&usr=" + m_start.user + "&bindid=bind1&func=imlogin&imfunc=receivemail");
    // Each page was handed on once: the inbox is the next page after the
    // last application's (a page handed on twice would stand before it).
    EXPECT_EQ(nextOpened(opened++), inbox) << ::testing::PrintToString(openedUrls());
    expectSheetNaming(windows, "http://127.0.0.1", "pages-not-opened");
    EXPECT_EQ(openedUrls().size(), opened) << ::testing::PrintToString(openedUrls());
    EXPECT_EQ(kxLog().find("sessionkey"), std::string::npos) << tail(kxLog(), 2000);
    EXPECT_TRUE(waitForScreen([](const QImage& client) { return mailBadgeShown(client); }))
        << "the badge went with a page no program took";
}

// ---- a picture in the log ----

TEST_F(PagesRunTest, InAChatTheComposePageALinkAndADoubleClickedPictureGoToTheDesktopAndAFailureIsNamed) {
    const QColor orange(255, 140, 0);
    auto lisi = colleague("lisi");
    ASSERT_TRUE(lisi->commandOk(Json::object()
                                    .set("cmd", "configure")
                                    .set("pic_server", m_service.httpServer())
                                    .set("user_cache_folder", lisi->userCacheFolder())));
    const std::string id = "3f1c2e4a-9b7d-4c1e-8a2f-5d6e7f8a9b0c";
    QImage picture(160, 100, QImage::Format_RGB32);
    picture.fill(orange);
    ASSERT_TRUE(picture.save(QString::fromStdString(lisi->userCacheFolder() + id + ".png")));
    openChat("lisi");

    // The chat header's mail button: a mail to lisi, written in webmail.
    // The side bar's button has the same name; this one is in the chat pane.
    const auto window = geometry(mainWindow());
    ASSERT_TRUE(window);
    const std::vector<kxruntest::AccessibleControl> mail = findControls("Mail", "push button");
    const auto headerMail = std::find_if(mail.begin(), mail.end(),
                                         [&](const auto& control) { return control.x - window->x >= kChatPaneLeft; });
    ASSERT_NE(headerMail, mail.end()) << "no mail button in the chat's header; seen: "
                                      << describeControls(shownControls());
    const auto [mailX, mailY] = headerMail->centre();
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(mailX), std::to_string(mailY), "click", "1"}));
    EXPECT_EQ(nextOpened(0), page("/sso/session?sessionkey=key1&usr=" + m_start.user +
                                  "&bindid=bind1&func=imlogin&imfunc=writemail&receiver=lisi"));

    // A link in lisi's line, clicked: its page.
    const std::string link = page("/sso/doc?id=7&lang=zh");
    ASSERT_TRUE(lisi->commandOk(
        Json::object().set("cmd", "send_chat").set("to", jidOf(m_start.user)).set("body", "see " + link + " today")));
    QPoint linkPoint;
    ASSERT_TRUE(waitForScreen([&](const QImage& client) {
        const auto found = findColour(client, QColor(0x1a, 0x5f, 0xb4));
        if (found.second < 20) return false;
        linkPoint = found.first;
        return true;
    })) << "no link in the log";
    ASSERT_TRUE(click(linkPoint.x(), linkPoint.y()));
    EXPECT_EQ(nextOpened(1), link);

    ASSERT_TRUE(lisi->commandOk(Json::object()
                                    .set("cmd", "send_chat")
                                    .set("to", jidOf(m_start.user))
                                    .set("body", "the plan " + id)
                                    .set("pictures", Json::strings({id}))));

    // The picture in the log, found by its colour.
    QPoint centre;
    ASSERT_TRUE(waitForScreen([&](const QImage& client) {
        const auto found = findColour(client, orange);
        if (found.second < 2000) return false;
        centre = found.first;
        return true;
    })) << "the picture never showed in the log";
    captureScreen("picture-in-log");
    // The file the log shows it from, in the account folder.
    std::string file;
    ASSERT_TRUE(waitFor(
        [&] {
            std::error_code ignored;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(accountFolder(), ignored))
                if (entry.path().filename().string().rfind(id, 0) == 0) file = entry.path().string();
            return !file.empty();
        },
        10s))
        << "no file of " << id << " in " << accountFolder();

    ASSERT_TRUE(doubleClick(centre.x(), centre.y()));
    EXPECT_EQ(nextOpened(2), file);
    captureScreen("picture-opened");

    // No program takes it: the sheet names the file.
    ASSERT_NO_FATAL_FAILURE(setOpenerStatus(1));
    const std::size_t windows = kxWindows().size();
    ASSERT_TRUE(doubleClick(centre.x(), centre.y()));
    EXPECT_EQ(nextOpened(3), file);
    expectSheetNaming(windows, std::filesystem::path(file).filename().string(), "picture-not-opened");
}

}  // namespace
