// KXAppEventRouter: the handlers of the roster, presence, group, discussion
// and application-list events, and the hold-back of group events while the
// login window is in front.
#include <utility>

#include "app/chat/kxchatnotices.h"
#include "app/common/kxformat.h"
#include "app/common/kxshellmainwindow.h"
#include "app/common/kxtext.h"
#include "app/contacts/kxcontactsnotices.h"
#include "app/main/kxmainnotices.h"
#include "app/shell/kxappeventrouter.h"
#include "app/shell/kxappgroupservices.h"
#include "app/storage/kxstoragenotices.h"
#include "app/storage/services/kxservicecenter.h"
#include "core/bridge/globalconfig.h"
#include "core/bridge/xmppproxy.h"
#include "core/model/basenode.h"
#include "core/model/discussnode.h"
#include "core/model/groupmember.h"
#include "core/model/groupnode.h"
#include "core/model/saasappnode.h"
#include "platform/mainloop.h"
#include "platform/notice.h"

namespace {

// Turns the core's roster, group, discussion and application events into notices and alerts. A
// list event first replaces the matching list in the service centre and then posts a notice
// without the list, so whoever handles it finds the new list there. Group events that raise an
// alert go through holdBackGroupEvent(), which queues them while the login window is in front;
// drainHeldGroupEvents() later runs them in the order they came. Work put off to a later turn that
// needs the router checks m_alive first, and group lookups go through groupServices(), which the
// environment can replace. Absent texts from the core become empty strings on the way.
std::string kxRosterText(const std::optional<std::string>& text) { return text.value_or(std::string()); }

// Keeps no state: each call asks XmppProxy::instance() afresh, so one object can serve the whole
// process.
class KXRosterProxyServices final : public KXAppGroupServices {
public:
    std::shared_ptr<GroupNode> findGroup(const std::string& groupId) override {
        return XmppProxy::instance()->findGroup(groupId);
    }
    std::shared_ptr<BaseNode> findUserNode(const std::string& jid) override {
        return XmppProxy::instance()->findUserNode(jid);
    }
    std::shared_ptr<DiscussNode> findDiscussion(const std::string& discussId) override {
        return XmppProxy::instance()->findDiscussion(discussId);
    }
    void answerGroupInvitation(const std::string& groupId, const std::string& groupName, const std::string& inviterJid,
                               const std::string& inviterNick, bool accept) override {
        XmppProxy::instance()->answerGroupInvitation(groupId, groupName, inviterJid, inviterNick, accept);
    }
};

// The department shown for a contact: the last part of its first
// organisation path.
std::string kxRosterDepartment(const std::shared_ptr<BaseNode>& node) {
    // A contact that is not cached comes in as null and simply has no department.
    if (!node) return std::string();
    const std::vector<std::string> paths = node->showGroups();
    if (paths.empty()) return std::string();
    const std::string& first = paths.front();
    // With "HQ/Sales/East" the last slash is at 8 and substr(9) gives "East"; "Sales" has no slash
    // and is returned whole. A path ending in a slash gives an empty string, since substr()
    // accepts a start equal to the length.
    const std::size_t slash = first.rfind('/');
    return slash == std::string::npos ? first : first.substr(slash + 1);
}

}  // namespace

KXAppGroupServices& KXAppGroupServices::proxyServices() {
    // Built on the first call and kept until the process exits, so the reference handed out stays
    // valid for callers that hold on to it.
    static KXRosterProxyServices services;
    return services;
}

KXAppGroupServices& KXAppEventRouter::groupServices() const {
    return m_env.groupServices ? *m_env.groupServices : KXAppGroupServices::proxyServices();
}

// Compares user names, not whole jids: the jid is cut down with jidToUser() first. With nobody
// signed in the answer is false for every jid; without the check for an empty user, a jid that
// yields no user part would count as the user's own.
bool KXAppEventRouter::isSignedInUser(const std::optional<std::string>& jid) const {
    if (!jid || jid->empty()) return false;
    const std::string user = serviceCenter().currentLoginUserName();
    return !user.empty() && GlobalConfig::jidToUser(*jid) == user;
}

// ---- hold-back ----

