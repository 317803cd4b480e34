// The borderless windows' close button offscreen: where it stands, its
// name, and its resting picture as its own window and another window of kx
// take turns being active.
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "app/common/widgets/kxdrawnpixmap.h"
#include "app/common/widgets/kxwindowclosebutton.h"

namespace {

TEST(KXWindowCloseButtonTest, StandsAtTheTopLeftAndRestsAsItsWindowIsActiveOrNot) {
    QWidget window;
    window.resize(200, 120);
    // Made in a panel at the window's top left, as the About window's.
    auto* panel = new QWidget(&window);
    panel->setGeometry(window.rect());
    auto* close = new KXWindowCloseButton(panel);
    QWidget other;
    other.resize(200, 120);
    other.move(300, 0);
    EXPECT_EQ(close->geometry(), QRect(10, 8, 14, 16));
    EXPECT_EQ(close->accessibleName(), "close");

    window.show();
    other.show();
    const auto shows = [&](const char* name) {
        return close->restingImageName() == name &&
               close->shownImage().toImage() ==
                   kxCloseButtonPixmap(name, KXWindowCloseButton::kSize, close->devicePixelRatioF()).toImage();
    };
    const struct {
        QWidget* activated;
        const char* resting;
    } steps[] = {{&window, "close_active_color"}, {&other, "close_activenokey_color"}, {&window, "close_active_color"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.resting);
        step.activated->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(step.activated));
        EXPECT_TRUE(QTest::qWaitFor([&] { return shows(step.resting); })) << close->restingImageName().toStdString();
    }
}

}  // namespace
