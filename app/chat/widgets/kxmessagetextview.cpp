#include "app/chat/widgets/kxmessagetextview.h"

#include <QAbstractTextDocumentLayout>
#include <QCache>
#include <QGuiApplication>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBlockUserData>
#include <QTextCursor>
#include <QTextLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "app/chat/kxchatimagehelper.h"
#include "app/chat/kxmessageruns.h"
#include "app/chat/kxpictureloader.h"
#include "app/common/kxdesktopopener.h"
#include "app/common/kxguard.h"
#include "app/common/widgets/nsimageextension.h"

namespace {

constexpr int kxBubblePullThreshold = 240;  // two wheel notches past the top edge
constexpr qreal kxBubbleLeftMargin = 15;
constexpr qreal kxBubbleRightMargin = 18;
// The smallest bubble's height; no bubble reaches further than this past
// its text.
constexpr qreal kxBubbleMinHeight = 25;

int kxBubbleKind(const QTextBlock& block) {
    const QVariant kind = block.blockFormat().property(KXMessageController::kKindProperty);
    return kind.isValid() ? kind.toInt() : -1;
}

bool kxBubbleIsBubble(int kind) {
    return kind == KXMessageController::OwnBubble || kind == KXMessageController::OthersBubble;
}

// A rounded bubble with a tail at the top of the right (own) or left side,
// drawn for insets top 16 and 15 on the tail's side.
QImage kxBubbleDraw(const QColor& fill, const QColor& edge, bool tailRight, qreal dpr) {
    const QSizeF size(40, 40);
    dpr = KXGuard::devicePixelRatio(dpr);
    QImage image(KXGuard::pixelSize(size * dpr), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(dpr);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The tail is narrow: text starts 8 points into the bubble on either side.
    const QRectF body = tailRight ? QRectF(0.5, 0.5, 36, 39) : QRectF(3.5, 0.5, 36, 39);
    QPainterPath path;
    path.addRoundedRect(body, 6, 6);
    QPainterPath tail;
    if (tailRight) {
        tail.moveTo(34, 8);
        tail.lineTo(39.5, 12);
        tail.lineTo(34, 15);
    } else {
        tail.moveTo(6, 8);
        tail.lineTo(0.5, 12);
        tail.lineTo(6, 15);
    }
    tail.closeSubpath();
    path = path.united(tail);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(fill);
    painter.drawPath(path);
    return image;
}

QImage kxResendDraw(bool pressed, qreal dpr) {
    dpr = KXGuard::devicePixelRatio(dpr);
    QImage image(KXGuard::pixelSize(QSizeF(18, 18) * dpr), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(dpr);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(pressed ? QColor(0xb0, 0x20, 0x20) : QColor(0xe0, 0x3c, 0x3c));
    painter.drawEllipse(QRectF(1, 1, 16, 16));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(8, 4, 2, 7), 1, 1);
    painter.drawEllipse(QRectF(8, 12, 2, 2));
    return image;
}

// Stretched bubbles by side and size: a log shows few distinct sizes, and
// scrolling repaints the same ones. Held up to 2 MiB (a screenful and
// more), the least recently drawn dropped first: a picture's bubble is as
// large as the picture, and a day of bubbles of many sizes held up to 256
// of any size.
constexpr qsizetype kxBubbleStretchedBytes = qsizetype(2) << 20;

QImage kxBubbleStretched(bool self, const QSize& pixels, const QMargins& insets, qreal dpr) {
    static QCache<QString, QImage> cache(kxBubbleStretchedBytes);
    const QString key = QStringLiteral("%1:%2x%3@%4").arg(self).arg(pixels.width()).arg(pixels.height()).arg(dpr);
    if (const QImage* found = cache.object(key)) return *found;
    QImage image = NSImageExtension::stretchableImageWithSize(KXMessageTextView::bubbleImage(self, dpr), pixels,
                                                              insets * KXGuard::toInt(dpr, 1));
    image.setDevicePixelRatio(dpr);
    cache.insert(key, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes()));
    return image;
}

QLabel*& kxBubblePreviewWindow() {
    static QLabel* window = nullptr;
    return window;
}

}  // namespace

