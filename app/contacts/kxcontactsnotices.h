#pragma once
// The notices the contacts' room posts or observes, under the names the rest
// of the system knows them by (platform/notice.h).
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/storage/kxstoragenotices.h"  // KXAppBigIconDidDownload, which the storage posts too
#include "platform/object.h"

class BaseNode;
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

// A chat is to be opened (the main window opens it): the node of the person,
// group or discussion (a BaseNode, GroupNode or DiscussNode), or null.
struct KXOpenChat {
    static constexpr std::string_view kName = "openChat";
    platform::ObjectRef node;
};

// The shown person's card is to be read again.
struct KXBuddyInfoNeedReflush {
    static constexpr std::string_view kName = "BuddyInfoNeedReflush";
};

// A group or discussion changed (its name, notice or members, or one was
// joined): `id` is its id; none when any of them may have.
struct KXGroupItemNeedReflush {
    static constexpr std::string_view kName = "reflushitem";
    std::optional<std::string> id;
};

// The user is in a group no more (left it, was removed, or it was
// dissolved): `groupId` is the group's id.
struct KXGroupDidQuit {
    static constexpr std::string_view kName = "GroupQuit";
    std::string groupId;
};

// The user left a discussion: `discussId` is its id.
struct KXDiscussDidQuit {
    static constexpr std::string_view kName = "DiscussQuit";
    std::string discussId;
};

// The organisation list's selection changed: the chosen person, or none.
struct KXOrganzationListSelectionDidChange {
    static constexpr std::string_view kName = "organzationListSelectChange";
    std::shared_ptr<BaseNode> person;
};

// The friend list's selection changed: the chosen person, or none.
struct KXFriendListSelectionDidChange {
    static constexpr std::string_view kName = "FriendListSelectChange";
    std::shared_ptr<BaseNode> person;
};

// The group list's selection changed: the chosen group or discussion (a
// GroupNode or a DiscussNode), or none when the shown one was left.
struct KXGroupListSelectionDidChange {
    static constexpr std::string_view kName = "GroupListSelectChange";
    platform::ObjectRef item;
};
