#pragma once
// The window side of the drop-down account list: what
// KXAccountListWindowController asks of the window that shows its rows.
// Implemented by KXAccountListWindowWidget; tests use a fake.

class KXAccountListWindow {
public:
    virtual ~KXAccountListWindow() = default;
    // Show the list as a child window above the text field's window, its top
    // left at (x, y) on the screen, and start watching mouse clicks and the
    // parent window's loss of focus (reported back to the controller).
    virtual void openWindow(int x, int y, int width, int height) = 0;
    // Detach from the parent window, hide, stop watching.
    virtual void closeWindow() = 0;
    // New height (and the content's); the top edge stays where it is.
    virtual void setWindowHeight(int height) = 0;
    // The rows or the highlight changed: draw again from the controller.
    virtual void rowsChanged() = 0;
    virtual void highlightChanged() = 0;
    // Scroll the rows so that this content y is at the top, as far as the
    // content allows.
    virtual void scrollContentTo(int y) = 0;
};
