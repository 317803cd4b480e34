// The chat log's text: bubbles, name lines, date and tip rows, links,
// emoticons and pictures built from hostile bodies, the cut into pieces,
// placeholder swaps (also in parked logs) and older pages put above.
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "app/chat/kxchatimagehelper.h"
#include "app/chat/kxchatnotices.h"
#include "app/chat/kxmessagecontroller.h"
#include "app/chat/kxtextattachment.h"
#include "app/common/kxformat.h"
#include "app/common/kxnotificationobjects.h"
#include "app/common/kxtext.h"
#include "app/storage/kxstoragenotices.h"
#include "core/bridge/bridgenotices.h"
#include "core/bridge/globalconfig.h"
#include "core/bridge/xmppproxy.h"
#include "core/utility/fontmarkup.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/testmainloop.h"
#include "tests/app/chat/kxmessagelogtestsupport.h"
#include "tests/support/temphome.h"

namespace {

constexpr double kReference = 978307200.0;  // 1970 → 2001

platform::Date kxTestDate(const QDateTime& time) {
    return platform::Date{double(time.toMSecsSinceEpoch()) / 1000.0 - kReference};
}

class KxLogFakeView : public KXMessageLogView {
public:
    void showDocument(QTextDocument* document) override { shown = document; }
    void scrollToPosition(int position) override { scrolledTo.push_back(position); }
    void clearSelectedImage() override { ++cleared; }
    bool isRefreshing() const override { return refreshing; }
    void stopRefreshing() override {
        refreshing = false;
        ++stops;
    }
    QTextDocument* shown = nullptr;
    std::vector<int> scrolledTo;
    int cleared = 0;
    bool refreshing = false;
    int stops = 0;
};

struct KxLogTestAttachment {
    int kind;
    QString code;  // emoticon code
    QString id;    // picture id
    QString file;  // file name
};

struct KxLogTestParagraph {
    int kind;
    QString text;  // U+FFFC for every attachment
    std::vector<KxLogTestAttachment> attachments;
    QStringList links;
};

std::vector<KxLogTestParagraph> kxTestParagraphs(const QTextDocument& document) {
    std::vector<KxLogTestParagraph> result;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (!block.next().isValid() && block.text().isEmpty()) break;  // the empty last block
        KxLogTestParagraph p{block.blockFormat().intProperty(KXMessageController::kKindProperty), block.text(), {}, {}};
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const auto format = it.fragment().charFormat();
            if (format.isImageFormat()) {
                for (int i = 0; i < it.fragment().length(); ++i)
                    p.attachments.push_back({format.intProperty(KXMessageController::kAttachmentKind),
                                             format.stringProperty(KXMessageController::kAttachmentCode),
                                             format.stringProperty(KXMessageController::kAttachmentPictureId),
                                             format.stringProperty(KXMessageController::kAttachmentFileName)});
            } else if (format.isAnchor()) {
                p.links << format.anchorHref();
            }
        }
        result.push_back(std::move(p));
    }
    return result;
}

KXMessageData kxTestMessage(const QString& body, bool self = false, std::uint64_t chatType = 0,
                            std::vector<std::string> piclist = {}) {
    KXMessageData message;
    message.setMsgContent(body.toStdString());
    message.setIsSendFromSelf(self);
    message.setChatType(chatType);
    message.setPiclist(std::move(piclist));
    message.setJid(std::string("peer@kx.test"));
    message.setSenderjid(std::string("alice@kx.test"));
    message.setFromUsrName(std::string("Alice"));
    return message;
}

class MessageControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::make_unique<TempFolder>("kx-chatlog");
        account = QString::fromStdString(folder->path()) + "/account/";
        std::filesystem::create_directories(account.toStdString());
        KXChatImageHelper::setAccountFolder(account);
        controller.setChattingView(&view);
        kxPinMessageLogClock(controller);
        controller.setNameLookup([](std::uint64_t, const QString&, const QString& sender) {
            return sender == "carol@kx.test" ? QStringLiteral("Carol nick") : QString();
        });
    }
    void TearDown() override { KXChatImageHelper::setAccountFolder(QString()); }

    void writePicture(const QString& name) {
        QImage image(4, 3, QImage::Format_RGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(account + name, "PNG"));
    }
    std::vector<KxLogTestParagraph> bubbles() const {
        std::vector<KxLogTestParagraph> result;
        for (auto& p : kxTestParagraphs(*controller.document()))
            if (p.kind == KXMessageController::OwnBubble || p.kind == KXMessageController::OthersBubble)
                result.push_back(p);
        return result;
    }

    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    std::unique_ptr<TempFolder> folder;
    QString account;
    KxLogFakeView view;
    KXMessageController controller;
};

// ---- the paragraph builder ----

TEST_F(MessageControllerTest, BodiesShowExactlyAsTextInOneBubble) {
    const QChar obj(0xFFFC), ls(0x2028);
    struct Case {
        const char* name;
        QString body;
        QString shown;
    } cases[] = {
        {"markup", "<b>bold</b> <img src=\"x.png\"> &amp;", "<b>bold</b> <img src=\"x.png\"> &amp;"},
        {"line breaks", QString("a\r\nb\nc") + QChar(0x2029) + "d" + QChar(0xFDD0) + "e" + QChar(0xFDD1),
         QString("a") + ls + ls + "b" + ls + "c" + ls + "d" + ls + "e" + ls},
        {"object character", QString("x") + obj + "y", QString("x") + obj + "y"},
        {"control characters", QString("a") + QChar(1) + QChar(0x1b) + QChar(0x7f) + "b",
         QString("a") + QChar(1) + QChar(0x1b) + QChar(0x7f) + "b"},
        {"right-to-left marks", QString("abc") + QChar(0x202E) + "def" + QChar(0x200F),
         QString("abc") + QChar(0x202E) + "def" + QChar(0x200F)},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller.clearAllMessage();
        controller.addMessage(kxTestMessage(c.body));
        const auto shown = bubbles();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, c.shown);
        EXPECT_TRUE(shown[0].attachments.empty());
        EXPECT_TRUE(shown[0].links.isEmpty());
    }
}

TEST_F(MessageControllerTest, LinksAreWebAndMailAddressesOnly) {
    struct Case {
        const char* body;
        QStringList links;
    } cases[] = {
        {"see http://kx.test/a?b=1, then", {"http://kx.test/a?b=1"}},
        {"https://kx.test and ftp://files.kx.test/x", {"https://kx.test", "ftp://files.kx.test/x"}},
        {"go to www.kx.test.", {"http://www.kx.test"}},
        {"mail bob@kx.test now", {"mailto:bob@kx.test"}},
        {"javascript:alert(1) file:///etc/passwd data:text/html,x", {}},
        {"<a href=\"javascript:x\">y</a>", {}},
        {"http:// nothing", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        controller.clearAllMessage();
        controller.addMessage(kxTestMessage(c.body));
        const auto shown = bubbles();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].links, c.links);
        EXPECT_EQ(shown[0].text, QString(c.body));
    }
}

