// The assembled chat pane offscreen: the real log and input behind the
// pane controller, and drops that reach the pane through the log's widgets.
#include "app/chat/widgets/kxchatviews.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QTabWidget>
#include <QTextDocument>
#include <QUrl>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>

#include "app/chat/kxchattingviewcontroller.h"
#include "app/chat/kxrichtextcontent.h"
#include "app/chat/kxtextattachment.h"
#include "app/chat/widgets/kxchatinputview.h"
#include "app/chat/widgets/kxchattingview.h"
#include "app/chat/widgets/kxmessageinputview.h"
#include "app/chat/widgets/kxmessagetextview.h"
#include "app/common/kxnotificationobjects.h"
#include "app/common/widgets/kxhoverimagebutton.h"
#include "app/contacts/widgets/kxchatmemberview.h"
#include "app/storage/services/kxsessionitem.h"
#include "core/model/groupnode.h"
#include "platform/testmainloop.h"
#include "tests/support/temphome.h"

namespace {

// Runs a whole chat pane against stubbed services and drives it as a user would, with keys, focus
// and tab changes. Each test starts with a fresh controller and a shown view built on it; sessions
// go in through the controller, and results are read back from the input and log widgets or from a
// recording delegate. Focus and sending may happen in work queued on the test loop, so tests run
// the pending work before checking those results. Tests that depend on keyboard focus first wait
// until the window is active.
class ChatViewsTest : public ::testing::Test {
protected:
    ChatViewsTest() : scope(loop) {
        KXChattingViewController::Services services;
        // The stubs find no contact and give a null image, so the tool bar gets no real data from
        // the tests.
        services.toolBarServices.contact = [](const std::string&, std::uint64_t) { return nullptr; };
        services.toolBarServices.bigHeadImage = [](const std::string&) { return QImage(); };
        services.toolBarServices.currentJID = [] { return std::string("me@x"); };
        services.isLoggedIn = [] { return true; };
        controller = std::make_unique<KXChattingViewController>(services);
        view.reset(kxMakeChattingView(*controller));
        // Size and visibility matter: focus needs a shown widget, and childAt() in the drop test
        // needs real geometry and skips hidden children.
        view->resize(700, 700);
        view->show();
        // findChild() searches all levels and gives null when nothing matches, which is why the
        // tests assert these pointers before using them.
        input = view->inputPane()->findChild<KXChatInputView*>();
        log = view->logPane()->findChild<KXMessageTextView*>();
    }