KXMessageTextView::KXMessageTextView(QWidget* parent) : KXRichTextView(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    viewport()->setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
}

KXMessageTextView::~KXMessageTextView() {
    if (m_controller && m_controller->chattingView() == this) m_controller->setChattingView(nullptr);
}

void KXMessageTextView::setMessageController(KXMessageController* controller) {
    m_controller = controller;
    if (controller) controller->setChattingView(this);
}

// ---- KXMessageLogView ----

void KXMessageTextView::showDocument(QTextDocument* document) {
    disconnect(m_contentsConnection);
    m_dirtyFrom = m_dirtyTo = -1;
    setDocument(document);  // null: an empty document of the view's own
    setReadOnly(true);
    m_contentsConnection =
        connect(this->document(), &QTextDocument::contentsChange, this,
                [this](int position, int removed, int added) { onContentsChange(position, removed, added); });
    updateBubbleMargins();
    viewport()->update();
}

void KXMessageTextView::scrollToPosition(int position) {
    placePending();
    QTextDocument* doc = document();
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    const QTextBlock block = doc->findBlock(std::clamp(position, 0, std::max(0, doc->characterCount() - 1)));
    if (!block.isValid()) return;
    const QRectF blockRect = layout->blockBoundingRect(block);  // lays out up to the block
    const qreal bottom = blockRect.bottom();
    QScrollBar* bar = verticalScrollBar();
    if (!block.next().isValid() || !block.next().next().isValid()) {
        // The end: the log laid out to its end, and the scroll bar given its
        // height now. The view hears of a layout finished here only on a
        // later turn; until then its range is estimated from the part laid
        // out before, by characters (short of the end when the log was
        // filled whole, a page with cut bodies in it, and laid out in part).
        emit layout->documentSizeChanged(layout->documentSize());
        bar->setValue(bar->maximum());
        return;
    }
    bar->setValue(std::clamp(int(std::ceil(bottom - viewport()->height())), bar->minimum(), bar->maximum()));
}

bool KXMessageTextView::showsEnd() const { return verticalScrollBar()->value() == verticalScrollBar()->maximum(); }

void KXMessageTextView::clearSelectedImage() { setImageRect(QRect()); }

// Pictures are fitted to their bubbles with the bubbles' margins
// (placeBlocks), whenever the width changes.
void KXMessageTextView::fitAttachmentsToWidth() {}

void KXMessageTextView::openFile(const QString& path) {
    if (m_openLink)
        m_openLink(QUrl::fromLocalFile(path));
    else
        KXRichTextView::openFile(path);
}

void KXMessageTextView::stopRefreshing() {
    if (!m_refreshing) return;
    m_refreshing = false;
    m_pull = 0;
    viewport()->update();
    if (m_controller) m_controller->refreshingDidStop();
}

void KXMessageTextView::startRefreshing() {
    if (m_refreshing) return;
    m_refreshing = true;
    viewport()->update();
    emit refreshingStarted();
    if (m_controller) m_controller->refreshingDidStart();
}

// ---- pictures ----

QImage KXMessageTextView::bubbleImage(bool isSelf, qreal devicePixelRatio) {
    static QHash<QString, QImage> drawn;
    const QString name = isSelf ? QStringLiteral("balloon_right_blue") : QStringLiteral("balloon_left_grey");
    const QString key = name + QLatin1Char('@') + QString::number(devicePixelRatio);
    auto found = drawn.constFind(key);
    if (found != drawn.constEnd()) return *found;
    const QImage image = chatLogImage(name, devicePixelRatio);
    if (drawn.size() < 16) drawn.insert(key, image);
    return image;
}

