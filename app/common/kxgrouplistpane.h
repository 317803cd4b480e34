#pragma once
// The group and discussion list of the contacts side as the main window
// uses it: filled from the service centre's lists, asked for its selection.
// Until the list comes it keeps the lists and a selection set by whoever
// owns it.
#include <memory>
#include <vector>

#include "app/common/kxitemviewcontroller.h"

class DiscussNode;
class GroupNode;

class KXGroupListPane : public KXSelectionListController {
public:
    virtual void setGroupList(std::vector<std::shared_ptr<GroupNode>> list) { m_groups = std::move(list); }
    virtual void setDiscussList(std::vector<std::shared_ptr<DiscussNode>> list) { m_discusses = std::move(list); }
    const std::vector<std::shared_ptr<GroupNode>>& groupList() const { return m_groups; }
    const std::vector<std::shared_ptr<DiscussNode>>& discussList() const { return m_discusses; }

private:
    std::vector<std::shared_ptr<GroupNode>> m_groups;
    std::vector<std::shared_ptr<DiscussNode>> m_discusses;
};
