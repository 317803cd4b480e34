// The settings window without a display: which toolbar items and page each
// way of opening it gives, the alert switches, the about page, and saving
// the server page when the window closes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/shell/kxhotkeyviewcontroller.h"
#include "app/shell/kxsettingwindow.h"
#include "app/shell/kxsettingwindowcontroller.h"
#include "app/storage/services/kxservicecenter.h"
#include "core/bridge/globalconfig.h"
#include "core/bridge/kxversion.h"
#include "platform/testmainloop.h"
#include "platform/userdefaults.h"
#include "tests/app/shell/kxsettingstestsupport.h"
#include "tests/support/temphome.h"

namespace {

using kxsettingstest::FakeAboutView;
using kxsettingstest::FakeAlertView;
using kxsettingstest::FakeHotKeyService;
using kxsettingstest::FakeHotKeyView;
using kxsettingstest::FakeServerView;

// These tests drive the settings window controller against a window that only records what it is
// told, so toolbar, selection, page and visibility can be read back. The fixture puts one defaults
// store under the service center, the hot key controller and the settings controller, then hands
// over the fake window. A test calls the controller as an opener, a page or a closing window
// would, and compares the recorded fields with what was stored. GlobalConfig is shared by the
// whole process, so values that reach it outlive the test that set them.
class KXSettingsFakeWindow : public KXSettingWindow {
public:
    void setTitle(const std::string& text) override { title = text; }
    void setToolbarItems(const std::vector<ToolbarItem>& items) override { toolbar = items; }
    void selectToolbarItem(const std::string& identifier) override { selected = identifier; }
    void showPage(const std::string& identifier) override { page = identifier; }
    KXServerView* serverView() override { return &server; }
    KXAlertView* alertView() override { return &alert; }
    KXAboutView* aboutView() override { return &about; }
    KXHotKeyView* hotKeyView() override { return &hotKey; }
    void showWindow() override {
        visible = true;
        // The count tells a repeated opening from a missing one: the window stays visible between
        // openings, so the flag alone would not show whether a second call arrived.
        ++showings;
    }
    void orderOut() override { visible = false; }
    bool isVisible() const override { return visible; }

    // The first half of a toolbar item is its identifier, the second its label. The order is kept,
    // so comparing the result also checks positions.
    std::vector<std::string> toolbarIdentifiers() const {
        std::vector<std::string> identifiers;
        for (const auto& item : toolbar) identifiers.push_back(item.first);
        return identifiers;
    }

    std::string title;
    std::vector<ToolbarItem> toolbar;
    std::string selected;
    std::string page;
    FakeServerView server;
    FakeAlertView alert;
    FakeAboutView about;
    FakeHotKeyView hotKey;
    bool visible = false;
    int showings = 0;
};

class KXSettingWindowControllerPagesTest : public ::testing::Test {
protected:
    // Each object takes plain pointers to the ones built before it, which fixes this order. The
    // window is handed over last, and that call alone gives it its title.
    void SetUp() override {
        defaults = std::make_unique<platform::UserDefaults>(home.root() + "/config/kx.plist");
        center = std::make_unique<KXServiceCenter>(*defaults);
        hotKeyCtrl = std::make_unique<KXHotKeyViewController>(defaults.get(), center.get(), &hotKeys);
        settings = std::make_unique<KXSettingWindowController>(defaults.get(), center.get(), hotKeyCtrl.get());
        settings->setWindow(&window);
    }
    // The settings controller goes first because it was given a plain pointer to the hot key
    // controller. Both go while the window, the service center and the defaults still exist.
    void TearDown() override {
        settings.reset();
        hotKeyCtrl.reset();
    }

