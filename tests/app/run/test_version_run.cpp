// The version kx is built with, as a person meets it in the real program:
// `kx --version`, the About window and the settings window's About page,
// the client information the service receives, and the update check
// against the update file the service serves beside its pictures: the same
// build offers nothing and the menu's check says there is nothing newer; a
// newer build is offered at start and, once declined, again from the menu,
// whose "Update" hands the download to the browser (a recording xdg-open);
// without an update file the menu's check says that it failed.
// What an alert or an About view shows is read the way a person would take
// it away: selected, copied and read from the display's clipboard.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include "app/common/kxtext.h"
#include "core/bridge/kxversion.h"
#include "tests/app/run/kxrunfixture.h"
#include "tests/support/peerprocess.h"

namespace {

using namespace std::chrono_literals;
using corepeer::Json;
using kxtest::PeerProcess;

const std::string kVersionRunBuilt = std::string(kKXProductVersion) + " (build " + std::to_string(kKXBuildNumber) + ")";

TEST(VersionRunCommandLine, KxVersionPrintsTheVersionAndBuildWithoutADisplay) {
    TempHomeFolder home{"kx-version"};
    PeerProcess kx;
    PeerProcess::Launch launch;
    launch.argv = {KX_PROGRAM, "--version"};
    launch.environment = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
    launch.captureStdout = true;
    launch.outputFile = home.root() + "/kx.err";
    ASSERT_TRUE(kx.start(launch)) << kx.error();
    const auto line = kx.readLine(20s);
    const auto status = kx.wait(20s);
    ASSERT_TRUE(status) << "kx --version did not end";
    EXPECT_EQ(PeerProcess::exitCode(*status), 0) << readWholeFile(home.root() + "/kx.err");
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "kx " + kVersionRunBuilt);
    EXPECT_FALSE(kx.readLine(2s)) << "more than one line";
}

class VersionRunTest : public kxruntest::KXRunTest {
protected:
    // The build the service's update file names; kx's own by default.
    std::int32_t m_offeredBuild = kKXBuildNumber;
    // Off: the service has no update file (it answers "not found").
    bool m_serveUpdateFile = true;

    void seedService() override {
        if (!m_serveUpdateFile) return;
        const std::string file = "buildno=" + std::to_string(m_offeredBuild) + "\r\ndownloadurl=http://" +
                                 m_service.httpServer() + "/kx-" + std::to_string(m_offeredBuild) + ".deb\r\n\r\n";
        controlOk(Json::object().set("cmd", "http_update").set("path", "/linuxversion.txt").set("text", file));
    }

    std::size_t updateRequests() { return httpLog("update").size(); }

    // Waits for exactly one window besides the main window.
    std::optional<Window> waitForOtherWindow(std::chrono::milliseconds timeout = 20s) {
        std::vector<Window> others;
        if (!waitFor([&] { return (others = otherWindows()).size() == 1; }, timeout)) return std::nullopt;
        return others.front();
    }

    // The item `fromBottom` places above the last one of the menu bar's
    // status menu (0: "Quit"), chosen with the keyboard: the menu bar's first
    // menu opened with a click, the next one with Right, whose first item is
    // then current; Up from there goes round to the last.
    void chooseStatusMenuItem(int fromBottom) {
        activateMainWindow();
        // Each menu that opens is a window of its own.
        const auto menuWindow = [&](const std::vector<std::string>& known) {
            std::string opened;
            waitFor(
                [&] {
                    for (const Window& window : otherWindows())
                        if (std::find(known.begin(), known.end(), window.id) == known.end()) opened = window.id;
                    return !opened.empty();
                },
                10s);
            return opened;
        };
        std::vector<std::string> known;
        for (const Window& window : otherWindows()) known.push_back(window.id);
        ASSERT_TRUE(click(15, kMenuBarHeight / 2));
        const std::string first = menuWindow(known);
        ASSERT_FALSE(first.empty()) << "the menu bar's first menu did not open";
        known.push_back(first);
        ASSERT_TRUE(key({"Right"}));
        const std::string status = menuWindow(known);
        ASSERT_FALSE(status.empty()) << "the status menu did not open";
        std::vector<std::string> keys(fromBottom + 1, "Up");
        keys.push_back("Return");
        ASSERT_TRUE(key(keys));
        // The menus close before the chosen item's window is looked for.
        ASSERT_TRUE(waitFor(
            [&] {
                const auto others = otherWindows();
                return std::none_of(others.begin(), others.end(),
                                    [&](const Window& window) { return window.id == first || window.id == status; });
            },
            10s))
            << "the menus stayed open";
    }
    static constexpr int kCheckForUpdatesItem = 2;  // above "Switch Account" and "Quit"
    static constexpr int kAboutItem = 3;
    static constexpr int kPreferencesItem = 4;

