#pragma once
// The chat history of the logged-in account: one-to-one, group and
// discussion messages, and a table of pushed office notices. One file,
// KXChatHistory.sqlite, in the account folder.
//
// Records are stored as given: the message service enciphers the content
// before an insert and deciphers it after a load; piclist is the binary
// property list the service archived. An insert whose non-empty msgid is
// already in the kind's table changes nothing; records without an id are
// all kept.
//
// Order: the lines of a conversation keep the order in which they were
// taken in (sent or received), whatever their dates say: each new record
// gets the conversation's next seq, and pages follow seq. A date is only
// what the line shows: the service's time for a received line, the local
// clock's for the user's own, and a clock a day off must not move the user's
// lines past the colleague's. The one exception is a line the service held
// while kx was away (`held`): the service hands those over after the first
// lines of the new stream, so each takes its place by the service's order
// (kxlineplace.h gives the rule, which the views follow too): above the
// stream's first live line of the conversation (`before`), above the
// colleagues' lines later than its date, and below the nearest colleague's
// line that is not later; the user's own lines are passed by and keep their
// place. The rows of the conversation from that place on move one seq up
// in the same write. A held line whose id is stored already keeps its place.
//
// Paging: each load hands out the next older page of a conversation,
// ordered by seq and then row id, newest first. The read position (how
// many records of the conversation were handed out, and the last of them)
// lives in memory on the store's queue only. A new record is newer than
// every record handed out, so an insert moves it by one and the next page
// neither repeats nor skips; a held record moves it by one when it goes in
// among them or right above the oldest of them (a log shows it there), and
// else comes with a later page; the user's own message counts as shown
// even before the first load, and every record counts once a load has
// found the conversation empty (what arrives then is what its log shows). resetOffsetWithJID starts a conversation
// again at its newest page.
//
// Inserts, deletions and resets are queued and return at once; loads wait
// for the queue and must not be called from it. Inserts are records: one
// that cannot be committed before the program ends is kept in the store's
// journal and stored at the next start.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/storage/kxcoredatastorage.h"
#include "platform/value.h"

// One stored message. jid is the peer of a one-to-one record, groupid the
// group or discussion of the others; chatjid is the member who sent a
// group or discussion message.
struct KXChatHistoryRecord {
    std::int64_t id = 0;  // row id, set by loads
    std::string msgid;
    std::string jid;
    std::string groupid;
    std::string chatjid;
    std::string ownerjid;  // one-to-one and group records only
    platform::Date date;
    std::string content;
    bool isSelfSender = false;
    std::int64_t role = 0;  // not kept for discussions
    storage::Blob piclist;
    std::string picserver;
    std::string senderName;
    std::int64_t messageType = 0;
    std::int64_t seq = 0;  // its place in the conversation, set by loads
    // Inserts only: the service held the line while kx was away, and its
    // date is the service's time (see Order); `before` is the id of the
    // first line its stream brought live into the conversation, if any.
    bool held = false;
    std::string before;
    // Inserts only: the user's own line, not yet confirmed by the service
    // (or the receiver). Stored as the mark `unconfirmed`: 1 until it is
    // confirmed, then 0; rows of older files hold none and count as
    // confirmed everywhere but in loadOwnLineStates, which does not know.
    bool unconfirmed = false;
};

class KXChatHistoryStorage : public KXCoreDataStorage {
public:
    using Records = std::vector<KXChatHistoryRecord>;
    using LoadBlock = std::function<void(const Records&)>;

    enum class Kind { Chat, GroupChat, DissGroupChat };

    // clearAllHistory's type numbers.
    enum ClearType : std::int64_t { ClearChat = 0, ClearOAPush = 2, ClearDissGroup = 3 };

    static constexpr std::int32_t kSchemaMarker = 0x4b584348;
    // Rows read back from a damaged file set aside keep their order before
    // every line the new file took: their seq, less this.
    static constexpr std::int64_t kSalvagedSeqShift = std::int64_t{1} << 40;

    // The process-wide store in the account folder; null when its file is
    // held by another store.
    static KXChatHistoryStorage* sharedInstance();
    // A store in the given folder; null when its file is held elsewhere.
    static std::unique_ptr<KXChatHistoryStorage> openInFolder(const std::string& folder);

    ~KXChatHistoryStorage() override;

    static const char* tableName(Kind kind);
    // The page select: conversation, limit (-1: none), offset.
    static std::string pageQuery(Kind kind);

    // Each gives the id of its write (see the base's commit and drop
    // observers); a record whose id the table holds already counts as
    // written. A record handed over (moved) is not copied: a long body's is
    // megabytes.
    JobId insertInChatMessage(KXChatHistoryRecord record);
    JobId insertInGroupChatMessage(KXChatHistoryRecord record);
    JobId insertInDissGroupChatMessage(KXChatHistoryRecord record);
    // The same, with the record's content made by `content` on the store's
    // queue (a received body's enciphering, which takes long for a long
    // body, kept off the caller's thread): made once, for the write or for
    // the journal, whichever needs it first.
    JobId insertWithContent(Kind kind, KXChatHistoryRecord record, std::function<std::string()> content);

    // The next older page of the conversation (a limit of 0: every record
    // left); block, when given, runs on the store's queue before the return.
    Records loadChatMessageWithJID(const std::string& jid, std::int64_t limit, const LoadBlock& block = {});
    Records loadGroupChatMessageWithJID(const std::string& groupId, std::int64_t limit, const LoadBlock& block = {});
    Records loadDissGroupChatMessageWithJID(const std::string& groupId, std::int64_t limit,
                                            const LoadBlock& block = {});

