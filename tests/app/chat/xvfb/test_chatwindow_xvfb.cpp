// The chat pane of the whole window, in-process on a private X display: the
// real core signed in as zhangsan to the fake service in demo mode (the
// shared fixture), colleagues on cores of their own (the core peer program)
// or pushed through the service's control. Screenshots go to the test's
// temporary folder; no pixel is checked.
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/chat/kxchattingviewcontroller.h"
#include "app/chat/kxemoticon.h"
#include "app/chat/kxmessagecontroller.h"
#include "app/chat/kxtoolbarcontroller.h"
#include "app/chat/widgets/kxchattingview.h"
#include "app/chat/widgets/kxemoticonviewcontroller.h"
#include "app/contacts/kxcontactsnotices.h"
#include "app/filetransfer/kxfiletransfernotices.h"
#include "app/filetransfer/kxfiletransferwindowcontroller.h"
#include "app/main/kxsessionlistcontroller.h"
#include "app/storage/services/kxfiletransfer.h"
#include "app/storage/services/kxmessageservice.h"
#include "core/model/discussnode.h"
#include "core/utility/fontmarkup.h"
#include "platform/notice.h"
#include "tests/app/xvfb/kxmainwindowxvfbfixture.h"

namespace kxchatwindowtest {

using namespace std::chrono_literals;
using corepeer::Json;
using kxwindowtest::settle;
using kxwindowtest::spinForPeerEvent;
using kxwindowtest::spinUntil;

// What a log document holds besides its text.
struct KXChatWindowTestParts {
    int images = 0;
    std::vector<QString> links;
    std::vector<QString> imageNames;
};

KXChatWindowTestParts kxChatWindowTestPartsOf(const QTextDocument& document) {
    KXChatWindowTestParts parts;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) continue;
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat()) {
                parts.images += fragment.length();
                parts.imageNames.push_back(format.toImageFormat().name());
            }
            if (format.isAnchor() && !format.anchorHref().isEmpty()) parts.links.push_back(format.anchorHref());
        }
    return parts;
}

// A small PNG of one colour, as bytes.
QByteArray kxChatWindowTestPng(QColor colour, int side = 24) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(colour);
    QPainter(&image).drawEllipse(2, 2, side - 4, side - 4);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void kxChatWindowTestWrite(const std::string& path, const QByteArray& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.constData(), bytes.size());
}

class ChatWindowTest : public kxwindowtest::MainWindowXvfbTest {
protected:
    std::string homeName() const override { return "kx-chatwindow"; }

    void SetUp() override {
        MainWindowXvfbTest::SetUp();
        if (HasFatalFailure()) return;
        GlobalConfig::instance().setPicServer(service.httpServer());
    }

    std::string jidOf(const std::string& account) const { return account + "@" + service.domain(); }
    std::string ownFullJid() const { return jidOf("zhangsan") + "/" + XmppProxy::kResource; }

    // Opens the chat with that JID as a double click in the directory does
    // and finds the pane's input and log.
    void openChat(const std::string& jid) {
        std::shared_ptr<BaseNode> node = XmppProxy::instance()->findUserNode(jid);
        ASSERT_TRUE(node) << "no " << jid << " in the demo directory";
        openChatWith(node);
    }
    // The same for a person, group or discussion node.
    void openChatWith(const platform::ObjectRef& node) {
        platform::post(platform::NotificationCenter::defaultCenter(), KXOpenChat{node});
        auto* right = shell->window()->mainRightView();
        ASSERT_TRUE(spinUntil([&] {
            return right->currentView() == right->contentView(KXMainRightViewDisplay::Content::Chat);
        })) << "no chat pane";
        inputView = shell->window()->findChild<KXChatInputView*>();
        log = shell->window()->findChild<KXMessageTextView*>();
        ASSERT_TRUE(inputView && log);
        input = inputView->messageInputView();
        input->setFocus();
    }

