#pragma once
// The one path from the windows to the core for outgoing chat and file
// messages, and the one writer and pager of chat history.
//
// Sending gives the record a new lower-case UUID as msgID, hands the message
// to XmppProxy and then queues the insert, content enciphered, in the
// chat-history store once the core has the line on the disk of its journal:
// a message is stored as sent (type 3 text, 4 file) whether or not the core
// can send it yet (the core keeps it until the service confirms it, and the
// chat log marks it while it waits), and a crash never leaves a stored line
// that the core would not send again. A line the journal cannot take (a full
// disk) is neither sent nor stored: the caller's `settled` hears it, with
// why, and gives the line back to the person.
// Received messages are only stored. A line the service held while kx was
// away (isOffline) goes into the history at its place by the service's
// order (kxchathistorystorage.h, "Order"); the service hands those over
// after the first lines of the new stream, and reviceMessage names the
// first line the stream brought live into the conversation (heldBefore),
// which the line goes above in the history and in the views (kxlineplace.h).
// Chat types other than 0, 1 and 2 are
// neither sent nor stored. A sent record without msgCreateTime is stored
// with the current time (the store keeps no undated rows; the record stays
// as it was).
//
// Stored content is "v1=" followed by the Base64 cipher of the text under the
// history key text (KXStoredCipher::historyKeyText of the login name the
// service centre holds at the call). Loading picks the key by the content's
// prefix through aesKeyDic; content that does not decipher (wrong key,
// damaged Base64 or padding, bytes that are not UTF-8, "v1=" alone) gives a
// record without text, and the rest of the page is unaffected.
//
// piclist: texts store the keyed archive (binary property list) of the array
// of picture ids, also when it is empty; files store no list (an empty
// blob). A row loads its list only from a non-empty blob that unarchives to
// an array of strings; anything else loads as an empty list. The store
// reads a missing date as the reference date (2001-01-01): such a row loads
// with the current time.
//
// Received lines and their receipts: with a ReceivedLineStorage set (the
// core's proxy, whose receipts wait for the history), each received line
// with an id is told back as stored once a commit of the history holds it
// (a line the history held already counts as stored), or as refused when the
// history cannot be used or its write failed. A write that never commits
// (the disk stays full until the process ends) is told nothing: its line is
// not receipted, and the service delivers it again.
//
// The user's own lines are stored as not yet confirmed (the history's
// `unconfirmed`) until the core says they arrived (SentLineArrivals, which
// the application sets on the proxy): whatever becomes of the core's
// journal, the next start knows which of them to send again.
//
// The user's own lines: with a SentLineStorage set (the core's proxy, whose
// journal keeps a line until the history holds it), each line sent or taken
// in is told back as stored once a commit of the history holds it (a line
// the history held already counts). A line the history refused is told
// nothing: the core keeps it, and its next sign-in takes it in again.
//
// Threads: every operation is meant for the main thread. Sends and receives
// queue their insert and return at once. A page load waits for the store's
// queue (the jobs queued before it and at most one commit); the rows are
// turned into records and deciphered there, inside the store's load block.
// The records are copies, never the store's rows; the caller's handler runs
// on the caller's thread before the load returns, and KXHistoryPageDidLoad
// (kxstoragenotices.h: the JID asked for and the page) is posted on the main
// loop after every load, the empty one included.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/storage/kxchathistorystorage.h"
#include "app/storage/kxmessagedata.h"
#include "app/storage/services/kxbaseservice.h"
#include "core/handlers/linereceipts.h"
#include "core/handlers/unconfirmedlines.h"

class KXMessageService : public KXBaseService, public SentLineArrivals {
public:
    using Results = std::function<void(const std::vector<KXMessageData>&)>;

    static constexpr const char* kFileMessageObjectClassName = "FileMessageObject";

    // The centre's instance: the process-wide chat-history store, looked up
    // on first use (none when it cannot be opened: inserts are dropped and
    // pages are empty).
    KXMessageService();
    // On a given store (tests); the store must outlive the service.
    explicit KXMessageService(KXChatHistoryStorage* store);

    // Version prefix to key suffix: {"v1=": KXStoredCipher::historyKeySuffix}.
    const std::map<std::string, std::string>& aesKeyDic() const { return m_aesKeyDic; }