void KXAppEventRouter::holdBackGroupEvent(std::function<void()> event) {
    // An event runs at once only when nothing is waiting either. If two events are still held
    // after the login window has gone, a third one joins them as the last instead of overtaking
    // them. Nothing here starts the queue moving again, so drainHeldGroupEvents() has to be called
    // once the login window is out of the way.
    if (!loginWindowInFront() && m_heldGroupEvents.empty()) {
        event();
        return;
    }
    m_heldGroupEvents.push_back(std::move(event));
}

void KXAppEventRouter::drainHeldGroupEvents() {
    // An event may lead back here while it runs. The inner call returns at once and the outer loop
    // goes on, so no later event starts in the middle of an earlier one through this path.
    if (m_drainingHeldGroupEvents) return;
    m_drainingHeldGroupEvents = true;
    // The window is checked again before every event: if the login window comes back halfway, the
    // rest stay queued for the next drain.
    while (!m_heldGroupEvents.empty() && !loginWindowInFront()) {
        // Taken out of the queue before it runs, because the event may itself add to the queue.
        std::function<void()> event = std::move(m_heldGroupEvents.front());
        m_heldGroupEvents.pop_front();
        event();
    }
    m_drainingHeldGroupEvents = false;
}

// ---- roster and presence ----

void KXAppEventRouter::OnRoster(const std::vector<std::shared_ptr<BaseNode>>& groups) {
    serviceCenter().customcontent = groups;
    platform::postOnMainThread(KXContactListDidChange{});
}

// Gathers presence changes so that a burst costs one turn of the main loop and one notice per
// node. For changes to A, B and A again before that turn, A is queued and schedules the turn, B is
// only queued, and the second A is dropped; the turn then announces A and B in that order.
void KXAppEventRouter::OnPresenceChange(const std::shared_ptr<BaseNode>& node, bool flush) {
    std::weak_ptr<bool> alive = m_alive.weak();
    // The two presence containers have no lock and are touched on the main thread only; a call
    // from another thread posts itself there. The closure holds the node by shared pointer, so it
    // lives until then.
    if (!platform::MainLoop::instance().isMainThread()) {
        platform::MainLoop::instance().post([this, alive, node, flush] {
            if (!alive.expired()) OnPresenceChange(node, flush);
        });
        return;
    }
    // The set knows nodes by address alone. The vector beside it owns them, so an address cannot
    // be reused by another node while it is in the set; both must be filled and emptied together.
    if (!m_changedPresenceSet.insert(node.get()).second) return;
    m_changedPresences.push_back(node);
    // Only the first node of a batch schedules the turn; later ones find it already on its way.
    if (m_changedPresences.size() > 1) return;
    platform::MainLoop::instance().post([this, alive] {
        if (alive.expired()) return;
        std::vector<std::shared_ptr<BaseNode>> changed;
        // Both containers are emptied before anything is announced, so a change reported from then
        // on starts a batch of its own, with its own turn.
        changed.swap(m_changedPresences);
        m_changedPresenceSet.clear();
        for (const auto& each : changed) platform::postOnMainThread(KXNodePresenceDidChange{each});
    });
}

// ---- groups ----

void KXAppEventRouter::OnGroupList(const std::vector<std::shared_ptr<GroupNode>>& groups) {
    serviceCenter().grouplist = groups;
    platform::postOnMainThread(KXGroupListDidChange{});
}

void KXAppEventRouter::OnGroupDetails(const std::shared_ptr<GroupNode>& group) {
    platform::postOnMainThread(KXGroupMembersDidArrive{group});
}

void KXAppEventRouter::OnInvited(const std::optional<std::string>& groupid, const std::optional<std::string>& groupname,
                                 const std::optional<std::string>& jidinviter,
                                 const std::optional<std::string>& nickinviter) {
    const std::string id = kxRosterText(groupid), name = kxRosterText(groupname);
    const std::string inviter = kxRosterText(jidinviter), nick = kxRosterText(nickinviter);
    // Without a group there is nothing to join and no one to answer.
    if (id.empty()) return;
    // The event may wait a long time behind the login window, so it holds copies of the texts and
    // nothing of the caller's.
    holdBackGroupEvent([this, id, name, inviter, nick] {
        const std::string text = KXFormat::format(kxText("%@ invit you join %@, are you agree?"), {nick, name});
        std::weak_ptr<bool> alive = m_alive.weak();
        // "disagree" is the default button: Return refuses.
        systemAlert(text, kxText("agree"), kxText("disagree"), [this, alive, id, name, inviter, nick](int code) {
            if (alive.expired()) return;
            // Code 0 is "agree". Every other code is sent as a refusal, so the inviter is answered
            // either way, but only an acceptance asks for the groups to be refreshed.
            const bool accept = code == 0;
            groupServices().answerGroupInvitation(id, name, inviter, nick, accept);
            if (accept) platform::postOnMainThread(KXGroupItemNeedReflush{});
        });
    });
}

