/*
 * Carries core events to the application's delegates on the main loop. An event method hands its
 * arguments to raise(), which packs them into a closure and gives it to post(); on the main thread
 * the closure reads the family's weak slot, asks the delegate whether it answers the event and
 * calls it. Presence changes take a second path: they gather in an open batch, which
 * deliverPresences() empties. Two mutexes divide the shared state, one for the slots, the other
 * for the open batch and the order of posting. Delivery releases both before it calls a delegate,
 * so a callback may set slots or raise further events.
 */
#include "core/bridge/imxmppdelegatecenter.h"

#include <tuple>
#include <type_traits>
#include <utility>

#include "core/utility/kxdispatchqueue.h"
#include "core/utility/kxdispatchthreadhelp.h"
#include "platform/dispatchqueue.h"

imXmppDelegateCenter* imXmppDelegateCenter::instance() {
    // Never destroyed: raisers on the core's threads may still post while
    // the process ends.
    static imXmppDelegateCenter* const center = new imXmppDelegateCenter();
    return center;
}

imXmppDelegateCenter::imXmppDelegateCenter() : m_delegateQueue(KXDispatchQueue::init()) {
    auto main = platform::DispatchQueue::main();
    if (main->isCurrent()) {
        // Binding passes through the queue; on the main thread that is inline.
        m_delegateQueue->setDispatchQueue(std::move(main));
    } else {
        // Made first on another thread: binding here would block this thread
        // until the main loop turns, which hangs a core thread the main
        // thread waits for. Bind on the main thread instead; until then
        // events take the same road to the main loop directly (see post()).
        KXDispatchThreadHelp::callInMainThread([queue = m_delegateQueue] {
            // The closure holds the wrapper and not the centre, so it needs nothing from a
            // constructor that may still be running on the other thread. The test leaves a binding
            // made before this ran in place.
            if (!queue->isDispatchQueueIsNotNULL()) queue->setDispatchQueue(platform::DispatchQueue::main());
        });
    }
}

imXmppDelegateCenter::~imXmppDelegateCenter() { m_delegateQueue->cleanDispatchQueue(); }

std::shared_ptr<KXDispatchQueue> imXmppDelegateCenter::delegateQueue() const { return m_delegateQueue; }

// A plain range test on the enumerator's number: a value cast from outside the enumeration gives
// false. It tells nothing about delegates; whether one is set and answers the event is asked at
// delivery.
bool imXmppDelegateCenter::respondsTo(RVEvent event) const { return static_cast<std::size_t>(event) < RVEventCount; }

// Turns the weak slot into a strong reference while the slot mutex keeps a setter on another
// thread from changing it midway. The caller then owns a share, so the delegate outlives the call
// made on it even if its owner lets go meanwhile.
template <class Family>
std::shared_ptr<Family> imXmppDelegateCenter::readSlot(const Slot<Family>& slot) const {
    std::lock_guard lock(m_slotMutex);
    return slot.lock();
}

// The order of the two locals matters: they are destroyed in reverse, so the lock is released
// first and the previous weak reference after it. Dropping that reference may free the memory of a
// delegate that is already gone, and this work stays outside the mutex.
template <class Family>
void imXmppDelegateCenter::writeSlot(Slot<Family>& slot, const std::shared_ptr<Family>& delegate) {
    Slot<Family> old;  // dropped after the lock
    std::lock_guard lock(m_slotMutex);
    old = std::exchange(slot, delegate);
}

// Closing the batch and queueing the delivery are one step under the mutex. Raise presences P1 and
// P2, then message M, then presence P3 before the main loop turns: it gets the batch P1 P2, then
// M, then a new batch with P3. Without the reset P3 would join the first batch and overtake M.
void imXmppDelegateCenter::post(std::function<void()> delivery) {
    std::lock_guard lock(m_postMutex);
    // An event raised after the open batch's changes is delivered after
    // them: later changes go to a new batch.
    m_openPresences.reset();
    postLocked(std::move(delivery));
}

