// The chat log's text as a whole: replaced by a copy of another text, and a
// range of a text replaced by a picture.
#include <QTextBlock>
#include <QTextCursor>

#include "app/chat/kxmessagecontroller.h"
#include "app/chat/kxtextattachment.h"

void KXMessageController::setTextStorage(const QTextDocument& text) {
    // Brought in as a parked log is brought back, into a document of the
    // log's own kind (pictures decoded off the main thread within bounds).
    auto log = std::make_shared<KXParkedLog>();
    log->document = makeDocument();
    kxCopyRichText(text, *log->document);
    log->lastMessageDate = m_lastMsgDateTime;
    for (QTextBlock block = log->document->begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().boolProperty(kMessageStartProperty)) ++log->heldMessages;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isImageFormat() && format.intProperty(kAttachmentKind) == Placeholder)
                log->placeholderIds.insert(format.stringProperty(kAttachmentPictureId));
        }
    }
    unparkLog(std::move(log));
}

bool KXMessageController::replaceAttributeImage(int position, int length, const QImage& image, QTextDocument& message,
                                                const QString& uuid) {
    // The text's last paragraph separator is no character of it.
    const int characters = message.characterCount() - 1;
    if (image.isNull() || position < 0 || length < 0 || position > characters || length > characters - position)
        return false;
    QTextCursor cursor(&message);
    cursor.setPosition(position);
    // A range across paragraphs leaves one paragraph, with the formats of
    // the one it started in.
    const QTextBlockFormat paragraph = cursor.blockFormat();
    const QTextCharFormat paragraphChars = cursor.blockCharFormat();
    QTextImageFormat format = kxAttachmentFormat(KXTextAttachment::pictureData(image), &message);
    if (paragraph.hasProperty(kKindProperty)) format.setProperty(kKindProperty, paragraph.property(kKindProperty));
    format.setProperty(kAttachmentPictureId, uuid);
    cursor.beginEditBlock();
    cursor.setPosition(position + length, QTextCursor::KeepAnchor);
    cursor.insertText(QString(QChar::ObjectReplacementCharacter), format);
    cursor.setBlockFormat(paragraph);
    cursor.setBlockCharFormat(paragraphChars);
    cursor.endEditBlock();
    return true;
}
