#pragma once
// The one message handler of every message session of a client (and of each
// session's event and chat-state filters). It drops error messages, takes the
// service's pushes and notices, and hands every other message to a reader:
// one-to-one chat, offline-file received notice, discussion, group (chat
// lines and the group service's notifications). It also holds what the
// readers share: the receipt sent back for a received message, the seq_ids
// already delivered, and the discussion and group lines held back until the
// discussion's or group's members are known.
//
// Held lines: a line whose discussion or group is not cached, or has no
// members yet, is kept and the detail or configuration is asked for, at most
// once per id at a time: the request counts as outstanding until its answer
// replays the id, for kRequestTimeout, or until the release. A group's
// configuration is asked for only while the group is cached (the answer for
// another is not read): lines of a group not cached yet wait for the group
// list answer, which asks for each such group. The answer's replay delivers
// every line held under the id, members or not, so an answer without
// members cannot start another round. At most kHeldPerId lines are kept per
// id, kHeldInAll and kHeldBytesInAll in all; beyond that the oldest goes.
//
// The two kinds differ in what becomes of a line that goes unanswered. A
// group line comes only from the group service, which passes a group's lines
// to its members alone: beyond the bounds, and at the release, it is
// delivered. A discussion line is written by its sender, who may name any
// discussion id: it is shown only once the service has answered the
// discussion's details, never unconfirmed. So discussion lines are dropped,
// with a line in the system log, when the service refuses the details
// (refuseDiscussMessages: an error answer naming the id and saying it is
// not the user's, which also drops the lines that come for it within
// kRequestTimeout), when they have waited
// kHeldFor (their request asked again every kRequestTimeout meanwhile),
// beyond the bounds (oldest first) and at the release. Where receipts wait
// for the history (below), the receipt of a line the service refused goes
// then: a line it says is not the user's would be dropped again, and, never
// receipted, be delivered again at every sign-in. That of a line dropped
// undecided (no answer in time, the bounds, the release) never goes: the
// service delivers the line again at the next connection, whose answer
// decides it, so no line of a real discussion is lost for good. Either way
// nothing of a dropped line stays here.
//
// Receipts: with a LineReceipts of the account (the application keeps a
// history), the receipt of a line handed to the application waits there
// until the history holds the line; a line the client does not keep (the
// user's own, written from another resource; a received-file notice; no
// application to take it) and a line without an id are receipted at once. A
// line delivered before is receipted again on arrival (its sender missed the
// receipt) unless its first receipt still waits or the history refused it.
// Without one, every line is receipted on arrival.
//
// Threads: every operation runs on the proxy queue, one stanza at a time
// (the stream's dispatch, the replays from IQ reply handlers, the release),
// so nothing here takes a lock. Receipts are only queued (the proxy's stanza
// list); events go to the event centre, which posts them to the main thread.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "xmpp/im/chatstatehandler.h"
#include "xmpp/im/messageeventhandler.h"
#include "xmpp/stream/messagehandler.h"

class ChatMessage;
class DiscussNode;
class FileMessageObject;
class LineReceipts;
class XmppClient;

namespace xmpp {
class JID;
class MessageSession;
class Stanza;
class Tag;
}  // namespace xmpp

// The seq_id texts the readers of one client have delivered, newest first:
// what the set is for is dropping a line that comes again (redelivered after
// a reconnection, or from the service's offline storage), which happens
// within hours of the first delivery, not days; the history store refuses a
// second record of an id anyway. So the set keeps at least the newest
// `generation` ids (at most twice that) and forgets older ones, in two
// generations: when the current one is full it becomes the previous one and
// the previous one is emptied to be the current. Compared as exact texts; a
// lower-case UUID text (every id this system makes) is held as its 16 bytes
// in an open-addressing table, any other text as itself.
class SeenMessageIds {
public:
    // A working day at a busy rate (a line every second in each of a few
    // conversations); the two tables of 2^16 slots take 2 MB at most.
    static constexpr std::size_t kGeneration = 50000;

    explicit SeenMessageIds(std::size_t generation = kGeneration) : m_generation(generation ? generation : 1) {}

