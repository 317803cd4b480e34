// The capture window's decisions without a display: hover, clipping, the
// selection state machine with its handles, annotations, toolbar placement,
// the finished picture and the notifications it posts.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "app/chat/kxscreencapturewindow.h"
#include "platform/notificationcenter.h"
#include "platform/testmainloop.h"
#include "tests/app/chat/capture/kxcapturetestsupport.h"

namespace {

using kxcapturetest::bl;
using kxcapturetest::RecordingDisplay;

// Drives a capture window directly through its mouse and key methods over the 1280 by 800 sample
// screen. What the window asks of its display is read from the recording display, and what it
// announces is collected in posted, which fills only when the loop runs.
class CaptureWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The observers sit on the default center, which outlives the fixture, and they capture
        // this. The tokens are kept so that TearDown can take them off again.
        for (const char* name : {"finishedScreenCapture", "cancelScreenCapture", "saveScreenCapture"})
            tokens.push_back(platform::NotificationCenter::defaultCenter().addObserver(
                name, [this](const platform::Notification& n) { posted.push_back(n.name); }));
    }
    void TearDown() override {
        // Without this, a post in a later test would call into a fixture that is already
        // destroyed.
        for (auto token : tokens) platform::NotificationCenter::defaultCenter().removeObserver(token);
    }
    // A click (press and release) at a point, as the state machine sees it.
    void click(const QPointF& at, int count = 1) {
        // The click count travels with the press, and a count of 2 finishes the capture on the
        // press itself, before the release.
        window.mouseDown(at, count);
        window.mouseUp(at);
    }
    // One drag event straight to the end point is enough, since the selection is taken from the
    // start and end of the drag and not from the path between.
    void drag(const QPointF& from, const QPointF& to) {
        window.mouseDown(from, 1);
        window.mouseDragged(to);
        window.mouseUp(to);
    }

    // The loop and its scope come before the window, so they are in place while it is built and
    // still there when it is destroyed.
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    RecordingDisplay display;
    KXScreenCaptureWindow window{kxcapturetest::sampleScreen(), &display};
    std::vector<platform::NotificationCenter::ObserverToken> tokens;
    std::vector<std::string> posted;
};

TEST_F(CaptureWindowTest, HoverHighlightsTheFrontmostWindowOfLayerZeroEdgesIncluded) {
    EXPECT_EQ(window.captureState(), KXScreenCaptureWindow::Choosing);
    struct Case {
        const char* what;
        QPointF mouse;
        QRectF expected;
    };
    // Points and rectangles have their origin at the bottom left. Edges belong to a window: (400,
    // 700) is alpha's far corner, 100 + 300 and 500 + 200, and still hits it. The last two
    // rectangles that touch the screen's border end at 1279 and 799, one short of 1280 and 800.
    const Case cases[] = {
        {"inside alpha", {150, 600}, {100, 500, 300, 200}},
        {"alpha's bottom-left corner", {100, 500}, {100, 500, 300, 200}},
        {"alpha's top-right corner", {400, 700}, {100, 500, 300, 200}},
        {"under a popup: the window behind", {650, 480}, {300, 250, 400, 300}},
        {"alpha over beta", {350, 520}, {100, 500, 300, 200}},
        {"past the left and bottom edges: 1 inside", {50, 50}, {1, 1, 180, 200}},
        {"at the top and right edges: 1 inside", {1200, 700}, {1000, 650, 279, 149}},
        {"over no window: the previous one stays", {900, 100}, {1000, 650, 279, 149}},
    };
    // The cases share one window and depend on their order: the last one hits nothing and expects
    // the rectangle left by the case before it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window.mouseMoved(c.mouse);
        EXPECT_EQ(window.captureWindowRect(), c.expected);
        EXPECT_EQ(window.myView().drawingRect(), c.expected);
    }
}

