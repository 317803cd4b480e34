// The capture controller with a fake desktop: finishing, cancelling, saving
// (and a failed save), a second capture, the toolbar's buttons, and a
// desktop without capture.
#include <QImage>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/chat/kxchatnotices.h"
#include "app/chat/kxscreencaptureontroller.h"
#include "app/common/kxshellalerts.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/testmainloop.h"
#include "tests/app/chat/capture/kxcapturetestsupport.h"
#include "tests/support/temphome.h"

namespace {

// Stands in for the desktop behind the controller: clipboard images and save panels pile up in
// vectors, and a panel's answer is held in panelDone until the test gives it. Nothing here waits
// for a user, so a test decides when, and whether, a panel is answered.
class FakeCaptureDesktop : public KXScreenCaptureDesktop {
public:
    struct Host : KXScreenCaptureWindowHost {
        // The counter rises with a host's construction and falls with its destruction. A test can
        // therefore read from open == 0 that the controller let go of its host, not merely that it
        // reports the capture as ended.
        explicit Host(FakeCaptureDesktop& desktop) : desktop(desktop) { ++desktop.open; }
        ~Host() override { --desktop.open; }
        FakeCaptureDesktop& desktop;
    };

    bool available = true;
    // Bottom-left coordinates, as in the capture window. The point lies in the window spanning x
    // 100 to 400 and y 500 to 700, so a capture begins with that one highlighted and yields a 300
    // by 200 picture.
    QPointF mouse{150, 600};
    int open = 0;
    int shown = 0;
    std::vector<QImage> pasteboard;
    std::vector<KXCaptureSavePanel> panels;
    // Holds the callback of the latest panel and is not cleared after an answer. A test that wants
    // an older panel's callback must copy it before the next panel opens.
    std::function<void(std::optional<std::string>)> panelDone;
    // One display shared by the windows this desktop shows, handed over by address, so it has to
    // outlive them.
    kxcapturetest::RecordingDisplay display;

    bool captureAvailable() const override { return available; }
    KXCaptureScreen captureScreen() override { return kxcapturetest::sampleScreen(); }
    QPointF mouseLocation() const override { return mouse; }
    std::unique_ptr<KXScreenCaptureWindowHost> showWindow(KXScreenCaptureWindow& window,
                                                          KXSnipToolBarController&) override {
        ++shown;
        window.setDisplay(&display);
        return std::make_unique<Host>(*this);
    }
    void writePasteboard(const QImage& image) override { pasteboard.push_back(image); }
    void runSavePanel(KXScreenCaptureWindowHost&, const KXCaptureSavePanel& panel,
                      std::function<void(std::optional<std::string>)> done) override {
        panels.push_back(panel);
        panelDone = std::move(done);
    }
};

using kxcapturetest::RecordingAlerts;

class CaptureControllerTest : public ::testing::Test {
protected:
    // Delivery happens within this call: tests look at the result, such as a closed capture or an
    // opened panel, without running the loop. The toolbar's buttons differ, as their posts need a
    // turn of the loop first.
    template <class Notice>
    void post() {
        platform::post(platform::NotificationCenter::defaultCenter(), Notice{});
    }
    // Starts a capture whose pictures land in `pictures`.
    void start() {
        controller.capture([this](const QImage& image) {
            pictures.push_back(image);
            // Records how many clipboard writes had happened when the picture arrived, which is
            // how a test sees the order of the two.
            pasteboardAtCompletion = desktop.pasteboard.size();
        });
    }

