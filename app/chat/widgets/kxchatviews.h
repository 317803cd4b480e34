#pragma once
// The chat views as a main window shows them (the main window's widgets put
// them in its right pane).
class KXChattingView;
class QWidget;
class KXChattingViewController;

// The chat pane's view for a controller, with its chat log and input.
KXChattingView* kxMakeChattingView(KXChattingViewController& controller, QWidget* parent = nullptr);
