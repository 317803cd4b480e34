// Attachments in the chat's rich text: making, reading and walking them.
#include "app/chat/kxtextattachment.h"

#include <QBuffer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QUrl>
#include <QVariant>

#include <cstdint>

namespace {

QString kxNewAttachmentName() {
    // Main thread only, like the documents.
    static std::uint64_t next = 0;
    return QStringLiteral("kxattachment:%1").arg(++next);
}

bool kxIsFrameMarker(QChar c) { return c.unicode() == 0xFDD0 || c.unicode() == 0xFDD1; }

// Appends text to the pieces, joined with a text piece before it; line
// breaks become "\n" and frame markers go.
void kxAppendRichText(std::vector<KXRichTextPiece>& pieces, QString text) {
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.removeIf(kxIsFrameMarker);
    if (text.isEmpty()) return;
    if (pieces.empty() || pieces.back().isAttachment) pieces.push_back(KXRichTextPiece{});
    pieces.back().text += text;
}

}  // namespace

QSizeF kxAttachmentFittedSize(const QSizeF& natural, qreal maxWidth) {
    if (maxWidth > 0 && natural.width() > maxWidth && natural.width() > 0) {
        return QSizeF(maxWidth, natural.height() * maxWidth / natural.width());
    }
    return natural;
}

QByteArray KXTextAttachment::pngData() const {
    if (image.isNull()) return QByteArray();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

KXTextAttachment KXTextAttachment::emoticon(const QString& code, const QString& imageName, const QImage& image) {
    KXTextAttachment attachment;
    attachment.kind = KXAttachmentKind::Emoticon;
    attachment.code = code;
    attachment.preferredFileName = imageName;
    attachment.image = image;
    return attachment;
}

KXTextAttachment KXTextAttachment::pictureFile(const QString& path, const QImage& image) {
    KXTextAttachment attachment;
    attachment.kind = KXAttachmentKind::PictureFile;
    attachment.preferredFileName = path;
    attachment.fileName = path;
    attachment.image = image;
    return attachment;
}

KXTextAttachment KXTextAttachment::pictureData(const QImage& image) {
    KXTextAttachment attachment;
    attachment.kind = KXAttachmentKind::PictureData;
    attachment.image = image;
    return attachment;
}

QTextImageFormat kxAttachmentFormat(const KXTextAttachment& attachment, QTextDocument* document, qreal maxWidth) {
    QTextImageFormat format;
    const QString name = kxNewAttachmentName();
    format.setName(name);
    format.setProperty(KXTextProperty::AttachmentKind, int(attachment.kind));
    if (!attachment.code.isEmpty()) format.setProperty(KXTextProperty::AttachmentCode, attachment.code);
    if (!attachment.preferredFileName.isEmpty()) {
        format.setProperty(KXTextProperty::AttachmentPreferredFileName, attachment.preferredFileName);
    }
    if (!attachment.fileName.isEmpty()) format.setProperty(KXTextProperty::AttachmentFileName, attachment.fileName);
    if (!attachment.image.isNull()) {
        const QSizeF natural = attachment.image.deviceIndependentSize();
        format.setProperty(KXTextProperty::AttachmentImage, attachment.image);
        format.setProperty(KXTextProperty::AttachmentNaturalWidth, natural.width());
        format.setProperty(KXTextProperty::AttachmentNaturalHeight, natural.height());
        const QSizeF shown = kxAttachmentFittedSize(natural, maxWidth);
        format.setWidth(shown.width());
        format.setHeight(shown.height());
        // No vertical alignment: emoticons and pictures stand on the line's
        // baseline, as in the chat log; an emoticon's artwork rests on its
        // picture's bottom edge.
        if (document) document->addResource(QTextDocument::ImageResource, QUrl(name), attachment.image);
    }
    return format;
}

void kxInsertAttachment(QTextCursor& cursor, const KXTextAttachment& attachment, qreal maxWidth) {
    cursor.insertText(QString(QChar::ObjectReplacementCharacter),
                      kxAttachmentFormat(attachment, cursor.document(), maxWidth));
}

std::optional<KXTextAttachment> kxAttachmentFromFormat(const QTextFormat& format) {
    if (!format.isImageFormat() || !format.hasProperty(KXTextProperty::AttachmentKind)) return std::nullopt;
    const int kind = format.intProperty(KXTextProperty::AttachmentKind);
    if (kind < int(KXAttachmentKind::Emoticon) || kind > int(KXAttachmentKind::PictureData)) return std::nullopt;
    KXTextAttachment attachment;
    attachment.kind = KXAttachmentKind(kind);
    attachment.code = format.stringProperty(KXTextProperty::AttachmentCode);
    attachment.preferredFileName = format.stringProperty(KXTextProperty::AttachmentPreferredFileName);
    attachment.fileName = format.stringProperty(KXTextProperty::AttachmentFileName);
    attachment.image = qvariant_cast<QImage>(format.property(KXTextProperty::AttachmentImage));
    attachment.resourceName = format.toImageFormat().name();
    return attachment;
}

std::vector<KXRichTextPiece> kxRichTextPieces(const QTextDocument& document) {
    return kxRichTextPieces(document, 0, document.characterCount());
}

std::vector<KXRichTextPiece> kxRichTextPieces(const QTextDocument& document, int from, int to) {
    std::vector<KXRichTextPiece> pieces;
    // The document's last paragraph separator is no character of its text.
    to = qMin(to, document.characterCount() - 1);
    if (from < 0) from = 0;
    if (from >= to) return pieces;
    for (QTextBlock block = document.findBlock(from); block.isValid() && block.position() < to; block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int start = qMax(from, fragment.position());
            const int end = qMin(to, fragment.position() + fragment.length());
            if (start >= end) continue;
            const QString text = fragment.text().mid(start - fragment.position(), end - start);
            const auto attachment = kxAttachmentFromFormat(fragment.charFormat());
            if (!attachment) {
                kxAppendRichText(pieces, text);
                continue;
            }
            for (const QChar c : text) {
                if (c == QChar::ObjectReplacementCharacter) {
                    pieces.push_back(KXRichTextPiece{true, QString(), *attachment});
                } else {
                    kxAppendRichText(pieces, QString(c));
                }
            }
        }
        const int separator = block.position() + block.length() - 1;
        if (separator >= from && separator < to) kxAppendRichText(pieces, QStringLiteral("\n"));
    }
    return pieces;
}