    // What became of a line handed to the core, on the main loop: kept (on
    // the disk of the core's journal: it goes, and is stored as sent), or not
    // (neither sent nor stored; the outcome says why).
    using LineSettled = std::function<void(const JournalWrite& written)>;
    // Sets a new msgID, sends, then queues the insert (type 3) once the line
    // is kept. `settled` runs for a chat type 0, 1 or 2 only (the others are
    // neither sent nor stored).
    void sendMessage(KXMessageData& message, LineSettled settled = {});
    // Sets a new msgID; sends and stores (type 4) only a chat type 0, 1 or 2
    // whose attClassName is "FileMessageObject" and whose attObject is a
    // FileMessageObject (`settled` runs for those only). Its address
    // "host:port" gives host and port; an address without ":" gives the
    // whole text as host and an empty port.
    void sendFileMessage(KXMessageData& message, LineSettled settled = {});
    // The lines left unconfirmed by earlier runs, sent again at the start
    // with the history's word (kxmessageservice_unconfirmed.cpp). The core
    // took in its journal's lines at sign-in; once the history has been
    // read: a journal line the history holds as confirmed (an older copy of
    // the journal put back) is not sent, and leaves the journal; one it
    // lacks goes into it (a run that ended between the core's write of a
    // line and the history's has it sent, and shown, once); and every own
    // text line the history holds as not yet confirmed goes with its id (a
    // receiver drops a duplicate), whether the journal held it or not (it
    // was damaged, cut, or written into a removed folder). They go in the
    // order typed (inTypedOrder), also when the journal cannot take them
    // (the history holds them). An own file line the journal lost, whose
    // file the history does not keep, is logged. `told` hears on the main
    // loop what became of them (the lines that went without a journal,
    // and why).
    using LinesLeftTold = std::function<void(const LinesLeftSent& sent)>;
    void takeInUnconfirmedLines(LinesLeftTold told = {});
    // A line to send again at the start, with its place in its
    // conversation when the history holds it (none: only the core's
    // journal does).
    struct LineToSendAgain {
        SentLine line;
        std::optional<std::int64_t> seq;
    };
    // The order they were typed in: each conversation's history lines by
    // their place, its other lines (given in the journal's order) among
    // them by the time they were handed over; the conversations
    // interleaved by that time, each keeping its own order.
    static std::vector<LineToSendAgain> inTypedOrder(std::vector<LineToSendAgain> lines);
    // The history's dates count from 2001-01-01 (UTC), the core's from 1970.
    static constexpr double kUnixTimeOfReferenceDate = 978307200.0;
    // ---- SentLineArrivals (the core's thread) ----
    // The history marks these own lines as confirmed.
    void sentLinesArrived(const std::vector<std::string>& seqIds) override;
    // Tells the peer that its offline file has been received; stores nothing.
    void sendReceiveFinishedMessage(const std::string& jid, const std::string& fileName);
    // Stores a received message with its type and sender name (setting
    // msgCreateTime to now when missing, and heldBefore on a held line);
    // the core hears of it only through
    // the received-line storage, once the write is settled. False when the
    // history held the line before this process began: the service delivered
    // it again (its receipt had not gone), and it was shown then.
    bool reviceMessage(KXMessageData& message);
    // The conversations (JIDs, group and discussion ids) the newest stream
    // brought live lines into: a held line's session row goes below theirs.
    std::vector<std::string> streamConversations() const;
    // How many of each kind's newest received ids the first received line
    // reads, to tell a line delivered again after a restart.
    static constexpr std::size_t kEarlierIds = 5000;
    // Where the outcome of received lines goes (not owned; it outlives the
    // service); null: nowhere. Set before the first received line.
    void setReceivedLineStorage(ReceivedLineStorage* storage);
    // Where the user's own lines are told stored (not owned; it outlives the
    // service); null: nowhere. Set before the first line is sent.
    void setSentLineStorage(SentLineStorage* storage);

    // The conversation's next older page, oldest first (possibly empty).
    std::vector<KXMessageData> loadHistoryMessageWithJid(const std::string& jid, std::uint64_t count);
    std::vector<KXMessageData> loadDissGroupHistoryMessageWithJid(const std::string& jid, std::uint64_t count);
    std::vector<KXMessageData> loadGroupHistoryMessageWithJid(const std::string& jid, std::uint64_t count);
    // The same, handing the page to `results` before returning.
    void loadHistoryMessageWithJid(const std::string& jid, std::uint64_t count, const Results& results);
    void loadDissGroupHistoryMessageWithJid(const std::string& jid, std::uint64_t count, const Results& results);
    void loadGroupHistoryMessageWithJid(const std::string& jid, std::uint64_t count, const Results& results);

