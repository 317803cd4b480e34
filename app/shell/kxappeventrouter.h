#pragma once
// The router of the core's events: the receiver the event centre holds for
// eleven families (all but login and custom query), which turns
// disconnections, reconnections, received messages, mail, offline files,
// pictures, vCards, the roster, presences, groups, discussions and the
// application lists into the rooms' notices, alerts and the reconnection
// cycle's steps.
//
// Received messages: while the login window is the main window and the
// main window, whose controller stores them, is not made yet (the first
// sign-in, until its hand-over), they are held and then announced in
// arrival order, so the lines of a sign-in's first moments are stored too
// (their receipts wait for the history). Group events that come while the
// login window is in front wait likewise until it has gone. Presence
// changes come in batches; each node a batch changed is told
// (KXNodePresenceDidChange) once, on the next turn, in the order of its
// first change, with the state it has then. The application delegate owns
// one and keeps the handlers as forwards.
//
// Main thread: the event centre delivers the core's events there too.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/common/kxalivetoken.h"

class KXAppAvailability;
class KXAppCoreDelegate;
class KXAppGroupServices;
class KXAppUpdateCheck;
class KXLoginWindow;
class KXMessageData;
class KXServiceCenter;
class KXShellAlerts;
class KXShellMainWindow;
class BaseNode;
class GroupNode;
class GroupMember;
class DiscussNode;
class SAASAppNode;
class ChatMessage;
class FileMessageObject;

class KXAppEventRouter {
public:
    // What the router works with. Every pointer is not owned and outlives
    // the router; null ones fall back to the process's own (the service
    // centre, the core's proxy) or to nothing (no alerts); empty functions
    // answer no window and do nothing.
    struct Environment {
        KXServiceCenter* serviceCenter = nullptr;
        KXShellAlerts* alerts = nullptr;
        // Group look-ups and invitation answers.
        KXAppGroupServices* groupServices = nullptr;
        // The reconnection cycle the connection events drive.
        KXAppAvailability* availability = nullptr;
        // Answers the update check's questions.
        KXAppUpdateCheck* updateCheck = nullptr;
        // The login window while it is the main window.
        std::function<KXLoginWindow*()> mainWin;
        // The main window's controller, once made.
        std::function<KXShellMainWindow*()> mainWindowController;
        // The first sign-in runs: the main window, which stores received
        // messages, is still to be made.
        std::function<bool()> mainWindowToBeMade;
        // The delegate's record of the connection's course; may be null.
        std::int64_t* status = nullptr;
        // A system message on a later main-loop turn; right answers 1,
        // left 0.
        std::function<void(const std::string&, const std::string&, const std::string&, std::function<void(int)>)>
            systemAlert;
        // The signed-in user left a discussion (KXDiscussDidQuit).
        std::function<void(const std::string&)> discussDidQuit;
    };

    explicit KXAppEventRouter(Environment environment);
    ~KXAppEventRouter();
    KXAppEventRouter(const KXAppEventRouter&) = delete;
    KXAppEventRouter& operator=(const KXAppEventRouter&) = delete;

    // Makes this router the receiver of eleven of the event centre's
    // families. The centre holds them weakly; the receiver lives as long as
    // this router.
    void installProtocolsDelegate();
    void uninstallProtocolsDelegate();
    // The text of an offline reason code (7: empty).
    static std::string reasonDescription(int code);

    void disconnected(int reason);
    void startReconnect();
    void ReconnectFailed();
    void ReconnectSuccess();

    void OnMessageRecved(const std::shared_ptr<ChatMessage>& message);
    void OnDiscussMsgRecved(const std::shared_ptr<ChatMessage>& message);
    void OnGroupMsgRecved(const std::shared_ptr<ChatMessage>& message);
    void OnMailRecved(const std::optional<std::string>& sender, const std::optional<std::string>& topic,
                      const std::optional<std::string>& mailid);
    void OnOfflinefileRecved(const std::optional<std::string>& jid, const std::optional<std::string>& fileName);
    void OnHeadPicDownload(const std::optional<std::string>& id, std::int64_t pictype);
    void OnPicDownload(const std::optional<std::string>& picture, const std::optional<std::string>& type,
                       std::int64_t code);
    void OnVcard(const std::shared_ptr<BaseNode>& node);
    void OnNeedUpdate(const std::optional<std::string>& address, bool force);
    void OnNoNeedUpdate();

