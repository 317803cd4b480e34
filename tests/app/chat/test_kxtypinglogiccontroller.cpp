// The typing logic in virtual time: Return sends on a later turn and
// empties the input; the 2000-unit limit (each emoticon or picture one),
// the empty input and the offline state, in that order; an offline refusal
// ends the line typed; a send the delegate refuses keeps the input; other
// commands go back to the view; and the input's document read as the
// composer's pieces.
#include <gtest/gtest.h>

#include <QTextCursor>
#include <QTextDocument>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/chat/kxemoticon.h"
#include "app/chat/kxtextattachment.h"
#include "app/chat/kxtypinglogiccontroller.h"
#include "app/common/kxtext.h"
#include "platform/testmainloop.h"

namespace kxtypingtest {

class RecordingTypingDelegate : public KXTypingLogicDelegate {
public:
    bool onSendMessage(const KXRichTextContent& text) override {
        std::string flat;
        for (const KXRichTextFragment& piece : text.fragments()) {
            switch (piece.kind) {
            case KXRichTextFragment::Kind::Text: flat += piece.text; break;
            case KXRichTextFragment::Kind::Emoticon: flat += "[emoticon " + piece.text + "]"; break;
            case KXRichTextFragment::Kind::PictureFile: flat += "[file " + piece.text + "]"; break;
            case KXRichTextFragment::Kind::PictureData:
                flat +=
                    "[data " + std::to_string(piece.image.width()) + "x" + std::to_string(piece.image.height()) + "]";
                break;
            }
        }
        sent.push_back(flat);
        return accept;
    }
    void onshowMessageTips(const std::string& text) override { tips.push_back(text); }
    std::vector<std::string> sent;
    std::vector<std::string> tips;
    bool accept = true;
};

class KXTypingLogicTest : public ::testing::Test {
protected:
    KXTypingLogicTest() { logic.setDelegate(&delegate); }

