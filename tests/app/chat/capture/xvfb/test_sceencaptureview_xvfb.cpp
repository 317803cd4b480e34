// The newer capture views on a private X display, shown by the desktop as
// the capture window is, over another program's red and green windows and
// driven by xdotool; what they draw is read back from the screen. The
// window under the pointer is highlighted with its own picture; a drag
// draws the veil, a release cuts the desktop; a double click finishes and
// Escape cancels through the delegate. Screenshots: sceen-highlight.png,
// sceen-veil.png, sceen-selected.png.
#include <QGuiApplication>
#include <QImage>
#include <QScreen>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/chat/kxscreencaptureontroller.h"
#include "app/chat/widgets/kxsceencaptureviewwidget.h"
#include "app/chat/widgets/kxscreencapturedesktop.h"
#include "app/chat/widgets/kxsniptoolbarwidget.h"
#include "app/shell/kxqtmainloop.h"
#include "platform/mainloop.h"
#include "tests/app/chat/capture/xvfb/kxcapturexvfbsupport.h"
#include "tests/support/screenshot.h"
#include "tests/support/temphome.h"

namespace {

using namespace std::chrono_literals;
using kxcapturexvfb::spin;
using kxcapturexvfb::xdotool;

const QColor kSceenRed(0xdc, 0x1e, 0x1e), kSceenGreen(0x1e, 0xc8, 0x1e), kSceenOutline(36, 168, 245);

class SceenCountingDelegate : public KXDrawScreenViewDelegate {
public:
    int cancels = 0;
    std::vector<QImage> finished;
    void cancelCapture() override { ++cancels; }
    void FinishCapture(const QImage& image) override { finished.push_back(image); }
};

QColor sceenMix(const QColor& over, double alpha, const QColor& under) {
    auto channel = [&](int a, int b) { return static_cast<int>(std::lround(a * alpha + b * (1 - alpha))); };
    return QColor(channel(over.red(), under.red()), channel(over.green(), under.green()),
                  channel(over.blue(), under.blue()));
}

class SceenCaptureViewXvfbTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::MainLoop::install(&loop);
        ASSERT_TRUE(colours.start({"100,100,300,200,dc1e1e", "700,400,300,200,1ec81e"}))
            << "the coloured windows did not show";
        desktop = std::make_unique<KXScreenCaptureDesktopX11>(controller.snipToolBar());
        ASSERT_TRUE(desktop->captureAvailable());
    }
    void TearDown() override {
        view.reset();
        desktop.reset();
        colours.stop();
        platform::MainLoop::install(nullptr);
    }

    KXDrawScreenView& drawView() { return view->sceenCaptureView().drawScreenView(); }

    // The screen as it shows now (saved as NAME.png in the test's folder).
    QImage screen(const std::string& name) {
        const std::string path = kxtest::saveScreenCapture(folder.path(), name);
        std::cout << "screenshot: " << path << std::endl;
        return QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32);
    }
    // Waits until the screen shows `expected` at `at` (within 1 in each
    // channel); the colour last seen.
    QColor waitForPixel(const QPoint& at, const QColor& expected) {
        QColor seen;
        spin(
            [&] {
                seen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().pixelColor(at);
                return std::abs(seen.red() - expected.red()) <= 1 && std::abs(seen.green() - expected.green()) <= 1 &&
                       std::abs(seen.blue() - expected.blue()) <= 1;
            },
            5s);
        return seen;
    }

    struct Probe {
        const char* what;
        QPoint at;  // top-left screen coordinates
        QColor expected;
    };
    void expectScreen(const QImage& image, const std::vector<Probe>& probes) {
        for (const Probe& probe : probes) {
            SCOPED_TRACE(probe.what);
            const QColor seen = image.pixelColor(probe.at);
            EXPECT_TRUE(std::abs(seen.red() - probe.expected.red()) <= 1 &&
                        std::abs(seen.green() - probe.expected.green()) <= 1 &&
                        std::abs(seen.blue() - probe.expected.blue()) <= 1)
                << "rgb(" << seen.red() << "," << seen.green() << "," << seen.blue() << ") where rgb("
                << probe.expected.red() << "," << probe.expected.green() << "," << probe.expected.blue()
                << ") was due at " << probe.at.x() << "," << probe.at.y();
        }
    }

    TempFolder folder{"kx-sceencapture-xvfb"};
    KXQtMainLoop loop;
    kxcapturexvfb::ColourWindows colours;
    KXScreenCaptureontroller controller;
    std::unique_ptr<KXScreenCaptureDesktopX11> desktop;
    SceenCountingDelegate delegate;
    std::unique_ptr<KXSceenCaptureViewWidget> view;
};

