// Emoticons stand on the text's baseline, in the chat log and in the input:
// painted beside letters without descenders, the lowest row of an
// emoticon's artwork is the lowest row of the letters
// (kxemoticontestsupport.h).
#include <QApplication>
#include <QImage>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "app/chat/kxemoticon.h"
#include "app/chat/kxmessagecontroller.h"
#include "app/chat/widgets/kxmessageinputview.h"
#include "app/chat/widgets/kxmessagetextview.h"
#include "platform/testmainloop.h"
#include "tests/app/chat/kxemoticontestsupport.h"
#include "tests/app/chat/kxmessagelogtestsupport.h"

namespace {

// The one line of emoticons painted in a view, checked to stand on the
// letters' baseline.
void kxExpectEmoticonOnBaseline(const QImage& painted) {
    const auto lines = kxEmoticonTextLines(painted);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].emoticonCount, 1);
    ASSERT_GE(lines[0].letterBottom, 0);
    EXPECT_NEAR(lines[0].emoticonBottom, lines[0].letterBottom, 1);
}

TEST(EmoticonBaselineTest, EmoticonsStandOnTheBaselineInTheLogAndTheInput) {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    const char* codes[] = {":)", "(L)", "T_T"};
    for (const char* code : codes) {
        SCOPED_TRACE(code);
        const auto emoticon = KXEmoticon::emoticonForCode(QString::fromLatin1(code));
        ASSERT_TRUE(emoticon);

        // The log: one message of letters and the emoticon, from each side.
        for (const bool own : {false, true}) {
            SCOPED_TRACE(own ? "own message" : "received message");
            KXMessageController controller;
            kxPinMessageLogClock(controller);
            KXMessageTextView view;
            view.setMessageController(&controller);
            view.resize(420, 200);
            view.show();
            KXMessageData message;
            message.setMsgContent(std::string("mm ") + code + " nun");
            message.setIsSendFromSelf(own);
            message.setJid(std::string("peer@kx.test"));
            message.setMsgCreateTime(platform::Date{800000000.0});
            controller.loadHistoryMessage(message, "peer@kx.test", 0);
            QApplication::processEvents();
            kxExpectEmoticonOnBaseline(view.viewport()->grab().toImage());
        }

        // The input: letters, the emoticon from the picker, letters.
        KXMessageInputView input;
        input.resize(420, 120);
        input.show();
        input.insertPlainText(QStringLiteral("mm "));
        input.insertEmoticon(*emoticon);
        input.insertPlainText(QStringLiteral(" nun"));
        QApplication::processEvents();
        kxExpectEmoticonOnBaseline(input.viewport()->grab().toImage());
    }
}

}  // namespace