    // Members are destroyed in reverse order, so the folder outlives the defaults whose path lies
    // in it, and the loop outlives the scope that refers to it.
    TempHomeFolder home{"kx-settings"};
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<KXServiceCenter> center;
    FakeHotKeyService hotKeys;
    std::unique_ptr<KXHotKeyViewController> hotKeyCtrl;
    // Declared before the settings controller, which gets only its address, so the window is
    // destroyed after it.
    KXSettingsFakeWindow window;
    std::unique_ptr<KXSettingWindowController> settings;
};

TEST_F(KXSettingWindowControllerPagesTest, EachOpeningArrangesTheToolbarAndTheFirstPage) {
    using Items = std::vector<std::string>;
    const Items all{"hotkey", "alert", "server", "about"};
    const Items networkOnly{"server", "about"};
    struct Step {
        const char* name;
        bool onlyNetwork;
        Items toolbar;
        std::string page;
        // The identifiers taken out of the toolbar. In each row these and the toolbar together
        // make up the four known items.
        Items hidden;
    };
    // The login window's network button, twice, then the main window, and
    // the same again: nothing is taken out twice, everything comes back in
    // its place.
    const Step steps[] = {
        {"network-only", true, networkOnly, "server", {"hotkey", "alert"}},
        {"network-only again", true, networkOnly, "server", {"hotkey", "alert"}},
        {"full", false, all, "hotkey", {}},
        {"full again", false, all, "hotkey", {}},
        {"network-only after full", true, networkOnly, "server", {"hotkey", "alert"}},
        {"full after that", false, all, "hotkey", {}},
    };
    EXPECT_EQ(window.title, "Settings");
    int showings = 0;
    // One controller and one window serve all the rows, so each row starts from the state the row
    // before it left. Changing the order changes what is tested.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        settings->setIsOnlyNetWorkSetting(step.onlyNetwork);
        settings->showWindow();
        // The expected count grows with the rows, 1 for the first and 6 for the last, so each
        // opening must reach the window exactly once, even when it is already visible.
        EXPECT_EQ(window.showings, ++showings);
        EXPECT_TRUE(window.visible);
        EXPECT_EQ(window.toolbarIdentifiers(), step.toolbar);
        // The controller's own list is checked apart from the window's, because one could be right
        // while the other was never updated.
        EXPECT_EQ(settings->toolbarItems(), step.toolbar);
        EXPECT_EQ(settings->hideToolBarItems(), step.hidden);
        EXPECT_EQ(window.selected, step.page);
        EXPECT_EQ(window.page, step.page);
        EXPECT_EQ(settings->isOnlyNetWorkSetting(), step.onlyNetwork);  // kept until an opener sets it
    }
    // Labels come from the texts table.
    ASSERT_EQ(window.toolbar.size(), 4u);
    // The last row was a full opening, so four items are present, and the indexes follow the order
    // hotkey, alert, server, about.
    EXPECT_EQ(window.toolbar[0].second, "Hot Keys");
    EXPECT_EQ(window.toolbar[1].second, "Alerts");
    EXPECT_EQ(window.toolbar[2].second, "Server");
    EXPECT_EQ(window.toolbar[3].second, "About");
}

TEST_F(KXSettingWindowControllerPagesTest, TheServerPageReloadsWhenShownAndSavesWhenTheWindowCloses) {
    // The values are stored before the window opens, because the page fills its fields from the
    // defaults when it is shown. The port is stored as a number and shown as text.
    defaults->setObject(platform::Value("127.0.0.5"), "server");
    defaults->setInteger(5400, "port");
    // A network-only opening lands on the server page, so showing the window is enough to load the
    // fields.
    settings->setIsOnlyNetWorkSetting(true);
    settings->showWindow();
    EXPECT_EQ(window.server.server, "127.0.0.5");
    EXPECT_EQ(window.server.port, "5400");

    // Emptied fields: the default host and 5222 are stored, and the core
    // takes them for the next login.
    window.server.server = "";
    // The port text is "0" rather than empty, yet it counts as no port: 5222 is stored in its
    // place.
    window.server.port = "0";
    settings->windowWillClose();
    EXPECT_EQ(defaults->stringForKey("server"), GlobalConfig::defaultLoginServer());
    EXPECT_EQ(defaults->integerForKey("port"), 5222);
    EXPECT_EQ(GlobalConfig::instance().loginServer(), GlobalConfig::defaultLoginServer());

    defaults->setObject(platform::Value("127.0.0.6"), "server");
    settings->onAbout();
    settings->onServer();  // fresh from the defaults
    EXPECT_EQ(window.server.server, "127.0.0.6");
    EXPECT_EQ(window.page, "server");

    // Only the port is edited here. Closing through the controller must both hide the window and
    // save, so 5401 ends up in the defaults and in GlobalConfig.
    window.server.port = "5401";
    settings->close();
    EXPECT_FALSE(window.visible);
    EXPECT_EQ(defaults->integerForKey("port"), 5401);
    EXPECT_EQ(GlobalConfig::instance().port(), 5401);
}

