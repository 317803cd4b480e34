// The chat's rich-text view: attachment selection, opening, copying.
#include "app/chat/widgets/kxrichtextview.h"

#include <QAbstractTextDocumentLayout>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

#include <memory>

#include "app/chat/kxattributestring.h"
#include "app/chat/kxtextattachment.h"
#include "app/common/kxdesktopopener.h"
#include "app/common/kxguard.h"
#include "app/common/widgets/kxfocusmark.h"

namespace {

// The frame's pen is 1.5 wide and straddles the rectangle's edge, which is why paintEvent()
// repaints 2 pixels beyond it.
constexpr qreal kxRichTextInset = 12;
constexpr qreal kxRichTextFrameWidth = 1.5;
constexpr int kxScaleImageSide = 300;

// Finds the attachment whose placeholder character stands at the position, or nothing for ordinary
// text. The document's closing paragraph separator counts as a character, so the last index is
// refused: "ab" has a characterCount() of 3, and only 0 and 1 pass. Callers rely on -1 being
// refused too. The const_cast only satisfies QTextCursor's constructor; nothing is edited here.
std::optional<KXTextAttachment> kxRichTextAttachmentAt(const QTextDocument& document, int position) {
    if (position < 0 || position >= document.characterCount() - 1) return std::nullopt;
    if (document.characterAt(position) != QChar::ObjectReplacementCharacter) return std::nullopt;
    QTextCursor cursor(const_cast<QTextDocument*>(&document));
    // A cursor's charFormat() describes the character before it, so the cursor has to stand one
    // past the attachment.
    cursor.setPosition(position + 1);
    return kxAttachmentFromFormat(cursor.charFormat());
}

}  // namespace

KXRichTextView::KXRichTextView(QWidget* parent) : QTextEdit(parent) {
    setAcceptRichText(false);
    document()->setDocumentMargin(kxRichTextInset);
    kxMarkFocusAround(this);
    connect(this, &QTextEdit::selectionChanged, this, [this] { selectionDidChange(); });
    connect(this, &QTextEdit::cursorPositionChanged, this, [this] {
        // Text typed after an attachment is plain text, never another
        // attachment's format. (With a selection the format would be applied
        // to the selected text, attachments included.)
        if (!textCursor().hasSelection() && currentCharFormat().isImageFormat()) {
            setCurrentCharFormat(QTextCharFormat());
        }
    });
}

// An empty rectangle also drops the cursor that follows the attachment, so imageRect() stays empty
// afterwards. The rectangle is in document coordinates.
void KXRichTextView::setImageRect(const QRect& rect) {
    m_imageRect = rect;
    if (rect.isEmpty()) m_selectedAttachment = QTextCursor();
    viewport()->update();
}

QSizeF KXRichTextView::getFitsizeWithMaxWidth(float width) const {
    if (document()->isEmpty()) return QSizeF();
    std::unique_ptr<QTextDocument> copy(document()->clone());
    copy->setDocumentMargin(0);
    copy->setTextWidth(width);
    return QSizeF(qMin(qreal(width), copy->idealWidth()), copy->size().height());
}

