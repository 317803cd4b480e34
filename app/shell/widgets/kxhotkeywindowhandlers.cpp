#include "app/shell/widgets/kxhotkeywindowhandlers.h"

#include <QPointer>
#include <QWidget>

#include "app/shell/kxhotkeyviewcontroller.h"

void kxBringWindowForward(QWidget* window) {
    if (!window) return;
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
}

void kxConnectHotKeysToMainWindow(KXHotKeyViewController& hotKeys, QWidget* mainWindow) {
    QPointer<QWidget> watched(mainWindow);
    hotKeys.setMainWindowHandlers([watched] { return watched && watched->isVisible(); },
                                  [watched] { kxBringWindowForward(watched.data()); });
}
