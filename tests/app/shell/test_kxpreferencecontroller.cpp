// The About window and the older preferences window without a display.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/shell/kxmenuaboutwindow.h"
#include "app/shell/kxmenuaboutwindowcontroller.h"
#include "app/shell/kxpreferencecontroller.h"
#include "core/bridge/globalconfig.h"
#include "core/bridge/kxversion.h"
#include "platform/testmainloop.h"
#include "platform/userdefaults.h"
#include "tests/app/shell/kxsettingstestsupport.h"
#include "tests/support/temphome.h"

namespace {

using kxsettingstest::FakeHotKeyService;
using kxsettingstest::FakeScreenCapture;
using kxsettingstest::FakeServerView;

// Stands in for the real About window and records what the controller hands it. The counters tell
// a window that is filled again from one that is merely shown again.
class KXAboutFakeWindow : public KXMenuAboutWindow {
public:
    void setAboutTexts(const std::string& productName, const std::string& version,
                       const std::string& company) override {
        name = productName;
        versionLine = version;
        companyLine = company;
        ++fills;
    }
    void showWindow() override {
        visible = true;
        ++showings;
    }
    void orderOut() override { visible = false; }
    bool isVisible() const override { return visible; }
    std::string name;
    std::string versionLine;
    std::string companyLine;
    int fills = 0;
    int showings = 0;
    bool visible = false;
};

TEST(KXMenuAboutWindowControllerTest, OneWindowWhoseVersionIsTheOneItWasMadeWith) {
    KXMenuAboutWindowController controller;
    int made = 0;
    KXAboutFakeWindow* window = nullptr;
    const bool hadMaker = KXMenuAboutWindowController::hasWindowMaker();
    // The maker is shared by all controllers, and this test ends by clearing it, so an installed
    // one would be lost.
    if (hadMaker) GTEST_SKIP() << "a window maker is installed";
    KXMenuAboutWindowController::setWindowMaker([&](KXMenuAboutWindowController&) {
        ++made;
        auto fresh = std::make_unique<KXAboutFakeWindow>();
        // The controller takes ownership of the window; this raw pointer only looks at it and is
        // valid as long as the controller keeps that window.
        window = fresh.get();
        return std::unique_ptr<KXMenuAboutWindow>(std::move(fresh));
    });
    GlobalConfig::instance().setClientVersion("0.9.0");
    GlobalConfig::instance().setBuildNumber(417);
    controller.showWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->visible);
    // The line is put together from the client version "0.9.0" and the build number 417 set just
    // above, so both must be set before the first showWindow.
    EXPECT_EQ(window->versionLine, "For Linux 0.9.0 (build 417)");
    EXPECT_EQ(window->companyLine, "KX Software");
    EXPECT_EQ(window->name, "");

    controller.performClose();
    EXPECT_FALSE(window->visible);
    // The version changes while the window is closed. The second showing must reuse the same
    // window without filling it: one window made, two showings, one fill, and the line still says
    // 0.9.0.
    GlobalConfig::instance().setClientVersion("1.0.0");
    controller.showWindow();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(window->showings, 2);
    EXPECT_EQ(window->fills, 1);
    EXPECT_EQ(window->versionLine, "For Linux 0.9.0 (build 417)");
    // The maker captures locals of this test by reference, so it must be gone before they are. The
    // version and build number live in the process-wide configuration and are put back for later
    // tests.
    KXMenuAboutWindowController::setWindowMaker(nullptr);
    GlobalConfig::instance().setClientVersion(kKXProductVersion);
    GlobalConfig::instance().setBuildNumber(kKXBuildNumber);
}

// Keeps the last tabs and recorder values it was given and offers a server view whose fields a
// test can edit as a user would.
class KXPreferenceFakeWindow : public KXPreferenceWindow {
public:
    void setTabs(const std::vector<std::string>& identifiers) override { tabs = identifiers; }
    KXServerView* serverView() override { return &server; }
    void setRecorderValue(KXHotKeyRecorder recorder, const platform::Value& value) override {
        recorders[static_cast<int>(recorder)] = value;
    }
    void showWindow() override { visible = true; }
    bool isVisible() const override { return visible; }
    std::vector<std::string> tabs;
    FakeServerView server;
    // Indexed by the number of the KXHotKeyRecorder value, so the array must have a slot for each
    // recorder the controller sets.
    platform::Value recorders[3];
    bool visible = false;
};

// The controller is given raw pointers to the defaults, the hot key service, the screen capture
// and later the window. All of these are fixture members, and TearDown destroys the controller
// while they still exist.
class KXPreferenceControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The defaults file lies in the test's temporary home, so stored keys do not carry over
        // from one test to another.
        defaults = std::make_unique<platform::UserDefaults>(home.root() + "/config/kx.plist");
        controller = std::make_unique<KXPreferenceController>(defaults.get(), &service, &capture);
        controller->setBringMainWindowForward([this] { ++broughtForward; });
    }
    void TearDown() override { controller.reset(); }

    TempHomeFolder home{"kx-preferences"};
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    std::unique_ptr<platform::UserDefaults> defaults;
    FakeHotKeyService service;
    FakeScreenCapture capture;
    KXPreferenceFakeWindow window;
    std::unique_ptr<KXPreferenceController> controller;
    int broughtForward = 0;
};