void kxRestoreAttachmentResources(QTextDocument& document) {
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const auto attachment = kxAttachmentFromFormat(it.fragment().charFormat());
            if (!attachment || attachment->image.isNull()) continue;
            const QUrl name(attachment->resourceName);
            if (!document.resource(QTextDocument::ImageResource, name).isValid()) {
                document.addResource(QTextDocument::ImageResource, name, attachment->image);
            }
        }
    }
}

bool kxFitAttachments(QTextDocument& document, qreal maxWidth) {
    return kxFitAttachments(document.begin(), QTextBlock(), [maxWidth](const QTextBlock&) { return maxWidth; });
}

bool kxFitAttachments(QTextBlock block, const QTextBlock& until,
                      const std::function<qreal(const QTextBlock&)>& maxWidthOf) {
    // Collected first: changing a format while walking the fragments would
    // invalidate the walk.
    struct Change {
        int position;
        int length;
        QSizeF shown;
    };
    std::vector<Change> changes;
    auto* document = const_cast<QTextDocument*>(block.document());
    for (; block.isValid() && block != until; block = block.next()) {
        qreal maxWidth = -1;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (!format.isImageFormat() || !format.hasProperty(KXTextProperty::AttachmentNaturalWidth)) continue;
            if (maxWidth < 0) maxWidth = maxWidthOf(block);
            const QSizeF natural(format.doubleProperty(KXTextProperty::AttachmentNaturalWidth),
                                 format.doubleProperty(KXTextProperty::AttachmentNaturalHeight));
            const QSizeF shown = kxAttachmentFittedSize(natural, maxWidth);
            const QTextImageFormat image = format.toImageFormat();
            if (qFuzzyCompare(image.width(), shown.width()) && qFuzzyCompare(image.height(), shown.height())) continue;
            changes.push_back(Change{fragment.position(), fragment.length(), shown});
        }
    }
    for (const Change& change : changes) {
        QTextImageFormat size;
        size.setWidth(change.shown.width());
        size.setHeight(change.shown.height());
        QTextCursor cursor(document);
        cursor.setPosition(change.position);
        cursor.setPosition(change.position + change.length, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(size);
    }
    return !changes.empty();
}

void kxCopyRichText(const QTextDocument& source, QTextDocument& target) {
    target.clear();
    if (!source.isEmpty()) {
        QTextCursor cursor(&target);
        cursor.insertFragment(QTextDocumentFragment(&source));
    }
    kxRestoreAttachmentResources(target);
}
