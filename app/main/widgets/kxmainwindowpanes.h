#pragma once
// Puts the chat pane and the transfer window into a main window (the
// contacts side's views: kxcontactsviews.h). Each is called once, right
// after the window is made, after the contacts views.
class KXMainWindow;
class KXMainWindowController;
class QWidget;

// The chat pane in the right pane, showing the controller the main window
// controller made (KXChatParts).
void kxInstallChatViews(KXMainWindow& window, KXMainWindowController& controller);

// The transfer window beside the main window: the window of the main window
// controller's transfer controller, a top-level window owned by
// `mainWindow`, opening files with their default application and revealing
// them in the file manager.
void kxInstallFileTransferWindow(KXMainWindowController& controller, QWidget* mainWindow);