QImage KXMessageTextView::chatLogImage(const QString& name, qreal dpr) {
    if (name == QLatin1String("balloon_right_blue"))
        return kxBubbleDraw(QColor(0xcf, 0xe6, 0xff), QColor(0x9c, 0xc4, 0xef), true, dpr);
    if (name == QLatin1String("balloon_left_grey"))
        return kxBubbleDraw(QColor(0xee, 0xef, 0xf1), QColor(0xcd, 0xcf, 0xd4), false, dpr);
    if (name == QLatin1String("Chat_Bubble_Friend"))
        return kxBubbleDraw(QColor(0xff, 0xff, 0xff), QColor(0xcd, 0xcf, 0xd4), false, dpr);
    if (name == QLatin1String("Chat_Resend_Btn")) return kxResendDraw(false, dpr);
    if (name == QLatin1String("Chat_Resend_Btn_Click")) return kxResendDraw(true, dpr);
    return {};
}

QRectF KXMessageTextView::bubbleRect(const QRectF& textRect, bool isSelf) {
    // Room between the text and the bubble's edge: more on the tail's side,
    // where the picture's tail takes its share.
    constexpr qreal tailSide = 14, otherSide = 8, top = 4, bottom = 5;
    const qreal before = isSelf ? otherSide : tailSide;
    const qreal x = std::max<qreal>(0, textRect.x() - before);
    const qreal y = std::max<qreal>(0, textRect.y() - top);
    // Insets of the picture: top 16, bottom 8, 15 on the tail's side and 8
    // on the other.
    const qreal w = std::max<qreal>(textRect.width() + tailSide + otherSide, 24.0);
    const qreal h = std::max<qreal>(textRect.height() + top + bottom, kxBubbleMinHeight);
    return QRectF(x, y, w, h);
}

// ---- placement ----

QRectF KXBubbleTextBlock::overlayRectForRange(int position, int length, const QTextEdit& inView) {
    QTextDocument* doc = inView.document();
    // The text's last paragraph separator is no character of it.
    const int characters = doc->characterCount() - 1;
    if (position < 0 || length < 0 || position > characters || length > characters - position) return {};
    const QTextBlock block = doc->findBlock(position);
    if (!block.isValid()) return {};
    doc->documentLayout()->blockBoundingRect(block);  // lays out up to the block
    const QTextLayout* layout = block.layout();
    const int start = position - block.position();
    const QTextLine line = layout ? layout->lineForTextPosition(start) : QTextLine();
    if (!line.isValid()) return {};
    const int end = start + length;
    const qreal from = line.cursorToX(start);
    const qreal to = end <= line.textStart() + line.textLength() ? line.cursorToX(end) : line.x() + line.width();
    const QPointF origin = layout->position();
    return QRectF(origin.x() + std::min(from, to), origin.y() + line.y(), std::abs(to - from), line.height());
}

qreal KXMessageTextView::textWidth() const {
    return std::max<qreal>(0, viewport()->width() - 2 * document()->documentMargin());
}

qreal KXMessageTextView::naturalWidth(const QTextBlock& block) {
    auto* data = static_cast<KXBubbleTextBlock*>(block.userData());
    if (data && data->naturalWidth >= 0) return data->naturalWidth;
    qreal widest = 0, line = 0;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        const QTextCharFormat format = fragment.charFormat();
        if (format.isImageFormat()) {
            const QTextImageFormat image = format.toImageFormat();
            qreal width = image.width();
            if (width <= 0) {
                const QImage picture =
                    document()->resource(QTextDocument::ImageResource, QUrl(image.name())).value<QImage>();
                width = picture.isNull() ? 16 : picture.width() / std::max<qreal>(1, picture.devicePixelRatio());
            }
            line += width * fragment.length();
            continue;
        }
        const QFontMetricsF metrics(format.font());
        const QStringList lines = fragment.text().split(QChar(0x2028));
        for (int i = 0; i < lines.size(); ++i) {
            if (i > 0) {
                widest = std::max(widest, line);
                line = 0;
            }
            line += metrics.horizontalAdvance(lines[i]);
        }
    }
    widest = std::ceil(std::max(widest, line)) + 2;
    if (!data) {
        data = new KXBubbleTextBlock(kxBubbleKind(block) == KXMessageController::OwnBubble);
        const_cast<QTextBlock&>(block).setUserData(data);
    }
    data->naturalWidth = widest;
    return widest;
}

