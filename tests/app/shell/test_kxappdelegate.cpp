// The application delegate without a display: the server and port of
// start-up, the hand-over from the login window to the main window, the
// notification posters, and the ways the process ends.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/filetransfer/kxfiletransfernotices.h"
#include "app/shell/kxappdelegate.h"
#include "app/shell/kxbuildversion.h"
#include "app/shell/kxloginwindow.h"
#include "app/shell/kxshellnotices.h"
#include "app/storage/kxuserstorage.h"
#include "app/storage/services/kxservicecenter.h"
#include "app/storage/services/kxuserdbservice.h"
#include "core/bridge/globalconfig.h"
#include "core/bridge/kxversion.h"
#include "kxavailabilitytestsupport.h"
#include "kxlogintestsupport.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/testmainloop.h"
#include "platform/userdefaults.h"
#include "tests/support/temphome.h"

namespace {

using namespace std::chrono_literals;
using kxshelltest::FakeAlerts;
using kxshelltest::FakeMainWindow;
using kxshelltest::FakeRelauncher;

// The delegate holds plain pointers to the defaults, the service centre and the fakes. It is the
// last member, so it is destroyed first, while those still exist; the temporary home comes first
// and goes last. Keep this order when adding members.
class KXAppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults = std::make_unique<platform::UserDefaults>(defaultsPath());
        center = std::make_unique<KXServiceCenter>(*defaults);
        KXAppDelegate::Environment& env = m_env;
        env.defaults = defaults.get();
        env.serviceCenter = center.get();
        env.alerts = &alerts;
        env.relauncher = &relauncher;
        // Making a main window and showing one are counted apart, because the delegate makes it at
        // the login and shows it only later.
        env.makeMainWindow = [this] {
            ++mainWindowsMade;
            return std::make_unique<FakeMainWindow>(&mainWindowShows);
        };
        // Releasing, relaunching and quitting all write to the same list, so a test can check
        // their order as well as that they happened.
        env.quitApplication = [this] { events.push_back("quit"); };
        env.releaseSingleInstance = [this] { events.push_back("release"); };
        // A second set of defaults on the same path reads what is on disk, not what the delegate
        // still holds in memory. The longer event name therefore appears only if the flag was
        // saved before the new instance was started.
        relauncher.onRelaunch = [this] {
            // What the new instance will read.
            platform::UserDefaults stored(defaultsPath());
            events.push_back(stored.boolForKey("switchAccount") ? "relaunch(switchAccount)" : "relaunch");
        };
        delegate = std::make_unique<KXAppDelegate>(env);
    }
    std::string defaultsPath() const { return home.root() + "/config/kx.plist"; }
    // The delegate again, on this core.
    void useCore(KXAppAvailabilityCore* core) {
        // The old delegate goes before the new one is made, so there are never two of them
        // answering the same notices.
        delegate.reset();
        m_env.availabilityCore = core;
        delegate = std::make_unique<KXAppDelegate>(m_env);
    }

    TempHomeFolder home{"kx-appdelegate"};
    // Work meant for a later turn waits until a test calls runPending or advance, so a test can
    // look at the state in between.
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<KXServiceCenter> center;
    FakeAlerts alerts;
    FakeRelauncher relauncher;
    int mainWindowsMade = 0;
    int mainWindowShows = 0;
    std::vector<std::string> events;
    // Kept as a member so that a delegate can be made again from the same settings with only the
    // core changed.
    KXAppDelegate::Environment m_env;
    std::unique_ptr<KXAppDelegate> delegate;
};

