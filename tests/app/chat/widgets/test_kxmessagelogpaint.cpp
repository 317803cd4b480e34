// The log's bubbles paint from the block found on the document's last paint
// and step from there: after jumps across the log, an older page put above
// and a resize, what is painted is what a first paint of the same place
// (a hit test at the top edge) paints.
#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/chat/kxmessagecontroller.h"
#include "app/chat/widgets/kxmessagetextview.h"
#include "platform/testmainloop.h"
#include "tests/app/chat/widgets/kxshownlogtestsupport.h"

namespace {

KXMessageData kxLogPaintMessage(int n) {
    KXMessageData message;
    // Lengths vary so that bubbles differ in width and height.
    message.setMsgContent("message " + std::to_string(n) + std::string(std::size_t(n % 7) * 23, 'x'));
    message.setIsSendFromSelf(n % 3 == 0);
    message.setJid(std::string("peer@kx.test"));
    message.setMsgCreateTime(platform::Date{800000000.0 + 30.0 * n});
    return message;
}

TEST(MessageLogPaintTest, BubblesPaintTheSameFromTheLastPaintAsFromAFirstPaint) {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    KXShownMessageLog log(QSize(640, 420));
    KXMessageController& controller = log.controller;
    KXMessageTextView& view = log.view;
    for (int n = 100; n < 400; ++n) controller.loadHistoryMessage(kxLogPaintMessage(n), "peer@kx.test", 0);
    controller.scrollToBottom();
    QApplication::processEvents();
    QScrollBar* bar = view.verticalScrollBar();

    const auto checkPlace = [&](const char* place) {
        SCOPED_TRACE(place);
        QApplication::processEvents();
        view.viewport()->repaint();  // from the last paint's block
        const QImage stepped = view.viewport()->grab().toImage();
        view.document()->setProperty("kxFirstPaintedBlock", QVariant());
        view.viewport()->repaint();  // a first paint
        const QImage first = view.viewport()->grab().toImage();
        EXPECT_FALSE(stepped.isNull());
        EXPECT_TRUE(stepped == first);
    };
    checkPlace("the end");
    bar->setValue(bar->minimum());
    checkPlace("the top after the end");
    bar->setValue(bar->maximum() / 2 + 7);
    checkPlace("the middle");
    bar->setValue(bar->maximum());
    checkPlace("the end after the middle");
    std::vector<KXMessageData> older;
    for (int n = 0; n < 100; ++n) older.push_back(kxLogPaintMessage(n));
    controller.insertOlderMessages(older);
    checkPlace("an older page above");
    view.resize(900, 500);
    checkPlace("wider");
    bar->setValue(bar->minimum() + 3);
    checkPlace("the top, wider");
}

}  // namespace