// Relies on both roads queueing the closure rather than running it on the spot: the caller holds
// m_postMutex, and deliverPresences() locks the same mutex, which is not recursive.
void imXmppDelegateCenter::postLocked(std::function<void()> delivery) {
    // A wrapper bound to the main queue hands its closures to the main loop
    // through callInMainThread; before the binding has run, go there directly
    // so order with later posts is kept.
    if (m_delegateQueue->isDispatchQueueIsNotNULL()) {
        m_delegateQueue->callInDispatchQueue(std::move(delivery));
    } else {
        KXDispatchThreadHelp::callInMainThread(std::move(delivery));
    }
}

// Maps a delegate family to its slot at compile time, as a pointer to member. raise() thus needs
// no slot argument: from &RVRosterProtocol::OnRoster the compiler deduces RVRosterProtocol, and
// this gives m_rosterDelegate.
template <class Family>
constexpr std::weak_ptr<Family> imXmppDelegateCenter::*imXmppDelegateCenter::slotOf() {
    if constexpr (std::is_same_v<Family, RVAppProtocol>)
        return &imXmppDelegateCenter::m_appDelegate;
    else if constexpr (std::is_same_v<Family, RVLoginProtocol>)
        return &imXmppDelegateCenter::m_loginDelegate;
    else if constexpr (std::is_same_v<Family, RVReConnProtocol>)
        return &imXmppDelegateCenter::m_reconnDelegate;
    else if constexpr (std::is_same_v<Family, RVDisconnectProtocol>)
        return &imXmppDelegateCenter::m_diconnDelegate;
    else if constexpr (std::is_same_v<Family, RVLoggerProtocol>)
        return &imXmppDelegateCenter::m_loggerDelegate;
    else if constexpr (std::is_same_v<Family, RVVCardProtocol>)
        return &imXmppDelegateCenter::m_vcardDelegate;
    else if constexpr (std::is_same_v<Family, RVRosterProtocol>)
        return &imXmppDelegateCenter::m_rosterDelegate;
    else if constexpr (std::is_same_v<Family, RVGroupProtocol>)
        return &imXmppDelegateCenter::m_groupDelegate;
    else if constexpr (std::is_same_v<Family, RVDiscussProtocol>)
        return &imXmppDelegateCenter::m_discussDelegate;
    else if constexpr (std::is_same_v<Family, RVMessageProtocol>)
        return &imXmppDelegateCenter::m_messageDelegate;
    else if constexpr (std::is_same_v<Family, RVPicNotifyProtocol>)
        return &imXmppDelegateCenter::m_picDelegate;
    else if constexpr (std::is_same_v<Family, RVCustomIqProtocol>)
        return &imXmppDelegateCenter::m_customIqDelegate;
    else {
        // The last family is asserted instead of tested, so a family without a branch of its own
        // stops the build here and cannot land in another family's slot.
        static_assert(std::is_same_v<Family, RVVersionControlProtocol>);
        return &imXmppDelegateCenter::m_versionCtrlDelegate;
    }
}

// Params come from the operation and Args from the call, so the two need not be the same types;
// values are converted when the operation is called. The tuple stores values, not references:
// moved arguments are moved in, plain numbers copied. post() takes a std::function, so whatever is
// captured must be copyable. The bare `this` relies on the centre living as long as the process.
template <class Family, class... Params, class... Args>
void imXmppDelegateCenter::raise(RVEvent event, void (Family::*op)(Params...), Args&&... args) {
    // Objects are shared, texts, lists and numbers copied; the closure keeps
    // them until it has run on the main thread.
    post([this, event, op, captured = std::make_tuple(std::forward<Args>(args)...)] {
        // The slot as it is now, on the main thread, not as it was raised.
        const std::shared_ptr<Family> delegate = readSlot(this->*slotOf<Family>());
        // The strong reference lasts until the closure ends, so a delegate that empties its own
        // slot inside the callback is not destroyed under its own feet.
        if (!delegate || !delegate->respondsTo(event)) return;
        // The operation sees the captured values as const; a parameter taken by value gets its own
        // copy here.
        std::apply([&](const auto&... values) { ((*delegate).*op)(values...); }, captured);
    });
}

// ---- slots ----

#define KX_DELEGATE_SLOT(Family, getter, setter, field)                                      \
    std::shared_ptr<Family> imXmppDelegateCenter::getter() const { return readSlot(field); } \
    void imXmppDelegateCenter::setter(const std::shared_ptr<Family>& delegate) { writeSlot(field, delegate); }

