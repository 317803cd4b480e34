#pragma once
// The rich text of the chat's text views as one line for test comparisons:
// "text:Hi |emoticon:(H)|file:/path/p.png|picture:7x3" (pieces joined by
// "|"; with escapeNewlines each "\n" of a text is written as "\\n").
#include <QStringList>
#include <QTextDocument>

#include <vector>

#include "app/chat/kxtextattachment.h"

inline QString kxRichTextTestDescribe(const std::vector<KXRichTextPiece>& pieces, bool escapeNewlines = false) {
    QStringList parts;
    for (const KXRichTextPiece& piece : pieces) {
        if (!piece.isAttachment) {
            QString text = piece.text;
            if (escapeNewlines) text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
            parts << QStringLiteral("text:") + text;
            continue;
        }
        const KXTextAttachment& attachment = piece.attachment;
        switch (attachment.kind) {
        case KXAttachmentKind::Emoticon: parts << QStringLiteral("emoticon:") + attachment.code; break;
        case KXAttachmentKind::PictureFile: parts << QStringLiteral("file:") + attachment.preferredFileName; break;
        case KXAttachmentKind::PictureData:
            parts << QStringLiteral("picture:%1x%2").arg(attachment.image.width()).arg(attachment.image.height());
            break;
        }
    }
    return parts.join(QLatin1Char('|'));
}

inline QString kxRichTextTestDescribe(const QTextDocument& document, bool escapeNewlines = false) {
    return kxRichTextTestDescribe(kxRichTextPieces(document), escapeNewlines);
}
