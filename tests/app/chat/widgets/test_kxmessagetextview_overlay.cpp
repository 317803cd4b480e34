// The chat log's view offscreen: where a range of the log begins (its part
// of the first line it stands on, as the caret places its ends), for
// others' and own bubbles and a wrapped one; and the view's own flag.
#include <QApplication>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "app/chat/kxchatimagehelper.h"
#include "app/chat/kxmessagecontroller.h"
#include "app/chat/widgets/kxmessagetextview.h"
#include "app/storage/kxmessagedata.h"
#include "platform/testmainloop.h"
#include "tests/app/chat/kxmessagelogtestsupport.h"
#include "tests/support/temphome.h"

namespace {

// Only text, side and sender are filled in. The self flag picks the bubble's side, and the tests
// below rely on an own bubble standing against the right edge.
KXMessageData kxOverlayMessage(const QString& body, bool self) {
    KXMessageData message;
    message.setMsgContent(body.toStdString());
    message.setIsSendFromSelf(self);
    message.setJid(std::string("peer@kx.test"));
    return message;
}

class MessageTextOverlayTest : public ::testing::Test {
protected:
    // The view gets a fixed size and is shown before any message is added, because the rectangles
    // compared below depend on the viewport's width and on where lines wrap.
    void SetUp() override {
        folder = std::make_unique<TempFolder>("kx-chatoverlay");
        KXChatImageHelper::setAccountFolder(QString::fromStdString(folder->path()) + "/");
        kxPinMessageLogClock(controller);
        controller.setPendingSource([] { return QSet<QString>(); });
        view.setMessageController(&controller);
        view.resize(500, 300);
        view.show();
    }
    // The folder setting is static and would outlive the fixture, whose temporary folder goes with
    // it.
    void TearDown() override { KXChatImageHelper::setAccountFolder(QString()); }

    // The caret's rectangle at a position, in document coordinates.
    QRectF caret(int position) const {
        // cursorRect() answers in viewport coordinates, so the scroll offsets are added back: a
        // caret at y 10 with the log scrolled by 120 is at 130 in the document.
        QTextCursor cursor(view.document());
        cursor.setPosition(position);
        return QRectF(view.cursorRect(cursor))
            .translated(view.horizontalScrollBar()->value(), view.verticalScrollBar()->value());
    }
    // The index serves directly as a cursor position. The first match wins, and a missing text
    // gives -1.
    int positionOf(const QString& text) const { return int(view.document()->toPlainText().indexOf(text)); }

    // Members are destroyed in reverse order, so the view goes before the controller it points to,
    // and both go before the main loop.
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    std::unique_ptr<TempFolder> folder;
    KXMessageController controller;
    KXMessageTextView view;
};

TEST_F(MessageTextOverlayTest, ARangeBeginsWhereTheCaretPlacesItsEndsOnItsFirstLine) {
    const QString words = QString(QStringLiteral("wrapping words ")).repeated(30);
    controller.addMessage(kxOverlayMessage(QStringLiteral("hello world"), false));
    controller.addMessage(kxOverlayMessage(QStringLiteral("mine"), true));
    controller.addMessage(kxOverlayMessage(words, false));
    QApplication::processEvents();  // the bubbles placed
    // The caret's rectangle is in whole pixels while the overlay's is fractional, so the two may
    // differ by rounding.
    const qreal tolerance = 1.5;

    struct Case {
        const char* what;
        QString text;
        int offset, length;
    };
    const Case cases[] = {
        {"a word of others' line", QStringLiteral("hello world"), 6, 5},
        {"a whole own line, against the right edge", QStringLiteral("mine"), 0, 4},
        {"the caret's place", QStringLiteral("hello world"), 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int position = positionOf(c.text) + c.offset;
        // Catches a text that was not found: -1 + 6 is 5, which is below the offset 6.
        ASSERT_GE(position, c.offset);
        const QRectF rect = KXBubbleTextBlock::overlayRectForRange(position, c.length, view);
        const QRectF from = caret(position), to = caret(position + c.length);
        EXPECT_NEAR(rect.left(), from.left(), tolerance);
        // The end is measured at the left edge of the caret there, so the caret's own width does
        // not count. For offset 6 and length 5 that is the caret at 11, after "world".
        EXPECT_NEAR(rect.right(), to.left(), tolerance);
        EXPECT_NEAR(rect.top(), from.top(), tolerance);
        EXPECT_NEAR(rect.height(), from.height(), tolerance);
        // An empty range has exactly no width but keeps the line's height, so it differs from the
        // null rectangle of a range outside the text.
        EXPECT_EQ(rect.width() == 0, c.length == 0);
    }
    const qreal text = view.viewport()->width() - 2 * view.document()->documentMargin();
    EXPECT_GT(KXBubbleTextBlock::overlayRectForRange(positionOf(QStringLiteral("mine")), 4, view).left(), text / 2);

    // A wrapped line: only its first line, up to that line's end.
    const int start = positionOf(words);
    const QTextBlock block = view.document()->findBlock(start);
    ASSERT_GT(block.layout()->lineCount(), 2);
    // Its textLength() counts from the block's start, so adding it to start gives the second
    // line's first position.
    const QTextLine first = block.layout()->lineAt(0);
    const QRectF wrapped = KXBubbleTextBlock::overlayRectForRange(start, int(words.size()), view);
    EXPECT_NEAR(wrapped.left(), caret(start).left(), tolerance);
    EXPECT_NEAR(wrapped.top(), caret(start).top(), tolerance);
    EXPECT_NEAR(wrapped.height(), caret(start).height(), tolerance);
    EXPECT_LE(wrapped.bottom(), caret(start + first.textLength()).top() + tolerance);      // the second line's start
    EXPECT_GE(wrapped.right(), caret(start + first.textLength() - 1).left() - tolerance);  // its last character
    EXPECT_LE(wrapped.right(), view.document()->textWidth());
    // The same range ending on its first line ends where that text ends.
    const QRectF part = KXBubbleTextBlock::overlayRectForRange(start, 8, view);
    EXPECT_NEAR(part.right(), caret(start + 8).left(), tolerance);
    EXPECT_LT(part.right(), wrapped.right());

    // Ranges outside the text.
    const int end = view.document()->characterCount() - 1;
    // In turn: before the text, empty but past the end, starting at the end and running one over,
    // and a length whose sum with the position overflows an int.
    const std::pair<int, int> outside[] = {{-1, 1}, {end + 1, 0}, {end, 1}, {1, 0x7fffffff}};
    for (const auto& [position, length] : outside) {
        SCOPED_TRACE(position);
        EXPECT_TRUE(KXBubbleTextBlock::overlayRectForRange(position, length, view).isNull());
    }
}

TEST_F(MessageTextOverlayTest, TheDisplayedFlagIsKeptAsSet) {
    // SetUp() has already shown the view, so showing alone does not raise the flag.
    EXPECT_FALSE(view.isdisplayed());
    view.setIsdisplayed(true);
    controller.clearAllMessage();  // another document shown
    view.hide();
    EXPECT_TRUE(view.isdisplayed());
    view.setIsdisplayed(false);
    view.show();
    EXPECT_FALSE(view.isdisplayed());
}

}  // namespace
