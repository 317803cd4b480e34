/*
 * Paints one row of the session list from the roles of its model index. Geometry, colours, fonts,
 * head picture and texts each come from a helper that gets its input as arguments, and paint()
 * joins the results. The layout has to come first, because the texts are shortened to its widths.
 * A name with a mark that is too wide for its line is spread over both text lines, and the last
 * message gets what is left of the second.
 */
#include "app/main/widgets/kxsessioncellview.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

#include "app/common/widgets/kxmainwindowimages.h"
#include "app/common/widgets/kxnameline.h"
#include "app/common/widgets/kxroundedheadimage.h"
#include "app/common/widgets/kxrowclip.h"
#include "app/main/kxsessionlistcontroller.h"
#include "app/main/widgets/kxbadgeimageview.h"

namespace {
constexpr int kxSessionCellHeadSide = 40;
constexpr int kxSessionCellMargin = 12;
constexpr int kxSessionCellBadgeHeight = 16;
const QColor kxSessionCellSelection(56, 117, 215);
const QColor kxSessionCellAway(245, 180, 40);
const QColor kxSessionCellBusy(220, 60, 50);
}  // namespace

KXSessionCellView::KXSessionCellView(QObject* parent) : QStyledItemDelegate(parent) {}

// QRect::right() is the last pixel inside, hence the corrections by 1. In a row 280 wide starting
// at 0, the head covers 12 to 51, the texts start at 62, the time covers 228 to 267, the name is
// 160 wide and the last message 206. The presence dot covers 42 to 53, so it reaches 2 pixels past
// the head.
KXSessionCellView::Layout KXSessionCellView::layoutFor(const QRect& row, std::uint64_t unread) {
    Layout layout;
    const int top = row.top() + (row.height() - kxSessionCellHeadSide) / 2;
    layout.head = QRect(row.left() + kxSessionCellMargin, top, kxSessionCellHeadSide, kxSessionCellHeadSide);
    const int textLeft = layout.head.right() + 1 + 10;
    const int timeWidth = 40;
    layout.time = QRect(row.right() - kxSessionCellMargin - timeWidth + 1, top, timeWidth, 18);
    // Tall enough for the line height of the Chinese fonts (drawText clips).
    layout.name = QRect(textLeft, top - 1, layout.time.left() - 6 - textLeft, 22);
    layout.lastMsg = QRect(textLeft, top + 21, row.right() - kxSessionCellMargin - textLeft + 1, 22);
    layout.presence = QRect(layout.head.right() - 9, layout.head.bottom() - 9, 12, 12);
    // Without unread messages the badge stays a default rectangle, and paint() skips it on the
    // same test.
    if (unread != 0) {
        // Adding 0.5 rounds to the nearest pixel. A badge 16 wide beside a head ending at 51
        // starts at 52 - 8 - 2 = 42, so it straddles the head's upper right corner.
        const int width = static_cast<int>(KXBadgeImageView::badgeWidth(unread, kxSessionCellBadgeHeight) + 0.5);
        layout.badge =
            QRect(layout.head.right() + 1 - width / 2 - 2, layout.head.top() - 6, width, kxSessionCellBadgeHeight);
    }
    return layout;
}

KXSessionCellView::Colors KXSessionCellView::colorsFor(bool selected) {
    if (selected) return {Qt::white, Qt::white, Qt::white};
    return {Qt::black, QColor(120, 121, 121), QColor(150, 150, 150)};
}

// An empty name means no dot. paint() does not load a picture by this name; it only uses it to
// decide whether to draw the dot and in which colour.
QString KXSessionCellView::presenceIconName(std::int64_t presence) {
    switch (presence) {
    case 3:
    case 5: return QStringLiteral("leave_s");
    case 4: return QStringLiteral("busy_s");
    default: return QString();
    }
}

// None of these values has a presence icon, so a grey head is drawn without a dot.
bool KXSessionCellView::isGrayHead(std::int64_t presence) { return presence == 0 || presence == 6 || presence == 255; }

// Works on a converted copy and leaves the alpha alone, so the transparent corners of a rounded
// head stay transparent. Opaque red (255, 0, 0) becomes (87, 87, 87) by qGray's weights.
QImage KXSessionCellView::grayImage(const QImage& image) {
    if (image.isNull()) return image;
    // This format stores each pixel as one unpremultiplied QRgb, which the cast below and the
    // separate handling of colour and alpha rely on.
    QImage gray = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < gray.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(gray.scanLine(y));
        for (int x = 0; x < gray.width(); ++x) {
            const int g = qGray(line[x]);
            line[x] = qRgba(g, g, g, qAlpha(line[x]));
        }
    }
    return gray;
}

