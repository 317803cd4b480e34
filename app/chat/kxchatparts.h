#pragma once
// The main window controller's maker of child controllers with the chat
// pane: the contacts side's (KXContactsParts) and the chat views' own. Set
// as KXMainWindowController::Environment::parts before the controller is
// made.
#include "app/contacts/kxcontactsparts.h"

class KXChatParts : public KXContactsParts {
public:
    using KXContactsParts::KXContactsParts;

    // The chat pane (KXChattingViewController).
    std::unique_ptr<KXChattingPane> makeChattingViewController(KXMainWindowController& owner) override;
};
