#pragma once
// The friend list of the contacts side as the main window uses it: filled
// from the roster's further roots, asked for its selected friend. Until the
// list comes it keeps the roots and a selection set by whoever owns it.
#include <memory>
#include <vector>

#include "platform/object.h"

class BaseNode;

class KXFriendListController {
public:
    virtual ~KXFriendListController() = default;
    // The user's contact groups, in roster order.
    virtual void setFriendList(std::vector<std::shared_ptr<BaseNode>> list) { m_list = std::move(list); }
    const std::vector<std::shared_ptr<BaseNode>>& friendList() const { return m_list; }
    // The selected friend; null for none, the first row or a group of friends.
    virtual platform::ObjectRef selectedItem() const { return m_selected; }
    void setSelectedItem(platform::ObjectRef item) { m_selected = std::move(item); }

private:
    std::vector<std::shared_ptr<BaseNode>> m_list;
    platform::ObjectRef m_selected;
};