    // Declaration order matters from here on. The loop and its scope exist before the controller
    // is built, and members are destroyed in reverse, so the controller goes before the desktop
    // and alerts whose addresses it was given.
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    FakeCaptureDesktop desktop;
    RecordingAlerts alerts;
    KXScreenCaptureontroller controller{{&desktop, &alerts}};
    std::vector<QImage> pictures;
    // Starts at a number that no test reaches, so reading 0 later proves that the completion ran
    // and stored it.
    std::size_t pasteboardAtCompletion = 99;
};

TEST_F(CaptureControllerTest, AcceptGivesTheHighlightedWindowThenTheClipboardThenCloses) {
    start();
    ASSERT_TRUE(controller.isCapturing());
    EXPECT_EQ(desktop.open, 1);
    EXPECT_EQ(controller.myWindow()->captureWindowRect(), QRectF(100, 500, 300, 200)) << "the window under the mouse";

    // Only queues the finish. The picture, the clipboard write and the closing are all checked
    // after runPending.
    controller.snipToolBar().FinishedSnip();
    EXPECT_TRUE(pictures.empty()) << "the button's post waits for a later turn";
    loop.runPending();
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].size(), QSize(300, 200));
    EXPECT_EQ(pictures[0].pixelColor(10, 10), QColor(220, 30, 30));
    EXPECT_EQ(pasteboardAtCompletion, 0u) << "the completion runs before the clipboard is written";
    ASSERT_EQ(desktop.pasteboard.size(), 1u);
    EXPECT_EQ(desktop.pasteboard[0], pictures[0]);
    EXPECT_FALSE(controller.isCapturing());
    EXPECT_EQ(desktop.open, 0);

    // Notifications with no capture running find no observer.
    post<KXScreenCaptureFinished>();
    // Ending a capture must also end its observing. Otherwise this late post would act on a window
    // that is gone or deliver a second picture.
    post<KXScreenCaptureCancelled>();
    EXPECT_EQ(pictures.size(), 1u);
}

TEST_F(CaptureControllerTest, TheClipboardWriteGoesToTheDesktopOfItsTurn) {
    // Held by pointer so that it can be destroyed in mid-test, before the fixture's own desktop
    // takes over.
    auto first = std::make_unique<FakeCaptureDesktop>();
    controller.setEnvironment({first.get(), &alerts});
    start();
    post<KXScreenCaptureFinished>();
    // Stops once the picture is there, which leaves the clipboard write still queued when the
    // environment is swapped below.
    loop.runUntil([&] { return !pictures.empty(); });
    ASSERT_EQ(pictures.size(), 1u);
    // The environment is replaced and its desktop destroyed before the write's turn.
    controller.setEnvironment({&desktop, &alerts});
    // From here a write that had remembered the first desktop's address would touch a destroyed
    // object. The queued write has to look up the current environment when its turn comes.
    first.reset();
    loop.runPending();
    EXPECT_EQ(desktop.pasteboard.size(), 1u);
}

TEST_F(CaptureControllerTest, NoPictureGoesToTheCompletionAsNullAndLeavesTheClipboard) {
    start();
    KXScreenCaptureWindow* window = controller.myWindow();
    // A press and release without a drag settles the window on a selection, which the next call
    // then replaces.
    window->mouseDown({100, 100}, 1);
    window->mouseUp({100, 100});
    // A width of -100 puts the right edge at 300, left of the origin at 400, so there are no
    // pixels to cut out.
    window->setCaptureWindowRect(QRectF(400, 100, -100, 100));
    post<KXScreenCaptureFinished>();
    loop.runPending();
    ASSERT_EQ(pictures.size(), 1u);
    // The completion is still called, with a null image, so that whoever asked learns that the
    // capture is over. Callers must check for null before using the picture.
    EXPECT_TRUE(pictures[0].isNull());
    EXPECT_TRUE(desktop.pasteboard.empty());
    EXPECT_FALSE(controller.isCapturing());
}

TEST_F(CaptureControllerTest, CancelsCloseSilently) {
    // The unary plus turns each lambda into a plain function pointer. Without it the three lambdas
    // have three different types and the braced list could not be deduced.
    for (auto cancel : {+[](KXScreenCaptureontroller& c) { c.snipToolBar().cancelSnip(); },
                        +[](KXScreenCaptureontroller& c) { c.myWindow()->keyUp(true); },
                        +[](KXScreenCaptureontroller& c) { c.myWindow()->rightMouseDown(); }}) {
        // The same controller starts again in each round, so the loop also shows that a cancelled
        // capture leaves it ready for the next.
        start();
        cancel(controller);
        loop.runPending();
        EXPECT_FALSE(controller.isCapturing());
        EXPECT_EQ(desktop.open, 0);
    }
    EXPECT_TRUE(pictures.empty());
    EXPECT_TRUE(desktop.pasteboard.empty());
}