TEST_F(KXAppDelegateTest, ServerAndPortAreRepairedAndStored) {
    struct Case {
        const char* name;
        platform::Value server, port;
        std::string usedServer;
        std::int32_t usedPort;
        platform::Value storedServer, storedPort;
    };
    const std::string host = GlobalConfig::defaultLoginServer();
    // Only a value that cannot be used is replaced in the store. "8080" is used as a number but
    // stays stored as text, and a server name with blanks is trimmed for use but stored as it was.
    // A port of 0, -3 or 70000 lies outside 1 to 65535, so 5222 is both used and stored.
    const std::vector<Case> cases = {
        {"nothing stored", {}, {}, host, 5222, host, 5222},
        {"port 0", "h", 0, "h", 5222, "h", 5222},
        {"negative port", "h", -3, "h", 5222, "h", 5222},
        {"port as digits", "h", "8080", "h", 8080, "h", "8080"},
        {"port above 65535", "h", 70000, "h", 5222, "h", 5222},
        {"blank server", "  \t ", 5223, host, 5223, host, 5223},
        {"server with blanks around", "  host  ", 5223, "host", 5223, "  host  ", 5223},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate file keeps these values away from the fixture's defaults; both keys are set
        // again for each case.
        platform::UserDefaults local(home.root() + "/case.plist");
        local.setObject(c.server, "server");
        local.setObject(c.port, "port");
        // The call does two things: it returns the values to use and writes repairs back to the
        // defaults, so both are checked.
        const auto setting = KXAppDelegate::resolveServerSetting(local);
        EXPECT_EQ(setting.server, c.usedServer);
        EXPECT_EQ(setting.port, c.usedPort);
        EXPECT_EQ(local.objectForKey("server"), c.storedServer);
        EXPECT_EQ(local.objectForKey("port"), c.storedPort);
    }
}

TEST_F(KXAppDelegateTest, StartUpWritesGlobalConfigAndSynchronisesOnTheNextTurn) {
    // The blanks are trimmed only for use. No port is set, so the default has to be filled in and
    // saved.
    defaults->setObject(platform::Value(" 127.0.0.1 "), "server");
    defaults->setObject(platform::Value(false), "ApplePersistenceIgnoreState");
    delegate->installServerAndCachePath();
    EXPECT_EQ(GlobalConfig::instance().loginServer(), "127.0.0.1");
    EXPECT_EQ(GlobalConfig::instance().port(), 5222);
    EXPECT_EQ(GlobalConfig::instance().picServer(), GlobalConfig::defaultPicServer());
    EXPECT_EQ(GlobalConfig::instance().bigHeadPath(), KXServiceCenter::globalCacheDirectoryPath());
    // A new object on the same path sees only the file. The repaired port is in memory at this
    // point, and a missing number reads as 0.
    EXPECT_EQ(platform::UserDefaults(defaultsPath()).integerForKey("port"), 0);  // not yet written
    // This is the turn on which the defaults are written out.
    loop.runPending();
    EXPECT_EQ(platform::UserDefaults(defaultsPath()).integerForKey("port"), 5222);
    EXPECT_FALSE(defaults->boolForKey("ApplePersistenceIgnoreState"));
}

TEST_F(KXAppDelegateTest, StartUpTakesThePictureServerOfTheDefaults) {
    // One setting decides both the picture server and the address of the update file, port
    // included.
    defaults->setObject(platform::Value("127.0.0.1:40125"), "pictureServer");
    delegate->installServerAndCachePath();
    EXPECT_EQ(GlobalConfig::instance().picServer(), "127.0.0.1:40125");
    // The update file is looked for on the same host.
    EXPECT_EQ(GlobalConfig::instance().updateUrl(), "http://127.0.0.1:40125/linuxversion.txt");
    defaults->removeObjectForKey("pictureServer");
    // GlobalConfig is shared by the whole process, so a start without the setting has to put both
    // defaults back and not leave the values of the run before.
    delegate->installServerAndCachePath();
    EXPECT_EQ(GlobalConfig::instance().picServer(), GlobalConfig::defaultPicServer());
    EXPECT_EQ(GlobalConfig::instance().updateUrl(), GlobalConfig::defaultUpdateUrl());
}

TEST_F(KXAppDelegateTest, StartUpPutsTheBuildsVersionAndNumberInGlobalConfig) {
    // Other values go in first, so the checks cannot pass on what an earlier test left in the
    // shared object.
    GlobalConfig::instance().setClientVersion("7.7.7");
    GlobalConfig::instance().setBuildNumber(1);
    delegate->setGlobalConfigVersion();
    EXPECT_EQ(GlobalConfig::instance().clientVersion(), kKXProductVersion);
    EXPECT_EQ(GlobalConfig::instance().buildNumber(), kKXBuildNumber);
    EXPECT_EQ(kxApplicationVersion(), std::string(kKXProductVersion) + "." + std::to_string(kKXBuildNumber));
    EXPECT_EQ(kxVersionLine(),
              "kx " + std::string(kKXProductVersion) + " (build " + std::to_string(kKXBuildNumber) + ")");
    // The argument may stand anywhere after the first one and must match in full. The first is the
    // program's own name, so a list holding nothing but "--version" does not ask for it.
    EXPECT_TRUE(kxAsksForVersion({"kx", "--server", "127.0.0.1:5222", "--version"}));
    EXPECT_FALSE(kxAsksForVersion({"--version"}));
    EXPECT_FALSE(kxAsksForVersion({"kx", "--version=1"}));
}

