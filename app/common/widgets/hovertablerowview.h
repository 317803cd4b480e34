#pragma once
// A list row that knows whether the mouse is over it and draws its own
// background, separator and selection:
//
//   background   the whole row in its background colour (the mouse over it
//                changes nothing here)
//   separator    unless selected: the row's last half pixel, 10 pixels in
//                from each end, in (215, 220, 225)
//   selection    when selected, unless the highlight style is none: the
//                whole row in (138, 150, 165)
//
// Labels on a selected row keep their normal colours (interiorBackgroundStyle
// is always light). While the list is being resized, only a selected row or
// the row under the mouse redraws whole; the others redraw their separator.
#include <QColor>
#include <QRectF>
#include <QWidget>

class HoverTableRowView : public QWidget {
public:
    enum class SelectionHighlightStyle { None, Regular };
    enum class BackgroundStyle { Light, Dark };

    explicit HoverTableRowView(QWidget* parent = nullptr);

    static QColor separatorColor() { return QColor(215, 220, 225); }
    static QColor selectionColor() { return QColor(138, 150, 165); }

    bool mouseInside() const { return m_mouseInside; }
    // Redraws only when the value changes.
    void setMouseInside(bool inside);
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    SelectionHighlightStyle selectionHighlightStyle() const { return m_style; }
    void setSelectionHighlightStyle(SelectionHighlightStyle style);
    QColor backgroundColor() const { return m_background; }
    void setBackgroundColor(const QColor& color);
    BackgroundStyle interiorBackgroundStyle() const { return BackgroundStyle::Light; }

    // The last half pixel of the row, and the part of it that is drawn.
    QRectF separatorRect() const;
    QRectF drawnSeparatorRect() const;
    // The row takes `frame`; `liveResize`: the list is being resized.
    void setFrame(const QRect& frame, bool liveResize);
    // What the last setFrame asked to redraw (the whole row or the
    // separator's pixels).
    QRect lastRedrawRect() const { return m_lastRedraw; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_mouseInside = false;
    bool m_selected = false;
    SelectionHighlightStyle m_style = SelectionHighlightStyle::Regular;
    QColor m_background = Qt::white;
    QRect m_lastRedraw;
};
