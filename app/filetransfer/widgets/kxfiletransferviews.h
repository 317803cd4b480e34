#pragma once
#include <memory>

// Puts the transfer window beside a main window: the window of the main
// window controller's transfer controller, a top-level window owned by
// `mainWindow`, opening files with their default application and revealing
// them in the file manager. Called once, right after the main window is
// made.
class KXMainWindowController;
class QWidget;

void kxInstallFileTransferWindow(KXMainWindowController& controller, QWidget* mainWindow);

// A view controller for a transfer pane of its own; nothing makes one (the
// transfer window lists its rows itself). Loading its view makes the plain
// widget every view starts as, once.
class KXFileTransferViewController {
public:
    KXFileTransferViewController();
    ~KXFileTransferViewController();
    QWidget* view();

private:
    std::unique_ptr<QWidget> m_view;
};
