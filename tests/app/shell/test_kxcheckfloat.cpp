// Floating-point checks and the guards that keep bad geometry and absent
// texts away from widgets.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/common/kxcheckfloat.h"
#include "app/common/kxguard.h"

namespace {
constexpr double kCheckNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kCheckInf = std::numeric_limits<double>::infinity();
}  // namespace

TEST(KXCheckFloat, NanAndTheInfinitiesAreErrorsEveryFiniteValueIsNot) {
    struct Case {
        double value;
        bool nan, notFinite;
    };
    const std::vector<Case> cases = {
        {0.0, false, false},     {1.0e308, false, false},  {-1.0e308, false, false},
        {kCheckNan, true, true}, {kCheckInf, false, true}, {-kCheckInf, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(KXCheckFloat::isNan(c.value), c.nan);
        EXPECT_EQ(KXCheckFloat::isFinite(c.value), c.notFinite) << "isFinite answers true when NOT finite";
        EXPECT_EQ(KXCheckFloat::errorFloat(c.value), c.notFinite);
    }
    EXPECT_TRUE(KXCheckFloat::errorPoint(QPointF(0, kCheckNan)));
    EXPECT_FALSE(KXCheckFloat::errorPoint(QPointF(-5, 7)));
    EXPECT_TRUE(KXCheckFloat::errorSize(QSizeF(kCheckInf, 1)));
    EXPECT_FALSE(KXCheckFloat::errorSize(QSizeF(-3, 0)));
}

TEST(KXGuard, AppliesFiniteRectanglesAndRefusesAndLogsTheOthers) {
    std::vector<std::string> logged;
    KXGuard::setLogSink([&logged](const std::string& line) { logged.push_back(line); });
    struct Case {
        QRectF rect;
        bool applied;
    };
    const std::vector<Case> cases = {
        {QRectF(1, 2, 3, 4), true},
        {QRectF(-10, -10, -5, 0), true},  // negative and zero sizes pass
        {QRectF(kCheckNan, 0, 1, 1), false},
        {QRectF(0, kCheckInf, 1, 1), false},
        {QRectF(0, 0, -kCheckInf, 1), false},
        {QRectF(0, 0, 1, kCheckNan), false},
        {QRectF(1.0e308, 0, 1.0e308, 1), false},  // the far edge overflows
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(KXGuard::rectText(c.rect));
        std::optional<QRectF> frame, bounds;
        EXPECT_EQ(KXGuard::setFrame(c.rect, [&](const QRectF& r) { frame = r; }), c.applied);
        EXPECT_EQ(KXGuard::setBounds(c.rect, [&](const QRectF& r) { bounds = r; }), c.applied);
        EXPECT_EQ(frame.has_value(), c.applied);
        EXPECT_EQ(bounds.has_value(), c.applied);
    }
    KXGuard::setLogSink({});
    ASSERT_EQ(logged.size(), 10u);
    EXPECT_EQ(logged[0], "the real test frame is error: {{nan, 0}, {1, 1}}");
    EXPECT_EQ(logged[1], "the real test bounds is error: {{nan, 0}, {1, 1}}");
    EXPECT_EQ(logged[2], "the real test frame is error: {{0, inf}, {1, 1}}");
}

TEST(KXGuard, AnAbsentTextIsTheEmptyText) {
    EXPECT_EQ(KXGuard::stringValue(std::nullopt), "");
    EXPECT_EQ(KXGuard::stringValue(std::string("a")), "a");
}

// What a computed value becomes where Qt takes integers: rounding a NaN or
// an infinity, or a value past int's range, is undefined behaviour; a huge
// pixel size asks for a picture no memory holds.
TEST(KXGuard, ComputedValuesBecomeSaneIntegersAndRatios) {
    constexpr int kL = KXGuard::kLargest;
    constexpr int kP = KXGuard::kLargestPicture;
    struct Case {
        double value;
        int integer;  // toInt, fallback 7
        int pixels;   // pixels, smallest 1
        double ratio;
    };
    const std::vector<Case> cases = {
        {0.0, 0, 1, 1.0},
        {2.4, 2, 2, 2.4},
        {2.5, 3, 3, 2.5},
        {-2.5, -3, 1, 1.0},
        {40.0, 40, 40, 8.0},
        {kCheckNan, 7, 1, 1.0},
        {kCheckInf, kL, kP, 1.0},
        {-kCheckInf, -kL, 1, 1.0},
        {1.0e308, kL, kP, 8.0},
        {-1.0e308, -kL, 1, 1.0},
        {3.0e9, kL, kP, 8.0},  // past int
        {std::numeric_limits<double>::denorm_min(), 0, 1, std::numeric_limits<double>::denorm_min()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(KXGuard::toInt(c.value, 7), c.integer);
        EXPECT_EQ(KXGuard::pixels(c.value, 1), c.pixels);
        EXPECT_EQ(KXGuard::devicePixelRatio(c.value), c.ratio);
        EXPECT_EQ(KXGuard::toPoint(QPointF(c.value, -c.value)),
                  QPoint(KXGuard::toInt(c.value), KXGuard::toInt(-c.value)));
        EXPECT_EQ(KXGuard::pixelSize(QSizeF(c.value, 3.0), 1), QSize(c.pixels, 3));
    }
    EXPECT_EQ(KXGuard::pixels(-1.0), 0);
    EXPECT_EQ(KXGuard::pixels(kCheckNan), 0);
    EXPECT_EQ(KXGuard::toInt(kCheckNan), 0);
}

// Rectangles for cropping and for repainting: ordinary ones as QRect built
// with qRound and QRectF::toAlignedRect build them; a NaN edge falls back to
// 0, an infinite or huge one stops at the bounds, a side in pixels within
// the largest picture.
TEST(KXGuard, RectanglesInPixelsAndAlignedRectanglesStayWithinBounds) {
    constexpr int kL = KXGuard::kLargest;
    constexpr int kP = KXGuard::kLargestPicture;
    struct Case {
        const char* what;
        QRectF rect;
        double ratio;
        QRect pixels;           // pixelRect(rect, ratio)
        QRect aligned;          // alignedRect(rect)
        bool ordinary = false;  // then also as Qt's own conversions give
    };
    const std::vector<Case> cases = {
        {"ordinary", {10.2, 20.5, 100.4, 50.5}, 1.0, {10, 21, 100, 51}, {10, 20, 101, 51}, true},
        {"ordinary at 2", {10.2, -20.5, 100.4, 50.5}, 2.0, {20, -41, 201, 101}, {10, -21, 101, 51}, true},
        {"ratio NaN: 1", {1, 2, 3, 4}, kCheckNan, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"ratio 0: 1", {1, 2, 3, 4}, 0.0, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"ratio -infinity: 1", {1, 2, 3, 4}, -kCheckInf, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"ratio 100: 8", {1, 2, 3, 4}, 100.0, {8, 16, 24, 32}, {1, 2, 3, 4}},
        {"NaN corner", {kCheckNan, kCheckNan, 3, 4}, 1.0, {0, 0, 3, 4}, {0, 0, 0, 0}},
        {"NaN sides", {5, 6, kCheckNan, kCheckNan}, 1.0, {5, 6, 0, 0}, {5, 6, -5, -6}},
        {"infinite sides", {5, 6, kCheckInf, kCheckInf}, 1.0, {5, 6, kP, kP}, {5, 6, kL - 5, kL - 6}},
        {"-infinite corner, infinite sides", {-kCheckInf, 0, kCheckInf, 1}, 1.0, {-kL, 0, kP, 1}, {-kL, 0, kL, 1}},
        {"huge", {1e300, -1e300, 1e300, 1e300}, 1.0, {kL, -kL, kP, kP}, {kL, -kL, 0, kL}},
        {"negative side", {5, 6, -3, 4}, 1.0, {5, 6, 0, 4}, {5, 6, -3, 4}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KXGuard::pixelRect(c.rect, c.ratio), c.pixels);
        EXPECT_EQ(KXGuard::alignedRect(c.rect), c.aligned);
        if (!c.ordinary) continue;
        EXPECT_EQ(c.aligned, c.rect.toAlignedRect());
        if (c.rect.width() < 0) continue;  // a negative side is empty here
        EXPECT_EQ(c.pixels, QRect(qRound(c.rect.x() * c.ratio), qRound(c.rect.y() * c.ratio),
                                  qRound(c.rect.width() * c.ratio), qRound(c.rect.height() * c.ratio)));
    }
}