TEST_F(SceenCaptureViewXvfbTest, HighlightVeilAndCutShowOnTheScreenADoubleClickFinishesEscapeCancels) {
    ASSERT_TRUE(xdotool({"mousemove", "150", "150"}));
    view = desktop->showSceenCaptureView(&delegate);
    ASSERT_TRUE(view);

    // The red window under the pointer, highlighted with its own picture
    // over the desktop faded to half.
    ASSERT_TRUE(spin([&] { return drawView().winInfo().has_value(); }, 5s)) << "no window highlighted";
    EXPECT_EQ(drawView().selectionRect(), QRectF(100, 500, 300, 200));
    waitForPixel({99, 150}, kSceenOutline);
    const QColor fadedGreen = sceenMix(kSceenGreen, 0.5, Qt::black);
    expectScreen(screen("sceen-highlight"),
                 {
                     {"inside the red window", {150, 150}, kSceenRed},
                     {"the outline astride its left edge", {99, 150}, kSceenOutline},
                     {"", {100, 150}, kSceenOutline},
                     {"the green window, faded", {800, 500}, fadedGreen},
                     {"a bevelled corner", {99, 99}, sceenMix(kSceenOutline, 0.5, Qt::black)},
                 });

    // A drag from the green window's top-left part: the veil over the
    // selection while the desktop shows at full strength.
    ASSERT_TRUE(
        xdotool({"mousemove", "720", "420", "mousedown", "1", "mousemove", "800", "470", "mousemove", "880", "520"}));
    ASSERT_TRUE(spin([&] {
        return drawView().selectionRect() == QRectF(720, 280, 160, 100) && !drawView().drawing().hasImage;
    })) << "no selection drawn";
    waitForPixel({800, 480}, sceenMix(QColor(204, 204, 204), 0.6, kSceenGreen));
    expectScreen(screen("sceen-veil"),
                 {
                     {"the veil over green", {800, 480}, sceenMix(QColor(204, 204, 204), 0.6, kSceenGreen)},
                     {"the red window at full strength", {150, 150}, kSceenRed},
                     {"the outline", {719, 470}, kSceenOutline},
                     {"a mitred corner", {719, 419}, kSceenOutline},
                 });

    // Released: the selection shows its cut of the desktop, the rest fades
    // to 0.3, the toolbar comes.
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    ASSERT_TRUE(spin([&] { return drawView().drawing().hasImage; })) << "nothing cut";
    EXPECT_EQ(drawView().selectImage().size(), QSize(160, 100));
    EXPECT_EQ(drawView().selectImage().pixelColor(80, 50), kSceenGreen);
    ASSERT_TRUE(spin([&] { return desktop->toolbarWidget()->isVisible(); })) << "no toolbar";
    waitForPixel({800, 480}, kSceenGreen);
    expectScreen(screen("sceen-selected"),
                 {
                     {"the cut, at full strength", {800, 480}, kSceenGreen},
                     {"the red window, faded", {150, 150}, sceenMix(kSceenRed, 0.3, Qt::black)},
                     {"the outline", {719, 470}, kSceenOutline},
                 });

    // A double click inside finishes with the cut; Escape cancels.
    ASSERT_TRUE(xdotool({"mousemove", "800", "480", "click", "--repeat", "2", "--delay", "60", "1"}));
    ASSERT_TRUE(spin([&] { return !delegate.finished.empty(); })) << "the double click did not finish";
    EXPECT_EQ(delegate.finished[0].size(), QSize(160, 100));
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    EXPECT_TRUE(spin([&] { return delegate.cancels == 1; })) << "Escape did not cancel";
}

}  // namespace
