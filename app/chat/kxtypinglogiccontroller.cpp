// The typing logic: Return in the chat input sends, refuses with a tip, or
// does nothing; and the input's document read as the composer's pieces.
#include "app/chat/kxtypinglogiccontroller.h"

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

bool KXTypingLogicController::onTextView(QTextDocument* textView, const std::string& doCommandBySelector) {
    if (doCommandBySelector != "insertNewline:") return false;
    QPointer<QTextDocument> document(textView);
    std::weak_ptr<bool> alive = m_alive;
    platform::MainLoop::instance().post([this, alive, document] {
        if (alive.expired() || !document) return;
        sendMessageOf(*document);
    });
    return true;
}

std::int64_t KXTypingLogicController::messageLength(const QTextDocument& document) {
    // Every character, attachment and paragraph break is one unit; the
    // document's own closing paragraph mark is not typed text.
    return document.characterCount() - 1;
}

void KXTypingLogicController::sendMessageOf(QTextDocument& document) {
    const std::int64_t length = messageLength(document);
    if (length > kMaxMessageLength) {
        if (m_delegate)
            m_delegate->onshowMessageTips(kxText("Can not send messages over 2000 characters, please send slitting"));
        return;
    }
    if (length == 0) return;
    const bool loggedIn = m_isLoggedIn ? m_isLoggedIn() : XmppProxy::instance()->isLoggedIn();
    if (!loggedIn) {
        if (m_delegate)
            m_delegate->onshowMessageTips(
                kxText("You have offline, you can not send a message, please try again later on the line"));
        return;
    }
    if (m_delegate && !m_delegate->onSendMessage(KXRichTextDocumentContent(document))) return;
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
