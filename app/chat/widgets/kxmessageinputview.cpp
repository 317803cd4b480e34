// The message input: what gets into it and how its keys reach the typing
// logic.
#include "app/chat/widgets/kxmessageinputview.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPointer>

#include "app/chat/kxattributestring.h"
#include "app/chat/kxchatnotices.h"
#include "app/chat/kxemoticon.h"
#include "app/chat/kxmessagecontroller.h"
#include "app/chat/kxrichtextviewdelegate.h"
#include "app/chat/kxtextattachment.h"
#include "app/common/kxlocalized.h"
#include "app/common/kxscreencapture.h"
#include "app/common/kxsystemalert.h"
#include "app/common/widgets/kxfiledialogheader.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"

// The sink that kxReadMimeData writes to: it turns each piece of pasted or dropped content into an
// insertion at the view's cursor. The view owns it, so the reference to the view stays valid.
class KXMessageInputView::Inserter : public KXRichTextSink {
public:
    explicit Inserter(KXMessageInputView& view) : m_view(view) {}
    bool insertPictureFile(const QString& path) override { return m_view.insertfileImage(path); }
    void insertPicture(const QImage& image) override {
        // Clipboard pictures come in device pixels: shown at the screen's
        // logical size, as the copied picture was.
        QImage logical = image;
        // On a screen with ratio 2, a picture of 200 x 100 pixels is shown at 100 x 50. A picture
        // that already carries another ratio keeps it.
        if (logical.devicePixelRatio() == 1.0) logical.setDevicePixelRatio(m_view.devicePixelRatioF());
        m_view.insertImage(logical);
    }
    void insertEmoticon(const KXEmoticon& emoticon) override { m_view.insertEmoticon(emoticon); }
    void insertText(const QString& text) override {
        QTextCursor cursor = m_view.textCursor();
        // The empty format keeps the text from taking on the formatting around the cursor.
        // textCursor() returns a copy, so the cursor is set back into the view afterwards.
        cursor.insertText(text, QTextCharFormat());
        m_view.setTextCursor(cursor);
    }

private:
    KXMessageInputView& m_view;
};

namespace {

// One row of the key table below; shift means that the key counts with Shift held as well as
// without modifiers.
struct KXInputKeyCommand {
    int key;
    bool shift;
    const char* command;
};

// Keys without modifiers, or with Shift where marked.
constexpr KXInputKeyCommand kxInputKeyCommands[] = {
    {Qt::Key_Tab, false, "insertTab:"},           {Qt::Key_Backtab, true, "insertBacktab:"},
    {Qt::Key_Escape, false, "cancelOperation:"},  {Qt::Key_Left, false, "moveLeft:"},
    {Qt::Key_Right, false, "moveRight:"},         {Qt::Key_Up, false, "moveUp:"},
    {Qt::Key_Down, false, "moveDown:"},           {Qt::Key_Backspace, false, "deleteBackward:"},
    {Qt::Key_Delete, false, "deleteForward:"},    {Qt::Key_Home, false, "moveToBeginningOfLine:"},
    {Qt::Key_End, false, "moveToEndOfLine:"},     {Qt::Key_PageUp, false, "scrollPageUp:"},
    {Qt::Key_PageDown, false, "scrollPageDown:"},
};

}  // namespace

KXMessageInputView::KXMessageInputView(QWidget* parent)
    : KXRichTextView(parent), m_inserter(std::make_unique<Inserter>(*this)) {
    m_imageTypeList = {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("gif"),  QStringLiteral("GIF"),
                       QStringLiteral("png"), QStringLiteral("PNG"),  QStringLiteral("tiff"), QStringLiteral("TIFF"),
                       QStringLiteral("ico"), QStringLiteral("ICO"),  QStringLiteral("bmp"),  QStringLiteral("BMP")};
    // What is typed looks as it will in the log once sent.
    QFont base = document()->defaultFont();
    base.setPointSizeF(KXMessageController::kMessageTextPointSize);
    document()->setDefaultFont(base);
    setTabChangesFocus(true);
    // The observer holds only a weak token, so it can tell when the view has gone without keeping
    // anything alive.
    std::weak_ptr<bool> alive = m_alive;
    m_observer = platform::observe<KXInsertInputImage>(platform::NotificationCenter::defaultCenter(),
                                                       [this, alive](const KXInsertInputImage& notice) {
                                                           if (alive.expired()) return;
                                                           insertImage(notice.image);
                                                       });
}

