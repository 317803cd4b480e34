#pragma once
// Puts the chat views into a main window: the chat pane in the right pane,
// showing the controller the main window controller made (KXChatParts).
// Called once, right after the window is made, after the contacts views.
class KXChattingView;
class KXMainWindow;
class KXMainWindowController;
class QWidget;
namespace kxchat {
class KXChattingViewController;
}

void kxInstallChatViews(KXMainWindow& window, KXMainWindowController& controller);

// The chat pane's view for a controller, with its chat log and input.
KXChattingView* kxMakeChattingView(kxchat::KXChattingViewController& controller, QWidget* parent = nullptr);
