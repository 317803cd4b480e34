// Global hot keys on a private X display: the defaults are grabbed on the
// root window, xdotool's key presses reach their actions (also with NumLock
// on), another client keeps Ctrl+Shift+C and W and is refused our
// combinations, and a combination another client holds is refused to us
// without harm.
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/kxhotkeyviewcontroller.h"
#include "app/shell/kxsettingwindowcontroller.h"
#include "app/shell/widgets/kxhotkeywindowhandlers.h"
#include "app/shell/widgets/kxsettingwindowwidget.h"
#include "app/shell/widgets/kxx11hotkeyservice.h"
#include "app/storage/services/kxservicecenter.h"
#include "platform/userdefaults.h"
#include "tests/app/shell/kxsettingstestsupport.h"
#include "tests/support/peerprocess.h"
#include "tests/support/screenshot.h"
#include "tests/support/temphome.h"

namespace {

using namespace std::chrono_literals;

// The grab probe as a second X client: its answer per combination.
class KXX11GrabProbe {
public:
    // Starts the probe and collects its lines up to "ready", when all its grabs have been tried. A
    // probe that does not start gives an empty list, and one that falls silent for 10 seconds a
    // short one, so comparing the whole list also catches those failures.
    std::vector<std::string> start(const std::vector<std::string>& combinations) {
        kxtest::PeerProcess::Launch launch;
        launch.argv = {KX_X11_GRABPROBE};
        launch.argv.insert(launch.argv.end(), combinations.begin(), combinations.end());
        launch.captureStdout = true;
        // The probe keeps its grabs until its input ends, so it needs an input that stays open
        // until finish().
        launch.feedStdin = true;
        std::vector<std::string> answers;
        if (!m_process.start(launch)) return answers;
        while (auto line = m_process.readLine(10s)) {
            if (*line == "ready") break;
            answers.push_back(*line);
        }
        return answers;
    }
    // Ends the client, which gives its grabs back.
    void finish() {
        // Closing the input comes first, since the probe would otherwise go on reading and the
        // wait would run out. Once the wait has seen it exit, the X server has its grabs back and
        // the combinations can be taken again.
        m_process.closeStdin();
        m_process.wait(10s);
    }

private:
    kxtest::PeerProcess m_process;
};

// True when xdotool ran and exited with 0 within 10 seconds. That says the keys were sent, not
// that the application has handled them, so callers wait for the effect separately.
bool kxX11XdotoolKey(const std::string& keys) {
    kxtest::PeerProcess xdotool;
    kxtest::PeerProcess::Launch launch;
    launch.argv = {"xdotool", "key", keys};
    if (!xdotool.start(launch)) return false;
    const auto status = xdotool.wait(10s);
    return status && kxtest::PeerProcess::exitCode(*status) == 0;
}

class KXX11HotKeyServiceTest : public ::testing::Test {
protected:
    // Builds from the bottom up, because the controller is given plain pointers to the defaults,
    // the service centre, the key service and the fake capture, all of which the fixture keeps.
    void SetUp() override {
        service = KXX11HotKeyService::create();
        ASSERT_NE(service, nullptr);
        defaults = std::make_unique<platform::UserDefaults>(home.root() + "/config/kx.plist");
        center = std::make_unique<KXServiceCenter>(*defaults);
        controller = std::make_unique<KXHotKeyViewController>(defaults.get(), center.get(), service.get(), &capture);
        // Counting the calls lets a test tell one key press from two without a real window.
        controller->setMainWindowHandlers([] { return true; }, [this] { ++broughtForward; });
    }
    void TearDown() override {
        // The controller was given a plain pointer to the service, so it goes first.
        controller.reset();
        service.reset();
    }
    // Runs the event loop while it waits, which is what lets the key events arrive. It returns as
    // soon as the condition holds and gives up after 5 seconds.
    bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 5000); }

    // Declared first and so destroyed last, after the defaults whose file is in this folder.
    TempHomeFolder home{"kx-x11hotkeys"};
    std::unique_ptr<KXX11HotKeyService> service;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<KXServiceCenter> center;
    kxsettingstest::FakeScreenCapture capture;
    std::unique_ptr<KXHotKeyViewController> controller;
    int broughtForward = 0;
};