    QString logText() const { return log->document()->toRawText(); }
    bool serviceLogHas(const std::string& text) {
        return service.control(R"({"cmd": "log"})").find(text) != std::string::npos;
    }
    void push(const std::string& xml) {
        ASSERT_TRUE(
            service.controlOk(Json::object().set("cmd", "push").set("to", ownFullJid()).set("xml", xml).dump()));
    }
    // A chat message from that colleague's full JID.
    void pushChat(const std::string& from, const std::string& id, const std::string& bodyXml,
                  const std::string& attributes = "") {
        push("<message type='chat' from='" + jidOf(from) + "/pc' to='" + ownFullJid() + "' seq_id='" + id + "' " +
             attributes + "><body>" + bodyXml + "</body></message>");
    }

    KXChatInputView* inputView = nullptr;
    KXMessageInputView* input = nullptr;
    KXMessageTextView* log = nullptr;
};

TEST_F(ChatWindowTest, TwoColleaguesChatWithEmoticonsAndPictures) {
    auto lisi = startColleague("lisi");
    signInAndShow();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(openChat(jidOf("lisi")));

    // Text, an emoticon through the picker, a pasted picture and a picture
    // file, then Return.
    QTest::keyClicks(input, QStringLiteral("hello "));
    inputView->clickedEmoticon();
    KXEmoticonViewController& picker = KXEmoticonViewController::sharedInstance();
    ASSERT_TRUE(spinUntil([&] { return picker.isShown(); })) << "the picker did not open";
    screenshot("picker");
    ASSERT_FALSE(picker.data().empty());
    const QString code = picker.data()[0][1]->code();
    picker.emotionMatrixClicked(0, 1);
    EXPECT_TRUE(spinUntil([&] { return !picker.isShown(); })) << "the picker stayed open";
    QMimeData pasted;
    pasted.setImageData(QImage::fromData(kxChatWindowTestPng(Qt::red)));
    ASSERT_TRUE(input->readFromPasteboard(&pasted));
    const std::string file = home->root() + "/blue.png";
    kxChatWindowTestWrite(file, kxChatWindowTestPng(Qt::blue));
    ASSERT_TRUE(input->insertfileImage(QString::fromStdString(file)));
    QTest::keyClicks(input, QStringLiteral(" end"));
    EXPECT_EQ(kxChatWindowTestPartsOf(*input->document()).images, 3);
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_TRUE(spinUntil([&] { return input->document()->isEmpty(); })) << "the input kept its text";

    // Li Si gets the code and both ids in body order, then A's bytes.
    const auto received = spinForPeerEvent(*lisi, "OnMessageRecved", {}, 30s);
    ASSERT_TRUE(received) << "nothing reached lisi";
    const Json& message = (*received)["message"];
    const std::string body = message["messagebody"].str();
    ASSERT_EQ(message["picgids"].size(), 2u) << message.dump();
    const std::string first = message["picgids"][0].str();
    const std::string second = message["picgids"][1].str();
    const std::size_t codeAt = body.find(code.toStdString());
    EXPECT_EQ(body.rfind("hello ", 0), 0u) << body;
    EXPECT_NE(codeAt, std::string::npos) << body;
    EXPECT_LT(codeAt, body.find(first)) << body;
    EXPECT_LT(body.find(first), body.find(second)) << body;
    EXPECT_NE(body.find(" end"), std::string::npos) << body;
    for (const std::string& id : {first, second}) {
        SCOPED_TRACE(id);
        const auto done = lisi->waitEvent(
            "OnPicDownload", [&](const Json& e) { return e["name"].str() == id; }, 20s);
        ASSERT_TRUE(done);
        EXPECT_EQ((*done)["code"].integer(-9), 0);
        EXPECT_TRUE(std::filesystem::exists(lisi->userCacheFolder() + id + ".png"));
    }
    // A's own bubble: the emoticon and both pictures.
    EXPECT_TRUE(spinUntil([&] { return kxChatWindowTestPartsOf(*log->document()).images >= 3; }))
        << logText().toStdString();
    EXPECT_TRUE(logText().contains(QStringLiteral("hello ")));

    // Li Si answers with codes, a link and a PNG: a left bubble with
    // emoticon pictures and a link; the picture arrives after its
    // placeholder.
    const std::string pictureId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
    kxChatWindowTestWrite(lisi->userCacheFolder() + pictureId + ".png", kxChatWindowTestPng(Qt::darkGreen, 64));
    const int imagesBefore = kxChatWindowTestPartsOf(*log->document()).images;
    ASSERT_TRUE(lisi->commandOk(Json::object()
                                    .set("cmd", "send_chat")
                                    .set("to", jidOf("zhangsan"))
                                    .set("body", "see :) http://www.example.com/a ok:( " + pictureId)
                                    .set("pictures", Json::strings({pictureId}))));
    EXPECT_TRUE(spinUntil([&] { return logText().contains(QStringLiteral("http://www.example.com/a")); }, 20s))
        << logText().toStdString();
    const std::string ownFolder = center->currentUserCacheDirectoryPath().value_or("");
    EXPECT_TRUE(spinUntil([&] { return std::filesystem::exists(ownFolder + "/" + pictureId + ".png"); }, 20s))
        << "the picture was not downloaded into " << ownFolder;
    EXPECT_TRUE(spinUntil([&] { return kxChatWindowTestPartsOf(*log->document()).images >= imagesBefore + 3; }))
        << "emoticons and picture: " << kxChatWindowTestPartsOf(*log->document()).images - imagesBefore;
    const KXChatWindowTestParts parts = kxChatWindowTestPartsOf(*log->document());
    EXPECT_NE(std::find(parts.links.begin(), parts.links.end(), QStringLiteral("http://www.example.com/a")),
              parts.links.end());
    screenshot("chat");

    // The whole log copied through the X11 clipboard and pasted into the
    // input: text, emoticons and pictures come back as attachments.
    log->selectAll();
    log->copy();
    ASSERT_TRUE(spinUntil([] {
        const QMimeData* data = QApplication::clipboard()->mimeData();
        return data && data->hasFormat(QStringLiteral("application/x-KXAttributeStringType"));
    })) << "the private type is not on the clipboard";
    input->clear();
    input->paste();
    const QString pastedText = input->document()->toRawText();
    EXPECT_TRUE(pastedText.contains(QStringLiteral("hello "))) << pastedText.toStdString();
    EXPECT_TRUE(pastedText.contains(QStringLiteral("http://www.example.com/a"))) << pastedText.toStdString();
    // Own emoticon and two pictures, two emoticons and a picture of Li Si's.
    EXPECT_EQ(kxChatWindowTestPartsOf(*input->document()).images, 6);
    input->clear();

    // HTML from another program: its text only.
    auto* html = new QMimeData;  // the clipboard takes it
    html->setHtml(QStringLiteral("<b>bold</b> <img src='file:///etc/hostname'> <a href='javascript:x'>link</a>"));
    html->setText(QStringLiteral("bold link"));
    QApplication::clipboard()->setMimeData(html);
    input->paste();
    EXPECT_EQ(input->document()->toRawText(), QStringLiteral("bold link"));
    EXPECT_EQ(kxChatWindowTestPartsOf(*input->document()).images, 0);
    EXPECT_TRUE(kxChatWindowTestPartsOf(*input->document()).links.empty());
    input->clear();
}

