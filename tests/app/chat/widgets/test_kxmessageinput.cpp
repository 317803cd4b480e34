// The message input, the input pane and the emoticon picker, offscreen.
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QMimeData>
#include <QPointer>
#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

#include "app/chat/kxattributestring.h"
#include "app/chat/kxchatnotices.h"
#include "app/chat/kxemoticon.h"
#include "app/chat/kxrichtextviewdelegate.h"
#include "app/chat/kxtextattachment.h"
#include "app/chat/kxtypinglogiccontroller.h"
#include "app/chat/widgets/kxchatinputview.h"
#include "app/chat/widgets/kxemoticonviewcontroller.h"
#include "app/chat/widgets/kxmessageinputview.h"
#include "app/common/kxlocalized.h"
#include "app/common/kxscreencapture.h"
#include "app/common/kxshellalerts.h"
#include "app/common/widgets/kxhoverimagebutton.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/testmainloop.h"
#include "tests/app/chat/kxrichtexttestsupport.h"
#include "tests/support/screenshot.h"
#include "tests/support/temphome.h"

namespace {

// Drives the chat message input, its surrounding pane and the emoticon picker with synthetic keys,
// clicks, drops and clipboard data, then checks the document that results. Small doubles stand in
// for alerts, the text delegate, the view's beep and file opening, and screen capture; they record
// what reaches them. Content checks mostly compare the string from kxRichTextTestDescribe, which
// lists the pieces in order, joined by bars, so one comparison covers order, kind and line breaks.
// The message tests share a main loop fixture and run its pending work before they read sheets or
// sent messages. The picker tests make their fixture the picker's delegate, or go through the pane
// and the shared picker.
class KXInputTestAlerts : public KXShellAlerts {
public:
    // Joins the three visible strings with bars so that one comparison checks a whole sheet. The
    // fourth string is dropped and the completion handler is never called, so code that waits for
    // an answer gets none here.
    void showSheetModalForWindow(const std::string& message, const std::string& informativeText,
                                 const std::string& defaultButtonTitle, const std::string&,
                                 AlertCompletionHanlder) override {
        sheets.push_back(message + "|" + informativeText + "|" + defaultButtonTitle);
    }
    // Neither this kind of alert nor the next leaves a trace, so a message shown through them
    // instead of a sheet would be missing from the sheets list.
    void showFreeStandingAlert(const std::string&, const std::string&, const std::string&, const std::string&,
                               AlertCompletionHanlder) override {}
    void showAlert(const std::string&, const std::string&, AlertIcon) override {}
    std::vector<std::string> sheets;
};

// Records each command before deciding on it. True is returned only for names put into handled
// beforehand; with an empty set each command is declined and the view does its own editing.
class KXInputTestDelegate : public KXRichTextViewDelegate {
public:
    bool onTextView(const QTextCursor&, const std::string& command) override {
        commands.push_back(command);
        return handled.count(command) > 0;
    }
    std::vector<std::string> commands;
    std::set<std::string> handled;
};

// Replaces the two overridable side effects: a beep becomes a count and a file to open becomes an
// entry in a list. Neither override calls the base class, so nothing is opened on the desktop.
class KXInputTestView : public KXMessageInputView {
public:
    using KXMessageInputView::KXMessageInputView;
    int beeps = 0;
    QStringList opened;

protected:
    void beep() override { ++beeps; }
    void openFile(const QString& path) override { opened << path; }
};

class KXInputTestCapture : public KXScreenCapture {
public:
    // Keeps the completion instead of running it, so the test decides when the capture answers,
    // and can answer several times from one request.
    void capture(Completion completion) override { pending = std::move(completion); }
    Completion pending;
};

QImage kxInputTestPicture(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so it is filled before use; qRgb gives full alpha.
    image.fill(qRgb(30, 120, 200));
    return image;
}

// A PNG of the picture padded with zeros to size bytes (the reader stops
// at the picture's end).
QString kxInputTestPictureFile(const TempFolder& folder, const char* name, const QImage& image, qint64 size = 0) {
    const QString path = QString::fromStdString(folder.path() + "/") + QString::fromLatin1(name);
    EXPECT_TRUE(image.save(path, "PNG"));
    // Zero leaves the file as saved. A size smaller than the encoded PNG would cut the picture
    // short, so callers pass sizes far above it.
    if (size > 0) {
        EXPECT_TRUE(QFile(path).resize(size));
    }
    return path;
}

// Reads the sizes set in the image formats, in document order, not the pixel sizes of the files.
// Qt joins neighbouring characters of identical format into one fragment, so two equal pictures
// side by side would count once.
std::vector<QSizeF> kxInputTestShownSizes(const QTextDocument& document) {
    std::vector<QSizeF> sizes;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isImageFormat())
                sizes.emplace_back(format.toImageFormat().width(), format.toImageFormat().height());
        }
    }
    return sizes;
}

