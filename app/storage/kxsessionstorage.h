#pragma once
// The recent-session list of the signed-in account: one row per
// conversation (peer, discussion or group) with its last message, time,
// unread count and name, in KXSession.sqlite of the account folder.
//
// At most one row per JID: every write looks the JID up first (the jid
// column is unique), the inserts included. Reads and the unread counting
// wait for the store's queue; the other writes are queued as records and
// return at once (one that cannot be committed before the program ends is
// kept in the journal and written at the next start). Missing texts are
// stored empty, missing dates as NULL.
//
// Order: the list loads in the order its rows last took in a message, not
// by the messages' dates (the service's for received lines, the local
// clock's for the user's own): every write that changes a row's last
// message gives it the next seq; a record taken in from the journal at
// the next start takes the next seq then. A line the service held while kx
// was away came before the lines the new stream brought live: its row goes
// below the rows those lines went to (the rows above it move one seq up in
// the same write), and a held line that is not the newest of its
// conversation leaves the row's last message and place as they are.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/storage/kxcoredatastorage.h"
#include "platform/value.h"

class KXSessionStorage : public KXCoreDataStorage {
public:
    static constexpr std::int32_t kSchemaMarker = 0x4b585345;
    // The longest list loadAllSessionList returns.
    static constexpr int kMaxListedSessions = 200;

    struct Session {
        std::int64_t id = 0;
        std::string chatjid;
        std::string content;
        std::optional<platform::Date> date;
        std::string jid;
        std::string ownerjid;
        std::optional<platform::Date> startdate;
        // 0 one-to-one, 1 discussion, 2 group.
        std::int64_t type = 0;
        std::int64_t unreadmsg = 0;
        std::string name;
    };

    static KXSessionStorage* sharedInstance();
    // A store of its own on <folder>/KXSession.sqlite; null when another
    // store holds that file.
    static std::unique_ptr<KXSessionStorage> openInFolder(const std::string& folder);

    static platform::Date currentDate();

    // The row of the latest message first, at most kMaxListedSessions.
    std::vector<Session> loadAllSessionList();
    // One more received message: sets content and date and adds one to the
    // unread count (a new row starts at 1). The row takes the message's chat
    // type, and the name when it has none yet, so that a row made here
    // before the list is shown loads like any other. Queued.
    void updateSessionWithJid(const std::string& jid, const std::string& content, std::int64_t type,
                              platform::Date date, const std::string& name);
    // One more received line the service held while kx was away: the
    // newest of its conversation writes as the call above, its row going
    // below the rows of `below` (the conversations the stream brought live
    // lines into) instead of on top when any of them is listed; one that is
    // not the newest only adds one to the unread count. Queued.
    void updateSessionWithHeldLine(const std::string& jid, const std::string& content, std::int64_t type,
                                   platform::Date date, const std::string& name, bool newest,
                                   const std::vector<std::string>& below);
    // The session's shown state as a whole; the unread count replaces the
    // stored one. No date: a session without a last message.
    void updateSessionWithJid(const std::string& jid, const std::string& content, std::int64_t type,
                              std::optional<platform::Date> date, std::int64_t unreadmsg, const std::string& name);
    void deleteSessionWithJID(const std::string& jid);
    void clearResourceForOwnerjidAndJid(const std::string& ownerjid, const std::string& jid);
    // Empties the list whatever the owner.
    void clearAllResourcesForOwnerjid(const std::string& ownerjid);
    // Writes the JID's row: a new one, or the existing one updated (type,
    // name and start date of an existing row stay).
    void insertSession(const std::string& jid, const std::string& chatjid, const std::string& content,
                       std::int64_t type, std::optional<platform::Date> date, std::int64_t unreadmsg,
                       const std::string& ownerjid);
    // Update-or-insert by JID and owner. New row: only with a date, startdate
    // the same date (a negative count stored as 0 when clampNegative). Found:
    // a count of 1 or more adds one to the stored count, 0 clears it, both
    // setting date, chatjid and content; a negative count clears the count
    // alone, or changes nothing when clampNegative. A row of the JID under
    // another owner counts as none and is written over. Waits.
    void updateSessionForOwner(const std::string& jid, const std::string& chatjid, const std::string& content,
                               std::int64_t type, std::optional<platform::Date> date, std::int64_t unreadmsg,
                               const std::string& ownerjid, bool clampNegative);

    ~KXSessionStorage() override;

protected:
    std::string persistentStoreDirectory() const override;
    storage::Schema schema() const override;
    // The queued writes' records ("session.received", "session.held",
    // "session.state", "session.delete", "session.clear",
    // "session.clearall", "session.insert").
    Job recordJob(const Record& record, bool replayed) override;

private:
    explicit KXSessionStorage(std::optional<std::string> folder);
    static void writeHeldLine(storage::Database& db, const std::string& jid, const std::string& content,
                              std::int64_t type, std::optional<platform::Date> date, const std::string& name,
                              bool newest, const std::vector<std::string>& below);
    static void upsertByJid(storage::Database& db, const std::string& jid, const std::string& chatjid,
                            const std::string& content, std::int64_t type, std::optional<platform::Date> date,
                            std::optional<platform::Date> startdate, std::int64_t unreadmsg,
                            const std::string& ownerjid);

    std::optional<std::string> m_folder;
};
