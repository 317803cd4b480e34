/*
 * Makes the Qt text formats of the chat log from the constants below. The static functions of
 * KXMessageLogStyle serve the rows, name lines and marks, and turn a placeholder's format into its
 * successor. A KXBubbleStyle is built for one kind and chat type; its constructor prepares a
 * paragraph and a text format, and format() picks the format for each run of a message, copying
 * the text format or starting an image format. No document is touched here: the caller gets values
 * and places them itself.
 */
#include "app/chat/kxmessagelogstyle.h"

#include <QFont>
#include <QUrl>

#include "app/chat/kxchatimagehelper.h"
#include "app/chat/kxmessagecontroller.h"
#include "app/chat/kxmessageruns.h"

namespace {

// The text of the rows and marks: point size, grey level, weight, slant.
struct KXStyleRowText {
    qreal pointSize;
    // Used for red, green and blue alike, from 0 (black) to 255 (white); 170 gives #aaaaaa.
    int grey;
    bool bold;
    bool italic;
};
constexpr KXStyleRowText kxStyleDateRowText{11, 170, false, false};
constexpr KXStyleRowText kxStyleTipRowText{12, 170, false, false};
constexpr KXStyleRowText kxStyleNameLineText{10, 128, true, false};
constexpr KXStyleRowText kxStylePendingMarkText{10, 150, false, true};
constexpr KXStyleRowText kxStyleCutMarkText{11, 150, false, true};
constexpr KXStyleRowText kxStyleChatMessageText{12, 0, false, false};
constexpr KXStyleRowText kxStyleSystemMessageText{10, 128, false, true};

// Space below a date or tip row; around a name line and left of it (the
// bubbles' left margin).
constexpr qreal kxStyleRowSpaceBelow = 5;
// Chat and system lines take this space too, through kxStyleLineAttributes, so a change here moves
// them along with the name line.
constexpr qreal kxStyleNameLineSpace = 1;
// The space between the lines of a name that wraps, of a chat and of a
// system line.
constexpr qreal kxStyleNameLineDistance = 1.8;
constexpr qreal kxStyleChatMessageLineDistance = 1.8;
constexpr qreal kxStyleSystemMessageLineDistance = 1;

// A bubble's margins: above (two people; group and discussion chats, whose
// name line stands above), below, left and right, and the space between
// its lines.
constexpr qreal kxStyleBubbleSpaceAbove = 10;
constexpr qreal kxStyleBubbleSpaceAboveInGroup = 5;
constexpr qreal kxStyleBubbleSpaceBelow = 20;
constexpr qreal kxStyleBubbleLeftMargin = 15;
constexpr qreal kxStyleBubbleRightMargin = 18;
// Set as LineDistanceHeight, which adds to a line's own height: 6 is the gap between two lines,
// not the height of one.
constexpr qreal kxStyleBubbleLineDistance = 6;

// The side of an emoticon in the log.
constexpr int kxStyleBubbleEmoticonSide = 16;
// The host a link opens, after a link whose text reads as another.
const QColor kxStyleLinkHostColour(110, 110, 110);

// The placeholder's file name and picture.
const QString& kxStyleBubblePlaceholderName() {
    // Built at the first call and kept from then on, so the returned reference stays valid while
    // the program runs.
    static const QString name = QStringLiteral("sendingBmp.gif");
    return name;
}

// Weight and slant are set only when asked for. Otherwise the format lacks these properties, and
// the font it is used with decides.
QTextCharFormat kxStyleTextFormat(const KXStyleRowText& style) {
    QTextCharFormat format;
    format.setFontPointSize(style.pointSize);
    format.setForeground(QColor(style.grey, style.grey, style.grey));
    if (style.bold) format.setFontWeight(QFont::Bold);
    if (style.italic) format.setFontItalic(true);
    return format;
}

// The kind goes on the characters as well as on the paragraph, so it can be read from a run alone.
QTextCharFormat kxStyleRowFormat(int kind, const KXStyleRowText& style) {
    QTextCharFormat format = kxStyleTextFormat(style);
    format.setProperty(KXMessageController::kKindProperty, kind);
    return format;
}

KXMessageLogStyle::Attributes kxStyleLineAttributes(const KXStyleRowText& style, qreal lineDistance) {
    KXMessageLogStyle::Attributes attributes;
    attributes.paragraph.setNonBreakableLines(false);
    attributes.paragraph.setLineHeight(lineDistance, QTextBlockFormat::LineDistanceHeight);
    attributes.paragraph.setTopMargin(kxStyleNameLineSpace);
    attributes.paragraph.setBottomMargin(kxStyleNameLineSpace);
    attributes.text = kxStyleTextFormat(style);
    return attributes;
}

}  // namespace

// ---- the rows ----