TEST_F(MessageControllerTest, ALineWithALinkReadsAsWhatTheLinkOpens) {
    const QChar rlo(0x202E), pdf(0x202C), lri(0x2066);
    struct Case {
        const char* name;
        QString body;
        QString shown;
        QStringList links;
    } cases[] = {
        {"an override inside the link",
         QString("get http://kx.test/") + rlo + "gpj.exe now",
         "get http://kx.test/[U+202E]gpj.exe now",
         {QString("http://kx.test/") + rlo + "gpj.exe"}},
        {"an override before the link",
         QString(rlo) + "see https://kx.test/exe.jpg" + pdf,
         "[U+202E]see https://kx.test/exe.jpg[U+202C]",
         {QString("https://kx.test/exe.jpg") + pdf}},
        {"an isolate around a mail address",
         QString("mail ") + lri + "bob@kx.test",
         "mail [U+2066]bob@kx.test",
         {"mailto:bob@kx.test"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller.clearAllMessage();
        controller.addMessage(kxTestMessage(c.body));
        const auto shown = bubbles();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, c.shown);
        // The target is the one the text names, with its characters escaped
        // when it is opened.
        EXPECT_EQ(shown[0].links, c.links);
    }
    // A sender's name with an override reads as it is stored.
    controller.clearAllMessage();
    auto message = kxTestMessage("hi", false, 1);
    message.setSenderjid(std::string("dave@kx.test"));
    message.setFromUsrName((QString("Dave") + rlo + "exe.txt").toStdString());
    controller.addMessage(message);
    const auto all = kxTestParagraphs(*controller.document());
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].text, "Dave[U+202E]exe.txt");
}

TEST_F(MessageControllerTest, EmoticonsAndPicturesBecomeAttachments) {
    writePicture("11111111-aaaa.png");
    controller.addMessage(kxTestMessage("hi :) 11111111-aaaa :(H) 22222222-bbbb 11111111-aaaa", false, 0,
                                        {"11111111-aaaa", "22222222-bbbb"}));
    const auto shown = bubbles();
    ASSERT_EQ(shown.size(), 1u);
    const QChar o(0xFFFC), ls(0x2028);
    // Codes scan in table order: ":(" before "(H)", so ":(H)" is ":(" and "H)".
    // Pictures (not emoticons) stand on lines of their own, the spaces
    // beside them turned into the breaks.
    EXPECT_EQ(shown[0].text, QString("hi ") + o + ls + o + ls + o + "H)" + ls + o + ls + "11111111-aaaa");
    ASSERT_EQ(shown[0].attachments.size(), 4u);
    EXPECT_EQ(shown[0].attachments[0].code, ":)");
    EXPECT_EQ(shown[0].attachments[1].kind, KXMessageController::PictureFile);
    EXPECT_EQ(shown[0].attachments[1].file, account + "11111111-aaaa.png");
    EXPECT_EQ(shown[0].attachments[2].code, ":(");
    EXPECT_EQ(shown[0].attachments[3].kind, KXMessageController::Placeholder);
    EXPECT_EQ(shown[0].attachments[3].id, "22222222-bbbb");
}

TEST_F(MessageControllerTest, PicturesAreHeldAtTheSizeTheyAreShownAt) {
    // A camera's picture: stored 400 by 200, shown turned (its EXIF
    // orientation), so 200 wide and 400 high; red on its stored left half.
    QImage stored(400, 200, QImage::Format_RGB32);
    stored.fill(Qt::blue);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) stored.setPixel(x, y, qRgb(255, 0, 0));
    QImageWriter writer(account + "c0000000-0000-4000-8000-00000000000c.jpg", "jpeg");
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(stored)) << writer.errorString().toStdString();
    controller.addMessage(
        kxTestMessage("c0000000-0000-4000-8000-00000000000c", false, 0, {"c0000000-0000-4000-8000-00000000000c"}));
    QTextDocument& document = *controller.document();
    auto picture = [&] {
        QTextCursor cursor = document.find(QString(QChar::ObjectReplacementCharacter));
        return cursor.charFormat().toImageFormat();
    };
    auto held = [&] { return kxDecodedLogPicture(document, QUrl(picture().name())); };
    struct Case {
        qreal width;
        qreal devicePixelRatio;
        QSizeF shown;
        QSize held;
    } cases[] = {
        {1000, 1, QSizeF(200, 400), QSize(200, 400)},  // never larger than it is
        {50, 2, QSizeF(50, 100), QSize(100, 200)},     // sharp at two device pixels a point
        {100, 1, QSizeF(100, 200), QSize(100, 200)},
        {20, 1, QSizeF(20, 40), QSize(20, 40)},  // held again, smaller, when it shows smaller
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        KXMessageController::fitPictures(
            document.begin(), QTextBlock(), [&](const QTextBlock&) { return c.width; }, c.devicePixelRatio);
        EXPECT_EQ(QSizeF(picture().width(), picture().height()), c.shown);
        const QImage image = held();
        EXPECT_EQ(image.size(), c.held);
        // Turned as shown: the stored left half is the top.
        EXPECT_GT(qRed(image.pixel(image.width() / 2, image.height() / 4)), 200);
        EXPECT_GT(qBlue(image.pixel(image.width() / 2, image.height() * 3 / 4)), 200);
    }
}

TEST_F(MessageControllerTest, PicturesNotDrawnForTwoMinutesGoWhenTheNextIsDecoded) {
    // A chat open all day shows a picture now and then: the decoded ones
    // the logs hold are those drawn lately, not every one ever shown.
    qint64 now = qint64(1) << 40;  // far after anything held before
    KXMessageController::setHeldPictureClock([&] { return now; });
    QTextDocument& document = *controller.document();
    auto draw = [&](int n) {
        const QString id = QStringLiteral("d0000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
        if (!QFileInfo::exists(account + id + ".png")) {
            QImage image(100, 100, QImage::Format_RGB32);
            image.fill(QColor(n * 20, 0, 0));
            EXPECT_TRUE(image.save(account + id + ".png", "PNG"));
            controller.addMessage(kxTestMessage(id, false, 0, {id.toStdString()}));
        }
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                if (format.isImageFormat() && format.stringProperty(KXMessageController::kAttachmentPictureId) == id)
                    return kxDecodedLogPicture(document, QUrl(format.toImageFormat().name())).sizeInBytes();
            }
        ADD_FAILURE() << "no picture " << n;
        return qsizetype(0);
    };
    const qsizetype one = 100 * 100 * 4;
    struct Step {
        qint64 after;  // ms since the step before
        std::vector<int> drawn;
        qsizetype held;  // pictures held afterwards
    } steps[] = {
        {0, {0, 1, 2, 3}, 4},    {60 * 1000, {4}, 5},  // none of them old yet
        {61 * 1000, {0, 5}, 3},   // 1, 2 and 3 not drawn for two minutes: gone; 0 drawn again stays
        {10 * 1000, {1}, 4},      // decoded again when it shows again
        {5 * 60 * 1000, {6}, 1},  // a quiet while: only the new one
    };
    for (const auto& step : steps) {
        now += step.after;
        for (int n : step.drawn) EXPECT_EQ(draw(n), one) << n;
        EXPECT_EQ(KXMessageController::heldPictureBytes(), step.held * one) << "after " << step.after << " ms";
    }
    KXMessageController::setHeldPictureClock({});
}

