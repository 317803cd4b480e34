/*
 * Declares one object that can stand as delegate for the app, login, connection, roster, group,
 * discussion, message, picture and update events, and reduces them to a single stream of JSON
 * objects. An event enters through its protocol's override, goes through the private emit and
 * leaves through the sink given at construction. What happens to a line afterwards, such as
 * writing or storing it, is the sink's concern. Brief mode can be switched between events and
 * affects only the lines built after the switch.
 */
#pragma once
// The peer's delegate of every event family: each event becomes one JSON
// line {"event": <operation name>, <argument name>: <value>, ...}, in the
// order the event centre delivers them (on the main thread).
#include <functional>

#include "core/bridge/delegateprotocols.h"
#include "testing/corepeer/peerjson.h"

namespace corepeer {

// Because respondsTo ignores its argument and answers true, an operation added to one of these
// protocols needs an override here as well. Without it the event would be announced as provided
// while this class writes no line for it.
class PeerEventWriter final : public RVAppProtocol,
                              public RVLoginProtocol,
                              public RVReConnProtocol,
                              public RVDisconnectProtocol,
                              public RVLoggerProtocol,
                              public RVVCardProtocol,
                              public RVRosterProtocol,
                              public RVGroupProtocol,
                              public RVDiscussProtocol,
                              public RVMessageProtocol,
                              public RVPicNotifyProtocol,
                              public RVCustomIqProtocol,
                              public RVVersionControlProtocol {
public:
    using Sink = std::function<void(const Json&)>;
    // The sink has to be callable: an empty std::function throws std::bad_function_call at the
    // first event, not here.
    explicit PeerEventWriter(Sink sink) : m_sink(std::move(sink)) {}

    // Every operation is overridden, so every event is provided.
    bool respondsTo(RVEvent) const override { return true; }

    void OnAppList(const SAASAppNodeList& apps) override;
    void OnVelaAppList(const SAASAppNodeList& apps) override;

    void LoginResult(int result) override;
    void onRealName(const OptionalText& name) override;

    void startReconnect() override;
    void ReconnectFailed() override;
    void ReconnectSuccess() override;

    void disconnected(int reason) override;

    void HandleLogger(const OptionalText& text) override;

    void OnVcard(const std::shared_ptr<BaseNode>& node) override;
    void OnVcardFailed(const OptionalText& jid, int error) override;

    // One of the three operations whose output depends on setBrief; the other two are OnRosterNew
    // and OnPresenceChange. Here the type of "groups" changes from array to number, so a reader
    // must know which mode is set.
    void OnRoster(const BaseNodeList& groups) override;
    // Takes a general object reference, not a node, so the override has to find out the type at
    // run time and must cope with null and with other types.
    void OnRosterNew(const platform::ObjectRef& object) override;
    void OnPresenceChange(const std::shared_ptr<BaseNode>& node, bool flush) override;

    void OnGroupCreate(const std::shared_ptr<GroupNode>& group) override;
    void OnGroupList(const GroupNodeList& groups) override;
    void OnGroupDetails(const std::shared_ptr<GroupNode>& group) override;
    void OnGroupNameModify(const std::shared_ptr<GroupNode>& group) override;
    void OnGroupPublicModify(const std::shared_ptr<GroupNode>& group) override;
    void OnInvited(const OptionalText& groupid, const OptionalText& groupname, const OptionalText& jidinviter,
                   const OptionalText& nickinviter) override;
    void OnNewMember(const std::shared_ptr<GroupNode>& group, const std::shared_ptr<GroupMember>& memberNode) override;
    void OnRefused(const OptionalText& groupid, const OptionalText& groupname, const OptionalText& jidinviter,
                   const OptionalText& nickinviter) override;
    void OnRemoved(const OptionalText& groupid, const OptionalText& groupname, const OptionalText& jidinviter,
                   const OptionalText& nickinviter) override;
    void OnNickModify(const OptionalText& groupid, const OptionalText& groupname, const OptionalText& jid,
                      const OptionalText& newvalue) override;
    void OnRoleModify(const OptionalText& groupid, const OptionalText& groupname, const OptionalText& fromid,
                      const OptionalText& fromnick, const OptionalText& toid, const OptionalText& tonick,
                      const OptionalText& newrole) override;
    void OnMemberExit(const std::shared_ptr<GroupNode>& group, const std::shared_ptr<GroupMember>& memberNode) override;
    void OnRecvSetModify(const OptionalText& groupid, const OptionalText& groupname, const OptionalText& jid,
                         const OptionalText& newvalue) override;
    void OnGroupDroped(const std::shared_ptr<GroupNode>& group) override;

    void OnNewDiscussNode(const std::shared_ptr<DiscussNode>& discuss) override;
    void OnDiscussList(const DiscussNodeList& discusses) override;
    void OnDiscussDetails(const std::shared_ptr<DiscussNode>& discuss) override;
    // Carries both sides of the invitation as members, next to the discussion itself.
    void OnInvite(const std::shared_ptr<DiscussNode>& discuss, const std::shared_ptr<DiscussMember>& inviter,
                  const std::shared_ptr<DiscussMember>& invitee) override;
    void OnTopicModified(const std::shared_ptr<DiscussNode>& discuss) override;
    void OnRecvFlagModified(const std::shared_ptr<DiscussNode>& discuss) override;
    void OnQuit(const OptionalText& discussid, const OptionalText& member) override;

    void OnMessageRecved(const std::shared_ptr<ChatMessage>& message) override;
    void OnDiscussMsgRecved(const std::shared_ptr<ChatMessage>& message) override;
    void OnGroupMsgRecved(const std::shared_ptr<ChatMessage>& message) override;
    void OnMailRecved(const OptionalText& sender, const OptionalText& topic, const OptionalText& mailid) override;
    void OnOfflinefileRecved(const OptionalText& jid, const OptionalText& fileName) override;

    void OnHeadPicDownload(const OptionalText& id) override;
    void OnHeadPicDownloadPictype(const OptionalText& id, std::int64_t pictype) override;
    void OnPicUpload(const OptionalText& picture, std::int64_t code) override;
    void OnPicDownload(const OptionalText& picture, const OptionalText& type, std::int64_t code) override;

    void OnUnReadMailNum(std::int64_t count) override;

    void OnNoNeedUpdate() override;
    void OnNeedUpdate(const OptionalText& url, bool force) override;

    // Brief: the roster's and the presences' events name what changed
    // instead of carrying whole nodes (a roster of 50,000 people is some
    // hundreds of megabytes of JSON), so a benchmark measures the core, not
    // the writing of its events.
    void setBrief(bool brief) { m_brief = brief; }

private:
    // The name is a hand-written literal that the compiler does not compare with the calling
    // operation, so a new override must repeat its own name with care. The arguments are taken by
    // value, which lets handlers pass a chained temporary, and the default serves events that have
    // none.
    void emit(const char* event, Json arguments = Json::object());

    // Called synchronously, once for each emitted event, on the thread that delivered it. The Json
    // it receives is a local of emit, so a sink that needs the line later must copy it.
    Sink m_sink;
    // A plain bool without locking, so setBrief belongs on the thread that delivers the events. It
    // starts as false, which means whole nodes until a caller asks otherwise.
    bool m_brief = false;
};

}  // namespace corepeer