// Callers dereference the result at once, so the code passed must belong to a known emoticon.
std::shared_ptr<KXEmoticon> kxInputTestEmoticon(const char* code) {
    return KXEmoticon::emoticonForCode(QString::fromLatin1(code));
}

class KXMessageInputTest : public ::testing::Test {
protected:
    platform::TestMainLoop loop;
    // Declared after the loop it refers to, and therefore destroyed before it; swapping the two
    // members would leave the scope with a dead loop.
    platform::TestMainLoop::Scope scope{loop};
    TempFolder folder{"kx-input"};
    KXInputTestAlerts alerts;
};

TEST_F(KXMessageInputTest, KeysReachTheDelegateAsCommands) {
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool handled;
        // A row with handled set needs at least one command here, because the test takes the first
        // one to fill the delegate's set.
        std::vector<std::string> commands;
        QString text;
    };
    // A line separator breaks the line inside the same paragraph, which is why the block count
    // below stays 1 even for the rows that break the line.
    const QString lineBreak(QChar::LineSeparator);
    const Case cases[] = {
        {"Return sends", Qt::Key_Return, Qt::NoModifier, true, {"insertNewline:"}, QStringLiteral("ab")},
        {"Enter sends", Qt::Key_Enter, Qt::KeypadModifier, true, {"insertNewline:"}, QStringLiteral("ab")},
        {"Shift+Return breaks the line",
         Qt::Key_Return,
         Qt::ShiftModifier,
         false,
         {"insertLineBreak:"},
         QStringLiteral("ab") + lineBreak},
        {"Ctrl+Return breaks the line",
         Qt::Key_Return,
         Qt::ControlModifier,
         false,
         {"insertNewlineIgnoringFieldEditor:"},
         QStringLiteral("ab") + lineBreak},
        {"Backspace let through", Qt::Key_Backspace, Qt::NoModifier, false, {"deleteBackward:"}, QStringLiteral("a")},
        {"Backspace handled", Qt::Key_Backspace, Qt::NoModifier, true, {"deleteBackward:"}, QStringLiteral("ab")},
        {"a letter is typed", Qt::Key_X, Qt::NoModifier, false, {}, QStringLiteral("abx")},
    };
    // These two are asked of the static mapping directly, without a view, as they change no text
    // that the table could compare.
    EXPECT_EQ(KXMessageInputView::commandForKey(Qt::Key_Left, Qt::NoModifier), "moveLeft:");
    EXPECT_EQ(KXMessageInputView::commandForKey(Qt::Key_Backtab, Qt::ShiftModifier), "insertBacktab:");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KXInputTestView view;
        KXInputTestDelegate delegate;
        view.setRichTextViewDelegate(&delegate);
        // The caret ends up behind the inserted text, so Backspace takes the b and X lands after
        // it.
        view.insertPlainText(QStringLiteral("ab"));
        if (c.handled) delegate.handled.insert(c.commands.front());
        QTest::keyClick(&view, Qt::Key(c.key), c.modifiers);
        EXPECT_EQ(delegate.commands, c.commands);
        // The raw text keeps the line separator as it is, while toPlainText would turn it into a
        // newline and hide which kind of break was made.
        QString text = view.document()->toRawText();
        text.remove(QChar::ParagraphSeparator);
        EXPECT_EQ(text, c.text);
        // Paragraph separators were removed from the compared text, so this is the check that
        // catches a Return that started a new paragraph.
        EXPECT_EQ(view.document()->blockCount(), 1);
    }
}