TEST_F(ChatWindowTest, PushedBodiesStayText) {
    signInAndShow();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(openChat(jidOf("likai")));

    struct Case {
        const char* what;
        std::string xml;  // the body as it stands in the stanza
        QString shown;    // what the log must hold as text
    };
    const QString mark = QStringLiteral("@@");
    std::vector<Case> cases = {
        {"markup", "&lt;b&gt;bold&lt;/b&gt; &lt;img src='x.png'&gt; &amp;amp;",
         QStringLiteral("<b>bold</b> <img src='x.png'> &amp;")},
        {"separators", "a\u2029b\uFFFCc\uFDD0d", QStringLiteral("a\u2028b\uFFFCc\u2028d")},
        {"right to left", "\u202Eabc\u200F def", QStringLiteral("\u202Eabc\u200F def")},
        {"tab", "x\ty", QStringLiteral("x\ty")},
        {"javascript", "javascript:alert(1) file:///etc/passwd",
         QStringLiteral("javascript:alert(1) file:///etc/passwd")},
        {"path ids", "../x ./y", QStringLiteral("../x ./y")},
    };
    int seq = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pushChat("likai", "push-" + std::to_string(++seq), c.xml + " @@");
        const QString want = c.shown + QStringLiteral(" ") + mark;
        EXPECT_TRUE(spinUntil([&] { return logText().contains(want); })) << logText().right(300).toStdString();
    }
    KXChatWindowTestParts parts = kxChatWindowTestPartsOf(*log->document());
    EXPECT_TRUE(parts.links.empty()) << parts.links.front().toStdString();
    for (const QString& name : parts.imageNames)
        EXPECT_FALSE(name.contains(QStringLiteral("x.png"))) << name.toStdString();

    // 5,000 emoticon codes, a thousand picture ids with a picture server,
    // and a body of a megabyte: shown (the log shows the front of a body
    // past 20,000 characters, with a mark saying how much is left out), and
    // the window keeps answering.
    std::string codes;
    for (int i = 0; i < 5000; ++i) codes += ":)";
    pushChat("likai", "push-codes", codes + "codes-end");
    EXPECT_TRUE(spinUntil([&] { return logText().contains(QStringLiteral("codes-end")); }, 20s));
    EXPECT_GE(kxChatWindowTestPartsOf(*log->document()).images, 5000);
    const auto cutMarks = [&] {
        return logText().count(QStringLiteral("more characters of this message are not shown here"));
    };
    std::string ids;
    for (int i = 0; i < 1000; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "3f2504e0-4f89-41d3-9a0c-%012d ", i);
        ids += id;
    }
    pushChat("likai", "push-ids", ids + "ids-end", "picserver='" + service.httpServer() + "'");
    EXPECT_TRUE(spinUntil([&] { return cutMarks() == 1; }, 20s)) << logText().right(300).toStdString();
    // Of the ids the log shows (some 540), the first hundred are pictures:
    // a real line names far fewer.
    EXPECT_EQ(kxChatWindowTestPartsOf(*log->document()).images, 5000 + int(kMostPictureIds));
    const std::string big(1 << 20, 'm');
    pushChat("likai", "push-big", big + "big-end");
    EXPECT_TRUE(spinUntil([&] { return cutMarks() == 2; }, 30s)) << logText().right(300).toStdString();
    EXPECT_FALSE(logText().contains(QStringLiteral("big-end")));
    EXPECT_GE(logText().count(QLatin1Char('m')), 19000);
    EXPECT_LE(logText().count(QLatin1Char('m')), 20000 + 100);
    QTest::keyClicks(input, QStringLiteral("still here"));
    EXPECT_TRUE(input->document()->toPlainText().contains(QStringLiteral("still here")));
}

