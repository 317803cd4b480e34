#pragma once
// The event centre: the road by which the core tells the application what
// the service and the core's own work brought (the sign-in, the connection
// and its loss, messages, cards, the roster and presences, groups,
// discussions, pictures, the application lists, custom queries, the update
// check, the core's log lines). It is not the only one: the core posts two
// typed notices on the notification centre (bridgenotices.h: the lines not
// yet sent; core/utility/utilitynotices.h: the server's reachability), and
// a call into the core answers with what it returns or calls back the
// closure it was given (XmppProxy::endStream, afterLinesWritten).
//
// A core component raises an event from whatever thread it runs on; the
// centre packs the arguments into a closure (objects shared, numbers, flags,
// texts and lists copied) and posts it to the main loop without waiting, so
// an event is never delivered inside the raise, also when raised on the main
// thread. On the main thread the closure reads the family's slot at that
// moment and calls the delegate only when one is set and provides the
// operation; otherwise the event is dropped without trace.
//
// Slots are weak: the centre never keeps a delegate alive, and a slot whose
// object is gone reads as empty. Slots may be read from any thread while the
// main thread sets them; a reader gets a live delegate or nothing.
//
// Raisers ask the family's slot (`rosterDelegate()` ...) and raise only when
// a delegate is set; the centre does not test the slot when an event is
// raised, only when it is delivered.
//
// Presence changes raised one after another share one delivery task, up to
// kPresenceBatchLimit of them: at sign-in to a large organisation thousands
// arrive within a second, and one main-loop task each kept everything posted
// behind them waiting. A batch takes changes until the main thread starts
// delivering it, another event is raised or it is full, so the order of all
// events stays the order of their raises; each change is still delivered as
// its own call, with the slot read at that moment.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/bridge/delegateprotocols.h"
#include "core/model/nodecontract.h"
#include "platform/object.h"

class KXDispatchQueue;

class imXmppDelegateCenter : public platform::Object {
public:
    imXmppDelegateCenter(const imXmppDelegateCenter&) = delete;
    imXmppDelegateCenter& operator=(const imXmppDelegateCenter&) = delete;

    // The process's centre, made on first use (once, also under concurrent
    // first calls) and kept for the life of the process.
    static imXmppDelegateCenter* instance();

    // Slots. A setter replaces the family's delegate; null empties the slot.
    std::shared_ptr<RVAppProtocol> appDelegate() const;
    void setAppDelegate(const std::shared_ptr<RVAppProtocol>& delegate);
    std::shared_ptr<RVLoginProtocol> loginDelegate() const;
    void setLoginDelegate(const std::shared_ptr<RVLoginProtocol>& delegate);
    std::shared_ptr<RVReConnProtocol> reconnDelegate() const;
    void setReconnDelegate(const std::shared_ptr<RVReConnProtocol>& delegate);
    std::shared_ptr<RVDisconnectProtocol> diconnDelegate() const;
    void setDiconnDelegate(const std::shared_ptr<RVDisconnectProtocol>& delegate);
    std::shared_ptr<RVLoggerProtocol> loggerDelegate() const;
    void setLoggerDelegate(const std::shared_ptr<RVLoggerProtocol>& delegate);
    std::shared_ptr<RVVCardProtocol> vcardDelegate() const;
    void setVcardDelegate(const std::shared_ptr<RVVCardProtocol>& delegate);
    std::shared_ptr<RVRosterProtocol> rosterDelegate() const;
    void setRosterDelegate(const std::shared_ptr<RVRosterProtocol>& delegate);
    std::shared_ptr<RVGroupProtocol> groupDelegate() const;
    void setGroupDelegate(const std::shared_ptr<RVGroupProtocol>& delegate);
    std::shared_ptr<RVDiscussProtocol> discussDelegate() const;
    void setDiscussDelegate(const std::shared_ptr<RVDiscussProtocol>& delegate);
    std::shared_ptr<RVMessageProtocol> messageDelegate() const;
    void setMessageDelegate(const std::shared_ptr<RVMessageProtocol>& delegate);
    std::shared_ptr<RVPicNotifyProtocol> picDelegate() const;
    void setPicDelegate(const std::shared_ptr<RVPicNotifyProtocol>& delegate);
    std::shared_ptr<RVCustomIqProtocol> customIqDelegate() const;
    void setCustomIqDelegate(const std::shared_ptr<RVCustomIqProtocol>& delegate);
    std::shared_ptr<RVVersionControlProtocol> versionCtrlDelegate() const;
    void setVersionCtrlDelegate(const std::shared_ptr<RVVersionControlProtocol>& delegate);

    // The delivery queue: bound to the main queue, never replaced.
    std::shared_ptr<KXDispatchQueue> delegateQueue() const;
    // The most presence changes one delivery task carries.
    static constexpr std::size_t kPresenceBatchLimit = 64;

    // Whether the centre answers the event's operation: always, for every
    // event of the enumeration (raisers ask before raising).
    bool respondsTo(RVEvent event) const;

    // The events. Each returns at once; see delegateprotocols.h for the
    // meaning of the arguments.
    void OnAppList(SAASAppNodeList apps);
    void OnVelaAppList(SAASAppNodeList apps);

    void LoginResult(int result);
    void onRealName(OptionalText name);

    void startReconnect();
    void ReconnectFailed();
    void ReconnectSuccess();

    void disconnected(int reason);

    void HandleLogger(OptionalText text);

    void OnVcard(std::shared_ptr<BaseNode> node);
    void OnVcardFailed(OptionalText jid, int error);

