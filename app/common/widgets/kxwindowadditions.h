#pragma once
// KXWindowActivity's questions asked of a widget's window: whether it is
// active, and whether its screen is of high density. A null widget has no
// window: neither.
class QWidget;

class KXWindowAdditions {
public:
    KXWindowAdditions() = delete;

    static bool isWindowActive(const QWidget* widget);
    static bool isRetinaDisplay(const QWidget* widget);
};
