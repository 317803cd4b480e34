// Emoticons stand on the text's baseline, in the chat log and in the input:
// painted beside letters without descenders, the lowest row of an
// emoticon's artwork is the lowest row of the letters.
#include <QApplication>
#include <QImage>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "app/chat/kxemoticon.h"
#include "app/chat/kxmessagecontroller.h"
#include "app/chat/widgets/kxmessageinputview.h"
#include "app/chat/widgets/kxmessagetextview.h"
#include "platform/testmainloop.h"
#include "tests/app/chat/kxmessagelogtestsupport.h"

namespace {

// Where the emoticons and the letters of one painted line end: colourful
// pixels belong to the emoticons (the bubbles and the text are pale or
// grey), dark grey ones outside the emoticons' columns to the letters.
struct KXBaselineRows {
    int emoticonBottom = -1;
    int letterBottom = -1;
    int emoticonColumns = 0;
};

KXBaselineRows kxBaselineRowsOf(const QImage& painted) {
    const QImage image = painted.convertToFormat(QImage::Format_RGB32);
    std::vector<bool> emoticonColumn(std::size_t(image.width()), false);
    KXBaselineRows rows;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = QColor::fromRgb(image.pixel(x, y));
            if (c.hsvSaturation() > 120 && c.value() > 120) {
                emoticonColumn[std::size_t(x)] = true;
                rows.emoticonBottom = std::max(rows.emoticonBottom, y);
            }
        }
    }
    rows.emoticonColumns = int(std::count(emoticonColumn.begin(), emoticonColumn.end(), true));
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // An emoticon's dark outline may stand a column beside its colour.
            bool nearEmoticon = false;
            for (int dx = -2; dx <= 2; ++dx) {
                const int at = x + dx;
                if (at >= 0 && at < image.width() && emoticonColumn[std::size_t(at)]) nearEmoticon = true;
            }
            const QColor c = QColor::fromRgb(image.pixel(x, y));
            if (!nearEmoticon && c.hsvSaturation() < 60 && c.value() < 110)
                rows.letterBottom = std::max(rows.letterBottom, y);
        }
    }
    return rows;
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
            const KXBaselineRows rows = kxBaselineRowsOf(view.viewport()->grab().toImage());
            EXPECT_GE(rows.emoticonColumns, 10);
            ASSERT_GE(rows.letterBottom, 0);
            EXPECT_NEAR(rows.emoticonBottom, rows.letterBottom, 1);
        }

        // The input: letters, the emoticon from the picker, letters.
        KXMessageInputView input;
        input.resize(420, 120);
        input.setCursorWidth(0);
        input.show();
        input.insertPlainText(QStringLiteral("mm "));
        input.insertEmoticon(*emoticon);
        input.insertPlainText(QStringLiteral(" nun"));
        QApplication::processEvents();
        const KXBaselineRows rows = kxBaselineRowsOf(input.viewport()->grab().toImage());
        EXPECT_GE(rows.emoticonColumns, 10);
        ASSERT_GE(rows.letterBottom, 0);
        EXPECT_NEAR(rows.emoticonBottom, rows.letterBottom, 1);
    }
}

}  // namespace
