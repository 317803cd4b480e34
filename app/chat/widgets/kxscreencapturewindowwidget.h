#pragma once
// The capture window on screen: frameless, full screen over the main
// screen, kept above other windows, holding the mouse and the keyboard while
// shown. It is an ordinary managed window (not override-redirect), so that
// the window manager can stack the save dialog, a window-modal child of it,
// in front of it; under no window manager it shows as it is. It paints the
// dimmed screenshot and the capture view and hands its events, turned into
// the bottom-left coordinates of KXScreenCaptureWindow, to it: presses
// (the second press of a double click with a click count of 2), drags,
// releases, moves, right presses and key releases.
//
// The toolbar widget is borrowed: it becomes a child with the first
// selection and is handed back (no parent, hidden) when the window goes.
#include <QImage>
#include <QPointer>
#include <QWidget>

#include "app/chat/kxscreencapturewindow.h"

class KXSnipToolBarWidget;

// What a capture's window is: frameless, full screen, kept above others.
constexpr Qt::WindowFlags kxCaptureWindowFlags = Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
// Shows a capture's window in front with the keyboard focus on `focus`,
// taking mouse and keyboard; and lets go of them.
void kxShowCaptureWindowAndGrab(QWidget* window, QWidget* focus);
void kxReleaseCaptureGrabs(QWidget* window);

class KXScreenCaptureWindowWidget : public QWidget, public KXScreenCaptureWindowDisplay {
public:
    KXScreenCaptureWindowWidget(KXScreenCaptureWindow& window, KXSnipToolBarWidget* toolbar, const QRect& geometry);
    ~KXScreenCaptureWindowWidget() override;

    // Shows the window in front and takes mouse and keyboard.
    void showAndGrab();
    // Lets go of mouse and keyboard (a panel over the window needs them).
    void releaseGrabs();

    // Repaints where the highlight was and where it is now; everything
    // once annotations exist.
    void setNeedsDisplay() override;
    QSizeF toolbarSize() const override;
    void placeToolbar(const QPointF& origin, bool addWhenDetached) override;

    // The capture's window; null once detached.
    KXScreenCaptureWindow* captureWindow() { return m_window; }
    // Forgets the capture's window (it is going away before this widget).
    void detach();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    // A press or double click: the right button's, or the left one's with
    // its click count.
    void buttonDown(QMouseEvent* event, int clickCount);
    QPointF toWindow(const QPointF& local) const;
    QPointF toScreen(const QPointF& global) const;

    KXScreenCaptureWindow* m_window;
    QPointer<KXSnipToolBarWidget> m_toolbar;
    bool m_leftDown = false;
    QRect m_lastDirty;
};
