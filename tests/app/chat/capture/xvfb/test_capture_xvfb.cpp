// The screen capture on a private X display (Xvfb, no window manager):
// another program's coloured windows, the pointer and keys moved by
// xdotool. The window list (order, bounds, owners, layers, pictures), hover,
// click and double click, drags, handles, annotations, the toolbar's
// buttons, Escape and right click, saving, a second capture, and the hot
// key. The screenshot of a selection with its toolbar goes to the test's
// folder.
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/chat/kxchatnotices.h"
#include "app/chat/kxscreencaptureontroller.h"
#include "app/chat/kxwindowsnapshot.h"
#include "app/chat/widgets/kxscreencapturedesktop.h"
#include "app/chat/widgets/kxsniptoolbarwidget.h"
#include "app/chat/widgets/kxx11windowlist.h"
#include "app/common/kxscreencapture.h"
#include "app/common/kxshellalerts.h"
#include "app/common/widgets/kxhoverimagebutton.h"
#include "app/shell/kxhotkeyviewcontroller.h"
#include "app/shell/kxqtmainloop.h"
#include "app/shell/widgets/kxx11hotkeyservice.h"
#include "app/storage/services/kxservicecenter.h"
#include "platform/mainloop.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/userdefaults.h"
#include "tests/app/chat/capture/kxcapturetestsupport.h"
#include "tests/app/chat/capture/xvfb/kxcapturexvfbstacking.h"
#include "tests/app/chat/capture/xvfb/kxcapturexvfbsupport.h"
#include "tests/support/screenshot.h"
#include "tests/support/temphome.h"

namespace {

using namespace std::chrono_literals;
using kxcapturexvfb::settle;
using kxcapturexvfb::spin;
using kxcapturexvfb::xdotool;

// Drives the capture from outside, as a user would: xdotool moves the pointer and presses buttons
// or keys, then the test spins Qt until the controller, its window or the toolbar shows the
// expected state. xdotool() returns before Qt has handled those events, so state is read after a
// spin. The fixture wires one controller to the X11 desktop and recorded alerts, and start()
// collects finished pictures. Pointer positions and window list bounds count y downwards, capture
// rectangles upwards on the 800 high screen: red, at top 100 and 200 high, has y 800 - 100 - 200 =
// 500.
const QColor kRed(0xdc, 0x1e, 0x1e), kGreen(0x1e, 0xc8, 0x1e), kBlue(0x1e, 0x1e, 0xdc), kOrange(0xff, 0x88, 0x00);

// Front to back once shown: popup, nopid, blue (at the top and right
// edges), green, red.
const std::vector<std::string> kWindows = {
    "100,100,300,200,dc1e1e",       "300,250,400,300,1ec81e",      "1080,0,200,150,1e1edc",
    "800,500,200,100,c8c800,nopid", "600,300,120,40,ff8800,popup",
};

using CaptureAlerts = kxcapturetest::RecordingAlerts;

// Counts by object name over the application's top-level widgets instead of asking the controller,
// so a window left on screen by an ended capture is counted too.
int kxCaptureVisibleWindows() {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("KXScreenCaptureWindow") && widget->isVisible()) ++count;
    return count;
}

// The controller gets plain pointers to desktop and alerts, which the fixture owns, so they have
// to stay alive as long as they are set as its environment.
class CaptureXvfbTest : public ::testing::Test {
protected:
    // The desktop is built from the controller's toolbar and then handed back to the controller,
    // which fixes the order of these two steps. When an assertion fails here, gtest skips the test
    // body but still runs TearDown, which therefore has to cope with a null desktop.
    void SetUp() override {
        platform::MainLoop::install(&loop);
        ASSERT_TRUE(colours.start(kWindows)) << "the coloured windows did not show";
        desktop = std::make_unique<KXScreenCaptureDesktopX11>(controller.snipToolBar());
        controller.setEnvironment({desktop.get(), &alerts});
        ASSERT_TRUE(desktop->captureAvailable());
    }
    // Undoes SetUp backwards: the controller lets go of the desktop before it is destroyed, and
    // the short spin lets queued events run while the main loop is still installed.
    void TearDown() override {
        controller.setEnvironment({});
        desktop.reset();
        settle(50ms);
        colours.stop();
        platform::MainLoop::install(nullptr);
    }