TEST_F(MessageControllerTest, PictureIdsThatAreNotFileNamesStayText) {
    // A file the "../x" id would reach from the account folder.
    writePicture("../x.png");
    writePicture(".hidden.png");
    controller.addMessage(kxTestMessage("../x .hidden a/b", false, 0, {"../x", "", ".hidden", "a/b"}));
    const auto shown = bubbles();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "../x .hidden a/b");
    EXPECT_TRUE(shown[0].attachments.empty());
    for (const char* id : {"../x", "", ".hidden", "a/b", "a\0b"})
        EXPECT_FALSE(
            KXChatImageHelper::getLocalChatImageFilePathWithUUID(QString::fromLatin1(id), QStringLiteral("png")))
            << id;
}

TEST_F(MessageControllerTest, ThousandsOfCodesAndIdsAndAMegabyteBody) {
    {
        SCOPED_TRACE("5,000 emoticon codes");
        QString body;
        for (int i = 0; i < 5000; ++i) body += ":)";
        controller.addMessage(kxTestMessage(body));
        const auto shown = bubbles();
        std::size_t emoticons = 0;
        for (const auto& p : shown) emoticons += p.attachments.size();
        EXPECT_EQ(emoticons, 5000u);
        EXPECT_EQ(shown.size(), 5u);  // 10,000 units in pieces of 2000, no code split
    }
    {
        SCOPED_TRACE("1,000 picture ids");
        controller.clearAllMessage();
        std::vector<std::string> ids;
        QString body;
        for (int i = 0; i < 1000; ++i) {
            ids.push_back(QStringLiteral("id-%1").arg(i, 4, 10, QChar('0')).toStdString());
            body += QString::fromStdString(ids.back()) + " ";
        }
        controller.addMessage(kxTestMessage(body, false, 0, ids));
        // The first hundred are pictures; a real line names far fewer, and
        // the others stay text.
        std::size_t placeholders = 0;
        QString text;
        for (const auto& p : bubbles()) {
            placeholders += p.attachments.size();
            text += p.text;
        }
        EXPECT_EQ(placeholders, kMostPictureIds);
        EXPECT_FALSE(text.contains(QStringLiteral("id-0099")));
        EXPECT_TRUE(text.contains(QStringLiteral("id-0100 id-0101")));
        EXPECT_TRUE(text.contains(QStringLiteral("id-0999")));
    }
    // A new message, one read back from history and one of an older page
    // are cut alike: one unbreakable megabyte in a single paragraph takes
    // the layout minutes.
    const std::function<void(const KXMessageData&)> ways[] = {
        [&](const KXMessageData& m) { controller.addMessage(m); },
        [&](const KXMessageData& m) { controller.loadHistoryMessage(m, "peer@kx.test", 0); },
        [&](const KXMessageData& m) { controller.insertOlderMessages({m}); },
    };
    // Of a megabyte the log shows ten pieces, the last with the cut mark.
    for (const auto& add : ways) {
        SCOPED_TRACE("1 MB body, way " + std::to_string(&add - ways));
        controller.clearAllMessage();
        add(kxTestMessage(QString(1000000, QChar('x'))));
        const auto shown = bubbles();
        ASSERT_EQ(shown.size(), 10u);
        for (const auto& p : shown)
            EXPECT_TRUE(p.text.startsWith(QString(2000, QChar('x')) + QChar(0x2028)) ||
                        p.text == QString(2000, QChar('x')));
        EXPECT_TRUE(shown.back().text.contains(QStringLiteral("980000")));
    }
}

// What the log shows of a body is at most ten bubbles, cut at a character
// boundary, with a mark that says how many characters are left out; the
// count is of characters, whatever their width in UTF-8 and UTF-16.
TEST_F(MessageControllerTest, ALongBodyIsCutWithAMarkOfWhatIsLeftOut) {
    const int n = KXMessageController::kShownBodyLength;
    const std::string pair = "\xF0\x9F\x98\x80";  // one character, two units
    const std::string han = "\xE6\x9C\x8D";       // one character, one unit, three bytes
    struct Case {
        const char* name;
        std::string body;
        int shownUnits;
        qint64 leftOut;
    };
    std::string hans;
    for (int i = 0; i < n + 500; ++i) hans += han;
    std::string pairs;
    for (int i = 0; i < n; ++i) pairs += pair;
    const std::vector<Case> cases = {
        {"exactly the bound", std::string(size_t(n), 'a'), n, 0},
        {"one more", std::string(size_t(n) + 1, 'a'), n, 1},
        {"three-byte characters", hans, n, 500},
        {"pairs: never half of one", pairs, n, n / 2},
        {"a pair across the bound", std::string(size_t(n) - 1, 'a') + pair + "b", n - 1, 2},
        {"ten megabytes", std::string(size_t(10) << 20, 'z'), n, qint64(10 << 20) - n},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shown = KXMessageController::shownBody(c.body);
        EXPECT_EQ(shown.text.size(), c.shownUnits);
        EXPECT_EQ(shown.leftOut, c.leftOut);
        EXPECT_TRUE(QString::fromStdString(c.body).startsWith(shown.text));
    }

    // In the log: the mark stands on its own line at the end of the last
    // bubble, in its own format, and says the count.
    controller.addMessage(kxTestMessage(QString(n + 1234, QChar('y'))));
    const auto shown = bubbles();
    ASSERT_EQ(shown.size(), 10u);
    const QString mark = QString::fromStdString(
        KXFormat::format(kxText("[%@ more characters of this message are not shown here]"), {std::string("1234")}));
    EXPECT_EQ(shown.back().text, QString(2000, QChar('y')) + QChar(0x2028) + mark);
    int marked = 0;
    for (QTextBlock block = controller.document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().boolProperty(KXMessageController::kCutMarkProperty))
                marked += it.fragment().length();
    EXPECT_EQ(marked, 1 + mark.size());
}

