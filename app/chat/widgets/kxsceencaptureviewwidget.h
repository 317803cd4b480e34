#pragma once
// The newer capture views on screen.
//
// KXDrawScreenViewWidget shows a KXDrawScreenView: over the selection either
// the selection's picture or, while none is cut, a white veil (white 0.8 at
// alpha 0.6), then the outline in RGB 36/168/245, 2 pixels wide, round caps,
// bevel joins over a picture and mitre joins over the veil. It hands the
// view its events in the view's bottom-left coordinates (moves, presses, a
// double click's release with a click count of 2, drags with their
// movement, right presses, key presses) and holds the toolbar as a child.
//
// KXSceenCaptureViewWidget is the container: black, the desktop picture at
// the container's opacity (0.5; 0.3 after a drawn selection, 1.0 while one
// is drawn), and the drawing widget over all of it. As a window it covers
// the main screen the way the capture window does (frameless, full screen,
// kept above other windows) and takes mouse and keyboard while shown.
#include <QPointer>
#include <QWidget>

#include <memory>

#include "app/chat/kxdrawscreenview.h"

class KXDrawScreenViewWidget : public QWidget, public KXDrawScreenViewDisplay {
public:
    explicit KXDrawScreenViewWidget(QWidget* parent = nullptr);
    ~KXDrawScreenViewWidget() override;

    // The view shown; it outlives this widget or is set back to null.
    void setDrawScreenView(KXDrawScreenView* view);
    // The toolbar becomes a child, hidden until a selection places it.
    void setToolbarWidget(QWidget* toolbar);

    void setNeedsDisplay() override { update(); }
    QPointF mouseLocation() const override;
    double backingScaleFactor() const override { return devicePixelRatioF(); }

    // Paints the view's drawing on a painter in top-left coordinates of a
    // device `height` points high.
    static void paintDrawing(QPainter& painter, const KXDrawScreenView::Drawing& drawing, const QImage& image,
                             double height);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    class Toolbar;
    QPointF toView(const QPointF& local) const { return QPointF(local.x(), height() - local.y()); }

    KXDrawScreenView* m_view = nullptr;
    std::unique_ptr<Toolbar> m_toolbar;
    QPointF m_lastDrag;
    bool m_leftDown = false;
    int m_clickCount = 1;
};

class KXSceenCaptureViewWidget : public QWidget {
public:
    // Over the screen area `geometry`, with the desktop and its windows of
    // `source`.
    KXSceenCaptureViewWidget(KXWindowListSource* source, const QRect& geometry, QWidget* parent = nullptr);
    ~KXSceenCaptureViewWidget() override;

    KXSceenCaptureView& sceenCaptureView() { return *m_view; }
    KXDrawScreenViewWidget* drawScreenViewWidget() const { return m_drawWidget; }

    // Shows the window in front and takes mouse and keyboard.
    void showAndGrab();
    void releaseGrabs();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    KXDrawScreenViewWidget* m_drawWidget;
    std::unique_ptr<KXSceenCaptureView> m_view;
};