TEST_F(KXAppDelegateTest, FirstLoginShowsTheMainWindowAfterTwoSecondsAndASecondMakesNone) {
    kxshelltest::FakeAvailabilityCore connected;  // the sign-in's stream is up
    // The core is part of the environment a delegate is made from, so a delegate has to be made
    // again to get this one.
    useCore(&connected);
    auto storage = KXUserStorage::openInFolder(home.root());
    KXUserDBService userDB(storage.get());
    kxshelltest::FakeLoginView view;
    kxshelltest::FakeLoginCore core;
    KXLoginWindow::Environment loginEnv;
    loginEnv.core = &core;
    loginEnv.userDB = &userDB;
    loginEnv.serviceCenter = center.get();
    loginEnv.defaults = defaults.get();
    loginEnv.appDelegate = delegate.get();
    KXLoginWindow login(loginEnv);
    login.setView(&view);
    view.visible = true;
    // The login window is the delegate's current window until the hand-over. After it, mainWin is
    // empty while loginWindow still gives the same object.
    delegate->setMainWin(&login);

    platform::post(platform::NotificationCenter::defaultCenter(), KXLoginDidSucceed{});  // not observed yet
    EXPECT_EQ(mainWindowsMade, 0);
    delegate->installUserEventAndNotification();
    platform::post(platform::NotificationCenter::defaultCenter(), KXLoginDidSucceed{});
    // A login sets this bit of the status; the mask leaves the other bits out of the check.
    EXPECT_EQ(delegate->status() & 4, 4);
    EXPECT_EQ(mainWindowsMade, 1);
    // At 1.9 seconds the window exists, but it has not been shown.
    loop.advance(1900ms);
    EXPECT_EQ(mainWindowShows, 0);
    // A second notice during the wait must neither make another window nor start the two seconds
    // again: the window is on show at 2.1 seconds, counted from the first notice.
    platform::post(platform::NotificationCenter::defaultCenter(), KXLoginDidSucceed{});
    loop.advance(200ms);
    loop.runPending();
    EXPECT_EQ(mainWindowsMade, 1);
    EXPECT_EQ(mainWindowShows, 1);
    EXPECT_FALSE(view.visible);
    EXPECT_EQ(delegate->mainWin(), nullptr);
    EXPECT_EQ(delegate->loginWindow(), &login);
    // Long enough for a delay started by the second notice to run out, which shows that it left no
    // second showing behind.
    loop.advance(5s);
    EXPECT_EQ(mainWindowShows, 1);
}

TEST_F(KXAppDelegateTest, ClosingTheLoginWindowEndsTheApplicationOnlyBeforeALogin) {
    // A stored user name is what marks a login here: with one, the closing login window leaves the
    // application running.
    center->setCurrentLoginUserName("alice");
    delegate->windowWillClose(true);
    EXPECT_TRUE(events.empty());
    center->setCurrentLoginUserName("");
    // Even without a user name, closing does not end the application when the argument is false.
    // Both conditions are needed.
    delegate->windowWillClose(false);
    EXPECT_TRUE(events.empty());
    delegate->windowWillClose(true);
    // No turn of the loop is run before this, so the end comes within the call, with the single
    // instance released before the quit.
    EXPECT_EQ(events, (std::vector<std::string>{"release", "quit"}));
}