KXMessageInputView::~KXMessageInputView() {
    // The observer is removed first, so that no new notice is directed at a view being torn down;
    // then the token is dropped. The chooser's parent is the window and not this view, so it has
    // to be disposed of separately.
    platform::NotificationCenter::defaultCenter().removeObserver(m_observer);
    m_alive.reset();
    if (m_imageFileDialog) m_imageFileDialog->deleteLater();
}

bool KXMessageInputView::insertfileImage(const QString& path) {
    // Shows the alert with a single button and returns false, so that each failure can leave the
    // method in one statement.
    const auto refuse = [this](const char* key) {
        systemAlert(KXLocalized::text(key), std::string(), KXLocalized::text("OK"), [](int) {});
        return false;
    };
    // The size and presence checks come before decoding, so a file that is too large is turned
    // away without its picture being read. A file that passes but does not decode gets the same
    // message as a missing one.
    switch (kxCheckPictureFile(path)) {
    case KXPictureFileCheck::TooLarge: return refuse("Image Size can't more than 2MB");
    case KXPictureFileCheck::Missing: return refuse("The picture cannot be read");
    case KXPictureFileCheck::Ok: break;
    }
    const QImage image = kxReadPictureFile(path);
    if (image.isNull()) return refuse("The picture cannot be read");
    QTextCursor cursor = textCursor();
    // The attachment is given the absolute path, so the reference does not depend on the working
    // directory later on.
    kxInsertAttachment(cursor, KXTextAttachment::pictureFile(QFileInfo(path).absoluteFilePath(), image),
                       attachmentMaxWidth());
    // A line separator breaks the line without starting a new paragraph. Its empty format keeps
    // the attachment's format from spreading to what follows.
    cursor.insertText(QString(QChar::LineSeparator), QTextCharFormat());
    setTextCursor(cursor);
    return true;
}

void KXMessageInputView::insertImage(const QImage& image) {
    // A null picture is dropped without an alert, unlike an unreadable file in insertfileImage.
    if (image.isNull()) return;
    QTextCursor cursor = textCursor();
    kxInsertAttachment(cursor, KXTextAttachment::pictureData(image), attachmentMaxWidth());
    cursor.insertText(QString(QChar::LineSeparator), QTextCharFormat());
    setTextCursor(cursor);
}

void KXMessageInputView::insertEmoticon(const KXEmoticon& emoticon) {
    if (emoticon.categoryName() != QLatin1String("kx")) return;
    QTextCursor cursor = textCursor();
    kxInsertAttachment(cursor, KXTextAttachment::emoticon(emoticon.code(), emoticon.imageName(), emoticon.image()));
    setTextCursor(cursor);
    // Typing after the emoticon would otherwise continue in the attachment's format. This follows
    // setTextCursor because moving the cursor sets the current format anew.
    setCurrentCharFormat(QTextCharFormat());
}

bool KXMessageInputView::readFromPasteboard(const QMimeData* mimeData) {
    return mimeData && kxReadMimeData(*mimeData, *m_inserter);
}

void KXMessageInputView::paste() {
    // Goes straight to the reader without asking canInsertFromMimeData.
    if (!readFromPasteboard(QApplication::clipboard()->mimeData())) beep();
}

// Looks only at the formats on offer. Content accepted here can still turn out to hold nothing
// insertable, and insertFromMimeData then beeps.
bool KXMessageInputView::canInsertFromMimeData(const QMimeData* source) const {
    return source && (source->hasFormat(QString::fromLatin1(kKXAttributeStringType)) || source->hasUrls() ||
                      source->hasImage() || source->hasText() || source->hasHtml());
}

void KXMessageInputView::insertFromMimeData(const QMimeData* source) {
    // Paste and drop alike: the reader alone.
    if (!readFromPasteboard(source)) beep();
}