    // The conversation's next older page (chat type 0, 1 or 2), read and
    // deciphered on the history's queue without waiting for it: `results`
    // gets it, oldest first (possibly empty), on the main thread. It holds
    // every line whose insert was queued before the call and none queued
    // after it. No KXHistoryPageDidLoad is posted: the page is the caller's.
    // Without a store or for another chat type the page is empty.
    using LaterResults = std::function<void(std::vector<KXMessageData>)>;
    void loadHistoryPageLater(const std::string& jid, std::uint64_t chatType, std::uint64_t count,
                              LaterResults results);

    // The conversation's next page is its newest again.
    void resetMessageOffsetWithJID(const std::string& jid);
    // The oldest `count` messages handed out for the conversation (chat
    // type 0, 1 or 2) come again in its next older pages: a log or a
    // session that let them go gets them back when scrolled up.
    void handBackMessagesWithJID(const std::string& jid, std::uint64_t chatType, std::uint64_t count);

    // Part of the interface; nothing calls them, and they do nothing.
    void sendMessageText(KXMessageData& message);
    void sendMessageImage(KXMessageData& message);

    // The stored form of a picture list, and back (empty on any failure).
    static storage::Blob archivedPiclist(const std::vector<std::string>& pictures);
    static std::vector<std::string> unarchivedPiclist(const storage::Blob& bytes);

private:
    using Kind = KXChatHistoryStorage::Kind;

    KXChatHistoryStorage* historyStore();
    // "v1=" and the cipher under the key of "v1=".
    std::string storedContent(const std::string& text, const std::string& loginName) const;
    // By prefix (a key of `keys`, aesKeyDic's form), else whole under the
    // default key; nullopt when it fails.
    static std::optional<std::string> decipheredContent(const std::string& stored, const std::string& loginName,
                                                        const std::map<std::string, std::string>& keys);
    // The received and own lines whose writes are not settled yet, by
    // write; shared with the store's observers.
    struct LineWrites;

    // Installs the store's commit and drop observers (once).
    void observeCommits(KXChatHistoryStorage& store);
    // Queues the insert of an own line (kept among the writes when its
    // storage is told).
    static void insertOwn(KXChatHistoryStorage& store, std::uint64_t chatType, KXChatHistoryRecord record,
                          const std::shared_ptr<LineWrites>& lines);
    // Queues the insert of the kind the chat type names; nothing for
    // another chat type. The record is moved on, not copied. With
    // `content`, the record's content is made by it on the store's queue.
    static std::optional<KXCoreDataStorage::JobId> insertInto(KXChatHistoryStorage& store, std::uint64_t chatType,
                                                              KXChatHistoryRecord record,
                                                              std::function<std::string()> content = nullptr);
    // Asked before the line `record` is handed to the core: its insert,
    // queued once the core has the line on the disk, and `settled`
    // (XmppProxy::whenLineWritten).
    void insertOnceWritten(std::uint64_t chatType, const KXChatHistoryRecord& record, LineSettled settled);
    // The record of an insert: the conversation in jid (one-to-one) or
    // groupid, the member in chatjid (group and discussion); no owner, no
    // name, role 0.
    static KXChatHistoryRecord recordOf(const KXMessageData& message, std::string content, platform::Date date);
    // On the main thread, with the history's word on the lines the core
    // took in: the ones it lacks stored, and every line that goes handed
    // to the core in the order typed (takeInUnconfirmedLines).
    void sendLinesLeft(const std::vector<SentLine>& takenIn, KXChatHistoryStorage::OwnLineStates states,
                       LinesLeftTold told);
    void loadPage(Kind kind, const std::string& jid, std::uint64_t count, const Results& results);
    static KXMessageData messageFromRow(Kind kind, const KXChatHistoryRecord& row, const std::string& loginName,
                                        const std::map<std::string, std::string>& keys);

    std::map<std::string, std::string> m_aesKeyDic;
    std::once_flag m_storeOnce;
    KXChatHistoryStorage* m_store = nullptr;
    // historyStore() has looked the store up (any thread).
    std::atomic<bool> m_storeLookedUp{false};
    std::shared_ptr<LineWrites> m_lineWrites;
    std::once_flag m_observeOnce;
    // The newest received ids an earlier process stored, by chat type (read
    // at the first received line; main thread).
    std::once_flag m_earlierOnce;
    std::array<std::unordered_set<std::string>, 3> m_earlierIds;
    // A received line's place in its stream: a live line of a new stream
    // is noted as the first of its conversation, a held line is told the
    // one it goes above (main thread).
    void placeInStream(KXMessageData& message, bool earlier);
    // The newest stream a line came on, and the first line it brought live
    // into each conversation (by chat type and JID).
    std::uint64_t m_stream = 0;
    std::map<std::pair<std::uint64_t, std::string>, std::string> m_streamFirstLines;
    // Expires with the service: work it posted finds it gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
