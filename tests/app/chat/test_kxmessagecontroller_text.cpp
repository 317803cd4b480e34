// The chat log's text as a whole: replaced by a copy of another log's text
// (which the log then treats as its own: placeholders, marks, messages), and
// a range of a text replaced by a picture in one edit.
#include <QImage>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/chat/kxchatimagehelper.h"
#include "app/chat/kxchatnotices.h"
#include "app/chat/kxmessagecontroller.h"
#include "app/chat/kxtextattachment.h"
#include "app/common/kxtext.h"
#include "app/storage/kxmessagedata.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/testmainloop.h"
#include "tests/app/chat/kxmessagelogtestsupport.h"
#include "tests/support/temphome.h"

namespace {

// Drives two chat logs: one builds a text, the other shows something else and is then handed that
// text. The fixture gives both a pinned clock and one account folder, and gives only the receiving
// log a fake view, which keeps the last document shown and counts cleared selections. Helpers
// reduce a document to paragraph kinds with their characters and to attachment kinds, so
// expectations compare whole lists. The other tests call the static replaceAttributeImage on a
// log's document and on plain documents, and check text and formats afterwards.
class KxTextStorageFakeView : public KXMessageLogView {
public:
    void showDocument(QTextDocument* document) override { shown = document; }
    void scrollToPosition(int) override {}
    void clearSelectedImage() override { ++cleared; }
    bool isRefreshing() const override { return false; }
    void stopRefreshing() override {}
    QTextDocument* shown = nullptr;
    int cleared = 0;
};

// All messages carry the same time, 818856000 once the two epochs are subtracted, so a test that
// needs differing times must change them itself.
KXMessageData kxTextStorageMessage(const QString& body, bool self, const char* id = "",
                                   std::vector<std::string> piclist = {}) {
    KXMessageData message;
    message.setMsgContent(body.toStdString());
    message.setIsSendFromSelf(self);
    message.setPiclist(std::move(piclist));
    message.setJid(std::string("peer@kx.test"));
    // Noon of the pinned clock (kxPinMessageLogClock), in seconds from 2001.
    message.setMsgCreateTime(platform::Date{1797163200.0 - 978307200.0});
    message.setSenderjid(std::string("alice@kx.test"));
    // An empty id leaves the message without one, so it cannot match an entry of a pending set
    // such as "m1".
    if (*id) message.setMsgID(std::string(id));
    return message;
}

// Each paragraph of a text: its kind and its characters.
std::vector<std::pair<int, QString>> kxTextStorageParagraphs(const QTextDocument& document) {
    std::vector<std::pair<int, QString>> paragraphs;
    // A QTextDocument has at least one block, so even an empty text yields one entry. A block
    // without the kind property reads as kind 0.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        paragraphs.emplace_back(block.blockFormat().intProperty(KXMessageController::kKindProperty), block.text());
    return paragraphs;
}

// The attachment kinds of a text, in order.
std::vector<int> kxTextStorageAttachments(const QTextDocument& document) {
    std::vector<int> kinds;
    // A fragment is a run of one character format, so equal images directly beside each other
    // would count once. In these texts other characters stand between the pictures.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                kinds.push_back(it.fragment().charFormat().intProperty(KXMessageController::kAttachmentKind));
    return kinds;
}

class MessageLogTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::make_unique<TempFolder>("kx-chatlogtext");
        // The closing slash matters, because writePicture appends the file name straight to this
        // string.
        account = QString::fromStdString(folder->path()) + "/";
        KXChatImageHelper::setAccountFolder(account);
        for (KXMessageController* c : {&source, &log}) {
            kxPinMessageLogClock(*c);
            // Lookups answer with an empty name, so the texts do not depend on any stored contact.
            c->setNameLookup([](std::uint64_t, const QString&, const QString&) { return QString(); });
            c->setHistoryHandBack([](const QString&, std::uint64_t, int) {});
        }
        // Nothing is pending for the source, so its own line "m1" carries no mark. The mark
        // expected later can then only come from the receiving log.
        source.setPendingSource([] { return QSet<QString>(); });
        log.setChattingView(&view);
    }
    // The account folder is set through a static call and would outlast the fixture, so it is
    // emptied for whatever test runs next.
    void TearDown() override { KXChatImageHelper::setAccountFolder(QString()); }

    void writePicture(const QString& name) {
        QImage image(4, 3, QImage::Format_RGB32);
        image.fill(Qt::red);
        // A failed save ends only this helper, because ASSERT returns from the function it stands
        // in. The test goes on and fails at its picture checks.
        ASSERT_TRUE(image.save(account + name, "PNG"));
    }

    // Members are built in this order and destroyed in reverse: the loop comes before its scope,
    // and loop and view both outlive the logs.
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    std::unique_ptr<TempFolder> folder;
    QString account;
    KxTextStorageFakeView view;
    KXMessageController source;
    KXMessageController log;
};