TEST_F(KXPreferenceControllerTest, NetworkOnlyShowsServerAndAboutAndFullPutsTheTabsBackFirst) {
    using Tabs = std::vector<std::string>;
    // Set before the window is attached, so the very first list of tabs is already the short one.
    controller->setIsOnlyNetWorkSetting(true);
    controller->setWindow(&window);
    EXPECT_EQ(window.tabs, (Tabs{"server", "about"}));
    struct Step {
        const char* name;
        bool onlyNetwork;
        Tabs tabs;
        Tabs hidden;
    };
    // Goes round twice, because hiding and restoring must be repeatable: "hotkey" and "alert" have
    // to return in front of "server" and "about", with none doubled or lost, and the hidden list
    // has to be empty again.
    const Step steps[] = {
        {"network-only", true, {"server", "about"}, {"hotkey", "alert"}},
        {"full", false, {"hotkey", "alert", "server", "about"}, {}},
        {"network-only again", true, {"server", "about"}, {"hotkey", "alert"}},
        {"full again", false, {"hotkey", "alert", "server", "about"}, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        controller->setIsOnlyNetWorkSetting(step.onlyNetwork);
        controller->showWindow();
        EXPECT_TRUE(window.visible);
        EXPECT_EQ(window.tabs, step.tabs);
        EXPECT_EQ(controller->hideTabItems(), step.hidden);
    }
}

TEST_F(KXPreferenceControllerTest, ClosingSavesTheServerFieldsByTheServerRule) {
    // Stored before setWindow, which is the call that fills the server fields. No port is stored,
    // so that field shows 5222.
    defaults->setObject(platform::Value("127.0.0.7"), "server");
    controller->setWindow(&window);
    EXPECT_EQ(window.server.server, "127.0.0.7");
    EXPECT_EQ(window.server.port, "5222");
    // Neither value can be kept: the empty server becomes the default login server and "-4"
    // becomes port 5222. Closing the window is what saves them, and the server also reaches the
    // running configuration.
    window.server.server = "";
    window.server.port = "-4";
    controller->windowWillClose();
    EXPECT_EQ(defaults->stringForKey("server"), GlobalConfig::defaultLoginServer());
    EXPECT_EQ(defaults->integerForKey("port"), 5222);
    EXPECT_EQ(GlobalConfig::instance().loginServer(), GlobalConfig::defaultLoginServer());
}

TEST_F(KXPreferenceControllerTest, StoredHotKeysOnlyAndActionsThatRespectNetworkOnly) {
    const platform::Value showMain(kxRecorderValue({13, kKXModifierCommand}));
    // A default-made combination stands for a recorder the user has cleared. It is still a stored
    // value, unlike "showNextMsg", for which nothing is stored at all.
    const platform::Value cleared(KXKeyCombination{}.dictionary());
    defaults->setObject(showMain, "showMain");
    defaults->setObject(cleared, "snip");
    controller->setWindow(&window);
    // No defaults: only the stored values reach the recorders.
    EXPECT_TRUE(window.recorders[static_cast<int>(KXHotKeyRecorder::ShowNextMsg)].isAbsent());
    EXPECT_EQ(window.recorders[static_cast<int>(KXHotKeyRecorder::ShowMain)], showMain);
    EXPECT_EQ(service.find("showNextMsg"), nullptr);
    EXPECT_TRUE(defaults->objectForKey("showNextMsg").isAbsent());
    ASSERT_NE(service.find("showMain"), nullptr);
    EXPECT_EQ(service.find("snip"), nullptr);  // a cleared one is refused by the service
    // The controller still holds a hot key object for the cleared recorder, although the service
    // has none registered under that name.
    ASSERT_NE(controller->hotKey(KXHotKeyRecorder::Snip), nullptr);

    service.find("showMain")->pressed();
    EXPECT_EQ(broughtForward, 1);

    const platform::Value snip(kxRecorderValue({1, kKXModifierOption}));
    // A change in the recorder both stores the new value and registers the key, so "snip" can now
    // be found in the service.
    controller->recorderDidChange(KXHotKeyRecorder::Snip, snip);
    EXPECT_EQ(defaults->objectForKey("snip"), snip);
    // This local hides the fixture's screen capture of the same name, which is why the checks
    // below go through this->capture.
    const KXHotKey* capture = service.find("snip");
    ASSERT_NE(capture, nullptr);
    EXPECT_TRUE(capture->hasReleaseAction());
    capture->pressed();
    capture->released();
    // Press and release each start a capture, which makes two.
    EXPECT_EQ(this->capture.starts, 2);
    EXPECT_EQ(this->capture.withCompletion, (std::vector<bool>{false, false}));  // the image goes to nobody

    // The keys are not looked up anew after the switch: the same "snip" object is pressed again,
    // and its action must now do nothing. Both counts therefore stay where they were, at 2 and 1.
    controller->setIsOnlyNetWorkSetting(true);
    capture->pressed();
    service.find("showMain")->pressed();
    EXPECT_EQ(this->capture.starts, 2);
    EXPECT_EQ(broughtForward, 1);
}

}  // namespace
