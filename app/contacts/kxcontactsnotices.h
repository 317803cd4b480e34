#pragma once
// The notices the contacts' room observes, under the names the rest of the
// system knows them by (platform/notice.h).
#include <memory>
#include <string_view>

class DiscussNode;
class GroupNode;

// The core's answer to a group's configuration: the group with its members.
struct KXGroupMembersDidArrive {
    static constexpr std::string_view kName = "XmppProxyDidQueryGroupMember";
    std::shared_ptr<GroupNode> group;
};

// The core's answer to a discussion's details: the discussion with its
// members.
struct KXDiscussMembersDidArrive {
    static constexpr std::string_view kName = "XmppProxyDidQueryDiscussMember";
    std::shared_ptr<DiscussNode> discuss;
};