// The field named in each of these lines must be the one slotOf() gives for the same family;
// otherwise setters would fill one slot while deliveries read another. A getter's result may be
// null and may differ from one call to the next, so a caller keeps the pointer it tested instead
// of asking twice.
KX_DELEGATE_SLOT(RVAppProtocol, appDelegate, setAppDelegate, m_appDelegate)
KX_DELEGATE_SLOT(RVLoginProtocol, loginDelegate, setLoginDelegate, m_loginDelegate)
KX_DELEGATE_SLOT(RVReConnProtocol, reconnDelegate, setReconnDelegate, m_reconnDelegate)
KX_DELEGATE_SLOT(RVDisconnectProtocol, diconnDelegate, setDiconnDelegate, m_diconnDelegate)
KX_DELEGATE_SLOT(RVLoggerProtocol, loggerDelegate, setLoggerDelegate, m_loggerDelegate)
KX_DELEGATE_SLOT(RVVCardProtocol, vcardDelegate, setVcardDelegate, m_vcardDelegate)
KX_DELEGATE_SLOT(RVRosterProtocol, rosterDelegate, setRosterDelegate, m_rosterDelegate)
KX_DELEGATE_SLOT(RVGroupProtocol, groupDelegate, setGroupDelegate, m_groupDelegate)
KX_DELEGATE_SLOT(RVDiscussProtocol, discussDelegate, setDiscussDelegate, m_discussDelegate)
KX_DELEGATE_SLOT(RVMessageProtocol, messageDelegate, setMessageDelegate, m_messageDelegate)
KX_DELEGATE_SLOT(RVPicNotifyProtocol, picDelegate, setPicDelegate, m_picDelegate)
KX_DELEGATE_SLOT(RVCustomIqProtocol, customIqDelegate, setCustomIqDelegate, m_customIqDelegate)
KX_DELEGATE_SLOT(RVVersionControlProtocol, versionCtrlDelegate, setVersionCtrlDelegate, m_versionCtrlDelegate)

#undef KX_DELEGATE_SLOT

// ---- events ----

void imXmppDelegateCenter::OnAppList(SAASAppNodeList apps) {
    // The enumerator and the member pointer must name the same operation: the delegate is asked
    // about the first, and the second is called. The compiler cannot tell a mismatched pair, so
    // check both when copying one of these bodies.
    raise(RVEvent::OnAppList, &RVAppProtocol::OnAppList, std::move(apps));
}
void imXmppDelegateCenter::OnVelaAppList(SAASAppNodeList apps) {
    raise(RVEvent::OnVelaAppList, &RVAppProtocol::OnVelaAppList, std::move(apps));
}

void imXmppDelegateCenter::LoginResult(int result) {
    raise(RVEvent::LoginResult, &RVLoginProtocol::LoginResult, result);
}
void imXmppDelegateCenter::onRealName(OptionalText name) {
    raise(RVEvent::onRealName, &RVLoginProtocol::onRealName, std::move(name));
}

// Without arguments the captured tuple is empty, and std::apply calls the operation with nothing.
void imXmppDelegateCenter::startReconnect() { raise(RVEvent::startReconnect, &RVReConnProtocol::startReconnect); }
void imXmppDelegateCenter::ReconnectFailed() { raise(RVEvent::ReconnectFailed, &RVReConnProtocol::ReconnectFailed); }
void imXmppDelegateCenter::ReconnectSuccess() { raise(RVEvent::ReconnectSuccess, &RVReConnProtocol::ReconnectSuccess); }

// Nothing is merged or filtered on the way: raising this twice gives the delegate two calls, each
// with its own reason.
void imXmppDelegateCenter::disconnected(int reason) {
    raise(RVEvent::disconnected, &RVDisconnectProtocol::disconnected, reason);
}

// A log line goes through post() like other events and so closes an open presence batch. Logging
// between presence changes would cut the batches down to single changes.
void imXmppDelegateCenter::HandleLogger(OptionalText text) {
    raise(RVEvent::HandleLogger, &RVLoggerProtocol::HandleLogger, std::move(text));
}

void imXmppDelegateCenter::OnVcard(std::shared_ptr<BaseNode> node) {
    raise(RVEvent::OnVcard, &RVVCardProtocol::OnVcard, std::move(node));
}
void imXmppDelegateCenter::OnVcardFailed(OptionalText jid, int error) {
    raise(RVEvent::OnVcardFailed, &RVVCardProtocol::OnVcardFailed, std::move(jid), error);
}