TEST_F(KXAppDelegateTest, QuitWithARunningTransferAsksFirst) {
    auto running = std::make_shared<KXFileTransferSession>(nullptr);
    // Of the states set in these tests, 2 is the one that holds the quit; the next test goes
    // through 1, 3, 4 and 5.
    running->setStatus(2);
    // The running session comes second, behind one whose status was never set, so a look at the
    // first entry alone would miss it.
    center->setFileTransferSessionList({std::make_shared<KXFileTransferSession>(nullptr), running});
    int cancelRequests = 0;
    const auto token = platform::observe<KXCancelAllFileTransfers>(platform::NotificationCenter::defaultCenter(),
                                                                   [&](const KXCancelAllFileTransfers& notice) {
                                                                       // Only a notice that says the application is
                                                                       // quitting counts, as the same type can be posted
                                                                       // without that mark.
                                                                       if (notice.quitting) ++cancelRequests;
                                                                   });

    delegate->installUserEventAndNotification();
    delegate->terminate();
    EXPECT_TRUE(delegate->quitSequence().terminationPending());
    EXPECT_TRUE(alerts.sheets.empty());  // the sheet comes on a later turn
    loop.runPending();
    ASSERT_EQ(alerts.sheets.size(), 1u);
    EXPECT_EQ(alerts.sheets[0].informativeText, "目前尚未完成文件传输, 如退出客户端将导致文件传输失败。\n是否退出。");
    // Answer 1 takes back the pending end completely, so a later request starts from the beginning
    // with a sheet of its own.
    alerts.sheets[0].completion(1);  // "False": keep running
    EXPECT_FALSE(delegate->quitSequence().terminationPending());
    EXPECT_TRUE(events.empty());

    delegate->terminate();
    loop.runPending();
    ASSERT_EQ(alerts.sheets.size(), 2u);
    // Answer 0 only asks the transfers to stop. The end stays pending, and nothing is released
    // until they report that they have.
    alerts.sheets[1].completion(0);  // "True": stop the transfers
    EXPECT_EQ(cancelRequests, 1);
    EXPECT_TRUE(events.empty());
    // This notice is what the pending quit waits for; the end follows once the loop has run.
    platform::post(platform::NotificationCenter::defaultCenter(), KXAllTransfersStopped{});
    loop.runPending();
    EXPECT_EQ(events, (std::vector<std::string>{"release", "quit"}));
    // The observer refers to a local counter and the default centre outlives this test, so it has
    // to be taken out before the function returns.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(KXAppDelegateTest, TransfersInOtherStatesDoNotHoldTheQuit) {
    std::vector<std::shared_ptr<KXFileTransferSession>> sessions;
    for (int status : {1, 3, 4, 5}) {
        sessions.push_back(std::make_shared<KXFileTransferSession>(nullptr));
        sessions.back()->setStatus(status);
    }
    // All four sessions are in the list together, so a single state wrongly taken as running would
    // hold the quit.
    center->setFileTransferSessionList(sessions);
    delegate->terminate();
    // The end is there before the loop has run, so nothing was put off to a later turn. The loop
    // is run afterwards only to show that no sheet was waiting.
    EXPECT_EQ(events, (std::vector<std::string>{"release", "quit"}));
    loop.runPending();
    EXPECT_TRUE(alerts.sheets.empty());
}

TEST_F(KXAppDelegateTest, QuitWhileSignedInEndsTheStreamFirstAndEndsWhenTheCoreIsDone) {
    kxshelltest::FakeAvailabilityCore core;
    // The fake keeps the callback for the end of the stream instead of calling it, so the test
    // decides when the core is done.
    core.holdStreamEnd = true;
    useCore(&core);
    delegate->terminate();
    EXPECT_TRUE(delegate->quitSequence().terminationPending());
    EXPECT_EQ(core.calls, std::vector<std::string>{"endStream"});
    // A second request (another SIGTERM) while the stream ends changes nothing.
    delegate->terminate();
    // No time limit cuts the wait short within these 10 seconds: only the core's answer ends it.
    loop.advance(10s);
    EXPECT_EQ(core.count("endStream"), 1u);
    EXPECT_TRUE(events.empty()) << "the lines still arriving are read and stored first";
    // The core is done on its own queue; the end follows on the main loop.
    ASSERT_TRUE(core.streamEndDone);
    // The callback comes from another thread, as it may in the real core. Joining makes sure it
    // has run, so the empty list after it shows that the quit was handed to the main loop and not
    // done on that thread.
    std::thread(core.streamEndDone).join();
    EXPECT_TRUE(events.empty());
    loop.runPending();
    EXPECT_EQ(events, (std::vector<std::string>{"release", "quit"}));

    // Not signed in: nothing to end, the quit is at once.
    events.clear();
    // The delegate from above has already ended, so a new one is made for the case without a
    // sign-in. The core must not be called at all there.
    kxshelltest::FakeAvailabilityCore offline;
    offline.loggedIn = false;
    useCore(&offline);
    delegate->terminate();
    EXPECT_EQ(events, (std::vector<std::string>{"release", "quit"}));
    EXPECT_TRUE(offline.calls.empty());
}

