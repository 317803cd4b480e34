// The shared small views offscreen: the image button's state images and
// badge, rounded head pictures, custom menu rows and window, the content
// button and the open panel's cancel title.
#include <QApplication>
#include <QDialogButtonBox>
#include <QEnterEvent>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

#include "app/common/widgets/kxbaseview.h"
#include "app/common/widgets/kxcontentbutton.h"
#include "app/common/widgets/kxcornersview.h"
#include "app/common/widgets/kxcustomhightmenuview.h"
#include "app/common/widgets/kxcustommenuwindow.h"
#include "app/common/widgets/kxhoverimagebutton.h"
#include "app/common/widgets/kxroundedheadimage.h"
#include "app/shell/widgets/nsopenpanelextension.h"
#include "tests/support/discpicture.h"

namespace {

// A single flat colour, so the one pixel that kxSmallViewsShown reads is enough to tell which of
// the button's images was chosen.
QPixmap kxSmallViewsSwatch(Qt::GlobalColor color) {
    QPixmap pixmap(8, 8);
    pixmap.fill(color);
    return pixmap;
}

// A null picture becomes an invalid QColor, which equals none of the colours the tests expect, so
// a button showing nothing fails the comparison.
QColor kxSmallViewsShown(const KXHoverImageButton& button) {
    const QPixmap shown = button.shownImage();
    return shown.isNull() ? QColor() : shown.toImage().pixelColor(0, 0);
}

// Hands the widget an enter event directly, handled before sendEvent returns. The real pointer
// does not move, so code that asks QCursor::pos() may see something else than code that handles
// the event.
void kxSmallViewsEnter(QWidget* widget) {
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(widget, &enter);
}

void kxSmallViewsLeave(QWidget* widget) {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(widget, &leave);
}

class KXSmallViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QCursor::setPos(0, 0);  // away from the button
        // The button has no parent, so these are screen coordinates: it covers 100 to 139 both
        // ways and the pointer at (0, 0) is outside it.
        button.setGeometry(100, 100, 40, 40);
        button.setDefaultImage(kxSmallViewsSwatch(Qt::gray));
        button.setHoverImage(kxSmallViewsSwatch(Qt::blue));
        button.setPressedImage(kxSmallViewsSwatch(Qt::red));
        button.setHightlightImage(kxSmallViewsSwatch(Qt::green));
        // Differs from the full opacity of the other states, so the opacity alone also shows
        // whether hover is in force.
        button.setHoverOpacity(0.5f);
        button.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
        kxSmallViewsLeave(&button);  // whatever showing the window reported
    }
    KXHoverImageButton button;
};

// Walks one button through its states, each step starting from the state the last one left: 0 is
// normal, 1 hovered, 2 pressed and 3 highlighted. Moving or dropping a step changes what the later
// expectations start from.
TEST_F(KXSmallViewsTest, ImageButtonShowsTheImageOfItsState) {
    EXPECT_EQ(button.hoverState(), 0);
    EXPECT_EQ(kxSmallViewsShown(button), QColor(Qt::gray));
    EXPECT_FLOAT_EQ(button.shownOpacity(), 1.0f);

    kxSmallViewsEnter(&button);
    EXPECT_EQ(button.hoverState(), 1);
    EXPECT_EQ(kxSmallViewsShown(button), QColor(Qt::blue));
    EXPECT_FLOAT_EQ(button.shownOpacity(), 0.5f);

    QSignalSpy clicks(&button, &QPushButton::clicked);
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(button.hoverState(), 2);
    EXPECT_EQ(kxSmallViewsShown(button), QColor(Qt::red));
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_EQ(button.hoverState(), 1);  // released inside

    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(5, 5));
    // (80, 80) is beyond the 40 by 40 button, so the press is abandoned: the click count stays at
    // 1 and the state goes to normal, not back to hovered.
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(80, 80));
    EXPECT_EQ(clicks.count(), 1);  // released outside: no click
    EXPECT_EQ(button.hoverState(), 0);

    // Highlighted: the mouse passing over shows hover, then highlight again.
    button.setHighlighted(true);
    EXPECT_EQ(kxSmallViewsShown(button), QColor(Qt::green));
    kxSmallViewsEnter(&button);
    EXPECT_EQ(kxSmallViewsShown(button), QColor(Qt::blue));
    kxSmallViewsLeave(&button);
    // Leaving returns to 3 and not to 0, because the highlight is still set; only
    // setHighlighted(false) brings back the normal state.
    EXPECT_EQ(button.hoverState(), 3);
    EXPECT_EQ(kxSmallViewsShown(button), QColor(Qt::green));
    button.setHighlighted(false);
    EXPECT_EQ(button.hoverState(), 0);

    button.setEnabled(false);
    // The enter event still arrives at the disabled button, but must not bring up the blue hover
    // image.
    kxSmallViewsEnter(&button);
    EXPECT_EQ(kxSmallViewsShown(button), QColor(Qt::gray));
}