    // A window's client area as the display shows it now.
    QImage windowImage(const Window& window) {
        const auto capture = kxruntest::captureScreen(m_display, testFolder(), "window");
        if (!capture) return QImage();
        return QImage(QString::fromStdString(capture->path)).copy(window.x, window.y, window.width, window.height);
    }

    // The menu's check, which fetches the update file once more.
    void checkFromTheMenu() {
        const std::size_t before = updateRequests();
        ASSERT_NO_FATAL_FAILURE(chooseStatusMenuItem(kCheckForUpdatesItem));
        // The service logs the requests of a file it serves.
        if (!m_serveUpdateFile) return;
        ASSERT_TRUE(waitFor([&] { return updateRequests() == before + 1; }, 20s)) << "the menu's check fetched nothing";
    }
    // Whether the one window besides the main window is an alert whose
    // copied texts hold `expected`; the screen is captured as `capture`.
    ::testing::AssertionResult alertSays(const std::string& expected, const std::string& capture,
                                         std::chrono::milliseconds timeout = 20s) {
        const auto alert = waitForOtherWindow(timeout);
        if (!alert) return ::testing::AssertionFailure() << "no alert saying \"" << expected << "\"";
        const std::string texts = copyAlertTexts(*alert, expected);
        captureScreen(capture);
        if (texts.find(expected) == std::string::npos)
            return ::testing::AssertionFailure() << "the alert's texts: \"" << texts << "\"";
        return ::testing::AssertionSuccess();
    }
    // Answers the alert with a key; it goes.
    void answerAlert(const std::string& answer) {
        const auto alerts = otherWindows();
        ASSERT_FALSE(alerts.empty()) << "no alert to answer";
        ASSERT_TRUE(activateWindow(alerts.front().id)) << "the alert never became active";
        ASSERT_TRUE(key({answer}));
        EXPECT_TRUE(waitFor([&] { return otherWindows().empty(); }, 10s)) << "the alert stayed";
    }

    // Copies the texts an alert shows, as a person can: Tab to each text in
    // turn, select it all and copy it; stops at the text holding `expected`.
    // Every text copied, one a line.
    std::string copyAlertTexts(const Window& alert, const std::string& expected) {
        std::string texts;
        activateWindow(alert.id);
        for (int step = 0; step < 6; ++step) {
            clipboardText(true);
            key({"Tab"});
            key({"ctrl+a", "ctrl+c"});
            const std::string text = clipboardText();
            if (texts.find(text) == std::string::npos) texts += text;
            if (text.find(expected) != std::string::npos) break;
        }
        return texts;
    }
};

TEST_F(VersionRunTest, TheServiceAndTheAboutWindowGetTheBuiltVersion) {
    // The client information after the sign-in.
    const auto info = waitForReceived(m_start.user, {"netvela:kx:clientinfo"});
    ASSERT_TRUE(info) << "no client information";
    EXPECT_NE(info->find("<Version>kxlinux-" + std::string(kKXProductVersion) + "." + std::to_string(kKXBuildNumber) +
                         "</Version>"),
              std::string::npos)
        << *info;
    EXPECT_NE(info->find("<LoginType>kx_linux</LoginType>"), std::string::npos) << *info;

    // The About window of the menu: its version line copied.
    ASSERT_NO_FATAL_FAILURE(chooseStatusMenuItem(kAboutItem));
    const auto about = waitForOtherWindow();
    ASSERT_TRUE(about) << "no About window";
    captureScreen("about");
    const std::string line = "For Linux " + kVersionRunBuilt;
    const std::string copied = copySelectableText(*about, line);
    EXPECT_EQ(copied, line + "\n");
}

