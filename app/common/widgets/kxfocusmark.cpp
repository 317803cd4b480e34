#include "app/common/widgets/kxfocusmark.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QRegion>

namespace {

constexpr int kKXFocusMarkWidth = 2;
// Set on an area once it is marked.
constexpr const char* kKXFocusBandProperty = "kxFocusBand";

// Reaches QAbstractScrollArea's protected setViewportMargins from outside
// the area's own class (the pointer to it names the base's member).
struct KXFocusBandMargins : QAbstractScrollArea {
    using QAbstractScrollArea::setViewportMargins;
};

// Paints the band around a marked scroll area's viewport and repaints it
// when the focus comes or goes.
class KXFocusBand final : public QObject {
public:
    explicit KXFocusBand(QAbstractScrollArea* area) : QObject(area), m_area(area) {
        void (QAbstractScrollArea::*margins)(int, int, int, int) = &KXFocusBandMargins::setViewportMargins;
        (m_area->*margins)(kKXFocusMarkWidth, kKXFocusMarkWidth, kKXFocusMarkWidth, kKXFocusMarkWidth);
        m_area->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_area) return false;
        switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::FocusOut: m_area->update(band()); break;
        case QEvent::Paint: paint(); break;
        default: break;
        }
        return false;
    }

private:
    // The area outside the viewport.
    QRegion band() const { return QRegion(m_area->rect()) - QRegion(m_area->viewport()->geometry()); }

    void paint() {
        QPainter painter(m_area);
        painter.setClipRegion(band());
        painter.fillRect(m_area->rect(), m_area->viewport()->palette().color(m_area->viewport()->backgroundRole()));
        if (m_area->hasFocus()) kxDrawFocusMark(painter, m_area->rect());
    }

    QAbstractScrollArea* m_area;
};

}  // namespace

void kxDrawFocusMark(QPainter& painter, const QRect& rect) {
    if (rect.width() < 2 * (kKXFocusMarkWidth + 1) || rect.height() < 2 * (kKXFocusMarkWidth + 1)) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    const QPalette palette = QGuiApplication::palette();
    // A band `width` wide along each edge of `outer`, inside it.
    const auto band = [&](const QRect& outer, int width, const QColor& colour) {
        const QRect inner = outer.adjusted(width, width, -width, -width);
        painter.setBrush(colour);
        painter.drawRect(QRect(outer.left(), outer.top(), outer.width(), width));
        painter.drawRect(QRect(outer.left(), inner.bottom() + 1, outer.width(), width));
        painter.drawRect(QRect(outer.left(), inner.top(), width, inner.height()));
        painter.drawRect(QRect(inner.right() + 1, inner.top(), width, inner.height()));
    };
    band(rect, kKXFocusMarkWidth, palette.color(QPalette::Active, QPalette::Highlight));
    band(rect.adjusted(kKXFocusMarkWidth, kKXFocusMarkWidth, -kKXFocusMarkWidth, -kKXFocusMarkWidth), 1,
         palette.color(QPalette::Active, QPalette::HighlightedText));
    painter.restore();
}

void kxMarkFocusAround(QAbstractScrollArea* area) {
    if (!area || area->property(kKXFocusBandProperty).toBool()) return;
    area->setProperty(kKXFocusBandProperty, true);
    new KXFocusBand(area);
}
