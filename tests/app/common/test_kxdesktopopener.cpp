// Pages and files handed to the desktop: what reaches the launcher, from the
// core's URL opener too, and the sheet that names a page or file no program
// took.
#include "app/common/kxdesktopopener.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/kxcommonnotices.h"
#include "app/common/kxlocalized.h"
#include "app/common/kxshellalerts.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/testmainloop.h"
#include "platform/urlopener.h"

namespace {

// Holds each launch until the test answers it.
class KXDesktopOpenerFakeLauncher : public KXDesktopLauncher {
public:
    // Keeps the completion so that a test chooses both the answer and its moment, even after the
    // opener has gone. The flag tells which of the two launch methods was called.
    struct Launch {
        std::string target;
        bool file = false;
        Done done;
    };
    void launchUrl(const std::string& url, Done done) override { launches.push_back({url, false, std::move(done)}); }
    void launchFile(const std::string& path, Done done) override { launches.push_back({path, true, std::move(done)}); }
    std::vector<Launch> launches;
};

// Sheets are kept apart from every other kind of alert, so a test can show that a failure was
// reported as a sheet and nothing else.
class KXDesktopOpenerFakeAlerts : public KXShellAlerts {
public:
    void showSheetModalForWindow(const std::string& message, const std::string& informativeText,
                                 const std::string& defaultButtonTitle, const std::string& alternateButtonTitle,
                                 AlertCompletionHanlder) override {
        // The four texts are joined with "|", so one string comparison covers them all. Empty
        // button titles leave the string ending in "||".
        sheets.push_back(message + "|" + informativeText + "|" + defaultButtonTitle + "|" + alternateButtonTitle);
    }
    void showFreeStandingAlert(const std::string& message, const std::string&, const std::string&, const std::string&,
                               AlertCompletionHanlder) override {
        others.push_back(message);
    }
    void showAlert(const std::string& message, const std::string&, AlertIcon) override { others.push_back(message); }
    std::vector<std::string> sheets;
    std::vector<std::string> others;
};

class KXDesktopOpenerTest : public ::testing::Test {
protected:
    // Builds the string the fake alerts record for a sheet with no button titles. The localized
    // text must contain "%@": without it find returns npos and replace throws.
    static std::string sheetNaming(const std::string& key, const std::string& name) {
        std::string text = KXLocalized::text(key);
        text.replace(text.find("%@"), 2, name);
        return KXLocalized::text("system Message") + "|" + text + "||";
    }

    // The launcher and alerts belong to the fixture so that they outlive an opener created in an
    // inner block, and can still be used and inspected after it is destroyed.
    KXDesktopOpenerFakeLauncher m_launcher;
    KXDesktopOpenerFakeAlerts m_alerts;
};

}  // namespace