void KXAppEventRouter::OnRemoved(const std::optional<std::string>& groupid, const std::optional<std::string>& groupname,
                                 const std::optional<std::string>&, const std::optional<std::string>&) {
    const std::string id = kxRosterText(groupid), name = kxRosterText(groupname);
    if (id.empty()) return;  // no group to leave
    // The alert and the quit notice are held back together: until the login window has gone, the
    // group is not reported as left. OnGroupDroped() differs in this.
    holdBackGroupEvent([this, id, name] {
        systemAlert(KXFormat::format(kxText("You are the administrator removed group %@"), {name}), std::string(),
                    kxText("OK"), nullptr);
        m_alive.postWhileAlive([id] { platform::postOnMainThread(KXGroupDidQuit{id}); });
    });
}

void KXAppEventRouter::OnGroupDroped(const std::shared_ptr<GroupNode>& group) {
    if (!group) return;
    const std::string id = kxRosterText(group->groupid()), name = kxRosterText(group->groupname());
    // The quit notice does not wait for the login window; only the alert does. Both closures use
    // copied texts, so neither needs the group node later.
    m_alive.postWhileAlive([id] { platform::postOnMainThread(KXGroupDidQuit{id}); });
    holdBackGroupEvent([this, name] {
        systemAlert(KXFormat::format(kxText("group %@ droped"), {name}), std::string(), kxText("OK"), nullptr);
    });
}

void KXAppEventRouter::OnNewMember(const std::shared_ptr<GroupNode>& group, const std::shared_ptr<GroupMember>&) {
    if (!group) return;
    platform::postOnMainThread(KXGroupItemNeedReflush{kxRosterText(group->groupid())});
}

void KXAppEventRouter::OnMemberExit(const std::shared_ptr<GroupNode>& group,
                                    const std::shared_ptr<GroupMember>& memberNode) {
    if (!group) return;
    const std::string id = kxRosterText(group->groupid());
    // An exit that names no member is taken as the user's own: the whole group is reported as
    // left.
    if (!memberNode) {
        platform::postOnMainThread(KXGroupDidQuit{id});
        return;
    }
    const std::optional<std::string> member = memberNode->jid();
    m_alive.postWhileAlive([this, id, member] {
        // Decided when the posted closure runs, against the user signed in at that moment. With
        // nobody signed in the group is only refreshed.
        if (isSignedInUser(member))
            platform::postOnMainThread(KXGroupDidQuit{id});
        else
            platform::postOnMainThread(KXGroupItemNeedReflush{id});
    });
}

void KXAppEventRouter::OnRoleModify(const std::optional<std::string>& groupid,
                                    const std::optional<std::string>& groupname,
                                    const std::optional<std::string>& fromid,
                                    const std::optional<std::string>& fromnick, const std::optional<std::string>& toid,
                                    const std::optional<std::string>&, const std::optional<std::string>& newrole) {
    // The values stay optional here, because showRoleChange() stores the new role in the group as
    // it came, absent or not.
    holdBackGroupEvent([this, groupid, groupname, fromid, fromnick, toid, newrole] {
        showRoleChange(groupid, groupname, fromid, fromnick, toid, newrole);
    });
}