TEST_F(KXX11HotKeyServiceTest, DefaultsAreGrabbedAndTheirKeysReachTheActions) {
    controller->enableHotkey();
    for (KXHotKeyRecorder recorder :
         {KXHotKeyRecorder::Snip, KXHotKeyRecorder::ShowMain, KXHotKeyRecorder::ShowNextMsg}) {
        const char* key = KXHotKeyViewController::identifier(recorder);
        SCOPED_TRACE(key);
        EXPECT_EQ(defaults->objectForKey(key),
                  platform::Value(KXHotKeyViewController::defaultCombination(recorder).dictionary()));
        // Registered: grabbing it again for ourselves changes nothing.
        EXPECT_TRUE(service->registerHotKey(const_cast<KXHotKey*>(controller->hotKey(recorder))));
    }

    ASSERT_TRUE(kxX11XdotoolKey("ctrl+alt+shift+w"));
    EXPECT_TRUE(waitFor([&] { return broughtForward == 1; }));
    ASSERT_TRUE(kxX11XdotoolKey("ctrl+alt+shift+s"));
    EXPECT_TRUE(waitFor([&] { return capture.starts == 1; }));
    ASSERT_TRUE(kxX11XdotoolKey("ctrl+alt+shift+c"));  // next message: nothing
    // Something that should not happen cannot be waited for, so the event loop gets a short time
    // and the counts must then be unchanged.
    QTest::qWait(100);
    EXPECT_EQ(broughtForward, 1);
    EXPECT_EQ(capture.starts, 1);

    // NumLock on does not stop them.
    ASSERT_TRUE(kxX11XdotoolKey("Num_Lock"));
    ASSERT_TRUE(kxX11XdotoolKey("ctrl+alt+shift+w"));
    EXPECT_TRUE(waitFor([&] { return broughtForward == 2; }));
    // The lock belongs to the display and would stay on for the presses that follow, so it is
    // switched off again.
    ASSERT_TRUE(kxX11XdotoolKey("Num_Lock"));

    // A recorded combination replaces the old grab.
    controller->recorderDidChange(KXHotKeyRecorder::ShowMain,
                                  platform::Value(kxRecorderValue({0x28, kKXModifierCommand})));  // Ctrl+Alt+K
    // Still 2 after this press shows that the old grab was given up, and not just that a new one
    // was added.
    ASSERT_TRUE(kxX11XdotoolKey("ctrl+alt+shift+w"));
    QTest::qWait(100);
    EXPECT_EQ(broughtForward, 2);
    ASSERT_TRUE(kxX11XdotoolKey("ctrl+alt+k"));
    EXPECT_TRUE(waitFor([&] { return broughtForward == 3; }));
}

TEST_F(KXX11HotKeyServiceTest, AnotherClientKeepsCtrlShiftCAndWButNotOurs) {
    controller->enableHotkey();
    KXX11GrabProbe probe;
    // The service has its grabs by now, so the probe comes second. The first two combinations lack
    // Alt and are different grabs to the X server; the last three are the defaults. The answers
    // come in the order asked.
    const std::vector<std::string> answers =
        probe.start({"ctrl+shift+c", "ctrl+shift+w", "ctrl+alt+shift+c", "ctrl+alt+shift+w", "ctrl+alt+shift+s"});
    EXPECT_EQ(answers,
              (std::vector<std::string>{"grabbed ctrl+shift+c", "grabbed ctrl+shift+w", "refused ctrl+alt+shift+c",
                                        "refused ctrl+alt+shift+w", "refused ctrl+alt+shift+s"}));
    probe.finish();
}

