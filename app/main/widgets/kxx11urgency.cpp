// Xlib's macros (KeyPress, None, Bool...) must reach no other code: Qt's
// headers come first, and the file stays out of unity batches.
#include "app/main/widgets/kxx11urgency.h"

#include <QGuiApplication>
#include <QWidget>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

void kxSetX11UrgencyHint(QWidget* window, bool urgent) {
    if (!window || !window->isWindow() || !window->testAttribute(Qt::WA_WState_Created)) return;
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = application ? application->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display) return;
    const auto id = static_cast<::Window>(window->winId());
    // Qt writes the other fields of WM_HINTS; only the flag changes here.
    XWMHints* hints = XGetWMHints(display, id);
    XWMHints fresh{};
    XWMHints* shown = hints ? hints : &fresh;
    const bool wasUrgent = (shown->flags & XUrgencyHint) != 0;
    if (wasUrgent != urgent) {
        shown->flags = urgent ? (shown->flags | XUrgencyHint) : (shown->flags & ~XUrgencyHint);
        XSetWMHints(display, id, shown);
        XFlush(display);
    }
    if (hints) XFree(hints);
}
