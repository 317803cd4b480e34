// The log lays its text out without shaping where the script needs none
// (the document's default font), and an own bubble's natural width is
// measured the same way: a short own message stays on one line whatever
// its kerning pairs or ligatures would have made of it.
#include <QApplication>
#include <QFont>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "app/chat/kxmessagecontroller.h"
#include "app/chat/widgets/kxmessagetextview.h"
#include "platform/testmainloop.h"
#include "tests/app/chat/kxmessagelogtestsupport.h"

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
    KXMessageController controller;
    kxPinMessageLogClock(controller);
    KXMessageTextView view;
    view.setMessageController(&controller);
    view.resize(700, 400);
    view.show();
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

}  // namespace