TEST_F(ChatWindowTest, LimitsEmptyInputAndOffline) {
    signInAndShow();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(openChat(jidOf("likai")));
    const QString tooLong =
        QString::fromStdString(kxText("Can not send messages over 2000 characters, please send slitting"));
    const QString offline = QString::fromStdString(
        kxText("You have offline, you can not send a message, please try again later on the line"));

    // Empty: nothing happens.
    service.control(R"({"cmd": "log", "clear": true})");
    const QString before = logText();
    QTest::keyClick(input, Qt::Key_Return);
    settle();
    EXPECT_EQ(logText(), before);
    EXPECT_FALSE(serviceLogHas("<body"));

    // 2001 units: the tip, the text stays; 2000 go out.
    input->insertPlainText(QString(2000, QLatin1Char('a')) + QStringLiteral("b"));
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_TRUE(spinUntil([&] { return logText().contains(tooLong); }));
    EXPECT_EQ(input->document()->toPlainText().size(), 2001);
    QTest::keyClick(input, Qt::Key_Backspace);
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_TRUE(spinUntil([&] { return input->document()->isEmpty(); }));
    EXPECT_TRUE(spinUntil([&] { return serviceLogHas(std::string(2000, 'a') + "<"); }));

    // The stream dropped: the offline tip and the text stays, its line ended
    // (what is typed next starts on a line of its own); once signed in again
    // Return sends it, without the break that ended it. The service's host
    // counts as reachable (the watcher's probe leaves the loopback's answer
    // open), so the delegate reconnects on its own.
    delegate->setHostReachability([] { return true; });
    ASSERT_TRUE(service.controlOk(
        Json::object().set("cmd", "fault").set("to", ownFullJid()).set("close", "</stream:stream>").dump()));
    ASSERT_TRUE(spinUntil([] { return !XmppProxy::instance()->isLoggedIn(); }));
    input->insertPlainText(QStringLiteral("after the drop"));
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_TRUE(spinUntil([&] { return logText().contains(offline); }));
    EXPECT_EQ(input->document()->toPlainText(), QStringLiteral("after the drop\n"));
    ASSERT_TRUE(spinUntil([] { return XmppProxy::instance()->isLoggedIn(); }, 30s)) << "no reconnection";
    settle();
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_TRUE(spinUntil([&] { return input->document()->isEmpty(); }));
    EXPECT_TRUE(spinUntil([&] { return serviceLogHas("after the drop<"); }));
}