TEST_F(KXX11HotKeyServiceTest, ACombinationAnotherClientHoldsIsRefusedAndIgnored) {
    KXX11GrabProbe probe;
    // Here the probe comes first. Everything below assumes that it holds the combination, so any
    // other answer ends the test.
    ASSERT_EQ(probe.start({"ctrl+alt+shift+w"}), (std::vector<std::string>{"grabbed ctrl+alt+shift+w"}));

    testing::internal::CaptureStderr();
    // Only this call runs with standard error captured, and the text is fetched before the checks,
    // so their own failure messages are still printed.
    controller->enableHotkey();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("kx: hot key showMain (Ctrl+Alt+Shift+W): refused, another program holds it"), std::string::npos)
        << log;
    // Stored all the same; the others are ours.
    EXPECT_TRUE(defaults->objectForKey("showMain").isDictionary());
    // One refused combination must not keep the others from being registered.
    ASSERT_TRUE(kxX11XdotoolKey("ctrl+alt+shift+s"));
    EXPECT_TRUE(waitFor([&] { return capture.starts == 1; }));
    ASSERT_TRUE(kxX11XdotoolKey("ctrl+alt+shift+w"));  // goes to the other client
    QTest::qWait(100);
    EXPECT_EQ(broughtForward, 0);

    // Once the other client is gone the next start takes it.
    probe.finish();
    // finish() has waited for the probe to exit, so the combination is free. Enabling again on the
    // same controller must try the refused one once more.
    controller->enableHotkey();
    ASSERT_TRUE(kxX11XdotoolKey("ctrl+alt+shift+w"));
    EXPECT_TRUE(waitFor([&] { return broughtForward == 1; }));
}

