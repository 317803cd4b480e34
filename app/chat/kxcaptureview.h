#pragma once
// What the capture window shows over its dimmed backdrop: the undimmed
// picture inside the selection, its outline, the eight handles and the
// annotations (up to 32 ellipses and 32 rectangles, drawn in red).
//
// Geometry is in window coordinates with the origin at the bottom left and
// y upwards (the screen's height turns it into Qt's top-left form). The
// widget (widgets/kxscreencapturewindowwidget.h) paints through draw().
//
// Handles, by index: 0 bottom left, 1 left middle, 2 top left, 3 top
// middle, 4 top right, 5 right middle, 6 bottom right, 7 bottom middle.
#include <QImage>
#include <QPointF>
#include <QRectF>

#include <array>
#include <cstdint>
#include <vector>

class QPainter;

class KXCaptureViewDisplay {
public:
    virtual ~KXCaptureViewDisplay() = default;
    virtual void setNeedsDisplay() = 0;
};

class KXCaptureView {
public:
    static constexpr int kMaxAnnotations = 32;
    static constexpr double kHandleSide = 10;
    // isInDragPoints: the inside of the selection; nothing.
    static constexpr int kInside = 8;
    static constexpr int kNowhere = -1;

    // The frame is the main screen's, whatever the caller has in mind.
    explicit KXCaptureView(const QRectF& screenFrame) : m_frame(screenFrame) {}

    void setDisplay(KXCaptureViewDisplay* display) { m_display = display; }
    const QRectF& frame() const { return m_frame; }

    void setDrawImage(const QImage& image, const QRectF& rect);
    const QImage& image() const { return m_image; }
    const QRectF& drawingRect() const { return m_drawingRect; }
    void setDrawDragPoints(bool draw);
    bool drawDragPoints() const { return m_drawDragPoints; }
    const std::array<QRectF, 8>& dragRect() const { return m_dragRect; }

    // The first handle whose circle holds the point, else 8 inside the
    // outline (edges included), else -1.
    int isInDragPoints(const QPointF& point) const;

    // Appends an ellipse while fewer than 32 exist; the first sets
    // drawComment for good.
    void newEllipseRect(const QRectF& rect);
    // Reshapes the last ellipse.
    void setEllipseRect(const QRectF& rect);
    void newRectangleRect(const QRectF& rect);
    void setRectangleRect(const QRectF& rect);
    const std::vector<QRectF>& ellipseRect() const { return m_ellipseRect; }
    const std::vector<QRectF>& rectRect() const { return m_rectRect; }
    std::int64_t ellipseCnt() const { return static_cast<std::int64_t>(m_ellipseRect.size()); }
    std::int64_t rectCnt() const { return static_cast<std::int64_t>(m_rectRect.size()); }
    bool drawComment() const { return m_drawComment; }

    // Strokes every ellipse, then every rectangle, in red 2.0 wide, once an
    // annotation exists. The painter works in top-left coordinates of a
    // device whose height (in the same units as this view) is given.
    void drawCommentRect(QPainter& painter, double height) const;
    // The whole view: the picture in its rectangle, the blue outline, the
    // white handles when on, the annotations. Top-left painter as above.
    void draw(QPainter& painter) const;

    // Bottom-left rectangle to top-left, within a height.
    static QRectF flipped(const QRectF& rect, double height);

private:
    void setNeedsDisplay();

    QRectF m_frame;
    KXCaptureViewDisplay* m_display = nullptr;
    QImage m_image;
    QRectF m_drawingRect;
    bool m_drawDragPoints = false;
    std::array<QRectF, 8> m_dragRect{};
    bool m_drawComment = false;
    std::vector<QRectF> m_ellipseRect;
    std::vector<QRectF> m_rectRect;
};
