// The version kx is built with, as a person meets it in the real program:
// `kx --version`, the About window and the settings window's About page,
// the client information the service receives, and the update check
// against the update file the service serves beside its pictures: the same
// build offers nothing and the menu's check says there is nothing newer; a
// newer build is offered at start, above the main window without taking the
// keyboard, and, once declined, again from the menu,
// whose "Update" hands the download to the browser (a recording xdg-open);
// without an update file the menu's check says that it failed.
// What an alert or an About view shows is read the way a person would take
// it away: selected, copied and read from the display's clipboard.
#include <algorithm>
#include <chrono>
#include <optional>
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

// What kx prints on standard output with `argument` and no display, and
// its exit code (nullopt: it did not end); standard error goes to the
// home's kx.err.
struct VersionRunPrinted {
    std::vector<std::string> lines;
    std::optional<int> exitCode;
};
VersionRunPrinted versionRunWithoutDisplay(const TempHomeFolder& home, const std::string& argument) {
    PeerProcess kx;
    PeerProcess::Launch launch;
    launch.argv = {KX_PROGRAM, argument};
    launch.environment = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
    launch.captureStdout = true;
    launch.outputFile = home.root() + "/kx.err";
    VersionRunPrinted printed;
    EXPECT_TRUE(kx.start(launch)) << kx.error();
    while (const auto line = kx.readLine(20s)) printed.lines.push_back(*line);
    if (const auto status = kx.wait(20s)) printed.exitCode = PeerProcess::exitCode(*status);
    return printed;
}

TEST(VersionRunCommandLine, KxVersionPrintsTheVersionAndBuildWithoutADisplay) {
    TempHomeFolder home{"kx-version"};
    const VersionRunPrinted printed = versionRunWithoutDisplay(home, "--version");
    ASSERT_TRUE(printed.exitCode) << "kx --version did not end";
    EXPECT_EQ(*printed.exitCode, 0) << readWholeFile(home.root() + "/kx.err");
    EXPECT_EQ(printed.lines, std::vector<std::string>{"kx " + kVersionRunBuilt});
}

// `kx --help` answers without a display too: the usage line, then every
// option kx reads.
TEST(VersionRunCommandLine, KxHelpPrintsTheOptionsWithoutADisplay) {
    TempHomeFolder home{"kx-help"};
    const VersionRunPrinted printed = versionRunWithoutDisplay(home, "--help");
    ASSERT_TRUE(printed.exitCode) << "kx --help did not end";
    EXPECT_EQ(*printed.exitCode, 0) << readWholeFile(home.root() + "/kx.err");
    std::string text;
    for (const std::string& line : printed.lines) text += line + "\n";
    EXPECT_EQ(text.rfind("Usage: kx", 0), 0u) << text;
    for (const char* option : {"--server HOST[:PORT]", "--picture-server HOST[:PORT]", "--version", "--help"})
        EXPECT_NE(text.find(option), std::string::npos) << option << " missing from\n" << text;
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

    // A window's client area as the display shows it now.
    QImage windowImage(const Window& window) {
        const auto capture = kxruntest::captureScreen(m_display, testFolder(), "window");
        if (!capture) return QImage();
        return QImage(QString::fromStdString(capture->path)).copy(window.x, window.y, window.width, window.height);
    }

    // The menu's check, which fetches the update file once more.
    void checkFromTheMenu() {
        const std::size_t before = updateRequests();
        ASSERT_NO_FATAL_FAILURE(chooseMenuBarItem(2, 1));  // Help, Check for Updates…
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
    ASSERT_NO_FATAL_FAILURE(chooseMenuBarItem(2, 0));  // Help, About
    const auto about = waitForOtherWindow();
    ASSERT_TRUE(about) << "no About window";
    captureScreen("about");
    const std::string line = "For Linux " + kVersionRunBuilt;
    const std::string copied = copySelectableText(*about, line);
    EXPECT_EQ(copied, line + "\n");
}

TEST_F(VersionRunTest, TheSettingsAboutPageShowsTheBuiltVersion) {
    ASSERT_NO_FATAL_FAILURE(chooseMenuBarItem(0, 0));  // KX, Preferences…
    const auto settings = waitForOtherWindow();
    ASSERT_TRUE(settings) << "no settings window";
    // The About page's button is the last of the tool bar's row, which
    // starts at the left (four short words): clicked on its label, the
    // rightmost text of the row.
    const auto page = [&] {
        const QImage image = windowImage(*settings);
        return image.copy(0, 40, image.width(), image.height() - 40);
    };
    int labelEnd = -1;
    ASSERT_TRUE(waitFor(
        [&] {
            const QImage shown = windowImage(*settings);
            labelEnd = -1;
            for (int x = 0; x < shown.width(); ++x)
                for (int y = 6; y < 24 && y < shown.height(); ++y)
                    if (qGray(shown.pixel(x, y)) < 100) labelEnd = x;
            return labelEnd > 12;
        },
        10s))
        << "no tool bar drawn";
    const QImage before = page();
    ASSERT_TRUE(xdotool({"mousemove", "--window", settings->id, std::to_string(labelEnd - 12), "14", "click", "1"}));
    ASSERT_TRUE(waitFor([&] { return page() != before; }, 10s)) << "the About button changed nothing";
    captureScreen("settings-about");
    const std::string line = "Version " + kVersionRunBuilt;
    EXPECT_EQ(copySelectableText(*settings, line), line + "\n");
}

TEST_F(VersionRunTest, TheSameBuildOffersNothingAndTheMenusCheckSaysItIsTheLatest) {
    // The check at start-up read the file and offered nothing.
    ASSERT_TRUE(waitFor([&] { return updateRequests() >= 1; }, 20s)) << "kx never fetched the update file";
    ASSERT_TRUE(waitFor([&] { return kxLog().find("update check: no newer build") != std::string::npos; }, 20s))
        << "kx did not take the file for its own build: " << tail(kxLog(), 2000);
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
    // The check at start-up offers it where it can be read: above the main
    // window, shown after the sign-in and brought to the front, which keeps
    // the keyboard.
    const auto offer = waitForOtherWindow();
    ASSERT_TRUE(offer) << "no update offer";
    EXPECT_TRUE(waitFor([&] { return windowIsActive(mainWindow()); }, 10s)) << "the offer took the keyboard";
    captureScreen("update-offer-over-the-main-window");
    EXPECT_TRUE(stackedAbove(offer->id, mainWindow())) << "the offer lies under the main window";
    // Declined.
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