    // The same page without waiting: read in turn behind the jobs handed in
    // before (it holds every record they write), `block` gets it on the
    // store's queue; an empty page from a store that cannot be used.
    void loadLater(Kind kind, const std::string& key, std::int64_t limit, LoadBlock block);

    // Queued behind the jobs already handed in.
    void resetOffsetWithJID(const std::string& key);
    // The oldest `count` records of those handed out are handed out again
    // by the next pages (a log that let them go shows them again when
    // scrolled up); queued like a reset.
    void handBackWithJID(Kind kind, const std::string& key, std::uint64_t count);
    // How many records of the conversation the loads have handed out; waits.
    std::uint64_t readOffset(const std::string& key);
    // The message ids of the kind's newest `limit` records received (not
    // the user's own), newest stored first; waits.
    std::vector<std::string> newestReceivedIds(Kind kind, std::size_t limit);

    // The user's own lines stored as not yet confirmed, of every kind and
    // conversation, each kind in the order stored: handed to `block` on the
    // store's queue, in turn behind the jobs handed in before (none from a
    // store that cannot be used).
    using OwnLines = std::vector<std::pair<Kind, KXChatHistoryRecord>>;
    using UnconfirmedBlock = std::function<void(OwnLines)>;
    void loadUnconfirmedOwnLines(UnconfirmedBlock block);
    // The same lines, and which of `ids` the history holds as the user's
    // own lines confirmed: its word on what a journal gave back. A row
    // whose word is not known (an own line of a file older than the mark,
    // or read back from a damaged file) is in neither.
    struct OwnLineStates {
        OwnLines unconfirmed;
        std::vector<std::string> confirmed;
    };
    using OwnLineStatesBlock = std::function<void(OwnLineStates)>;
    void loadOwnLineStates(std::vector<std::string> ids, OwnLineStatesBlock block);
    // These lines (by message id, of any kind) arrived: no longer marked
    // unconfirmed. Queued; an id no row holds changes nothing.
    void markArrived(std::vector<std::string> msgids);

    // Every one-to-one and group record of the owner.
    void clearAllResourcesForOwnerjid(const std::string& ownerJid);
    // Area 0: one-to-one records, else group records; both bounds included.
    void clearHistoryByDateArea(std::int64_t area, platform::Date start, platform::Date end);
    void clearAllHistory(const std::string& ownerJid, const std::string& jid, std::int64_t type);
    // One empty pushed-notice record.
    void insertInOAPushMsg();

protected:
    std::string persistentStoreDirectory() const override;
    storage::Schema schema() const override;
    // "history.insert" records: the three inserts (a replayed one moves no
    // read position).
    Job recordJob(const Record& record, bool replayed) override;
    void didReplaceFile() override;
    // A damaged file's one-to-one, group and discussion rows, each with its
    // id (a row without one is left), its place before the new file's lines.
    std::vector<std::string> salvageQueries(storage::Database& damaged) override;
    std::optional<Record> salvageRecord(std::size_t query, const storage::Statement& row) override;
    // A line the new file holds already (read back by an earlier run, or
    // delivered again meanwhile) is moved to its old place; it counts as
    // read back.
    bool salvageWrite(storage::Database& db, const Record& record) override;

private:
    struct ReadPosition {
        std::uint64_t offset = 0;
        // The oldest record handed out (or counted as shown): seq, row id.
        std::optional<std::pair<std::int64_t, std::int64_t>> last;
        // By kind: the highest row id counted or handed out. Row ids only
        // grow, so an insert at or below it is a write run a second time.
        std::array<std::int64_t, 3> seenUpTo{};
    };

    KXChatHistoryStorage(std::optional<std::string> folder);

    JobId insert(Kind kind, KXChatHistoryRecord record);
    // On the queue: the insert itself; counted: it moves the read position.
    // The row takes `place` as its seq when given, else its conversation's
    // next.
    void insertRow(storage::Database& db, Kind kind, const KXChatHistoryRecord& record, bool counted,
                   std::optional<std::int64_t> place = std::nullopt);
    Records load(Kind kind, const std::string& key, std::int64_t limit, const LoadBlock& block);
    // The next page of `key` from its offset, the offset moved past it; on
    // the store's queue.
    Records readPage(storage::Database& db, Kind kind, const std::string& key, std::int64_t limit);
    // On the queue: the seq a new record of the conversation takes.
    static std::int64_t nextSequence(storage::Database& db, Kind kind, const std::string& key);
    // On the queue: the seq a held record takes (see Order), at most `next`.
    static std::int64_t heldSequence(storage::Database& db, Kind kind, const std::string& key,
                                     const KXChatHistoryRecord& record, std::int64_t next);
    // On the queue: whether the kind holds a row of the id.
    static bool holdsId(storage::Database& db, Kind kind, const std::string& msgid);
    // On the queue: counts a new record of the conversation; `between`: it
    // went in below rows of the conversation, whose seqs moved one up.
    void noteInserted(Kind kind, const std::string& key, std::int64_t seq, std::int64_t id, bool own, bool between);

    std::optional<std::string> m_folder;
    // Owned by the queue.
    std::map<std::string, ReadPosition> m_offsetCache;
};