TEST_F(KXAppDelegateTest, SwitchAccountSavesThenReleasesTheSocketThenStartsTheNewInstance) {
    delegate->switchAccount();
    // The single instance is released before the relaunch, or the new process would find the old
    // one still holding it. The flag has to be on disk by then too, since the new process learns
    // of the switch only from the stored defaults.
    EXPECT_EQ(events, (std::vector<std::string>{"release", "relaunch(switchAccount)", "quit"}));
    EXPECT_EQ(relauncher.relaunches, 1);
}

TEST_F(KXAppDelegateTest, SwitchAccountGivenUpAtTheSheetStartsNoInstanceLater) {
    auto running = std::make_shared<KXFileTransferSession>(nullptr);
    running->setStatus(2);
    center->setFileTransferSessionList({running});
    // The switch goes through the same question as a quit, so the running transfer holds it back
    // before anything is started.
    delegate->switchAccount();
    loop.runPending();
    ASSERT_EQ(alerts.sheets.size(), 1u);
    // Giving up must clear the wish to restart as well as the pending end, as otherwise the next
    // ordinary quit would start a new instance.
    alerts.sheets[0].completion(1);
    EXPECT_FALSE(delegate->quitSequence().restart());
    // State 3 does not hold a quit, so the terminate below goes through without a sheet and would
    // relaunch if the wish were still set.
    running->setStatus(3);
    delegate->terminate();
    EXPECT_EQ(relauncher.relaunches, 0);
}

// A notice type of the test's own, so nothing else in the application answers it. The number tells
// the posts apart, and 3 makes the observer throw.
struct KXTestPing {
    static constexpr std::string_view kName = "kxTestPing";
    int k = 0;
};

TEST_F(KXAppDelegateTest, NotificationsPostOnTheMainThread) {
    std::vector<std::pair<std::thread::id, int>> seen;
    const auto token =
        platform::observe<KXTestPing>(platform::NotificationCenter::defaultCenter(), [&](const KXTestPing& ping) {
            // The post is recorded before the exception, so failing deliveries count as well: 1, 2
            // and 3 twice make four.
            seen.emplace_back(std::this_thread::get_id(), ping.k);
            if (ping.k == 3) throw std::runtime_error("observer failed");
        });
    delegate->notification(KXTestPing{1});
    EXPECT_EQ(seen.size(), 1u);  // at once on the main thread
    // The worker has finished when join returns, yet the observer has not been called: a post from
    // another thread waits for the main loop.
    std::thread([&] { delegate->notification(KXTestPing{2}); }).join();
    EXPECT_EQ(seen.size(), 1u);
    loop.runPending();
    ASSERT_EQ(seen.size(), 2u);
    // The thread id shows that the observer ran on the main thread, although the post came from a
    // worker.
    EXPECT_EQ(seen[1], std::make_pair(std::this_thread::get_id(), 2));
    // An observer's exception is dropped, on the main thread as from a worker.
    EXPECT_NO_THROW(delegate->notification(KXTestPing{3}));
    std::thread([&] { delegate->notification(KXTestPing{3}); }).join();
    // The post from the worker is delivered inside runPending, so an exception that got through
    // would come out here and stop the loop.
    EXPECT_NO_THROW(loop.runPending());
    EXPECT_EQ(seen.size(), 4u);
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(KXAppDelegateTest, SystemAlertComesOnALaterTurnWithRightAsDefault) {
    int answer = -1;
    // The text holds a placeholder on purpose: it is shown as it stands and not used as a format.
    delegate->systemAlert("text %@", "left", "right", [&](int code) { answer = code; });
    EXPECT_TRUE(alerts.sheets.empty());
    loop.runPending();
    ASSERT_EQ(alerts.sheets.size(), 1u);
    EXPECT_EQ(alerts.sheets[0].informativeText, "text %@");
    // The right button is the default one and the left the alternate, although the left is passed
    // first.
    EXPECT_EQ(alerts.sheets[0].defaultButton, "right");
    EXPECT_EQ(alerts.sheets[0].alternateButton, "left");
    // The sheet's code is handed on unchanged, so the caller gets 1 for the alternate button,
    // which is "left".
    alerts.sheets[0].completion(1);
    EXPECT_EQ(answer, 1);
}

}  // namespace
