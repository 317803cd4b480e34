#pragma once
// The thirteen families of core events the application can listen to. A
// delegate derives from the families it takes and overrides the operations
// it cares about; every other operation keeps its empty default, and the
// event centre drops those events instead of delivering them.
//
// How "does the delegate provide this operation" is answered: each default
// body records that it ran, and respondsTo() then answers no for that event,
// so the centre stops calling it. A delegate may also override respondsTo()
// to answer up front. An override should not call the empty default (it
// would mark its own event as not provided).
//
// Texts may be absent (nil from the raiser) and stay so on delivery; object
// arguments may be null where the raiser has none; lists are snapshots.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/model/nodecontract.h"
#include "platform/object.h"

class BaseNode;
class GroupNode;
class GroupMember;
class DiscussNode;
class DiscussMember;
class SAASAppNode;
class ChatMessage;

// Every core event, named after its operation. OnHeadPicDownloadPictype is
// `OnHeadPicDownload:pictype:` (the one-argument form keeps the short name).
enum class RVEvent : std::uint8_t {
    // RVAppProtocol
    OnAppList,
    OnVelaAppList,
    // RVLoginProtocol
    LoginResult,
    onRealName,
    // RVReConnProtocol
    startReconnect,
    ReconnectFailed,
    ReconnectSuccess,
    // RVDisconnectProtocol
    disconnected,
    // RVLoggerProtocol
    HandleLogger,
    // RVVCardProtocol
    OnVcard,
    OnVcardFailed,
    // RVRosterProtocol
    OnRoster,
    OnRosterNew,
    OnPresenceChange,
    // RVGroupProtocol
    OnGroupCreate,
    OnGroupList,
    OnGroupDetails,
    OnGroupNameModify,
    OnGroupPublicModify,
    OnInvited,
    OnNewMember,
    OnRefused,
    OnRemoved,
    OnNickModify,
    OnRoleModify,
    OnMemberExit,
    OnRecvSetModify,
    OnGroupDroped,
    // RVDiscussProtocol
    OnNewDiscussNode,
    OnDiscussList,
    OnDiscussDetails,
    OnInvite,
    OnTopicModified,
    OnRecvFlagModified,
    OnQuit,
    // RVMessageProtocol
    OnMessageRecved,
    OnDiscussMsgRecved,
    OnGroupMsgRecved,
    OnMailRecved,
    OnOfflinefileRecved,
    // RVPicNotifyProtocol
    OnHeadPicDownload,
    OnHeadPicDownloadPictype,
    OnPicUpload,
    OnPicDownload,
    // RVCustomIqProtocol
    OnUnReadMailNum,
    // RVVersionControlProtocol
    OnNoNeedUpdate,
    OnNeedUpdate,
};
inline constexpr std::size_t RVEventCount = static_cast<std::size_t>(RVEvent::OnNeedUpdate) + 1;

// The families, in slot order of the event centre.
enum class RVFamily : std::uint8_t {
    App,
    Login,
    ReConn,
    Disconnect,
    Logger,
    VCard,
    Roster,
    Group,
    Discuss,
    Message,
    PicNotify,
    CustomIq,
    VersionControl,
};
inline constexpr std::size_t RVFamilyCount = static_cast<std::size_t>(RVFamily::VersionControl) + 1;

// The operation's full selector ("OnInvite:inviter:invitee:"); empty for a
// value outside the enumeration.
std::string_view rvEventSelector(RVEvent event);
// The family an event belongs to (App for a value outside the enumeration).
RVFamily rvEventFamily(RVEvent event);

using SAASAppNodeList = std::vector<std::shared_ptr<SAASAppNode>>;
using BaseNodeList = std::vector<std::shared_ptr<BaseNode>>;
using GroupNodeList = std::vector<std::shared_ptr<GroupNode>>;
using DiscussNodeList = std::vector<std::shared_ptr<DiscussNode>>;

// What every family shares: the record of which empty defaults have run.
// Inherited virtually, so an object taking several families has one record.
class RVDelegateBase {
public:
    virtual ~RVDelegateBase() = default;
    RVDelegateBase(const RVDelegateBase&) = delete;
    RVDelegateBase& operator=(const RVDelegateBase&) = delete;

    // Whether this delegate provides the event's operation. By default: yes
    // until the operation's empty default has been seen to run.
    virtual bool respondsTo(RVEvent event) const;

protected:
    RVDelegateBase() = default;
    // Called by the empty defaults.
    void notProvided(RVEvent event) const;

private:
    static_assert(RVEventCount <= 64);
    mutable std::atomic<std::uint64_t> m_notProvided{0};
};

class RVAppProtocol : public virtual RVDelegateBase {
public:
    virtual void OnAppList(const SAASAppNodeList& apps) {
        (void)apps;
        notProvided(RVEvent::OnAppList);
    }
    virtual void OnVelaAppList(const SAASAppNodeList& apps) {
        (void)apps;
        notProvided(RVEvent::OnVelaAppList);
    }

protected:
    RVAppProtocol() = default;
};

