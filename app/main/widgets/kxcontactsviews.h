#pragma once
// Puts the contacts side's views into a main window: the tabs of the left
// pane, the right pane's cards and member list and the search popup under
// the search field, each showing the controller the main window controller
// made (KXContactsParts). Called once, right after the window is made.
class KXMainWindow;
class KXMainWindowController;

void kxInstallContactsViews(KXMainWindow& window, KXMainWindowController& controller);

// The organisation, groups and friends tabs of the left pane (part of the
// above; each tab only when the controller is the contacts side's own).
void kxInstallContactsListViews(KXMainWindow& window, KXMainWindowController& controller);
