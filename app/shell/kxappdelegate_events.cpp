// KXAppDelegate's handlers of the core's events and of the update alert,
// each a forward to the part that does the work: KXAppEventRouter
// (kxappeventrouter.h), which turns the events into the rooms' notices, or
// KXAppUpdateCheck. The event centre does not call them: the router
// registers a receiver of its own (installProtocolsDelegate), which calls
// the router directly; these keep the delegate's interface, which its tests
// drive.
#include "app/common/kxformat.h"
#include "app/shell/kxappdelegate.h"
#include "app/shell/kxappeventrouter.h"
#include "app/shell/kxappupdatecheck.h"

// Calls on the delegate and events from the core meet in the same m_eventRouter methods, so a
// change there shows on both paths. Nothing is checked, converted or queued at this level: null
// nodes, absent texts and unknown codes reach the router as they came, and the router decides what
// they mean. Calls run on the caller's thread; where a thread matters, the router does the hop.
// m_eventRouter and m_updateCheck must exist before the first call that uses them.
void KXAppDelegate::installProtocolsDelegate() { m_eventRouter->installProtocolsDelegate(); }

void KXAppDelegate::uninstallProtocolsDelegate() { m_eventRouter->uninstallProtocolsDelegate(); }

// Needs no router instance: the class function looks the text up from the code.
std::string KXAppDelegate::reasonDescription(int code) { return KXAppEventRouter::reasonDescription(code); }

// The same formatter writes the size in the offline file line of KXAppEventRouter::messageRecord,
// so sizes read alike in both places.
std::string KXAppDelegate::fileSizeText(std::uint64_t n) { return kxFileSizeText(n); }

// Goes straight to the update check, without passing through the router; the button code is handed
// on unread.
void KXAppDelegate::alertEnded(int returnCode) { m_updateCheck->alertEnded(returnCode); }

bool KXAppDelegate::isAutoCheckUpdate() const { return m_updateCheck->isAutoCheckUpdate(); }

// The reason decides the course in the router: the user's own sign-out ends quietly, a failed
// sign-in goes back to the login window, and a signed-in user gets either a retry or an alert.
void KXAppDelegate::disconnected(int reason) { m_eventRouter->disconnected(reason); }

// Sets bit 8 of the shared status through the router; while it is set, a further disconnected call
// does not arm new retries.
void KXAppDelegate::startReconnect() { m_eventRouter->startReconnect(); }

// Not the same as onReconnectFailed: this one goes through the router, which first stops the login
// test timer, then runs the availability part's onReconnectFailed on the main thread and posts the
// notice.
void KXAppDelegate::ReconnectFailed() { m_eventRouter->ReconnectFailed(); }

// Takes the same route as ReconnectFailed and ends in the availability part's onReconnectSuccess.
void KXAppDelegate::ReconnectSuccess() { m_eventRouter->ReconnectSuccess(); }

// The three message handlers differ in the chat type the router gives the record; a null message
// is dropped there.
void KXAppDelegate::OnMessageRecved(const std::shared_ptr<ChatMessage>& message) {
    m_eventRouter->OnMessageRecved(message);
}

void KXAppDelegate::OnDiscussMsgRecved(const std::shared_ptr<ChatMessage>& message) {
    m_eventRouter->OnDiscussMsgRecved(message);
}

void KXAppDelegate::OnGroupMsgRecved(const std::shared_ptr<ChatMessage>& message) {
    m_eventRouter->OnGroupMsgRecved(message);
}

// Absent texts become empty strings in the notice, so its receivers cannot tell a missing topic
// from an empty one.
void KXAppDelegate::OnMailRecved(const std::optional<std::string>& sender, const std::optional<std::string>& topic,
                                 const std::optional<std::string>& mailid) {
    m_eventRouter->OnMailRecved(sender, topic, mailid);
}

void KXAppDelegate::OnOfflinefileRecved(const std::optional<std::string>& jid,
                                        const std::optional<std::string>& fileName) {
    m_eventRouter->OnOfflinefileRecved(jid, fileName);
}

// The router answers pictype 0 to 3, each with its own notice, and ignores other values.
void KXAppDelegate::OnHeadPicDownload(const std::optional<std::string>& id, std::int64_t pictype) {
    m_eventRouter->OnHeadPicDownload(id, pictype);
}

void KXAppDelegate::OnPicDownload(const std::optional<std::string>& picture, const std::optional<std::string>& type,
                                  std::int64_t code) {
    m_eventRouter->OnPicDownload(picture, type, code);
}

