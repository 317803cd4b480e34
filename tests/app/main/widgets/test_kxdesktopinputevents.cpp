// The desktop's input monitors: this application's mouse and keys through
// the event filter (offscreen), and input anywhere on a private X display
// as a fall of the X server's idle time (xdotool presses a key there).
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/main/widgets/kxdesktopinputevents.h"
#include "app/shell/kxqtmainloop.h"
#include "platform/mainloop.h"
#include "tests/support/peerprocess.h"
#include "tests/support/xvfbdisplay.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kKXInputTestMask = platform::inputEventMask(platform::kInputMouseMoved) |
                                           platform::inputEventMask(platform::kInputLeftMouseDragged) |
                                           platform::inputEventMask(platform::kInputKeyDown);

bool kxInputTestWaitFor(const std::function<bool()>& condition, int milliseconds) {
    QElapsedTimer waited;
    waited.start();
    while (!condition() && waited.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

TEST(KXDesktopInputEventsTest, LocalMonitorsSeeMovesDragsAndKeyPressesOfThisApplication) {
    KXDesktopInputEvents events;
    std::vector<int> seen;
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
        std::unique_ptr<QEvent> event(c.make());
        QApplication::sendEvent(&widget, event.get());
        EXPECT_EQ(seen, c.expected);
    }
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
    options.displayName = ":kx-no-such-display";
    KXDesktopInputEvents missing(options);
    EXPECT_EQ(missing.addGlobalMonitor(kKXInputTestMask, [](const platform::InputEvent&) {}), 0u);
}

TEST(KXDesktopInputEventsTest, TheXIdleTimeGrowsAndFallsAfterAKeyPressAndGlobalMonitorsHearIt) {
    kxtest::XvfbDisplay xvfb;
    ASSERT_TRUE(xvfb.start()) << xvfb.error();
    // Xlib finds the display's cookie through XAUTHORITY.
    const char* previous = std::getenv("XAUTHORITY");
    const std::string kept = previous ? previous : "";
    setenv("XAUTHORITY", xvfb.xauthority().c_str(), 1);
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
        ASSERT_TRUE(pressKey());
        const auto first = idle.idleMilliseconds();
        ASSERT_TRUE(first);
        std::this_thread::sleep_for(600ms);
        const auto grown = idle.idleMilliseconds();
        ASSERT_TRUE(grown);
        EXPECT_GE(*grown, *first + 400);
        ASSERT_TRUE(pressKey());
        const auto fallen = idle.idleMilliseconds();
        ASSERT_TRUE(fallen);
        EXPECT_LT(*fallen, *grown);

        // The X idle time is polled on the installed main loop's timer (the
        // loop's destructor uninstalls it).
        KXQtMainLoop loop;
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
        EXPECT_TRUE(seen.empty());
        ASSERT_TRUE(pressKey());
        EXPECT_TRUE(kxInputTestWaitFor([&] { return !seen.empty(); }, 3000));
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen[0], platform::kInputKeyDown);
        events.removeMonitor(id);
    }
    if (previous)
        setenv("XAUTHORITY", kept.c_str(), 1);
    else
        unsetenv("XAUTHORITY");
}

}  // namespace