void imXmppDelegateCenter::OnRoster(BaseNodeList groups) {
    raise(RVEvent::OnRoster, &RVRosterProtocol::OnRoster, std::move(groups));
}
void imXmppDelegateCenter::OnRosterNew(platform::ObjectRef object) {
    raise(RVEvent::OnRosterNew, &RVRosterProtocol::OnRosterNew, std::move(object));
}
// Bypasses post(), which would close the very batch being filled. If 150 changes are raised before
// the main loop turns and no other event comes between, the 1st, 65th and 129th open a batch each,
// and three tasks carry 64, 64 and 22 changes.
void imXmppDelegateCenter::OnPresenceChange(std::shared_ptr<BaseNode> node, bool flush) {
    std::lock_guard lock(m_postMutex);
    if (m_openPresences) {
        m_openPresences->changes.emplace_back(std::move(node), flush);
        // A full batch is merely let go here. Its task was queued when it was opened and holds its
        // own reference, so the 64 changes are still delivered from their place in the queue.
        if (m_openPresences->changes.size() >= kPresenceBatchLimit) m_openPresences.reset();
        return;
    }
    auto batch = std::make_shared<PresenceBatch>();
    // A batch closes at this size, so the vector does not have to grow while the post mutex is
    // held.
    batch->changes.reserve(kPresenceBatchLimit);
    batch->changes.emplace_back(std::move(node), flush);
    m_openPresences = batch;
    // Queued with the first change and not when the batch is full, so a single change does not
    // wait for others. Later ones ride along at the place in the queue that the first one took.
    postLocked([this, batch] { deliverPresences(batch); });
}

// Takes the changes out under the lock and calls the delegate after it; a callback that raises an
// event needs m_postMutex itself and would otherwise block for good.
void imXmppDelegateCenter::deliverPresences(const std::shared_ptr<PresenceBatch>& batch) {
    std::vector<std::pair<std::shared_ptr<BaseNode>, bool>> changes;
    {
        // Closed from here on: a change raised while these are delivered
        // waits for a task of its own.
        std::lock_guard lock(m_postMutex);
        // The batch may have been closed long ago, by its limit or by another event, and a newer
        // one may be open now. The comparison leaves that newer batch open for further changes.
        if (m_openPresences == batch) m_openPresences.reset();
        // Closing and emptying happen under one lock, so no raiser can add a change to a batch
        // whose contents have already been taken.
        changes.swap(batch->changes);
    }
    for (const auto& [node, flush] : changes) {
        // The slot as it is now, as for every other event.
        const std::shared_ptr<RVRosterProtocol> delegate = readSlot(m_rosterDelegate);
        // Asked again for each change, since a callback may replace the delegate halfway: the
        // remaining changes then go to the new one, or are dropped if the slot is empty.
        if (delegate && delegate->respondsTo(RVEvent::OnPresenceChange)) delegate->OnPresenceChange(node, flush);
    }
}

