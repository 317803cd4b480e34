#pragma once
// The contact card in the main window's right pane. Until the cards come it
// only keeps the person it is given.
#include "platform/object.h"

class KXBuddyInfoViewController {
public:
    virtual ~KXBuddyInfoViewController() = default;
    // The person's BaseNode.
    virtual void setItem(platform::ObjectRef item) { m_item = std::move(item); }
    const platform::ObjectRef& item() const { return m_item; }

private:
    platform::ObjectRef m_item;
};