// The actions of the header's three tool buttons that show.
std::vector<KXToolButtonConfig::Action> kxChatWindowTestActions(const KXToolBarController& header) {
    std::vector<KXToolButtonConfig::Action> actions;
    for (int index = 0; index < 3; ++index) {
        const KXToolButtonConfig config = header.itemImage(index);
        if (!config.hidden) actions.push_back(config.action);
    }
    return actions;
}

// The texts of the log's name lines.
QStringList kxChatWindowTestNameLines(const QTextDocument& document) {
    QStringList names;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        if (block.blockFormat().property(KXMessageController::kKindProperty).toInt() == KXMessageController::NameLine)
            names << block.text();
    return names;
}

TEST_F(ChatWindowTest, GroupAndDiscussionChatsAndTheHeader) {
    auto lisi = startColleague("lisi");
    signInAndShow();
    if (HasFatalFailure()) return;
    auto* pane = dynamic_cast<KXChattingViewController*>(&controller->chattingViewController());
    ASSERT_TRUE(pane) << "the chat pane is the chat library's";
    KXToolBarController& header = pane->toolBarCtrl();
    using Action = KXToolButtonConfig::Action;
    const auto has = [&](Action action) {
        const auto actions = kxChatWindowTestActions(header);
        return std::find(actions.begin(), actions.end(), action) != actions.end();
    };

    // A colleague: the badge follows his presence; mail and files offered.
    ASSERT_NO_FATAL_FAILURE(openChat(jidOf("lisi")));
    EXPECT_TRUE(has(Action::OpenMail));
    EXPECT_TRUE(has(Action::FileTransfer));
    struct Presence {
        int presence;
        const char* badge;
        bool grey;
    };
    for (const Presence& p : {Presence{4, "busy_s", false}, Presence{3, "leave_s", false}, Presence{1, "", false}}) {
        SCOPED_TRACE(p.presence);
        ASSERT_TRUE(lisi->commandOk(Json::object().set("cmd", "set_presence").set("presence", p.presence)));
        EXPECT_TRUE(spinUntil([&] { return header.state().badge == p.badge; })) << header.state().badge;
        EXPECT_EQ(header.state().grey, p.grey);
        if (p.presence == 4) screenshot("header-busy");
    }
    ASSERT_TRUE(lisi->commandOk(Json::object().set("cmd", "logout")));
    EXPECT_TRUE(spinUntil([&] { return header.state().grey; })) << "signed out but not grey";

    // Oneself: no file button.
    ASSERT_NO_FATAL_FAILURE(openChat(jidOf("zhangsan")));
    EXPECT_TRUE(spinUntil([&] { return header.item() && header.item()->jid() == jidOf("zhangsan"); }));
    EXPECT_FALSE(has(Action::FileTransfer));

    // A group: no mail button; a member's message comes under a name line.
    std::shared_ptr<GroupNode> group = XmppProxy::instance()->findGroup("10001");
    ASSERT_TRUE(group) << "no demo group 10001";
    ASSERT_NO_FATAL_FAILURE(openChatWith(group));
    EXPECT_TRUE(spinUntil([&] { return header.item() && header.item()->chatType() == 2; }));
    EXPECT_FALSE(has(Action::OpenMail));
    const std::string room = "10001@group." + service.domain();
    push("<message type='groupchat' from='" + room + "/李四::lisi' to='" + room +
         "' fromnick='李四' seq_id='group-1'><body>group hello :)</body></message>");
    EXPECT_TRUE(spinUntil([&] { return logText().contains(QStringLiteral("group hello")); }))
        << logText().toStdString();
    EXPECT_TRUE(spinUntil([&] { return kxChatWindowTestNameLines(*log->document()).contains(QStringLiteral("李四")); }))
        << kxChatWindowTestNameLines(*log->document()).join(QStringLiteral("|")).toStdString();
    QTest::keyClicks(input, QStringLiteral("my own answer"));
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_TRUE(spinUntil([&] { return logText().contains(QStringLiteral("my own answer")); }));
    screenshot("group-chat");

    // The discussion: a name line too, no mail button.
    ASSERT_FALSE(center->discusslist.empty()) << "no demo discussion";
    std::shared_ptr<DiscussNode> discussion = center->discusslist.front();
    ASSERT_NO_FATAL_FAILURE(openChatWith(discussion));
    EXPECT_TRUE(spinUntil([&] { return header.item() && header.item()->chatType() == 1; }));
    EXPECT_FALSE(has(Action::OpenMail));
    push("<message type='discussion' from='" + jidOf("lisi") + "/pc' to='" + ownFullJid() +
         "' fromnick='李四' seq_id='discussion-1'><guid>" + discussion->discussid().value_or("") +
         "</guid><body>discussion hello</body></message>");
    EXPECT_TRUE(spinUntil([&] { return logText().contains(QStringLiteral("discussion hello")); }))
        << logText().toStdString();
    EXPECT_TRUE(kxChatWindowTestNameLines(*log->document()).contains(QStringLiteral("李四")))
        << kxChatWindowTestNameLines(*log->document()).join(QStringLiteral("|")).toStdString();
}

