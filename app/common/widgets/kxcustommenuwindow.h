#pragma once
// The borderless, shadowed, transparent popup window that custom menus are
// built in (the saved-account drop-down, search suggestions). Whatever
// window flags are asked for, it stays borderless, and it takes no focus
// from the window it drops down from.
#include <QRect>
#include <QWidget>

class KXCustomMenuWindow : public QWidget {
public:
    // The window over `contentRect` (screen coordinates), a child window of
    // `parent` when given.
    explicit KXCustomMenuWindow(const QRect& contentRect, QWidget* parent = nullptr);
    // The flags asked for are ignored: the window is always borderless.
    KXCustomMenuWindow(const QRect& contentRect, Qt::WindowFlags flags, QWidget* parent = nullptr);
};
