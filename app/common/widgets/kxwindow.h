#pragma once
// A top-level window that takes the keyboard focus and can be the active
// window also when it is frameless.
#include <QWidget>

class KXWindow : public QWidget {
public:
    explicit KXWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::Window);

    bool canBecomeKeyWindow() const { return true; }
    bool canBecomeMainWindow() const { return true; }
};
