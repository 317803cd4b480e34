#pragma once
// The organisation tree of the contacts side as the main window uses it:
// filled from the roster's first root, asked for its selected person. Until
// the tree comes it keeps the list and a selection set by whoever owns it.
#include <memory>
#include <vector>

#include "platform/object.h"

class BaseNode;

class KXOrganzationController {
public:
    virtual ~KXOrganzationController() = default;
    // The children of the organisation's root directory.
    virtual void setOrganzationList(std::vector<std::shared_ptr<BaseNode>> list) { m_list = std::move(list); }
    const std::vector<std::shared_ptr<BaseNode>>& organzationList() const { return m_list; }
    // The selected person; null for none, the first row or a department.
    virtual platform::ObjectRef selectedItem() const { return m_selected; }
    void setSelectedItem(platform::ObjectRef item) { m_selected = std::move(item); }

private:
    std::vector<std::shared_ptr<BaseNode>> m_list;
    platform::ObjectRef m_selected;
};