    // Records the id; false when it is remembered already.
    bool insert(const std::string& id);
    bool contains(const std::string& id) const;
    std::size_t size() const { return m_current.size() + m_previous.size(); }

private:
    struct PackedId {
        std::uint64_t high = 0;
        std::uint64_t low = 0;
        bool empty() const { return high == 0 && low == 0; }
        bool operator==(const PackedId&) const = default;
    };
    // The 16 bytes of a lower-case 8-4-4-4-12 text; false for any other text
    // and for the nil UUID (all zero marks a free slot).
    static bool pack(const std::string& id, PackedId& packed);

    class Generation {
    public:
        bool insert(const std::string& id, const PackedId* packed);
        bool contains(const std::string& id, const PackedId* packed) const;
        std::size_t size() const { return m_packedCount + m_texts.size(); }
        // Forgets every id and keeps the table's storage.
        void clear();

    private:
        static std::size_t slotOf(const PackedId& packed, std::size_t mask);
        // The slot holding the id, or the free slot where it would go.
        std::size_t find(const PackedId& packed) const;
        void grow();

        std::vector<PackedId> m_table;  // size a power of two, at most 4/5 full
        std::size_t m_packedCount = 0;
        std::unordered_set<std::string> m_texts;
    };

    std::size_t m_generation;
    Generation m_current;
    Generation m_previous;
};

// A server confirmation of a sent message, as the confirmation listener gets
// it. Only the seq_id, the server time and the kind are filled; the other
// fields belong to the record's other uses and stay empty.
struct ConfirmRecord {
    std::string seqId;
    std::string text1;
    std::string text2;
    std::string text3;
    std::string text4;
    std::string text5;
    std::string systime;  // empty when the confirmation has none
    bool flag = false;
    std::string text6;
    std::int32_t value1 = 0;
    std::int32_t kind = 0;
    std::int32_t value3 = 0;
    // Who confirmed: the service (its domain) or a receiving client.
    std::string from;
};

class im_message_slot : public xmpp::MessageHandler, public xmpp::MessageEventHandler, public xmpp::ChatStateHandler {
public:
    // The kind of a record made from a server confirmation.
    static constexpr std::int32_t kConfirmKind = 13;
    // Gets seq_id, record and kind; its answer is not used.
    using ConfirmListener = std::function<bool(const std::string&, const ConfirmRecord&, std::int32_t)>;

    static constexpr const char* kReceiptNamespace = "netvela:confirm:message";
    static constexpr const char* kReceiveOverSubject = "VUDAZ2008/IM/OFFLINEFILE/RECEIVEOVER";

    // The set of delivered ids may be shared with the slots of the account's
    // earlier and later connections (null: a set of its own), so that a line
    // sent again after a reconnection is not delivered twice; so may the
    // receipts waiting for the history (null: receipts go on arrival).
    explicit im_message_slot(std::weak_ptr<XmppClient> client, std::shared_ptr<SeenMessageIds> seen = nullptr,
                             std::shared_ptr<LineReceipts> receipts = nullptr);
    ~im_message_slot() override;
    im_message_slot(const im_message_slot&) = delete;
    im_message_slot& operator=(const im_message_slot&) = delete;

    // xmpp::MessageHandler: a message with a body, and one without.
    void handleMessage(xmpp::Stanza* stanza, xmpp::MessageSession* session) override;
    void handleMessageWithoutBody(xmpp::Stanza* stanza, xmpp::MessageSession* session) override;
    // A message past the stream's bounds, cut to its attributes and first
    // children: read as the line it was (its kind told by its type; a
    // discussion line's id is in its first child), so that it is receipted,
    // its id recorded as delivered and held back like a whole line, and the
    // application gets a line without text whose kind says it was dropped
    // for its size (ChatMessage::kTooLargeKind). Said in the system log.
    void handleOversizedMessage(xmpp::Stanza* stanza, xmpp::MessageSession* session) override;
    // Peers' message events and chat states are accepted and ignored.
    void handleMessageEvent(const xmpp::JID& sender, xmpp::MessageEventType event) override;
    void handleChatState(const xmpp::JID& sender, xmpp::ChatState state) override;

