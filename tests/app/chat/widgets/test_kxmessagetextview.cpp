// The chat log's view offscreen: bubble placement as block margins (own
// against the right edge at their natural width, others' within 70 %),
// bubble rectangles, link clicks, the placeholder replaced after a
// download, the space bar and pull-to-refresh; and what the screen shows
// after wheel steps and changes to the log equals a full paint (bubbles
// cut by the viewport's edge, a selected picture's frame).
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTimeZone>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/chat/kxchatimagehelper.h"
#include "app/chat/kxmessagecontroller.h"
#include "app/chat/kxpictureloader.h"
#include "app/chat/widgets/kxmessagetextview.h"
#include "app/storage/kxstoragenotices.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/testmainloop.h"
#include "tests/app/chat/kxmessagelogtestsupport.h"
#include "tests/support/temphome.h"

namespace {

// The self flag alone picks the side here, and the jid is the one the tests give to
// loadHistoryMessage and setChatWithjid. A picture is shown for an id that stands in the body and
// is also listed in piclist.
KXMessageData kxViewMessage(const QString& body, bool self, std::vector<std::string> piclist = {}) {
    KXMessageData message;
    message.setMsgContent(body.toStdString());
    message.setIsSendFromSelf(self);
    message.setJid(std::string("peer@kx.test"));
    message.setPiclist(std::move(piclist));
    return message;
}

// Finds a bubble by counting from 0 in document order. Blocks of another kind and blocks without
// text are passed over, so an index follows the order of the messages. An index past the last
// bubble gives an invalid block, whose text is empty. Look the block up again after a change to
// the log instead of keeping it.
QTextBlock kxViewBubble(QTextDocument* document, int index) {
    int seen = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const int kind = block.blockFormat().intProperty(KXMessageController::kKindProperty);
        // The increment stands last in the condition, so a block that fails the earlier tests is
        // not counted. intProperty gives 0 for a block without the property, so such a block
        // counts as kind 0 if it has text.
        if ((kind == 0 || kind == 1) && !block.text().isEmpty() && seen++ == index) return block;
    }
    return {};
}

// Shared by the tests below: a controller writes messages into the view's document, and the view
// is shown at a fixed size so that layout and clicks have real coordinates. Each test gets a fresh
// folder for the account's pictures.
class MessageTextViewTest : public ::testing::Test {
protected:
    // The account folder is set before any message is added, because pictures are looked up there
    // by id. The view gets its controller before it is shown.
    void SetUp() override {
        folder = std::make_unique<TempFolder>("kx-chatview");
        // The slash belongs to the value: the tests build file names by plain joining, as in
        // account + "pic-9.jpg".
        account = QString::fromStdString(folder->path()) + "/";
        KXChatImageHelper::setAccountFolder(account);
        kxPinMessageLogClock(controller);
        view.setMessageController(&controller);
        view.resize(600, 400);
        view.show();
    }
    void TearDown() override {
        // The pictures the view asked for are decoded before their folder
        // goes: the process's decoder is left with nothing of this test's.
        EXPECT_TRUE(KXPictureDecoder::shared().waitForIdle(10000));
        // The folder setting is static and outlives the fixture, so it is cleared here, after the
        // decoder has gone idle, rather than left naming this test's folder for the next one.
        KXChatImageHelper::setAccountFolder(QString());
    }

    // Gives a viewport point inside the character that follows the position. A cursor's rectangle
    // lies between two characters, so its centre is moved 2 px right to land on the later one. The
    // position must be scrolled into view for a click there to reach it.
    QPoint pointOf(int position) {
        QTextCursor cursor(view.document());
        cursor.setPosition(position);
        return view.cursorRect(cursor).center() + QPoint(2, 0);
    }

    // The order of these members matters, since they are destroyed from the last to the first: the
    // view goes before the controller it points to, and both go before the folder and the main
    // loop they use.
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    std::unique_ptr<TempFolder> folder;
    QString account;
    KXMessageController controller;
    KXMessageTextView view;
};