    // The completion appends to pictures, which is not cleared between captures of one test. A
    // failed assertion in here returns from this helper alone, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void start() {
        controller.capture([this](const QImage& image) { pictures.push_back(image); });
        ASSERT_TRUE(spin([] { return kxCaptureVisibleWindows() == 1; })) << "no capture window";
        settle(50ms);
    }
    // Moves the pointer (top-left screen coordinates) and waits for the
    // highlight to follow.
    bool hover(int x, int y, const QRectF& expected) {
        // x and y count from the top left while expected counts from the bottom left: the pointer
        // at (150, 150) goes with (100, 500, 300, 200) for the red window.
        if (!xdotool({"mousemove", std::to_string(x), std::to_string(y)})) return false;
        return spin([&] { return controller.myWindow() && controller.myWindow()->captureWindowRect() == expected; },
                    3s);
    }
    // Read from the live widget at each click, because the toolbar's place depends on the
    // selection.
    QPoint buttonCentre(KXSnipToolBarController::Button which) {
        KXHoverImageButton* button = desktop->toolbarWidget()->button(which);
        return button->mapToGlobal(button->rect().center());
    }
    // True means that xdotool ran and ended well, not that the button has acted; the caller spins
    // for the effect.
    bool clickButton(KXSnipToolBarController::Button which) {
        const QPoint at = buttonCentre(which);
        return xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
    }
    // Passes through the midpoint, so there is motion with the button down before the end point:
    // (500, 500) to (700, 600) goes by way of (600, 550). The same gesture selects, resizes, moves
    // or draws, depending on the capture's state and where it begins.
    bool selectByDrag(QPoint from, QPoint to) {
        return xdotool({"mousemove", std::to_string(from.x()), std::to_string(from.y()), "mousedown", "1", "mousemove",
                        std::to_string((from.x() + to.x()) / 2), std::to_string((from.y() + to.y()) / 2), "mousemove",
                        std::to_string(to.x()), std::to_string(to.y()), "mouseup", "1"});
    }

    TempFolder folder{"kx-capture-xvfb"};
    KXQtMainLoop loop;
    kxcapturexvfb::ColourWindows colours;
    CaptureAlerts alerts;
    KXScreenCaptureontroller controller;
    // Created in SetUp, since it needs the controller's toolbar.
    std::unique_ptr<KXScreenCaptureDesktopX11> desktop;
    // Filled by the completion that start() passes; it has to stay empty after a cancel or a save.
    std::vector<QImage> pictures;
};