// A line dropped for its size shows kx's words about it in its place, as a
// row of the log (no bubble, no name line), whether it arrives or comes back
// from the history, and counts as one of the log's messages.
TEST_F(MessageControllerTest, ALineDroppedForItsSizeIsARowInItsPlaceNotABubble) {
    const QString words = "A message from Amy was too large to show and was dropped.";
    KXMessageData dropped = kxTestMessage(words, false, 2);
    dropped.setMessageType(KXMessageData::TooLarge);
    dropped.setPiclist({"7c9e6679-7425-40de-944b-e07fc1f90ae7"});
    for (const bool fromHistory : {false, true}) {
        SCOPED_TRACE(fromHistory ? "from the history" : "arriving");
        controller.clearAllMessage();
        for (const KXMessageData& message :
             {kxTestMessage("before", false, 2), dropped, kxTestMessage("after", false, 2)}) {
            if (fromHistory)
                controller.loadHistoryMessage(message, "peer@kx.test", 2);
            else
                controller.addMessage(message);
        }
        std::vector<std::pair<int, QString>> shown;
        for (const auto& p : kxTestParagraphs(*controller.document()))
            if (p.kind != KXMessageController::DateOrTipRow || p.text == words) shown.emplace_back(p.kind, p.text);
        EXPECT_EQ(shown, (std::vector<std::pair<int, QString>>{{KXMessageController::NameLine, "Alice"},
                                                               {KXMessageController::OthersBubble, "before"},
                                                               {KXMessageController::DateOrTipRow, words},
                                                               {KXMessageController::NameLine, "Alice"},
                                                               {KXMessageController::OthersBubble, "after"}}));
        EXPECT_EQ(controller.heldMessages(), 3);
    }
}

TEST_F(MessageControllerTest, NameLinesOnlyAboveOthersGroupAndDiscussionBubbles) {
    struct Case {
        bool self;
        std::uint64_t chatType;
        int nameLines;
    } cases[] = {{false, 0, 0}, {true, 1, 0}, {false, 1, 3}, {false, 2, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "self " << c.self << " chat type " << c.chatType);
        controller.clearAllMessage();
        controller.addMessage(kxTestMessage(QString(4500, QChar('y')), c.self, c.chatType));
        int names = 0;
        for (const auto& p : kxTestParagraphs(*controller.document())) {
            if (p.kind != KXMessageController::NameLine) continue;
            ++names;
            EXPECT_EQ(p.text, "Alice");
        }
        EXPECT_EQ(names, c.nameLines);
        for (const auto& p : bubbles())
            EXPECT_EQ(p.kind, c.self ? KXMessageController::OwnBubble : KXMessageController::OthersBubble);
    }
}

TEST_F(MessageControllerTest, NameLineFallsBackFromNickToNameToAccount) {
    struct Case {
        const char* sender;
        const char* name;
        const char* shown;
    } cases[] = {
        {"carol@kx.test", "Carol", "Carol nick"}, {"dave@kx.test", "Dave", "Dave"}, {"erin@kx.test", "", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sender);
        controller.clearAllMessage();
        auto message = kxTestMessage("hi", false, 2);
        message.setSenderjid(std::string(c.sender));
        message.setFromUsrName(std::string(c.name));
        controller.addMessage(message);
        const auto all = kxTestParagraphs(*controller.document());
        ASSERT_EQ(all.size(), 2u);
        // Without a nick or name: the account name of the JID.
        EXPECT_EQ(all[0].text, c.shown ? QString(c.shown) : QString::fromStdString(GlobalConfig::jidToUser(c.sender)));
    }
}

TEST_F(MessageControllerTest, LogTextCopiesAsRichTextPieces) {
    writePicture("pic-c.png");
    controller.addMessage(kxTestMessage("a :D pic-c", false, 0, {"pic-c"}));
    const auto pieces = kxRichTextPieces(*controller.document());
    ASSERT_EQ(pieces.size(), 5u);
    EXPECT_EQ(pieces[0].text, "a ");
    ASSERT_TRUE(pieces[1].isAttachment);
    EXPECT_EQ(pieces[1].attachment.kind, KXAttachmentKind::Emoticon);
    EXPECT_EQ(pieces[1].attachment.code, ":D");
    EXPECT_EQ(pieces[1].attachment.preferredFileName, "Mazes_Mini_003");
    ASSERT_TRUE(pieces[3].isAttachment);
    EXPECT_EQ(pieces[3].attachment.kind, KXAttachmentKind::PictureFile);
    EXPECT_EQ(pieces[3].attachment.fileName, account + "pic-c.png");
}

// ---- the cut ----

TEST_F(MessageControllerTest, CutKeepsPairsIdsAndCodesWhole) {
    const QString id = QStringLiteral("123e4567-e89b-12d3-a456-426614174000");  // 36 units
    const QString pair = QString::fromUtf16(u"\U0001F600");
    // Ids past the bound of those taken stay text, 37 units each.
    QString ids;
    for (int i = 0; i < 120; ++i) ids += QStringLiteral("%1-0000-4000-8000-000000000000 ").arg(i, 8, 10, QChar('0'));
    QStringList taken;
    for (int i = 0; i < 100; ++i) taken << ids.mid(37 * i, 36);
    struct Case {
        const char* name;
        QString body;
        QStringList piclist;
        std::vector<int> pieces;
    } cases[] = {
        {"exactly 2000", QString(2000, 'a'), {}, {2000}},
        {"2001", QString(2001, 'a'), {}, {2000, 1}},
        {"4000", QString(4000, 'a'), {}, {2000, 2000}},
        {"empty", QString(), {}, {0}},
        {"surrogate pair across the cut", QString(1999, 'a') + pair + "b", {}, {1999, 3}},
        {"picture at the cut", QString(1999, 'a') + id + "b", {id}, {2035, 1}},
        {"id-shaped text across the cut", QString(1980, 'a') + id + "b", {}, {1980, 37}},
        {"emoticon code across the cut", QString(1999, 'a') + "(WS)", {}, {1999, 4}},
        {"id ending at the cut", QString(1964, 'a') + id + "b", {}, {2000, 1}},
        {"a picture is one character of its bubble", QString(1980, 'a') + id + QString(19, 'b'), {id}, {2035}},
        {"only an id's first place is its picture", id + QString(1980, 'a') + id + "b", {id}, {2016, 37}},
        {"100 pictures and 20 more ids: one bubble", ids, taken, {int(ids.size())}},
        {"overlapping ids walk back only so far", QString("ab").repeated(1500), {"ab", "ba"}, {2001, 999}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KXMessageController::cutPieces(c.body, c.piclist), c.pieces);
    }
    // And in the log: the picture shows whole in the second bubble; a line
    // of 100 pictures and 20 ids more is one bubble, the ids past the
    // hundredth its text.
    controller.addMessage(kxTestMessage(QString(2000, 'a') + id + "b", false, 0, {id.toStdString()}));
    auto shown = bubbles();
    ASSERT_EQ(shown.size(), 2u);
    ASSERT_EQ(shown[1].attachments.size(), 1u);
    EXPECT_EQ(shown[1].attachments[0].id, id);
    std::vector<std::string> piclist;
    for (const QString& picture : std::as_const(taken)) piclist.push_back(picture.toStdString());
    controller.addMessage(kxTestMessage(ids, false, 0, piclist));
    shown = bubbles();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[2].attachments.size(), 100u);
    EXPECT_TRUE(shown[2].text.contains(ids.mid(100 * 37, 20 * 37 - 1))) << shown[2].text.toStdString();
}

