// The table-based list's node views, offscreen.
#include "app/chat/widgets/kxmessagenodeview.h"

#include <gtest/gtest.h>

namespace {

// Only the type, body and sender's name vary. The tests give the list a login name of "me", so the
// sender's name alone decides which side a message belongs to; no self flag is set here.
KXMessageData kxNodeTestMessage(std::uint32_t type, const std::string& body, const std::string& from) {
    KXMessageData message;
    message.setMessageType(type);
    message.setMsgContent(body);
    message.setFromUsrName(from);
    return message;
}

TEST(MessageNodeViewFactory, MakesAViewByMessageAndMarkerType) {
    KXBaseMessageLogicController::Services services;
    services.currentLoginUserName = [] { return std::string("me"); };
    KXBaseMessageLogicController list(services);
    list.setCellFactory(std::make_unique<KXMessageNodeViewFactory>());
    QWidget table;
    table.resize(600, 80);

    // Message types and marker types are separate number ranges: type 1 gets a view as a message,
    // while the marker call with 1 further down gives null.
    struct Case {
        std::uint32_t type;
        bool made;
    } cases[] = {{0, true}, {1, true}, {2, false}, {7, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto view = list.makeCell(&table, kxNodeTestMessage(c.type, "x", "me"), nullptr, false);
        EXPECT_EQ(view != nullptr, c.made);
    }
    EXPECT_TRUE(dynamic_cast<KXSpaceNodeView*>(list.makeCellFromDataType(0, &table, {}).get()));
    EXPECT_EQ(list.makeCellFromDataType(1, &table, {}), nullptr);
}

TEST(MessageNodeViewFactory, ATextNodeShowsTheBodyAsTextOnItsSide) {
    KXBaseMessageLogicController::Services services;
    services.currentLoginUserName = [] { return std::string("me"); };
    KXBaseMessageLogicController list(services);
    // The factory is called directly here, so the list is handed over as an argument and needs no
    // setCellFactory call.
    KXMessageNodeViewFactory factory;
    QWidget table;
    table.resize(600, 80);
    // The body holds tags and an entity on purpose. Were it read as rich text, toPlainText would
    // give back "bold & " and an image character, and the comparison below would fail.
    const std::string body = "<b>bold</b> &amp; <img src=x>";
    for (const char* from : {"me", "peer"}) {
        SCOPED_TRACE(from);
        auto made = factory.makeCellFromMessageData(kxNodeTestMessage(0, body, from), nullptr, &table, true, &list);
        auto* view = dynamic_cast<KXTextMessageView*>(made.get());
        ASSERT_TRUE(view);
        EXPECT_EQ(view->isFromSender(), std::string(from) == "me");
        EXPECT_EQ(view->textView()->toPlainText().toStdString(), body);
        EXPECT_EQ(view->tableCellView()->objectName(), "Messagecell");
        KXMessageContentView* content = view->msgContentView();
        // The content's geometry is in its parent's coordinates, so comparing it with the cell's
        // width and the head picture means something only with the cell as parent.
        ASSERT_EQ(content->parentWidget(), view->tableCellView());
        EXPECT_GT(content->width(), 0);
        // Own rows: the head picture against the right edge, the bubble to
        // its left; others' mirrored.
        const QRect head = view->headerImgView()->geometry();
        if (view->isFromSender()) {
            // QRect::right() is the last column inside the rectangle: in a cell 600 wide, a
            // picture flush with the edge has right() at 599.
            EXPECT_EQ(head.right(), view->tableCellView()->width() - 1);
            EXPECT_LT(content->geometry().right(), head.left());
        } else {
            EXPECT_EQ(head.left(), 0);
            EXPECT_GT(content->x(), head.right());
        }
        // The send-again button is made but not put into the cell.
        EXPECT_EQ(view->sendFailBtn()->parentWidget(), nullptr);
    }
}

}  // namespace