    // Declaration order counts. The loop must exist before the scope that takes it, and members
    // are destroyed in reverse, so the view goes before the controller it was built on.
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope;
    std::unique_ptr<KXChattingViewController> controller;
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
    // The message is stored in the session before the session is opened, so its text can reach the
    // log only through setChatItem().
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
    // Moves the focus off the input, so that finding it there at the end proves that opening the
    // session brought it back.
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

// What the input held when a line was sent comes back whole (its picture
// too) in front of what was typed since, from a new paragraph; while
// another session is shown, into the parked input of its own.
TEST_F(ChatViewsTest, ALineNotSentComesBackWithItsPictureInFrontOfWhatWasTypedSince) {
    ASSERT_TRUE(input);
    auto a = std::make_shared<KXSessionItem>();
    a->setJid(std::string("a@x"));
    auto b = std::make_shared<KXSessionItem>();
    b->setJid(std::string("b@x"));
    controller->setChatItem(a);
    QImage picture(6, 4, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    input->messageInputView()->insertPlainText("sent ");
    input->messageInputView()->insertImage(picture);
    // Taken before clear() and put back twice below, so it has to keep its text and picture while
    // the live input changes.
    const platform::ObjectRef sent = controller->inputText();
    input->messageInputView()->clear();
    input->messageInputView()->insertPlainText("typed since");

    controller->putBackInput(a, sent);
    QTextDocument* document = input->messageInputView()->document();
    // An inline picture reads as U+FFFC in plain text and a paragraph break as a newline, so this
    // is "sent ", one placeholder, then the later text in its own paragraph.
    EXPECT_EQ(document->toPlainText(), QString("sent ") + QChar(0xfffc) + "\ntyped since");
    const std::vector<KXRichTextPiece> pieces = kxRichTextPieces(*document);
    // The placeholder alone would not show that the image data survived, so a piece with a
    // non-null image is looked for.
    const bool hasPicture = std::any_of(pieces.begin(), pieces.end(), [](const KXRichTextPiece& piece) {
        return piece.isAttachment && !piece.attachment.image.isNull();
    });
    EXPECT_TRUE(hasPicture) << "the picture came back";

    input->messageInputView()->clear();
    input->messageInputView()->insertPlainText("draft for a");
    // Opening b parks a's draft, so the put-back that follows has to change the parked input and
    // leave the visible one empty.
    controller->setChatItem(b);
    controller->putBackInput(a, sent);
    EXPECT_TRUE(input->messageInputView()->toPlainText().isEmpty()) << "b's input is not a's";
    controller->setChatItem(a);
    EXPECT_EQ(input->messageInputView()->toPlainText(), QString("sent ") + QChar(0xfffc) + "\ndraft for a");
}

TEST_F(ChatViewsTest, FilesDroppedOnTheLogTextReachThePane) {
    ASSERT_TRUE(log);
    // The widget a drop over the log lands on first: the log's viewport,
    // which must leave files to the pane.
    QWidget* target = view->childAt(log->viewport()->mapTo(view.get(), log->viewport()->rect().center()));
    ASSERT_TRUE(target);
    // Qt offers a drag to the innermost widget and then to its parents until one accepts drops.
    // One accepting widget on this path would take the files before the pane, so each is checked,
    // and the trace names the class that fails.
    for (QWidget* w = target; w && w != view.get(); w = w->parentWidget()) {
        SCOPED_TRACE(w->metaObject()->className());
        EXPECT_FALSE(w->acceptDrops());
    }
    EXPECT_TRUE(view->acceptDrops());
}

// Stands in for the main window and records what is sent. Texts are appended with no separator, so
// an empty string means that no text was sent in any earlier step either.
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

namespace {

TEST_F(ChatViewsTest, TypingOnTheMemberTabReachesNoInputAndSendsNothing) {
    ASSERT_TRUE(input);
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    KXChatViewsTestSender sender;
    controller->setTypingLogicDelegate(&sender);
    const auto group = [](const std::string& jid) {
        auto item = std::make_shared<KXSessionItem>();
        item->setJid(jid);
        item->setChatType(2);
        item->setDetilNode(GroupNode::init());
        return item;
    };
    // Keys as the window gets them: to whatever has the focus.
    const auto type = [this](const char* text) {
        // Sending keys to the window instead of a widget lets Qt route them by focus; aimed at the
        // input, they would arrive there whatever had the focus.
        for (const char* key = text; *key; ++key) QTest::keyClick(view->windowHandle(), *key);
        QTest::keyClick(view->windowHandle(), Qt::Key_Return);
        loop.runPending();
    };
    const auto inChatTab = [this] {
        // There may be no focus widget at all, which counts as being outside the chat tab.
        QWidget* focused = QApplication::focusWidget();
        return focused && view->chatView()->isAncestorOf(focused);
    };

    controller->setChatItem(group("g1"));
    loop.runPending();
    ASSERT_TRUE(input->messageInputView()->hasFocus());
    view->tabview()->setCurrentWidget(view->memberView());
    EXPECT_FALSE(inChatTab());
    type("unseen");
    // Another group opened while the member tab stays chosen: the input
    // behind it is not given the focus either.
    controller->setChatItem(group("g2"));
    // Gives a focus change queued by opening g2 the chance to happen; without this the checks
    // below could pass too early.
    loop.runPending();
    EXPECT_EQ(view->tabview()->currentWidget(), view->memberView());
    EXPECT_FALSE(inChatTab());
    type("still unseen");
    // Covers both rounds: each ended with Return, so text that had reached an input would have
    // been sent and recorded here.
    EXPECT_EQ(sender.sent, "");
    EXPECT_TRUE(input->messageInputView()->toPlainText().isEmpty());

    // Back on the chat tab the typing goes to the input again.
    view->tabview()->setCurrentWidget(view->chatView());
    // Checked before any pending work is run, so the tab change itself must move the focus, unlike
    // opening a session.
    EXPECT_TRUE(input->messageInputView()->hasFocus());
    type("hello");
    EXPECT_EQ(sender.sent, "hello");
}

}  // namespace

namespace {

TEST_F(ChatViewsTest, AfterAPictureIsChosenTheTypingGoesOnInTheInput) {
    ASSERT_TRUE(input);
    TempFolder folder("kx-chatviews-picture");
    const QString path = QString::fromStdString(folder.path() + "/chosen.png");
    QImage picture(12, 8, QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(path, "PNG"));
    // Something else of the window has the focus, as the search field does.
    auto* search = new QLineEdit(view.get());
    // A child added to a window already on screen stays hidden until shown, and a hidden field
    // could not take the focus. The view owns it as its parent.
    search->show();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    search->setFocus();
    ASSERT_TRUE(search->hasFocus());

    // The click has to return with the chooser still open, since the test goes on to fill it in
    // from here.
    input->imageFileButton()->click();
    QFileDialog* chooser = input->messageInputView()->imageFileDialog();
    ASSERT_TRUE(chooser);
    chooser->selectFile(path);
    // accept() is protected in QFileDialog, so it is called by name through the meta-object.
    QMetaObject::invokeMethod(chooser, "accept");
    QApplication::processEvents();
    loop.runPending();
    // The window comes back to the front, as the window manager brings it.
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));

    EXPECT_TRUE(input->messageInputView()->hasFocus());
    EXPECT_FALSE(search->hasFocus());
    for (const char key : {'a', 'b', 'c'}) QTest::keyClick(view->windowHandle(), key);
    // Only the end is compared, which leaves room for the chosen picture in front of the letters.
    EXPECT_TRUE(input->messageInputView()->toPlainText().endsWith(QStringLiteral("abc")));
    EXPECT_TRUE(search->text().isEmpty());
}

}  // namespace