// Brings the cached group's role up to date and tells the user about a change of their own role.
// The alert depends on the old role as well as the new one, so the cached role has to be read
// before it is overwritten.
void KXAppEventRouter::showRoleChange(const std::optional<std::string>& groupid,
                                      const std::optional<std::string>& groupname,
                                      const std::optional<std::string>& fromid,
                                      const std::optional<std::string>& fromnick,
                                      const std::optional<std::string>& toid,
                                      const std::optional<std::string>& newrole) {
    const std::string role = kxRosterText(newrole);
    // Null when the group is not cached. Becoming administrator or owner is still announced then;
    // the "member" alert and the role updates are left out.
    const std::shared_ptr<GroupNode> group = groupServices().findGroup(kxRosterText(groupid));
    if (!isSignedInUser(toid)) {
        // Someone else's role changed. When that someone became the owner
        // while the user owned the group, the user handed it on and is now
        // a member.
        if (role == "owner" && group && group->role() == std::optional<std::string>("owner"))
            group->setRole(std::string("member"));
        return;
    }
    const std::string name = kxRosterText(groupname);
    std::string text;
    if (role == "admin") {
        text = KXFormat::format(kxText("You have become the group [ %@ ]administrator"), {name});
    } else if (role == "owner") {
        // The department is that of the previous owner. When that contact is not cached, the
        // brackets in the text stay empty.
        const std::string department = kxRosterDepartment(groupServices().findUserNode(kxRosterText(fromid)));
        text = KXFormat::format(kxText("%@ (%@) transfer of group %@ ownership to your"),
                                {kxRosterText(fromnick), department, name});
    } else if (role == "member" && group && group->role() == std::optional<std::string>("admin")) {
        // Only a step down from "admin" is announced. An owner who becomes a member gets no alert.
        text = KXFormat::format(kxText("You have been cancelled group [ %@ ]administrator"), {name});
    }
    // Must come after the comparison above. With "admin" cached and "member" arriving, the alert
    // text is made and the role becomes "member"; the same event a second time finds "member" and
    // stays silent.
    if (group) group->setRole(newrole);
    if (!text.empty()) systemAlert(text, std::string(), kxText("OK"), nullptr);
}

void KXAppEventRouter::OnGroupNameModify(const std::shared_ptr<GroupNode>& group) {
    if (!group) return;
    // The name is shown in more than one place, so the group's item and the tool box are each
    // told.
    platform::postOnMainThread(KXGroupItemNeedReflush{kxRosterText(group->groupid())});
    platform::postOnMainThread(KXReflushToolBox{});
}

void KXAppEventRouter::OnGroupPublicModify(const std::shared_ptr<GroupNode>& group) { OnGroupNameModify(group); }

// ---- discussions ----

void KXAppEventRouter::OnDiscussList(const std::vector<std::shared_ptr<DiscussNode>>& discusses) {
    serviceCenter().discusslist = discusses;
    platform::postOnMainThread(KXGroupListDidChange{});
}

void KXAppEventRouter::OnDiscussDetails(const std::shared_ptr<DiscussNode>& discuss) {
    platform::postOnMainThread(KXDiscussMembersDidArrive{discuss});
}

// The notice carries no id, so the new discussion itself is not passed on.
void KXAppEventRouter::OnNewDiscussNode(const std::shared_ptr<DiscussNode>&) {
    platform::postOnMainThread(KXGroupItemNeedReflush{});
}

void KXAppEventRouter::OnQuit(const std::optional<std::string>& discussid, const std::optional<std::string>& member) {
    // The user's own exit goes to the environment's discussDidQuit and posts no notice from here;
    // anyone else's exit only refreshes the discussion's item.
    if (isSignedInUser(member)) {
        if (m_env.discussDidQuit) m_env.discussDidQuit(kxRosterText(discussid));
    } else {
        platform::postOnMainThread(KXGroupItemNeedReflush{kxRosterText(discussid)});
    }
}

void KXAppEventRouter::OnTopicModified(const std::shared_ptr<DiscussNode>& discuss) {
    if (!discuss) return;
    platform::postOnMainThread(KXGroupItemNeedReflush{kxRosterText(discuss->discussid())});
    platform::postOnMainThread(KXReflushToolBox{});
}

// ---- application lists ----

// The applications tab shows a list again whenever the core reports it (a
// slow answer, a reconnection).
void KXAppEventRouter::OnAppList(const std::vector<std::shared_ptr<SAASAppNode>>& apps) {
    serviceCenter().applist = apps;
    platform::postOnMainThread(KXAppListDidLoad{});
}

void KXAppEventRouter::OnVelaAppList(const std::vector<std::shared_ptr<SAASAppNode>>& apps) {
    // Kept apart from applist, with a notice of its own, so one list arriving never replaces the
    // other.
    serviceCenter().appVelalist = apps;
    platform::postOnMainThread(KXVelaAppListDidLoad{});
}