void KXMessageTextView::updateBubbleMargins() {
    QTextDocument* doc = document();
    const qreal width = textWidth();
    if (doc->property("kxPlacedWidth").toReal() == width && width > 0) return;
    doc->setProperty("kxPlacedWidth", width);
    placeBlocks(doc->begin(), QTextBlock());
}

qreal KXMessageTextView::bubbleContentWidth(int kind, qreal width) {
    // Others' bubbles take 70 % of the width from the left margin, own ones
    // up to the whole width between the margins.
    const qreal whole = width - kxBubbleLeftMargin - kxBubbleRightMargin;
    if (kind == KXMessageController::OwnBubble) return std::max<qreal>(1, whole);
    return std::max<qreal>(1, std::min(whole, width - kxBubbleLeftMargin - (width * 0.3 - kxBubbleLeftMargin)));
}

void KXMessageTextView::placeBlocks(QTextBlock block, const QTextBlock& until) {
    const qreal width = textWidth();
    if (width <= 0) return;
    m_placing = true;
    QTextCursor cursor(document());
    // One edit: the layout hears of one change instead of one per block.
    cursor.beginEditBlock();
    // Pictures first: an own bubble is as wide as what it holds.
    const bool refitted = KXMessageController::fitPictures(
        block, until, [width](const QTextBlock& b) { return bubbleContentWidth(kxBubbleKind(b), width); },
        devicePixelRatioF());
    if (refitted) {
        for (QTextBlock b = block; b.isValid() && b != until; b = b.next()) {
            auto* data = static_cast<KXBubbleTextBlock*>(b.userData());
            if (data && b.text().contains(QChar::ObjectReplacementCharacter)) data->naturalWidth = -1;
        }
    }
    for (; block.isValid() && block != until; block = block.next()) {
        const int kind = kxBubbleKind(block);
        if (!kxBubbleIsBubble(kind)) continue;
        qreal left = kxBubbleLeftMargin, right = kxBubbleRightMargin;
        if (kind == KXMessageController::OwnBubble) {
            const qreal content = std::min(naturalWidth(block), bubbleContentWidth(kind, width));
            left = std::max(kxBubbleLeftMargin, width - kxBubbleRightMargin - content);
        } else {
            right = width - kxBubbleLeftMargin - bubbleContentWidth(kind, width);
        }
        QTextBlockFormat format = block.blockFormat();
        if (format.leftMargin() == left && format.rightMargin() == right) continue;
        format.setLeftMargin(left);
        format.setRightMargin(right);
        cursor.setPosition(block.position());
        cursor.setBlockFormat(format);
    }
    cursor.endEditBlock();
    m_placing = false;
}

void KXMessageTextView::onContentsChange(int position, int, int added) {
    if (m_placing) return;
    QTextDocument* doc = document();
    const QTextBlock first = doc->findBlock(position);
    const QTextBlock last = doc->findBlock(position + added);
    // Changed text (or a picture swapped in) is measured again.
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        if (auto* data = static_cast<KXBubbleTextBlock*>(block.userData())) data->naturalWidth = -1;
        if (block == last) break;
    }
    if (doc->property("kxPlacedWidth").toReal() != textWidth()) return;  // placed whole on the next resize
    // Placed once the current changes are done (a message is several
    // changes, a page many): one more layout pass for all of them.
    const int from = first.isValid() ? first.position() : 0;
    const int to = last.isValid() ? last.position() + last.length() : doc->characterCount();
    m_dirtyFrom = m_dirtyFrom < 0 ? from : std::min(m_dirtyFrom, from);
    m_dirtyTo = std::max(m_dirtyTo, to);
    if (!m_placeQueued) {
        m_placeQueued = true;
        QMetaObject::invokeMethod(
            this, [this] { placePending(); }, Qt::QueuedConnection);
    }
}