    // A bodyless message with a "confirm" child: the record goes to the
    // listener (when one is set). True when the message was a confirmation.
    bool handleServerConfirm(const xmpp::Stanza& stanza);
    // The proxy sets one that takes the confirmed line off its list of
    // unconfirmed lines.
    void setConfirmListener(ConfirmListener listener) { m_confirmListener = std::move(listener); }
    // Whether the service is known as the organisation's, which stamps
    // every line it passes on with a seq_id (the proxy's sign: it confirms
    // lines). Asked at each one-to-one line without a seq_id: on such a
    // service the line is not read; on any other (a standard server, whose
    // users' clients stamp none) it is read under an id of its own
    // (ownLineId). Unset: the service is taken as the organisation's.
    void setServiceConfirms(std::function<bool()> known) { m_serviceConfirms = std::move(known); }
    // The id of a line that came without a seq_id: made from its sender's
    // bare JID and its stanza id, so that the same stanza delivered again
    // has the same id and two senders' equal stanza ids do not meet; a new
    // one for a stanza without an id. A UUID text either way.
    static std::string ownLineId(const xmpp::Stanza& stanza);

    // The message's type attribute is exactly "error".
    static bool isErrorMessage(const xmpp::Stanza& stanza);
    // Sends the receipt of seq_id to `to` (the second text is not read):
    // at once on the proxy queue while the stream is up, else queued.
    void sendMessageReceipt(const std::string& seqId, const std::string& unused, const std::string& to);
    // The receipt stanza of seq_id to `to`; null without a client.
    std::unique_ptr<xmpp::Tag> makeReceipt(const std::string& seqId, const std::string& to) const;
    // Sends a receipt at once on the proxy queue while the stream is up,
    // else queues it on the proxy's stanza lane.
    void sendReceipt(std::unique_ptr<xmpp::Tag> receipt);
    // The part before / after the first occurrence of the separator; the
    // whole text when the separator is empty or does not occur.
    static std::string textBefore(const std::string& text, const std::string& separator);
    static std::string textAfter(const std::string& text, const std::string& separator);

    // The readers.
    void handleChatMessage(xmpp::Stanza* stanza, xmpp::MessageSession* session);
    void handleOfflineFileReceived(xmpp::Stanza* stanza, xmpp::MessageSession* session);
    // Discussion and group messages; sendReceipt is false for a replay.
    void handleDiscussMessage(xmpp::Stanza* stanza, bool sendReceipt);
    void handleGroupMessage(xmpp::Stanza* stanza, bool sendReceipt);

    // The answer for the id has arrived: its request is no longer outstanding
    // and every line held under it is delivered, in arrival order, without
    // receipts.
    void replayDiscussMessages(const std::string& discussId);
    void replayGroupMessages(const std::string& groupId);
    // Asks for the configuration of each cached group with held lines that
    // has no request outstanding (after a group list answer: lines of a group
    // that was not cached yet asked for nothing).
    void requestConfigForHeldGroups();
    // The service refused the details of the discussion: the lines held
    // for it are dropped (their receipts go), and so are those that come
    // for it within kRequestTimeout.
    void refuseDiscussMessages(const std::string& discussId);
    // On the heartbeat: drops the discussion lines held for kHeldFor and asks
    // again for the details whose request went unanswered for
    // kRequestTimeout. Does nothing before heldMessagesDue, which comes at
    // most once in kSweepEvery.
    void expireHeldMessages();
    // Whether expireHeldMessages has something to do at `now`. Any thread
    // (the heartbeat asks on the main thread whether its step is due).
    bool heldMessagesDue(std::chrono::steady_clock::time_point now) const;
    // The release: the held group lines are delivered, in arrival order,
    // the held discussion lines dropped, and no request counts as
    // outstanding any more.
    void releaseHeldMessages();

    static constexpr std::size_t kHeldPerId = 1000;
    static constexpr std::size_t kHeldInAll = 20000;
    // What the held copies take, about: the texts of their elements.
    static constexpr std::size_t kHeldBytesInAll = std::size_t(64) << 20;
    static constexpr std::chrono::seconds kRequestTimeout{30};
    static constexpr std::chrono::seconds kHeldFor = 2 * kRequestTimeout;
    static constexpr std::chrono::seconds kSweepEvery{1};

