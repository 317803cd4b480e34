// The newer capture views as painted: a desktop of four coloured quarters,
// a selection drawn across its middle, the container rendered and read
// pixel by pixel. While the selection is drawn the desktop shows at full
// strength with the white veil over the selection and a mitred outline;
// once released the desktop fades to 0.3, the selection shows its own cut
// of the desktop at full strength and the outline's corners are bevelled.
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/chat/widgets/kxsceencaptureviewwidget.h"
#include "app/common/kxguard.h"
#include "platform/testmainloop.h"

namespace {

// Top left, top right, bottom left, bottom right (top-left coordinates).
const QColor kQuarters[4] = {QColor(200, 100, 40), QColor(40, 160, 200), QColor(90, 220, 60), QColor(250, 250, 10)};
const QColor kOutline(36, 168, 245);
constexpr int kWidth = 200;
constexpr int kHeight = 120;

class QuartersSource : public KXWindowListSource {
public:
    QuartersSource() : desktop(kWidth, kHeight, QImage::Format_RGB32) {
        QPainter painter(&desktop);
        for (int quarter = 0; quarter < 4; ++quarter)
            painter.fillRect(QRect((quarter % 2) * kWidth / 2, (quarter / 2) * kHeight / 2, kWidth / 2, kHeight / 2),
                             kQuarters[quarter]);
    }
    QImage desktop;
    std::vector<KXWindowInfo> windowList() override { return {}; }
    QImage grabRect(const QRectF& rect) override { return desktop.copy(rect.toAlignedRect()); }
    QImage grabDesktop() override { return desktop; }
    std::vector<NSScreen> screens() override {
        NSScreen screen;
        screen.frame = QRectF(0, 0, kWidth, kHeight);
        screen.visibleFrame = screen.frame;
        return {screen};
    }
    std::optional<std::string> frontProcessName() override { return std::nullopt; }
};

QColor blend(const QColor& over, double alpha, const QColor& under) {
    auto mix = [&](int a, int b) { return static_cast<int>(std::lround(a * alpha + b * (1 - alpha))); };
    return QColor(mix(over.red(), under.red()), mix(over.green(), under.green()), mix(over.blue(), under.blue()));
}

QColor faded(const QColor& colour, double opacity) { return blend(colour, opacity, Qt::black); }

// Each channel within `slack` of the expected one.
::testing::AssertionResult near(const QColor& actual, const QColor& expected, int slack) {
    if (std::abs(actual.red() - expected.red()) <= slack && std::abs(actual.green() - expected.green()) <= slack &&
        std::abs(actual.blue() - expected.blue()) <= slack)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "rgb(" << actual.red() << "," << actual.green() << "," << actual.blue()
                                         << ") where rgb(" << expected.red() << "," << expected.green() << ","
                                         << expected.blue() << ") was due";
}

class SceenCaptureViewPaintTest : public ::testing::Test {
protected:
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    QuartersSource source;
    QWidget host;
    KXSceenCaptureViewWidget* container = new KXSceenCaptureViewWidget(&source, QRect(0, 0, kWidth, kHeight), &host);
    KXDrawScreenView& view = container->sceenCaptureView().drawScreenView();

    QImage rendered() {
        QImage image(kWidth, kHeight, QImage::Format_RGB32);
        image.fill(Qt::magenta);
        container->render(&image);
        return image;
    }

    // A selection drawn from view point (40, 30) to (160, 90), bottom-left
    // coordinates: on the widget the rectangle 40,30 120x60, across the
    // four quarters.
    void drawSelection() {
        view.mouseDown({40, 30});
        view.mouseDragged({100, 60}, {60, 30});
        view.mouseDragged({160, 90}, {60, 30});
    }