TEST_F(CaptureControllerTest, ASecondCaptureEndsTheFirstWithoutItsCompletion) {
    int first = 0;
    controller.capture([&](const QImage&) { ++first; });
    KXScreenCaptureWindow* firstWindow = controller.myWindow();
    start();
    // Two windows were shown but one host is open: starting the second capture destroyed the first
    // host instead of leaving both on screen.
    EXPECT_EQ(desktop.shown, 2);
    EXPECT_EQ(desktop.open, 1);
    EXPECT_NE(controller.myWindow(), nullptr);
    (void)firstWindow;
    post<KXScreenCaptureFinished>();
    loop.runPending();
    // The single finish post reaches the second capture alone. The first completion is dropped,
    // not called with a null picture, so a caller cannot count on being told when another capture
    // replaces its own.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(pictures.size(), 1u);
}

TEST_F(CaptureControllerTest, ACaptureStartedByTheCompletionStays) {
    // The completion calls back into the controller while that is still finishing. The old capture
    // must be put away before the completion runs, since clearing the state afterwards would close
    // the capture that was just started.
    controller.capture([&](const QImage&) { start(); });
    post<KXScreenCaptureFinished>();
    EXPECT_TRUE(controller.isCapturing());
    EXPECT_EQ(desktop.open, 1);
}

TEST_F(CaptureControllerTest, AnEmptyCompletionTakesThePictureToNobody) {
    // An empty completion has to be skipped, not called. The closing and the clipboard write do
    // not depend on it.
    controller.capture(nullptr);
    post<KXScreenCaptureFinished>();
    EXPECT_FALSE(controller.isCapturing());
    loop.runPending();
    EXPECT_EQ(desktop.pasteboard.size(), 1u) << "the clipboard still gets it";
}

TEST_F(CaptureControllerTest, AnnotationButtonsReachTheRunningWindow) {
    start();
    controller.snipToolBar().onEllipse();
    EXPECT_EQ(controller.myWindow()->captureState(), KXScreenCaptureWindow::Ellipses);
    controller.snipToolBar().onRect();
    EXPECT_EQ(controller.myWindow()->captureState(), KXScreenCaptureWindow::Rectangles);
    controller.cancelCapture();
    // The toolbar outlives the window, so its buttons can still be pressed after a cancel and must
    // cope with there being none.
    controller.snipToolBar().onEllipse();  // no window: nothing
}

TEST_F(CaptureControllerTest, SaveWritesAPngAndEndsWithoutTheCompletion) {
    TempFolder folder("kx-capture-save");
    start();
    controller.snipToolBar().savetoFile();
    loop.runPending();
    ASSERT_EQ(desktop.panels.size(), 1u);
    EXPECT_EQ(desktop.panels[0].nameFieldStringValue, "Untitle.png");
    EXPECT_EQ(desktop.panels[0].allowedFileType, "png");
    EXPECT_EQ(desktop.panels[0].message, "Choose the path to save the image");
    EXPECT_TRUE(controller.isCapturing()) << "the panel is open";

    const std::string path = folder.path() + "/shot.png";
    // Answering the panel writes the file and ends the capture inside this call, with no turn of
    // the loop. A saved picture goes to the file and is not handed to the completion as well.
    desktop.panelDone(path);
    EXPECT_FALSE(controller.isCapturing());
    EXPECT_TRUE(pictures.empty());
    QImage saved(QString::fromStdString(path));
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.size(), QSize(300, 200));
    EXPECT_EQ(saved.pixelColor(5, 5), QColor(220, 30, 30));
    EXPECT_TRUE(alerts.alerts.empty());

    // Cancelled panel: nothing written, ended.
    start();
    post<KXScreenCaptureSave>();
    // No value stands for a cancelled panel. It ends the capture just as a saved file does, rather
    // than going back to the selection.
    desktop.panelDone(std::nullopt);
    EXPECT_FALSE(controller.isCapturing());
    EXPECT_TRUE(pictures.empty());
}