QPixmap KXSessionCellView::headPicture(const QModelIndex& index, int side, qreal devicePixelRatio) {
    using Role = KXSessionListController::Role;
    // Groups and discussions have one fixed picture each, the one the group
    // list shows them with.
    if (index.data(Role::ChatTypeRole).toULongLong() != 0)
        return kxMainWindowImage(index.data(Role::HeadImageNameRole).toString(), side, devicePixelRatio);
    const QImage head = index.data(Role::HeadImageRole).value<QImage>();
    return head.isNull()
               ? KXRoundedHeadImage::placeholder(index.data(Role::NameRole).toString(), side, devicePixelRatio)
               : KXRoundedHeadImage::rounded(head, side, devicePixelRatio);
}

QFont KXSessionCellView::nameFont(const QFont& base) {
    QFont font = base;
    font.setPointSizeF(10.5);
    return font;
}

QFont KXSessionCellView::smallFont(const QFont& base) {
    QFont font = base;
    font.setPointSizeF(9);
    return font;
}

// There are three outcomes: the name fits or has no mark and stays on the first line; the written
// name takes the first line and the whole mark the second; or the mark itself is split. An empty
// mark or nameMark tells paint() to leave that piece out.
KXSessionCellView::Texts KXSessionCellView::textsFor(const QModelIndex& index, const Layout& layout,
                                                     const QFont& nameFont, const QFont& smallFont) {
    using Role = KXSessionListController::Role;
    const QFontMetrics nameMetrics(nameFont), smallMetrics(smallFont);
    const QString name = index.data(Role::NameRole).toString();
    // simplified() turns line breaks and runs of spaces into single spaces, so a message of
    // several lines fits the one line it has.
    const QString last = index.data(Role::LastMessageRole).toString().simplified();
    const KXShownName shown{index.data(Role::WrittenNameRole).toString().toStdString(),
                            index.data(Role::StrangerAccountRole).toString().toStdString()};
    Texts texts;
    if (!shown.marked() || nameMetrics.horizontalAdvance(name) <= layout.name.width()) {
        texts.name = nameMetrics.elidedText(name, Qt::ElideRight, layout.name.width());
        texts.lastMsg = smallMetrics.elidedText(last, Qt::ElideRight, layout.lastMsg.width());
        return texts;
    }
    const QString written = QString::fromStdString(shown.written);
    texts.name = nameMetrics.elidedText(written, Qt::ElideRight, layout.name.width());
    const QString whole = QString::fromStdString(shown.mark());
    // The largest size from the small font's down to `least` at which `text`
    // is at most `width` wide.
    const auto fitted = [&](const QString& text, int width, qreal least) {
        QFont font = smallFont;
        // Goes down in half points and stops at the limit, so the result can still be too wide
        // there. That is why the callers measure again or shorten the text.
        while (font.pointSizeF() > least && QFontMetrics(font).horizontalAdvance(text) > width)
            font.setPointSizeF(std::max(least, font.pointSizeF() - 0.5));
        return font;
    };
    texts.markFont = fitted(whole, layout.lastMsg.width(), kMarkPointSize);
    if (QFontMetrics(texts.markFont).horizontalAdvance(whole) <= layout.lastMsg.width()) {
        texts.mark = whole;
    } else {
        // Too wide for the second line even so (a narrow list, or one with
        // a scroll bar): the mark breaks after its account. Its head follows
        // what the first line keeps of the written name, as large as leaves
        // some of that (down to kAccountPointSize); the rest of the mark
        // begins the second line, in the same size.
        const KXMarkParts parts = kxMarkParts(shown);
        // The loop has no condition of its own. Each turn either finds a size that leaves some of
        // the written name or takes half a point off, until the check at its end settles for the
        // other arrangement.
        for (QFont font = texts.markFont;; font.setPointSizeF(font.pointSizeF() - 0.5)) {
            const QFontMetrics metrics(font);
            // The space is measured in the name's font because paint() places the head after the
            // name and such a space. With a line of 160, a head of 90 and a space of 3, the
            // written name gets 67.
            const int room = layout.name.width() - metrics.horizontalAdvance(parts.head) -
                             nameMetrics.horizontalAdvance(QLatin1Char(' '));
            const QString front = room > 0 ? nameMetrics.elidedText(written, Qt::ElideRight, room) : QString();
            // A lone ellipsis means that not one character of the name fitted, which counts as no
            // room.
            if (!front.isEmpty() && front != QString(QChar(0x2026))) {
                texts.name = front;
                texts.nameMark = parts.head;
                texts.mark = metrics.elidedText(parts.tail, Qt::ElideRight, layout.lastMsg.width());
                texts.markFont = font;
                break;
            }
            // Looks at the next size before taking it, so no size below kAccountPointSize is
            // tried. The first line keeps the shortened written name set before the loop.
            if (font.pointSizeF() - 0.5 < kAccountPointSize) {
                // A long account: the written name keeps the first line,
                // the account takes the second, the rest of the mark after
                // it as far as it goes.
                texts.markFont = fitted(parts.head, layout.lastMsg.width(), kAccountPointSize);
                const QFontMetrics accountMetrics(texts.markFont);
                const QString head = kxFittedMarkParts(accountMetrics, shown, layout.lastMsg.width()).head;
                // The separating space is counted in, so the rest of the mark is added only if it
                // has room after the account and the space.
                const int left = layout.lastMsg.width() - accountMetrics.horizontalAdvance(head + QLatin1Char(' '));
                const QString tail = left > 0 ? accountMetrics.elidedText(parts.tail, Qt::ElideRight, left) : QString();
                texts.mark = tail.isEmpty() ? head : head + QLatin1Char(' ') + tail;
                break;
            }
        }
    }
    const QFontMetrics markMetrics(texts.markFont);
    // The last message follows the mark after one space. If mark and space take 150 of 206 pixels,
    // 56 remain; if nothing remains, the message stays empty.
    const int left = layout.lastMsg.width() - markMetrics.horizontalAdvance(texts.mark + QLatin1Char(' '));
    if (left > 0) texts.lastMsg = smallMetrics.elidedText(last, Qt::ElideRight, left);
    return texts;
}

