#pragma once
// The one message handler of every message session of a client (and of each
// session's event and chat-state filters). It drops error messages, takes the
// service's pushes and notices, and hands every other message to a reader:
// one-to-one chat, offline-file received notice, discussion, group. It also
// holds what the readers share: the receipt sent back for a received
// message, and the seq_ids already delivered.
//
// Threads: every operation runs on the proxy queue, one stanza at a time
// (the stream's dispatch; later the replays from IQ reply handlers), so
// nothing here takes a lock. Receipts are only queued (the proxy's stanza
// list); events go to the event centre, which posts them to the main thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "xmpp/im/chatstatehandler.h"
#include "xmpp/im/messageeventhandler.h"
#include "xmpp/im/messagehandler.h"

class XmppClient;

namespace xmpp {
class JID;
class MessageSession;
class Stanza;
}  // namespace xmpp

// The seq_id texts the readers of one client have delivered. Compared as
// exact texts; ids are only ever added, for the life of the client, so the
// set is kept small: a lower-case UUID text (every id this system makes) is
// held as its 16 bytes in an open-addressing table, any other text as itself.
class SeenMessageIds {
public:
    // Records the id; false when it was recorded before.
    bool insert(const std::string& id);
    bool contains(const std::string& id) const;
    std::size_t size() const { return m_packedCount + m_texts.size(); }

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
    static std::size_t slotOf(const PackedId& packed, std::size_t mask);
    // The slot holding the id, or the free slot where it would go.
    std::size_t find(const PackedId& packed) const;
    void grow();

    std::vector<PackedId> m_table;  // size a power of two, at most 4/5 full
    std::size_t m_packedCount = 0;
    std::unordered_set<std::string> m_texts;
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
};

class im_message_slot : public xmpp::MessageHandler, public xmpp::MessageEventHandler, public xmpp::ChatStateHandler {
public:
    // The kind of a record made from a server confirmation.
    static constexpr std::int32_t kConfirmKind = 13;
    // Gets seq_id, record and kind; its answer is not used.
    using ConfirmListener = std::function<bool(const std::string&, const ConfirmRecord&, std::int32_t)>;

    static constexpr const char* kReceiptNamespace = "netvela:confirm:message";
    static constexpr const char* kReceiveOverSubject = "VUDAZ2008/IM/OFFLINEFILE/RECEIVEOVER";

    explicit im_message_slot(std::weak_ptr<XmppClient> client);
    ~im_message_slot() override;
    im_message_slot(const im_message_slot&) = delete;
    im_message_slot& operator=(const im_message_slot&) = delete;

    // xmpp::MessageHandler: a message with a body, and one without.
    void handleMessage(xmpp::Stanza* stanza, xmpp::MessageSession* session) override;
    void handleMessageWithoutBody(xmpp::Stanza* stanza, xmpp::MessageSession* session) override;
    // Peers' message events and chat states are accepted and ignored.
    void handleMessageEvent(const xmpp::JID& sender, xmpp::MessageEventType event) override;
    void handleChatState(const xmpp::JID& sender, xmpp::ChatState state) override;

    // A bodyless message with a "confirm" child: the record goes to the
    // listener (when one is set). True when the message was a confirmation.
    bool handleServerConfirm(const xmpp::Stanza& stanza);
    // Nothing in the client sets one; the hook is where a use of the
    // confirmations (matching them to sent messages) would go.
    void setConfirmListener(ConfirmListener listener) { m_confirmListener = std::move(listener); }

    // The message's type attribute is exactly "error".
    static bool isErrorMessage(const xmpp::Stanza& stanza);
    // Queues the receipt of seq_id to `to` (the second text is not read).
    void sendMessageReceipt(const std::string& seqId, const std::string& unused, const std::string& to);
    // The part before / after the first occurrence of the separator; the
    // whole text when the separator is empty or does not occur.
    static std::string textBefore(const std::string& text, const std::string& separator);
    static std::string textAfter(const std::string& text, const std::string& separator);

    // The readers.
    void handleChatMessage(xmpp::Stanza* stanza, xmpp::MessageSession* session);
    void handleOfflineFileReceived(xmpp::Stanza* stanza, xmpp::MessageSession* session);
    // Discussion and group messages. Not read yet: the discussion and group
    // readers, with their held-back lists and replays, come with the group
    // and discussion work; until then these messages are taken without effect.
    void handleDiscussMessage(xmpp::Stanza* stanza, bool sendReceipt);
    void handleGroupMessage(xmpp::Stanza* stanza, bool sendReceipt);

    const SeenMessageIds& seenMessageIds() const { return m_seenMessageIds; }

private:
    // The one-to-one readers' common start: a stanza without an error and
    // with a seq_id is receipted to its sender (a duplicate again: the sender
    // may have missed the first receipt). True, with the id, when it is
    // delivered for the first time.
    bool receiptFirstDelivery(const xmpp::Stanza* stanza, std::string& seqId);

    std::weak_ptr<XmppClient> m_client;
    ConfirmListener m_confirmListener;
    SeenMessageIds m_seenMessageIds;
};