// The texts of the log's bubbles from the top.
QStringList kxChatWindowTestBubbles(const QTextDocument& document) {
    QStringList texts;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QVariant kind = block.blockFormat().property(KXMessageController::kKindProperty);
        if (kind.isValid() &&
            (kind.toInt() == KXMessageController::OwnBubble || kind.toInt() == KXMessageController::OthersBubble))
            texts << block.text();
    }
    return texts;
}

// Files dropped on the log of the shown chat: an accepted selection reaches
// the transfer window described, a refused one shows its sheet on the main
// window, and a finished upload sends the file message to the service.
TEST_F(ChatWindowTest, DroppedFilesReachTheTransferOrShowTheirSheets) {
    signInAndShow();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(openChat(jidOf("lisi")));
    auto* pane = shell->window()->findChild<KXChattingView*>();
    ASSERT_TRUE(pane);

    const std::string files = home->root() + "/files";
    std::filesystem::create_directories(files + "/empty");
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) kxChatWindowTestWrite(files + "/" + name, "bytes");
    {
        std::ofstream(files + "/oversize").put('x');
        std::filesystem::resize_file(files + "/oversize", (2ULL << 30) + 1);  // sparse
    }
    auto drop = [&](const QStringList& names) {
        QList<QUrl> urls;
        for (const QString& name : names) urls << QUrl::fromLocalFile(QString::fromStdString(files) + "/" + name);
        QMimeData data;
        data.setUrls(urls);
        const QPoint where = pane->logPane()->mapTo(pane, pane->logPane()->rect().center());
        QDragEnterEvent enter(where, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pane, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent dropped(QPointF(where), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pane, &dropped);
        ASSERT_TRUE(dropped.isAccepted());
    };

    const auto& started = controller->fileTransferWindowCtrl().startedSessions();
    const std::size_t transfersBefore = started.size();
    ASSERT_NO_FATAL_FAILURE(drop({"a.txt", "b.txt", "c.txt"}));
    ASSERT_TRUE(spinUntil([&] { return started.size() == transfersBefore + 1; })) << "no transfer started";
    const auto session = started.back().lock();
    ASSERT_TRUE(session);
    const std::shared_ptr<KXFileTransfer> transfer = session->fileTransfer();
    EXPECT_EQ(transfer->files.size(), 3u);
    EXPECT_EQ(transfer->filePath.value_or(""), files);
    EXPECT_EQ(transfer->fileName.value_or(""), "a.txt");
    EXPECT_EQ(transfer->jid.value_or(""), jidOf("lisi"));
    EXPECT_TRUE(transfer->isUpload);

    struct Refusal {
        const char* name;
        QStringList dropped;
        std::string key;
    };
    const Refusal refusals[] = {
        {"an empty folder", {"empty"}, "File or Directory is empty,Please choose file again"},
        {"2 GiB and a byte", {"oversize"}, "File size more 2GB,Please choose file again"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        const std::size_t sheetsBefore = alerts.sheets.size();
        ASSERT_NO_FATAL_FAILURE(drop(refusal.dropped));
        ASSERT_TRUE(spinUntil([&] { return alerts.sheets.size() == sheetsBefore + 1; })) << "no sheet";
        EXPECT_EQ(alerts.sheets.back().informativeText, kxText(refusal.key));
        EXPECT_FALSE(alerts.sheets.back().freeStanding);
    }
    EXPECT_EQ(started.size(), transfersBefore + 1);

    // The upload is done: the file message goes to Li Si and is listed.
    service.control(R"({"cmd": "log", "clear": true})");
    transfer->fileID = "fid-window";
    transfer->host = "127.0.0.1";
    transfer->port = "9";
    transfer->fileSize = 15;
    transfer->filePacketSize = 65536;
    platform::post(platform::NotificationCenter::defaultCenter(), KXUploadFinished{{transfer, ""}});
    EXPECT_TRUE(spinUntil([&] { return serviceLogHas("fid-window"); })) << service.control(R"({"cmd": "log"})");
    EXPECT_TRUE(spinUntil([&] { return logText().contains(QStringLiteral("a.txt")); }));
}

TEST_F(ChatWindowTest, TenThousandMessagesOpenAtTheNewestAndPageBack) {
    signInAndShow();
    if (HasFatalFailure()) return;
    // 10,000 messages from a colleague no other test talks to (the message
    // service outlives a sign-out in this process, read positions and all),
    // an hour apart, the newest an hour ago.
    auto* messages = center->getService<KXMessageService>();
    ASSERT_TRUE(messages);
    const std::string colleague = jidOf("fengzirui");
    constexpr int kCount = 10000;
    const double referenceOffset = 978307200.0;  // 2001-01-01 in Unix seconds
    const double newest = double(QDateTime::currentSecsSinceEpoch()) - referenceOffset - 3600.0;
    for (int n = 0; n < kCount; ++n) {
        KXMessageData record;
        record.setChatType(0);
        record.setJid(colleague);
        record.setMsgID("history-" + std::to_string(n));
        record.setMsgContent("history " + std::to_string(n));
        record.setMsgCreateTime(platform::Date{newest - 3600.0 * (kCount - 1 - n)});
        record.setFromUsrName(std::string("冯子瑞"));
        messages->reviceMessage(record);
    }
    const auto texts = [](int from, int to) {
        QStringList result;
        for (int n = from; n <= to; ++n) result << QStringLiteral("history %1").arg(n);
        return result;
    };

    // Opening it shows the newest page, each under its date row.
    ASSERT_NO_FATAL_FAILURE(openChat(colleague));
    ASSERT_TRUE(spinUntil([&] { return kxChatWindowTestBubbles(*log->document()).size() >= 15; }))
        << kxChatWindowTestBubbles(*log->document()).join(QStringLiteral("|")).toStdString();
    EXPECT_EQ(kxChatWindowTestBubbles(*log->document()), texts(kCount - 15, kCount - 1));
    settle();
    EXPECT_EQ(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum()) << "not at the newest";

    // Pulling down at the top pages older ones in above, in order.
    for (int page = 1; page <= 2; ++page) {
        SCOPED_TRACE(page);
        log->verticalScrollBar()->setValue(0);
        // Wheel turns upwards at the top until a page comes (the first may
        // only start the pull).
        for (int i = 0; i < 3; ++i) {
            QWheelEvent wheel(QPointF(50, 50), log->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, 120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(log->viewport(), &wheel);
            if (spinUntil([&] { return kxChatWindowTestBubbles(*log->document()).size() > 15 * page; }, 2s)) break;
        }
        EXPECT_TRUE(spinUntil([&] { return !log->isRefreshing(); }));
        EXPECT_EQ(kxChatWindowTestBubbles(*log->document()), texts(kCount - 15 * (page + 1), kCount - 1))
            << kxChatWindowTestBubbles(*log->document()).join(QStringLiteral("|")).toStdString();
        // The view rests at the boundary, not at the top or the bottom.
        EXPECT_GT(log->verticalScrollBar()->value(), 0);
        EXPECT_LT(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum());
    }
    // Messages an hour apart: a date row above every one.
    int dateRows = 0;
    for (QTextBlock block = log->document()->begin(); block.isValid(); block = block.next())
        if (block.blockFormat().property(KXMessageController::kKindProperty).toInt() ==
            KXMessageController::DateOrTipRow)
            ++dateRows;
    EXPECT_EQ(dateRows, 45);
    screenshot("long-history");

    // Away to another conversation and back: the log as it was, the unsent
    // input, and what arrived meanwhile.
    const QString shownLog = logText();
    QTest::keyClicks(input, QStringLiteral("not sent yet"));
    ASSERT_NO_FATAL_FAILURE(openChat(jidOf("lisi")));
    EXPECT_FALSE(logText().contains(QStringLiteral("history")));
    EXPECT_TRUE(input->document()->isEmpty());
    pushChat("fengzirui", "meanwhile-1", "arrived meanwhile");
    EXPECT_TRUE(spinUntil([&] {
        const auto sessions = controller->sessionListController()->sessionIDList();
        return std::any_of(sessions.begin(), sessions.end(),
                           [&](const auto& item) { return item->jid() == colleague && !item->messageArray().empty(); });
    })) << "the message did not reach the conversation";
    ASSERT_NO_FATAL_FAILURE(openChat(colleague));
    EXPECT_TRUE(spinUntil([&] { return logText().contains(QStringLiteral("arrived meanwhile")); }));
    EXPECT_TRUE(logText().startsWith(shownLog)) << "the parked log changed";
    EXPECT_EQ(input->document()->toPlainText(), QStringLiteral("not sent yet"));
    EXPECT_EQ(kxChatWindowTestBubbles(*log->document()).size(), 46);
}

}  // namespace kxchatwindowtest