QTextBlockFormat KXMessageLogStyle::rowParagraph() {
    QTextBlockFormat format;
    format.setAlignment(Qt::AlignHCenter);
    format.setBottomMargin(kxStyleRowSpaceBelow);
    // Stored as an int because intProperty() answers 0 for a property that holds another type.
    format.setProperty(KXMessageController::kKindProperty, int(KXMessageController::DateOrTipRow));
    return format;
}

QTextCharFormat KXMessageLogStyle::dateRow() {
    return kxStyleRowFormat(KXMessageController::DateOrTipRow, kxStyleDateRowText);
}

QTextCharFormat KXMessageLogStyle::tipRow() {
    return kxStyleRowFormat(KXMessageController::DateOrTipRow, kxStyleTipRowText);
}

QTextBlockFormat KXMessageLogStyle::nameParagraph() {
    QTextBlockFormat format;
    format.setLeftMargin(kxStyleBubbleLeftMargin);
    format.setLineHeight(kxStyleNameLineDistance, QTextBlockFormat::LineDistanceHeight);
    format.setTopMargin(kxStyleNameLineSpace);
    format.setBottomMargin(kxStyleNameLineSpace);
    format.setProperty(KXMessageController::kKindProperty, int(KXMessageController::NameLine));
    return format;
}

QTextCharFormat KXMessageLogStyle::nameLine() {
    return kxStyleRowFormat(KXMessageController::NameLine, kxStyleNameLineText);
}

KXMessageLogStyle::Attributes KXMessageLogStyle::chatMessageAttributes() {
    return kxStyleLineAttributes(kxStyleChatMessageText, kxStyleChatMessageLineDistance);
}

KXMessageLogStyle::Attributes KXMessageLogStyle::systemMessageAttributes() {
    return kxStyleLineAttributes(kxStyleSystemMessageText, kxStyleSystemMessageLineDistance);
}

// The mark shares the kind of the own bubble it belongs to; the extra property is what tells its
// characters from the message's.
QTextCharFormat KXMessageLogStyle::pendingMark() {
    QTextCharFormat format = kxStyleRowFormat(KXMessageController::OwnBubble, kxStylePendingMarkText);
    format.setProperty(KXMessageController::kPendingMarkProperty, true);
    return format;
}

// The kind is the caller's, since a cut body can end an own bubble or another's. The property sets
// the mark apart from the body's text.
QTextCharFormat KXMessageLogStyle::cutMark(int kind) {
    QTextCharFormat format = kxStyleRowFormat(kind, kxStyleCutMarkText);
    format.setProperty(KXMessageController::kCutMarkProperty, true);
    return format;
}

QTextImageFormat KXMessageLogStyle::swappedPicture(QTextImageFormat placeholder, const QString& path) {
    setPictureSize(placeholder, KXChatImageHelper::shownImageSize(path));
    placeholder.setName(QUrl::fromLocalFile(path).toString());
    placeholder.setProperty(KXMessageController::kAttachmentKind, int(KXMessageController::PictureFile));
    placeholder.setProperty(KXMessageController::kAttachmentFileName, path);
    placeholder.setProperty(KXMessageController::kAttachmentPreferred, path);
    return placeholder;
}

// Only size and name change: outcome 3 gives "kxnotfetched:3". The attachment kind and picture id
// stay, so setTextStorage still collects the id among the placeholders.
QTextImageFormat KXMessageLogStyle::notFetchedPicture(QTextImageFormat placeholder, std::int64_t outcome) {
    setPictureSize(placeholder, KXChatImageHelper::notFetchedImage(outcome).size());
    placeholder.setName(QStringLiteral("kxnotfetched:") + QString::number(outcome));
    return placeholder;
}

// The size is written twice. A 640 by 480 picture gets width 640 and natural width 640; when the
// shown width is later reduced to fit, the natural pair still holds the full size to scale from.
void KXMessageLogStyle::setPictureSize(QTextImageFormat& format, const QSize& size) {
    format.setWidth(size.width());
    format.setHeight(size.height());
    format.setProperty(KXTextProperty::AttachmentNaturalWidth, qreal(size.width()));
    format.setProperty(KXTextProperty::AttachmentNaturalHeight, qreal(size.height()));
}

// ---- a bubble ----