// ---- date rows ----

TEST_F(MessageControllerTest, DateRowsFollowTheAnchorAndTheClock) {
    auto utc = [](int y, int mo, int d, int h, int mi, int s = 0) {
        return kxTestDate(QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc()));
    };
    struct Step {
        const char* name;
        platform::Date time;
        QString row;
    } steps[] = {
        {"first after clearing", utc(2026, 12, 13, 11, 0), "11:00"},
        {"within 120 s", utc(2026, 12, 13, 11, 2), ""},
        {"later", utc(2026, 12, 13, 11, 5), "11:05"},
        {"earlier day, older than the anchor", utc(2026, 12, 1, 9, 30), "1 Dec    09:30"},
        {"anchor kept", utc(2026, 12, 13, 11, 6), ""},
        {"after 2038", utc(2040, 1, 2, 3, 4), "2 Jan    03:04"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(controller.makeMsgDateTime(s.time), s.row);
    }
    // With the anchor after 2038 and a clock after 2038, differences still
    // count in 64 bits: a message within 120 s gets no row, a later one does.
    controller.setClock([] { return QDateTime(QDate(2040, 1, 2), QTime(3, 10), QTimeZone::utc()); });
    EXPECT_EQ(controller.makeMsgDateTime(utc(2040, 1, 2, 3, 5)), "");
    EXPECT_EQ(controller.makeMsgDateTime(utc(2040, 1, 2, 3, 30)), "03:30");
    // An anchor from the current time up to 240 s after it writes no row.
    controller.setLastMessageDate(utc(2040, 1, 2, 3, 12));
    EXPECT_EQ(controller.makeMsgDateTime(utc(2041, 5, 5, 5, 5)), "");
}

TEST_F(MessageControllerTest, OnlyTheFirstPieceGetsTheDateRow) {
    auto message = kxTestMessage(QString(4001, 'z'));
    message.setMsgCreateTime(kxTestDate(QDateTime(QDate(2026, 12, 13), QTime(10, 0), QTimeZone::utc())));
    controller.addMessage(message);
    const auto all = kxTestParagraphs(*controller.document());
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].kind, KXMessageController::DateOrTipRow);
    EXPECT_EQ(all[0].text, "10:00");
    EXPECT_EQ(view.scrolledTo.back(), controller.document()->characterCount() - 1);
}

// ---- placeholders ----

TEST_F(MessageControllerTest, DownloadWithoutPlaceholderChangesNothing) {
    writePicture("none.png");
    controller.addMessage(kxTestMessage("none of this is a picture"));
    const QString before = controller.document()->toPlainText();
    platform::post(platform::NotificationCenter::defaultCenter(), KXChatImageDidDownload{"none", "png"});
    EXPECT_EQ(controller.document()->toPlainText(), before);
    EXPECT_TRUE(bubbles()[0].attachments.empty());
}

TEST_F(MessageControllerTest, DownloadSwapsEveryPlaceholderOfTheIdAlsoInParkedLogs) {
    controller.addMessage(kxTestMessage("pic-1", false, 0, {"pic-1"}));
    controller.addMessage(kxTestMessage("pic-1 and pic-2", true, 0, {"pic-1", "pic-2"}));
    auto parked = controller.parkLog();
    EXPECT_TRUE(bubbles().empty());
    controller.addMessage(kxTestMessage("other pic-1", false, 0, {"pic-1"}));

    writePicture("pic-1.png");
    writePicture("pic-2.gif");
    platform::post(platform::NotificationCenter::defaultCenter(), KXChatImageDidDownload{"pic-1", "png"});
    ASSERT_EQ(bubbles().size(), 1u);
    EXPECT_EQ(bubbles()[0].attachments[0].kind, KXMessageController::PictureFile);

    // The parked log swaps both of its pictures when it comes back; its
    // text and anchor are what they were.
    controller.unparkLog(parked);
    const auto shown = bubbles();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].attachments[0].kind, KXMessageController::PictureFile);
    EXPECT_EQ(shown[1].attachments[0].kind, KXMessageController::PictureFile);
    EXPECT_EQ(shown[1].attachments[1].kind, KXMessageController::PictureFile);
    EXPECT_EQ(shown[1].attachments[1].file, account + "pic-2.gif");
    EXPECT_EQ(view.shown, controller.document());
}

// A line the core holds as not yet sent shows the mark under its (last)
// bubble until the core says otherwise; others' lines, and own ones without
// an id, never do; a parked log catches up when it comes back, and the
// text of a bubble is what it was once its mark goes.
TEST_F(MessageControllerTest, LinesNotYetSentCarryTheMarkUntilTheCoreSaysOtherwise) {
    controller.setPendingSource([] { return QSet<QString>{"a", "long", "theirs"}; });
    const auto own = [](const char* id, const QString& body) {
        KXMessageData message = kxTestMessage(body, true);
        message.setMsgID(std::string(id));
        return message;
    };
    const QString mark = QString(QChar(0x2028)) + QString::fromStdString(kxText("not sent yet"));
    // Each own bubble: its id when it carries one, and whether it is marked.
    const auto marked = [&] {
        std::vector<std::pair<QString, bool>> found;
        for (QTextBlock block = controller.document()->begin(); block.isValid(); block = block.next()) {
            if (block.blockFormat().intProperty(KXMessageController::kKindProperty) != KXMessageController::OwnBubble)
                continue;
            bool withMark = false;
            for (auto it = block.begin(); !it.atEnd(); ++it)
                withMark |= it.fragment().charFormat().boolProperty(KXMessageController::kPendingMarkProperty);
            EXPECT_EQ(withMark, block.text().endsWith(mark)) << block.text().toStdString();
            found.emplace_back(block.blockFormat().stringProperty(KXMessageController::kMessageIdProperty), withMark);
        }
        return found;
    };
    const auto announce = [](std::vector<std::string> ids) {
        platform::post(platform::NotificationCenter::defaultCenter(), KXUnconfirmedLinesDidChange{std::move(ids)});
    };
    using Marks = std::vector<std::pair<QString, bool>>;

    controller.addMessage(own("a", "first"));
    controller.addMessage(own("b", "second"));
    KXMessageData theirs = kxTestMessage("from alice");
    theirs.setMsgID(std::string("theirs"));
    controller.addMessage(theirs);
    controller.addMessage(kxTestMessage("own, no id", true));
    controller.addMessage(own("long", QString(KXMessageController::kPieceLength + 10, QChar('x'))));
    EXPECT_EQ(marked(), (Marks{{"a", true}, {"b", false}, {"", false}, {"", false}, {"long", true}}));

    announce({"b"});
    EXPECT_EQ(marked(), (Marks{{"a", false}, {"b", true}, {"", false}, {"", false}, {"long", false}}));
    EXPECT_EQ(bubbles()[0].text, QStringLiteral("first"));

    auto parked = controller.parkLog();
    announce({"long"});
    controller.addMessage(own("long", "elsewhere"));
    EXPECT_EQ(marked(), (Marks{{"long", true}}));
    controller.unparkLog(parked);
    EXPECT_EQ(marked(), (Marks{{"a", false}, {"b", false}, {"", false}, {"", false}, {"long", true}}));
    announce({});
    EXPECT_EQ(marked(), (Marks{{"a", false}, {"b", false}, {"", false}, {"", false}, {"long", false}}));
}

