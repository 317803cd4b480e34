// The drawn pictures at device-pixel ratios a screen never reports but a
// computation can give (NaN, the infinities, zero, huge): each is drawn at
// a sane size instead of failing or asking for gigabytes.
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

#include <limits>

#include "app/common/kxguard.h"
#include "app/common/widgets/kxdrawnpixmap.h"
#include "app/common/widgets/kxroundedheadimage.h"

namespace {

TEST(KXGuardedPictures, EveryRatioGivesAPictureOfASaneSize) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double ratio;
        double taken;  // the ratio the picture is drawn at
    };
    const Case cases[] = {{1.0, 1.0},  {2.0, 2.0}, {nan, 1.0},  {inf, 1.0},
                          {-inf, 1.0}, {0.0, 1.0}, {-2.0, 1.0}, {1.0e9, KXGuard::kLargestRatio}};
    QImage head(8, 8, QImage::Format_ARGB32);
    head.fill(Qt::red);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ratio);
        const int side = static_cast<int>(24 * c.taken);
        const QPixmap square = kxTransparentSquarePixmap(24, c.ratio);
        EXPECT_EQ(square.size(), QSize(side, side));
        EXPECT_EQ(square.devicePixelRatio(), c.taken);
        const QPixmap rounded = KXRoundedHeadImage::rounded(head, 24, c.ratio);
        EXPECT_EQ(rounded.size(), QSize(side, side));
        const QPixmap disc = KXRoundedHeadImage::disc(head, 24, c.ratio);
        EXPECT_EQ(disc.size(), QSize(side, side));
        EXPECT_EQ(disc.devicePixelRatio(), c.taken);
        EXPECT_EQ(KXRoundedHeadImage::placeholder("head_geren_big", 24, c.ratio).size(), QSize(side, side));
        if (c.ratio > 0) {
            const QPixmap close = kxCloseButtonPixmap("close_active_color", QSize(14, 16), c.ratio);
            EXPECT_EQ(close.size(), QSize(static_cast<int>(14 * c.taken), static_cast<int>(16 * c.taken)));
        }
    }
}

}  // namespace
