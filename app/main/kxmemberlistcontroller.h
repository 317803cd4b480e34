#pragma once
// The member list of a group or discussion in the main window's right pane.
// Until the member lists come it only keeps the item it is given.
#include "platform/object.h"

class KXMemberListController {
public:
    virtual ~KXMemberListController() = default;
    // The GroupNode or DiscussNode whose members are shown.
    virtual void setItem(platform::ObjectRef item) { m_item = std::move(item); }
    const platform::ObjectRef& item() const { return m_item; }

private:
    platform::ObjectRef m_item;
};
