/*
 * Sets the shared grid to list every member and records the chosen one for selectItem().
 */
#include "app/contacts/kxchatmemberviewcontroller.h"

#include <utility>

KXChatMemberViewController::KXChatMemberViewController(Services services, QObject* parent)
    : KXMemberGrid(std::move(services), kAllMembers, parent) {}

void KXChatMemberViewController::memberChosen(const platform::ObjectRef& member) { m_selectItem = member; }
