#include "app/chat/widgets/kxchatheaderimages.h"

#include <QPainter>
#include <QPainterPath>

#include <vector>

namespace {

// The tool buttons' glyphs on a unit square; `ink` is the stroke colour.
void kxHeaderGlyphAddMember(QPainter& p, const QColor& ink) {
    p.setPen(QPen(ink, 0.08, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(0.4, 0.35), 0.16, 0.16);
    p.drawArc(QRectF(0.12, 0.55, 0.56, 0.5), 0, 180 * 16);
    p.drawLine(QPointF(0.78, 0.3), QPointF(0.78, 0.6));
    p.drawLine(QPointF(0.63, 0.45), QPointF(0.93, 0.45));
}

void kxHeaderGlyphMail(QPainter& p, const QColor& ink) {
    p.setPen(QPen(ink, 0.07, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0.12, 0.25, 0.76, 0.52), 0.06, 0.06);
    QPainterPath flap;
    flap.moveTo(0.14, 0.28);
    flap.lineTo(0.5, 0.55);
    flap.lineTo(0.86, 0.28);
    p.drawPath(flap);
}

void kxHeaderGlyphSettings(QPainter& p, const QColor& ink) {
    p.setPen(QPen(ink, 0.08, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(0.5, 0.5), 0.22, 0.22);
    for (int i = 0; i < 8; ++i) {
        p.save();
        p.translate(0.5, 0.5);
        p.rotate(45.0 * i);
        p.drawLine(QPointF(0, -0.28), QPointF(0, -0.38));
        p.restore();
    }
    p.setBrush(ink);
    p.drawEllipse(QPointF(0.5, 0.5), 0.06, 0.06);
}

void kxHeaderGlyphFileTransfer(QPainter& p, const QColor& ink) {
    p.setPen(QPen(ink, 0.07, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath sheet;
    sheet.moveTo(0.22, 0.1);
    sheet.lineTo(0.6, 0.1);
    sheet.lineTo(0.78, 0.28);
    sheet.lineTo(0.78, 0.9);
    sheet.lineTo(0.22, 0.9);
    sheet.closeSubpath();
    p.drawPath(sheet);
    p.drawLine(QPointF(0.5, 0.75), QPointF(0.5, 0.38));
    p.drawLine(QPointF(0.36, 0.52), QPointF(0.5, 0.38));
    p.drawLine(QPointF(0.64, 0.52), QPointF(0.5, 0.38));
}

// The presence badges: a filled dot with a white ring and a sign.
void kxHeaderBadge(QPainter& p, bool busy) {
    p.setPen(QPen(Qt::white, 0.12));
    p.setBrush(busy ? QColor(226, 64, 56) : QColor(245, 166, 35));
    p.drawEllipse(QPointF(0.5, 0.5), 0.42, 0.42);
    p.setPen(QPen(Qt::white, 0.14, Qt::SolidLine, Qt::RoundCap));
    if (busy) {
        p.drawLine(QPointF(0.3, 0.5), QPointF(0.7, 0.5));
    } else {
        p.drawLine(QPointF(0.5, 0.28), QPointF(0.5, 0.52));
        p.drawLine(QPointF(0.5, 0.52), QPointF(0.66, 0.62));
    }
}

using KXHeaderGlyph = void (*)(QPainter&, const QColor&);

struct KXHeaderImageEntry {
    const char* name;
    KXHeaderGlyph glyph;  // null: a badge
    bool pressed;
    bool busy;
};

const KXHeaderImageEntry kxHeaderImageEntries[] = {
    {"busy_s", nullptr, false, true},
    {"leave_s", nullptr, false, false},
    {"titlebar_function_addMember_normal", kxHeaderGlyphAddMember, false, false},
    {"titlebar_function_addMember_click", kxHeaderGlyphAddMember, true, false},
    {"titlebar_function_mail_normal1", kxHeaderGlyphMail, false, false},
    {"titlebar_function_mail_Click", kxHeaderGlyphMail, true, false},
    {"titlebar_function_set_Normal", kxHeaderGlyphSettings, false, false},
    {"titlebar_function_set_Click", kxHeaderGlyphSettings, true, false},
    {"titlebar_function_fileTransfer_normal", kxHeaderGlyphFileTransfer, false, false},
    {"titlebar_function_fileTransfer_Click", kxHeaderGlyphFileTransfer, true, false},
};

}  // namespace

QStringList kxChatHeaderImageNames() {
    QStringList names;
    for (const auto& entry : kxHeaderImageEntries) names << QString::fromLatin1(entry.name);
    return names;
}

namespace {

// One drawn picture per name, side and ratio. The header asks again on every
// update; handing back the same pixmap (the same cache key) lets the places
// that keep scaled or state copies of a pixmap keyed by it (the icons' shared
// cache) find the copy they made before instead of adding another each time.
struct KXHeaderImageCached {
    const KXHeaderImageEntry* entry;
    int side;
    qreal ratio;
    QPixmap pixmap;
};

std::vector<KXHeaderImageCached>& kxHeaderImageCache() {
    static std::vector<KXHeaderImageCached> cache;
    return cache;
}

QPixmap kxHeaderImageDraw(const KXHeaderImageEntry& entry, int side, qreal devicePixelRatio) {
    QPixmap pixmap(QSize(side, side) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(side, side);
    if (!entry.glyph) {
        kxHeaderBadge(painter, entry.busy);
    } else {
        if (entry.pressed) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(220, 226, 232));
            painter.drawRoundedRect(QRectF(0.02, 0.02, 0.96, 0.96), 0.15, 0.15);
        }
        entry.glyph(painter, entry.pressed ? QColor(40, 120, 200) : QColor(110, 118, 128));
    }
    return pixmap;
}

}  // namespace

QPixmap kxChatHeaderImage(const QString& name, int side, qreal devicePixelRatio) {
    if (side <= 0 || devicePixelRatio <= 0) return QPixmap();
    for (const auto& entry : kxHeaderImageEntries) {
        if (name != QLatin1String(entry.name)) continue;
        std::vector<KXHeaderImageCached>& cache = kxHeaderImageCache();
        for (const KXHeaderImageCached& cached : cache)
            if (cached.entry == &entry && cached.side == side && cached.ratio == devicePixelRatio) return cached.pixmap;
        // A screen of another ratio or a new side adds a set; more than a
        // few sets in use at once does not happen, so a full cache starts over.
        if (cache.size() >= kKXChatHeaderImageCacheBound) cache.clear();
        cache.push_back({&entry, side, devicePixelRatio, kxHeaderImageDraw(entry, side, devicePixelRatio)});
        return cache.back().pixmap;
    }
    return QPixmap();
}

std::size_t kxChatHeaderImageCacheSize() { return kxHeaderImageCache().size(); }