TEST_F(CaptureWindowTest, ClippingTable) {
    struct Case {
        QRectF in, out;
    };
    // A negative origin becomes 1 and the size loses just the part below zero: x -10 with width
    // 100 gives x 1 with width 90, so the right edge moves from 90 to 91. An origin of exactly 0
    // stays. Right and top edges are then held to 1279 and 799, so -5 with width 1300 first gives
    // 1295 and then 1279 - 1 = 1278.
    const Case cases[] = {
        {{10, 10, 100, 100}, {10, 10, 100, 100}},  {{-10, 20, 100, 50}, {1, 20, 90, 50}},
        {{20, -30, 100, 50}, {20, 1, 100, 20}},    {{1200, 10, 80, 10}, {1200, 10, 79, 10}},
        {{1200, 10, 200, 10}, {1200, 10, 79, 10}}, {{10, 700, 10, 100}, {10, 700, 10, 99}},
        {{-5, -5, 1300, 900}, {1, 1, 1278, 798}},  {{0, 0, 1280, 800}, {0, 0, 1279, 799}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in.x() << "," << c.in.y() << " " << c.in.width() << "x" << c.in.height());
        EXPECT_EQ(window.clipWindowRect(c.in), c.out);
    }
}

TEST_F(CaptureWindowTest, ClickThenDoubleClickFinishesWithThatWindowsPixels) {
    window.mouseMoved({150, 600});
    click({150, 600});
    EXPECT_EQ(window.captureState(), KXScreenCaptureWindow::Selected);
    EXPECT_EQ(window.captureWindowRect(), QRectF(100, 500, 300, 200));
    EXPECT_TRUE(window.myView().drawDragPoints());
    ASSERT_FALSE(display.placements.empty());
    // The second value of a placement tells whether the toolbar is being added or only moved.
    EXPECT_TRUE(display.placements.back().second) << "the first selection adds the toolbar";

    // The second press of a double click, in the Selected state and inside the selection, finishes
    // instead of beginning a move.
    window.mouseDown({150, 600}, 2);
    EXPECT_TRUE(posted.empty()) << "posts wait for a later turn";
    loop.runPending();
    ASSERT_EQ(posted, std::vector<std::string>{"finishedScreenCapture"});

    const QImage picture = window.captureImage();
    ASSERT_EQ(picture.size(), QSize(300, 200));
    EXPECT_EQ(picture.pixelColor(0, 0), QColor(220, 30, 30));
    // The far corner is checked as well as the first pixel, so a cut shifted or scaled by a single
    // pixel would show another colour here.
    EXPECT_EQ(picture.pixelColor(299, 199), QColor(220, 30, 30));
}

TEST_F(CaptureWindowTest, DragsChooseTheSelectionTinyOnesKeepTheHighlight) {
    window.mouseMoved({150, 600});
    window.mouseDown({500, 100}, 1);
    // 0.05 wide but 200 high: being too narrow in one direction is enough for the drag to be
    // dropped on release, whatever the other size is.
    window.mouseDragged({500.05, 300});
    EXPECT_EQ(window.captureWindowRect(), QRectF(100, 500, 300, 200)) << "a drag shows, but does not set";
    EXPECT_EQ(window.myView().drawingRect(), QRectF(500, 100, 0.05, 200));
    window.mouseUp({500.05, 300});
    EXPECT_EQ(window.captureWindowRect(), QRectF(100, 500, 300, 200)) << "narrower than 0.1 keeps the highlight";
}