TEST_F(CaptureXvfbTest, TheWindowListHasOrderBoundsOwnersLayersAndPictures) {
    std::unique_ptr<KXX11WindowList> list = KXX11WindowList::create();
    ASSERT_TRUE(list);
    std::vector<KXWindowInfo> ours;
    // Other windows on the display, such as the test program's own, are dropped; the order of the
    // rest is kept, so the index below still runs front to back.
    for (const KXWindowInfo& info : list->windowList())
        if (std::find(colours.ids.begin(), colours.ids.end(), info.number) != colours.ids.end()) ours.push_back(info);
    ASSERT_EQ(ours.size(), 5u);
    // The ids come in argument order with the last window in front, so reversing them puts the
    // popup first and red last.
    const std::vector<std::uint32_t> frontToBack(colours.ids.rbegin(), colours.ids.rend());
    const QRectF bounds[] = {
        {600, 300, 120, 40}, {800, 500, 200, 100}, {1080, 0, 200, 150}, {300, 250, 400, 300}, {100, 100, 300, 200}};
    for (std::size_t index = 0; index < ours.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(ours[index].number, frontToBack[index]);
        EXPECT_EQ(ours[index].bounds, bounds[index]);
        EXPECT_EQ(ours[index].layer, index == 0 ? 1000 : 0) << "only the override-redirect popup is not layer 0";
        EXPECT_FALSE(ours[index].ownerName.empty());
    }
    EXPECT_EQ(ours[4].ownerName, "kx_colourwins") << "from _NET_WM_PID";
    EXPECT_EQ(ours[4].ownerPid, colours.pid());
    EXPECT_EQ(ours[1].ownerPid, 0) << "no _NET_WM_PID";
    // Searched for as a part and in lower case, because a WM_CLASS name need not be spelled like
    // the one found through the process id.
    EXPECT_NE(QString::fromStdString(ours[1].ownerName).toLower().indexOf(QLatin1String("kx_colourwins")), -1)
        << "from WM_CLASS: " << ours[1].ownerName;

    // Points count from the top left here. (650, 310) lies in both the popup (x 600 to 720, y 300
    // to 340) and the green window, and the lookup has to answer green.
    KXWindowSnapShot snapshot(list.get());
    snapshot.createWindowList();
    const auto red = snapshot.getCWindowInfoAtPostion({150, 150});
    ASSERT_TRUE(red);
    EXPECT_EQ(red->number, colours.ids[0]);
    const auto underPopup = snapshot.getCWindowInfoAtPostion({650, 310});
    ASSERT_TRUE(underPopup);
    EXPECT_EQ(underPopup->number, colours.ids[1]) << "the popup passes to the green window";
    const QImage redPicture = snapshot.getwinImageWithID(colours.ids[0]);
    ASSERT_EQ(redPicture.size(), QSize(300, 200));
    EXPECT_EQ(redPicture.pixelColor(1, 1), kRed);
    // Picture (190, 140) is screen (290, 240), just short of green's corner at (300, 250); (298,
    // 198) is screen (398, 298), where green covers red.
    EXPECT_EQ(redPicture.pixelColor(190, 140), kRed);
    EXPECT_EQ(redPicture.pixelColor(298, 198), kGreen) << "the green window in front";
    // The green window's picture is what the screen shows there: the popup
    // in front included.
    const QImage greenPicture = snapshot.getwinImageWithID(colours.ids[1]);
    ASSERT_EQ(greenPicture.size(), QSize(400, 300));
    // Picture (350, 60) is screen (650, 310), under the popup; (10, 290) is screen (310, 540),
    // where green is uncovered.
    EXPECT_EQ(greenPicture.pixelColor(350, 60), kOrange);
    EXPECT_EQ(greenPicture.pixelColor(10, 290), kGreen);

    // With a window manager's stacking list, its order and only its windows
    // count, all managed (layer 0): red now on top of green, the rest out.
    ASSERT_TRUE(kxcapturexvfb::setClientStacking({colours.ids[1], colours.ids[0]}));
    // Read while the property is set and checked after it is removed: a property on the root
    // window outlives the connection that wrote it, and a check that returned early would leave it
    // to later tests.
    const std::vector<KXWindowInfo> managed = list->windowList();
    ASSERT_TRUE(kxcapturexvfb::clearClientStacking());
    ASSERT_EQ(managed.size(), 2u);
    // Published bottom to top but listed front to back, so red, the last one published, comes
    // first.
    EXPECT_EQ(managed[0].number, colours.ids[0]);
    EXPECT_EQ(managed[1].number, colours.ids[1]);
    EXPECT_EQ(managed[0].layer, 0);
    EXPECT_EQ(managed[0].bounds, QRectF(100, 100, 300, 200));

    const std::vector<NSScreen> screens = NSScreenAdditions::fromQt();
    ASSERT_EQ(screens.size(), 1u);
    // A single screen at the origin has the same rectangle whichever way y counts, so both calls
    // give the same numbers.
    EXPECT_EQ(screens[0].frame, QRectF(0, 0, 1280, 800));
    EXPECT_EQ(KXWindowSnapShot::getDisplayBounds(list.get()), QRectF(0, 0, 1280, 800));
}

TEST_F(CaptureXvfbTest, HoverThenClickAndDoubleClickGiveTheWindowClippedAtTheEdges) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(hover(150, 150, {100, 500, 300, 200})) << "red";
    EXPECT_TRUE(hover(650, 310, {300, 250, 400, 300})) << "green under the popup";
    // Blue spans x 1080 to 1280 and, counted upwards, y 650 to 800. Losing 1 at the right and 1 at
    // the top keeps the corner (1080, 650) and leaves 199 x 149.
    EXPECT_TRUE(hover(1200, 50, {1080, 650, 199, 149})) << "blue, 1 inside the top and right edges";
    EXPECT_TRUE(hover(1000, 700, {1080, 650, 199, 149})) << "no window: the highlight stays";
    // The pointer was left over no window, so it returns to blue first. This click turns the
    // highlight into a selection; the double click below accepts it.
    ASSERT_TRUE(xdotool({"mousemove", "1200", "50", "click", "1"}));
    ASSERT_TRUE(spin([&] { return controller.myWindow()->captureState() == KXScreenCaptureWindow::Selected; }));
    ASSERT_TRUE(xdotool({"click", "--repeat", "2", "--delay", "60", "1"}));
    ASSERT_TRUE(spin([&] { return !pictures.empty(); })) << "no picture";
    ASSERT_EQ(pictures.size(), 1u);
    const QImage& picture = pictures[0];
    ASSERT_EQ(picture.size(), QSize(199, 149));
    EXPECT_EQ(picture.pixelColor(0, 0), kBlue) << "the top row is the window's second";
    EXPECT_EQ(picture.pixelColor(198, 148), kBlue);
    EXPECT_TRUE(spin([] { return kxCaptureVisibleWindows() == 0; })) << "the window stays";
    // QImage's comparison fails on differing formats, and the clipboard may hand the picture back
    // in another one, so the picture is converted to that format first.
    EXPECT_TRUE(spin([&] {
        return QApplication::clipboard()->image() ==
               picture.convertToFormat(QApplication::clipboard()->image().format());
    })) << "not on the clipboard";
}