    void OnRoster(BaseNodeList groups);
    void OnRosterNew(platform::ObjectRef object);
    void OnPresenceChange(std::shared_ptr<BaseNode> node, bool flush);

    void OnGroupCreate(std::shared_ptr<GroupNode> group);
    void OnGroupList(GroupNodeList groups);
    void OnGroupDetails(std::shared_ptr<GroupNode> group);
    void OnGroupNameModify(std::shared_ptr<GroupNode> group);
    void OnGroupPublicModify(std::shared_ptr<GroupNode> group);
    void OnInvited(OptionalText groupid, OptionalText groupname, OptionalText jidinviter, OptionalText nickinviter);
    void OnNewMember(std::shared_ptr<GroupNode> group, std::shared_ptr<GroupMember> memberNode);
    void OnRefused(OptionalText groupid, OptionalText groupname, OptionalText jidinviter, OptionalText nickinviter);
    void OnRemoved(OptionalText groupid, OptionalText groupname, OptionalText jidinviter, OptionalText nickinviter);
    void OnNickModify(OptionalText groupid, OptionalText groupname, OptionalText jid, OptionalText newvalue);
    void OnRoleModify(OptionalText groupid, OptionalText groupname, OptionalText fromid, OptionalText fromnick,
                      OptionalText toid, OptionalText tonick, OptionalText newrole);
    void OnMemberExit(std::shared_ptr<GroupNode> group, std::shared_ptr<GroupMember> memberNode);
    void OnRecvSetModify(OptionalText groupid, OptionalText groupname, OptionalText jid, OptionalText newvalue);
    void OnGroupDroped(std::shared_ptr<GroupNode> group);

    void OnNewDiscussNode(std::shared_ptr<DiscussNode> discuss);
    void OnDiscussList(DiscussNodeList discusses);
    void OnDiscussDetails(std::shared_ptr<DiscussNode> discuss);
    void OnInvite(std::shared_ptr<DiscussNode> discuss, std::shared_ptr<DiscussMember> inviter,
                  std::shared_ptr<DiscussMember> invitee);
    void OnTopicModified(std::shared_ptr<DiscussNode> discuss);
    void OnRecvFlagModified(std::shared_ptr<DiscussNode> discuss);
    void OnQuit(OptionalText discussid, OptionalText member);

    void OnMessageRecved(std::shared_ptr<ChatMessage> message);
    void OnDiscussMsgRecved(std::shared_ptr<ChatMessage> message);
    void OnGroupMsgRecved(std::shared_ptr<ChatMessage> message);
    void OnMailRecved(OptionalText sender, OptionalText topic, OptionalText mailid);
    void OnOfflinefileRecved(OptionalText jid, OptionalText fileName);

    void OnHeadPicDownload(OptionalText id);
    void OnHeadPicDownloadPictype(OptionalText id, std::int64_t pictype);
    void OnPicUpload(OptionalText picture, std::int64_t code);
    void OnPicDownload(OptionalText picture, OptionalText type, std::int64_t code);

    void OnUnReadMailNum(std::int64_t count);

    void OnNoNeedUpdate();
    void OnNeedUpdate(OptionalText url, bool force);

private:
    imXmppDelegateCenter();
    ~imXmppDelegateCenter() override;

    template <class Family>
    using Slot = std::weak_ptr<Family>;

    template <class Family>
    std::shared_ptr<Family> readSlot(const Slot<Family>& slot) const;
    template <class Family>
    void writeSlot(Slot<Family>& slot, const std::shared_ptr<Family>& delegate);
    // The slot of a family.
    template <class Family>
    static constexpr Slot<Family> imXmppDelegateCenter::*slotOf();
    // Posts the delivery of one event: at delivery, `op` of the family's
    // current delegate is called with the captured arguments.
    template <class Family, class... Params, class... Args>
    void raise(RVEvent event, void (Family::*op)(Params...), Args&&... args);
    void post(std::function<void()> delivery);
    // post() without the lock: the caller holds m_postMutex.
    void postLocked(std::function<void()> delivery);

    // Presence changes waiting for one delivery task.
    struct PresenceBatch {
        std::vector<std::pair<std::shared_ptr<BaseNode>, bool>> changes;
    };
    void deliverPresences(const std::shared_ptr<PresenceBatch>& batch);

    mutable std::mutex m_slotMutex;
    // Held while an event is posted, so a batch closes and its task is
    // queued in the order of the raises.
    std::mutex m_postMutex;
    // The batch still taking changes; null when none is. Under m_postMutex.
    std::shared_ptr<PresenceBatch> m_openPresences;
    Slot<RVAppProtocol> m_appDelegate;
    Slot<RVLoginProtocol> m_loginDelegate;
    Slot<RVReConnProtocol> m_reconnDelegate;
    Slot<RVDisconnectProtocol> m_diconnDelegate;
    Slot<RVLoggerProtocol> m_loggerDelegate;
    Slot<RVVCardProtocol> m_vcardDelegate;
    Slot<RVRosterProtocol> m_rosterDelegate;
    Slot<RVGroupProtocol> m_groupDelegate;
    Slot<RVDiscussProtocol> m_discussDelegate;
    Slot<RVMessageProtocol> m_messageDelegate;
    Slot<RVPicNotifyProtocol> m_picDelegate;
    Slot<RVCustomIqProtocol> m_customIqDelegate;
    Slot<RVVersionControlProtocol> m_versionCtrlDelegate;
    // Set once in the constructor; read without a lock afterwards.
    const std::shared_ptr<KXDispatchQueue> m_delegateQueue;
};
