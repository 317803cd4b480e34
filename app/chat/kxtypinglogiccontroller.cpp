// The typing logic: Return in the chat input sends, refuses with a tip, or
// does nothing; and the input's document read as the composer's pieces.
#include "app/chat/kxtypinglogiccontroller.h"

#include <QPointer>
#include <QTextCursor>

#include "app/chat/kxemoticon.h"
#include "app/chat/kxtextattachment.h"
#include "app/common/kxtext.h"
#include "core/bridge/xmppproxy.h"
#include "platform/mainloop.h"

// ---- the document as pieces ----

std::vector<KXRichTextFragment> KXRichTextDocumentContent::fragments() const {
    std::vector<KXRichTextFragment> result;
    for (const KXRichTextPiece& piece : kxRichTextPieces(m_document)) {
        if (!piece.isAttachment) {
            result.push_back(KXRichTextFragment::plainText(piece.text.toStdString()));
            continue;
        }
        const KXTextAttachment& attachment = piece.attachment;
        // An emoticon's name is its code.
        const QString name = attachment.kind == KXAttachmentKind::Emoticon ? attachment.code : attachment.fileName;
        if (!name.isEmpty() && KXEmoticon::emotionDictionary().count(name)) {
            result.push_back(KXRichTextFragment::emoticon(name.toStdString()));
            continue;
        }
        const QString source =
            !attachment.preferredFileName.isEmpty() ? attachment.preferredFileName : attachment.fileName;
        if (!source.isEmpty())
            result.push_back(KXRichTextFragment::pictureFile(source.toStdString()));
        else
            result.push_back(KXRichTextFragment::pictureData(attachment.image));
    }
    return result;
}

// ---- the typing logic ----

KXTypingLogicController::KXTypingLogicController(std::function<bool()> isLoggedIn)
    : m_isLoggedIn(std::move(isLoggedIn)) {}

KXTypingLogicController::~KXTypingLogicController() = default;

bool KXTypingLogicController::onTextView(const QTextCursor& caret, const std::string& doCommandBySelector) {
    if (doCommandBySelector != "insertNewline:") return false;
    // Where Return was pressed, kept before what the person types there
    // before the send step runs (keys already queued behind the Return).
    QTextCursor returnedAt(caret);
    returnedAt.clearSelection();
    returnedAt.setPosition(caret.selectionEnd());
    returnedAt.setKeepPositionOnInsert(true);
    std::weak_ptr<bool> alive = m_alive;
    platform::MainLoop::instance().post([this, alive, returnedAt] {
        // A cursor of a document that has gone is null.
        if (alive.expired() || returnedAt.isNull() || !returnedAt.document()) return;
        sendMessageOf(returnedAt);
    });
    return true;
}

std::int64_t KXTypingLogicController::messageLength(const QTextDocument& document) {
    // Every character, attachment and paragraph break is one unit; the
    // document's own closing paragraph mark is not typed text.
    return document.characterCount() - 1;
}

void KXTypingLogicController::sendMessageOf(const QTextCursor& returnedAt) {
    QTextDocument& document = *returnedAt.document();
    const std::int64_t length = messageLength(document);
    if (length > kMaxMessageLength) {
        if (m_delegate)
            m_delegate->onshowMessageTips(kxText("Can not send messages over 2000 characters, please send slitting"));
        return;
    }
    if (length == 0) return;
    const bool loggedIn = m_isLoggedIn ? m_isLoggedIn() : XmppProxy::instance()->isLoggedIn();
    if (!loggedIn) {
        breakRefusedLine(returnedAt);
        if (m_delegate)
            m_delegate->onshowMessageTips(
                kxText("You have offline, you can not send a message, please try again later on the line"));
        return;
    }
    dropTrailingRefusalBreak(document);
    if (document.isEmpty()) return;
    if (m_delegate && !m_delegate->onSendMessage(KXRichTextDocumentContent(document))) return;
    m_refusalBreak = QTextCursor();
    QTextCursor cursor(&document);
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    cursor.setCharFormat(QTextCharFormat());
    // Emptied by an edit, the document still keeps every picture sent (its
    // format and resource) and every line typed (the undo steps) for as long
    // as the input lives, all day: it is cleared whole on a later turn, if
    // nothing was typed since. Cleared at once, under the view that holds
    // it, kx at times ended on a damaged heap.
    QPointer<QTextDocument> sent(&document);
    platform::MainLoop::instance().post([sent] {
        if (sent && sent->isEmpty()) sent->clear();
    });
}

void KXTypingLogicController::breakRefusedLine(const QTextCursor& returnedAt) {
    // Text typed at its place moved the cursor's anchor on, not its
    // position: a selection that the insertion would replace.
    QTextCursor at(returnedAt);
    at.clearSelection();
    at.setKeepPositionOnInsert(false);
    const QTextDocument& document = *at.document();
    if (at.atBlockStart() || document.characterAt(at.position() - 1) == QChar::LineSeparator) return;
    // A caret standing here (the view's) moves past the break with the
    // insertion; this cursor stays before it.
    m_refusalBreak = at;
    m_refusalBreak.setKeepPositionOnInsert(true);
    at.insertText(QString(QChar::LineSeparator));
}

void KXTypingLogicController::dropTrailingRefusalBreak(QTextDocument& document) {
    if (m_refusalBreak.isNull() || m_refusalBreak.document() != &document) return;
    const int position = m_refusalBreak.position();
    // The document's last character is its closing paragraph mark.
    if (position != document.characterCount() - 2 || document.characterAt(position) != QChar::LineSeparator) return;
    QTextCursor trailing(&document);
    trailing.setPosition(position);
    trailing.setPosition(position + 1, QTextCursor::KeepAnchor);
    trailing.removeSelectedText();
}
