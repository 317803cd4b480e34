#pragma once
// A list row's painting kept inside its rectangle. Glyphs whose ink reaches
// past their line (a letter under a stack of combining marks) would else
// paint over the rows around it, which a repaint of those rows alone leaves
// there. Saves the painter's state, clips it to the row (within any clip it
// already has) and restores the state at the end of the scope.
#include <QPainter>
#include <QRect>

class KXRowClip {
public:
    KXRowClip(QPainter& painter, const QRect& row) : m_painter(painter) {
        m_painter.save();
        m_painter.setClipRect(row, Qt::IntersectClip);
    }
    ~KXRowClip() { m_painter.restore(); }
    KXRowClip(const KXRowClip&) = delete;
    KXRowClip& operator=(const KXRowClip&) = delete;

private:
    QPainter& m_painter;
};
