#pragma once
// The application card in the main window's right pane. Until the card
// comes it only keeps the application it is given.
#include "platform/object.h"

class KXAppInfoViewController {
public:
    virtual ~KXAppInfoViewController() = default;
    // The SAASAppNode shown.
    virtual void setItem(platform::ObjectRef item) { m_item = std::move(item); }
    const platform::ObjectRef& item() const { return m_item; }

private:
    platform::ObjectRef m_item;
};