TEST_F(CaptureWindowTest, ADraggedRectangleBecomesTheSelectionAndNoNewOneCanStart) {
    drag({700, 100}, {500, 300});
    EXPECT_EQ(window.captureState(), KXScreenCaptureWindow::Selected);
    // Dragged leftwards from x 700 to 500, yet the rectangle has a positive width. A new selection
    // is put in order from its two corners, which resizing by a handle does not do.
    EXPECT_EQ(window.captureWindowRect(), QRectF(500, 100, 200, 200));

    // Outside the selection and its handles: nothing happens.
    window.mouseDown({900, 600}, 1);
    EXPECT_EQ(window.captureState(), KXScreenCaptureWindow::Selected);
    // -1 stands for no handle, while 0 to 7 name the eight handles.
    EXPECT_EQ(window.dragDirection(), -1);
    window.mouseDragged({1000, 700});
    window.mouseUp({1000, 700});
    EXPECT_EQ(window.captureWindowRect(), QRectF(500, 100, 200, 200));

    // Inside: the selection moves with every drag event.
    window.mouseDown({600, 200}, 1);
    EXPECT_EQ(window.captureState(), KXScreenCaptureWindow::Moving);
    window.mouseDragged({610, 190});
    window.mouseDragged({650, 150});
    // Two events, one total: from (600, 200) to (650, 150) is +50 and -50, so the origin goes from
    // (500, 100) to (550, 50). Adding the full distance from the press at both events would
    // overshoot by the first step.
    EXPECT_EQ(window.captureWindowRect(), QRectF(550, 50, 200, 200));
    window.mouseUp({650, 150});
    EXPECT_EQ(window.captureState(), KXScreenCaptureWindow::Selected);
}

TEST_F(CaptureWindowTest, HandlesResizeAsTheirTableSays) {
    const QRectF start(100, 100, 200, 100);
    // Different sizes and opposite signs, so mixing up the axes or the direction changes the
    // result.
    const double dx = 7, dy = -4;
    // Handle numbers run from the bottom-left corner up the left side, along the top, down the
    // right side and back along the bottom. Even numbers are corners, odd ones the middles of
    // edges.
    const QPointF centres[8] = {{100, 100}, {100, 150}, {100, 200}, {200, 200},
                                {300, 200}, {300, 150}, {300, 100}, {200, 100}};
    // The opposite edge stays put. Handle 0 moves the left edge to 107 and the bottom to 96, so
    // the width becomes 200 - 7 = 193 and the height 100 + 4 = 104. Handle 2 moves the left edge
    // and the top, so y stays 100 and the height is 100 - 4 = 96.
    const QRectF expected[8] = {
        {107, 96, 193, 104}, {107, 100, 193, 100}, {107, 100, 193, 96}, {100, 100, 200, 96},
        {100, 100, 207, 96}, {100, 100, 207, 100}, {100, 96, 207, 104}, {100, 96, 200, 104},
    };
    for (int handle = 0; handle < 8; ++handle) {
        SCOPED_TRACE(handle);
        // A window of its own for each handle, because a resize changes the rectangle that the
        // handle positions are taken from.
        RecordingDisplay fresh;
        KXScreenCaptureWindow resized(kxcapturetest::sampleScreen(), &fresh);
        resized.mouseDown({100, 100}, 1);
        resized.mouseDragged({300, 200});
        resized.mouseUp({300, 200});
        ASSERT_EQ(resized.captureWindowRect(), start);
        resized.mouseDown(centres[handle], 1);
        EXPECT_EQ(resized.captureState(), KXScreenCaptureWindow::Resizing);
        EXPECT_EQ(resized.dragDirection(), handle);
        resized.mouseDragged(centres[handle] + QPointF(dx, dy));
        EXPECT_EQ(resized.captureWindowRect(), expected[handle]);
        resized.mouseUp(centres[handle] + QPointF(dx, dy));
        EXPECT_EQ(resized.captureState(), KXScreenCaptureWindow::Selected);
    }
}

TEST_F(CaptureWindowTest, ALeftHandleDraggedPastTheRightEdgeGivesNoPicture) {
    drag({100, 100}, {300, 200});
    window.mouseDown({100, 150}, 1);
    window.mouseDragged({400, 150});
    window.mouseUp({400, 150});
    // The left edge moved by 300, so x is 400 and the width 200 - 300 = -100. The rectangle is
    // kept in this inverted form, so code reading the selection must be ready for negative sizes.
    EXPECT_EQ(window.captureWindowRect(), QRectF(400, 100, -100, 100));
    EXPECT_TRUE(window.captureImage().isNull());
}

