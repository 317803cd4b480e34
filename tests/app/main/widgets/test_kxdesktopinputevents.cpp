// The desktop's input monitors: this application's mouse and keys through
// the event filter (offscreen), and input anywhere on a private X display
// as a fall of the X server's idle time (xdotool presses a key there); and
// the display's power, read on the same poll, at each level xset forces on
// a display whose power can be switched.
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/main/widgets/kxdesktopinputevents.h"
#include "app/shell/kxqtmainloop.h"
#include "platform/mainloop.h"
#include "tests/support/displaypower.h"
#include "tests/support/peerprocess.h"
#include "tests/support/xvfbdisplay.h"

namespace {

using namespace std::chrono_literals;

// The tests drive the input monitors by two routes and check what their callbacks receive: Qt
// events sent to a widget in this process for local monitors, and xdotool on a private Xvfb for
// global ones. Display power is changed with xset and read back. KXX11IdleTime is first asked
// directly, then the same facts are awaited through KXDesktopInputEvents. Order matters on a real
// display: the server starts, XAUTHORITY is set, and only then is a connection made. A main loop
// is installed before the objects whose polling is awaited.
constexpr std::uint64_t kKXInputTestMask = platform::inputEventMask(platform::kInputMouseMoved) |
                                           platform::inputEventMask(platform::kInputLeftMouseDragged) |
                                           platform::inputEventMask(platform::kInputKeyDown);

// XAUTHORITY pointed at a display's authority file while it lives (Xlib
// and XCB find the display's cookie there).
class KXInputTestAuthority {
public:
    // The old value is copied before setenv, because the pointer getenv returned may no longer be
    // valid once the variable changes.
    explicit KXInputTestAuthority(const std::string& file) {
        if (const char* previous = std::getenv("XAUTHORITY")) m_previous = previous;
        setenv("XAUTHORITY", file.c_str(), 1);
    }
    // Puts back the state found at construction, so later tests in the same process see the
    // environment they would have had. A variable that was unset is unset again, not left as an
    // empty string.
    ~KXInputTestAuthority() {
        if (m_previous)
            setenv("XAUTHORITY", m_previous->c_str(), 1);
        else
            unsetenv("XAUTHORITY");
    }
    // A copy would restore the variable a second time, perhaps while another display's file is in
    // force.
    KXInputTestAuthority(const KXInputTestAuthority&) = delete;
    KXInputTestAuthority& operator=(const KXInputTestAuthority&) = delete;

private:
    // Empty when the variable was not set, which differs from holding an empty string.
    std::optional<std::string> m_previous;
};

// Runs the event loop until the condition holds or the time is up. The 20 ms bounds a single turn,
// so the limit is overrun only slightly. The condition is asked again at the end and so must have
// no side effects; one that is always false turns this into a delay that still delivers timers.
bool kxInputTestWaitFor(const std::function<bool()>& condition, int milliseconds) {
    QElapsedTimer waited;
    waited.start();
    while (!condition() && waited.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

TEST(KXDesktopInputEventsTest, LocalMonitorsSeeMovesDragsAndKeyPressesOfThisApplication) {
    KXDesktopInputEvents events;
    std::vector<int> seen;
    // Zero is the id of a refused monitor, so anything else is a handle that removeMonitor
    // accepts.
    const auto id =
        events.addLocalMonitor(kKXInputTestMask, [&](const platform::InputEvent& e) { seen.push_back(e.type); });
    ASSERT_NE(id, 0u);
    QWidget widget;
    struct Case {
        const char* name;
        std::function<QEvent*()> make;
        std::vector<int> expected;
    };
    const QPointF at(5, 5);
    // In a mouse move the changed button is NoButton, so the held buttons alone tell a drag from a
    // move. The mask asks for moves, left drags and key presses: a right drag is expected as a
    // plain move, while a release or a click must give nothing.
    const Case cases[] = {
        {"move",
         [&] { return new QMouseEvent(QEvent::MouseMove, at, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier); },
         {platform::kInputMouseMoved}},
        {"left drag",
         [&] { return new QMouseEvent(QEvent::MouseMove, at, at, Qt::NoButton, Qt::LeftButton, Qt::NoModifier); },
         {platform::kInputLeftMouseDragged}},
        {"right drag",
         [&] { return new QMouseEvent(QEvent::MouseMove, at, at, Qt::NoButton, Qt::RightButton, Qt::NoModifier); },
         {platform::kInputMouseMoved}},
        {"key press",
         [] { return new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"); },
         {platform::kInputKeyDown}},
        {"key release", [] { return new QKeyEvent(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a"); }, {}},
        {"click",
         [&] {
             return new QMouseEvent(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        // sendEvent does not take ownership, so the event made for this case is freed here at the
        // end of the turn.
        std::unique_ptr<QEvent> event(c.make());
        QApplication::sendEvent(&widget, event.get());
        // Comparing whole vectors also catches a double delivery: two key-down entries would not
        // equal the one expected.
        EXPECT_EQ(seen, c.expected);
    }
    // The same key press that was heard in the table must now leave the list empty.
    events.removeMonitor(id);
    seen.clear();
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QApplication::sendEvent(&widget, &key);
    EXPECT_TRUE(seen.empty());
}

TEST(KXDesktopInputEventsTest, WithoutAnXDisplayGlobalMonitorsAreRefused) {
    KXDesktopInputEvents events;  // the offscreen platform
    EXPECT_EQ(events.addGlobalMonitor(kKXInputTestMask, [](const platform::InputEvent&) {}), 0u);
    KXDesktopInputEvents::Options options;
    // A name no X server answers to, so the refusal is also checked for a display given
    // explicitly.
    options.displayName = ":kx-no-such-display";
    KXDesktopInputEvents missing(options);
    EXPECT_EQ(missing.addGlobalMonitor(kKXInputTestMask, [](const platform::InputEvent&) {}), 0u);
}

TEST(KXDesktopInputEventsTest, TheXIdleTimeGrowsAndFallsAfterAKeyPressAndGlobalMonitorsHearIt) {
    kxtest::XvfbDisplay xvfb;
    ASSERT_TRUE(xvfb.start()) << xvfb.error();
    // Declared after the server and before any connection: it must be in force when Xlib looks for
    // the cookie.
    const KXInputTestAuthority authority(xvfb.xauthority());
    // True only if xdotool started, ended within 10 seconds and exited with 0, so a reading taken
    // afterwards follows the key press.
    auto pressKey = [&] {
        kxtest::PeerProcess xdotool;
        kxtest::PeerProcess::Launch launch;
        launch.argv = {"xdotool", "key", "shift"};
        launch.environment = xvfb.environment();
        if (!xdotool.start(launch)) return false;
        const auto status = xdotool.wait(10s);
        return status && kxtest::PeerProcess::exitCode(*status) == 0;
    };

    {
        KXX11IdleTime idle(xvfb.display());
        ASSERT_TRUE(idle.isAvailable());
        // Resets the idle time, giving the first reading a low starting point.
        ASSERT_TRUE(pressKey());
        const auto first = idle.idleMilliseconds();
        ASSERT_TRUE(first);
        std::this_thread::sleep_for(600ms);
        const auto grown = idle.idleMilliseconds();
        ASSERT_TRUE(grown);
        // The sleep is 600 ms but 400 is enough, which leaves room for coarse timing: a first
        // reading of 20 requires at least 420.
        EXPECT_GE(*grown, *first + 400);
        ASSERT_TRUE(pressKey());
        const auto fallen = idle.idleMilliseconds();
        ASSERT_TRUE(fallen);
        // Compared with the grown value rather than a fixed limit, so a slow xdotool exit does not
        // fail the test.
        EXPECT_LT(*fallen, *grown);

        // The X idle time is polled on the installed main loop's timer (the
        // loop's destructor uninstalls it).
        KXQtMainLoop loop;
        // Installed before the monitor is added, and outliving it, since locals are destroyed in
        // reverse order.
        platform::MainLoop::install(&loop);
        KXDesktopInputEvents::Options options;
        options.displayName = xvfb.display();
        options.pollInterval = 100ms;
        KXDesktopInputEvents events(options);
        std::vector<int> seen;
        const auto id = events.addGlobalMonitor(platform::inputEventMask(platform::kInputKeyDown),
                                                [&](const platform::InputEvent& e) { seen.push_back(e.type); });
        ASSERT_NE(id, 0u);
        // No input: nothing heard while the idle time grows.
        kxInputTestWaitFor([] { return false; }, 400);
        // With a poll every 100 ms, the 400 ms wait spans several polls, so a monitor that fired
        // on each poll would be noticed.
        EXPECT_TRUE(seen.empty());
        ASSERT_TRUE(pressKey());
        EXPECT_TRUE(kxInputTestWaitFor([&] { return !seen.empty(); }, 3000));
        // Stops here on an empty list, since the next line reads its first element.
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen[0], platform::kInputKeyDown);
        events.removeMonitor(id);
    }
}

TEST(KXDesktopInputEventsTest, TheDisplayPowerIsReadAtEachLevelAndHandedOverOnThePollOfTheIdleTime) {
    using Level = KXDisplayPowerLevel;
    using State = KXDisplayPowerState;
    kxtest::XvfbDisplay xvfb;
    ASSERT_TRUE(xvfb.start()) << xvfb.error();
    const KXInputTestAuthority authority(xvfb.xauthority());

    {
        SCOPED_TRACE("Xvfb: no power management extension, no reading");
        KXX11IdleTime plain(xvfb.display());
        EXPECT_TRUE(plain.isAvailable());
        EXPECT_FALSE(plain.hasDisplayPower());
        // Without the extension the power is nullopt rather than a made-up level, while the idle
        // time from the same object still works.
        EXPECT_EQ(plain.displayPower(), std::nullopt);
        const KXX11IdleTime::Reading reading = plain.readAsked();
        EXPECT_TRUE(reading.idleMilliseconds);
        EXPECT_EQ(reading.displayPower, std::nullopt);
        KXDesktopInputEvents::Options options;
        options.displayName = xvfb.display();
        KXDesktopInputEvents events(options);
        // The handler is refused with false, so a caller can tell that no readings will come.
        EXPECT_FALSE(events.setDisplayPowerHandler([](const std::optional<State>&) {}));
    }

    kxtest::DisplayPower power(xvfb);
    ASSERT_TRUE(power.start()) << power.error();
    KXX11IdleTime idle(power.display());
    ASSERT_TRUE(idle.isAvailable());
    ASSERT_TRUE(idle.hasDisplayPower());
    EXPECT_EQ(idle.displayPower(), (State{Level::On, true}));
    struct Case {
        std::vector<std::string> xset;
        State expected;
    };
    // xset enables power management before it forces a level.
    const Case cases[] = {
        {{"dpms", "force", "standby"}, {Level::Standby, true}},
        {{"dpms", "force", "suspend"}, {Level::Suspend, true}},
        {{"dpms", "force", "off"}, {Level::Off, true}},
        {{"dpms", "force", "on"}, {Level::On, true}},
        {{"-dpms"}, {Level::On, false}},
        {{"dpms", "force", "off"}, {Level::Off, true}},
        {{"-dpms"}, {Level::On, false}},
        {{"+dpms"}, {Level::On, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.xset));
        ASSERT_TRUE(power.xset(c.xset)) << power.error();
        const auto state = idle.displayPower();
        ASSERT_TRUE(state);
        EXPECT_EQ(state->level, c.expected.level);
        EXPECT_EQ(state->enabled, c.expected.enabled);
    }
    {
        SCOPED_TRACE("asked on one poll, read on the next");
        // Leaves a question pending, so the following call has an earlier answer to collect.
        idle.readAsked();
        ASSERT_TRUE(power.xset({"dpms", "force", "off"})) << power.error();
        // The first reading answers a question asked before xset ran or
        // while it ran; the next one was asked after it.
        const KXX11IdleTime::Reading during = idle.readAsked();
        EXPECT_TRUE(during.idleMilliseconds);
        // Only the presence of a reading is checked: the level may be the one from before or after
        // xset.
        EXPECT_TRUE(during.displayPower);
        const KXX11IdleTime::Reading after = idle.readAsked();
        EXPECT_TRUE(after.idleMilliseconds);
        EXPECT_EQ(after.displayPower, (State{Level::Off, true}));
        // Back to On, the level the polled part below waits for first.
        ASSERT_TRUE(power.xset({"dpms", "force", "on"})) << power.error();
    }

    // The poll hands each reading over, with no global monitor asking for
    // the idle time.
    KXQtMainLoop loop;
    platform::MainLoop::install(&loop);
    KXDesktopInputEvents::Options options;
    options.displayName = power.display();
    options.pollInterval = 100ms;
    KXDesktopInputEvents events(options);
    std::vector<std::optional<State>> seen;
    ASSERT_TRUE(events.setDisplayPowerHandler([&](const std::optional<State>& state) { seen.push_back(state); }));
    // Looks at the newest reading alone, because several polls may repeat the old level before the
    // change shows.
    const auto lastIs = [&](const State& state) { return !seen.empty() && seen.back() == state; };
    EXPECT_TRUE(kxInputTestWaitFor([&] { return lastIs({Level::On, true}); }, 5000));
    ASSERT_TRUE(power.xset({"dpms", "force", "off"})) << power.error();
    EXPECT_TRUE(kxInputTestWaitFor([&] { return lastIs({Level::Off, true}); }, 5000));
    ASSERT_TRUE(power.xset({"dpms", "force", "on"})) << power.error();
    EXPECT_TRUE(kxInputTestWaitFor([&] { return lastIs({Level::On, true}); }, 5000));
    EXPECT_TRUE(std::none_of(seen.begin(), seen.end(), [](const auto& state) { return !state; }))
        << "a poll without a reading";
    // The handler refers to the list, which is destroyed before the events object, so it is taken
    // away first.
    events.setDisplayPowerHandler(nullptr);
}

}  // namespace