TEST_F(MessageControllerTest, UndecodablePictureShowsThePlaceholder) {
    std::ofstream(account.toStdString() + "bad.png") << "not a picture";
    const QImage placeholder = KXChatImageHelper::placeholderImage();
    ASSERT_FALSE(placeholder.isNull());
    EXPECT_EQ(placeholder.size(), QSize(48, 48));
    EXPECT_TRUE(KXChatImageHelper::decodeImage(account + "bad.png").isNull());
    controller.addMessage(kxTestMessage("bad", false, 0, {"bad"}));
    const QVariant resource =
        controller.document()->resource(QTextDocument::ImageResource, QUrl::fromLocalFile(account + "bad.png"));
    EXPECT_EQ(resource.value<QImage>().size(), placeholder.size());
}

TEST_F(MessageControllerTest, PathLookupTriesTheTypeThenReaderFormats) {
    writePicture("p.jpeg");
    writePicture("q.unknown");
    EXPECT_EQ(KXChatImageHelper::getLocalChatImageFilePathWithUUID("p", std::nullopt), account + "p.jpeg");
    EXPECT_EQ(KXChatImageHelper::getLocalChatImageFilePathWithUUID("p", QStringLiteral("png")), account + "p.jpeg");
    EXPECT_EQ(KXChatImageHelper::getLocalChatImageFilePathWithUUID("q", QStringLiteral("unknown")),
              account + "q.unknown");
    EXPECT_FALSE(KXChatImageHelper::getLocalChatImageFilePathWithUUID("q", std::nullopt));
    EXPECT_TRUE(KXChatImageHelper::getLocalChatImageWithUUID("p").isNull());  // fixed list without "jpeg"
}

// ---- paging and parking ----

TEST_F(MessageControllerTest, OlderPageGoesAboveWithItsOwnDateRows) {
    auto at = [](int hour) { return kxTestDate(QDateTime(QDate(2026, 12, 13), QTime(hour, 0), QTimeZone::utc())); };
    auto newer = kxTestMessage("newest", true);
    newer.setMsgCreateTime(at(11));
    controller.loadHistoryMessage(newer, "peer@kx.test", 0);
    const auto anchor = controller.lastMessageDate();

    std::vector<KXMessageData> page;
    for (int hour : {8, 9}) {
        page.push_back(kxTestMessage(QStringLiteral("older %1").arg(hour), false));
        page.back().setMsgCreateTime(at(hour));
    }
    controller.setChatWithjid("peer@kx.test");
    controller.insertOlderMessages(page);
    QStringList texts;
    for (const auto& p : kxTestParagraphs(*controller.document())) texts << p.text;
    EXPECT_EQ(texts, QStringList({"08:00", "older 8", "09:00", "older 9", "11:00", "newest"}));
    EXPECT_EQ(controller.lastMessageDate(), anchor);
    // The view rests at the end of the older page.
    const QTextBlock lastOlder = controller.document()->findBlockByNumber(3);
    EXPECT_EQ(view.scrolledTo.back(), lastOlder.position() + lastOlder.length() - 1);
    const auto kinds = kxTestParagraphs(*controller.document());
    EXPECT_EQ(kinds[5].kind, KXMessageController::OwnBubble);
    EXPECT_EQ(kinds[3].kind, KXMessageController::OthersBubble);
}

TEST_F(MessageControllerTest, ALogOpenAllDayHoldsItsNewestMessagesAndHandsTheOthersBack) {
    // Thousands of messages as a day brings them: date rows, long bodies cut
    // into several bubbles, name lines; the log parked and shown again on
    // the way. It holds the newest ones only, each whole, and every message
    // it let go is handed back for the pages above.
    controller.setChatWithjid("room@kx.test");
    controller.setChatType(2);
    int handedBack = 0;
    controller.setHistoryHandBack([&](const QString& jid, std::uint64_t chatType, int count) {
        EXPECT_EQ(jid, "room@kx.test");
        EXPECT_EQ(chatType, 2u);
        handedBack += count;
    });
    const auto start = QDateTime(QDate(2026, 12, 13), QTime(8, 0), QTimeZone::utc());
    constexpr int kTotal = 3000;
    for (int i = 0; i < kTotal; ++i) {
        // Every seventh a long body of three bubbles, every fifth with a
        // date row (minutes apart), others from a member with a name line.
        QString body = QStringLiteral("line %1").arg(i);
        if (i % 7 == 0) body += QString(2 * KXMessageController::kPieceLength, QLatin1Char('x'));
        auto message = kxTestMessage(body, i % 2 == 0, 2);
        message.setJid(std::string("room@kx.test"));
        message.setSenderjid(std::string("carol@kx.test"));
        message.setMsgCreateTime(kxTestDate(start.addSecs((i - i % 5) * 60)));
        controller.addMessage(message);
        if (i == kTotal / 2) controller.unparkLog(controller.parkLog());
        ASSERT_LE(controller.heldMessages(), KXMessageController::kHeldMessages + KXMessageController::kTrimBatch);
        ASSERT_LE(controller.document()->characterCount(),
                  KXMessageController::kHeldCharacters + KXMessageController::kTrimCharacters);
    }
    const int held = controller.heldMessages();
    // Full by its characters: the message just older would not fit.
    EXPECT_GT(controller.document()->characterCount() + 3 * KXMessageController::kPieceLength,
              KXMessageController::kHeldCharacters);
    EXPECT_EQ(handedBack + held, kTotal);

    // What the log shows: the newest `held` messages, in order, each whole
    // (all its bubbles, its name line above others' bubbles), and the
    // first paragraph formatted as what it is.
    const auto paragraphs = kxTestParagraphs(*controller.document());
    ASSERT_FALSE(paragraphs.empty());
    std::vector<int> shown;
    int pieces = 0;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        const auto& p = paragraphs[i];
        if (p.kind == KXMessageController::OwnBubble || p.kind == KXMessageController::OthersBubble) {
            if (p.text.startsWith(QStringLiteral("line "))) {
                shown.push_back(p.text.mid(5).section(QLatin1Char('x'), 0, 0).toInt());
                pieces = 1;
            } else {
                ++pieces;
            }
            if (p.kind == KXMessageController::OthersBubble && p.text.startsWith(QStringLiteral("line "))) {
                ASSERT_GT(i, 0u);
                EXPECT_EQ(paragraphs[i - 1].kind, KXMessageController::NameLine) << p.text.left(12).toStdString();
            }
        }
    }
    ASSERT_EQ(int(shown.size()), held);
    for (int i = 0; i < held; ++i) ASSERT_EQ(shown[std::size_t(i)], kTotal - held + i);
    const int first = shown.front();
    const int expectedFirstKind = first % 2 == 0 ? KXMessageController::OwnBubble : KXMessageController::NameLine;
    if (first % 5 != 0) {
        EXPECT_EQ(paragraphs.front().kind, expectedFirstKind) << paragraphs.front().text.toStdString();
    }
    EXPECT_EQ(pieces, (kTotal - 1) % 7 == 0 ? 3 : 1);
    EXPECT_LT(controller.document()->blockCount(),
              4 * (KXMessageController::kHeldMessages + KXMessageController::kTrimBatch));

    // Pages scrolled in above count, and the next message lets them go
    // again once the log is past its bound: short ones, so that the count
    // is the bound reached.
    controller.clearAllMessage();
    for (int i = 0; i < KXMessageController::kHeldMessages; ++i)
        controller.addMessage(kxTestMessage("short", false, 2));
    std::vector<KXMessageData> page;
    for (int i = 0; i < 2 * KXMessageController::kTrimBatch; ++i) page.push_back(kxTestMessage("older", false, 2));
    controller.insertOlderMessages(page);
    EXPECT_EQ(controller.heldMessages(), KXMessageController::kHeldMessages + 2 * KXMessageController::kTrimBatch);
    const int before = handedBack;
    controller.addMessage(kxTestMessage("newest", true, 2));
    EXPECT_EQ(controller.heldMessages(), KXMessageController::kHeldMessages);
    EXPECT_EQ(handedBack - before, 2 * KXMessageController::kTrimBatch + 1);
    EXPECT_EQ(view.scrolledTo.back(), controller.document()->characterCount() - 1);
}

