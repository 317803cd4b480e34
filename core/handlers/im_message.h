#pragma once
// The message handler of one client: it equips every message session (the
// ones the stream makes for new senders and the ones its senders make) with
// the message-event and chat-state filters and with the one message slot that
// reads received messages, keeps the table of those sessions, and sends the
// one-to-one messages (chats, offline-file messages, received-file notices).
// It also sends the group and discussion messages, which use no session: each
// stanza is built here and queued on the proxy's stanza list.
//
// Threads: made, used and dropped on the proxy queue (the proxy's connect
// step, the stream's dispatch, the message tasks), except the group and
// discussion text senders, which run on their caller's thread (the
// application's main thread) and touch neither the slot nor the table; they
// leave the uploads and the queueing of their stanza to the picture
// worker's send lane. The session table has no lock. It is a member, not a
// process-wide table: every handler starts with an empty one, and only the
// current client's sessions are ever in it.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/bridge/proxytasklists.h"
#include "xmpp/stream/messagesessionhandler.h"

class LineReceipts;
class XmppClient;
class im_message_slot;
class SeenMessageIds;

namespace xmpp {
class ChatStateFilter;
class MessageEventFilter;
class MessageSession;
class Tag;
}  // namespace xmpp

class im_message : public xmpp::MessageSessionHandler {
public:
    static constexpr int kDefaultMessageEvents = 15;  // offline, delivered, displayed, composing

    // `seen`: the account's set of delivered ids, kept across its
    // connections (null: a set of this handler's own); `receipts`: the
    // account's receipts waiting for the history (null: receipts go on
    // arrival).
    explicit im_message(std::weak_ptr<XmppClient> client, std::shared_ptr<SeenMessageIds> seen = nullptr,
                        std::shared_ptr<LineReceipts> receipts = nullptr);
    ~im_message() override;
    im_message(const im_message&) = delete;
    im_message& operator=(const im_message&) = delete;

    std::shared_ptr<XmppClient> client() const { return m_client.lock(); }
    im_message_slot& slot() const { return *m_slot; }

    // Called on every tick while the stream is up: the held discussion
    // lines that waited too long go.
    void onHeartBeat();
    // Whether the tick has something to do for the held lines (any thread).
    bool heartBeatDue(std::chrono::steady_clock::time_point now) const;

    // Uploads each picture at once on this thread (whatever the outcome),
    // then sends the chat through the peer's session; the picture server
    // goes along only with pictures. The five texts are not read.
    void sendChatMessage(const std::string& id, const std::string& target, const std::string& body,
                         const std::string& text1, const std::string& text2, const std::string& text3,
                         const std::string& text4, const std::string& text5, const std::vector<std::string>& pictures);
    // Tells the peer that the file it left on the offline-file server was
    // received (the file name as body).
    void sendReceiveOverNotice(const std::string& id, const std::string& peer, const std::string& fileName);
    void sendChatFileMessage(const TFileMessage& message);
    // Offline-file messages to a discussion (target: the discussion id, sent
    // to the service domain) and to a group (target: the group id).
    void sendDiscussFileMessage(const TFileMessage& message);
    void sendGroupFileMessage(const TFileMessage& message);
    // Group and discussion text. The stanza is built on the calling thread
    // and the call returns at once: on the picture worker's send lane each
    // picture is uploaded, one after the other, then the stanza (with the
    // picture server when there are pictures) is queued, whatever the
    // uploads gave. Every group and discussion line goes through the lane,
    // with pictures or without, so lines leave in the order they were sent
    // and the caller never waits for a slow picture service (the window
    // stays responsive; the heartbeat keeps reading and pinging). The five
    // texts are not read.
    void sendDiscussMessage(const std::string& id, const std::string& discussId, const std::string& body,
                            const std::string& text1, const std::string& text2, const std::string& text3,
                            const std::string& text4, const std::string& text5,
                            const std::vector<std::string>& pictures);
    void sendGroupMessage(const std::string& id, const std::string& groupId, const std::string& body,
                          const std::string& text1, const std::string& text2, const std::string& text3,
                          const std::string& text4, const std::string& text5, const std::vector<std::string>& pictures);
    // The discussion's detail answer / the group's configuration answer has
    // been stored: the lines held for it are delivered (without receipts),
    // members or not.
    void replayDiscussMessages(const std::string& discussId);
    void replayGroupMessages(const std::string& groupId);
    // The discussion service refused the discussion's details: the lines
    // held for it are dropped.
    void refuseDiscussMessages(const std::string& discussId);
    // After a group list answer: asks once for the configuration of each
    // cached group that has messages held back.
    void requestConfigForHeldGroups();
    // The stream ended or the client is being released: the held group
    // lines are delivered, the held discussion lines dropped.
    void releaseHeldMessages();

    // The resource child of group and discussion messages.
    static constexpr const char* kGroupResource = "vudaz2008";

    // xmpp::MessageSessionHandler: equips a session the stream made for a new
    // sender (the stream keeps it).
    void handleMessageSession(xmpp::MessageSession* session) override;

    // The session table.
    std::size_t sessionCount() const { return m_messageSessions.size(); }
    // The first session, in table order, whose peer in bare form is exactly
    // `peer`; null when none is. A peer text with a resource never matches,
    // so every send to a full JID makes a session of its own.
    xmpp::MessageSession* findSessionByPeer(const std::string& peer) const;

private:
    struct MessageSessionEntry {
        xmpp::MessageSession* session;  // owned by the stream
        xmpp::MessageEventFilter* eventFilter;
        xmpp::ChatStateFilter* chatStateFilter;
    };

    // Attaches the filters (the session owns them) and makes the slot the
    // handler of the session and of both filters.
    void equip(xmpp::MessageSession* session);
    // Appends an entry; nothing unless all three are given.
    void equipSession(xmpp::MessageSession* session, xmpp::MessageEventFilter* eventFilter,
                      xmpp::ChatStateFilter* chatStateFilter);
    // The peer's session, made (and equipped) when the table has none.
    xmpp::MessageSession* sessionForPeer(const std::string& peer);
    // Uploads the pictures on the calling thread; nothing without a client.
    void uploadPictures(const std::vector<std::string>& pictures) const;
    // Hands the group or discussion stanza to the send lane, which queues it
    // after the uploads of `pictures` (and after the lines before it).
    static void sendAfterUploads(const std::string& uploader, const std::vector<std::string>& pictures,
                                 std::unique_ptr<xmpp::Tag> stanza);
    // Takes the slot out of every session and filter, then empties the table.
    void resetSessionTable();

    std::weak_ptr<XmppClient> m_client;
    std::unique_ptr<im_message_slot> m_slot;
    std::vector<MessageSessionEntry> m_messageSessions;
};