// The closure shares the node and does not copy it. What the core changes in the object between
// the raise and the delivery is therefore visible to the delegate.
void imXmppDelegateCenter::OnGroupCreate(std::shared_ptr<GroupNode> group) {
    raise(RVEvent::OnGroupCreate, &RVGroupProtocol::OnGroupCreate, std::move(group));
}
void imXmppDelegateCenter::OnGroupList(GroupNodeList groups) {
    raise(RVEvent::OnGroupList, &RVGroupProtocol::OnGroupList, std::move(groups));
}
void imXmppDelegateCenter::OnGroupDetails(std::shared_ptr<GroupNode> group) {
    raise(RVEvent::OnGroupDetails, &RVGroupProtocol::OnGroupDetails, std::move(group));
}
void imXmppDelegateCenter::OnGroupNameModify(std::shared_ptr<GroupNode> group) {
    raise(RVEvent::OnGroupNameModify, &RVGroupProtocol::OnGroupNameModify, std::move(group));
}
void imXmppDelegateCenter::OnGroupPublicModify(std::shared_ptr<GroupNode> group) {
    raise(RVEvent::OnGroupPublicModify, &RVGroupProtocol::OnGroupPublicModify, std::move(group));
}
// The four texts have one type, so a swapped pair would compile without complaint. OnRefused and
// OnRemoved use the same order: group id, group name, then the inviter's id and nickname.
void imXmppDelegateCenter::OnInvited(OptionalText groupid, OptionalText groupname, OptionalText jidinviter,
                                     OptionalText nickinviter) {
    raise(RVEvent::OnInvited, &RVGroupProtocol::OnInvited, std::move(groupid), std::move(groupname),
          std::move(jidinviter), std::move(nickinviter));
}
void imXmppDelegateCenter::OnNewMember(std::shared_ptr<GroupNode> group, std::shared_ptr<GroupMember> memberNode) {
    raise(RVEvent::OnNewMember, &RVGroupProtocol::OnNewMember, std::move(group), std::move(memberNode));
}
void imXmppDelegateCenter::OnRefused(OptionalText groupid, OptionalText groupname, OptionalText jidinviter,
                                     OptionalText nickinviter) {
    raise(RVEvent::OnRefused, &RVGroupProtocol::OnRefused, std::move(groupid), std::move(groupname),
          std::move(jidinviter), std::move(nickinviter));
}
void imXmppDelegateCenter::OnRemoved(OptionalText groupid, OptionalText groupname, OptionalText jidinviter,
                                     OptionalText nickinviter) {
    raise(RVEvent::OnRemoved, &RVGroupProtocol::OnRemoved, std::move(groupid), std::move(groupname),
          std::move(jidinviter), std::move(nickinviter));
}
void imXmppDelegateCenter::OnNickModify(OptionalText groupid, OptionalText groupname, OptionalText jid,
                                        OptionalText newvalue) {
    raise(RVEvent::OnNickModify, &RVGroupProtocol::OnNickModify, std::move(groupid), std::move(groupname),
          std::move(jid), std::move(newvalue));
}
void imXmppDelegateCenter::OnRoleModify(OptionalText groupid, OptionalText groupname, OptionalText fromid,
                                        OptionalText fromnick, OptionalText toid, OptionalText tonick,
                                        OptionalText newrole) {
    // Seven texts of one type: group, then who made the change, then whom it concerns, then the
    // role. The order here must follow the protocol's operation, as the types cannot show a
    // mistake.
    raise(RVEvent::OnRoleModify, &RVGroupProtocol::OnRoleModify, std::move(groupid), std::move(groupname),
          std::move(fromid), std::move(fromnick), std::move(toid), std::move(tonick), std::move(newrole));
}
void imXmppDelegateCenter::OnMemberExit(std::shared_ptr<GroupNode> group, std::shared_ptr<GroupMember> memberNode) {
    raise(RVEvent::OnMemberExit, &RVGroupProtocol::OnMemberExit, std::move(group), std::move(memberNode));
}
void imXmppDelegateCenter::OnRecvSetModify(OptionalText groupid, OptionalText groupname, OptionalText jid,
                                           OptionalText newvalue) {
    raise(RVEvent::OnRecvSetModify, &RVGroupProtocol::OnRecvSetModify, std::move(groupid), std::move(groupname),
          std::move(jid), std::move(newvalue));
}
void imXmppDelegateCenter::OnGroupDroped(std::shared_ptr<GroupNode> group) {
    raise(RVEvent::OnGroupDroped, &RVGroupProtocol::OnGroupDroped, std::move(group));
}

