// The application's style shows the standard icons it reads itself exactly
// as the base style does: the same sizes, and the same pixels at those
// sizes and between them, in every mode and both directions; the other
// icons are the base style's. The test runs without an icon theme, on a
// screen of one device pixel per pixel: where the style reads them.
#include <QApplication>
#include <QIcon>
#include <QStyleFactory>
#include <QStyleOption>

#include <gtest/gtest.h>

#include <memory>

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