    // Return in the input with the caret at `caret`, then the later turn.
    void pressReturn() { pressReturnAt(caret); }
    void pressReturnAt(const QTextCursor& at) {
        EXPECT_TRUE(logic.onTextView(at, "insertNewline:"));
        loop.runPending();
    }
    // Typed where the caret stands (at the end until moved), as the view
    // types: the caret moves on past the text.
    void type(const std::string& text) { caret.insertText(QString::fromStdString(text)); }
    void insertEmoticon(const char* code) {
        QTextCursor cursor(&document);
        cursor.movePosition(QTextCursor::End);
        const auto emoticon = KXEmoticon::emoticonForCode(code);
        ASSERT_TRUE(emoticon);
        kxInsertAttachment(cursor,
                           KXTextAttachment::emoticon(emoticon->code(), emoticon->imageName(), emoticon->image()));
    }
    std::string text() const { return document.toPlainText().toStdString(); }
    // Line breaks as the input holds them.
    std::string rawText() const { return document.toRawText().toStdString(); }

    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    bool loggedIn = true;
    KXTypingLogicController logic{[this] { return loggedIn; }};
    RecordingTypingDelegate delegate;
    QTextDocument document;
    // The input view's caret.
    QTextCursor caret{&document};
};

TEST_F(KXTypingLogicTest, ReturnSendsOnALaterTurnAndEmptiesTheInput) {
    type("hello");
    EXPECT_TRUE(logic.onTextView(caret, "insertNewline:"));
    EXPECT_TRUE(delegate.sent.empty());
    EXPECT_EQ(text(), "hello");
    loop.runPending();
    EXPECT_EQ(delegate.sent, std::vector<std::string>{"hello"});
    EXPECT_TRUE(document.isEmpty());
    EXPECT_TRUE(delegate.tips.empty());
}

TEST_F(KXTypingLogicTest, AnInputUsedAllDayHoldsNothingOfWhatItSent) {
    // Lines and pictures sent one after another: what was sent leaves the
    // input's document whole (no picture held as a format or resource, no
    // undo step), and the document keeps its font and margin.
    QFont font = document.defaultFont();
    font.setPointSize(17);
    document.setDefaultFont(font);
    document.setDocumentMargin(7);
    document.setUndoRedoEnabled(true);
    QStringList pictureNames;
    for (int i = 0; i < 50; ++i) {
        type("line " + std::to_string(i));
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(QColor(i, 0, 0));
        QTextCursor cursor(&document);
        cursor.movePosition(QTextCursor::End);
        kxInsertAttachment(cursor, KXTextAttachment::pictureFile("/tmp/p" + QString::number(i) + ".png", picture));
        pictureNames << cursor.charFormat().toImageFormat().name();
        pressReturn();
        ASSERT_TRUE(document.isEmpty());
    }
    ASSERT_EQ(delegate.sent.size(), 50u);
    for (const QString& name : pictureNames)
        EXPECT_FALSE(document.resource(QTextDocument::ImageResource, QUrl(name)).isValid()) << name.toStdString();
    for (const QTextFormat& format : document.allFormats()) EXPECT_FALSE(format.isImageFormat());
    EXPECT_LT(document.allFormats().size(), 10);
    EXPECT_FALSE(document.isUndoAvailable());
    EXPECT_EQ(document.defaultFont().pointSize(), 17);
    EXPECT_EQ(document.documentMargin(), 7);
    // And it takes the next line as before.
    type("again");
    pressReturn();
    EXPECT_EQ(delegate.sent.back(), "again");
}

TEST_F(KXTypingLogicTest, TheLimitCountsUnitsWithEachAttachmentOne) {
    const std::string tooLong = kxText("Can not send messages over 2000 characters, please send slitting");
    struct Case {
        const char* name;
        std::string typed;
        int emoticons;
        bool sent;
    };
    const std::vector<Case> cases = {
        {"2000 characters", std::string(2000, 'a'), 0, true},
        {"2001 characters", std::string(2001, 'a'), 0, false},
        {"1998 characters and two emoticons", std::string(1998, 'a'), 2, true},
        {"1999 characters and two emoticons", std::string(1999, 'a'), 2, false},
        // A character outside the basic plane counts two units.
        {"1999 units ending in a pair", std::string(1997, 'a') + "\xF0\x9F\x98\x80", 0, true},
        {"2001 units ending in a pair", std::string(1999, 'a') + "\xF0\x9F\x98\x80", 0, false},
        {"blanks only are sent unchanged", "   ", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.sent.clear();
        delegate.tips.clear();
        document.clear();
        type(c.typed);
        for (int i = 0; i < c.emoticons; ++i) insertEmoticon(":)");
        pressReturn();
        if (c.sent) {
            ASSERT_EQ(delegate.sent.size(), 1u);
            EXPECT_EQ(delegate.sent[0].substr(0, c.typed.size()), c.typed);
            EXPECT_TRUE(document.isEmpty());
            EXPECT_TRUE(delegate.tips.empty());
        } else {
            EXPECT_TRUE(delegate.sent.empty());
            EXPECT_EQ(delegate.tips, std::vector<std::string>{tooLong});
            EXPECT_EQ(KXTypingLogicController::messageLength(document), 2001);
        }
    }
}

TEST_F(KXTypingLogicTest, LengthComesBeforeEmptinessAndEmptinessBeforeTheConnection) {
    const std::string offline =
        kxText("You have offline, you can not send a message, please try again later on the line");
    loggedIn = false;
    // Empty while offline: nothing at all.
    pressReturn();
    EXPECT_TRUE(delegate.tips.empty());

    // Too long while offline: the length tip.
    type(std::string(2001, 'b'));
    pressReturn();
    EXPECT_EQ(delegate.tips,
              std::vector<std::string>{kxText("Can not send messages over 2000 characters, please send slitting")});

    // Offline: the offline tip, the text kept; connected again, it is sent.
    document.clear();
    type("later");
    insertEmoticon(":D");
    delegate.tips.clear();
    pressReturn();
    EXPECT_EQ(delegate.tips, std::vector<std::string>{offline});
    EXPECT_TRUE(delegate.sent.empty());
    // The text and the line break that ends it.
    EXPECT_EQ(KXTypingLogicController::messageLength(document), 7);
    loggedIn = true;
    pressReturn();
    EXPECT_EQ(delegate.sent, std::vector<std::string>{"later[emoticon :D]"});
    EXPECT_TRUE(document.isEmpty());
}

// Lines typed through a loss of the connection: each refused Return ends
// its line where it was pressed, so the send once connected holds the lines
// as typed, one a line, whatever the person did between.
TEST_F(KXTypingLogicTest, OfflineReturnsEndTheirLinesSoTheLaterSendHoldsThemAsTyped) {
    const std::string offline =
        kxText("You have offline, you can not send a message, please try again later on the line");
    const std::string br = "\xE2\x80\xA8";  // U+2028 in the input
    struct Case {
        const char* name;
        std::function<void()> offlineSteps;
        std::string input;  // after the refusals
        // Done once connected; "" when the case sends with a bare Return.
        std::string typedOnline;
        std::string sent;
    };
    const std::vector<Case> cases = {
        {"three lines, the last sent once connected",
         [&] {
             for (const char* line : {"fastB 18", "fastB 19"}) {
                 type(line);
                 pressReturn();
             }
         },
         "fastB 18" + br + "fastB 19" + br, "fastB 20", "fastB 18\nfastB 19\nfastB 20"},
        {"a bare Return once connected sends no empty last line",
         [&] {
             type("one");
             pressReturn();
             type("two");
             pressReturn();
         },
         "one" + br + "two" + br, "", "one\ntwo"},
        {"Return again and again at a line's start adds no empty lines",
         [&] {
             type("again");
             for (int i = 0; i < 3; ++i) pressReturn();
         },
         "again" + br, "", "again"},
        {"keys typed before the refusal came go after the break",
         [&] {
             type("first");
             EXPECT_TRUE(logic.onTextView(caret, "insertNewline:"));
             type("sec");
             loop.runPending();
             type("ond");
         },
         "first" + br + "second", "", "first\nsecond"},
        {"a Return inside the text breaks it there, the caret after the break",
         [&] {
             type("leftright");
             caret.setPosition(4);
             pressReturn();
             type(" and ");
         },
         "left" + br + " and right", "", "left\n and right"},
        {"a line ended with Shift+Return gets no second break",
         [&] {
             type("shifted");
             caret.insertText(QString(QChar::LineSeparator));
             pressReturn();
             type("next");
         },
         "shifted" + br + "next", "", "shifted\nnext"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.sent.clear();
        delegate.tips.clear();
        document.clear();
        loggedIn = false;
        c.offlineSteps();
        EXPECT_EQ(rawText(), c.input);
        EXPECT_TRUE(delegate.sent.empty());
        ASSERT_FALSE(delegate.tips.empty());
        EXPECT_EQ(delegate.tips, std::vector<std::string>(delegate.tips.size(), offline));

        loggedIn = true;
        caret.movePosition(QTextCursor::End);
        type(c.typedOnline);
        pressReturn();
        EXPECT_EQ(delegate.sent, std::vector<std::string>{c.sent});
        EXPECT_TRUE(document.isEmpty());
    }
}

TEST_F(KXTypingLogicTest, ASendTheDelegateRefusesKeepsTheInput) {
    delegate.accept = false;
    type("kept");
    insertEmoticon(":)");
    pressReturn();
    EXPECT_EQ(delegate.sent.size(), 1u);
    EXPECT_EQ(KXTypingLogicController::messageLength(document), 5);
    EXPECT_EQ(text().substr(0, 4), "kept");
}

TEST_F(KXTypingLogicTest, OtherCommandsGoBackToTheView) {
    type("x");
    for (const char* command : {"insertLineBreak:", "insertNewlineIgnoringFieldEditor:", "insertTab:", "moveLeft:",
                                "deleteBackward:", "cancelOperation:"}) {
        SCOPED_TRACE(command);
        EXPECT_FALSE(logic.onTextView(caret, command));
    }
    EXPECT_EQ(loop.runPending(), 0u);
    EXPECT_EQ(text(), "x");
}

TEST_F(KXTypingLogicTest, WithoutADelegateASendEmptiesAndAGoneInputIsLeftAlone) {
    logic.setDelegate(nullptr);
    type("nobody hears");
    pressReturn();
    EXPECT_TRUE(document.isEmpty());

    logic.setDelegate(&delegate);
    auto gone = std::make_unique<QTextDocument>();
    QTextCursor(gone.get()).insertText("going");
    EXPECT_TRUE(logic.onTextView(QTextCursor(gone.get()), "insertNewline:"));
    gone.reset();
    loop.runPending();
    EXPECT_TRUE(delegate.sent.empty());
}

TEST_F(KXTypingLogicTest, TheDocumentReadsAsTextCodesPicturesAndParagraphBreaks) {
    QImage pasted(5, 3, QImage::Format_RGB32);
    pasted.fill(Qt::white);
    QTextCursor cursor(&document);
    cursor.insertText("first");
    cursor.insertBlock();
    cursor.insertText("a ");
    const auto smile = KXEmoticon::emoticonForCode(":)");
    ASSERT_TRUE(smile);
    kxInsertAttachment(cursor, KXTextAttachment::emoticon(smile->code(), smile->imageName(), smile->image()));
    kxInsertAttachment(cursor, KXTextAttachment::pictureFile("/tmp/x.jpg", pasted));
    kxInsertAttachment(cursor, KXTextAttachment::pictureData(pasted));
    // An emoticon whose code is not in the table is no emoticon.
    kxInsertAttachment(cursor, KXTextAttachment::emoticon("(zz)", "/tmp/zz.png", pasted));
    cursor.insertText(QString(QChar(0x2028)) + "end");
    pressReturn();
    ASSERT_EQ(delegate.sent.size(), 1u);
    EXPECT_EQ(delegate.sent[0], "first\na [emoticon :)][file /tmp/x.jpg][data 5x3][file /tmp/zz.png]\nend");
}

}  // namespace kxtypingtest
