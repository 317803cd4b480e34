// The assembled chat pane offscreen: the real log and input behind the
// pane controller, and drops that reach the pane through the log's widgets.
#include "app/chat/widgets/kxchatviews.h"

#include <QApplication>
#include <QMimeData>
#include <QTextDocument>
#include <QUrl>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "app/chat/kxchattingviewcontroller.h"
#include "app/chat/widgets/kxchatinputview.h"
#include "app/chat/widgets/kxchattingview.h"
#include "app/chat/widgets/kxmessageinputview.h"
#include "app/chat/widgets/kxmessagetextview.h"
#include "app/main/kxmainwindowsending.h"
#include "app/main/kxrichtextcontent.h"
#include "app/storage/services/kxsessionitem.h"
#include "platform/testmainloop.h"

namespace {

class ChatViewsTest : public ::testing::Test {
protected:
    ChatViewsTest() : scope(loop) {
        kxchat::KXChattingViewController::Services services;
        services.toolBarServices.contact = [](const std::string&, std::uint64_t) { return nullptr; };
        services.toolBarServices.bigHeadImage = [](const std::string&) { return QImage(); };
        services.toolBarServices.currentJID = [] { return std::string("me@x"); };
        services.isLoggedIn = [] { return true; };
        controller = std::make_unique<kxchat::KXChattingViewController>(services);
        view.reset(kxMakeChattingView(*controller));
        view->resize(700, 700);
        view->show();
        input = view->inputPane()->findChild<KXChatInputView*>();
        log = view->logPane()->findChild<KXMessageTextView*>();
    }

    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope;
    std::unique_ptr<kxchat::KXChattingViewController> controller;
    std::unique_ptr<KXChattingView> view;
    KXChatInputView* input = nullptr;
    KXMessageTextView* log = nullptr;
};

TEST_F(ChatViewsTest, ThePaneParksTheUnsentInputAndTheLogAcrossSessions) {
    ASSERT_TRUE(input);
    ASSERT_TRUE(log);
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));

    auto a = std::make_shared<KXSessionItem>();
    a->setJid(std::string("a@x"));
    KXMessageData first;
    first.setMsgContent(std::string("hello from a"));
    first.setJid(std::string("a@x"));
    first.setMsgCreateTime(platform::Date{800000000});
    a->messageArray().push_back(first);
    auto b = std::make_shared<KXSessionItem>();
    b->setJid(std::string("b@x"));

    controller->setChatItem(a);
    EXPECT_TRUE(log->toPlainText().contains("hello from a"));
    input->messageInputView()->insertPlainText("draft for a");
    log->setFocus();
    controller->setChatItem(b);
    EXPECT_TRUE(input->messageInputView()->toPlainText().isEmpty());
    EXPECT_FALSE(log->toPlainText().contains("hello from a"));
    controller->setChatItem(a);
    EXPECT_EQ(input->messageInputView()->toPlainText(), "draft for a");
    EXPECT_TRUE(log->toPlainText().contains("hello from a"));
    // The typing place gets the focus on a later turn.
    EXPECT_FALSE(input->messageInputView()->hasFocus());
    loop.runPending();
    EXPECT_TRUE(input->messageInputView()->hasFocus());
}

TEST_F(ChatViewsTest, FilesDroppedOnTheLogTextReachThePane) {
    ASSERT_TRUE(log);
    // The widget a drop over the log lands on first: the log's viewport,
    // which must leave files to the pane.
    QWidget* target = view->childAt(log->viewport()->mapTo(view.get(), log->viewport()->rect().center()));
    ASSERT_TRUE(target);
    for (QWidget* w = target; w && w != view.get(); w = w->parentWidget()) {
        SCOPED_TRACE(w->metaObject()->className());
        EXPECT_FALSE(w->acceptDrops());
    }
    EXPECT_TRUE(view->acceptDrops());
}

class KXChatViewsTestSender : public KXTypingLogicDelegate {
public:
    bool onSendMessage(const KXRichTextContent& text) override {
        for (const KXRichTextFragment& fragment : text.fragments()) sent += fragment.text;
        return true;
    }
    std::string sent;
};

TEST_F(ChatViewsTest, ReturnInTheInputReachesTheMainWindowThroughThePane) {
    ASSERT_TRUE(input);
    KXChatViewsTestSender sender;
    controller->setTypingLogicDelegate(&sender);
    input->messageInputView()->insertPlainText("hello");
    QTest::keyClick(input->messageInputView(), Qt::Key_Return);
    loop.runPending();
    EXPECT_EQ(sender.sent, "hello");
    EXPECT_TRUE(input->messageInputView()->toPlainText().isEmpty());
}

}  // namespace
