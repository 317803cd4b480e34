#include "app/chat/kxchatparts.h"

#include "app/chat/kxchattingviewcontroller.h"
#include "app/contacts/kxcontactinfowindowcontroller.h"

std::unique_ptr<KXChattingPane> KXChatParts::makeChattingViewController(KXMainWindowController& owner) {
    (void)owner;
    KXChattingViewController::Services services;
    // A member's card goes to the application's card window unless the
    // maker was given another.
    services.memberServices.showCard =
        this->services().showMemberCard
            ? this->services().showMemberCard
            : [](const std::shared_ptr<KXContactData>& record) { KXContactInfoWindowController::showCard(record); };
    return std::make_unique<KXChattingViewController>(std::move(services));
}