TEST_F(KXMessageInputTest, PicturesComeWithALineBreakAndEmoticonsWithout) {
    KXInputTestView view;
    // The width has to be under 800 so that the wide picture is scaled down and the 50 pixel one
    // is not.
    view.resize(400, 200);
    view.show();
    const QString narrow = kxInputTestPictureFile(folder, "narrow.png", kxInputTestPicture(50, 20));
    const QString wide = kxInputTestPictureFile(folder, "wide.png", kxInputTestPicture(800, 100));
    view.insertEmoticon(*kxInputTestEmoticon(":)"));
    ASSERT_TRUE(view.insertfileImage(narrow));
    ASSERT_TRUE(view.insertfileImage(wide));
    view.insertImage(kxInputTestPicture(7, 3));
    // A null image must add neither a picture nor a line break; the expected description goes
    // straight from the 7x3 picture's break to the z.
    view.insertImage(QImage());
    view.insertPlainText(QStringLiteral("z"));
    EXPECT_EQ(kxRichTextTestDescribe(*view.document()),
              QStringLiteral("emoticon::)|file:%1|text:\n|file:%2|text:\n|picture:7x3|text:\nz").arg(narrow, wide));
    // The wide picture is fitted to this width with its proportions kept: at a width of 400, for
    // example, 800x100 would be shown as 400x50. The others fit and keep their own sizes.
    const qreal width = view.attachmentMaxWidth();
    EXPECT_EQ(kxInputTestShownSizes(*view.document()),
              (std::vector<QSizeF>{QSizeF(16, 16), QSizeF(50, 20), QSizeF(width, 100 * width / 800), QSizeF(7, 3)}));
    // The text typed after a picture is plain text.
    EXPECT_FALSE(kxRichTextPieces(*view.document()).back().isAttachment);

    // Wider input: the wide picture grows back towards its own size only.
    view.resize(2000, 200);
    QApplication::processEvents();
    // Index 2 is the wide picture, after the emoticon and the narrow one. It stops at 800x100
    // although the input now has room for more.
    EXPECT_EQ(kxInputTestShownSizes(*view.document())[2], QSizeF(800, 100));

    // Shares the code of a known emoticon but carries no image and a different last argument;
    // inserting it must leave the document as it was.
    KXEmoticon foreign(QStringLiteral(":)"), QUrl(QStringLiteral("Mazes_Mini_002")), QImage(), QStringLiteral("other"));
    const QString before = kxRichTextTestDescribe(*view.document());
    view.insertEmoticon(foreign);
    EXPECT_EQ(kxRichTextTestDescribe(*view.document()), before);
}

TEST_F(KXMessageInputTest, AnInputUsedAllDaySendsEachLineAndPictureAndHoldsNoneOfThem) {
    // The real input with the chat's typing logic: a line and a picture
    // sent again and again, the input painted between; each send goes out
    // whole and leaves the input empty, holding no picture, ready to type.
    struct KXInputTestSender : KXTypingLogicDelegate {
        // Flattens a message to its text and a count of its picture files; pieces of other kinds
        // are ignored. Returning true reports the send as accepted.
        bool onSendMessage(const KXRichTextContent& text) override {
            std::string flat;
            int pictures = 0;
            for (const auto& piece : text.fragments()) {
                if (piece.kind == KXRichTextFragment::Kind::Text) flat += piece.text;
                if (piece.kind == KXRichTextFragment::Kind::PictureFile) ++pictures;
            }
            sent.emplace_back(flat, pictures);
            return true;
        }
        std::vector<std::pair<std::string, int>> sent;
    } sender;
    KXTypingLogicController logic([] { return true; });
    logic.setDelegate(&sender);
    KXInputTestView view;
    // Return travels from the view to the typing logic, which is the view's delegate, and from
    // there to the sender as onSendMessage.
    view.setRichTextViewDelegate(&logic);
    view.resize(400, 200);
    view.show();
    const QString picture = kxInputTestPictureFile(folder, "day.png", kxInputTestPicture(900, 600));
    for (int i = 0; i < 20; ++i) {
        QTest::keyClicks(&view, QStringLiteral("line %1 ").arg(i));
        ASSERT_TRUE(view.insertfileImage(picture));
        view.grab();
        QTest::keyClick(&view, Qt::Key_Return);
        // Work posted by the send runs here, before the input is painted again and checked for
        // emptiness.
        loop.runPending();
        view.grab();
        // An assertion rather than an expectation, since text left over from one round would be
        // sent with the next and blur each later result.
        ASSERT_TRUE(view.document()->isEmpty()) << i;
    }
    ASSERT_EQ(sender.sent.size(), 20u);
    // The newline is the line break that comes with an inserted picture file, so it follows the
    // typed text and its trailing space.
    EXPECT_EQ(sender.sent.back(), std::make_pair(std::string("line 19 \n"), 1));
    // An empty document can still keep image formats from deleted text in its format table, and
    // deleted content in its undo history. The checks here and on the next line cover both.
    for (const QTextFormat& format : view.document()->allFormats()) EXPECT_FALSE(format.isImageFormat());
    EXPECT_FALSE(view.document()->isUndoAvailable());
    QTest::keyClicks(&view, QStringLiteral("typed after"));
    EXPECT_EQ(view.document()->toPlainText(), QStringLiteral("typed after"));
}

