// The settings' server page without a display: what the fields show for
// stored defaults, what saving stores (and hands to the next login), refused
// ports and reset.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/shell/kxserverview.h"
#include "app/shell/kxserverviewcontroller.h"
#include "core/bridge/globalconfig.h"
#include "platform/testmainloop.h"
#include "platform/userdefaults.h"
#include "tests/app/shell/kxsettingstestsupport.h"
#include "tests/support/temphome.h"

namespace {

using KXServerPageFakeView = kxsettingstest::FakeServerView;

// Joins a controller to a fake view, a defaults file in a temporary home and a main loop turned by
// hand. Tests set the view's fields or the stored defaults, call the controller, then compare the
// view, the defaults and GlobalConfig.
class KXServerViewControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults = std::make_unique<platform::UserDefaults>(path());
        // GlobalConfig is one instance shared by all tests, so known values are put in before each
        // one. A test that still finds "before.invalid" knows that nothing was handed to the next
        // login.
        GlobalConfig::instance().setLoginServer("before.invalid");
        GlobalConfig::instance().setPort(1);
        controller = std::make_unique<KXServerViewController>(defaults.get());
        controller->setView(&view);
    }
    std::string path() const { return home.root() + "/config/kx.plist"; }

    // Members are destroyed in reverse order, so this order matters: the controller holds plain
    // pointers to the view and the defaults and must go first, and the temporary home must outlast
    // whatever uses its path.
    TempHomeFolder home{"kx-serverpage"};
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    std::unique_ptr<platform::UserDefaults> defaults;
    KXServerPageFakeView view;
    std::unique_ptr<KXServerViewController> controller;
};