TEST_F(KXX11HotKeyServiceTest, KeysThatWouldTakeTypingOrDoNotExistAreRefused) {
    int pressed = 0;
    struct Case {
        const char* name;
        KXKeyCombination combination;
    };
    const Case cases[] = {
        {"bare letter", {1, 0}},
        {"shift and a letter", {1, kKXModifierShift}},
        {"cleared", {-1, kKXModifierCommand}},
        {"unknown key code", {0x47, kKXModifierCommand}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KXHotKey hotKey("probe", c.combination, [&] { ++pressed; });
        testing::internal::CaptureStderr();
        // The object lives for one round of the loop, and a refusal must both return false and
        // leave a line in the log.
        EXPECT_FALSE(service->registerHotKey(&hotKey));
        EXPECT_NE(testing::internal::GetCapturedStderr().find("refused"), std::string::npos);
        service->unregisterHotKey(&hotKey);  // unknown: ignored
    }
    // Had the bare letter been grabbed, plain typing of it would run the action and raise the
    // count.
    ASSERT_TRUE(kxX11XdotoolKey("s"));
    QTest::qWait(100);
    EXPECT_EQ(pressed, 0);

    // Two of ours on one combination share the grab until the last goes.
    KXHotKey first("first", {0x0E, kKXModifierCommand}, [&] { pressed += 1; });
    KXHotKey second("second", {0x0E, kKXModifierCommand}, [&] { pressed += 10; });
    ASSERT_TRUE(service->registerHotKey(&first));
    ASSERT_TRUE(service->registerHotKey(&second));
    ASSERT_TRUE(kxX11XdotoolKey("ctrl+alt+e"));
    EXPECT_TRUE(waitFor([&] { return pressed == 11; }));
    service->unregisterHotKey(&first);
    ASSERT_TRUE(kxX11XdotoolKey("ctrl+alt+e"));
    EXPECT_TRUE(waitFor([&] { return pressed == 21; }));
    service->unregisterHotKey(&second);
    KXX11GrabProbe probe;
    // Another client can take the combination only if the last of our two really released it.
    EXPECT_EQ(probe.start({"ctrl+alt+e"}), (std::vector<std::string>{"grabbed ctrl+alt+e"}));
    probe.finish();
}

TEST_F(KXX11HotKeyServiceTest, ShowMainBringsAHiddenWindowForward) {
    QWidget mainWindow;
    mainWindow.resize(300, 200);
    QWidget other;
    other.resize(200, 100);
    // From here the test looks at the window's own state and not at the fixture's counter.
    kxConnectHotKeysToMainWindow(*controller, &mainWindow);
    controller->enableHotkey();
    other.show();
    // Another window is made active first, so the main window has to be shown and also take the
    // activation over.
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    EXPECT_FALSE(mainWindow.isVisible());

    ASSERT_TRUE(kxX11XdotoolKey("ctrl+alt+shift+w"));
    EXPECT_TRUE(waitFor([&] { return mainWindow.isVisible(); }));
    EXPECT_TRUE(QTest::qWaitForWindowActive(&mainWindow));

    // Minimised: restored.
    mainWindow.showMinimized();
    // Minimising takes effect through the display and not at once; the pause lets it happen before
    // the key is pressed.
    QTest::qWait(100);
    ASSERT_TRUE(kxX11XdotoolKey("ctrl+alt+shift+w"));
    EXPECT_TRUE(waitFor([&] { return !mainWindow.isMinimized(); }));

    // Maximised, then minimised: back maximised, not at its normal size.
    mainWindow.showMaximized();
    QTest::qWait(100);
    // Adds the minimised flag to the current state, so the maximised one stays set and can be
    // checked after the restore.
    mainWindow.setWindowState(mainWindow.windowState() | Qt::WindowMinimized);
    QTest::qWait(100);
    ASSERT_TRUE(kxX11XdotoolKey("ctrl+alt+shift+w"));
    EXPECT_TRUE(waitFor([&] { return !mainWindow.isMinimized(); }));
    EXPECT_TRUE(mainWindow.isMaximized());
}

TEST_F(KXX11HotKeyServiceTest, AClearedCaptureRecorderStaysClearedAfterARestart) {
    controller->enableHotkey();
    controller->recorderDidChange(KXHotKeyRecorder::Snip, platform::Value(KXKeyCombination{}.dictionary()));
    // The next defaults object reads the same file, so the cleared combination has to be on disk
    // by then.
    ASSERT_TRUE(defaults->synchronize());

    // The next start, on the stored defaults.
    controller.reset();
    defaults = std::make_unique<platform::UserDefaults>(home.root() + "/config/kx.plist");
    // This controller gets no main window handlers, so only the capture key is pressed below.
    controller = std::make_unique<KXHotKeyViewController>(defaults.get(), center.get(), service.get(), &capture);
    controller->enableHotkey();
    // The stored empty combination must win over the default one, which would otherwise be put
    // back at each start.
    EXPECT_EQ(controller->hotKey(KXHotKeyRecorder::Snip), nullptr);
    ASSERT_TRUE(kxX11XdotoolKey("ctrl+alt+shift+s"));
    QTest::qWait(100);
    EXPECT_EQ(capture.starts, 0);
    KXX11GrabProbe probe;  // nobody holds it now
    // The refusal of the second combination shows that the restart did register hot keys, so the
    // first is free because it was cleared.
    EXPECT_EQ(probe.start({"ctrl+alt+shift+s", "ctrl+alt+shift+w"}),
              (std::vector<std::string>{"grabbed ctrl+alt+shift+s", "refused ctrl+alt+shift+w"}));
    probe.finish();
}

TEST_F(KXX11HotKeyServiceTest, PictureOfTheSettingsWindowOnTheDisplay) {
    // Installed before the window is shown, since the test needs window() to be a real widget.
    kxInstallSettingWindowWidget();
    controller->enableHotkey();
    KXSettingWindowController settings(defaults.get(), center.get(), controller.get());
    settings.setIsOnlyNetWorkSetting(false);
    settings.showWindow();
    auto* shown = dynamic_cast<QWidget*>(settings.window());
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown));
    QTest::qWait(100);
    // The picture is for looking at: the test only checks that a file was saved, and prints its
    // path below.
    const std::string saved = kxtest::saveScreenCapture(home.root(), "settings-xvfb");
    EXPECT_FALSE(saved.empty());
    std::cerr << "[picture] " << saved << '\n';
}

}  // namespace
