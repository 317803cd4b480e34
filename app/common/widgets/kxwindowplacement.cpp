#include "app/common/widgets/kxwindowplacement.h"

#include <QApplication>
#include <QScreen>
#include <QShortcut>
#include <QWidget>
#include <QWindow>

#include <algorithm>

QRect kxPlacedFrame(QRect frame, QRect owner, QRect available) {
    frame.moveCenter(owner.isEmpty() ? available.center() : owner.center());
    if (available.isEmpty()) return frame;
    // Right and bottom first, so that a frame larger than the area keeps
    // its top left corner (and title bar) on the screen.
    if (frame.right() > available.right()) frame.moveRight(available.right());
    if (frame.bottom() > available.bottom()) frame.moveBottom(available.bottom());
    if (frame.left() < available.left()) frame.moveLeft(available.left());
    if (frame.top() < available.top()) frame.moveTop(available.top());
    return frame;
}

QWidget* kxFrontWindow(const QWidget* except) {
    QWidget* active = QApplication::activeWindow();
    if (active && active != except && active->windowType() != Qt::Popup && active->windowType() != Qt::ToolTip)
        return active;
    QWidget* largest = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget == except || !widget->isVisible() || widget->isMinimized()) continue;
        const Qt::WindowType type = widget->windowType();
        if (type != Qt::Window && type != Qt::Dialog) continue;
        const auto area = [](const QWidget* w) { return w->width() * w->height(); };
        if (!largest || area(widget) > area(largest)) largest = widget;
    }
    return largest;
}

void kxPlaceOver(QWidget* window, const QWidget* owner) {
    if (!window) return;
    QScreen* screen = owner ? owner->screen() : window->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    QRect frame = window->frameGeometry();
    // Before its first showing a window has no frame yet: its size will do.
    if (frame.size().isEmpty()) frame = QRect(QPoint(), window->size());
    const QRect placed = kxPlacedFrame(frame, owner ? owner->frameGeometry() : QRect(), available);
    window->move(placed.topLeft());
}

void kxSetTransientOwner(QWidget* window, QWidget* owner) {
    if (!window || !window->isWindow()) return;
    QWidget* top = owner ? owner->window() : nullptr;
    if (top == window) top = nullptr;
    window->winId();  // the native window the desktop is told about
    if (QWindow* handle = window->windowHandle()) handle->setTransientParent(top ? top->windowHandle() : nullptr);
}

void kxShowOver(QWidget* window, QWidget* owner, bool place) {
    if (!window) return;
    if (!owner) owner = kxFrontWindow(window);
    // A window with a parent widget is transient for the parent's window
    // already (as the desktop sees it: for dialog-type windows); asking for
    // its native window early would make native windows of the parent's
    // children as well.
    if (!window->parentWidget()) kxSetTransientOwner(window, owner);
    if (place) kxPlaceOver(window, owner);
    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

void kxCloseOnEscape(QWidget* window) {
    if (!window) return;
    auto* shortcut = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, window, &QWidget::close);
}