// The controller adds the messages once and the view is then resized, so the second width checks
// that the margins are worked out anew and not kept from the first layout.
TEST_F(MessageTextViewTest, BubbleMarginsPlaceOwnRightAndOthersWithinSeventyPercent) {
    controller.addMessage(kxViewMessage("hi", true));
    controller.addMessage(kxViewMessage(QString(400, 'w'), false));
    controller.addMessage(kxViewMessage(QString(400, 'm'), true));
    QApplication::processEvents();
    for (int width : {600, 900}) {
        SCOPED_TRACE(width);
        view.resize(width, 400);
        QApplication::processEvents();
        // The width that the margins share out is the viewport less the document's margin on both
        // sides.
        const qreal text = view.viewport()->width() - 2 * view.document()->documentMargin();
        const QTextBlock own = kxViewBubble(view.document(), 0);
        const QTextBlock others = kxViewBubble(view.document(), 1);
        const QTextBlock longOwn = kxViewBubble(view.document(), 2);
        // A short own message starts its natural width before the right margin.
        const qreal ownLeft = own.blockFormat().leftMargin();
        // Two letters are far narrower than half the line, so a left margin beyond the middle
        // shows that the block was pushed right to its natural width.
        EXPECT_GT(ownLeft, text / 2);
        EXPECT_EQ(own.blockFormat().rightMargin(), 18);
        EXPECT_EQ(own.layout()->lineCount(), 1);
        // Others' text wraps within 70 % of the width from the left margin.
        EXPECT_EQ(others.blockFormat().leftMargin(), 15);
        // With 600 px of text width the right margin is 180 - 15 = 165, which leaves 600 - 15 -
        // 165 = 420 px for the text, or 70 %. The left margin of 15 is taken off so that it counts
        // within the 30 %.
        EXPECT_NEAR(others.blockFormat().rightMargin(), text * 0.3 - 15, 0.5);
        EXPECT_GT(others.layout()->lineCount(), 1);
        // An own message wider than the block fills it.
        EXPECT_EQ(longOwn.blockFormat().leftMargin(), 15);
    }
}

TEST_F(MessageTextViewTest, BubbleRectanglesFollowTheInsets) {
    struct Case {
        const char* name;
        QRectF text;
        bool self;
        QRectF bubble;
    } cases[] = {
        // The text keeps 8 px from the plain side, 14 from the tail's, 4
        // above and 5 below.
        {"own", QRectF(100, 50, 60, 16), true, QRectF(92, 46, 82, 25)},
        {"others'", QRectF(100, 50, 60, 30), false, QRectF(86, 46, 82, 39)},
        {"near the corner", QRectF(8, 2, 2, 2), false, QRectF(0, 0, 24, 25)},
    };
    // In the first case x is 100 - 8 = 92, the width 60 + 8 + 14 = 82, y is 50 - 4 = 46 and the
    // height 16 + 4 + 5 = 25. In the last, 8 - 14 and 2 - 4 fall below zero and the corner is held
    // at 0, while the width stays 2 + 22 = 24 and the height of 11 is raised to 25.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KXMessageTextView::bubbleRect(c.text, c.self), c.bubble);
    }
    for (const char* name : {"balloon_right_blue", "balloon_left_grey", "Chat_Bubble_Friend", "Chat_Resend_Btn",
                             "Chat_Resend_Btn_Click"}) {
        SCOPED_TRACE(name);
        const QImage one = KXMessageTextView::chatLogImage(name, 1.0);
        const QImage two = KXMessageTextView::chatLogImage(name, 2.0);
        ASSERT_FALSE(one.isNull());
        // The second argument is a scale: at 2.0 the image must have twice the pixels each way,
        // whatever its size at 1.0.
        EXPECT_EQ(two.size(), one.size() * 2);
    }
    EXPECT_NE(KXMessageTextView::chatLogImage("balloon_right_blue"),
              KXMessageTextView::chatLogImage("balloon_left_grey"));
    // The same name without the path step loads above, so the null image here comes from the step
    // in the name.
    EXPECT_TRUE(KXMessageTextView::chatLogImage("../balloon_right_blue").isNull());
}

