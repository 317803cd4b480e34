#include "app/shell/widgets/kxhotkeywindowhandlers.h"

#include <QPointer>
#include <QWidget>

#include "app/shell/kxhotkeyviewcontroller.h"

void kxBringWindowForward(QWidget* window) {
    if (!window) return;
    // Out of the minimised state only: a maximised window stays maximised
    // (showNormal() would restore its normal size too).
    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

void kxConnectHotKeysToMainWindow(KXHotKeyViewController& hotKeys, QWidget* mainWindow) {
    QPointer<QWidget> watched(mainWindow);
    hotKeys.setMainWindowHandlers([watched] { return watched && watched->isVisible(); },
                                  [watched] { kxBringWindowForward(watched.data()); });
}