// The steps build on one another: each drag starts from the selection the previous one left, so
// changing one rectangle shifts the coordinates of all later steps.
TEST_F(CaptureXvfbTest, DragHandlesMoveAnnotateAndAccept) {
    ASSERT_NO_FATAL_FAILURE(start());
    // Top left (500, 500) to (700, 600): bottom left (500, 200), 200 x 100.
    ASSERT_TRUE(selectByDrag({500, 500}, {700, 600}));
    ASSERT_TRUE(spin([&] { return controller.myWindow()->captureState() == KXScreenCaptureWindow::Selected; }));
    EXPECT_EQ(controller.myWindow()->captureWindowRect(), QRectF(500, 200, 200, 100));
    ASSERT_TRUE(spin([&] { return desktop->toolbarWidget()->isVisible(); })) << "no toolbar";
    // Gives the toolbar time to be painted before the screenshot.
    settle(100ms);
    const std::string shot = kxtest::saveScreenCapture(folder.path(), "capture-selection");
    std::cout << "screenshot: " << shot << std::endl;
    EXPECT_FALSE(shot.empty());
    // Toolbar right-aligned 5 inside the selection, 5 below it.
    const QRect bar = desktop->toolbarWidget()->geometry();
    // QRect::right() is left + width - 1, so 1 is added to get the true edge, 695.
    EXPECT_EQ(bar.right() + 1, 700 - 5);
    EXPECT_EQ(bar.top(), 600 + 5);

    // The right-middle handle (700, 550) widens it by 50.
    ASSERT_TRUE(selectByDrag({700, 550}, {750, 550}));
    EXPECT_TRUE(spin([&] { return controller.myWindow()->captureWindowRect() == QRectF(500, 200, 250, 100); }))
        << "resize";
    // A drag inside moves it right 10 and up 20.
    ASSERT_TRUE(selectByDrag({600, 560}, {610, 540}));
    EXPECT_TRUE(spin([&] { return controller.myWindow()->captureWindowRect() == QRectF(510, 220, 250, 100); }))
        << "move";

    // 33 ellipses through the toolbar: 32 kept.
    ASSERT_TRUE(clickButton(KXSnipToolBarController::Button::Ellipse));
    ASSERT_TRUE(spin([&] { return controller.myWindow()->captureState() == KXScreenCaptureWindow::Ellipses; }));
    std::vector<std::string> drags;
    // Starts at x 520, 522 and so on up to 584, each ellipse 20 wide and 30 high. All the drags go
    // into one xdotool call, so Qt handles them together in the spin that follows.
    for (int index = 0; index < 33; ++index) {
        const int x = 520 + index * 2;
        for (const std::string& word :
             {std::string("mousemove"), std::to_string(x), std::string("500"), std::string("mousedown"),
              std::string("1"), std::string("mousemove"), std::to_string(x + 20), std::string("530"),
              std::string("mouseup"), std::string("1")})
            drags.push_back(word);
    }
    ASSERT_TRUE(xdotool(drags));
    EXPECT_TRUE(spin([&] { return controller.myWindow()->myView().ellipseCnt() == 32; }));
    ASSERT_TRUE(clickButton(KXSnipToolBarController::Button::Rect));
    ASSERT_TRUE(spin([&] { return controller.myWindow()->captureState() == KXScreenCaptureWindow::Rectangles; }));
    // Begins right of the last ellipse, which ends at 584 + 20 = 604, so the edge checked in the
    // picture is the rectangle's alone.
    ASSERT_TRUE(selectByDrag({650, 505}, {700, 540}));
    EXPECT_TRUE(spin([&] { return controller.myWindow()->myView().rectCnt() == 1; }));
    settle(50ms);
    std::cout << "screenshot: " << kxtest::saveScreenCapture(folder.path(), "capture-annotations") << std::endl;

    ASSERT_TRUE(clickButton(KXSnipToolBarController::Button::Accept));
    ASSERT_TRUE(spin([&] { return !pictures.empty(); }));
    const QImage& picture = pictures[0];
    ASSERT_EQ(picture.size(), QSize(250, 100));
    // The rectangle's left edge at x 650 (picture x 140), rows 505..540
    // (picture rows 25..60).
    const QColor edge = picture.pixelColor(140, 40);
    // This pixel is screen (650, 520), over the green window, whose own colour has red 30 and
    // green 200. Without the drawn line both limits would fail.
    EXPECT_GT(edge.red(), 200);
    EXPECT_LT(edge.green(), 80);
    EXPECT_TRUE(alerts.alerts.empty());
}