// The two sides are clamped separately, so the ratio is not kept: 600 by 200 becomes 300 by 200.
// The clamp works in logical pixels; at a device ratio of 2 that picture is scaled to 600 by 400
// real pixels and tagged with the ratio again, so it stays sharp.
QImage KXRichTextView::scaleImage(const QImage& image) {
    if (image.isNull()) return image;
    const QSizeF logical = image.deviceIndependentSize();
    const qreal width = qMin<qreal>(logical.width(), kxScaleImageSide);
    const qreal height = qMin<qreal>(logical.height(), kxScaleImageSide);
    if (width == logical.width() && height == logical.height()) return image;
    const qreal ratio = KXGuard::devicePixelRatio(image.devicePixelRatio());
    QImage scaled = image.scaled(KXGuard::pixels(width * ratio, 1), KXGuard::pixels(height * ratio, 1),
                                 Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    return scaled;
}

// A viewport 400 wide with the margin of 12 leaves 400 - 24 - 4 = 372. The result never falls
// below 1, even before the view has a usable size.
qreal KXRichTextView::attachmentMaxWidth() const {
    // The caret needs a pixel or two beside a picture of the full width.
    return qMax<qreal>(1, viewport()->width() - 2 * document()->documentMargin() - 4);
}

// Works out where the layout puts the attachment's picture, which stands on the baseline: with an
// ascent of 40 and a picture 30 high, the top is 10 below the line's top. The caller makes sure
// that the position holds an attachment, as the size comes from its image format. Fractions are
// rounded outwards.
QRect KXRichTextView::attachmentRect(int position) const {
    const QTextBlock block = document()->findBlock(position);
    const QTextLayout* layout = block.layout();
    if (!block.isValid() || !layout) return QRect();
    const int inBlock = position - block.position();
    const QTextLine line = layout->lineForTextPosition(inBlock);
    if (!line.isValid()) return QRect();
    QTextCursor cursor(document());
    cursor.setPosition(position + 1);
    const QTextImageFormat format = cursor.charFormat().toImageFormat();
    const QPointF origin = layout->position();
    const qreal x = line.cursorToX(inBlock);
    const QRectF rect(origin.x() + x, origin.y() + line.y() + line.ascent() - format.height(), format.width(),
                      format.height());
    return rect.toAlignedRect();
}

// Added to a viewport point it gives document coordinates; subtracted from a document rectangle it
// gives the place to paint.
QPoint KXRichTextView::scrollOffset() const {
    return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

int KXRichTextView::attachmentPositionAt(const QPoint& point) const {
    const QPoint inDocument = point + scrollOffset();
    const int hit = document()->documentLayout()->hitTest(inDocument, Qt::FuzzyHit);
    // The hit is a caret place between two characters. A click on the right half of a picture
    // gives the place after it, so the character before the hit is tried as well. A fuzzy hit also
    // answers for clicks beside the text, hence the test against the real rectangle.
    for (const int candidate : {hit, hit - 1}) {
        if (!kxRichTextAttachmentAt(*document(), candidate)) continue;
        if (attachmentRect(candidate).contains(inDocument)) return candidate;
    }
    return -1;
}

void KXRichTextView::selectAttachmentAt(int position) {
    const auto attachment = kxRichTextAttachmentAt(*document(), position);
    if (!attachment) return;
    QTextCursor cursor(document());
    cursor.setPosition(position);
    // The selection has to span the character: selectionDidChange() takes an empty one as the sign
    // to remove the frame.
    cursor.setPosition(position + 1, QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    m_index = position;
    if (!attachment->preferredFileName.isEmpty()) m_selectedImagePath = attachment->preferredFileName;
    // This cursor moves along with edits made above, which a stored position would not. It is set
    // before setImageRect(), which clears it again if the rectangle is empty.
    m_selectedAttachment = QTextCursor(document());
    m_selectedAttachment.setPosition(position);
    setImageRect(attachmentRect(position));
}

// The stored rectangle mainly tells whether there is a frame; while an attachment is followed, the
// place is worked out afresh from the current layout. A rectangle set without an attachment is
// returned as it is.
QRect KXRichTextView::imageRect() const {
    if (m_imageRect.isEmpty() || m_selectedAttachment.isNull()) return m_imageRect;
    // The cursor moves with edits before it; there is no frame once its
    // attachment went or another document is shown.
    const int position = m_selectedAttachment.position();
    if (m_selectedAttachment.document() != document() || !kxRichTextAttachmentAt(*document(), position)) return QRect();
    return attachmentRect(position);
}

void KXRichTextView::selectionDidChange() {
    if (textCursor().hasSelection()) return;
    m_index = 0;
    setImageRect(QRect());
}

QMimeData* KXRichTextView::createMimeDataFromSelection() const {
    const QTextCursor cursor = textCursor();
    return kxMimeDataFromRichText(kxRichTextPieces(*document(), cursor.selectionStart(), cursor.selectionEnd()));
}

void KXRichTextView::mousePressEvent(QMouseEvent* event) {
    // The base class goes first because its press moves the caret and drops the old selection,
    // which clears the frame through selectionDidChange(). The attachment selected afterwards then
    // keeps its own.
    QTextEdit::mousePressEvent(event);
    if (event->button() != Qt::LeftButton) return;
    const int position = attachmentPositionAt(event->position().toPoint());
    if (position >= 0) selectAttachmentAt(position);
}

// On an attachment the base class does not see the event, so no word gets selected. A position of
// -1 yields no attachment and takes the ordinary path.
void KXRichTextView::mouseDoubleClickEvent(QMouseEvent* event) {
    const int position = attachmentPositionAt(event->position().toPoint());
    const auto attachment = kxRichTextAttachmentAt(*document(), position);
    if (!attachment) {
        QTextEdit::mouseDoubleClickEvent(event);
        return;
    }
    event->accept();
    m_index = 0;
    setImageRect(QRect());
    // Only a picture file the user put here: an absolute path to a regular
    // file (an emoticon's name or any other text is never opened).
    const QString path = attachment->preferredFileName;
    if (attachment->kind == KXAttachmentKind::PictureFile && QFileInfo(path).isAbsolute() && QFileInfo(path).isFile()) {
        openFile(path);
    }
}

void KXRichTextView::paintEvent(QPaintEvent* event) {
    QTextEdit::paintEvent(event);
    const QRect frame = imageRect();
    if (frame != m_paintedFrame) {
        // The picture moved (text laid out again above it) or went: the
        // frame is wiped where it was.
        viewport()->update(m_paintedFrame.translated(-scrollOffset()).adjusted(-2, -2, 2, 2));
        viewport()->update(frame.translated(-scrollOffset()).adjusted(-2, -2, 2, 2));
        // update() asks for another paint; remembering the frame makes that paint find no
        // difference, so the repaints end. The comparison is in document coordinates, so scrolling
        // alone does not set it off.
        m_paintedFrame = frame;
    }
    if (frame.isEmpty()) return;
    QPainter painter(viewport());
    painter.setPen(QPen(Qt::black, kxRichTextFrameWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(frame.translated(-scrollOffset()));
}

void KXRichTextView::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    if (!m_imageRect.isEmpty()) setImageRect(QRect());
    if (!qFuzzyCompare(m_fittedWidth, attachmentMaxWidth())) {
        // Recorded before fitting, so a resize caused by the new layout at the same width does not
        // fit again. The starting value of -1 makes the first resize fit, while a change of height
        // alone skips it.
        m_fittedWidth = attachmentMaxWidth();
        fitAttachmentsToWidth();
    }
}

void KXRichTextView::fitAttachmentsToWidth() { kxFitAttachments(*document(), attachmentMaxWidth()); }

void KXRichTextView::openFile(const QString& path) { kxOpenFileOnDesktop(path.toStdString()); }