// The two fallbacks differ. A press without an image keeps the picture already shown, here the
// hover blue, while a highlight without an image goes to the default grey, even though the mouse
// was released inside the button just before.
TEST_F(KXSmallViewsTest, ImageButtonFallsBackWhereAStateHasNoImage) {
    button.setPressedImage(QPixmap());
    button.setHightlightImage(QPixmap());
    kxSmallViewsEnter(&button);
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(kxSmallViewsShown(button), QColor(Qt::blue));  // keeps what it showed
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(5, 5));
    button.setHighlighted(true);
    EXPECT_EQ(kxSmallViewsShown(button), QColor(Qt::gray));

    // Without tracking the mouse no longer changes the state.
    button.setHighlighted(false);
    button.setTrackingEnabled(false);
    kxSmallViewsEnter(&button);
    // Asks for the state to be worked out again, so the 0 below holds both for the enter event and
    // for an explicit check.
    button.checkImageState();
    EXPECT_EQ(button.hoverState(), 0);
}

// A button is made hidden, often before its window's layout places it:
// the pointer over the spot it starts at does not make it hovered. Showing
// it under the pointer (Qt's enter event) does, and asking again once it is
// placed still looks where the pointer is.
TEST_F(KXSmallViewsTest, ImageButtonMadeWhereThePointerIsStartsNormal) {
    QWidget window;
    window.setGeometry(300, 300, 120, 60);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCursor::setPos(window.mapToGlobal(QPoint(5, 5)));
    // The rest depends on the pointer really being there, so a platform that does not move it
    // stops the test here and not at a misleading state check.
    ASSERT_EQ(QCursor::pos(), window.mapToGlobal(QPoint(5, 5)));

    // A new child widget starts at its parent's top left corner, 100 by 30 in size, so the pointer
    // at (5, 5) is already over it although it is still hidden.
    KXHoverImageButton made(&window);
    made.setDefaultImage(kxSmallViewsSwatch(Qt::gray));
    made.setHoverImage(kxSmallViewsSwatch(Qt::blue));
    EXPECT_EQ(made.hoverState(), 0);
    EXPECT_EQ(kxSmallViewsShown(made), QColor(Qt::gray));

    made.setGeometry(0, 0, 40, 40);
    made.show();
    kxSmallViewsEnter(&made);
    EXPECT_EQ(made.hoverState(), 1);
    kxSmallViewsLeave(&made);
    // The leave event did not move the pointer, which is still at (5, 5) inside the 40 by 40
    // button. Looking at the real position therefore gives hovered again.
    made.updateTrackingAreas();
    EXPECT_EQ(made.hoverState(), 1);
    // The pointer is shared by every test in the program, so it goes back to the corner.
    QCursor::setPos(0, 0);
}

// Adds the conditions one at a time: the show flag and a count of 5 are not enough, nor is an
// image without a rectangle. The text stays empty as well while the image is missing.
TEST_F(KXSmallViewsTest, BadgeTextAndWhenABadgeIsDrawn) {
    button.setShowBadge(true);
    button.setBadgenum(5);
    EXPECT_FALSE(button.drawsBadge());  // no badge image yet
    EXPECT_EQ(button.badgeText(), "");
    button.setBadgeImage(kxSmallViewsSwatch(Qt::red));
    EXPECT_FALSE(button.drawsBadge());  // empty rectangle
    button.setBadgeRect(QRect(24, 0, 16, 16));
    ASSERT_TRUE(button.drawsBadge());
    // Both sides of each limit: zero and negative counts give no text, 99 is the last count
    // written out and 100 turns into "99+".
    const std::pair<int, const char*> counts[] = {{0, ""}, {-2, ""}, {1, "1"}, {99, "99"}, {100, "99+"}};
    for (const auto& [count, text] : counts) {
        button.setBadgenum(count);
        EXPECT_EQ(button.badgeText(), QString::fromLatin1(text)) << count;
    }
    // The loop leaves the count at 100, so a badge is drawn. It covers x 24 to 39 and y 0 to 15:
    // (38, 2) is in its top right corner and (4, 30) is outside it, where the default image shows.
    const QImage drawn = button.grab().toImage();
    EXPECT_EQ(drawn.pixelColor(38, 2), QColor(Qt::red));  // the badge over the image
    EXPECT_EQ(drawn.pixelColor(4, 30), QColor(Qt::gray));
}