// A selection reaching or moved to infinity: the picture is what of it lies
// on the screenshot, or nothing; never the whole screenshot or a cut from
// elsewhere.
TEST_F(CaptureWindowTest, ASelectionReachingInfinityGivesItsPartOfTheScreenshotOrNothing) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        QPointF to;     // the drag from (700, 100)
        QPointF moved;  // then moved from (700, 200) to here, when not (0, 0)
        QSize size;     // of the picture; empty: none
    };
    // The selection starts at x 700 and the screenshot ends at 1280, so a drag to infinity leaves
    // 580 pixels of width. The height is the ordinary 300 - 100 = 200. A huge finite number such
    // as 1e300 has to come out the same, although it does not fit an integer either.
    const Case cases[] = {
        {"to +infinity: to the screenshot's right edge", {kInf, 300}, {}, {580, 200}},
        {"to 1e300 on the right: the same", {1e300, 300}, {}, {580, 200}},
        {"to -infinity on both: nothing", {-kInf, -kInf}, {}, {}},
        {"moved by +infinity: nothing", {800, 300}, {kInf, 200}, {}},
        {"moved by 1e300: nothing", {800, 300}, {1e300, 1e300}, {}},
        {"moved by -infinity: nothing", {800, 300}, {-kInf, 200}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingDisplay fresh;
        KXScreenCaptureWindow selected(kxcapturetest::sampleScreen(), &fresh);
        selected.mouseDown({700, 100}, 1);
        selected.mouseDragged(c.to);
        selected.mouseUp(c.to);
        // A point left at (0, 0) counts as null and means that the case has no move.
        if (!c.moved.isNull()) {
            // Inside the selection, which spans x 700 to 800 and y 100 to 300, and clear of its
            // handles, so the press begins a move and not a resize.
            selected.mouseDown({750, 200}, 1);
            ASSERT_EQ(selected.captureState(), KXScreenCaptureWindow::Moving);
            selected.mouseDragged(c.moved);
            selected.mouseUp(c.moved);
        }
        // Top left (700, 500) of the grey desktop.
        EXPECT_TRUE(kxcapturetest::isPicture(selected.captureImage(), c.size, QColor(90, 90, 90)));
    }
}

TEST_F(CaptureWindowTest, ThirtyTwoEllipsesAndRectanglesAtMostAndTheyEnterThePicture) {
    drag({100, 100}, {500, 400});
    window.onEllipse();
    EXPECT_EQ(window.captureState(), KXScreenCaptureWindow::Ellipses);
    EXPECT_TRUE(window.myView().drawDragPoints());
    for (int index = 0; index < 33; ++index) {
        // These presses fall inside the selection, where they would otherwise move it. In the
        // annotation states they start a shape instead.
        window.mouseDown({double(110 + index), 110}, 1);
        window.mouseDragged({double(130 + index), 150});
        window.mouseUp({double(130 + index), 150});
    }
    EXPECT_EQ(window.myView().ellipseCnt(), 32);
    // The 33rd drag has index 32 and runs from (142, 110) to (162, 150), which is the rectangle
    // expected in the last slot. At the limit the last shape is reused, not refused.
    EXPECT_EQ(window.myView().ellipseRect().back(), QRectF(142, 110, 20, 40)) << "the 33rd drag reshapes the 32nd";
    EXPECT_EQ(window.captureState(), KXScreenCaptureWindow::Ellipses) << "no way back";

    window.onRect();
    EXPECT_FALSE(window.myView().drawDragPoints());
    // No release between the presses: a press alone is enough to begin the next shape. The limit
    // holds for each kind separately, so 32 rectangles fit beside the 32 ellipses.
    for (int index = 0; index < 40; ++index) {
        window.mouseDown({200, 200}, 1);
        window.mouseDragged({300, 300});
    }
    EXPECT_EQ(window.myView().rectCnt(), 32);
    EXPECT_EQ(window.myView().ellipseCnt(), 32);

    // A red rectangle from (200, 200) to (300, 300), bottom left: its left
    // edge at x 200 crosses the picture's row at y = 800 - 250.
    const QImage picture = window.captureImage();
    ASSERT_EQ(picture.size(), QSize(400, 300));
    // The selection starts at x 100 and its top is at y 400 from the bottom. The column is 200 -
    // 100 = 100 and the row is 550 - 400 = 150, counted from the picture's top.
    const QColor edge = picture.pixelColor(200 - 100, (800 - 250) - (800 - 400));
    EXPECT_GT(edge.red(), 200);
    EXPECT_LT(edge.green(), 60);
    const QColor inside = picture.pixelColor(250 - 100, (800 - 250) - (800 - 400));
    EXPECT_EQ(inside, QColor(90, 90, 90)) << "annotations are outlines";
}

