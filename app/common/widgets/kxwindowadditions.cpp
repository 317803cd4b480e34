/*
 * Reads the state of a widget's top-level window and its screen from Qt and passes it as plain
 * values to KXWindowActivity, which gives the answer.
 */
#include "app/common/widgets/kxwindowadditions.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "app/common/kxwindowactivity.h"

bool KXWindowAdditions::isWindowActive(const QWidget* widget) {
    if (!widget) return KXWindowActivity::isWindowActive(false, false, false, false);
    const QWidget* window = widget->window();
    return KXWindowActivity::isWindowActive(true, window->isActiveWindow(), window->windowType() == Qt::Tool,
                                            QGuiApplication::applicationState() == Qt::ApplicationActive);
}

bool KXWindowAdditions::isRetinaDisplay(const QWidget* widget) {
    if (!widget) return false;
    const QScreen* screen = widget->window()->screen();
    // Without a screen an empty optional is passed, not a made-up ratio.
    return KXWindowActivity::isRetinaDisplay(screen ? std::optional<double>(screen->devicePixelRatio()) : std::nullopt);
}
