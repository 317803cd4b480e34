// The window list and its pictures, the screen queries, and the newer
// capture views, over a fixed desktop.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/chat/kxdrawscreenview.h"
#include "app/chat/kxwindowsnapshot.h"
#include "app/chat/nsscreen_additions.h"
#include "platform/testmainloop.h"
#include "tests/app/chat/capture/kxcapturetestsupport.h"

namespace {

// A desktop that never changes unless a test edits its public members: the window list, the
// ready-made screenshot and one 1280 by 800 screen. Snapshots and views query it as they would a
// live desktop, so a test alters windows first and then triggers the refresh.
class FixedWindowSource : public KXWindowListSource {
public:
    FixedWindowSource() {
        for (const auto& painted : kxcapturetest::sampleWindows()) windows.push_back(painted.info);
        desktop = kxcapturetest::sampleScreenshot(kxcapturetest::sampleWindows());
        NSScreen primary;
        primary.displayID = 7;
        primary.frame = QRectF(0, 0, 1280, 800);
        primary.visibleFrame = QRectF(0, 0, 1280, 800);
        screenList.push_back(primary);
    }
    std::vector<KXWindowInfo> windows;
    QImage desktop;
    std::vector<NSScreen> screenList;
    int grabs = 0;

    std::vector<KXWindowInfo> windowList() override { return windows; }
    QImage grabRect(const QRectF& rect) override {
        ++grabs;
        // The rectangle is in top-left coordinates and is widened to whole pixels. QImage fills
        // what lies beyond the image with zero pixels, and takes a null rectangle as a request for
        // the whole image, so callers must sort out empty selections before they get here.
        return desktop.copy(rect.toAlignedRect());
    }
    QImage grabDesktop() override { return desktop; }
    std::vector<NSScreen> screens() override { return screenList; }
    std::optional<std::string> frontProcessName() override { return std::string("alpha"); }
};

TEST(WindowSnapShotTest, ListsCachesAndHitTestsWindows) {
    FixedWindowSource source;
    // Must be set before createWindowList, which decides there whose picture to keep.
    source.windows[2].sharingState = 0;  // beta cannot be shared
    KXWindowSnapShot snapshot(&source);
    snapshot.createWindowList();
    EXPECT_EQ(snapshot.arrayWindowInfo().size(), 5u);
    // Five windows are listed but four pictures kept: beta stays in the list without one, so a
    // listed window may still give a null picture.
    EXPECT_EQ(snapshot.imageCacheSize(), 4u);
    EXPECT_TRUE(snapshot.getwinImageWithID(12).isNull()) << "no picture of a window that is not shared";
    const QImage alpha = snapshot.getwinImageWithID(11);
    ASSERT_EQ(alpha.size(), QSize(300, 200));
    EXPECT_EQ(alpha.pixelColor(0, 0), QColor(220, 30, 30));
    EXPECT_EQ(snapshot.getDesktop()->number, 10u);
    EXPECT_EQ(snapshot.getScreenFrame(), QRectF(0, 0, 1280, 800));
    EXPECT_EQ(snapshot.currentActiveWinwdowName(), std::optional<std::string>("alpha"));

    struct Case {
        const char* what;
        QPointF point;           // top left
        std::uint32_t expected;  // 0: none
    };
    // Hits are tested in top-left coordinates: alpha covers y 100 to 300 and beta y 250 to 550.
    // Unlike the capture window's hover, the right edge is outside, so x 400 falls through to
    // beta. Beta is found although it is not shared, and the desktop window itself is never an
    // answer.
    const Case cases[] = {
        {"alpha", {150, 150}, 11},
        {"a popup passes to the window behind", {650, 310}, 12},
        {"an empty owner passes to the window behind", {1100, 50}, 0},
        {"left and top edges in", {100, 100}, 11},
        {"right edge out: beta behind", {400, 260}, 12},
        {"no window", {900, 700}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto found = snapshot.getCWindowInfoAtPostion(c.point);
        // 0 stands for no window in the table, so a miss and a hit can be compared in the same
        // way.
        EXPECT_EQ(found ? found->number : 0u, c.expected);
    }

    // A refresh replaces list and pictures.
    source.windows.resize(1);
    snapshot.createWindowList();
    EXPECT_EQ(snapshot.imageCacheSize(), 1u);
    // Window 11 had a picture before the refresh, so a null result shows that old pictures are
    // dropped and not merged with the new list.
    EXPECT_TRUE(snapshot.getwinImageWithID(11).isNull());
}

TEST(ScreenAdditionsTest, ScreensFromPointsAndRectanglesUnionsAndClamps) {
    // Two screens of different height side by side, the right one starting 100 further along y.
    // The union therefore contains points, such as (1000, 50), that lie on neither screen.
    NSScreen left, right;
    left.displayID = 1;
    left.frame = QRectF(0, 0, 1000, 800);
    left.visibleFrame = QRectF(0, 0, 1000, 770);
    left.deviceResolution = QSizeF(144, 72);
    right.displayID = 2;
    right.frame = QRectF(1000, 100, 800, 600);
    right.visibleFrame = QRectF(1060, 100, 740, 600);
    right.deviceResolution = QSizeF(96, 96);
    const std::vector<NSScreen> screens = {left, right};

    // Width is 1000 + 800 = 1800. The height stays 800, since the right screen ends at 100 + 600 =
    // 700.
    EXPECT_EQ(NSScreenAdditions::unionAllScreensFrame(screens), QRectF(0, 0, 1800, 800));
    EXPECT_EQ(NSScreenAdditions::unionAllScreensFrame({}), QRectF());
    EXPECT_TRUE(NSScreenAdditions::hasMenuBar(left, screens));
    EXPECT_FALSE(NSScreenAdditions::hasMenuBar(right, screens));
    EXPECT_TRUE(NSScreenAdditions::hasDockBar(right, screens)) << "a panel at a side";
    // The third argument is the height put down to the menu bar. The left screen's visible frame
    // is 800 - 770 = 30 short: with 0 allowed this counts as a dock, with 30 it is fully
    // explained.
    EXPECT_TRUE(NSScreenAdditions::hasDockBar(left, screens, 0));
    EXPECT_FALSE(NSScreenAdditions::hasDockBar(left, screens, 30)) << "the menu bar alone";

    EXPECT_EQ(NSScreenAdditions::isRetinaDisplayOfScreen(&left), 1) << "144 by 72 counts";
    EXPECT_EQ(NSScreenAdditions::isRetinaDisplayOfScreen(&right), 0);
    // Three answers, not two: 1, 0, and -1 when there is no screen or its resolution is unknown.
    // Using the result directly as a condition would take -1 for yes.
    EXPECT_EQ(NSScreenAdditions::isRetinaDisplayOfScreen(nullptr), -1);
    NSScreen unknown;
    EXPECT_EQ(NSScreenAdditions::isRetinaDisplayOfScreen(&unknown), -1);
    EXPECT_TRUE(NSScreenAdditions::isRetinaDisplay(&unknown)) << "no resolution counts as high density";

    // A screen's far edge is outside it, so x 999 is still the left screen and 1000 already the
    // right one, and no point belongs to both.
    EXPECT_EQ(NSScreenAdditions::screenFromPoint({999, 10}, screens)->displayID, 1u);
    EXPECT_EQ(NSScreenAdditions::screenFromPoint({1000, 100}, screens)->displayID, 2u);
    EXPECT_FALSE(NSScreenAdditions::screenFromPoint({1000, 50}, screens));
    // Across both: the centre decides.
    EXPECT_EQ(NSScreenAdditions::screenFromRect({900, 200, 400, 100}, screens)->displayID, 2u);
    // Centre on no screen: the first corner or midpoint in order that is.
    EXPECT_EQ(NSScreenAdditions::screenFromRect({1500, 650, 100, 100}, screens)->displayID, 2u);
    // Neither the centre nor a corner or midpoint is on a screen, so the result is empty and has
    // to be checked before use.
    EXPECT_FALSE(NSScreenAdditions::screenFromRect({2000, 2000, 10, 10}, screens));

    NSScreen origin;
    origin.frame = QRectF(0, 0, 1000, 800);
    // The fraction is dropped, 10.7 to 10, and the value is held within the frame, -3.2 to 0. The
    // upper limit is the frame's full size, 1000 and 800, and not one less.
    EXPECT_EQ(NSScreenAdditions::convertFromPoint({10.7, -3.2}, &origin), QPointF(10, 0));
    EXPECT_EQ(NSScreenAdditions::convertFromPoint({1500, 900}, &origin), QPointF(1000, 800));
    EXPECT_EQ(NSScreenAdditions::convertFromPoint({1, 1}, nullptr), QPointF(0, 0));
}

// Keeps what the view reports in order of arrival, so tests can count selections, cancels and
// finished pictures separately.
class RecordingDrawDelegate : public KXDrawScreenViewDelegate {
public:
    std::vector<QRectF> selections;
    int cancels = 0;
    std::vector<QImage> finished;
    void drawMouseView(KXDrawScreenView*, const QRectF& rect) override { selections.push_back(rect); }
    void cancelCapture() override { ++cancels; }
    void FinishCapture(const QImage& image) override { finished.push_back(image); }
};

class PointerDisplay : public KXDrawScreenViewDisplay {
public:
    // The view asks for the pointer through mouseLocation, so a test moves the mouse by assigning
    // here before it lets the view look again.
    QPointF mouse{150, 600};  // over alpha
    int redraws = 0;
    double scale = 1.0;
    void setNeedsDisplay() override { ++redraws; }
    QPointF mouseLocation() const override { return mouse; }
    double backingScaleFactor() const override { return scale; }
};

class FixedToolbar : public KXDrawScreenToolbar {
public:
    bool hidden = false;
    QPointF origin;
    // A fixed 150 by 30 makes the toolbar's expected position plain arithmetic.
    QSizeF size() const override { return {150, 30}; }
    void setHidden(bool h) override { hidden = h; }
    void setOrigin(const QPointF& o) override { origin = o; }
};

class DrawScreenViewTest : public ::testing::Test {
protected:
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    FixedWindowSource source;
    PointerDisplay display;
    RecordingDrawDelegate delegate;
    FixedToolbar toolbar;
    // Comes after the source and display whose addresses it takes, and before the reference to its
    // inner view, which is valid only while the container lives.
    KXSceenCaptureView container{QRectF(0, 0, 1280, 800), &source, &display};
    KXDrawScreenView& view = container.drawScreenView();

    void SetUp() override {
        view.setDelegate(&delegate);
        view.setToolbar(&toolbar);
    }
};

TEST_F(DrawScreenViewTest, HighlightsAfterASecondAndAClickAndDoubleClickFinishWithTheCachedPicture) {
    EXPECT_EQ(container.imageOpacity(), 0.5);
    // The toolbar starts out as not hidden, so it was setToolbar that hid it until there is a
    // selection to attach it to.
    EXPECT_TRUE(toolbar.hidden);
    EXPECT_FALSE(view.winInfo());
    // Moves the loop's own clock, not real time. The highlight comes from a timer, so before this
    // there is no window under the pointer as far as the view knows.
    loop.advance(std::chrono::milliseconds(1000));
    ASSERT_TRUE(view.winInfo());
    EXPECT_EQ(view.winInfo()->number, 11u);
    EXPECT_EQ(view.selectionRect(), QRectF(100, 500, 300, 200));

    view.mouseDown({150, 600});
    view.mouseUp({150, 600}, 1);
    EXPECT_EQ(delegate.selections.size(), 1u);
    EXPECT_TRUE(view.isSelected());
    EXPECT_FALSE(toolbar.hidden);
    // Right end and gap are both 5: 100 + 300 - 150 - 5 = 245 and 500 - 30 - 5 = 465.
    EXPECT_EQ(toolbar.origin, QPointF(245, 465));
    // After the first press hovering stops.
    display.mouse = {500, 300};
    // The pointer is now over beta, yet the highlight stays on alpha, as the first press fixed the
    // choice.
    view.mouseMoved();
    EXPECT_EQ(view.winInfo()->number, 11u);

    view.mouseDown({150, 600});
    // Here the click count arrives with the release, so the double click finishes on mouseUp.
    // KXScreenCaptureWindow does so on mouseDown.
    view.mouseUp({150, 600}, 2);
    ASSERT_EQ(delegate.finished.size(), 1u);
    EXPECT_EQ(delegate.finished[0].size(), QSize(300, 200));
    EXPECT_EQ(delegate.finished[0].pixelColor(3, 3), QColor(220, 30, 30));
}

TEST_F(DrawScreenViewTest, ADrawnSelectionIsCroppedAndMovesOnlyByLargeSteps) {
    view.mouseDown({700, 100});
    // The second argument is the step since the last event. The backdrop goes to full opacity
    // while the drag runs and drops to 0.3 once it is released, and the picture is cut at the
    // release, not during the drag.
    view.mouseDragged({500, 300}, {-200, 200});
    EXPECT_EQ(container.imageOpacity(), 1.0);
    EXPECT_TRUE(view.selectImage().isNull());
    view.mouseUp({500, 300}, 1);
    EXPECT_EQ(container.imageOpacity(), 0.3);
    EXPECT_EQ(view.selectionRect(), QRectF(500, 100, 200, 200));
    // Top left (500, 500) .. (700, 700): grey, with no window there.
    ASSERT_EQ(view.selectImage().size(), QSize(200, 200));

    // A slow drag of the selection leaves it where it was.
    view.mouseDown({600, 200});
    // Each step is judged by itself and small ones are not added up: twenty steps of 5 and 9.9
    // cover 100 points sideways and still move nothing.
    for (int step = 1; step <= 20; ++step) view.mouseDragged({600.0 + step * 5, 200}, {5, 9.9});
    view.mouseUp({700, 200}, 1);
    loop.runPending();
    EXPECT_EQ(view.selectionRect(), QRectF(500, 100, 200, 200));

    // A large step moves it, on a later turn.
    view.mouseDown({600, 200});
    view.mouseDragged({650, 250}, {50, 50});
    EXPECT_EQ(view.selectionRect(), QRectF(500, 100, 200, 200));
    // The move waits for the loop, so the selection read right after the drag is still the old
    // one. Then it shifts by the step, from (500, 100) to (550, 150).
    loop.runPending();
    EXPECT_EQ(view.selectionRect(), QRectF(550, 150, 200, 200));
}

// A drawn selection from (700, 100) whose far corner or backing scale is not
// an ordinary number: the crop is at most the view's size, an empty one is
// no picture (not the whole desktop), a bad scale counts as 1.
TEST(DrawScreenViewCropTest, OddCornersAndScalesCropWithinTheView) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
    const QColor grey(90, 90, 90), beta(30, 200, 30);
    struct Case {
        const char* what;
        QPointF to;
        double scale;
        QSize size;  // empty: no picture
        QColor topLeft;
    };
    // The far corner may be infinite, but the crop is held to the view's 1280 by 800. Unlike
    // KXScreenCaptureWindow, it is not trimmed to the screenshot: a crop from x 700 stays 1280
    // wide and what lies past the desktop is transparent. A side of 0.3 rounds to 0 pixels and
    // gives no picture.
    const Case cases[] = {
        {"ordinary: beta's corner", {500, 300}, 1.0, {200, 200}, beta},
        {"scale NaN", {500, 300}, kNan, {200, 200}, beta},
        {"scale 0", {500, 300}, 0.0, {200, 200}, beta},
        {"scale +infinity", {500, 300}, kInf, {200, 200}, beta},
        {"scale -1", {500, 300}, -1.0, {200, 200}, beta},
        {"to +infinity: as wide as the view", {kInf, 300}, 1.0, {1280, 200}, grey},
        {"to 1e300 right and down: the view's size", {1e300, -1e300}, 1.0, {1280, 800}, grey},
        {"to -infinity: as wide as the view, off the desktop", {-kInf, 300}, 1.0, {1280, 200}, QColor(0, 0, 0, 0)},
        {"to NaN: no picture", {kNan, 300}, 1.0, {}, {}},
        {"under half a pixel: no picture", {700.3, 100.3}, 1.0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::TestMainLoop loop;
        platform::TestMainLoop::Scope scope{loop};
        FixedWindowSource source;
        PointerDisplay display;
        // Set before the container is built, so the view never sees another scale.
        display.scale = c.scale;
        FixedToolbar toolbar;
        KXSceenCaptureView container{QRectF(0, 0, 1280, 800), &source, &display};
        KXDrawScreenView& view = container.drawScreenView();
        view.setToolbar(&toolbar);
        view.mouseDown({700, 100});
        // With a single drag event the step is the whole way from the press, and it becomes
        // infinite or NaN along with the corner.
        view.mouseDragged(c.to, c.to - QPointF(700, 100));
        view.mouseUp(c.to, 1);
        EXPECT_TRUE(kxcapturetest::isPicture(view.selectImage(), c.size, c.topLeft));
        // A case without a picture makes no claim about the toolbar.
        if (!c.size.isEmpty()) {
            EXPECT_FALSE(toolbar.hidden);
        }
    }
}

TEST_F(DrawScreenViewTest, CancelsAndAnEmptySelection) {
    // A release with no press before it, which the view has to take without a selection or a
    // highlighted window.
    view.mouseUp({0, 0}, 1);  // no selection yet
    view.rightMouseDown();
    view.keyDown(27);
    view.keyDown('a');
    container.cancelOperation();
    // Taken as a total over the calls above. The same 4 is expected again at the end, once the
    // delegate has been removed.
    EXPECT_EQ(delegate.cancels, 4);

    // A press at the zero point still counts as no press for hovering.
    view.mouseDown({0, 0});
    // The hover timer still works after the press at (0, 0), so a window is found. A press
    // elsewhere would have stopped the hovering.
    loop.advance(std::chrono::milliseconds(1000));
    EXPECT_TRUE(view.winInfo());

    // Without a delegate or a toolbar nothing happens.
    view.setDelegate(nullptr);
    // Both pointers may be null at any time, so the view has to test them at each use. The press,
    // release and right click below go through the paths that would otherwise call them.
    view.setToolbar(nullptr);
    view.mouseDown({200, 200});
    view.mouseUp({200, 200}, 1);
    view.rightMouseDown();
    EXPECT_EQ(delegate.cancels, 4);
}

}  // namespace