TEST_F(MessageControllerTest, AnOpenAndAPageBuildABoundedAmountOfTextAndTheRestComesAsTheLogIsPulled) {
    // 300 bodies of 19,500 characters without a break wait for their log:
    // the open builds only the newest whose text fits kHeldCharacters; the
    // others wait above, unbuilt, and each pull at the top builds the next
    // of them (as bounded) before the history is asked for more. Short
    // messages are all built.
    controller.setChatWithjid("peer@kx.test");
    int handedBack = 0;
    controller.setHistoryHandBack([&](const QString&, std::uint64_t, int count) { handedBack += count; });
    int asked = 0;
    controller.setHistoryLoader([&](const QString&, std::uint64_t) { ++asked; });
    const auto longLine = [](int n) {
        QString body = QStringLiteral("long %1 ").arg(n, 3, 10, QLatin1Char('0'));
        body += QString(19500 - body.size(), QLatin1Char('y'));
        return kxTestMessage(body);
    };
    const auto firstShown = [&] { return bubbles().front().text.left(9).toStdString(); };
    const auto number = [](int n) { return QStringLiteral("long %1 ").arg(n, 3, 10, QLatin1Char('0')).toStdString(); };
    std::vector<KXMessageData> pending;
    for (int n = 0; n < 300; ++n) pending.push_back(longLine(n));
    const std::size_t waiting = controller.loadPendingMessages(pending, "peer@kx.test");
    const int built = 300 - int(waiting);
    EXPECT_GE(built, 1);
    EXPECT_LE(built * 19500, KXMessageController::kHeldCharacters);
    EXPECT_GT((built + 1) * 19500, KXMessageController::kHeldCharacters) << "no more than the bound left out";
    EXPECT_EQ(controller.heldMessages(), built);
    EXPECT_EQ(controller.olderWaiting().size(), waiting);
    EXPECT_EQ(handedBack, 0);
    EXPECT_LE(controller.document()->characterCount(), KXMessageController::kHeldCharacters + 1000);
    EXPECT_EQ(firstShown(), number(300 - built));
    EXPECT_TRUE(kxTestParagraphs(*controller.document()).back().text.endsWith(QLatin1Char('y')));

    // Pulled at the top: the next of those waiting, as bounded, without
    // asking the history; the pull is over at once.
    view.refreshing = true;
    controller.refreshingDidStart();
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(view.stops, 1);
    EXPECT_EQ(firstShown(), number(300 - 2 * built));
    EXPECT_EQ(controller.olderWaiting().size(), waiting - std::size_t(built));

    // An older page from the history is older than those waiting: they come
    // first, the page after them.
    std::vector<KXMessageData> page;
    for (int n = 0; n < 15; ++n) page.push_back(kxTestMessage(QStringLiteral("older %1").arg(n)));
    controller.insertOlderMessages(page);
    EXPECT_EQ(firstShown(), number(300 - 3 * built));
    ASSERT_EQ(controller.olderWaiting().size(), waiting - std::size_t(2 * built) + 15);
    EXPECT_EQ(controller.olderWaiting().front().msgContent().value_or(""), "older 0");

    // Lines arriving one by one into the open log: it keeps its newest
    // within the bound; what it lets go goes back to the history with all
    // that waited above it.
    for (int n = 0; n < 20; ++n) controller.addMessage(longLine(n));
    EXPECT_LE(controller.document()->characterCount(),
              KXMessageController::kHeldCharacters + KXMessageController::kTrimCharacters);
    EXPECT_TRUE(controller.olderWaiting().empty());
    EXPECT_EQ(handedBack + controller.heldMessages(), 300 + 15 + 20);

    // Shown again over a parked log: the parked messages are older than
    // the new ones left unbuilt, so they go back to the history too.
    controller.clearAllMessage();
    handedBack = 0;
    for (int n = 0; n < 2; ++n) controller.addMessage(kxTestMessage(QStringLiteral("parked %1").arg(n)));
    controller.unparkLog(controller.parkLog());
    EXPECT_EQ(controller.loadPendingMessages(pending, "peer@kx.test"), waiting);
    EXPECT_EQ(handedBack, 2);
    EXPECT_EQ(controller.heldMessages(), built);
    EXPECT_EQ(firstShown(), number(300 - built));

    // Short messages: all of them, below the parked ones.
    controller.clearAllMessage();
    EXPECT_EQ(handedBack, 2 + int(waiting)) << "what waited goes back with a cleared log";
    controller.addMessage(kxTestMessage("parked"));
    controller.unparkLog(controller.parkLog());
    std::vector<KXMessageData> shortOnes;
    for (int n = 0; n < 300; ++n) shortOnes.push_back(kxTestMessage(QStringLiteral("short %1").arg(n)));
    EXPECT_EQ(controller.loadPendingMessages(shortOnes, "peer@kx.test"), 0u);
    EXPECT_EQ(controller.heldMessages(), 301);
    EXPECT_EQ(bubbles().front().text, "parked");

    // What counts is the characters shown, not the bytes: a body of 200,000
    // characters shows 20,000 of them.
    EXPECT_EQ(KXMessageController::shownLength(std::string(200000, 'x')), KXMessageController::kShownBodyLength);
    EXPECT_EQ(KXMessageController::shownLength("长长长"), 3);
    EXPECT_EQ(KXMessageController::shownLength("\xF0\x9F\x98\x80"), 2) << "a pair of UTF-16 units";
}