void KXMessageTextView::placePending() {
    m_placeQueued = false;
    if (m_dirtyFrom < 0) return;
    QTextDocument* doc = document();
    const QTextBlock first = doc->findBlock(m_dirtyFrom);
    const QTextBlock last = doc->findBlock(std::min(m_dirtyTo, doc->characterCount() - 1));
    m_dirtyFrom = -1;
    m_dirtyTo = -1;
    placeBlocks(first, last.isValid() ? last.next() : QTextBlock());
}

void KXMessageTextView::resizeEvent(QResizeEvent* event) {
    // A log that showed its end shows it again at the new width (the pane
    // fills and scrolls the log before the window gives it its size).
    const bool atEnd = showsEnd();
    KXRichTextView::resizeEvent(event);
    updateBubbleMargins();
    if (atEnd) scrollToPosition(document()->characterCount() - 1);
}

// ---- painting ----

// The first block reaching down to `top`. A hit test walks every block after
// the point when it falls between paragraphs, so after the first paint of a
// document the walk starts from the block found on its last paint and steps
// from there.
QTextBlock KXMessageTextView::firstBlockFrom(qreal top) {
    QTextDocument* doc = document();
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    QTextBlock block;
    bool found = false;
    const int hint = doc->property("kxFirstPaintedBlock").toInt(&found);
    if (found && hint >= 0 && hint < doc->blockCount())
        block = doc->findBlockByNumber(hint);
    else
        block = doc->findBlock(std::max(0, layout->hitTest(QPointF(0, top), Qt::FuzzyHit)));
    if (!block.isValid()) return block;
    while (block.previous().isValid() && layout->blockBoundingRect(block).top() > top) block = block.previous();
    while (block.next().isValid() && layout->blockBoundingRect(block).bottom() < top) block = block.next();
    doc->setProperty("kxFirstPaintedBlock", block.blockNumber());
    return block;
}

void KXMessageTextView::paintBubbles(QPainter& painter) {
    QTextDocument* doc = document();
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    const QPointF offset(horizontalScrollBar()->value(), verticalScrollBar()->value());
    // A block's rectangle is its text's; its bubble reaches a little above
    // and below it, so blocks whose text is just outside the viewport may
    // still show an edge of their bubble.
    const QRectF visible =
        QRectF(viewport()->rect()).translated(offset).adjusted(0, -kxBubbleMinHeight, 0, kxBubbleMinHeight);
    const qreal dpr = devicePixelRatioF();
    for (QTextBlock block = firstBlockFrom(visible.top()); block.isValid(); block = block.next()) {
        const QRectF blockRect = layout->blockBoundingRect(block);
        if (blockRect.top() > visible.bottom()) break;
        if (blockRect.bottom() < visible.top()) continue;
        const int kind = kxBubbleKind(block);
        if (!kxBubbleIsBubble(kind) || block.text().isEmpty()) continue;
        QTextLayout* textLayout = block.layout();
        QRectF united;
        for (int i = 0; i < textLayout->lineCount(); ++i) {
            const QTextLine line = textLayout->lineAt(i);
            QRectF used = line.naturalTextRect();
            used.setHeight(line.height());
            united = united.isNull() ? used : united.united(used);
        }
        // The bubble is placed in document coordinates and only then moved
        // into the viewport: kept from the document's edges, never from the
        // viewport's, it is the same bubble at every scroll position.
        united.translate(textLayout->position());
        const bool self = kind == KXMessageController::OwnBubble;
        const QRectF bubble = bubbleRect(united, self);
        const QMargins insets = self ? QMargins(8, 16, 15, 8) : QMargins(15, 16, 8, 8);
        const QImage scaled = kxBubbleStretched(self, (bubble.size() * dpr).toSize(), insets, dpr);
        if (scaled.isNull()) continue;
        painter.drawImage(bubble.topLeft() - offset, scaled);
    }
}

void KXMessageTextView::paintEvent(QPaintEvent* event) {
    placePending();
    {
        QPainter painter(viewport());
        paintBubbles(painter);
        if (m_refreshing) {
            painter.setPen(QColor(150, 150, 150));
            painter.drawText(QRect(0, 2, viewport()->width(), 16), Qt::AlignHCenter, QStringLiteral("…"));
        }
    }
    KXRichTextView::paintEvent(event);
}

