#include "app/shell/widgets/kxsecondarywindowkeys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include "app/shell/widgets/kxshortcutrecorder.h"

KXSecondaryWindowKeys::KXSecondaryWindowKeys(IsPrimary isPrimary, QObject* parent)
    : QObject(parent), m_isPrimary(std::move(isPrimary)) {}

bool KXSecondaryWindowKeys::closesWindow(const QKeyEvent& event) {
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    if (event.key() == Qt::Key_Escape) return modifiers == Qt::NoModifier;
    return event.key() == Qt::Key_W && modifiers == Qt::ControlModifier;
}

bool KXSecondaryWindowKeys::isSecondary(const QWidget& window) const {
    if (!window.isWindow() || !window.isVisible()) return false;
    const Qt::WindowType type = window.windowType();
    if (type != Qt::Window && type != Qt::Dialog) return false;
    // The capture overlay, outside the window manager's care.
    if (window.windowFlags() & Qt::X11BypassWindowManagerHint) return false;
    if (window.windowModality() != Qt::NonModal) return false;
    return !(m_isPrimary && m_isPrimary(&window));
}

bool KXSecondaryWindowKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    const auto& key = *static_cast<QKeyEvent*>(event);
    if (!closesWindow(key)) return false;
    auto* widget = static_cast<QWidget*>(watched);
    QWidget* window = widget->window();
    if (!isSecondary(*window)) return false;
    if (key.key() == Qt::Key_W) {
        // Ctrl+W is the window's before any control sees it (a list or a
        // closed combo box would take it as text to search for), except
        // while a recorder records a hot key.
        QWidget* first = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        if (widget != first) return false;
        if (auto* recorder = dynamic_cast<KXShortcutRecorder*>(widget); recorder && recorder->isRecording())
            return false;
    } else if (widget != window) {
        // Escape only once no control took it (a key a control ignores
        // travels up to its window): a field or recorder may use it.
        return false;
    }
    window->close();
    return true;
}