TEST_F(KXDesktopOpenerTest, WhatIsHandedToTheLauncherAndWhatASheetNamesWhenNoProgramTookIt) {
    struct Case {
        const char* what;
        std::string target;
        bool file;
        // Three states: true and false are answers the test gives the launcher, while an empty
        // value means the target must be refused before the launcher is reached.
        std::optional<bool> opened;  // the launcher's answer; none: never asked
        std::optional<std::string> sheet;
    };
    const std::string page = "http://127.0.0.1:8080/sso/app?name=mail&sessionkey=k&user=zhangsan&bindid=b";
    const std::string picture = "/home/u/.local/share/KX/zhangsan/3f1c2e4a.png";
    // The sheet gives less than the target. A page loses its port, path and query, so port 8080
    // does not appear; a mail address and a relative address are cut at the "?"; a file keeps only
    // its last path component, so "-x/shot.png" is named "shot.png".
    const std::vector<Case> cases = {
        {"a page opened", page, false, true, std::nullopt},
        // Named by scheme and host: the sign-on query holds the session key.
        {"a page no program took", page, false, false, sheetNaming("page can not be opened %@", "http://127.0.0.1")},
        {"a page as the service sent it, blanks and all", "http://127.0.0.1/mail?mailid=1#2 3", false, true,
         std::nullopt},
        {"a mail address no program took", "mailto:boss@example.com?subject=pay&body=key", false, false,
         sheetNaming("page can not be opened %@", "mailto:boss@example.com")},
        {"a file opened", picture, true, true, std::nullopt},
        {"a file no program took: named by its name", picture, true, false,
         sheetNaming("file can not be opened %@", "3f1c2e4a.png")},
        // Never handed on: xdg-open would read these as options or paths.
        {"a relative address", "--help", false, std::nullopt, sheetNaming("page can not be opened %@", "--help")},
        {"a relative address with a query", "sso/session?sessionkey=k", false, std::nullopt,
         sheetNaming("page can not be opened %@", "sso/session")},
        {"no address at all", "", false, std::nullopt, sheetNaming("page can not be opened %@", "")},
        {"a relative file", "-x/shot.png", true, std::nullopt, sheetNaming("file can not be opened %@", "shot.png")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, so the counts below start from zero.
        KXDesktopOpenerFakeLauncher launcher;
        KXDesktopOpenerFakeAlerts alerts;
        KXDesktopOpener opener(launcher, alerts);
        // Every page's outcome is posted; a file's is not.
        std::vector<bool> handled;
        auto& centre = platform::NotificationCenter::defaultCenter();
        const auto token = platform::observe<KXDesktopPageHandled>(
            centre, [&](const KXDesktopPageHandled& notice) { handled.push_back(notice.opened); });
        if (c.file)
            opener.openFile(c.target);
        else
            opener.openPage(c.target);
        // Tests whether an answer is present, not what it is: a case with the answer false also
        // takes this branch.
        if (c.opened) {
            ASSERT_EQ(launcher.launches.size(), 1u);
            // The target must arrive unchanged, including the blank and the "#" in the mail page's
            // address; shortening applies to the sheet alone.
            EXPECT_EQ(launcher.launches[0].target, c.target);
            EXPECT_EQ(launcher.launches[0].file, c.file);
            EXPECT_TRUE(alerts.sheets.empty()) << "a sheet before the launcher answered";
            launcher.launches[0].done(*c.opened);
        } else {
            EXPECT_TRUE(launcher.launches.empty());
        }
        EXPECT_EQ(alerts.sheets, c.sheet ? std::vector<std::string>{*c.sheet} : std::vector<std::string>{});
        EXPECT_TRUE(alerts.others.empty());
        // The centre is shared by the whole process and the observer refers to this round's
        // vector, so it has to go before the vector does.
        centre.removeObserver(token);
        // Exactly one notice for each page. A refused address has no launcher answer and still
        // reports false through value_or.
        EXPECT_EQ(handled, c.file ? std::vector<bool>{} : std::vector<bool>{c.opened.value_or(false)});
    }
}

TEST_F(KXDesktopOpenerTest, TheCoresPagesReachTheInstalledOpenerOnTheMainLoopUntilItGoes) {
    // Stands in for the main loop while the scope lives, so posted work runs only when the test
    // calls runPending.
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope(loop);
    {
        KXDesktopOpener opener(m_launcher, m_alerts);
        KXDesktopOpener::install(&opener);
        EXPECT_EQ(KXDesktopOpener::installed(), &opener);
        // Goes through the core's opener, not the installed object directly; the launch appears
        // only once the loop has run.
        platform::UrlOpener::open("http://127.0.0.1/webmail?sessionkey=k&usr=u");
        EXPECT_TRUE(m_launcher.launches.empty()) << "opened inside the caller";
        loop.runPending();
        ASSERT_EQ(m_launcher.launches.size(), 1u);
        EXPECT_EQ(m_launcher.launches[0].target, "http://127.0.0.1/webmail?sessionkey=k&usr=u");

        // The same for the application's own links and pictures.
        kxOpenFileOnDesktop("/tmp/picture.png");
        // No runPending in between: this helper reaches the launcher within the call, unlike the
        // core's opener above.
        ASSERT_EQ(m_launcher.launches.size(), 2u);
        EXPECT_TRUE(m_launcher.launches[1].file);
    }
    // Gone: uninstalled from both, and a late answer shows nothing.
    EXPECT_EQ(KXDesktopOpener::installed(), nullptr);
    // The completion is still held by the launcher although its opener is destroyed. With a living
    // opener, false would raise a sheet.
    m_launcher.launches[0].done(false);
    platform::UrlOpener::open("http://127.0.0.1/after");
    // Runs whatever the core's opener may have posted, so the unchanged count of 2 below shows
    // that the page was dropped and not merely delayed.
    loop.runPending();
    kxOpenPageOnDesktop("http://127.0.0.1/after");
    EXPECT_EQ(m_launcher.launches.size(), 2u);
    EXPECT_TRUE(m_alerts.sheets.empty());
}