void KXMessageInputView::beep() { QApplication::beep(); }

std::string KXMessageInputView::commandForKey(int key, Qt::KeyboardModifiers modifiers) {
    // Enter on the keypad carries this modifier; without removing it, that key would not count as
    // unmodified.
    modifiers &= ~Qt::KeypadModifier;
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (modifiers == Qt::NoModifier) return "insertNewline:";
        if (modifiers == Qt::ShiftModifier) return "insertLineBreak:";
        if (modifiers == Qt::ControlModifier) return "insertNewlineIgnoringFieldEditor:";
        // Other combinations, such as Ctrl+Shift+Return, are no command and go to the base class
        // as ordinary keys.
        return std::string();
    }
    for (const KXInputKeyCommand& entry : kxInputKeyCommands) {
        if (entry.key != key) continue;
        // Qt reports Shift+Tab as Key_Backtab with Shift still set, hence the marked row.
        // Shift+Left finds no match, so the base class can extend the selection with it.
        if (modifiers == Qt::NoModifier || (entry.shift && modifiers == Qt::ShiftModifier)) return entry.command;
    }
    return std::string();
}

// A key that stands for a command is offered to the delegate first, and a true answer ends its
// handling. Otherwise the two line break commands are carried out here, and everything else goes
// to the base class.
void KXMessageInputView::keyPressEvent(QKeyEvent* event) {
    const std::string command = commandForKey(event->key(), event->modifiers());
    if (!command.empty()) {
        if (KXRichTextViewDelegate* delegate = richTextViewDelegate()) {
            // The delegate may replace the text or the view's state; the view
            // stays, it is not ours to destroy here.
            if (delegate->onTextView(textCursor(), command)) {
                event->accept();
                return;
            }
        }
        if (command == "insertLineBreak:" || command == "insertNewlineIgnoringFieldEditor:") {
            textCursor().insertText(QString(QChar::LineSeparator));
            // Inserting through a cursor copy does not scroll the view, so the caret is brought
            // into sight explicitly.
            ensureCursorVisible();
            event->accept();
            return;
        }
    }
    KXRichTextView::keyPressEvent(event);
}

void KXMessageInputView::contextMenuEvent(QContextMenuEvent* event) {
    const int position = attachmentPositionAt(event->pos());
    // Done before the menu is built, because the standard menu enables cut and copy according to
    // the selection at that moment.
    if (position >= 0) selectAttachmentAt(position);
    QMenu* menu = createStandardContextMenu(event->pos());
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

void KXMessageInputView::openImageFile() {
    // The open chooser comes forward. One that was just answered is hidden
    // and waits for its deletion: a click then makes a new one (before, the
    // click raised the hidden one and nothing showed).
    if (m_imageFileDialog && m_imageFileDialog->isVisible()) {
        m_imageFileDialog->raise();
        return;
    }
    QStringList patterns;
    for (const QString& type : m_imageTypeList) patterns << QStringLiteral("*.") + type;
    // Qt reads the patterns from between the parentheses, so the filter becomes "(*.jpg *.jpeg
    // *.gif ...)".
    auto* dialog = new QFileDialog(window(), QString(), QDir::homePath(),
                                   QStringLiteral("(%1)").arg(patterns.join(QLatin1Char(' '))));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    kxUseSharedHeaderSpacer(*dialog);
    m_imageFileDialog = dialog;
    QPointer<KXMessageInputView> self(this);
    connect(dialog, &QFileDialog::fileSelected, this, [self](const QString& path) {
        // A chosen file without an extension is passed over silently; any other goes through the
        // checks of insertfileImage.
        if (self && !QFileInfo(path).suffix().isEmpty()) self->insertfileImage(path);
    });
    // Returns at once; the answer arrives later through fileSelected.
    dialog->open();
}

QFileDialog* KXMessageInputView::imageFileDialog() const { return m_imageFileDialog; }

void KXMessageInputView::systemAlert(const std::string& message, const std::string& leftButton,
                                     const std::string& rightButton, std::function<void(int returnCode)> completion) {
    kxSystemAlert(m_alerts, m_alive, message, leftButton, rightButton, std::move(completion));
}