// ---- input ----

QUrl KXMessageTextView::openableLinkAt(const QPoint& viewportPoint) const {
    const QString href = anchorAt(viewportPoint);
    if (href.isEmpty()) return {};
    const QUrl url(href, QUrl::StrictMode);
    return kxIsOpenableLink(url) ? url : QUrl();
}

void KXMessageTextView::mousePressEvent(QMouseEvent* event) {
    m_pressedLink = event->button() == Qt::LeftButton ? openableLinkAt(event->position().toPoint()) : QUrl();
    KXRichTextView::mousePressEvent(event);
}

void KXMessageTextView::mouseReleaseEvent(QMouseEvent* event) {
    const QUrl pressed = m_pressedLink;
    m_pressedLink = QUrl();
    KXRichTextView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || pressed.isEmpty() || textCursor().hasSelection()) return;
    if (openableLinkAt(event->position().toPoint()) != pressed) return;
    if (m_openLink)
        m_openLink(pressed);
    else
        kxOpenPageOnDesktop(pressed.toEncoded().toStdString());
}

void KXMessageTextView::mouseMoveEvent(QMouseEvent* event) {
    KXRichTextView::mouseMoveEvent(event);
    viewport()->setCursor(openableLinkAt(event->position().toPoint()).isEmpty() ? Qt::IBeamCursor
                                                                                : Qt::PointingHandCursor);
}

void KXMessageTextView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space && event->text() == QLatin1String(" ")) {
        togglePreviewPanel();
        return;
    }
    KXRichTextView::keyPressEvent(event);
}

void KXMessageTextView::togglePreviewPanel() {
    if (m_togglePreview) {
        m_togglePreview();
        return;
    }
    QLabel*& window = kxBubblePreviewWindow();
    if (window && window->isVisible()) {
        window->hide();
        return;
    }
    if (!window) {
        window = new QLabel;
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->setAlignment(Qt::AlignCenter);
        window->setMinimumSize(200, 150);
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
            delete kxBubblePreviewWindow();
            kxBubblePreviewWindow() = nullptr;
        });
    }
    // Decoded off the main thread within the bounds, at most as large as
    // the screen shows it; a picture beyond them shows what the log shows.
    const QString path = getSelectedImagePath();
    window->setPixmap(QPixmap());
    window->setProperty("kxPreviewPath", path);
    const KXPictureInfo info = path.isEmpty() ? KXPictureInfo() : kxPictureInfo(path);
    const QImage refusal = KXChatImageHelper::refusalImage(info.state);
    if (!refusal.isNull()) {
        window->setPixmap(QPixmap::fromImage(refusal));
    } else if (info.state == KXPictureInfo::State::Ok) {
        const QScreen* screen = this->screen();
        const QSize room = screen ? screen->availableSize() * 0.8 * screen->devicePixelRatio() : QSize(1280, 960);
        const QSize pixels = info.size.boundedTo(info.size.scaled(room, Qt::KeepAspectRatio));
        QPointer<QLabel> shown(window);
        KXPictureDecoder::shared().decode(path, pixels, window, [shown, path](const QImage& picture) {
            if (!shown || shown->property("kxPreviewPath").toString() != path) return;
            // Refused by its decoder: why, as the log says it.
            const QImage image =
                picture.isNull() ? KXChatImageHelper::refusalImage(kxPictureInfo(path).state) : picture;
            if (!image.isNull()) shown->setPixmap(QPixmap::fromImage(image));
        });
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void KXMessageTextView::wheelEvent(QWheelEvent* event) {
    QScrollBar* bar = verticalScrollBar();
    const int dy = event->angleDelta().y();
    if (dy > 0 && bar->value() == bar->minimum()) {
        m_pull += dy;
        if (m_pull >= kxBubblePullThreshold) startRefreshing();
        event->accept();
        return;
    }
    m_pull = 0;
    KXRichTextView::wheelEvent(event);
}