class RVLoginProtocol : public virtual RVDelegateBase {
public:
    virtual void LoginResult(int result) {
        (void)result;
        notProvided(RVEvent::LoginResult);
    }
    virtual void onRealName(const OptionalText& name) {
        (void)name;
        notProvided(RVEvent::onRealName);
    }

protected:
    RVLoginProtocol() = default;
};

class RVReConnProtocol : public virtual RVDelegateBase {
public:
    virtual void startReconnect() { notProvided(RVEvent::startReconnect); }
    virtual void ReconnectFailed() { notProvided(RVEvent::ReconnectFailed); }
    virtual void ReconnectSuccess() { notProvided(RVEvent::ReconnectSuccess); }

protected:
    RVReConnProtocol() = default;
};

class RVDisconnectProtocol : public virtual RVDelegateBase {
public:
    // `reason` is one of the offline reason codes.
    virtual void disconnected(int reason) {
        (void)reason;
        notProvided(RVEvent::disconnected);
    }

protected:
    RVDisconnectProtocol() = default;
};

class RVLoggerProtocol : public virtual RVDelegateBase {
public:
    virtual void HandleLogger(const OptionalText& text) {
        (void)text;
        notProvided(RVEvent::HandleLogger);
    }

protected:
    RVLoggerProtocol() = default;
};

class RVVCardProtocol : public virtual RVDelegateBase {
public:
    virtual void OnVcard(const std::shared_ptr<BaseNode>& node) {
        (void)node;
        notProvided(RVEvent::OnVcard);
    }
    virtual void OnVcardFailed(const OptionalText& jid, int error) {
        (void)jid, (void)error;
        notProvided(RVEvent::OnVcardFailed);
    }

protected:
    RVVCardProtocol() = default;
};

class RVRosterProtocol : public virtual RVDelegateBase {
public:
    virtual void OnRoster(const BaseNodeList& groups) {
        (void)groups;
        notProvided(RVEvent::OnRoster);
    }
    virtual void OnRosterNew(const platform::ObjectRef& object) {
        (void)object;
        notProvided(RVEvent::OnRosterNew);
    }
    virtual void OnPresenceChange(const std::shared_ptr<BaseNode>& node, bool flush) {
        (void)node, (void)flush;
        notProvided(RVEvent::OnPresenceChange);
    }

protected:
    RVRosterProtocol() = default;
};

class RVGroupProtocol : public virtual RVDelegateBase {
public:
    virtual void OnGroupCreate(const std::shared_ptr<GroupNode>& group) {
        (void)group;
        notProvided(RVEvent::OnGroupCreate);
    }
    virtual void OnGroupList(const GroupNodeList& groups) {
        (void)groups;
        notProvided(RVEvent::OnGroupList);
    }
    virtual void OnGroupDetails(const std::shared_ptr<GroupNode>& group) {
        (void)group;
        notProvided(RVEvent::OnGroupDetails);
    }
    virtual void OnGroupNameModify(const std::shared_ptr<GroupNode>& group) {
        (void)group;
        notProvided(RVEvent::OnGroupNameModify);
    }
    virtual void OnGroupPublicModify(const std::shared_ptr<GroupNode>& group) {
        (void)group;
        notProvided(RVEvent::OnGroupPublicModify);
    }
    virtual void OnInvited(const OptionalText& groupid, const OptionalText& groupname, const OptionalText& jidinviter,
                           const OptionalText& nickinviter) {
        (void)groupid, (void)groupname, (void)jidinviter, (void)nickinviter;
        notProvided(RVEvent::OnInvited);
    }
    virtual void OnNewMember(const std::shared_ptr<GroupNode>& group, const std::shared_ptr<GroupMember>& memberNode) {
        (void)group, (void)memberNode;
        notProvided(RVEvent::OnNewMember);
    }
    virtual void OnRefused(const OptionalText& groupid, const OptionalText& groupname, const OptionalText& jidinviter,
                           const OptionalText& nickinviter) {
        (void)groupid, (void)groupname, (void)jidinviter, (void)nickinviter;
        notProvided(RVEvent::OnRefused);
    }
    virtual void OnRemoved(const OptionalText& groupid, const OptionalText& groupname, const OptionalText& jidinviter,
                           const OptionalText& nickinviter) {
        (void)groupid, (void)groupname, (void)jidinviter, (void)nickinviter;
        notProvided(RVEvent::OnRemoved);
    }
    virtual void OnNickModify(const OptionalText& groupid, const OptionalText& groupname, const OptionalText& jid,
                              const OptionalText& newvalue) {
        (void)groupid, (void)groupname, (void)jid, (void)newvalue;
        notProvided(RVEvent::OnNickModify);
    }
    virtual void OnRoleModify(const OptionalText& groupid, const OptionalText& groupname, const OptionalText& fromid,
                              const OptionalText& fromnick, const OptionalText& toid, const OptionalText& tonick,
                              const OptionalText& newrole) {
        (void)groupid, (void)groupname, (void)fromid, (void)fromnick, (void)toid, (void)tonick, (void)newrole;
        notProvided(RVEvent::OnRoleModify);
    }
    // `memberNode` is null when the user left the group through the group service.
    virtual void OnMemberExit(const std::shared_ptr<GroupNode>& group, const std::shared_ptr<GroupMember>& memberNode) {
        (void)group, (void)memberNode;
        notProvided(RVEvent::OnMemberExit);
    }
    virtual void OnRecvSetModify(const OptionalText& groupid, const OptionalText& groupname, const OptionalText& jid,
                                 const OptionalText& newvalue) {
        (void)groupid, (void)groupname, (void)jid, (void)newvalue;
        notProvided(RVEvent::OnRecvSetModify);
    }
    virtual void OnGroupDroped(const std::shared_ptr<GroupNode>& group) {
        (void)group;
        notProvided(RVEvent::OnGroupDroped);
    }

protected:
    RVGroupProtocol() = default;
};