TEST_F(CaptureWindowTest, ToolbarGoesBelowTheSelectionOrInsideIt) {
    struct Case {
        const char* what;
        QRectF selection;
        QPointF origin;
    };
    // Toolbar 150 x 30, window 1280 x 800.
    const Case cases[] = {
        {"below, right-aligned", {100, 300, 400, 200}, {345, 265}},
        {"selection past the right edge", {1200, 300, 200, 100}, {1125, 265}},
        {"near the bottom: inside", {100, 30, 400, 200}, {345, 35}},
        {"exactly toolbar + 5 above the bottom: inside", {100, 35, 400, 200}, {345, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window.setCaptureWindowRect(c.selection);
        EXPECT_EQ(window.toolbarOrigin(), c.origin);
    }
    // Every drag places the toolbar again without adding it.
    drag({100, 100}, {300, 200});
    // Drops the placements made by the drag above, so that the single entry below comes from the
    // one move event.
    display.placements.clear();
    window.mouseDown({200, 150}, 1);
    window.mouseDragged({210, 150});
    ASSERT_EQ(display.placements.size(), 1u);
    EXPECT_FALSE(display.placements[0].second);
}

TEST_F(CaptureWindowTest, EscapeOnReleaseAndRightClickCancelLater) {
    // The result tells the caller whether the key was used up. The argument is true for Escape,
    // and false keys must be passed on.
    EXPECT_FALSE(window.keyUp(false)) << "other keys go on";
    EXPECT_TRUE(window.keyUp(true));
    window.rightMouseDown();
    EXPECT_TRUE(posted.empty());
    loop.runPending();
    // Both cancels are delivered, as the posts are not merged into one. An observer has to put up
    // with a second cancel after it has already closed.
    EXPECT_EQ(posted, (std::vector<std::string>{"cancelScreenCapture", "cancelScreenCapture"}));
}

TEST_F(CaptureWindowTest, TheBackdropIsTheScreenshotDarkened) {
    const QColor original = window.originImage().pixelColor(150, 150);
    const QColor dark = window.darkImage().pixelColor(150, 150);
    EXPECT_EQ(original, QColor(220, 30, 30));
    // The darkening scales each channel by 0.67: 220 becomes about 147 and 30 about 20. The margin
    // of 2 covers rounding to whole colour values.
    EXPECT_NEAR(dark.red(), 220 * 0.67, 2);
    EXPECT_NEAR(dark.green(), 30 * 0.67, 2);
}

TEST(CaptureWindowDensityTest, PictureHasTheScreenshotsPixelDensity) {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope(loop);
    // At density 2 the mouse and the selection stay in points while the picture is in pixels, so
    // 300 by 200 points give 600 by 400. The null display shows that selecting and cutting work
    // without one.
    KXScreenCaptureWindow window(kxcapturetest::sampleScreen(2.0), nullptr);
    window.mouseMoved({150, 600});
    window.mouseDown({150, 600}, 1);
    window.mouseUp({150, 600});
    const QImage picture = window.captureImage();
    EXPECT_EQ(picture.size(), QSize(600, 400));
    EXPECT_EQ(picture.pixelColor(0, 0), QColor(220, 30, 30));
    EXPECT_EQ(picture.pixelColor(599, 399), QColor(220, 30, 30));
}

}  // namespace