TEST_F(CaptureXvfbTest, EscapeOnReleaseAndRightClickCancelSilently) {
    ASSERT_NO_FATAL_FAILURE(start());
    // Press and release are sent separately, so the capture can be seen to survive the press.
    ASSERT_TRUE(xdotool({"keydown", "Escape"}));
    settle(200ms);
    EXPECT_TRUE(controller.isCapturing()) << "Escape acts on release";
    ASSERT_TRUE(xdotool({"keyup", "Escape"}));
    EXPECT_TRUE(spin([&] { return !controller.isCapturing(); }));

    // Starting again on the same controller also shows that a cancelled capture does not block the
    // next one.
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(xdotool({"mousemove", "150", "150", "click", "3"}));
    EXPECT_TRUE(spin([&] { return !controller.isCapturing(); }));
    EXPECT_TRUE(spin([] { return kxCaptureVisibleWindows() == 0; }));
    // Neither way of cancelling calls the completion, not even with an empty image.
    EXPECT_TRUE(pictures.empty());
    EXPECT_TRUE(alerts.alerts.empty());
}

TEST_F(CaptureXvfbTest, SaveWritesAPngAndAFailedWriteSaysSo) {
    // The second save runs into a file size limit of 16 bytes: its write
    // fails (EFBIG) and nothing of it stays.
    for (const std::string name : {"shot.png", "limited.png"}) {
        SCOPED_TRACE(name);
        const std::string path = folder.path() + "/" + name;
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_TRUE(hover(150, 150, {100, 500, 300, 200}));
        ASSERT_TRUE(xdotool({"click", "1"}));
        // The toolbar shows up once the click has made a selection, and the Save button's position
        // is needed next.
        ASSERT_TRUE(spin([&] { return desktop->toolbarWidget()->isVisible(); }));
        ASSERT_TRUE(clickButton(KXSnipToolBarController::Button::Save));
        QFileDialog* panel = nullptr;
        ASSERT_TRUE(spin([&] {
            // The panel opens while Qt handles the click, so it is looked for on each turn of the
            // spin.
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (widget->objectName() == QLatin1String("KXScreenCaptureSavePanel") && widget->isVisible())
                    panel = qobject_cast<QFileDialog*>(widget);
            return panel != nullptr;
        })) << "no save panel";
        // selectedFiles() gives full paths; section -1 is the part after the last slash.
        EXPECT_EQ(panel->selectedFiles().value(0).section(QLatin1Char('/'), -1), QStringLiteral("Untitle.png"));
        // This is the object name of the name field inside Qt's own file dialog; a native dialog
        // would have no such child.
        auto* nameField = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(nameField);
        // The path is absolute, so the folder the panel happens to show does not matter.
        nameField->setText(QString::fromStdString(path));
        // The limit holds for the whole process, so the old value is read first and put back after
        // the save.
        rlimit saved{};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        if (name == "limited.png") {
            // The default action of SIGXFSZ ends the process; with the signal ignored, the write
            // returns EFBIG instead. It stays ignored after this test.
            std::signal(SIGXFSZ, SIG_IGN);
            // Just the soft limit is lowered. The hard limit stays as it was, so an ordinary
            // process may raise the soft one again.
            rlimit small = saved;
            small.rlim_cur = 16;
            ::setrlimit(RLIMIT_FSIZE, &small);
        }
        // A question from the panel (a file in the way) would block here:
        // it is answered no and shown.
        QTimer::singleShot(500, [] {
            // A modal box runs an event loop of its own, so this timer fires even while accept()
            // waits for an answer. It captures nothing and may also fire after this round has
            // ended.
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(widget)) {
                    ADD_FAILURE() << "the panel asked: " << box->text().toStdString();
                    box->reject();
                }
        });
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // file dialog's version still runs.
        static_cast<QDialog*>(panel)->accept();
        // Kept in a variable so that the limit is restored before the result is reported; until
        // then any file this process writes is held to 16 bytes. The capture has to end after a
        // failed write too.
        const bool ended = spin([&] { return !controller.isCapturing(); });
        ::setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_TRUE(ended);
    }
    const QImage saved(QString::fromStdString(folder.path() + "/shot.png"));
    ASSERT_EQ(saved.size(), QSize(300, 200));
    // Picture (150, 100) is screen (250, 200), in the part of red that green does not cover.
    EXPECT_EQ(saved.pixelColor(150, 100), kRed);
    EXPECT_TRUE(pictures.empty()) << "saving never calls the completion";
    // Two saves, one alert: the good one is silent. Each entry pairs a title with a text, and the
    // text has to name the file.
    ASSERT_EQ(alerts.alerts.size(), 1u);
    EXPECT_EQ(alerts.alerts[0].first, "The image could not be saved");
    EXPECT_NE(alerts.alerts[0].second.find("limited.png"), std::string::npos) << alerts.alerts[0].second;
    EXPECT_FALSE(std::filesystem::exists(folder.path() + "/limited.png")) << "a failed write leaves no file";
}

