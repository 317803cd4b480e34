#pragma once
// The organisation tree of the contacts side as the main window uses it:
// filled from the roster's first root, asked for its selected person. Until
// the tree comes it keeps the list and a selection set by whoever owns it.
#include <memory>
#include <vector>

#include "app/common/kxitemviewcontroller.h"

class BaseNode;

class KXOrganzationPane : public KXSelectionListController {
public:
    // The children of the organisation's root directory.
    virtual void setOrganzationList(std::vector<std::shared_ptr<BaseNode>> list) { m_list = std::move(list); }
    const std::vector<std::shared_ptr<BaseNode>>& organzationList() const { return m_list; }

private:
    std::vector<std::shared_ptr<BaseNode>> m_list;
};