    const SeenMessageIds& seenMessageIds() const { return *m_seenMessageIds; }
    std::size_t heldDiscussCount(const std::string& discussId) const;
    std::size_t heldGroupCount(const std::string& groupId) const;
    std::size_t heldCount() const { return m_heldCount; }
    std::size_t heldBytes() const { return m_heldBytes; }
    // Discussion lines dropped unshown so far.
    std::size_t droppedDiscussCount() const { return m_droppedDiscuss; }
    // Detail and configuration requests asked for so far, and those
    // outstanding now.
    std::size_t requestsSent() const { return m_requestsSent; }
    std::size_t outstandingRequests() const;

    // Whether a group line or notification comes from the group service: an
    // address of its domain, or the bare service domain itself.
    static bool fromGroupService(const std::string& from);
    // Whether a discussion line comes from one of the discussion's members
    // (`from` as written; `ownBare` the account's bare JID, whose other
    // resources write as it does).
    static bool fromDiscussMember(const DiscussNode& discussion, const std::string& from, const std::string& ownBare);
    // Whether a mail notice comes from the service itself: the server (no
    // from, the service domain), one of its components (a subdomain), or the
    // account's own bare JID, as the service answers its queries; never from
    // an account of a colleague.
    static bool fromMailService(const std::string& from, const std::string& ownBare);

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    struct HeldMessage {
        std::uint64_t order;  // arrival over both kinds
        TimePoint arrived;
        std::size_t bytes;
        std::unique_ptr<xmpp::Stanza> stanza;
    };
    struct HeldList {
        std::deque<HeldMessage> lines;
        // Lines of this id dropped beyond the bounds while it is held.
        std::size_t droppedBeyondBounds = 0;
    };
    using HeldMap = std::map<std::string, HeldList>;
    struct Request {
        TimePoint asked;
        // The service refused the id (a discussion): lines for it are
        // dropped until kRequestTimeout after `asked`.
        bool refused = false;
    };
    using RequestMap = std::map<std::string, Request>;
    enum class HeldKind { Discuss, Group };
    // Why a held discussion line is dropped: the service refused its
    // discussion (its receipt goes), or no answer decided it (its receipt
    // never goes).
    enum class DropReason { Refused, Undecided };

    // The readers proper; deliverNow skips the members test (the replay, and
    // for group lines the bounds and the release).
    void readDiscussMessage(const xmpp::Stanza& stanza, bool sendReceipt, bool deliverNow);
    void readGroupMessage(const xmpp::Stanza& stanza, bool sendReceipt, bool deliverNow);
    void readGroupLine(const xmpp::Stanza& stanza, const std::string& groupId, bool sendReceipt, bool deliverNow);
    // The group service's notifications.
    void readGroupInfo(const xmpp::Stanza& stanza, const std::string& groupId);
    void readGroupUser(const xmpp::Stanza& stanza, const std::string& groupId);
    void readGroupJoin(const xmpp::Stanza& stanza, const std::string& groupId);

    // Keeps a copy under the id, asks for the answer unless a request is
    // outstanding, and delivers the oldest lines beyond the bounds.
    void hold(HeldKind kind, const std::string& id, const xmpp::Stanza& stanza);
    void request(HeldKind kind, const std::string& id);
    // Asks unless a request for the id is outstanding.
    void requestUnlessOutstanding(HeldKind kind, const std::string& id);
    // Takes the id's lines out and delivers them.
    void replay(HeldKind kind, const std::string& id);
    void deliverHeld(HeldKind kind, const xmpp::Stanza& stanza);
    // Takes the oldest line out of the id's list (removing an empty list).
    HeldMessage takeOldest(HeldKind kind, HeldMap::iterator list);
    // The oldest line beyond the bounds: a group line is delivered, a
    // discussion line dropped undecided.
    void letGoOldest(HeldKind kind, HeldMap::iterator list);
    void dropDiscussLine(const xmpp::Stanza& stanza, DropReason reason);
    // A refusal of the id still in force: the line is dropped at once.
    bool refusedNow(const std::string& discussId, TimePoint now) const;
    // The earliest time expireHeldMessages has something to do, from what
    // is held and asked for now; lowered by hold() as lines come.
    void updateHeldDue();
    void lowerHeldDue(TimePoint due);
    HeldMap& heldOf(HeldKind kind) { return kind == HeldKind::Discuss ? m_heldDiscussMessages : m_heldGroupMessages; }
    RequestMap& requestsOf(HeldKind kind) { return kind == HeldKind::Discuss ? m_discussRequests : m_groupRequests; }