TEST_F(MessageLogTextTest, ALogGivenAnotherTextShowsACopyAndTakesItsPlaceholdersMarksAndMessagesAsItsOwn) {
    // The text to give: a date row, an own line, a colleague's line with
    // two pictures not yet on disk, a tip.
    source.addMessage(kxTextStorageMessage("mine", true, "m1"));
    source.addMessage(kxTextStorageMessage("look pic-1 and pic-2", false, "", {"pic-1", "pic-2"}));
    source.addMessageProptips(QStringLiteral("a tip"));
    // Both pictures must still be placeholders here, or the later swap in the receiving log would
    // prove nothing.
    ASSERT_EQ(kxTextStorageAttachments(*source.document()),
              (std::vector<int>{KXMessageController::Placeholder, KXMessageController::Placeholder}));
    const QString sourceText = source.document()->toPlainText();

    // The log shows something else, with an anchor of its own; the line
    // m1 is not sent yet as far as this log knows.
    log.setPendingSource([] { return QSet<QString>{"m1"}; });
    log.addMessage(kxTextStorageMessage("replaced", false));
    const auto anchor = log.lastMessageDate();
    ASSERT_TRUE(anchor);
    // The messages share one time, so an anchor taken afresh from the new text could equal the old
    // one. Moving it back 1000 seconds makes a kept anchor tell apart from a recomputed one.
    log.setLastMessageDate(platform::Date{anchor->secondsSinceReference - 1000});
    const int clearedBefore = view.cleared;
    writePicture("pic-2.png");  // arrived meanwhile

    log.setTextStorage(*source.document());

    EXPECT_EQ(view.shown, log.document());
    EXPECT_GT(view.cleared, clearedBefore);
    EXPECT_EQ(log.lastMessageDate()->secondsSinceReference, anchor->secondsSinceReference - 1000);
    // The two messages of the source count; the date row, the tip and the replaced line do not.
    EXPECT_EQ(log.heldMessages(), 2);
    // Every paragraph as it was, first one included; the own line marked.
    const QString mark = QString(QChar(0x2028)) + QString::fromStdString(kxText("not sent yet"));
    // Built from the source although pic-2 is a picture by now: placeholder and picture are both
    // one object character in a block's text, so the swap does not show in this list.
    auto expected = kxTextStorageParagraphs(*source.document());
    for (auto& paragraph : expected)
        if (paragraph.first == KXMessageController::OwnBubble) paragraph.second += mark;
    EXPECT_EQ(kxTextStorageParagraphs(*log.document()), expected);
    // The picture on disk is swapped at once, the other when it arrives.
    EXPECT_EQ(kxTextStorageAttachments(*log.document()),
              (std::vector<int>{KXMessageController::Placeholder, KXMessageController::PictureFile}));
    writePicture("pic-1.png");
    platform::post(platform::NotificationCenter::defaultCenter(), KXChatImageDidDownload{"pic-1", "png"});
    // Nothing runs the loop between the post and this check, so the swap must be complete when
    // post returns.
    EXPECT_EQ(kxTextStorageAttachments(*log.document()),
              (std::vector<int>{KXMessageController::PictureFile, KXMessageController::PictureFile}));

    // A copy: the log goes on without changing the text it was given.
    log.addMessage(kxTextStorageMessage("later", false));
    // The closing line feed is the paragraph break after the last line: the log's text ends in an
    // empty paragraph.
    EXPECT_TRUE(log.document()->toPlainText().endsWith(QStringLiteral("later\n")));
    EXPECT_EQ(log.heldMessages(), 3);
    EXPECT_EQ(source.document()->toPlainText(), sourceText);

    // An empty text empties the log.
    QTextDocument empty;
    log.setTextStorage(empty);
    EXPECT_TRUE(log.document()->isEmpty());
    EXPECT_EQ(log.heldMessages(), 0);
}