TEST_F(KXSettingWindowControllerPagesTest, AlertSwitchesReachTheServiceCentreAndTheDefaults) {
    struct Case {
        const char* name;
        KXAlertSwitch box;
        bool on;
        // Sound, Notification, GroupSound, GroupNotification after the change.
        std::array<bool, 4> expected;
        // True when the controller itself must switch the group sound box off. The last row shows
        // that this happens on each sound-off, even with group sound already off.
        bool groupSoundBoxSetOff;
    };
    // The rows build on each other. Sound off turns {true, true, true, true} into {false, true,
    // false, true}; sound on then gives {true, true, false, true}, because group sound is not
    // brought back.
    const Case cases[] = {
        {"sound off takes group sound with it", KXAlertSwitch::Sound, false, {false, true, false, true}, true},
        {"sound on leaves group sound off", KXAlertSwitch::Sound, true, {true, true, false, true}, false},
        {"group sound on", KXAlertSwitch::GroupSound, true, {true, true, true, true}, false},
        {"notification off", KXAlertSwitch::Notification, false, {true, false, true, true}, false},
        {"group notification off", KXAlertSwitch::GroupNotification, false, {true, false, true, false}, false},
        {"group sound off alone", KXAlertSwitch::GroupSound, false, {true, false, false, false}, false},
        {"sound off with group sound already off", KXAlertSwitch::Sound, false, {false, false, false, false}, true},
    };
    // The same order as the expected values, the switches read below and the boxes of the alert
    // view; one index serves them all.
    const char* keys[] = {"Sound", "Notification", "GroupSound", "GroupNotification"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty box means the controller has not touched it. Without this reset the group sound
        // box set in the first row would still hold a value in the second and fail the check
        // there.
        window.alert.boxes = {};
        settings->alertCtrl().onSwitch(c.box, c.on);
        const std::array<bool, 4> switches{center->isSoundOn(), center->isNotificationOn(), center->isGroupSoundOn(),
                                           center->isGroupNotificationOn()};
        EXPECT_EQ(switches, c.expected);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(defaults->objectForKey(keys[i]), platform::Value(c.expected[i])) << keys[i];
        if (c.groupSoundBoxSetOff)
            EXPECT_EQ(window.alert.boxes[2], false);
        else
            EXPECT_FALSE(window.alert.boxes[2].has_value());
    }
    // The boxes show the stored switches when the page loads; an absent
    // key shows off.
    defaults->removeObjectForKey("Notification");
    // Box 0 comes out off because the last row stored Sound as off.
    settings->alertCtrl().awakeFromNib();
    EXPECT_EQ(window.alert.boxes[0], false);
    EXPECT_EQ(window.alert.boxes[1], false);
    EXPECT_EQ(window.alert.title, "Alerts:");
    EXPECT_EQ(window.alert.titles[0], "Message sound");
    EXPECT_EQ(window.alert.titles[3], "Group message notification");
}

TEST_F(KXSettingWindowControllerPagesTest, AboutPageShowsTheCoresVersionAndBuild) {
    // Both values are set before the page loads, which is when it builds its line: "0.9.2" and 417
    // give "Version 0.9.2 (build 417)".
    GlobalConfig::instance().setClientVersion("0.9.2");
    GlobalConfig::instance().setBuildNumber(417);
    settings->aboutCtrl().awakeFromNib();
    EXPECT_EQ(window.about.name, "VelaKX");
    EXPECT_EQ(window.about.versionLine, "Version 0.9.2 (build 417)");
    EXPECT_EQ(window.about.companyLine, "KX Software");
    // The product's own values are put back, or later tests in this process would see 0.9.2 and
    // 417.
    GlobalConfig::instance().setClientVersion(kKXProductVersion);
    GlobalConfig::instance().setBuildNumber(kKXBuildNumber);
}

}  // namespace