class RVDiscussProtocol : public virtual RVDelegateBase {
public:
    virtual void OnNewDiscussNode(const std::shared_ptr<DiscussNode>& discuss) {
        (void)discuss;
        notProvided(RVEvent::OnNewDiscussNode);
    }
    virtual void OnDiscussList(const DiscussNodeList& discusses) {
        (void)discusses;
        notProvided(RVEvent::OnDiscussList);
    }
    virtual void OnDiscussDetails(const std::shared_ptr<DiscussNode>& discuss) {
        (void)discuss;
        notProvided(RVEvent::OnDiscussDetails);
    }
    virtual void OnInvite(const std::shared_ptr<DiscussNode>& discuss, const std::shared_ptr<DiscussMember>& inviter,
                          const std::shared_ptr<DiscussMember>& invitee) {
        (void)discuss, (void)inviter, (void)invitee;
        notProvided(RVEvent::OnInvite);
    }
    virtual void OnTopicModified(const std::shared_ptr<DiscussNode>& discuss) {
        (void)discuss;
        notProvided(RVEvent::OnTopicModified);
    }
    virtual void OnRecvFlagModified(const std::shared_ptr<DiscussNode>& discuss) {
        (void)discuss;
        notProvided(RVEvent::OnRecvFlagModified);
    }
    virtual void OnQuit(const OptionalText& discussid, const OptionalText& member) {
        (void)discussid, (void)member;
        notProvided(RVEvent::OnQuit);
    }

protected:
    RVDiscussProtocol() = default;
};

class RVMessageProtocol : public virtual RVDelegateBase {
public:
    virtual void OnMessageRecved(const std::shared_ptr<ChatMessage>& message) {
        (void)message;
        notProvided(RVEvent::OnMessageRecved);
    }
    virtual void OnDiscussMsgRecved(const std::shared_ptr<ChatMessage>& message) {
        (void)message;
        notProvided(RVEvent::OnDiscussMsgRecved);
    }
    virtual void OnGroupMsgRecved(const std::shared_ptr<ChatMessage>& message) {
        (void)message;
        notProvided(RVEvent::OnGroupMsgRecved);
    }
    virtual void OnMailRecved(const OptionalText& sender, const OptionalText& topic, const OptionalText& mailid) {
        (void)sender, (void)topic, (void)mailid;
        notProvided(RVEvent::OnMailRecved);
    }
    virtual void OnOfflinefileRecved(const OptionalText& jid, const OptionalText& fileName) {
        (void)jid, (void)fileName;
        notProvided(RVEvent::OnOfflinefileRecved);
    }

protected:
    RVMessageProtocol() = default;
};

class RVPicNotifyProtocol : public virtual RVDelegateBase {
public:
    virtual void OnHeadPicDownload(const OptionalText& id) {
        (void)id;
        notProvided(RVEvent::OnHeadPicDownload);
    }
    // `OnHeadPicDownload:pictype:`: `pictype` is the kind 0 to 3 the download was asked with.
    virtual void OnHeadPicDownloadPictype(const OptionalText& id, std::int64_t pictype) {
        (void)id, (void)pictype;
        notProvided(RVEvent::OnHeadPicDownloadPictype);
    }
    // `code`: 0 success, -1 failure.
    virtual void OnPicUpload(const OptionalText& picture, std::int64_t code) {
        (void)picture, (void)code;
        notProvided(RVEvent::OnPicUpload);
    }
    virtual void OnPicDownload(const OptionalText& picture, const OptionalText& type, std::int64_t code) {
        (void)picture, (void)type, (void)code;
        notProvided(RVEvent::OnPicDownload);
    }

protected:
    RVPicNotifyProtocol() = default;
};

class RVCustomIqProtocol : public virtual RVDelegateBase {
public:
    virtual void OnUnReadMailNum(std::int64_t count) {
        (void)count;
        notProvided(RVEvent::OnUnReadMailNum);
    }

protected:
    RVCustomIqProtocol() = default;
};

class RVVersionControlProtocol : public virtual RVDelegateBase {
public:
    virtual void OnNoNeedUpdate() { notProvided(RVEvent::OnNoNeedUpdate); }
    // `force` is true when the running build is below the minimum build.
    virtual void OnNeedUpdate(const OptionalText& url, bool force) {
        (void)url, (void)force;
        notProvided(RVEvent::OnNeedUpdate);
    }

protected:
    RVVersionControlProtocol() = default;
};
