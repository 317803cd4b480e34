#pragma once
// Puts the transfer window beside a main window: the window of the main
// window controller's transfer controller, a top-level window owned by
// `mainWindow`, opening files with their default application and revealing
// them in the file manager. Called once, right after the main window is
// made.
class KXMainWindowController;
class QWidget;

void kxInstallFileTransferWindow(KXMainWindowController& controller, QWidget* mainWindow);
