// The application's style shows the standard icons it reads itself exactly
// as the base style does: the same sizes, and the same pixels at those
// sizes and between them, in every mode and both directions; the other
// icons are the base style's. The test runs without an icon theme, on a
// screen of one device pixel per pixel: where the style reads them. Every
// kind of control that takes the keyboard shows the focus mark.
#include <QApplication>
#include <QCheckBox>
#include <QIcon>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTabBar>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "app/common/widgets/kxfocusmark.h"
#include "app/common/widgets/kxhoverimagebutton.h"
#include "app/shell/widgets/kxapplicationstyle.h"

namespace {

TEST(KXApplicationStyle, IconsItReadsLookAsTheBaseStyleMakesThem) {
    const QString name = QApplication::style()->name();
    KXApplicationStyle style(QStyleFactory::create(name));
    const std::unique_ptr<QStyle> base(QStyleFactory::create(name));
    for (const auto icon : {QStyle::SP_LineEditClearButton, QStyle::SP_ToolBarHorizontalExtensionButton,
                            QStyle::SP_ToolBarVerticalExtensionButton, QStyle::SP_DialogOkButton}) {
        for (const auto direction : {Qt::LeftToRight, Qt::RightToLeft}) {
            SCOPED_TRACE(testing::Message() << "icon " << icon << ", direction " << direction);
            QStyleOption option;
            option.direction = direction;
            const QIcon ours = style.standardIcon(icon, &option);
            const QIcon theirs = base->standardIcon(icon, &option);
            ASSERT_FALSE(ours.isNull());
            // Made once, not by the base style at each call.
            EXPECT_EQ(ours.cacheKey(), style.standardIcon(icon, &option).cacheKey());
            EXPECT_EQ(ours.availableSizes(), theirs.availableSizes());
            QList<QSize> sizes = theirs.availableSizes();
            sizes << QSize(12, 12) << QSize(16, 16) << QSize(24, 24);
            for (const QSize& size : sizes)
                for (const auto mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected}) {
                    SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height() << ", mode " << mode);
                    EXPECT_EQ(ours.pixmap(size, mode).toImage(), theirs.pixmap(size, mode).toImage());
                }
        }
    }
}

TEST(KXApplicationStyle, TheBaseStylesIconsAreMadeOnceSoTheirDrawnCopiesAreFoundAgain) {
    // What a file dialog asks for each time one opens. A new icon at each
    // call meant new pixmaps, and each drawing of them added copies to the
    // icons' shared cache: the same picture once more per dialog.
    const QString name = QApplication::style()->name();
    KXApplicationStyle style(QStyleFactory::create(name));
    const std::unique_ptr<QStyle> base(QStyleFactory::create(name));
    for (const auto icon :
         {QStyle::SP_FileDialogBack, QStyle::SP_FileDialogToParent, QStyle::SP_FileDialogNewFolder,
          QStyle::SP_FileDialogListView, QStyle::SP_FileDialogDetailedView, QStyle::SP_DialogOpenButton,
          QStyle::SP_DialogCancelButton, QStyle::SP_DirIcon, QStyle::SP_FileIcon, QStyle::SP_DriveHDIcon,
          QStyle::SP_ArrowBack, QStyle::SP_ArrowForward}) {
        for (const auto direction : {Qt::LeftToRight, Qt::RightToLeft}) {
            SCOPED_TRACE(testing::Message() << "icon " << icon << ", direction " << direction);
            QStyleOption option;
            option.direction = direction;
            const QIcon first = style.standardIcon(icon, &option);
            const QIcon again = style.standardIcon(icon, &option);
            ASSERT_FALSE(first.isNull());
            EXPECT_EQ(first.cacheKey(), again.cacheKey());
            for (const int side : {16, 24}) {
                const QPixmap drawn = first.pixmap(side);
                EXPECT_EQ(drawn.cacheKey(), again.pixmap(side).cacheKey()) << side;
                EXPECT_EQ(drawn.toImage(), base->standardIcon(icon, &option).pixmap(side).toImage()) << side;
            }
        }
    }
    // Each direction keeps its own.
    QStyleOption leftToRight, rightToLeft;
    leftToRight.direction = Qt::LeftToRight;
    rightToLeft.direction = Qt::RightToLeft;
    EXPECT_NE(style.standardIcon(QStyle::SP_ArrowBack, &leftToRight).cacheKey(),
              style.standardIcon(QStyle::SP_ArrowBack, &rightToLeft).cacheKey());
}

}  // namespace

// Every kind of control the windows let take the keyboard shows the focus
// mark (the palette's highlight) while it has the focus, and none without
// it: push buttons flat, plain and drawn by a style sheet, a tab, a check
// box, an image button, a field without a frame, and the lists and text
// views marked around.
TEST(KXApplicationStyle, EveryControlShowsTheFocusMarkWhileItHasTheFocus) {
    const QString name = QApplication::style()->name();
    QApplication::setStyle(new KXApplicationStyle(QStyleFactory::create(name)));
    const QColor highlight = QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight);
    const auto marked = [&](QWidget* control) {
        const QImage picture = control->grab().toImage();
        int count = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (picture.pixelColor(x, y) == highlight) ++count;
        return count;
    };
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* flat = new QPushButton(QStringLiteral("Flat"));
    flat->setFlat(true);
    auto* sheet = new QPushButton(QStringLiteral("Chat"));
    sheet->setStyleSheet(QStringLiteral("QPushButton { color: white; background: #3c8ce6; border: none; }"));
    auto* tabs = new QTabBar;
    tabs->addTab(QStringLiteral("Chat"));
    tabs->addTab(QStringLiteral("Members"));
    tabs->setStyleSheet(QStringLiteral("QTabBar::tab { min-width: 60px; }"));
    auto* image = new KXHoverImageButton;
    image->setFixedSize(40, 40);
    auto* list = new QListView;
    kxMarkFocusAround(list);
    auto* text = new QTextEdit;
    kxMarkFocusAround(text);
    auto* bare = new QLineEdit(QStringLiteral("zhangsan"));
    bare->setFrame(false);
    bare->setReadOnly(true);
    const std::vector<std::pair<const char*, QWidget*>> controls = {
        {"flat button", flat},
        {"button", new QPushButton(QStringLiteral("OK"))},
        {"style sheet", sheet},
        {"tab", tabs},
        {"check box", new QCheckBox(QStringLiteral("Save password"))},
        {"image button", image},
        {"list", list},
        {"text view", text},
        {"field without a frame", bare},
    };
    for (const auto& [what, control] : controls) {
        control->setFocusPolicy(Qt::StrongFocus);
        layout->addWidget(control);
    }
    auto* elsewhere = new QLineEdit;
    layout->addWidget(elsewhere);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    for (const auto& [what, control] : controls) {
        SCOPED_TRACE(what);
        elsewhere->setFocus();
        QApplication::processEvents();
        EXPECT_EQ(marked(control), 0) << "a mark without the focus";
        control->setFocus();
        QApplication::processEvents();
        ASSERT_TRUE(control->hasFocus());
        EXPECT_GE(marked(control), 40) << "no mark with the focus";
    }
    QApplication::setStyle(QStyleFactory::create(name));
}
