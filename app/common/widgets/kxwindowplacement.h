#pragma once
// Where the application's windows open on a Linux desktop, which places a
// window by itself only when the program says nothing: a window belongs to
// the window in front (the main window, or the login window before it) and
// opens centred on it and fully on that screen; the desktop keeps it above
// its owner (transient for it). Borderless windows with their own close
// button also close with Escape.
//
// Main thread only.
#include <QRect>

class QWidget;

// `frame` moved so that its centre is the centre of `owner`, then moved
// back inside `available` (the screen's area free of panels) wholly where
// it fits; a frame larger than the area keeps its top left corner on it.
// An empty `owner` centres it on `available`.
QRect kxPlacedFrame(QRect frame, QRect owner, QRect available);

// The window a new one belongs to: the active window, else the visible
// normal window that is largest (the main window over the login window);
// null when none is shown. `except` (the new window itself) is never it.
QWidget* kxFrontWindow(const QWidget* except = nullptr);

// Moves the top-level `window` centred on `owner` (null: on its screen)
// and fully on the owner's screen.
void kxPlaceOver(QWidget* window, const QWidget* owner);

// Makes `owner` (a top-level window; null: none) the window `window` stays
// above; the desktop then keeps it in front of its owner and minimises it
// with it.
void kxSetTransientOwner(QWidget* window, QWidget* owner);

// Shows `window` in front, transient for `owner` (null: the front window);
// placed over the owner when `place` (the first showing; later ones keep
// where the user moved it).
void kxShowOver(QWidget* window, QWidget* owner, bool place);

// Escape closes the window (QWidget::close), as its own close button does.
void kxCloseOnEscape(QWidget* window);