TEST_F(CaptureXvfbTest, ASecondCaptureEndsTheFirstSilently) {
    // Counts calls of the first capture's completion, which has to stay at 0 even after the second
    // capture has delivered its picture.
    int first = 0;
    controller.capture([&](const QImage&) { ++first; });
    ASSERT_TRUE(spin([] { return kxCaptureVisibleWindows() == 1; }));
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(spin([] { return kxCaptureVisibleWindows() == 1; }));
    ASSERT_TRUE(hover(150, 150, {100, 500, 300, 200}));
    ASSERT_TRUE(xdotool({"click", "1", "click", "--repeat", "2", "--delay", "60", "1"}));
    ASSERT_TRUE(spin([&] { return !pictures.empty(); }));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(pictures[0].size(), QSize(300, 200));
}

TEST_F(CaptureXvfbTest, TheHotKeyPostsThePictureForTheInput) {
    // Keeps the settings behind the hot keys in a folder of the test's own.
    TempHomeFolder home("kx-capture-hotkey");
    std::unique_ptr<KXX11HotKeyService> service = KXX11HotKeyService::create();
    ASSERT_TRUE(service);
    platform::UserDefaults defaults(home.root() + "/config/kx.plist");
    KXServiceCenter center(defaults);
    KXHotKeyViewController hotKeys(&defaults, &center, service.get(), &controller);
    hotKeys.setMainWindowHandlers([] { return true; }, [] {});
    hotKeys.enableHotkey();
    std::vector<QImage> posted;
    // With the hot key the picture arrives as this notification, so the test gathers it in posted
    // and not in pictures.
    auto token = platform::observe<KXInsertInputImage>(
        platform::NotificationCenter::defaultCenter(),
        [&](const KXInsertInputImage& notice) { posted.push_back(notice.image); });
    ASSERT_TRUE(xdotool({"mousemove", "150", "150", "key", "ctrl+alt+shift+s"}));
    // The hot key starts this capture, so start() is not used and its wait for the window is
    // repeated here.
    ASSERT_TRUE(spin([&] { return controller.isCapturing() && kxCaptureVisibleWindows() == 1; })) << "no capture";
    settle(50ms);
    // The pointer already rests at (150, 150), and a move to the same spot may bring no motion
    // event, so it goes 10 to the right, still over red.
    ASSERT_TRUE(hover(160, 150, {100, 500, 300, 200}));
    ASSERT_TRUE(xdotool({"click", "1", "click", "--repeat", "2", "--delay", "60", "1"}));
    EXPECT_TRUE(spin([&] { return !posted.empty(); }));
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].size(), QSize(300, 200));
    EXPECT_EQ(posted[0].pixelColor(5, 5), kRed);
}

}  // namespace
