#pragma once
// Emoticons and pictures inside rich text (the message input and the chat
// log): an attachment is the object replacement character U+FFFC carrying a
// QTextImageFormat whose user properties say what it is. A U+FFFC without
// such a format is plain text; attachments are always told by their format.
//
// Each attachment has its own resource name ("kxattachment:<n>", unique in
// the process): two attachments never share one, so an attachment can be
// found again by its name (the chat log's placeholders). Its picture is kept
// in the format too, so a copied fragment shows in any document once
// kxRestoreAttachmentResources() ran there.
//
// Kinds:
//  - Emoticon: code() is the emoticon's code (a key of the emoticon
//    dictionary), preferredFileName() its image name ("Mazes_Mini_002").
//  - PictureFile: preferredFileName() and fileName() both hold the full
//    path of the picture file.
//  - PictureData: no names; the picture itself (pasted pictures, captures).
//
// Pictures show at their natural logical size, scaled down (never up) to
// the width they are given. Main thread only, like the documents.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <QTextBlock>
#include <QTextFormat>
#include <QTextImageFormat>

#include <functional>
#include <optional>
#include <vector>

class QTextCursor;
class QTextDocument;

// Text format properties of the chat's rich text.
namespace KXTextProperty {
// "attachment_attr_type": the paragraph kind of the chat log, set as a block
// and as a character property (0 others' message, 1 own message, 23 sender
// name line, 121 date or tip row).
inline constexpr int AttachmentAttrType = QTextFormat::UserProperty + 0x4b0;
// The attachment's kind (KXAttachmentKind as an int).
inline constexpr int AttachmentKind = QTextFormat::UserProperty + 0x4b1;
inline constexpr int AttachmentCode = QTextFormat::UserProperty + 0x4b2;
inline constexpr int AttachmentPreferredFileName = QTextFormat::UserProperty + 0x4b3;
inline constexpr int AttachmentFileName = QTextFormat::UserProperty + 0x4b4;
// The picture (QImage) and its natural logical size.
inline constexpr int AttachmentImage = QTextFormat::UserProperty + 0x4b5;
inline constexpr int AttachmentNaturalWidth = QTextFormat::UserProperty + 0x4b6;
inline constexpr int AttachmentNaturalHeight = QTextFormat::UserProperty + 0x4b7;
}  // namespace KXTextProperty

// The name under which the chat log's paragraph kind travels.
inline constexpr char kKXAttachmentAttrTypeName[] = "attachment_attr_type";

enum class KXAttachmentKind { Emoticon = 1, PictureFile = 2, PictureData = 3 };

class KXTextAttachment {
public:
    KXAttachmentKind kind = KXAttachmentKind::PictureData;
    QString code;
    QString preferredFileName;
    QString fileName;
    // Shown at its logical size (pixels / device pixel ratio).
    QImage image;
    // Filled when read from a document: the attachment's resource name.
    QString resourceName;

    // The picture as PNG bytes (empty for a null picture).
    QByteArray pngData() const;

    static KXTextAttachment emoticon(const QString& code, const QString& imageName, const QImage& image);
    static KXTextAttachment pictureFile(const QString& path, const QImage& image);
    static KXTextAttachment pictureData(const QImage& image);
};

// The format of a new attachment, with a new resource name; its picture is
// added to document (when given) under that name. maxWidth > 0 scales the
// shown size down to fit that logical width.
QTextImageFormat kxAttachmentFormat(const KXTextAttachment& attachment, QTextDocument* document, qreal maxWidth = 0);
// Inserts the attachment (one U+FFFC) at the cursor.
void kxInsertAttachment(QTextCursor& cursor, const KXTextAttachment& attachment, qreal maxWidth = 0);
// The attachment a character format describes; nullopt for anything else
// (plain text, or an image format made elsewhere).
std::optional<KXTextAttachment> kxAttachmentFromFormat(const QTextFormat& format);

// One piece of rich text in text order: a stretch of text or an attachment.
// Paragraph and line breaks become "\n"; U+FFFC standing as text is kept.
struct KXRichTextPiece {
    bool isAttachment = false;
    QString text;
    KXTextAttachment attachment;
};
// The pieces of the whole document, or of [from, to) in it; adjacent text
// is joined into one piece.
std::vector<KXRichTextPiece> kxRichTextPieces(const QTextDocument& document);
std::vector<KXRichTextPiece> kxRichTextPieces(const QTextDocument& document, int from, int to);

// Puts every attachment's picture into document as its resource (after a
// fragment was copied in from another document).
void kxRestoreAttachmentResources(QTextDocument& document);
// The size an attachment of `natural` size shows at within maxWidth: its
// own, scaled down (never up) with its ratio kept when wider; maxWidth <= 0
// means no limit.
QSizeF kxAttachmentFittedSize(const QSizeF& natural, qreal maxWidth);
// Fits every attachment to maxWidth: its natural size, scaled down (never
// up) when wider. Returns whether any shown size changed.
bool kxFitAttachments(QTextDocument& document, qreal maxWidth);
// The same for the blocks from `block` up to `until` (null: the end), each
// to its own width (asked only of blocks holding an attachment).
bool kxFitAttachments(QTextBlock block, const QTextBlock& until,
                      const std::function<qreal(const QTextBlock&)>& maxWidthOf);
// Replaces target's content with a copy of source's (attachments included).
void kxCopyRichText(const QTextDocument& source, QTextDocument& target);
