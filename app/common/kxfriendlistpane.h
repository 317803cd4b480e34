#pragma once
// The friend list of the contacts side as the main window uses it: filled
// from the roster's further roots, asked for its selected friend. Until the
// list comes it keeps the roots and a selection set by whoever owns it.
#include <memory>
#include <vector>

#include "app/common/kxitemviewcontroller.h"

class BaseNode;

class KXFriendListPane : public KXSelectionListController {
public:
    // The user's contact groups, in roster order.
    virtual void setFriendList(std::vector<std::shared_ptr<BaseNode>> list) { m_list = std::move(list); }
    const std::vector<std::shared_ptr<BaseNode>>& friendList() const { return m_list; }

private:
    std::vector<std::shared_ptr<BaseNode>> m_list;
};