TEST_F(MessageLogTextTest, ARangeBecomesOnePictureInOneEditAndKeepsItsParagraph) {
    // With nothing pending the own line gets no mark, so the block's text can be compared exactly
    // further down.
    log.setPendingSource([] { return QSet<QString>(); });
    log.addMessage(kxTextStorageMessage("see pic-9 here", true));
    QTextDocument& text = *log.document();
    const QString before = text.toPlainText();
    // Plain text has one character for each document position, paragraph breaks included, so the
    // index serves as a cursor position.
    const int position = int(before.indexOf(QStringLiteral("pic-9")));
    ASSERT_GE(position, 0);
    QImage picture(30, 20, QImage::Format_ARGB32);
    picture.fill(Qt::blue);

    QSignalSpy changes(&text, &QTextDocument::contentsChanged);
    ASSERT_TRUE(KXMessageController::replaceAttributeImage(position, 5, picture, text, QStringLiteral("pic-9")));
    // Removing and inserting as two separate edits would signal twice; a single edit block signals
    // once.
    EXPECT_EQ(changes.count(), 1);

    const QTextBlock block = text.findBlock(position);
    EXPECT_EQ(block.text(), QStringLiteral("see \uFFFC here"));
    EXPECT_EQ(block.blockFormat().intProperty(KXMessageController::kKindProperty), KXMessageController::OwnBubble);
    QTextCursor at(&text);
    // A cursor's charFormat describes the character before it, so it has to stand just after the
    // picture.
    at.setPosition(position + 1);
    const QTextCharFormat format = at.charFormat();
    EXPECT_EQ(format.intProperty(KXMessageController::kKindProperty), KXMessageController::OwnBubble);
    EXPECT_EQ(format.stringProperty(KXMessageController::kAttachmentPictureId), QStringLiteral("pic-9"));
    const auto attachment = kxAttachmentFromFormat(format);
    ASSERT_TRUE(attachment);
    EXPECT_EQ(attachment->kind, KXAttachmentKind::PictureData);
    // QImage holds images of different formats to be unequal, so the stored one is converted
    // before comparing pixels.
    EXPECT_EQ(attachment->image.convertToFormat(QImage::Format_ARGB32), picture);
    // The format only names its image; the document must hold the pixels under that name for the
    // picture to be drawn.
    EXPECT_EQ(text.resource(QTextDocument::ImageResource, QUrl(attachment->resourceName)).value<QImage>(), picture);
    // It copies out of the log as a picture, between its text.
    const auto pieces = kxRichTextPieces(text, block.position(), block.position() + block.length() - 1);
    // The range asked for ends one short of the block's length, which counts the paragraph
    // separator too.
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].text, QStringLiteral("see "));
    EXPECT_TRUE(pieces[1].isAttachment);
    EXPECT_EQ(pieces[2].text, QStringLiteral(" here"));

    // Ranges outside the text and a null picture change nothing.
    const QString replaced = text.toPlainText();
    // characterCount includes the final paragraph separator, so this is the last position a cursor
    // can take.
    const int end = text.characterCount() - 1;
    struct Refused {
        const char* what;
        int position, length;
        QImage image;
    };
    // Start and length are each tried alone and together: end - 1 with length 2 stops at end + 1,
    // one too far, and 1 + 0x7fffffff does not fit a 32-bit int, so a bound checked by that sum
    // would not hold.
    const Refused refused[] = {
        {"before the start", -1, 2, picture},
        {"a negative length", 2, -1, picture},
        {"past the end", end + 1, 0, picture},
        {"reaching past the end", end - 1, 2, picture},
        {"a length that overflows", 1, 0x7fffffff, picture},
        {"a null picture", 0, 1, QImage()},
    };
    // Drops the signal of the replacement above, so the zero expected below covers the refused
    // calls alone.
    changes.clear();
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        EXPECT_FALSE(
            KXMessageController::replaceAttributeImage(r.position, r.length, r.image, text, QStringLiteral("x")));
    }
    EXPECT_EQ(text.toPlainText(), replaced);
    EXPECT_EQ(changes.count(), 0);
    // An empty range at the very end adds the picture there.
    EXPECT_TRUE(KXMessageController::replaceAttributeImage(end, 0, picture, text, QStringLiteral("x")));
    EXPECT_EQ(text.toPlainText(), replaced + QChar(QChar::ObjectReplacementCharacter));
}

TEST_F(MessageLogTextTest, ARangeAcrossParagraphsLeavesTheFirstParagraphWithItsFormats) {
    QTextDocument text;
    QTextCursor cursor(&text);
    QTextBlockFormat name;
    name.setProperty(KXMessageController::kKindProperty, int(KXMessageController::NameLine));
    // An alignment besides the kind shows that the paragraph keeps its whole format and not just
    // the one property.
    name.setAlignment(Qt::AlignHCenter);
    QTextBlockFormat bubble;
    bubble.setProperty(KXMessageController::kKindProperty, int(KXMessageController::OthersBubble));
    // A new document already has its first block, so that one is formatted in place and only the
    // second is inserted.
    cursor.setBlockFormat(name);
    cursor.insertText(QStringLiteral("Alice"));
    cursor.insertBlock(bubble);
    cursor.insertText(QStringLiteral("hello"));

    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::green);
    // From inside the first paragraph, and from its start.
    for (const int from : {3, 0}) {
        SCOPED_TRACE(from);
        QTextDocument copy;
        kxCopyRichText(text, copy);
        ASSERT_EQ(copy.blockCount(), 2);
        ASSERT_TRUE(KXMessageController::replaceAttributeImage(from, 8 - from, picture, copy, QStringLiteral("id")));
        ASSERT_EQ(copy.blockCount(), 1);
        EXPECT_EQ(copy.begin().text(), QStringLiteral("Alice").left(from) + QChar(0xFFFC) + QStringLiteral("llo"));
        EXPECT_EQ(copy.begin().blockFormat().intProperty(KXMessageController::kKindProperty),
                  KXMessageController::NameLine);
        EXPECT_EQ(copy.begin().blockFormat().alignment(), Qt::AlignHCenter);
        QTextCursor at(&copy);
        at.setPosition(from + 1);
        // The characters were inserted without a kind of their own, so the picture's kind has to
        // come from the paragraph it lands in.
        EXPECT_EQ(at.charFormat().intProperty(KXMessageController::kKindProperty), KXMessageController::NameLine);
    }
}

}  // namespace