TEST_F(CaptureControllerTest, AFailedWriteIsShownNamingTheFileAndKeepsWhatWasThere) {
    TempFolder folder("kx-capture-save");
    struct Case {
        const char* what;
        std::string path;
    };
    // Mode 0500 lets the owner list and enter the folder but not create files in it. The mode goes
    // back to 0700 before the test ends.
    const std::string locked = folder.path() + "/locked";
    std::filesystem::create_directories(locked);
    ::chmod(locked.c_str(), 0500);
    // Root is not held back by permission bits, so the write into the locked folder would succeed
    // and the case is left out.
    const bool root = ::geteuid() == 0;
    std::vector<Case> cases = {{"missing folder", folder.path() + "/none/shot.png"},
                               {"a folder in the way", folder.path()}};
    if (!root) cases.push_back({"read-only folder", locked + "/shot.png"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared in each round, so that the count of 1 below belongs to this case and not to an
        // earlier one.
        alerts.alerts.clear();
        start();
        post<KXScreenCaptureSave>();
        ASSERT_TRUE(desktop.panelDone);
        desktop.panelDone(c.path);
        EXPECT_FALSE(controller.isCapturing());
        ASSERT_EQ(alerts.alerts.size(), 1u);
        EXPECT_EQ(alerts.alerts[0].first, "The image could not be saved");
        EXPECT_NE(alerts.alerts[0].second.find(c.path), std::string::npos) << alerts.alerts[0].second;
    }
    ::chmod(locked.c_str(), 0700);
    EXPECT_TRUE(std::filesystem::is_directory(folder.path())) << "the folder in the way stays a folder";
    EXPECT_TRUE(pictures.empty());
}

TEST(CapturePngTest, AShortWriteFailsAndLeavesNoFile) {
    // A file size limit cuts the write short; the picture encoder alone
    // would not notice.
    TempFolder folder("kx-capture-png");
    QImage image(300, 200, QImage::Format_ARGB32);
    image.fill(QColor(10, 200, 30));
    const std::string path = folder.path() + "/short.png";
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Going past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with an error that writePng can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // Copying the old limits keeps the hard limit as it was. Only the soft one is lowered, because
    // an unprivileged process may raise it again no further than the hard limit.
    rlimit small = saved;
    // 16 bytes cannot hold a PNG, whose signature and header chunk alone take 33. The limit covers
    // the whole process, so it is lifted before the expectations below can print.
    small.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &small);
    std::string error;
    const bool written = KXScreenCaptureontroller::writePng(image, path, &error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_FALSE(written);
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(std::filesystem::exists(path));
    // The same path works once the limit is lifted, so the failed attempt left nothing behind that
    // blocks a retry.
    EXPECT_TRUE(KXScreenCaptureontroller::writePng(image, path, &error));
    EXPECT_EQ(QImage(QString::fromStdString(path)).size(), QSize(300, 200));
}

TEST_F(CaptureControllerTest, APanelAnsweredAfterItsCaptureEndedDoesNothing) {
    TempFolder folder("kx-capture-save");
    start();
    post<KXScreenCaptureSave>();
    // A copy, so the first panel's answer can be given after its capture has been replaced.
    auto late = desktop.panelDone;
    start();  // the second capture closes the first with its panel
    const std::string path = folder.path() + "/late.png";
    // The callback has to notice by itself that its capture is over. Acting on it would write a
    // file nobody is waiting for, or end the second capture.
    late(path);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(controller.isCapturing()) << "the second capture runs on";
}

TEST_F(CaptureControllerTest, WithoutCaptureOnTheDesktopAnAlertAndANullPicture) {
    desktop.available = false;
    start();
    // The whole outcome is there when capture returns, with no loop turn: no window is shown, one
    // alert appears, and the completion gets a null picture so that its caller is not left
    // waiting.
    EXPECT_FALSE(controller.isCapturing());
    EXPECT_EQ(desktop.shown, 0);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_TRUE(pictures[0].isNull());
    ASSERT_EQ(alerts.alerts.size(), 1u);
    EXPECT_EQ(alerts.alerts[0].first, "Screen capture is not available on this desktop");
}

}  // namespace
