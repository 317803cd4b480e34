// Where windows open: centred on the window they belong to and wholly on
// the screen's free area, the title bar kept on it when the window is larger.
#include <QRect>

#include <gtest/gtest.h>

#include "app/common/widgets/kxwindowplacement.h"

TEST(KXWindowPlacement, AWindowOpensCentredOnItsOwnerAndWhollyOnTheScreen) {
    const QRect screen(0, 0, 1280, 800);
    struct Case {
        const char* what;
        QRect owner;
        QSize size;
        QRect placed;
    };
    const Case cases[] = {
        {"centred on the owner", QRect(100, 100, 800, 600), QSize(300, 200), QRect(350, 300, 300, 200)},
        {"no owner: the screen's centre", QRect(), QSize(300, 200), QRect(490, 300, 300, 200)},
        {"owner off the right edge", QRect(1100, 100, 600, 400), QSize(300, 200), QRect(980, 200, 300, 200)},
        {"owner above the top", QRect(100, -300, 600, 400), QSize(300, 300), QRect(250, 0, 300, 300)},
        {"owner off the bottom left", QRect(-500, 700, 600, 400), QSize(300, 200), QRect(0, 600, 300, 200)},
        {"larger than the screen", QRect(100, 100, 800, 600), QSize(1500, 900), QRect(0, 0, 1500, 900)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kxPlacedFrame(QRect(QPoint(5, 5), c.size), c.owner, screen), c.placed);
    }
    // A screen with a panel on the left: the free area starts after it.
    EXPECT_EQ(kxPlacedFrame(QRect(0, 0, 300, 200), QRect(0, 100, 200, 200), QRect(64, 0, 1216, 800)),
              QRect(64, 100, 300, 200));
}