TEST_F(MessageControllerTest, HistoryPageOfTheShownConversationAsksForAReload) {
    controller.setChatWithjid("peer@kx.test");
    std::vector<std::string> reloads;
    auto token = platform::observe<KXReloadMessageView>(
        platform::NotificationCenter::defaultCenter(),
        [&](const KXReloadMessageView& notice) { reloads.push_back(notice.jid); });
    QString asked;
    controller.setHistoryLoader([&](const QString& jid, std::uint64_t) { asked = jid; });
    view.refreshing = true;
    controller.refreshingDidStart();
    EXPECT_EQ(asked, "peer@kx.test");
    platform::post(platform::NotificationCenter::defaultCenter(), KXHistoryPageDidLoad{"other@kx.test", nullptr});
    EXPECT_EQ(view.stops, 0);
    platform::post(platform::NotificationCenter::defaultCenter(), KXHistoryPageDidLoad{"peer@kx.test", nullptr});
    EXPECT_EQ(view.stops, 1);
    controller.refreshingDidStop();
    EXPECT_TRUE(reloads.empty());  // posted later, on the main loop
    loop.runPending();
    EXPECT_EQ(reloads, std::vector<std::string>{"peer@kx.test"});
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(MessageControllerTest, ALineTheServiceHeldGoesInAtItsPlaceWithTheDateRowOfTheLineAboveIt) {
    auto at = [](int hour, int minute) {
        return kxTestDate(QDateTime(QDate(2026, 12, 13), QTime(hour, minute), QTimeZone::utc()));
    };
    auto line = [&](const char* text, bool own, int hour, int minute) {
        auto message = kxTestMessage(text, own);
        message.setMsgID(std::string(text));
        message.setMsgCreateTime(at(hour, minute));
        return message;
    };
    auto held = [&](const char* text, int hour, int minute, const char* before) {
        auto message = line(text, false, hour, minute);
        message.setIsOffline(true);
        if (before) message.setHeldBefore(std::string(before));
        return message;
    };
    auto texts = [&] {
        QStringList shown;
        for (const auto& p : kxTestParagraphs(*controller.document())) shown << p.text;
        return shown;
    };
    // Before a restart: a colleague's line and the user's answer; after
    // it, the new stream's first two lines.
    controller.addMessage(line("a", false, 10, 0));
    controller.addMessage(line("mine", true, 10, 1));
    controller.addMessage(line("L1", false, 11, 0));
    controller.addMessage(line("L2", false, 11, 0));
    const auto anchor = controller.lastMessageDate();

    // What the service held meanwhile, in its order: below the user's
    // line, above the stream's first; a date row where the line above it
    // is far off, none where it is not.
    controller.addMessage(held("h1", 10, 30, "L1"));
    controller.addMessage(held("h2", 10, 31, "L1"));
    // Older than every line shown, with no first line of its stream.
    controller.loadHistoryMessage(held("h0", 9, 0, nullptr), "peer@kx.test", 0);
    EXPECT_EQ(texts(), QStringList({"09:00", "h0", "10:00", "a", "mine", "10:30", "h1", "h2", "11:00", "L1", "L2"}));
    EXPECT_EQ(controller.lastMessageDate(), anchor);
    EXPECT_EQ(controller.heldMessages(), 7);

    // Parked and shown again: a held line waiting for it goes in the same
    // way, and a live line after it at the end.
    controller.unparkLog(controller.parkLog());
    controller.loadHistoryMessage(held("h3", 10, 45, "L1"), "peer@kx.test", 0);
    controller.loadHistoryMessage(line("L3", false, 11, 1), "peer@kx.test", 0);
    EXPECT_EQ(texts(), QStringList({"09:00", "h0", "10:00", "a", "mine", "10:30", "h1", "h2", "10:45", "h3", "11:00",
                                    "L1", "L2", "L3"}));

    // An older page put above: the line that was first keeps what a held
    // line is placed by, so one older than it still goes above it.
    controller.setChatWithjid("peer@kx.test");
    controller.insertOlderMessages({line("o", false, 8, 0)});
    controller.addMessage(held("h4", 8, 30, nullptr));
    EXPECT_EQ(texts().mid(0, 6), QStringList({"08:00", "o", "08:30", "h4", "09:00", "h0"}));
}

TEST_F(MessageControllerTest, ALineOfItsOwnAddsNoFormatToTheLog) {
    // A document keeps every format it ever had: what each message carries
    // of its own must not be one, or a log open all day grows with every
    // line it lets go.
    auto received = [](int n) {
        auto message = kxTestMessage(QStringLiteral("line %1").arg(n));
        message.setMsgID("id-" + std::to_string(n));
        message.setMsgCreateTime(platform::Date{1000.0 + n});
        return message;
    };
    // Past the log's first trim, which brings its own formats.
    for (int n = 0; n < 600; ++n) controller.addMessage(received(n));
    const auto formats = controller.document()->allFormats().size();
    for (int n = 600; n < 1200; ++n) controller.addMessage(received(n));
    EXPECT_EQ(controller.document()->allFormats().size(), formats);
}

TEST_F(MessageControllerTest, NewMessagesAndTipsFromNotifications) {
    platform::post(platform::NotificationCenter::defaultCenter(), KXNewChatMessage{kxTestMessage("hello")});
    const int scrolls = int(view.scrolledTo.size());
    platform::post(platform::NotificationCenter::defaultCenter(), KXNewChatTip{"file sent"});
    const auto all = kxTestParagraphs(*controller.document());
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].text, "hello");
    EXPECT_EQ(all[1].kind, KXMessageController::DateOrTipRow);
    EXPECT_EQ(all[1].text, "file sent");
    EXPECT_EQ(int(view.scrolledTo.size()), scrolls);  // tips do not scroll
}

}  // namespace