    // The record of a received message (chatType 0 one-to-one, 1
    // discussion, 2 group); an offline file gets its download address and
    // the notice text. An unreadable send time dates it `received`.
    static std::shared_ptr<KXMessageData> messageRecord(const ChatMessage& message, std::uint64_t chatType,
                                                        const std::string& offlinePassword,
                                                        double receivedSecondsSinceReference);
    // The name shown for the sender of a received record, whatever name the
    // record carries: a contact's roster name; else, in a group or a
    // discussion, the member's name the service lists; else the name the
    // record carries marked as a stranger's (kxsendername.h).
    std::string senderName(const KXMessageData& record) const;
    // "http://host[:port]/?ver=..&check=..&fid=..[&suffix=..]" with every
    // value percent-encoded; nullopt when the address is not a host with
    // an optional port.
    static std::optional<std::string> offlineFileDownloadAddress(const FileMessageObject& file,
                                                                 const std::string& offlinePassword);

    void OnRoster(const std::vector<std::shared_ptr<BaseNode>>& groups);
    void OnPresenceChange(const std::shared_ptr<BaseNode>& node, bool flush);
    void OnGroupList(const std::vector<std::shared_ptr<GroupNode>>& groups);
    void OnGroupDetails(const std::shared_ptr<GroupNode>& group);
    void OnInvited(const std::optional<std::string>& groupid, const std::optional<std::string>& groupname,
                   const std::optional<std::string>& jidinviter, const std::optional<std::string>& nickinviter);
    void OnRemoved(const std::optional<std::string>& groupid, const std::optional<std::string>& groupname,
                   const std::optional<std::string>& jidinviter, const std::optional<std::string>& nickinviter);
    void OnGroupDroped(const std::shared_ptr<GroupNode>& group);
    void OnNewMember(const std::shared_ptr<GroupNode>& group, const std::shared_ptr<GroupMember>& memberNode);
    void OnMemberExit(const std::shared_ptr<GroupNode>& group, const std::shared_ptr<GroupMember>& memberNode);
    void OnRoleModify(const std::optional<std::string>& groupid, const std::optional<std::string>& groupname,
                      const std::optional<std::string>& fromid, const std::optional<std::string>& fromnick,
                      const std::optional<std::string>& toid, const std::optional<std::string>& tonick,
                      const std::optional<std::string>& newrole);
    void OnGroupNameModify(const std::shared_ptr<GroupNode>& group);
    void OnGroupPublicModify(const std::shared_ptr<GroupNode>& group);
    void OnDiscussList(const std::vector<std::shared_ptr<DiscussNode>>& discusses);
    void OnDiscussDetails(const std::shared_ptr<DiscussNode>& discuss);
    void OnNewDiscussNode(const std::shared_ptr<DiscussNode>& discuss);
    void OnQuit(const std::optional<std::string>& discussid, const std::optional<std::string>& member);
    void OnTopicModified(const std::shared_ptr<DiscussNode>& discuss);
    void OnAppList(const std::vector<std::shared_ptr<SAASAppNode>>& apps);
    void OnVelaAppList(const std::vector<std::shared_ptr<SAASAppNode>>& apps);

    // Whether the login window is still what the user sees.
    bool loginWindowInFront() const;
    // The messages received before the main window was made, in arrival
    // order (once there is a main window).
    void announceHeldMessages();
    // The group events held back while the login window was in front, in
    // arrival order (once it has gone).
    void drainHeldGroupEvents();
    // Group events held back while the login window is in front.
    std::size_t heldGroupEventCount() const { return m_heldGroupEvents.size(); }
    // Received messages held back until the main window (which stores them)
    // is made.
    std::size_t heldMessageCount() const { return m_heldMessages.size(); }

private:
    KXServiceCenter& serviceCenter() const;
    KXAppGroupServices& groupServices() const;
    KXLoginWindow* mainWin() const;
    KXShellMainWindow* mainWindowController() const;
    void systemAlert(const std::string& text, const std::string& leftButton, const std::string& rightButton,
                     std::function<void(int)> completionHandler);
    void announceMessage(const std::shared_ptr<ChatMessage>& message, std::uint64_t chatType);
    // Runs `event` now, or once the login window has gone (in arrival order).
    void holdBackGroupEvent(std::function<void()> event);
    void showRoleChange(const std::optional<std::string>& groupid, const std::optional<std::string>& groupname,
                        const std::optional<std::string>& fromid, const std::optional<std::string>& fromnick,
                        const std::optional<std::string>& toid, const std::optional<std::string>& newrole);
    bool isSignedInUser(const std::optional<std::string>& jid) const;

    Environment m_env;
    KXAliveToken m_alive;
    std::shared_ptr<KXAppCoreDelegate> m_coreDelegate;
    std::deque<std::function<void()>> m_heldGroupEvents;
    // The nodes whose presence changed since the last telling (main thread).
    std::vector<std::shared_ptr<BaseNode>> m_changedPresences;
    std::unordered_set<const BaseNode*> m_changedPresenceSet;
    std::deque<std::function<void()>> m_heldMessages;
    bool m_drainingHeldGroupEvents = false;
};