TEST_F(KXMessageInputTest, PictureFilesOverTheLimitOrUnreadableAreRefusedWithASheet) {
    KXInputTestView view;
    view.setAlerts(&alerts);
    // The limit is inclusive: a file of exactly this many bytes is accepted, and one byte more is
    // refused.
    const QString atLimit =
        kxInputTestPictureFile(folder, "limit.png", kxInputTestPicture(10, 10), kKXPictureFileSizeLimit);
    const QString overLimit =
        kxInputTestPictureFile(folder, "over.png", kxInputTestPicture(10, 10), kKXPictureFileSizeLimit + 1);
    // Sparse: refused at once, never read.
    const QString huge = kxInputTestPictureFile(folder, "huge.png", kxInputTestPicture(10, 10), qint64(16) << 30);

    EXPECT_TRUE(view.insertfileImage(atLimit));
    // Taken after the one accepted picture; the last line compares against it, so a refused file
    // that left even a line break behind would show.
    const QString inserted = kxRichTextTestDescribe(*view.document());
    for (const QString& path : {overLimit, huge}) {
        EXPECT_FALSE(view.insertfileImage(path));
        loop.runPending();
    }
    // Built from the same localized lookups as the sheet itself, so the comparison does not depend
    // on the language in use.
    const std::string sheet = KXLocalized::text("system Message") + "|" +
                              KXLocalized::text("Image Size can't more than 2MB") + "|" + KXLocalized::text("OK");
    EXPECT_EQ(alerts.sheets, (std::vector<std::string>{sheet, sheet}));
    // Missing files and files that hold no picture insert nothing, and say
    // so: a picture that silently fails to appear looks like a lost click.
    QFile(QString::fromStdString(folder.path() + "/fake.png")).open(QIODevice::WriteOnly);
    QFile garbage(QString::fromStdString(folder.path() + "/garbage.tiff"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("II*\0 not really a picture");
    // Closing flushes the buffered bytes, so the view reads the finished file.
    garbage.close();
    // Three ways to be unreadable: no such file, an empty file, and bytes that no image reader can
    // decode.
    for (const char* name : {"/missing.png", "/fake.png", "/garbage.tiff"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(view.insertfileImage(QString::fromStdString(folder.path() + name)));
    }
    loop.runPending();
    const std::string unreadable = KXLocalized::text("system Message") + "|" +
                                   KXLocalized::text("The picture cannot be read") + "|" + KXLocalized::text("OK");
    // The list is not reset between the two halves, so the three new sheets follow the two about
    // size, one for each refused file.
    EXPECT_EQ(alerts.sheets, (std::vector<std::string>{sheet, sheet, unreadable, unreadable, unreadable}));
    EXPECT_EQ(kxRichTextTestDescribe(*view.document()), inserted);
}

TEST_F(KXMessageInputTest, CopyAndPasteThroughTheClipboardKeepEmoticonsAndPictures) {
    const QString path = kxInputTestPictureFile(folder, "p.png", kxInputTestPicture(30, 20));
    KXInputTestView source;
    source.insertPlainText(QStringLiteral("Hi "));
    source.insertEmoticon(*kxInputTestEmoticon("(H)"));
    source.insertfileImage(path);
    source.insertImage(kxInputTestPicture(7, 3));
    source.insertPlainText(QStringLiteral("end"));
    // Copy takes only the selection, so the whole text has to be selected first.
    source.selectAll();
    source.copy();

    const QMimeData* clipboard = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(clipboard);
    EXPECT_TRUE(clipboard->hasFormat(QString::fromLatin1(kKXAttributeStringType)));
    // Emoticons and pictures add no characters to the plain text. What is left is the typed text
    // and the two line breaks that follow the two pictures.
    EXPECT_EQ(clipboard->text(), QStringLiteral("Hi \n\nend"));

    KXInputTestView target;
    target.paste();
    EXPECT_EQ(kxRichTextTestDescribe(*target.document()).toStdString(),
              kxRichTextTestDescribe(*source.document()).toStdString());
    EXPECT_EQ(target.beeps, 0);

    // Another program's HTML: its text only.
    auto* html = new QMimeData;
    // Only text may survive: the image disappears, the link shrinks to its label and the entity
    // becomes a plain ampersand. The space between the image and the link stays.
    html->setHtml(
        QStringLiteral("<p><b>bold</b><img src=\"file:///etc/passwd\"> <a href=\"javascript:x\">link</a>"
                       " &amp;</p>"));
    // The clipboard takes ownership of the data, so the test must not delete it.
    QApplication::clipboard()->setMimeData(html);
    KXInputTestView plain;
    plain.paste();
    EXPECT_EQ(kxRichTextTestDescribe(*plain.document()), QStringLiteral("text:bold link &"));

    // Nothing usable: a beep and no change.
    QApplication::clipboard()->setMimeData(new QMimeData);
    // The view still holds the text of the previous paste, so the check below would notice a paste
    // that cleared or replaced it.
    plain.paste();
    EXPECT_EQ(plain.beeps, 1);
    EXPECT_EQ(kxRichTextTestDescribe(*plain.document()), QStringLiteral("text:bold link &"));
}

TEST_F(KXMessageInputTest, ADropUsesTheReaderOnce) {
    KXInputTestView view;
    view.resize(300, 100);
    view.show();
    QMimeData mimeData;
    mimeData.setText(QStringLiteral("dropped"));
    // The drop offers the same word in two formats. If more than one path inserted it, the
    // description would hold the word twice.
    mimeData.setData(QStringLiteral("text/rtf"), QByteArray("{\\rtf1 dropped}"));
    const QPointF point(20, 20);
    // Enter, move and drop are sent in the order of a real drag, and to the viewport, which is the
    // widget that receives mouse and drag events in a scroll area.
    QDragEnterEvent enter(point.toPoint(), Qt::CopyAction, &mimeData, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &enter);
    QDragMoveEvent move(point.toPoint(), Qt::CopyAction, &mimeData, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &move);
    QDropEvent drop(point, Qt::CopyAction, &mimeData, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &drop);
    EXPECT_EQ(kxRichTextTestDescribe(*view.document()), QStringLiteral("text:dropped"));
}

TEST_F(KXMessageInputTest, AClickFramesAPictureAndADoubleClickOpensOnlyPictureFiles) {
    const QString path = kxInputTestPictureFile(folder, "open.png", kxInputTestPicture(40, 40));
    KXInputTestView view;
    view.resize(300, 200);
    view.show();
    view.insertfileImage(path);
    view.insertEmoticon(*kxInputTestEmoticon(":D"));
    // Finds a clickable point by asking the view's own hit test every two pixels, so the test
    // depends on no font or margin. The point (-1, -1) means that nothing was hit.
    const auto pointOf = [&](int position) {
        for (int y = 0; y < view.viewport()->height(); y += 2) {
            for (int x = 0; x < view.viewport()->width(); x += 2) {
                if (view.attachmentPositionAt(QPoint(x, y)) == position) return QPoint(x, y);
            }
        }
        return QPoint(-1, -1);
    };
    // The picture is character 0, its line break is 1, and so the emoticon is at 2.
    const QPoint picture = pointOf(0);
    const QPoint emoticon = pointOf(2);
    ASSERT_NE(picture, QPoint(-1, -1));
    ASSERT_NE(emoticon, QPoint(-1, -1));

    // A click both frames the picture and selects its single placeholder character, which is how
    // the path and the selected text can be read back.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, picture);
    EXPECT_FALSE(view.imageRect().isEmpty());
    EXPECT_EQ(view.getSelectedImagePath(), path);
    EXPECT_EQ(view.textCursor().selectedText(), QString(QChar::ObjectReplacementCharacter));
    // Moving the caret away drops the frame, so the right click below has to set it anew.
    view.moveCursor(QTextCursor::End);
    EXPECT_TRUE(view.imageRect().isEmpty());

    // A right click frames the picture too, and offers the usual menu.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, picture, view.viewport()->mapToGlobal(picture));
    QApplication::sendEvent(view.viewport(), &menuEvent);
    EXPECT_FALSE(view.imageRect().isEmpty());
    // The menu is still open when sendEvent returns, so it must be shown without blocking; a
    // blocking menu would hang the test at the line above.
    QWidget* menu = QApplication::activePopupWidget();
    ASSERT_TRUE(menu);
    // Left open, the popup would still be active during the double clicks that follow.
    menu->close();
    view.moveCursor(QTextCursor::End);

    QTest::mouseDClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, emoticon);
    // Checked before the picture is double clicked, so an emoticon that opened something cannot be
    // mistaken for the picture.
    EXPECT_TRUE(view.opened.isEmpty());
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, picture);
    EXPECT_EQ(view.opened, QStringList{path});
}

TEST_F(KXMessageInputTest, PicturesScaleToThreeHundredPerSideAndTextMeasures) {
    const QImage wide = KXRichTextView::scaleImage(kxInputTestPicture(600, 200));
    // Each side is capped at 300 on its own and proportions are not kept: 600x200 becomes 300x200,
    // not 300x100.
    EXPECT_EQ(wide.size(), QSize(300, 200));
    const QImage small = kxInputTestPicture(100, 100);
    // Equal pixel addresses show that a picture within the cap comes back sharing its data, not
    // merely looking the same.
    EXPECT_EQ(KXRichTextView::scaleImage(small).constBits(), small.constBits());
    EXPECT_TRUE(KXRichTextView::scaleImage(QImage()).isNull());

    KXRichTextView view;
    // A view without text gives the default QSizeF, which Qt treats as invalid, rather than a size
    // of zero.
    EXPECT_EQ(view.getFitsizeWithMaxWidth(200), QSizeF());
    view.setPlainText(QStringLiteral("one two three four five six seven eight nine ten"));
    const QSizeF narrow = view.getFitsizeWithMaxWidth(60);
    const QSizeF broad = view.getFitsizeWithMaxWidth(2000);
    EXPECT_LE(narrow.width(), 60);
    // The same ten words wrap onto more lines at 60 than at 2000, so the narrow measurement must
    // be the taller one.
    EXPECT_GT(narrow.height(), broad.height());
}

TEST_F(KXMessageInputTest, ThePictureButtonOpensAChooserWithoutWaiting) {
    const QString path = kxInputTestPictureFile(folder, "chosen.png", kxInputTestPicture(12, 8));
    KXChatInputView pane;
    pane.show();
    // The click returns while the chooser is still open, which lets the test go on to reach it
    // through the input.
    pane.imageFileButton()->click();
    QFileDialog* chooser = pane.messageInputView()->imageFileDialog();
    ASSERT_TRUE(chooser);
    EXPECT_EQ(chooser->fileMode(), QFileDialog::ExistingFile);
    // A second click keeps the one chooser.
    pane.imageFileButton()->click();
    EXPECT_EQ(pane.messageInputView()->imageFileDialog(), chooser);
    chooser->selectFile(path);
    // Becomes null when the dialog is deleted, so the assertion below proves that the answered
    // chooser still exists at the second opening.
    QPointer<QFileDialog> answered(chooser);
    // Called by name through the meta-object system because QFileDialog declares accept as
    // protected.
    QMetaObject::invokeMethod(chooser, "accept");
    // Clicked again while the answered chooser waits for its deletion: a new
    // chooser shows.
    ASSERT_TRUE(answered);
    pane.imageFileButton()->click();
    QFileDialog* again = pane.messageInputView()->imageFileDialog();
    ASSERT_TRUE(again);
    // The old dialog was still alive just before the click, so different addresses really mean two
    // dialogs and not a reused one.
    EXPECT_NE(again, chooser);
    EXPECT_TRUE(again->isVisible());
    // Dismissing the second chooser inserts nothing; the single file in the description comes from
    // the first.
    again->reject();
    QApplication::processEvents();
    EXPECT_EQ(kxRichTextTestDescribe(*pane.messageInputView()->document()),
              QStringLiteral("file:%1|text:\n").arg(path));
}

TEST_F(KXMessageInputTest, CapturedPicturesAreInserted) {
    KXChatInputView pane;
    KXInputTestCapture capture;
    // The installed capture is shared beyond this pane and points to a local object, so it is
    // uninstalled again before the test ends.
    KXScreenCapture::install(&capture);
    pane.captureButton()->click();
    ASSERT_TRUE(capture.pending);
    capture.pending(kxInputTestPicture(5, 4));
    // The same completion is answered a second time with a null image, as for a capture without a
    // result; only the 5x4 picture may appear.
    capture.pending(QImage());
    EXPECT_EQ(kxRichTextTestDescribe(*pane.messageInputView()->document()), QStringLiteral("picture:5x4|text:\n"));

    int hooked = 0;
    pane.setCaptureHandler([&] { ++hooked; });
    // Emptied so that a completion left from the first click cannot pass for a new request. With a
    // handler set, the click goes to the handler and the installed capture is not asked.
    capture.pending = nullptr;
    pane.captureButton()->click();
    EXPECT_EQ(hooked, 1);
    EXPECT_FALSE(capture.pending);
    KXScreenCapture::install(nullptr);

    pane.clear();
    // A notice without an image comes first and must insert nothing; the second brings the 2x2
    // picture that is the only content expected.
    platform::post(platform::NotificationCenter::defaultCenter(), KXInsertInputImage{});
    platform::post(platform::NotificationCenter::defaultCenter(), KXInsertInputImage{kxInputTestPicture(2, 2)});
    EXPECT_EQ(kxRichTextTestDescribe(*pane.messageInputView()->document()), QStringLiteral("picture:2x2|text:\n"));
}

TEST_F(KXMessageInputTest, UnsentTextIsParkedAndRestored) {
    const QString path = kxInputTestPictureFile(folder, "park.png", kxInputTestPicture(30, 20));
    KXChatInputView pane;
    KXMessageInputView* input = pane.messageInputView();
    input->insertPlainText(QStringLiteral("draft "));
    pane.insertEmoticon(*kxInputTestEmoticon("^*^"));
    input->insertfileImage(path);
    input->insertImage(kxInputTestPicture(3, 3));
    const QString described = kxRichTextTestDescribe(*input->document());

    // The caller owns this document and it is independent of the input: it survives the input
    // being emptied by the null call that follows.
    const std::unique_ptr<QTextDocument> parked = pane.inputText();
    pane.setinputHistroy(nullptr);
    EXPECT_TRUE(input->document()->isEmpty());
    // Only a plain pointer is lent; parked keeps ownership and frees the document at the end of
    // the test.
    pane.setinputHistroy(parked.get());
    EXPECT_EQ(kxRichTextTestDescribe(*input->document()), described);
    for (const KXRichTextPiece& piece : kxRichTextPieces(*input->document())) {
        if (!piece.isAttachment) continue;
        // The text holds just the name of each picture while the pixels are a resource of the
        // document. Equal descriptions would not reveal pixels that stayed behind in the parked
        // one.
        EXPECT_TRUE(
            input->document()->resource(QTextDocument::ImageResource, QUrl(piece.attachment.resourceName)).isValid());
    }
}

class KXEmoticonPickerTest : public ::testing::Test, public KXEmoticonViewControllerDelegate {
protected:
    void emotionTable(KXEmoticonViewController*, const KXEmoticon& emoticon) override { chosen << emoticon.code(); }
    // Cells repeat every 31 pixels, and 15 more reaches the middle of one: row 2, column 3 gives x
    // = 3 * 31 + 15 = 108 and y = 2 * 31 + 15 = 77.
    static QPoint cellCentre(int row, int column) { return QPoint(column * 31 + 15, row * 31 + 15); }
    QStringList chosen;
};

TEST_F(KXEmoticonPickerTest, GridOfElevenByFiveChoosesByCell) {
    KXEmoticonViewController picker;
    EXPECT_FALSE(picker.isShown());
    ASSERT_EQ(picker.data().size(), 1u);
    EXPECT_EQ(picker.data()[0].size(), 48u);

    QWidget anchor;
    anchor.resize(200, 200);
    anchor.show();
    picker.displayEmotionDialogForView(&anchor, QRect(10, 100, 24, 24));
    ASSERT_TRUE(picker.isShown());
    // Eleven columns of 30 pixels with ten gaps of 1 make 340, and five rows with four gaps make
    // 154.
    EXPECT_EQ(picker.popup()->size(), QSize(340, 154));

    // No delegate: nothing.
    QTest::mouseClick(picker.popup(), Qt::LeftButton, Qt::NoModifier, cellCentre(2, 3));
    EXPECT_TRUE(chosen.isEmpty());
    picker.setDelegate(this);
    struct Case {
        int row, column;
        QStringList chosen;
    };
    // Cells count row by row. With 48 emoticons the last index is 47, which is 4 * 11 + 3; the
    // cells after it, such as 48 and 54, are empty and choose nothing.
    const Case cases[] = {
        {2, 3, {QStringLiteral("^*^")}},
        {0, 0, {QStringLiteral(":)")}},
        {4, 3, {QStringLiteral("(WS)")}},
        {4, 4, {}},
        {4, 10, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row * 11 + c.column);
        chosen.clear();
        QTest::mouseClick(picker.popup(), Qt::LeftButton, Qt::NoModifier, cellCentre(c.row, c.column));
        EXPECT_EQ(chosen, c.chosen);
    }
    // The gap between two cells is no cell.
    chosen.clear();
    // The first cell covers x from 0 to 29 and the second starts at 31, so x = 30 falls between
    // them.
    QTest::mouseClick(picker.popup(), Qt::LeftButton, Qt::NoModifier, QPoint(30, 15));
    EXPECT_TRUE(chosen.isEmpty());
    picker.closeEmotionDialog();
    EXPECT_FALSE(picker.isShown());
}

TEST_F(KXEmoticonPickerTest, TheInputPaneOpensClosesAndInsertsTheChoice) {
    KXChatInputView pane;
    pane.resize(400, 200);
    pane.show();
    // The picker is one shared object that outlives the pane, so the delegate pointer matters: it
    // is set while the pane has the picker open and must be null again after each way of closing
    // it.
    KXEmoticonViewController& picker = KXEmoticonViewController::sharedInstance();
    pane.firstButton()->click();
    ASSERT_TRUE(picker.isShown());
    EXPECT_EQ(picker.delegate(), &pane);
    pane.firstButton()->click();
    EXPECT_FALSE(picker.isShown());
    EXPECT_EQ(picker.delegate(), nullptr);

    pane.firstButton()->click();
    TempFolder folder("kx-picker");
    EXPECT_FALSE(kxtest::saveWidgetScreenshot(*picker.popup(), folder.path(), "emoticon-picker").empty());
    // Row 0, column 6 is the seventh emoticon, (H). Choosing it inserts it into the input and
    // closes the picker without another click on the button.
    QTest::mouseClick(picker.popup(), Qt::LeftButton, Qt::NoModifier, cellCentre(0, 6));
    EXPECT_FALSE(picker.isShown());
    EXPECT_EQ(picker.delegate(), nullptr);
    EXPECT_EQ(kxRichTextTestDescribe(*pane.messageInputView()->document()), QStringLiteral("emoticon:(H)"));
    pane.messageInputView()->insertPlainText(QStringLiteral(" typed after it "));
    pane.insertEmoticon(*KXEmoticon::emoticonForCode(QStringLiteral("T_T")));
    pane.messageInputView()->insertImage(kxInputTestPicture(600, 40));
    EXPECT_FALSE(kxtest::saveWidgetScreenshot(pane, folder.path(), "input-pane").empty());
}

TEST_F(KXEmoticonPickerTest, ThePanesOwnPickerIsMadeOnceBesideTheSharedOne) {
    KXChatInputView pane;
    pane.resize(400, 200);
    pane.show();
    // The pane's own picker does not exist until setupPopover is called, and a second call keeps
    // the first one rather than replacing it.
    EXPECT_EQ(pane.popover(), nullptr);
    pane.setupPopover();
    KXEmoticonViewController* own = pane.popover();
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, &KXEmoticonViewController::sharedInstance());
    ASSERT_EQ(own->data().size(), 1u);
    EXPECT_EQ(own->data()[0].size(), 48u);
    EXPECT_FALSE(own->isShown());
    pane.setupPopover();
    EXPECT_EQ(pane.popover(), own);

    // The emoticon button still opens and closes the shared picker.
    KXEmoticonViewController& shared = KXEmoticonViewController::sharedInstance();
    // Having its own picker does not change what the button does: the shared one opens and the
    // pane's own stays hidden.
    pane.firstButton()->click();
    EXPECT_TRUE(shared.isShown());
    EXPECT_FALSE(own->isShown());
    pane.firstButton()->click();
    EXPECT_FALSE(shared.isShown());
}

}  // namespace