// A vCard is announced with the notice for a changed node, KXNodePresenceDidChange.
void KXAppDelegate::OnVcard(const std::shared_ptr<BaseNode>& node) { m_eventRouter->OnVcard(node); }

void KXAppDelegate::OnNeedUpdate(const std::optional<std::string>& address, bool force) {
    m_eventRouter->OnNeedUpdate(address, force);
}

void KXAppDelegate::OnNoNeedUpdate() { m_eventRouter->OnNoNeedUpdate(); }

void KXAppDelegate::OnRoster(const std::vector<std::shared_ptr<BaseNode>>& groups) { m_eventRouter->OnRoster(groups); }

void KXAppDelegate::OnPresenceChange(const std::shared_ptr<BaseNode>& node, bool flush) {
    m_eventRouter->OnPresenceChange(node, flush);
}

void KXAppDelegate::OnGroupList(const std::vector<std::shared_ptr<GroupNode>>& groups) {
    m_eventRouter->OnGroupList(groups);
}

void KXAppDelegate::OnGroupDetails(const std::shared_ptr<GroupNode>& group) { m_eventRouter->OnGroupDetails(group); }

// The four texts share one type, so swapping two of them would still compile; keep the order the
// same here, in the receiver and in the router.
void KXAppDelegate::OnInvited(const std::optional<std::string>& groupid, const std::optional<std::string>& groupname,
                              const std::optional<std::string>& jidinviter,
                              const std::optional<std::string>& nickinviter) {
    m_eventRouter->OnInvited(groupid, groupname, jidinviter, nickinviter);
}

void KXAppDelegate::OnRemoved(const std::optional<std::string>& groupid, const std::optional<std::string>& groupname,
                              const std::optional<std::string>& jidinviter,
                              const std::optional<std::string>& nickinviter) {
    m_eventRouter->OnRemoved(groupid, groupname, jidinviter, nickinviter);
}

void KXAppDelegate::OnGroupDroped(const std::shared_ptr<GroupNode>& group) { m_eventRouter->OnGroupDroped(group); }

void KXAppDelegate::OnNewMember(const std::shared_ptr<GroupNode>& group,
                                const std::shared_ptr<GroupMember>& memberNode) {
    m_eventRouter->OnNewMember(group, memberNode);
}

void KXAppDelegate::OnMemberExit(const std::shared_ptr<GroupNode>& group,
                                 const std::shared_ptr<GroupMember>& memberNode) {
    m_eventRouter->OnMemberExit(group, memberNode);
}

// Seven texts of one type: the member who made the change comes before the one it applies to, and
// the new role comes last.
void KXAppDelegate::OnRoleModify(const std::optional<std::string>& groupid, const std::optional<std::string>& groupname,
                                 const std::optional<std::string>& fromid, const std::optional<std::string>& fromnick,
                                 const std::optional<std::string>& toid, const std::optional<std::string>& tonick,
                                 const std::optional<std::string>& newrole) {
    m_eventRouter->OnRoleModify(groupid, groupname, fromid, fromnick, toid, tonick, newrole);
}

void KXAppDelegate::OnGroupNameModify(const std::shared_ptr<GroupNode>& group) {
    m_eventRouter->OnGroupNameModify(group);
}

void KXAppDelegate::OnGroupPublicModify(const std::shared_ptr<GroupNode>& group) {
    m_eventRouter->OnGroupPublicModify(group);
}

void KXAppDelegate::OnDiscussList(const std::vector<std::shared_ptr<DiscussNode>>& discusses) {
    m_eventRouter->OnDiscussList(discusses);
}

void KXAppDelegate::OnDiscussDetails(const std::shared_ptr<DiscussNode>& discuss) {
    m_eventRouter->OnDiscussDetails(discuss);
}

void KXAppDelegate::OnNewDiscussNode(const std::shared_ptr<DiscussNode>& discuss) {
    m_eventRouter->OnNewDiscussNode(discuss);
}

void KXAppDelegate::OnQuit(const std::optional<std::string>& discussid, const std::optional<std::string>& member) {
    m_eventRouter->OnQuit(discussid, member);
}

void KXAppDelegate::OnTopicModified(const std::shared_ptr<DiscussNode>& discuss) {
    m_eventRouter->OnTopicModified(discuss);
}

void KXAppDelegate::OnAppList(const std::vector<std::shared_ptr<SAASAppNode>>& apps) { m_eventRouter->OnAppList(apps); }

void KXAppDelegate::OnVelaAppList(const std::vector<std::shared_ptr<SAASAppNode>>& apps) {
    m_eventRouter->OnVelaAppList(apps);
}