void imXmppDelegateCenter::OnNewDiscussNode(std::shared_ptr<DiscussNode> discuss) {
    raise(RVEvent::OnNewDiscussNode, &RVDiscussProtocol::OnNewDiscussNode, std::move(discuss));
}
void imXmppDelegateCenter::OnDiscussList(DiscussNodeList discusses) {
    raise(RVEvent::OnDiscussList, &RVDiscussProtocol::OnDiscussList, std::move(discusses));
}
void imXmppDelegateCenter::OnDiscussDetails(std::shared_ptr<DiscussNode> discuss) {
    raise(RVEvent::OnDiscussDetails, &RVDiscussProtocol::OnDiscussDetails, std::move(discuss));
}
// Not the discussion twin of OnInvited in name alone: this one goes to the discussion slot and
// carries shared nodes, while OnInvited goes to the group slot and carries texts.
void imXmppDelegateCenter::OnInvite(std::shared_ptr<DiscussNode> discuss, std::shared_ptr<DiscussMember> inviter,
                                    std::shared_ptr<DiscussMember> invitee) {
    raise(RVEvent::OnInvite, &RVDiscussProtocol::OnInvite, std::move(discuss), std::move(inviter), std::move(invitee));
}
void imXmppDelegateCenter::OnTopicModified(std::shared_ptr<DiscussNode> discuss) {
    raise(RVEvent::OnTopicModified, &RVDiscussProtocol::OnTopicModified, std::move(discuss));
}
void imXmppDelegateCenter::OnRecvFlagModified(std::shared_ptr<DiscussNode> discuss) {
    raise(RVEvent::OnRecvFlagModified, &RVDiscussProtocol::OnRecvFlagModified, std::move(discuss));
}
void imXmppDelegateCenter::OnQuit(OptionalText discussid, OptionalText member) {
    raise(RVEvent::OnQuit, &RVDiscussProtocol::OnQuit, std::move(discussid), std::move(member));
}

// The message events share one slot, but the delegate is asked about each event separately, so it
// may answer some of them and leave out the others.
void imXmppDelegateCenter::OnMessageRecved(std::shared_ptr<ChatMessage> message) {
    raise(RVEvent::OnMessageRecved, &RVMessageProtocol::OnMessageRecved, std::move(message));
}
void imXmppDelegateCenter::OnDiscussMsgRecved(std::shared_ptr<ChatMessage> message) {
    raise(RVEvent::OnDiscussMsgRecved, &RVMessageProtocol::OnDiscussMsgRecved, std::move(message));
}
void imXmppDelegateCenter::OnGroupMsgRecved(std::shared_ptr<ChatMessage> message) {
    raise(RVEvent::OnGroupMsgRecved, &RVMessageProtocol::OnGroupMsgRecved, std::move(message));
}
void imXmppDelegateCenter::OnMailRecved(OptionalText sender, OptionalText topic, OptionalText mailid) {
    raise(RVEvent::OnMailRecved, &RVMessageProtocol::OnMailRecved, std::move(sender), std::move(topic),
          std::move(mailid));
}
void imXmppDelegateCenter::OnOfflinefileRecved(OptionalText jid, OptionalText fileName) {
    raise(RVEvent::OnOfflinefileRecved, &RVMessageProtocol::OnOfflinefileRecved, std::move(jid), std::move(fileName));
}

void imXmppDelegateCenter::OnHeadPicDownload(OptionalText id) {
    raise(RVEvent::OnHeadPicDownload, &RVPicNotifyProtocol::OnHeadPicDownload, std::move(id));
}
// An event of its own beside OnHeadPicDownload: raising one does not raise the other, and a
// delegate is asked about each separately.
void imXmppDelegateCenter::OnHeadPicDownloadPictype(OptionalText id, std::int64_t pictype) {
    raise(RVEvent::OnHeadPicDownloadPictype, &RVPicNotifyProtocol::OnHeadPicDownloadPictype, std::move(id), pictype);
}
void imXmppDelegateCenter::OnPicUpload(OptionalText picture, std::int64_t code) {
    raise(RVEvent::OnPicUpload, &RVPicNotifyProtocol::OnPicUpload, std::move(picture), code);
}
void imXmppDelegateCenter::OnPicDownload(OptionalText picture, OptionalText type, std::int64_t code) {
    raise(RVEvent::OnPicDownload, &RVPicNotifyProtocol::OnPicDownload, std::move(picture), std::move(type), code);
}

void imXmppDelegateCenter::OnUnReadMailNum(std::int64_t count) {
    raise(RVEvent::OnUnReadMailNum, &RVCustomIqProtocol::OnUnReadMailNum, count);
}

// A delegate that answers only one of the two update events is simply not called for the other.
void imXmppDelegateCenter::OnNoNeedUpdate() {
    raise(RVEvent::OnNoNeedUpdate, &RVVersionControlProtocol::OnNoNeedUpdate);
}
void imXmppDelegateCenter::OnNeedUpdate(OptionalText url, bool force) {
    raise(RVEvent::OnNeedUpdate, &RVVersionControlProtocol::OnNeedUpdate, std::move(url), force);
}