    // The seq_id as the application will see it (the guid): the receipt, the
    // duplicate check and the record all use this one text.
    static std::string seqIdOf(const xmpp::Stanza& stanza);
    // The offline file a line offers (its "offlinefile" child); null for
    // none, and for a line cut at the stream's bounds, which offers nothing.
    static std::shared_ptr<FileMessageObject> fileObjectOf(const xmpp::Stanza& line);
    // A text anyone may write (an id, an address) as the system log shows
    // it: its first bytes, control characters as "?", quoted.
    static std::string loggedText(const std::string& text);
    // What every text reader takes from a line: the service's time, the
    // offline mark, the stream it came on (the client's stream number), the
    // font markup and the text, and the picture ids of the text (only with a
    // picture server), which it also adds to the record; of a line cut at the
    // stream's bounds, that it was dropped (its kind).
    std::vector<std::string> readLineText(ChatMessage& message, const xmpp::Stanza& stanza,
                                          const std::string& picserver) const;
    // Records a non-empty id; false when it was delivered before. The empty
    // id is never recorded or looked up: lines without one cannot be told
    // apart, so each is delivered.
    bool firstDelivery(const std::string& seqId);

    // The one-to-one readers' common start: a stanza without an error and
    // with a seq_id, or without one from a service not known as the
    // organisation's (the id then its own, ownLineId, and `stamped` false:
    // its sender asked for no receipt). True, with the id, when it is
    // delivered for the first time; a duplicate with a seq_id is receipted
    // again (receiptAgain).
    bool firstChatDelivery(const xmpp::Stanza* stanza, std::string& seqId, bool& stamped);
    // A line on its arrival, to go to the application now or after it was
    // held: its receipt waits for the history (receipts at once without an
    // id or without waiting receipts); a line delivered before is receipted
    // again (receiptAgain).
    void receiptOnArrival(const std::string& seqId, const std::string& to);
    // A line delivered before: receipted again, unless its first receipt
    // still waits or the history refused the line.
    void receiptAgain(const std::string& seqId, const std::string& to);
    // The receipt of a line handed to the application waits for the
    // history (at once without an id or without waiting receipts).
    void receiptWhenStored(const std::string& seqId, const std::string& to);
    // A line that waited for the history since its arrival is kept by
    // nobody after all (no application takes it): its receipt goes now.
    void receiptNotKept(const std::string& seqId);

    std::weak_ptr<XmppClient> m_client;
    ConfirmListener m_confirmListener;
    std::function<bool()> m_serviceConfirms;
    std::shared_ptr<SeenMessageIds> m_seenMessageIds;  // never null
    std::shared_ptr<LineReceipts> m_receipts;          // null: receipts on arrival
    HeldMap m_heldDiscussMessages;
    HeldMap m_heldGroupMessages;
    std::size_t m_heldCount = 0;
    std::size_t m_heldBytes = 0;
    std::uint64_t m_nextHeldOrder = 0;
    RequestMap m_discussRequests;
    RequestMap m_groupRequests;
    std::size_t m_requestsSent = 0;
    std::size_t m_droppedDiscuss = 0;
    // Discussion lines dropped beyond the bounds, of every id (the log names
    // each id's first and then one in kHeldPerId of its own).
    std::size_t m_droppedBeyondBounds = 0;
    // When expireHeldMessages next has something to do (steady clock ticks;
    // the largest value: nothing), read by heldMessagesDue on any thread.
    std::atomic<TimePoint::rep> m_heldDue{std::numeric_limits<TimePoint::rep>::max()};
};