QSize KXSessionCellView::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // The width falls back to 280 while the view has not given the option a rectangle; the height
    // is the same for all rows.
    return QSize(option.rect.width() > 0 ? option.rect.width() : 280, KXSessionListController::kRowHeight);
}

void KXSessionCellView::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // Declared before save(), so the clip object is destroyed only after the matching restore() at
    // the end.
    const KXRowClip clip(*painter, option.rect);
    using Role = KXSessionListController::Role;
    const bool selected = option.state & QStyle::State_Selected;
    const std::uint64_t unread = index.data(Role::UnreadRole).toULongLong();
    const std::int64_t presence = index.data(Role::PresenceRole).toLongLong();
    // The unread count is needed this early because the badge's width depends on it.
    const Layout layout = layoutFor(option.rect, unread);
    const Colors colors = colorsFor(selected);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillRect(option.rect, selected ? kxSessionCellSelection : option.palette.base().color());

    // The head is made for the device's pixel ratio so that it stays sharp on dense screens;
    // without a device the ratio is 1.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    QPixmap headPixmap = headPicture(index, kxSessionCellHeadSide, ratio);
    // Done on the finished picture, so placeholders and group pictures turn grey by the same rule.
    if (isGrayHead(presence)) headPixmap = QPixmap::fromImage(grayImage(headPixmap.toImage()));
    painter->drawPixmap(layout.head, headPixmap);

    const QString icon = presenceIconName(presence);
    if (!icon.isEmpty()) {
        // The white outline sets the dot off from the head it overlaps.
        painter->setPen(QPen(Qt::white, 1.5));
        painter->setBrush(icon == QLatin1String("busy_s") ? kxSessionCellBusy : kxSessionCellAway);
        painter->drawEllipse(layout.presence);
    }

    const QFont big = nameFont(option.font), small = smallFont(option.font);
    const Texts texts = textsFor(index, layout, big, small);
    painter->setFont(big);
    painter->setPen(colors.name);
    painter->drawText(layout.name, Qt::AlignLeft | Qt::AlignVCenter, texts.name);
    if (!texts.nameMark.isEmpty()) {
        // On the written name's baseline, in the mark's size.
        const QFontMetrics nameMetrics(big);
        // Drawing at a point takes a baseline, whereas the name was centred in its rectangle, so
        // the baseline is worked out here. With top 10, height 22, font height 16 and ascent 13 it
        // is 10 + 3 + 13 = 26.
        const int baseline =
            layout.name.top() + (layout.name.height() - nameMetrics.height()) / 2 + nameMetrics.ascent();
        painter->setFont(texts.markFont);
        painter->drawText(
            QPoint(layout.name.left() + nameMetrics.horizontalAdvance(texts.name + QLatin1Char(' ')), baseline),
            texts.nameMark);
    }

    painter->setFont(small);
    painter->setPen(colors.time);
    painter->drawText(layout.time, Qt::AlignRight | Qt::AlignVCenter, index.data(Role::TimeRole).toString());
    QRect lastMsg = layout.lastMsg;
    if (!texts.mark.isEmpty()) {
        // In the name's colour: it belongs to the name.
        painter->setFont(texts.markFont);
        painter->setPen(colors.name);
        painter->drawText(lastMsg, Qt::AlignLeft | Qt::AlignVCenter, texts.mark);
        // setLeft() keeps the right edge, so the rectangle shrinks to the width for which
        // textsFor() shortened the message. Both must count the same mark, font and space, or the
        // message would be clipped.
        lastMsg.setLeft(lastMsg.left() + QFontMetrics(texts.markFont).horizontalAdvance(texts.mark + QLatin1Char(' ')));
        painter->setFont(small);
    }
    painter->setPen(colors.lastMsg);
    painter->drawText(lastMsg, Qt::AlignLeft | Qt::AlignVCenter, texts.lastMsg);

    // Drawn last because it overlaps the head's corner and has to lie on top.
    if (unread != 0) KXBadgeImageView::paintBadge(*painter, QRectF(layout.badge), unread);
    painter->restore();
}