TEST(KXRoundedHeadImageTest, RoundedPicturesKeepTheirCornersTransparent) {
    QImage square(40, 40, QImage::Format_ARGB32);
    square.fill(Qt::blue);
    const QImage disc = KXRoundedHeadImage::createRoundedRectImageNOline(square);
    ASSERT_EQ(disc.size(), QSize(40, 40));
    EXPECT_EQ(disc.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(disc.pixelColor(39, 39).alpha(), 0);
    // The middle of this pixel is 15.5 from the centre both ways, about 21.9 in a straight line,
    // which is more than the disc's radius of 20.
    EXPECT_EQ(disc.pixelColor(4, 4).alpha(), 0);  // outside the disc
    EXPECT_EQ(disc.pixelColor(20, 20), QColor(Qt::blue));
    // Not compared with 255, which leaves room for a softened edge.
    EXPECT_GT(disc.pixelColor(20, 1).alpha(), 200);  // the disc reaches the edge

    const QImage corners = KXRoundedHeadImage::createRoundedImage(square);
    EXPECT_EQ(corners.pixelColor(0, 0).alpha(), 0);
    // With a radius of 5 the rounding is centred on (5, 5), so this pixel is well inside, while
    // the same pixel of the full disc above is clear.
    EXPECT_EQ(corners.pixelColor(4, 4).alpha(), 255);  // only radius 5

    const QImage bordered = KXRoundedHeadImage::createRoundedRectImage(square);
    EXPECT_EQ(bordered.pixelColor(0, 0).alpha(), 0);
    EXPECT_NE(bordered.pixelColor(20, 0), QColor(Qt::blue));  // the border line

    QImage wide(100, 60, QImage::Format_ARGB32);
    wide.fill(Qt::red);
    // The side of the result is the shorter side of the picture: 100 by 60 gives 60 by 60.
    EXPECT_EQ(KXRoundedHeadImage::createRoundedRectImageNOline(wide).size(), QSize(60, 60));
    EXPECT_TRUE(KXRoundedHeadImage::createRoundedRectImageNOline(QImage()).isNull());

    const QPixmap shown = KXRoundedHeadImage::imageFromCGImageRef(disc);
    EXPECT_EQ(KXRoundedHeadImage::nsImageToCGImageRef(shown).pixelColor(20, 20), QColor(Qt::blue));
    EXPECT_TRUE(KXRoundedHeadImage::nsImageToCGImageRef(QPixmap()).isNull());
}

// The windows' discs: the picture's centred square (a wide picture is not
// squeezed), or the stand-in, at the side asked and the device pixel ratio,
// clear outside the disc.
TEST(KXRoundedHeadImageTest, DiscsShowThePicturesCentredSquareOrTheStandInWithClearCorners) {
    QImage square(40, 40, QImage::Format_ARGB32);
    square.fill(Qt::blue);
    // Red left and right of its centred square.
    QImage wide(100, 60, QImage::Format_ARGB32);
    wide.fill(Qt::red);
    // The centred square of a 100 by 60 picture starts at (100 - 60) / 2 = 20, so columns 20 to 79
    // are blue. Squeezing the whole width into the disc would bring red in at both sides and fail
    // the colour check.
    for (int y = 0; y < 60; ++y)
        for (int x = 20; x < 80; ++x) wide.setPixelColor(x, y, Qt::blue);
    const struct {
        const char* name;
        QImage picture;
        QString standIn;
        qreal ratio;
    } cases[] = {
        {"a square picture", square, QString(), 1.0},   {"at twice the pixels", square, QString(), 2.0},
        {"a wide picture", wide, QString(), 1.0},       {"a name's stand-in", QImage(), QStringLiteral("Zoë"), 1.0},
        {"the default head", QImage(), QString(), 2.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QPixmap disc = KXRoundedHeadImage::discOrPlaceholder(c.picture, c.standIn, 48, c.ratio);
        // The pixmap's size counts device pixels: a side of 48 at ratio 2 is 96 by 96, and the
        // ratio stored in it makes it 48 wide again when drawn.
        ASSERT_EQ(disc.size(), QSize(48, 48) * c.ratio);
        EXPECT_EQ(disc.devicePixelRatio(), c.ratio);
        const QImage pixels = disc.toImage();
        EXPECT_TRUE(kxtest::drawnAsDisc(pixels, pixels.rect(), kxtest::opaque()));
        if (!c.picture.isNull()) {
            EXPECT_TRUE(kxtest::drawnAsDisc(pixels, pixels.rect(), kxtest::nearColour(Qt::blue, 8)));
        }
        EXPECT_EQ(pixels.pixelColor(0, 0).alpha(), 0);
    }
    // Unlike discOrPlaceholder, disc has nothing to draw in place of a missing picture and returns
    // a null pixmap.
    EXPECT_TRUE(KXRoundedHeadImage::disc(QImage(), 48).isNull());
}

TEST(KXCustomMenuTest, RowsHighlightWithTheirLabelsAndTheWindowStaysBorderless) {
    KXCornersView rows;
    rows.resize(200, 82);
    // The rows belong to their parent view and the label to its row, so nothing here is deleted by
    // hand.
    auto* first = new KXCustomHightMenuView(&rows);
    first->setGeometry(0, 0, 200, 41);
    auto* label = new QLabel(QStringLiteral("alice"), first);
    first->setTextField(label);
    first->setNodeItem(std::string("alice"));
    auto* second = new KXCustomHightMenuView(&rows);
    second->setGeometry(0, 41, 200, 41);

    EXPECT_TRUE(rows.selectedRows().empty());
    // The lower row is highlighted first, so the order checked below can only come from the rows'
    // positions.
    second->setHighlighted(true);
    first->setHighlighted(true);
    EXPECT_EQ(label->foregroundRole(), QPalette::HighlightedText);
    // Must stop the test on a wrong size, because front() on an empty list is undefined.
    ASSERT_EQ(rows.selectedRows().size(), 2u);
    EXPECT_EQ(rows.selectedRows().front(), first);  // top to bottom
    // The label was never laid out and keeps the default width of 100, so x 150 shows the row's
    // own background.
    EXPECT_EQ(first->grab().toImage().pixelColor(150, 20), first->palette().color(QPalette::Highlight));
    first->setHighlighted(false);
    EXPECT_EQ(label->foregroundRole(), QPalette::WindowText);
    // any_cast needs the exact type stored, which is why a std::string and not a bare literal was
    // set above.
    EXPECT_EQ(std::any_cast<std::string>(first->nodeItem()), "alice");

    // The flags passed in ask for a title, yet the window must still come out frameless.
    KXCustomMenuWindow window(QRect(10, 20, 200, 82), Qt::Window | Qt::WindowTitleHint);
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(window.geometry(), QRect(10, 20, 200, 82));
}

TEST(KXContentButtonTest, ShowsItsAlternateContentsWhileHeld) {
    KXContentButton button;
    button.setText(QStringLiteral("Send"));
    button.setAlternateTitle(QStringLiteral("Sending"));
    EXPECT_EQ(button.shownTitle(), "Send");
    // setDown changes the pressed look without a mouse event, so the title must follow the
    // button's down state and not a click.
    button.setDown(true);
    EXPECT_EQ(button.shownTitle(), "Sending");
    button.setDown(false);
    EXPECT_EQ(button.shownTitle(), "Send");
}

TEST(KXOpenPanelTest, CancelButtonTitleWithANullTitleIsEmpty) {
    QFileDialog panel;
    auto cancelText = [&panel] {
        auto* box = panel.findChild<QDialogButtonBox*>();
        QPushButton* cancel = box ? box->button(QDialogButtonBox::Cancel) : nullptr;
        return cancel ? cancel->text() : QStringLiteral("<none>");
    };
    NSOpenPanelExtension::setCancelButtonTitle(panel, QStringLiteral("Close"));
    EXPECT_EQ(cancelText(), "Close");
    NSOpenPanelExtension::setCancelButtonTitle(panel, QString());
    EXPECT_EQ(cancelText(), "");
    panel.open();  // not modal: returns at once
    EXPECT_TRUE(panel.isVisible());
    // Showing the panel must not bring the standard title back over the empty one.
    EXPECT_EQ(cancelText(), "");
    panel.close();
}

TEST(KXBaseViewTest, FillsARoundedPanelWithTransparentCorners) {
    KXBaseView view;
    view.resize(60, 30);
    const QImage drawn = view.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // An opaque light grey inside, to the edges between the corners.
    for (const QPoint inside : {QPoint(30, 15), QPoint(30, 0), QPoint(0, 15), QPoint(59, 15), QPoint(30, 29)})
        EXPECT_EQ(drawn.pixel(inside), qRgba(238, 238, 237, 255)) << inside.x() << "," << inside.y();
    // Rounded with a radius of 5: each corner pixel left clear, the one two
    // pixels in along the diagonal already covered.
    for (const QPoint corner : {QPoint(0, 0), QPoint(59, 0), QPoint(0, 29), QPoint(59, 29)}) {
        EXPECT_EQ(qAlpha(drawn.pixel(corner)), 0) << corner.x() << "," << corner.y();
    }
    // The middle of this pixel is about 3.5 from the rounding's centre at (5, 5), inside the
    // radius of 5; that of the corner pixel is about 6.4 away, outside it.
    EXPECT_GT(qAlpha(drawn.pixel(2, 2)), 0);
}

}  // namespace