    // A pixel and its colour; under the faded desktop within 1 in each
    // channel (the painter's opacity is eight-bit), elsewhere exact.
    struct Probe {
        const char* what;
        QPoint at;
        QColor expected;
        int slack = 0;
    };
    void expectPixels(const QImage& image, const std::vector<Probe>& probes) {
        for (const Probe& probe : probes) {
            SCOPED_TRACE(probe.what);
            EXPECT_TRUE(near(image.pixelColor(probe.at), probe.expected, probe.slack))
                << "at " << probe.at.x() << "," << probe.at.y();
        }
    }
};

TEST_F(SceenCaptureViewPaintTest, WhileDrawingTheVeilCoversTheSelectionUnderAMitredOutline) {
    drawSelection();
    ASSERT_FALSE(view.drawing().hasImage);
    ASSERT_EQ(view.selectionRect(), QRectF(40, 30, 120, 60));
    const QImage image = rendered();
    const QColor veil(204, 204, 204);
    expectPixels(image, {
                            // The desktop at full strength outside the selection.
                            {"outside, top left", {10, 10}, kQuarters[0]},
                            {"outside, bottom right", {190, 110}, kQuarters[3]},
                            {"just outside the outline", {38, 50}, kQuarters[0]},
                            // The outline: 2 pixels astride each edge.
                            {"left edge, outer half", {39, 50}, kOutline},
                            {"left edge, inner half", {40, 50}, kOutline},
                            {"bottom edge", {150, 90}, kOutline},
                            // The veil: white 0.8 at alpha 0.6 over each quarter.
                            {"inside, top left", {41, 31}, blend(veil, 0.6, kQuarters[0])},
                            {"inside, top right", {158, 31}, blend(veil, 0.6, kQuarters[1])},
                            {"inside, bottom left", {41, 88}, blend(veil, 0.6, kQuarters[2])},
                            {"inside, bottom right", {158, 88}, blend(veil, 0.6, kQuarters[3])},
                            // Mitred joins fill each outer corner square.
                            {"top left join", {39, 29}, kOutline},
                            {"top right join", {160, 29}, kOutline},
                            {"bottom left join", {39, 90}, kOutline},
                            {"bottom right join", {160, 90}, kOutline},
                        });
}

TEST_F(SceenCaptureViewPaintTest, ADrawnSelectionShowsItsCutOfTheDesktopUnderABevelledOutline) {
    drawSelection();
    view.mouseUp({160, 90}, 1);
    ASSERT_TRUE(view.drawing().hasImage);
    ASSERT_EQ(view.selectImage().size(), QSize(120, 60));
    const QImage image = rendered();
    expectPixels(image, {
                            // The desktop faded to 0.3 over black outside.
                            {"outside, top left", {10, 10}, faded(kQuarters[0], 0.3), 1},
                            {"outside, top right", {190, 10}, faded(kQuarters[1], 0.3), 1},
                            {"outside, bottom left", {10, 110}, faded(kQuarters[2], 0.3), 1},
                            {"just outside the outline", {38, 50}, faded(kQuarters[0], 0.3), 1},
                            {"left edge, outer half", {39, 50}, kOutline},
                            {"right edge, outer half", {160, 50}, kOutline},
                            // The selection's own pixels, unfaded and in place.
                            {"inside, top left", {41, 31}, kQuarters[0]},
                            {"inside, top right", {158, 31}, kQuarters[1]},
                            {"inside, bottom left", {41, 88}, kQuarters[2]},
                            {"inside, bottom right", {158, 88}, kQuarters[3]},
                            {"inside, left of the middle", {99, 59}, kQuarters[0]},
                            {"inside, right of the middle", {100, 60}, kQuarters[3]},
                            // A bevel cuts each outer corner square in half.
                            {"top left join", {39, 29}, blend(kOutline, 0.5, faded(kQuarters[0], 0.3)), 1},
                            {"top right join", {160, 29}, blend(kOutline, 0.5, faded(kQuarters[1], 0.3)), 1},
                            {"bottom left join", {39, 90}, blend(kOutline, 0.5, faded(kQuarters[2], 0.3)), 1},
                            {"bottom right join", {160, 90}, blend(kOutline, 0.5, faded(kQuarters[3], 0.3)), 1},
                            // The stroke itself is whole next to the corner.
                            {"beside the top left join", {40, 29}, kOutline},
                        });
}

TEST_F(SceenCaptureViewPaintTest, NothingIsDrawnOverTheFadedDesktopBeforeASelection) {
    const QImage image = rendered();
    for (const QPoint at : {QPoint(0, 0), QPoint(0, kHeight - 1), QPoint(kWidth - 1, kHeight - 1), QPoint(60, 40)}) {
        SCOPED_TRACE(std::to_string(at.x()) + "," + std::to_string(at.y()));
        const QColor desktop = source.desktop.pixelColor(at);
        EXPECT_TRUE(near(image.pixelColor(at), faded(desktop, 0.5), 1));
    }
}

// The toolbar beside a selection whose far corner is not an ordinary
// number: placed at the nearest sane point (a NaN coordinate at 0), and the
// view still paints.
TEST_F(SceenCaptureViewPaintTest, TheToolbarOfAnOddSelectionStaysAtASanePlace) {
    constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        QPointF to;  // the drag from (40, 30)
        QPoint at;   // the toolbar's top left; 50 x 20, 5 from the selection
    };
    const Case cases[] = {
        {"to NaN", {kNan, 90}, {0, 95}},
        {"to +infinity: against the right edge", {kInf, 90}, {145, 95}},
        {"to 1e300 down: the largest coordinate", {160, -1e300}, {105, KXGuard::kLargest}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Borrowed by the view and handed back when it goes: it outlives it.
        QWidget toolbar;
        toolbar.setFixedSize(50, 20);
        QWidget parent;
        auto* widget = new KXSceenCaptureViewWidget(&source, QRect(0, 0, kWidth, kHeight), &parent);
        widget->drawScreenViewWidget()->setToolbarWidget(&toolbar);
        KXDrawScreenView& odd = widget->sceenCaptureView().drawScreenView();
        odd.mouseDown({40, 30});
        odd.mouseDragged(c.to, c.to - QPointF(40, 30));
        odd.mouseUp(c.to, 1);
        EXPECT_EQ(toolbar.pos(), c.at);
        QImage image(kWidth, kHeight, QImage::Format_RGB32);
        widget->render(&image);
    }
}

}  // namespace