KXBubbleStyle::KXBubbleStyle(int kind, std::uint64_t chatType) : m_kind(kind) {
    m_text.setFontPointSize(KXMessageController::kMessageTextPointSize);
    m_text.setProperty(KXMessageController::kKindProperty, kind);
    // Without a direction of its own a paragraph takes it from its text, and a message starting in
    // Arabic would be laid out from the right.
    m_paragraph.setLayoutDirection(Qt::LeftToRight);
    m_paragraph.setAlignment(Qt::AlignLeft);
    m_paragraph.setTopMargin(chatType != 0 ? kxStyleBubbleSpaceAboveInGroup : kxStyleBubbleSpaceAbove);
    m_paragraph.setBottomMargin(kxStyleBubbleSpaceBelow);
    m_paragraph.setLineHeight(kxStyleBubbleLineDistance, QTextBlockFormat::LineDistanceHeight);
    m_paragraph.setLeftMargin(kxStyleBubbleLeftMargin);
    m_paragraph.setRightMargin(kxStyleBubbleRightMargin);
    m_paragraph.setProperty(KXMessageController::kKindProperty, kind);
}

// Starts as a copy of the text format, so a link keeps the bubble's kind and point size. The url
// becomes the target unchanged.
QTextCharFormat KXBubbleStyle::link(const QString& url) const {
    QTextCharFormat format = m_text;
    format.setAnchor(true);
    format.setAnchorHref(url);
    format.setForeground(linkColour());
    format.setFontUnderline(true);
    return format;
}

QTextCharFormat KXBubbleStyle::linkHost() const {
    QTextCharFormat format = m_text;
    format.setForeground(kxStyleLinkHostColour);
    format.setFontItalic(true);
    return format;
}

// The common start of emoticon, picture and placeholder. It is a fresh image format, not a copy of
// m_text, and has no name or size yet: each caller must add both.
QTextImageFormat KXBubbleStyle::attachment(int attachmentKind) const {
    QTextImageFormat image;
    image.setProperty(KXMessageController::kKindProperty, m_kind);
    image.setProperty(KXMessageController::kAttachmentKind, attachmentKind);
    return image;
}

// The document looks an image up by its name, and the prefix keeps emoticons apart from file URLs:
// an imageName "a.png" becomes "kxemoticon:a.png". The code is kept beside it, so the typed form
// can be had back from the format.
QTextImageFormat KXBubbleStyle::emoticon(const QString& code, const QString& imageName) const {
    QTextImageFormat image = attachment(KXMessageController::Emoticon);
    image.setName(QStringLiteral("kxemoticon:") + imageName);
    image.setWidth(kxStyleBubbleEmoticonSide);
    image.setHeight(kxStyleBubbleEmoticonSide);
    image.setProperty(KXMessageController::kAttachmentCode, code);
    image.setProperty(KXMessageController::kAttachmentFileName, code);
    image.setProperty(KXMessageController::kAttachmentPreferred, imageName);
    return image;
}

// Unlike an emoticon or a placeholder, a picture goes through setPictureSize and so also carries
// its natural size.
QTextImageFormat KXBubbleStyle::picture(const QString& path, const QString& pictureId) const {
    QTextImageFormat image = attachment(KXMessageController::PictureFile);
    KXMessageLogStyle::setPictureSize(image, KXChatImageHelper::shownImageSize(path));
    image.setName(QUrl::fromLocalFile(path).toString());
    image.setProperty(KXMessageController::kAttachmentFileName, path);
    image.setProperty(KXMessageController::kAttachmentPreferred, path);
    image.setProperty(KXMessageController::kAttachmentPictureId, pictureId);
    return image;
}

// Every placeholder has the same image name and file name; the picture id alone tells two of them
// apart.
QTextImageFormat KXBubbleStyle::placeholder(const QString& pictureId) const {
    QTextImageFormat image = attachment(KXMessageController::Placeholder);
    const QSize size = KXChatImageHelper::placeholderImage().size();
    image.setWidth(size.width());
    image.setHeight(size.height());
    image.setName(QStringLiteral("kxplaceholder:") + kxStyleBubblePlaceholderName());
    image.setProperty(KXMessageController::kAttachmentFileName, kxStyleBubblePlaceholderName());
    image.setProperty(KXMessageController::kAttachmentPreferred, kxStyleBubblePlaceholderName());
    image.setProperty(KXMessageController::kAttachmentPictureId, pictureId);
    return image;
}

// Image formats lose nothing when returned as QTextCharFormat: their values are properties held in
// the QTextFormat base, and isImageFormat() still recognises them.
QTextCharFormat KXBubbleStyle::format(const KXMessageRun& run) const {
    switch (run.kind) {
    case KXMessageRun::Kind::Text:
    case KXMessageRun::Kind::Break: return m_text;
    case KXMessageRun::Kind::Link: return link(run.url);
    case KXMessageRun::Kind::Emoticon: return emoticon(run.code, run.imageName);
    case KXMessageRun::Kind::Picture: return picture(run.path, run.pictureId);
    case KXMessageRun::Kind::Placeholder: return placeholder(run.pictureId);
    case KXMessageRun::Kind::LinkHost: return linkHost();
    }
    // Reached only by a kind without a case above, which then shows as plain text.
    return m_text;
}