TEST_F(KXServerViewControllerTest, FieldsShowWhatTheNextLoginWouldUse) {
    const std::string host = GlobalConfig::defaultLoginServer();
    struct Case {
        const char* name;
        platform::Value server;
        platform::Value port;
        std::string shownServer;
        std::string shownPort;
    };
    // A stored port is shown if it reads as a number from 1 to 65535, even when stored as the
    // string "8080"; anything else shows 5222. Blanks around the server are trimmed, and a server
    // of blanks alone counts as absent.
    const Case cases[] = {
        {"both absent", platform::Value(), platform::Value(), host, "5222"},
        {"port 0", platform::Value("h"), platform::Value(std::int64_t{0}), "h", "5222"},
        {"negative port", platform::Value("h"), platform::Value(std::int64_t{-3}), "h", "5222"},
        {"port as digits", platform::Value("h"), platform::Value("8080"), "h", "8080"},
        {"port above 65535", platform::Value("h"), platform::Value(std::int64_t{70000}), "h", "5222"},
        {"port not a number", platform::Value("h"), platform::Value("abc"), "h", "5222"},
        {"blank server", platform::Value("  \t "), platform::Value(std::int64_t{5223}), host, "5223"},
        {"server with blanks around", platform::Value("  host  "), platform::Value(std::int64_t{443}), "host", "443"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one defaults object, so an absent value has to remove the key or the
        // previous row's value would remain.
        if (c.server.isAbsent())
            defaults->removeObjectForKey("server");
        else
            defaults->setObject(c.server, "server");
        if (c.port.isAbsent())
            defaults->removeObjectForKey("port");
        else
            defaults->setObject(c.port, "port");
        controller->loadData();
        EXPECT_EQ(view.server, c.shownServer);
        EXPECT_EQ(view.port, c.shownPort);
    }
    controller->awakeFromNib();
    EXPECT_EQ(view.titles, "Server:|Port:|Reset");
}

// A port that is a number but out of range does not fail the save; it is stored as 5222. That
// holds for "-3", "70000" and even a run of digits too long for 64 bits. Every row must reach
// three places: the defaults, GlobalConfig and the fields.
TEST_F(KXServerViewControllerTest, SaveStoresTheSettingAndHandsItToTheNextLogin) {
    const std::string host = GlobalConfig::defaultLoginServer();
    struct Case {
        const char* name;
        std::string server;
        std::string port;
        std::string storedServer;
        std::int64_t storedPort;
    };
    const Case cases[] = {
        {"empty port", "h", "", "h", 5222},
        {"port 0", "h", "0", "h", 5222},
        {"negative port", "h", "-3", "h", 5222},
        {"port 8080", "h", "8080", "h", 8080},
        {"port 65535", "h", " 65535 ", "h", 65535},
        {"port above 65535", "h", "70000", "h", 5222},
        {"port of many digits", "h", "99999999999999999999999", "h", 5222},
        {"blank server", "   ", "5223", host, 5223},
        {"server with blanks around", "  host  ", "5223", "host", 5223},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.server = c.server;
        view.port = c.port;
        ASSERT_TRUE(controller->save());
        EXPECT_EQ(defaults->objectForKey("server"), platform::Value(c.storedServer));
        EXPECT_EQ(defaults->objectForKey("port"), platform::Value(c.storedPort));
        EXPECT_EQ(GlobalConfig::instance().loginServer(), c.storedServer);
        EXPECT_EQ(GlobalConfig::instance().port(), c.storedPort);
        // No picture server is stored in this test, so saving hands over the built-in one.
        EXPECT_EQ(GlobalConfig::instance().picServer(), GlobalConfig::defaultPicServer());
        EXPECT_EQ(view.server, c.storedServer);  // the fields show what was saved
        EXPECT_EQ(view.port, std::to_string(c.storedPort));
    }
}

// Text that is not a whole decimal number makes save() return false before anything changes: the
// defaults, GlobalConfig and the typed port all stay. Leading digits are not enough, so "80a" is
// not taken as 80, nor "8.5" as 8.
TEST_F(KXServerViewControllerTest, APortThatIsNotANumberIsRefused) {
    defaults->setObject(platform::Value("kept"), "server");
    defaults->setInteger(5300, "port");
    for (const std::string port : {"abc", "80a", "8.5", "1,000", "+", "0x50"}) {
        SCOPED_TRACE(port);
        view.server = "other";
        view.port = port;
        EXPECT_FALSE(controller->save());
        EXPECT_EQ(defaults->objectForKey("server"), platform::Value("kept"));
        EXPECT_EQ(defaults->integerForKey("port"), 5300);
        EXPECT_EQ(GlobalConfig::instance().loginServer(), "before.invalid");
        EXPECT_EQ(view.port, port);  // left for the user to correct
    }
}

// save() changes the defaults in memory at once, but the file is written on a later turn of the
// main loop. Each temporary UserDefaults on the same path reads the file afresh, so it shows what
// a new start would find.
TEST_F(KXServerViewControllerTest, SavedDefaultsReachTheFileOnTheNextTurn) {
    view.server = "127.0.0.1";
    view.port = "5333";
    ASSERT_TRUE(controller->save());
    EXPECT_FALSE(platform::UserDefaults(path()).stringForKey("server").has_value());
    // Runs the queued write. Without this turn the file would still lack the server.
    loop.runPending();
    platform::UserDefaults stored(path());
    EXPECT_EQ(stored.stringForKey("server"), "127.0.0.1");
    EXPECT_EQ(stored.integerForKey("port"), 5333);
}

TEST_F(KXServerViewControllerTest, SaveAndResetKeepThePictureServerOfTheDefaults) {
    // Set by `kx --picture-server`; the page has no field for it, so
    // neither saving nor reset may put the build's default in its place.
    defaults->setObject(platform::Value(" 127.0.0.1:40125 "), "pictureServer");
    // The marker is set again before reset() as well, so each call has to hand over the picture
    // server itself and cannot pass on the result of the one before.
    GlobalConfig::instance().setPicServer("before.invalid");
    view.server = "h";
    view.port = "5223";
    ASSERT_TRUE(controller->save());
    EXPECT_EQ(GlobalConfig::instance().picServer(), "127.0.0.1:40125");
    GlobalConfig::instance().setPicServer("before.invalid");
    controller->reset();
    EXPECT_EQ(GlobalConfig::instance().picServer(), "127.0.0.1:40125");
    // Blanks are trimmed only in what is handed to GlobalConfig; the stored text keeps them.
    EXPECT_EQ(defaults->stringForKey("pictureServer"), " 127.0.0.1:40125 ");
    // A picture server of blanks counts as none, and only then does the built-in one take its
    // place.
    defaults->setObject(platform::Value("  "), "pictureServer");
    ASSERT_TRUE(controller->save());
    EXPECT_EQ(GlobalConfig::instance().picServer(), GlobalConfig::defaultPicServer());
}

// reset() also stores and hands over the default values, so no save() has to follow.
TEST_F(KXServerViewControllerTest, ResetFillsTheDefaultsAndSavesThem) {
    defaults->setObject(platform::Value("h"), "server");
    defaults->setInteger(8080, "port");
    // Loads "h" and 8080 into the fields first, so that reset() has other values to replace.
    controller->loadData();
    controller->reset();
    EXPECT_EQ(view.server, GlobalConfig::defaultLoginServer());
    EXPECT_EQ(view.port, "5222");
    EXPECT_EQ(defaults->integerForKey("port"), 5222);
    EXPECT_EQ(defaults->stringForKey("server"), GlobalConfig::defaultLoginServer());
    EXPECT_EQ(GlobalConfig::instance().loginServer(), GlobalConfig::defaultLoginServer());
}

}  // namespace
