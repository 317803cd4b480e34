// The desktop's system events on private buses: a scripted login manager
// with a session of ours and a scripted screen saver; each signal becomes
// its event and, through KXWatcherHandler, the application delegate's
// request. Without a login manager nothing is reported and one line says so.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/common/kxdesktopbus.h"
#include "app/main/kxdesktopeventwatcher.h"
#include "app/shell/kxappdelegate.h"
#include "app/shell/kxwatcherhandler.h"
#include "app/storage/services/kxservicecenter.h"
#include "platform/userdefaults.h"
#include "tests/app/shell/kxavailabilitytestsupport.h"
#include "tests/support/privatebuses.h"
#include "tests/support/temphome.h"

namespace {

using Bus = kxtest::PrivateBuses::Bus;

// Runs the event loop until the condition holds or the time is up. The condition is tested before
// the first pass, so one that already holds costs no wait, and again on return, so an event
// handled in the last pass still counts.
bool kxEventWatcherWaitFor(const std::function<bool()>& condition, int milliseconds = 5000) {
    QElapsedTimer waited;
    waited.start();
    while (!condition() && waited.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

// Gives the events readable names, so that they can share one list with the distributed notices,
// which are strings already. The switch has no default, which lets the compiler warn when an
// enumerator is added without a name.
std::string kxEventWatcherName(KXWorkspaceEvent event) {
    switch (event) {
    case KXWorkspaceEvent::WillSleep: return "will sleep";
    case KXWorkspaceEvent::DidWake: return "did wake";
    case KXWorkspaceEvent::ScreensDidSleep: return "screens sleep";
    case KXWorkspaceEvent::ScreensDidWake: return "screens wake";
    case KXWorkspaceEvent::WillPowerOff: return "will power off";
    case KXWorkspaceEvent::SessionDidBecomeActive: return "session active";
    case KXWorkspaceEvent::SessionDidResignActive: return "session inactive";
    }
    return "?";
}

// Each test gets private buses of its own and starts only the services it needs. The watcher is
// declared after the buses, so it is destroyed before they are.
class KXDesktopEventWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(buses.start()) << buses.error();
        // Must come before any watcher starts: the watcher is handed no address, only KXDesktopBus
        // knows where the buses are.
        KXDesktopBus::useAddresses(QString::fromStdString(buses.sessionAddress()),
                                   QString::fromStdString(buses.systemAddress()));
    }
    void TearDown() override { KXDesktopBus::useAddresses({}, {}); }

    // The login manager with session "c7" of ours, and the screen saver.
    void startServices() {
        ASSERT_TRUE(buses.startMock("logind", Bus::System)) << buses.error();
        // The id given here names the session's object path and must match the sessionId that the
        // tests pass to the watcher.
        ASSERT_TRUE(buses.call(Bus::System, "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.DBus.Mock.AddSession", {"c7", "seat0", "1000", "alice", "true"}))
            << buses.error();
        ASSERT_TRUE(buses.startMock("gnome_screensaver", Bus::Session)) << buses.error();
    }
    // The handlers are set before the start so that no early event is missed. Both kinds go into
    // one list, which lets a test compare everything heard at once.
    void startWatcher() {
        KXSystemEventSource::Handlers handlers;
        handlers.workspace = [this](KXWorkspaceEvent event) { heard.push_back(kxEventWatcherName(event)); };
        handlers.distributed = [this](const std::string& name) { heard.push_back(name); };
        watcher.setHandlers(handlers);
        KXDesktopEventWatcher::Options options;
        options.sessionId = "c7";
        watcher.start(options);
    }
    // Emits a signal under the login manager's name. True means it was sent, not that the watcher
    // has heard it; that takes a later run of the event loop.
    bool login(const std::string& path, const std::string& interface, const std::string& name,
               const std::string& signature, const std::string& arguments) {
        return buses.emitSignal(Bus::System, "org.freedesktop.login1", path, interface, name, signature, arguments);
    }

    kxtest::PrivateBuses buses;
    KXDesktopEventWatcher watcher;
    std::vector<std::string> heard;
};

const std::string kKXEventWatcherSessionPath = "/org/freedesktop/login1/session/c7";

TEST_F(KXDesktopEventWatcherTest, EachSignalBecomesItsEvent) {
    startServices();
    startWatcher();
    // The lock and property signals below are sent on the session's own path, so the watcher has
    // to know that path before the first of them.
    ASSERT_TRUE(kxEventWatcherWaitFor([&] { return !watcher.sessionPath().isEmpty(); }));
    EXPECT_EQ(watcher.sessionPath().toStdString(), kKXEventWatcherSessionPath);

    struct Case {
        std::function<bool()> send;
        std::vector<std::string> expected;
    };
    const std::string manager = "org.freedesktop.login1.Manager";
    const std::string session = "org.freedesktop.login1.Session";
    const std::string properties = "org.freedesktop.DBus.Properties";
    // A boolean argument tells the two halves of a pair apart: PrepareForSleep with true is "will
    // sleep", with false "did wake". Lock and Unlock carry no argument, and their empty list is
    // written with its type because GVariant text cannot infer one from an empty array.
    const std::vector<Case> cases = {
        {[&] { return login("/org/freedesktop/login1", manager, "PrepareForSleep", "b", "[<true>]"); }, {"will sleep"}},
        {[&] { return login("/org/freedesktop/login1", manager, "PrepareForSleep", "b", "[<false>]"); }, {"did wake"}},
        {[&] { return login("/org/freedesktop/login1", manager, "PrepareForShutdown", "b", "[<true>]"); },
         {"will power off"}},
        {[&] { return login(kKXEventWatcherSessionPath, session, "Lock", "", "@av []"); },
         {"com.apple.screenIsLocked"}},
        {[&] { return login(kKXEventWatcherSessionPath, session, "Unlock", "", "@av []"); },
         {"com.apple.screenIsUnlocked"}},
        {[&] {
             // PropertiesChanged carries the interface, the changed values and the names of
             // invalidated properties. Here Active turns false on the Session interface, which
             // gives "session inactive".
             return login(kKXEventWatcherSessionPath, properties, "PropertiesChanged", "sa{sv}as",
                          "[<'org.freedesktop.login1.Session'>, <{'Active': <false>}>, <@as []>]");
         },
         {"session inactive"}},
        {[&] {
             return login(kKXEventWatcherSessionPath, properties, "PropertiesChanged", "sa{sv}as",
                          "[<'org.freedesktop.login1.Session'>, <{'Active': <true>}>, <@as []>]");
         },
         {"session active"}},
        {[&] {
             // The screen saver is on the session bus, unlike the login manager's signals above.
             return buses.emitSignal(Bus::Session, "org.gnome.ScreenSaver", "/org/gnome/ScreenSaver",
                                     "org.gnome.ScreenSaver", "ActiveChanged", "b", "[<true>]");
         },
         {"com.apple.screensaver.didstart"}},
        {[&] {
             return buses.emitSignal(Bus::Session, "org.gnome.ScreenSaver", "/org/gnome/ScreenSaver",
                                     "org.gnome.ScreenSaver", "ActiveChanged", "b", "[<false>]");
         },
         {"com.apple.screensaver.didstop"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        heard.clear();
        ASSERT_TRUE(cases[i].send()) << buses.error();
        // The wait ends as soon as enough events are in; the exact comparison after it also fails
        // on a wrong name or an extra event that came along.
        EXPECT_TRUE(kxEventWatcherWaitFor([&] { return heard.size() >= cases[i].expected.size(); }));
        EXPECT_EQ(heard, cases[i].expected);
    }

    // A cancelled shutdown, another session's lock and another interface's
    // properties say nothing.
    heard.clear();
    // The second session belongs to another user and has its own path, so its Lock differs from
    // the one heard above only by where it comes from.
    ASSERT_TRUE(buses.call(Bus::System, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.DBus.Mock.AddSession", {"c8", "seat0", "1001", "bob", "false"}));
    ASSERT_TRUE(login("/org/freedesktop/login1", manager, "PrepareForShutdown", "b", "[<false>]"));
    ASSERT_TRUE(login("/org/freedesktop/login1/session/c8", session, "Lock", "", "@av []"));
    // Same path and same property as the case that gave "session inactive"; only the interface
    // named in the first argument differs, so that name must decide.
    ASSERT_TRUE(login(kKXEventWatcherSessionPath, properties, "PropertiesChanged", "sa{sv}as",
                      "[<'org.freedesktop.login1.Seat'>, <{'Active': <false>}>, <@as []>]"));
    // A last signal that is heard shows the ones before it were not.
    ASSERT_TRUE(login(kKXEventWatcherSessionPath, session, "Unlock", "", "@av []"));
    EXPECT_TRUE(kxEventWatcherWaitFor([&] { return !heard.empty(); }));
    // Had one of the three been reported, it would stand before the unlock and the lists would
    // differ.
    EXPECT_EQ(heard, std::vector<std::string>{"com.apple.screenIsUnlocked"});
}

// The display's power, read on the idle time's poll, is reported as display
// sleep and wake when it changes.
TEST_F(KXDesktopEventWatcherTest, DisplayPowerChangesBecomeDisplaySleepAndWake) {
    // No services are started: the readings are handed straight to the watcher, and the events are
    // expected without running the event loop.
    startWatcher();
    // Traced: On reports nothing, Off gives "screens sleep", the second Off and Standby are still
    // asleep and add nothing, and On gives "screens wake". The missing reading that follows
    // changes nothing, so six readings make two events.
    for (const auto level : {KXDisplayPowerLevel::On, KXDisplayPowerLevel::Off, KXDisplayPowerLevel::Off,
                             KXDisplayPowerLevel::Standby, KXDisplayPowerLevel::On})
        watcher.displayPowerRead(KXDisplayPowerState{level, true});
    watcher.displayPowerRead(std::nullopt);
    EXPECT_EQ(heard, (std::vector<std::string>{"screens sleep", "screens wake"}));
}

// The whole way: a signal, the handler, the delegate's filter and the core.
TEST_F(KXDesktopEventWatcherTest, SleepAndWakeReachTheDelegate) {
    startServices();
    TempHomeFolder home{"kx-eventwatcher"};
    platform::UserDefaults defaults(home.root() + "/config/kx.plist");
    KXServiceCenter center(defaults);
    // The delegate gets plain pointers to the defaults, the service centre and this core, so all
    // three are declared before it and outlive it.
    kxshelltest::FakeAvailabilityCore core;
    KXAppDelegate::Environment env;
    env.defaults = &defaults;
    env.serviceCenter = &center;
    env.availabilityCore = &core;
    KXAppDelegate delegate(env);
    std::vector<std::int32_t> requests;
    // A presence request ends up in this list, a call on the core in core.calls; together they
    // show which way the delegate chose.
    delegate.setPresenceRequestHandler([&](std::int32_t kind) { requests.push_back(kind); });
    KXWatcherHandler handler;
    // The handler is connected in place of startWatcher, whose own handlers would only fill the
    // heard list.
    handler.installWatcherHandler(&watcher);
    KXDesktopEventWatcher::Options options;
    options.sessionId = "c7";
    watcher.start(options);

    struct Case {
        const char* name;
        bool loggedIn;
        std::int32_t wanted;
        bool sleeping;
        std::vector<std::int32_t> requests;
        std::vector<std::string> calls;
    };
    // The cases run in order on one delegate. Sleep while connected requests 255 although 1 is
    // wanted, and the wake after it requests 1. A wake while disconnected asks the core to
    // reconnect instead of requesting a presence, and with 6 wanted it does neither.
    const Case cases[] = {
        {"sleep while connected", true, 1, true, {255}, {}},
        {"wake while connected", true, 1, false, {1}, {}},
        {"wake while disconnected", false, 1, false, {}, {"logoutQuietlyThenReconnect"}},
        {"wake wanting offline", false, 6, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both records are emptied and the core's state is set before the signal goes out, so
        // whatever is found afterwards belongs to this case.
        requests.clear();
        core.calls.clear();
        core.loggedIn = c.loggedIn;
        core.wanted = c.wanted;
        ASSERT_TRUE(login("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                          c.sleeping ? "[<true>]" : "[<false>]"));
        // The last case expects nothing: give the signal time to arrive.
        kxEventWatcherWaitFor([&] { return !requests.empty() || !core.calls.empty(); },
                              c.requests.empty() && c.calls.empty() ? 500 : 5000);
        // Both lists are compared in each case, so a reconnection that also sent a presence
        // request would fail.
        EXPECT_EQ(requests, c.requests);
        EXPECT_EQ(core.calls, c.calls);
    }
    // The watcher belongs to the fixture and outlives this test's handler and delegate, so the
    // handler is taken off it before they are destroyed.
    handler.uninstallWatcherHandler();
}

// Either screen saver service is heard, alone on the bus.
TEST_F(KXDesktopEventWatcherTest, BothScreenSaverServicesAreHeard) {
    std::string templates = KX_DBUSMOCK_SERVE;
    // Cuts the file name and keeps the folder with its slash: "/a/b/serve.py" becomes "/a/b/".
    // Without a slash, npos + 1 wraps to 0 and the whole text goes, leaving a bare template name.
    templates.erase(templates.rfind('/') + 1);
    struct Case {
        std::string mock, service, path;
    };
    const Case cases[] = {
        {templates + "freedesktop_screensaver.py", "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
        {"gnome_screensaver", "org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service);
        // Stops the mock of the case before, so that a notice can only come from the service under
        // test.
        buses.stopMocks();
        ASSERT_TRUE(buses.startMock(c.mock, Bus::Session)) << buses.error();
        // A fresh watcher for each service, started after its mock is up; the fixture's own is
        // never started here.
        KXDesktopEventWatcher saverWatcher;
        std::vector<std::string> names;
        KXSystemEventSource::Handlers handlers;
        handlers.distributed = [&names](const std::string& name) { names.push_back(name); };
        saverWatcher.setHandlers(handlers);
        saverWatcher.start();
        // The service name is also the interface name, hence its two uses. Both signals are sent
        // before the wait, and their order must survive into the names.
        for (const char* active : {"[<true>]", "[<false>]"})
            ASSERT_TRUE(buses.emitSignal(Bus::Session, c.service, c.path, c.service, "ActiveChanged", "b", active))
                << buses.error();
        EXPECT_TRUE(kxEventWatcherWaitFor([&] { return names.size() >= 2; }));
        EXPECT_EQ(names, (std::vector<std::string>{"com.apple.screensaver.didstart", "com.apple.screensaver.didstop"}));
    }
}

TEST_F(KXDesktopEventWatcherTest, WithoutALoginManagerOrScreenSaverOneLineSaysSo) {
    std::ostringstream captured;
    // Redirected before the start so that what the watcher writes while looking for the services
    // is caught.
    std::streambuf* original = std::cerr.rdbuf(captured.rdbuf());
    startWatcher();
    watcher.start();  // a second start subscribes nothing more
    // Gives replies that are still on their way a chance to be handled, and their messages to be
    // written, before the log is read.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    // The buffer is local to this test; std::cerr must not keep pointing at it once the test
    // returns.
    std::cerr.rdbuf(original);
    const std::string log = captured.str();
    auto occurrences = [&log](const std::string& text) {
        std::size_t n = 0;
        // Each search starts one character after the last hit, so the loop moves on and ends when
        // nothing more is found.
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    // Exactly one, although start ran twice: a second start that searched again would make it two.
    EXPECT_EQ(occurrences("no login manager"), 1u) << log;
    EXPECT_EQ(occurrences("no screen saver"), 1u) << log;
    // A session id was given, but with no login manager to ask there is no path for it.
    EXPECT_TRUE(watcher.sessionPath().isEmpty());
    EXPECT_TRUE(heard.empty());
}

}  // namespace