TEST_F(MessageTextViewTest, ClicksOpenOnlyWebAndMailLinks) {
    std::vector<QUrl> opened;
    // The opener given here takes the place of the real one, so a click only records its address
    // and starts no other program.
    view.setLinkOpener([&](const QUrl& url) { opened.push_back(url); });
    const QString body = "go http://kx.test/x or javascript:alert(1) or file:///etc/passwd";
    controller.addMessage(kxViewMessage(body, false));
    QApplication::processEvents();
    // Taken after the events have run, when the bubble is in the document and laid out; each
    // word's place is then an offset from this position.
    const int start = kxViewBubble(view.document(), 0).position();
    struct Case {
        const char* word;
        std::vector<QUrl> opened;
    } cases[] = {
        {"javascript", {}},
        {"file", {}},
        {"kx.test/x", {QUrl("http://kx.test/x")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        opened.clear();
        // One character into the word, so that the click falls inside the link and not on its
        // edge. The third word starts in the middle of its address, yet the whole address is
        // expected.
        const QPoint at = pointOf(start + int(body.indexOf(c.word)) + 1);
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at);
        EXPECT_EQ(opened, c.opened);
    }
}

TEST_F(MessageTextViewTest, PlaceholderIsReplacedAfterTheDownload) {
    // Enough before it for the log to scroll.
    const int bubble = 20;
    for (int i = 0; i < bubble; ++i) controller.addMessage(kxViewMessage(QStringLiteral("earlier %1").arg(i), i % 2));
    controller.addMessage(kxViewMessage("look pic-9", false, {"pic-9"}));
    QApplication::processEvents();
    const QImage before = view.grab().toImage();
    // Reads the format of the sixth character, the first after "look ", where the id has given way
    // to a single attachment character. A cursor reports the format of the character before its
    // position, so the selection ends just behind it. The block is looked up on each call because
    // the text changes in between.
    auto attachmentKind = [&] {
        const QTextBlock block = kxViewBubble(view.document(), bubble);
        QTextCursor cursor(view.document());
        cursor.setPosition(block.position() + 5);
        cursor.setPosition(block.position() + 6, QTextCursor::KeepAnchor);
        return cursor.charFormat().intProperty(KXMessageController::kAttachmentKind);
    };
    EXPECT_EQ(attachmentKind(), KXMessageController::Placeholder);
    QImage picture(120, 200, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    // The file has to be in place before the notice is posted, as the notice carries only the id
    // and the extension.
    ASSERT_TRUE(picture.save(account + "pic-9.jpg", "JPEG"));
    platform::post(platform::NotificationCenter::defaultCenter(), KXChatImageDidDownload{"pic-9", "jpg"});
    // No events run between the notice and this check, so the replacement has to happen while the
    // notice is being delivered. Only the scrolling and layout checks below wait for
    // processEvents.
    EXPECT_EQ(attachmentKind(), KXMessageController::PictureFile);
    QApplication::processEvents();
    // The log showed its end and still does, with the whole picture.
    EXPECT_EQ(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
    // The picture's line (below the text's) is as tall as the picture now.
    const QTextBlock block = kxViewBubble(view.document(), bubble);
    ASSERT_EQ(block.layout()->lineCount(), 2);
    EXPECT_LT(block.layout()->lineAt(0).height(), 40);
    EXPECT_GE(block.layout()->lineAt(1).height(), 200);
    const QImage shot = view.grab().toImage();
    EXPECT_FALSE(shot.isNull());
    before.save(account + "chatlog-placeholder.png");
    controller.addMessage(kxViewMessage("mine :) with a link www.kx.test\nand a second line", true));
    QApplication::processEvents();
    view.grab().toImage().save(account + "chatlog.png");
}

// Four pictures, larger and smaller than their bubbles and on both sides, are checked after each
// resize. Each is followed by a plain message, so picture i is bubble 2 * i and its neighbour 2 *
// i + 1.
TEST_F(MessageTextViewTest, PicturesFitTheirBubblesAtEveryWidth) {
    struct Picture {
        const char* id;
        QSize size;
        const char* format;
        bool self;
    } pictures[] = {
        {"a0000000-0000-4000-8000-000000000640", QSize(640, 400), "PNG", false},
        {"b0000000-0000-4000-8000-000000000640", QSize(640, 400), "PNG", true},
        {"c0000000-0000-4000-8000-000000004000", QSize(4000, 3000), "JPEG", false},
        {"d0000000-0000-4000-8000-000000000100", QSize(100, 60), "PNG", false},
    };
    for (const auto& picture : pictures) {
        QImage image(picture.size, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        ASSERT_TRUE(image.save(account + picture.id + (picture.format == QLatin1String("PNG") ? ".png" : ".jpg"),
                               picture.format));
        controller.loadHistoryMessage(
            kxViewMessage(QStringLiteral("look %1 here").arg(picture.id), picture.self, {picture.id}), "peer@kx.test",
            0);
        controller.loadHistoryMessage(kxViewMessage("next line", !picture.self), "peer@kx.test", 0);
    }
    controller.scrollToBottom();
    QApplication::processEvents();
    EXPECT_EQ(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());

    // The last width repeats the first after the narrowest one: a picture shrunk for 360 has to
    // grow back, which fails if it is fitted from its shrunken size instead of its own.
    for (int width : {600, 900, 360, 600}) {
        SCOPED_TRACE(width);
        view.resize(width, 400);
        QApplication::processEvents();
        view.viewport()->grab();  // every picture drawn once
        // A maximum of 0 means that no line is wider than the viewport; one picture too wide would
        // give the bar a range.
        EXPECT_EQ(view.horizontalScrollBar()->maximum(), 0);
        // A log showing its end shows it at every width.
        EXPECT_EQ(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
        QAbstractTextDocumentLayout* layout = view.document()->documentLayout();
        for (int i = 0; i < int(std::size(pictures)); ++i) {
            SCOPED_TRACE(pictures[i].id);
            const QTextBlock block = kxViewBubble(view.document(), 2 * i);
            const int at = block.text().indexOf(QChar::ObjectReplacementCharacter);
            ASSERT_GE(at, 0);
            QTextCursor cursor(view.document());
            // One past the picture's character, since charFormat describes the character before
            // the cursor.
            cursor.setPosition(block.position() + at + 1);
            const QTextImageFormat format = cursor.charFormat().toImageFormat();
            const QSizeF own = pictures[i].size;
            const QTextBlockFormat margins = block.blockFormat();
            // The width left between the block's margins. In a room of 400 px the 640 x 400
            // picture may be at most 400 wide, which makes it 250 high, while the 100 px one must
            // keep its 100.
            const qreal room = view.document()->textWidth() - 2 * view.document()->documentMargin() -
                               margins.leftMargin() - margins.rightMargin();
            // Within its bubble, never larger than its own size, its ratio kept.
            EXPECT_LE(format.width(), room + 0.5);
            EXPECT_LE(format.width(), own.width());
            EXPECT_NEAR(format.height() / format.width(), own.height() / own.width(), 0.01);
            if (own.width() <= room) {
                EXPECT_EQ(format.width(), own.width());
            }
            // On a line of its own, as tall as itself; the text keeps its
            // own lines.
            QTextLayout* lines = block.layout();
            for (int l = 0; l < lines->lineCount(); ++l) {
                const QTextLine line = lines->lineAt(l);
                // A line covers the characters from textStart up to but not including textStart +
                // textLength, so exactly one line holds the picture.
                const bool holdsPicture = line.textStart() <= at && at < line.textStart() + line.textLength();
                // The picture's line may exceed the picture by less than 12 px, and a text line
                // has to stay under 40. A picture sharing a line with text would make that line
                // fail one bound or the other.
                EXPECT_LT(line.height(), holdsPicture ? format.height() + 12 : 40) << "line " << l;
            }
            // Held at its shown size, never as the file holds it.
            const QImage held = kxDecodedLogPicture(*view.document(), QUrl(format.name()));
            // Counted in device pixels: a picture shown 300 wide on a screen of ratio 2 may be
            // held at up to 600, and not at the 4000 of its file.
            EXPECT_LE(held.width(), std::ceil(format.width() * view.devicePixelRatioF()));
            // The next message starts below the bubble.
            QRectF used;
            for (int l = 0; l < lines->lineCount(); ++l) used |= lines->lineAt(l).naturalTextRect().translated(0, 0);
            // The line rectangles are relative to the layout, so its position is added first. The
            // height runs to the bottom of the last line's full rectangle, not of its natural
            // text.
            const QRectF bubble = KXMessageTextView::bubbleRect(
                QRectF(lines->position() + used.topLeft(),
                       QSizeF(used.width(), lines->lineAt(lines->lineCount() - 1).rect().bottom() - used.top())),
                pictures[i].self);
            const QTextBlock next = kxViewBubble(view.document(), 2 * i + 1);
            // The bubble reaches 5 px below its text, so the next block needs enough room above it
            // for the two not to overlap.
            EXPECT_LT(bubble.bottom(), layout->blockBoundingRect(next).top() + next.blockFormat().topMargin());
        }
    }
}

// The picture's file appears between parkLog and unparkLog and no download notice is posted, so
// putting the log back has to find the file and fit it without one.
TEST_F(MessageTextViewTest, APictureThatArrivedWhileItsLogWasParkedIsFittedWhenItComesBack) {
    const std::string id = "e0000000-0000-4000-8000-00000000000e";
    controller.addMessage(kxViewMessage(QStringLiteral("look %1").arg(QString::fromStdString(id)), false, {id}));
    QApplication::processEvents();
    auto parked = controller.parkLog();
    QApplication::processEvents();
    // Wide, but not so tall that the log would need to scroll.
    QImage picture(1600, 100, QImage::Format_RGB32);
    picture.fill(Qt::darkMagenta);
    ASSERT_TRUE(picture.save(account + QString::fromStdString(id) + ".png"));
    controller.unparkLog(parked);
    QApplication::processEvents();
    view.viewport()->grab();
    const QTextBlock block = kxViewBubble(view.document(), 0);
    QTextCursor cursor(view.document());
    cursor.setPosition(block.position() + block.text().indexOf(QChar::ObjectReplacementCharacter) + 1);
    const QTextImageFormat format = cursor.charFormat().toImageFormat();
    // The log was parked with a placeholder, so this kind shows that the replacement was made on
    // the way back.
    EXPECT_EQ(format.intProperty(KXMessageController::kAttachmentKind), KXMessageController::PictureFile);
    EXPECT_LE(format.width(), 0.7 * view.viewport()->width());
    // The file is 16 times as wide as it is high: fitted to 420 px it comes to about 26 px high,
    // or a ratio of 0.0625.
    EXPECT_NEAR(format.height() / format.width(), 100.0 / 1600.0, 0.01);
    EXPECT_EQ(view.horizontalScrollBar()->maximum(), 0);
}

TEST_F(MessageTextViewTest, SpaceTogglesThePreviewAndAClickSelectsThePicture) {
    QImage picture(40, 40, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(account + "p1.png"));
    controller.addMessage(kxViewMessage("p1", false, {"p1"}));
    QApplication::processEvents();
    int toggles = 0;
    view.setPreviewToggle([&] { ++toggles; });
    // The key goes to the view itself while the mouse click below goes to the viewport, where the
    // text is drawn. Space toggles the preview even with no picture selected, and selects none.
    QTest::keyClick(&view, Qt::Key_Space);
    EXPECT_EQ(toggles, 1);
    EXPECT_TRUE(view.selectedImagePath().isEmpty());
    // The body is nothing but the id, so the bubble's first character is the picture.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, pointOf(kxViewBubble(view.document(), 0).position()));
    EXPECT_EQ(view.selectedImagePath(), account + "p1.png");
}

TEST_F(MessageTextViewTest, PullingPastTheTopRequestsOlderHistory) {
    // The history request and the notice that ends it belong to one chat, so the jid is set before
    // pulling and the same one is posted below.
    controller.setChatWithjid("peer@kx.test");
    int asked = 0;
    controller.setHistoryLoader([&](const QString&, std::uint64_t) { ++asked; });
    QSignalSpy started(&view, &KXMessageTextView::refreshingStarted);
    // The log is empty and already at its top, so both wheel turns pull past it. They must lead to
    // one request between them: a second pull during a refresh asks for nothing.
    for (int i = 0; i < 2; ++i) {
        QWheelEvent wheel(QPointF(50, 50), view.mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.viewport(), &wheel);
    }
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(view.isRefreshing());
    // The page in the notice is null, and the refresh still ends; otherwise an empty answer would
    // leave the view refreshing.
    platform::post(platform::NotificationCenter::defaultCenter(), KXHistoryPageDidLoad{"peer@kx.test", nullptr});
    EXPECT_FALSE(view.isRefreshing());
}

TEST_F(MessageTextViewTest, NewMessagesScrollToTheEndAndOlderPagesRestAtTheBoundary) {
    for (int i = 0; i < 60; ++i) controller.addMessage(kxViewMessage(QStringLiteral("message %1").arg(i), i % 2));
    QApplication::processEvents();
    QScrollBar* bar = view.verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    std::vector<KXMessageData> page;
    for (int i = 0; i < 40; ++i) page.push_back(kxViewMessage(QStringLiteral("older %1").arg(i), false));
    controller.insertOlderMessages(page);
    QApplication::processEvents();
    // The last older bubble ends within the view, the first newer one below it.
    const QTextBlock lastOlder = kxViewBubble(view.document(), 39);
    const QRectF rect = view.document()->documentLayout()->blockBoundingRect(lastOlder);
    // The rectangle is in document coordinates, and taking off the bar's value gives its place in
    // the viewport. With a viewport 400 high and a block 30 high, the bottom must lie above 369
    // and at most at 401, so the last older bubble rests on the lower edge.
    EXPECT_LE(rect.bottom() - bar->value(), view.viewport()->height() + 1);
    EXPECT_GT(rect.bottom() - bar->value(), view.viewport()->height() - rect.height() - 1);
    EXPECT_LT(bar->value(), bar->maximum());
}

// Nothing is asked of the looks here: the log must lay out, stay at its end and paint at three
// places and after a resize. The bodies are a million letters without a break, 5000 codes in a row
// and 1000 picture ids.
TEST_F(MessageTextViewTest, HostileBodiesLayOutAndPaint) {
    QString codes;
    for (int i = 0; i < 5000; ++i) codes += ":)";
    std::vector<std::string> ids;
    QString idBody;
    for (int i = 0; i < 1000; ++i) {
        // Ids such as x1 and x10 begin alike, so a search for the short one also meets the longer
        // ones.
        ids.push_back("x" + std::to_string(i));
        idBody += QString::fromStdString(ids.back()) + " ";
    }
    controller.addMessage(kxViewMessage(QString(1000000, QChar('y')), false));
    controller.addMessage(kxViewMessage(codes, true));
    controller.addMessage(kxViewMessage(idBody + "../x", false, ids));
    // U+2029 separates paragraphs in Qt's documents, U+FFFC stands for an embedded object and
    // U+202E turns the writing direction, so each could upset the log's own structure if it were
    // taken as more than text.
    controller.addMessage(kxViewMessage(QString("<b>x</b>") + QChar(0x2029) + QChar(0xFFFC) + QChar(0x202E), true));
    QApplication::processEvents();
    QScrollBar* bar = view.verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
    for (int value : {0, bar->maximum() / 2, bar->maximum()}) {
        bar->setValue(value);
        EXPECT_FALSE(view.grab().isNull());
    }
    // The narrower width makes every one of these bodies wrap anew.
    view.resize(300, 400);
    QApplication::processEvents();
    EXPECT_FALSE(view.grab().isNull());
}

// A colleague's 10 MB body, as a new message and read back from the
// history, is taken in, laid out and painted in far less than the seconds a
// person notices (minutes before the log cut it; a wide margin here, the
// figures in the journey).
TEST_F(MessageTextViewTest, ATenMegabyteBodyIsLaidOutAndPaintedQuickly) {
    KXMessageData message = kxViewMessage(QString(), false);
    std::string body;
    while (body.size() < (size_t(10) << 20)) body += "a pasted log line, one of many\n";
    message.setMsgContent(body);
    QElapsedTimer timer;
    timer.start();
    controller.addMessage(message);
    controller.loadHistoryMessage(message, "peer@kx.test", 0);
    QApplication::processEvents();
    EXPECT_FALSE(view.grab().isNull());
    // One limit for adding, loading, layout and painting together, so the time has to cover both
    // copies of the body.
    EXPECT_LT(timer.elapsed(), 5000);
    // Two copies are in the log, each cut to about the shown length. The third share leaves room
    // for what else the log puts around them.
    EXPECT_LE(view.document()->characterCount(), 3 * KXMessageController::kShownBodyLength);
}

// The phrase is repeated n % 4 * 3 + 2 times, so n = 4, 9, 2 and 3 give 2, 5, 8 and 11 of them and
// neighbouring messages differ in height. Ids are added to the body as well as to the list. The
// times lie 30 seconds apart by n.
KXMessageData kxScrollMessage(int n, bool self, std::vector<std::string> piclist = {}) {
    KXMessageData message;
    std::string body = "Message " + std::to_string(n) + ":";
    for (int i = 0; i < n % 4 * 3 + 2; ++i) body += " lorem ipsum dolor sit amet";
    for (const auto& id : piclist) body += " " + id;
    message.setMsgContent(body);
    message.setIsSendFromSelf(self);
    message.setJid(std::string("peer@kx.test"));
    message.setPiclist(std::move(piclist));
    message.setMsgCreateTime(platform::Date{800000000.0 + 30.0 * n});
    return message;
}

// What the screen holds of the log (the window's backing store, where a
// scroll moves pixels painted earlier and paints only the strip it
// uncovered) against a full paint of the log.
class MessageLogScreenTest : public MessageTextViewTest {
protected:
    // The base shows the view first; the wait then makes sure that the window is exposed, since
    // before that nothing has been painted for onScreen to read.
    void SetUp() override {
        MessageTextViewTest::SetUp();
        view.resize(640, 340);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    // The viewport as the screen shows it, and as a full paint draws it.
    QImage onScreen() {
        QWidget* viewport = view.viewport();
        // The grab is taken from the window, so the viewport's offset inside the view is needed to
        // leave out the frame around it.
        const QPoint at = viewport->mapTo(&view, QPoint());
        return view.windowHandle()
            ->screen()
            ->grabWindow(view.winId(), at.x(), at.y(), viewport->width(), viewport->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }
    // Draws the viewport afresh into an image of its own, whatever the window holds. Both images
    // are turned into RGB32, so that they are compared by their pixels and not by format.
    QImage fullPaint() { return view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    void expectScreenIsAFullPaint(const std::string& step) {
        SCOPED_TRACE(step);
        // Pending scrolls and paints have to reach the window first. The screen is then read
        // before the full paint, so the full paint has no part in what was read.
        QApplication::processEvents();
        const QImage shown = onScreen();
        const QImage full = fullPaint();
        ASSERT_FALSE(shown.isNull());
        if (shown != full) {
            shown.save(account + QString::fromStdString(step) + "-screen.png");
            full.save(account + QString::fromStdString(step) + "-full.png");
            // This records a failure but does not leave the test, so a caller that loops has to
            // look at HasFailure itself. The step's name is part of both file names.
            ADD_FAILURE() << "the screen differs from a full paint; both saved in " << account.toStdString();
        }
    }

    // One notch is 120 units; a positive count scrolls up towards older messages, a negative one
    // down.
    void wheel(int notches) {
        QWheelEvent event(QPointF(50, 50), view.viewport()->mapToGlobal(QPointF(50, 50)), QPoint(),
                          QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.viewport(), &event);
    }
};

TEST_F(MessageLogScreenTest, WheelStepsShowWhatAFullPaintShows) {
    for (int n = 1; n <= 30; ++n) {
        controller.addMessage(kxScrollMessage(n, true));
        // Events run after each message, so every arrival scrolls and paints on its own instead of
        // all being joined into one paint.
        QApplication::processEvents();
        controller.addMessage(kxScrollMessage(n, false));
        QApplication::processEvents();
    }
    expectScreenIsAFullPaint("arrived");
    // Bubbles cut by the top edge are the ones a scroll moves into view.
    for (int step = 0; step < 12; ++step) {
        wheel(1);
        expectScreenIsAFullPaint("up" + std::to_string(step));
    }
    for (int step = 0; step < 8; ++step) {
        wheel(-1);
        expectScreenIsAFullPaint("down" + std::to_string(step));
    }
}

TEST_F(MessageLogScreenTest, OnePixelStepsShowWhatAFullPaintShows) {
    // Every scroll position over a stretch of short and long bubbles: a
    // bubble reaches a few pixels above and below its text, so an edge of
    // the viewport falls between the two at some of them.
    for (int n = 1; n <= 16; ++n) {
        controller.addMessage(kxScrollMessage(n, n % 3 == 0));
        KXMessageData hi = kxScrollMessage(n, n % 2 == 0);
        // Replaces the long body, so that a one-line bubble stands next to each long one.
        hi.setMsgContent("ok");
        controller.addMessage(hi);
    }
    QApplication::processEvents();
    QScrollBar* bar = view.verticalScrollBar();
    const int end = bar->value();
    // Covers up to 160 px above the end, one at a time; the lower bound keeps the loop from going
    // below 0 in a log that scrolls less than that.
    for (int value = end; value >= std::max(0, end - 160); --value) {
        bar->setValue(value);
        expectScreenIsAFullPaint("up to " + std::to_string(value));
        // Stops at the first position that differs; otherwise each later one could save another
        // pair of pictures.
        if (HasFailure()) return;
    }
    // Starts where the way up stopped. Going down, a scroll uncovers the strip at the lower edge
    // instead of the upper, here 3 px at a time.
    for (int value = bar->value(); value <= end; value += 3) {
        bar->setValue(value);
        expectScreenIsAFullPaint("down to " + std::to_string(value));
        if (HasFailure()) return;
    }
}

TEST_F(MessageLogScreenTest, ChangesToTheLogShowWhatAFullPaintShows) {
    const std::string id = "0b6c9e52-6f7e-4bfa-9a3c-2f0d0c1e9a77";
    const std::string narrow = "5d1f7a30-2c4e-4e0b-8f7d-6a9b3c2e1d40";
    struct Step {
        std::string name;
        std::function<void()> change;
    };
    // The steps run in this order on one log and build on each other: the picture steps need the
    // placeholders put in before them, and the scrolling steps after the click need its selection.
    // The closures hold the ids by reference and run while the test's locals are alive.
    const std::vector<Step> steps = {
        {"short own", [&] { controller.addMessage(kxScrollMessage(4, true)); }},
        {"a reply", [&] { controller.addMessage(kxScrollMessage(9, false)); }},
        {"many",
         [&] {
             for (int n = 10; n < 30; ++n) controller.addMessage(kxScrollMessage(n, n % 3 == 0));
         }},
        {"own then a reply at once",
         [&] {
             // No events run between the two, so both messages reach the screen in the same
             // update.
             controller.addMessage(kxScrollMessage(1, true));
             controller.addMessage(kxScrollMessage(2, false));
         }},
        {"a placeholder", [&] { controller.addMessage(kxScrollMessage(5, false, {id})); }},
        {"a short line after it", [&] { controller.addMessage(kxScrollMessage(4, true)); }},
        {"the picture arrives",
         [&] {
             QImage picture(200, 120, QImage::Format_RGB32);
             picture.fill(Qt::darkCyan);
             // An ASSERT inside a closure leaves only that closure; the steps after it still run.
             ASSERT_TRUE(picture.save(account + QString::fromStdString(id) + ".png"));
             platform::post(platform::NotificationCenter::defaultCenter(), KXChatImageDidDownload{id, "png"});
         }},
        {"an own picture alone",
         [&] {
             KXMessageData own = kxScrollMessage(3, true, {narrow});
             // The body becomes the id alone, so the bubble is exactly as wide as its picture
             // needs.
             own.setMsgContent(narrow);
             controller.addMessage(own);
         }},
        {"a narrower picture of the same height arrives",
         [&] {
             // The bubble narrows and moves right; its line keeps its height.
             const QSize placeholder = KXChatImageHelper::placeholderImage().size();
             // A quarter of the placeholder's width, so 100 px would become 25, and at least 1 so
             // that the image is never empty. With the height unchanged, later lines stay where
             // they are and only this bubble's own area has to be repainted.
             QImage picture(std::max(1, placeholder.width() / 4), placeholder.height(), QImage::Format_RGB32);
             picture.fill(Qt::darkRed);
             ASSERT_TRUE(picture.save(account + QString::fromStdString(narrow) + ".png"));
             platform::post(platform::NotificationCenter::defaultCenter(), KXChatImageDidDownload{narrow, "png"});
         }},
        {"scrolled up", [&] { wheel(2); }},
        {"a picture clicked",
         [&] {
             QTextCursor cursor(view.document());
             // Finds the first picture in the document. The start of the match lies before its
             // character, so the cursor's rectangle is at the picture's left edge and 4 px to the
             // right falls inside it.
             const int at = view.document()->find(QString(QChar::ObjectReplacementCharacter)).selectionStart();
             cursor.setPosition(at);
             const QRect rect = view.cursorRect(cursor);
             QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, rect.center() + QPoint(4, 0));
             EXPECT_FALSE(view.imageRect().isEmpty());
         }},
        {"scrolled with the picture selected", [&] { wheel(-1); }},
        {"scrolled back", [&] { wheel(1); }},
        {"an older page",
         [&] {
             std::vector<KXMessageData> page;
             for (int n = 0; n < 20; ++n) page.push_back(kxScrollMessage(n, n % 2 == 0));
             // The frame and the document's height are both read before the page goes in, as the
             // expected shift is the growth in height: from 5000 to 6200, say, the frame moves
             // down by 1200.
             const QRect before = view.imageRect();
             const qreal height = view.document()->size().height();
             controller.insertOlderMessages(page);
             // The frame stays on its picture, which moved down by the page.
             EXPECT_EQ(view.imageRect(), before.translated(0, qRound(view.document()->size().height() - height)));
         }},
        {"up across the boundary", [&] { wheel(3); }},
        {"a message while scrolled up", [&] { controller.addMessage(kxScrollMessage(7, false)); }},
    };
    // Each change is compared before the next is made, so a difference is reported under the step
    // that brought it about.
    for (const auto& step : steps) {
        step.change();
        expectScreenIsAFullPaint(step.name);
    }
}

}  // namespace