TEST_F(VersionRunTest, TheSettingsAboutPageShowsTheBuiltVersion) {
    ASSERT_NO_FATAL_FAILURE(chooseStatusMenuItem(kPreferencesItem));
    const auto settings = waitForOtherWindow();
    ASSERT_TRUE(settings) << "no settings window";
    // The About page's button is the last of the tool bar's row, which
    // starts at the left (four short words): the row is clicked from past
    // its middle leftwards until the page below it changes.
    const auto page = [&] {
        const QImage image = windowImage(*settings);
        return image.copy(0, 40, image.width(), image.height() - 40);
    };
    const QImage first = page();
    ASSERT_FALSE(first.isNull());
    bool changed = false;
    for (int x = settings->width * 3 / 5; x > 0 && !changed; x -= 10) {
        xdotool({"mousemove", "--window", settings->id, std::to_string(x), "14", "click", "1"});
        changed = page() != first;
    }
    ASSERT_TRUE(changed) << "no page of the tool bar changed the window";
    captureScreen("settings-about");
    const std::string line = "Version " + kVersionRunBuilt;
    EXPECT_EQ(copySelectableText(*settings, line), line + "\n");
}

TEST_F(VersionRunTest, TheSameBuildOffersNothingAndTheMenusCheckSaysItIsTheLatest) {
    // The check at start-up read the file and offered nothing.
    ASSERT_TRUE(waitFor([&] { return updateRequests() >= 1; }, 20s)) << "kx never fetched the update file";
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(otherWindows().empty()) << "an alert for the build kx already is";

    ASSERT_NO_FATAL_FAILURE(checkFromTheMenu());
    EXPECT_TRUE(alertSays(kxText("current is latest version"), "latest-version"));
    answerAlert("Return");
}

class VersionRunNewerTest : public VersionRunTest {
protected:
    VersionRunNewerTest() {
        m_offeredBuild = kKXBuildNumber + 1;
        m_start.recordingOpener = true;
    }
};

TEST_F(VersionRunNewerTest, ANewerBuildIsOfferedOnceAndAgainWhenAskedFor) {
    const std::string question = kxText("have new Version,whether to download");
    // The check at start-up offers it; declined.
    EXPECT_TRUE(alertSays(question, "update-offer"));
    answerAlert("Escape");

    // The automatic checks offer nothing more in this run; the menu's check,
    // which the person asks for, offers it again; "Update" (the default)
    // hands the download to the desktop's browser.
    ASSERT_NO_FATAL_FAILURE(checkFromTheMenu());
    EXPECT_TRUE(alertSays(question, "update-offer-again"));
    EXPECT_TRUE(openedUrls().empty());
    answerAlert("Return");
    const std::string download = "http://" + m_service.httpServer() + "/kx-" + std::to_string(m_offeredBuild) + ".deb";
    EXPECT_EQ(waitForOpened(1), std::vector<std::string>{download});
}

class VersionRunNoFileTest : public VersionRunTest {
protected:
    VersionRunNoFileTest() { m_serveUpdateFile = false; }
};

TEST_F(VersionRunNoFileTest, TheMenusCheckSaysItFailedWhenTheServiceHasNoUpdateFile) {
    ASSERT_NO_FATAL_FAILURE(checkFromTheMenu());
    // The answer is awaited for a while (kKXUpdateCheckAnswerTime), then
    // the alert comes.
    EXPECT_TRUE(alertSays(kxText("update check failed"), "update-check-failed", 45s));
    answerAlert("Return");
}

}  // namespace
