// The log lays its text out without shaping where the script needs none
// (the document's default font), and an own bubble's natural width is
// measured the same way: a short own message stays on one line whatever
// its kerning pairs or ligatures would have made of it. A sender's name
// that wraps keeps 1.8 points between its lines.
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFont>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "app/chat/kxmessagecontroller.h"
#include "app/chat/widgets/kxmessagetextview.h"
#include "platform/testmainloop.h"
#include "tests/app/chat/widgets/kxshownlogtestsupport.h"

namespace {

KXMessageData kxLogFontMessage(const QString& body) {
    KXMessageData message;
    message.setMsgContent(body.toStdString());
    message.setIsSendFromSelf(true);
    message.setJid(std::string("peer@kx.test"));
    return message;
}

TEST(MessageLogFontTest, OwnBubblesStayOnOneLineWithTheLogsFont) {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    KXShownMessageLog log(QSize(700, 400));
    KXMessageController& controller = log.controller;
    KXMessageTextView& view = log.view;
    const QStringList bodies{QStringLiteral("AVAVAVAV To Ty Wa Yo LT"), QStringLiteral("office affine ffl fi"),
                             QStringLiteral("WAVE TAVERN AWAY"), QString::fromUtf8("你好 AV 世界 To")};
    for (const QString& body : bodies) controller.addMessage(kxLogFontMessage(body));
    QApplication::processEvents();
    EXPECT_EQ(view.document()->defaultFont().styleStrategy() & QFont::PreferNoShaping, QFont::PreferNoShaping);
    int seen = 0;
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().intProperty(KXMessageController::kKindProperty) != KXMessageController::OwnBubble ||
            block.text().isEmpty())
            continue;
        SCOPED_TRACE(block.text().toStdString());
        ++seen;
        // Placed at its natural width against the right edge, on one line.
        EXPECT_GT(block.blockFormat().leftMargin(), 15);
        EXPECT_EQ(block.layout()->lineCount(), 1);
    }
    EXPECT_EQ(seen, bodies.size());
}

// A group line from a colleague whose name is longer than the log is wide:
// the name line above the bubble wraps, and each of its lines stands 1.8
// points below the one before it.
TEST(MessageLogFontTest, ANameThatWrapsHasItsLineSpacing) {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    KXShownMessageLog log(QSize(220, 400));
    KXMessageController& controller = log.controller;
    KXMessageTextView& view = log.view;
    KXMessageData message;
    message.setMsgContent(std::string("hello"));
    message.setChatType(2);
    message.setJid(std::string("10001@group.kx.test"));
    message.setSenderjid(std::string("alexandra@kx.test"));
    message.setFromUsrName(std::string("Alexandra Konstantinopoulou of the Northern Regional Sales Office"));
    controller.addMessage(message);
    QApplication::processEvents();
    int names = 0;
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().intProperty(KXMessageController::kKindProperty) != KXMessageController::NameLine)
            continue;
        ++names;
        const QTextLayout* layout = block.layout();
        ASSERT_GE(layout->lineCount(), 2) << "the name does not wrap";
        // The same text in the same font, wrapped without the spacing.
        QTextDocument plain;
        plain.setDefaultFont(view.document()->defaultFont());
        plain.setTextWidth(60);
        QTextCursor(&plain).insertText(block.text(), block.begin().fragment().charFormat());
        plain.documentLayout()->documentSize();  // laid out now
        const QTextLayout* plainLayout = plain.begin().layout();
        ASSERT_GE(plainLayout->lineCount(), 2);
        const qreal plainStep = plainLayout->lineAt(1).y() - plainLayout->lineAt(0).y();
        for (int i = 1; i < layout->lineCount(); ++i)
            EXPECT_NEAR(layout->lineAt(i).y() - layout->lineAt(i - 1).y(), plainStep + 1.8, 0.05) << "line " << i;
    }
    EXPECT_EQ(names, 1);
}

}  // namespace
