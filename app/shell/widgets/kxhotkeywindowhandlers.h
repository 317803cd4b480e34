#pragma once
// Connects the hot keys' main-window handlers to a window: "visible" is the
// window on screen, "bring forward" shows it (restored when minimised),
// raises it and asks for the input focus. The window is watched, not owned:
// once it is gone both handlers do nothing.
class KXHotKeyViewController;
class QWidget;

void kxConnectHotKeysToMainWindow(KXHotKeyViewController& hotKeys, QWidget* mainWindow);
// What the show-main hot key does to the window.
void kxBringWindowForward(QWidget* window);
