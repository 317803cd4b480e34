#pragma once
// Puts the chat views into a main window: the chat pane in the right pane,
// showing the controller the main window controller made (KXChatParts).
// Called once, right after the window is made, after the contacts views.
class KXMainWindow;
class KXMainWindowController;

void kxInstallChatViews(KXMainWindow& window, KXMainWindowController& controller);
