#pragma once
// What the main window asks of the right pane's card and list controllers
// (member list, contact card, application card): the item they show. Each
// keeps it until its view comes.
#include "platform/object.h"

class KXItemViewController {
public:
    virtual ~KXItemViewController() = default;
    virtual void setItem(platform::ObjectRef item) { m_item = std::move(item); }
    const platform::ObjectRef& item() const { return m_item; }

private:
    platform::ObjectRef m_item;
};

// What the main window asks of the contacts side's lists (organisation,
// groups and discussions, friends): the selected item, null for none.
class KXSelectionListController {
public:
    virtual ~KXSelectionListController() = default;
    virtual platform::ObjectRef selectedItem() const { return m_selected; }
    // Set by the list as its selection changes.
    void setSelectedItem(platform::ObjectRef item) { m_selected = std::move(item); }

private:
    platform::ObjectRef m_selected;
};
