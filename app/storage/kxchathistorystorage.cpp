#include "app/storage/kxchathistorystorage.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <mutex>

namespace {

constexpr const char* kHistoryChatTable = "ChatHistoryCoreDataStorageObject";
constexpr const char* kHistoryGroupTable = "GroupChatHistoryCoreDataStorageObject";
constexpr const char* kHistoryDissTable = "DissGroupChatHistoryCoreDataStorageObject";
constexpr const char* kHistoryOAPushTable = "OAPushMsgHistoryCoreDataStorageObject";
// Each kind's table with its conversation column.
constexpr std::pair<const char*, const char*> kHistoryConversations[] = {
    {kHistoryChatTable, "jid"}, {kHistoryGroupTable, "groupid"}, {kHistoryDissTable, "groupid"}};

void createChatHistoryTables(storage::Database& db) {
    db.execute(std::string("CREATE TABLE ") + kHistoryChatTable +
               "(id INTEGER PRIMARY KEY AUTOINCREMENT, msgid TEXT, jid TEXT, ownerjid TEXT, date REAL, content TEXT,"
               " isSelfSender INTEGER, role INTEGER, piclist BLOB, picserver TEXT, senderName TEXT,"
               " messageType INTEGER, seq INTEGER, unconfirmed INTEGER)");
    db.execute(
        std::string("CREATE TABLE ") + kHistoryGroupTable +
        "(id INTEGER PRIMARY KEY AUTOINCREMENT, msgid TEXT, groupid TEXT, chatjid TEXT, ownerjid TEXT, date REAL,"
        " content TEXT, isSelfSender INTEGER, role INTEGER, name TEXT, piclist BLOB, picserver TEXT,"
        " senderName TEXT, messageType INTEGER, seq INTEGER, unconfirmed INTEGER)");
    db.execute(std::string("CREATE TABLE ") + kHistoryDissTable +
               "(id INTEGER PRIMARY KEY AUTOINCREMENT, msgid TEXT, groupid TEXT, chatjid TEXT, date REAL, content TEXT,"
               " isSelfSender INTEGER, role INTEGER, name TEXT, piclist BLOB, picserver TEXT, senderName TEXT,"
               " messageType INTEGER, seq INTEGER, unconfirmed INTEGER)");
    db.execute(std::string("CREATE TABLE ") + kHistoryOAPushTable +
               "(id INTEGER PRIMARY KEY, body TEXT, msgid TEXT, oaname TEXT, oaurl TEXT, other1 TEXT,"
               " other2 TEXT, sender TEXT, subject TEXT, title TEXT, type TEXT, username TEXT, systime REAL,"
               " time REAL)");
    // Only real ids are unique: records without one are all kept.
    for (const auto& [table, conversation] : kHistoryConversations) {
        db.execute(std::string("CREATE UNIQUE INDEX ") + table + "_msgid ON " + table + "(msgid) WHERE msgid <> ''");
        db.execute(std::string("CREATE INDEX ") + table + "_page ON " + table + "(" + conversation + ", seq)");
        db.execute(std::string("CREATE INDEX ") + table + "_unconfirmed ON " + table +
                   "(unconfirmed) WHERE unconfirmed = 1");
    }
}

// Files made before the lines had their order of their own were paged by
// date and row id: each record's place in that order becomes its seq, so
// an old conversation reads as it did, and new lines come after it.
void orderChatHistoryBySequence(storage::Database& db) {
    for (const auto& [table, conversation] : kHistoryConversations) {
        const std::string name = table;
        db.execute("ALTER TABLE " + name + " ADD COLUMN seq INTEGER");
        db.execute("UPDATE " + name + " SET seq = ranked.n FROM (SELECT id, row_number() OVER (ORDER BY " +
                   "ifnull(date, 0), id) AS n FROM " + name + ") AS ranked WHERE " + name + ".id = ranked.id");
        db.execute("DROP INDEX IF EXISTS " + name + "_page");
        db.execute("CREATE INDEX " + name + "_page ON " + name + "(" + conversation + ", seq)");
    }
}

// The user's own lines not yet confirmed are marked (unconfirmed = 1) from
// this version on; the rows of older files, written before, count as
// confirmed (NULL), as they did.
void markUnconfirmedLines(storage::Database& db) {
    for (const auto& [table, conversation] : kHistoryConversations) {
        const std::string name = table;
        db.execute("ALTER TABLE " + name + " ADD COLUMN unconfirmed INTEGER");
        db.execute("CREATE INDEX " + name + "_unconfirmed ON " + name + "(unconfirmed) WHERE unconfirmed = 1");
    }
}

// The conversation column, the sender column and the owner column of a
// kind (the last two as SQL for a select list).
struct HistoryKindColumns {
    const char* conversation;
    const char* chatjid;
    const char* ownerjid;
};

HistoryKindColumns historyKindColumns(KXChatHistoryStorage::Kind kind) {
    switch (kind) {
    case KXChatHistoryStorage::Kind::Chat: return {"jid", "''", "ifnull(ownerjid, '')"};
    case KXChatHistoryStorage::Kind::GroupChat: return {"groupid", "ifnull(chatjid, '')", "ifnull(ownerjid, '')"};
    case KXChatHistoryStorage::Kind::DissGroupChat: break;
    }
    return {"groupid", "ifnull(chatjid, '')", "''"};
}

}  // namespace

namespace {

// The columns a record is read from (historyRecordFromRow), `seq` the
// expression of its place.
std::string historySelectList(KXChatHistoryStorage::Kind kind, const std::string& seq) {
    const auto columns = historyKindColumns(kind);
    return std::string("SELECT id, ifnull(msgid, ''), ifnull(") + columns.conversation + ", ''), " + columns.chatjid +
           ", " + columns.ownerjid +
           ", ifnull(date, 0), ifnull(content, ''), ifnull(isSelfSender, 0), ifnull(role, 0), piclist,"
           " ifnull(picserver, ''), ifnull(senderName, ''), ifnull(messageType, 0), " +
           seq + " FROM " + KXChatHistoryStorage::tableName(kind);
}

}  // namespace

std::string KXChatHistoryStorage::pageQuery(Kind kind) {
    return historySelectList(kind, "ifnull(seq, 0)") + " WHERE " + historyKindColumns(kind).conversation +
           " = ? ORDER BY seq DESC, id DESC LIMIT ? OFFSET ?";
}

namespace {

KXChatHistoryRecord historyRecordFromRow(const storage::Statement& row, KXChatHistoryStorage::Kind kind) {
    KXChatHistoryRecord record;
    record.id = row.integer(0);
    record.msgid = row.text(1);
    if (kind == KXChatHistoryStorage::Kind::Chat)
        record.jid = row.text(2);
    else
        record.groupid = row.text(2);
    record.chatjid = row.text(3);
    record.ownerjid = row.text(4);
    record.date = platform::Date{row.real(5)};
    record.content = row.text(6);
    record.isSelfSender = row.integer(7) != 0;
    record.role = row.integer(8);
    if (!row.isNull(9)) record.piclist = row.blob(9);
    record.picserver = row.text(10);
    record.senderName = row.text(11);
    record.messageType = row.integer(12);
    record.seq = row.integer(13);
    return record;
}

}  // namespace

KXChatHistoryStorage::KXChatHistoryStorage(std::optional<std::string> folder)
    : KXCoreDataStorage("KXChatHistoryStorage"), m_folder(std::move(folder)) {}

KXChatHistoryStorage::~KXChatHistoryStorage() {
    // The queued jobs use this object's members: run them (and keep what
    // cannot be committed) while it lives.
    close();
}

KXChatHistoryStorage* KXChatHistoryStorage::sharedInstance() {
    return sharedStore<KXChatHistoryStorage>([] { return new KXChatHistoryStorage(std::nullopt); });
}

std::unique_ptr<KXChatHistoryStorage> KXChatHistoryStorage::openInFolder(const std::string& folder) {
    return openedStore(new KXChatHistoryStorage(folder));
}

std::string KXChatHistoryStorage::persistentStoreDirectory() const {
    return m_folder ? *m_folder : KXCoreDataStorage::persistentStoreDirectory();
}

storage::Schema KXChatHistoryStorage::schema() const {
    storage::Schema schema;
    schema.marker = kSchemaMarker;
    schema.create = createChatHistoryTables;
    schema.migrations = {orderChatHistoryBySequence, markUnconfirmedLines};
    // Received messages arrive in floods, each touching a page of the
    // message-id index at random: keep the indexes in memory, and leave
    // SQLite's own copy of the WAL back into the file to every 160 MB of
    // writes rather than every 4 MB (each copy syncs the file); the WAL
    // file then shrinks to 64 MB. The store copies it back itself once it
    // passes 16 MB, and 30 s after the first commit it holds, so a lost WAL
    // takes at most that much. A minute after a commit the cache gives its
    // pages back: kx open all day with a message a second would otherwise
    // hold every page it touched.
    // Of the indexes, the pages a flood touches again: at 64 MB the cache
    // took in every page a flood of received lines wrote (some 0.4 KB a
    // line) until the minute was up; a page it misses comes from the
    // system's file cache.
    schema.cacheKibibytes = 8 * 1024;
    schema.cacheReleaseDelay = std::chrono::minutes(1);
    schema.walAutocheckpointPages = 40000;
    schema.walSizeLimitBytes = 64 * 1024 * 1024;
    schema.checkpointWalBytes = 16 * 1024 * 1024;
    schema.checkpointInterval = std::chrono::seconds(30);
    // Damage where no read reaches soon (the middle of years of lines) is
    // found at the start, and what still reads is taken back then.
    schema.checkAfterOpen = true;
    return schema;
}

const char* KXChatHistoryStorage::tableName(Kind kind) {
    switch (kind) {
    case Kind::Chat: return kHistoryChatTable;
    case Kind::GroupChat: return kHistoryGroupTable;
    case Kind::DissGroupChat: break;
    }
    return kHistoryDissTable;
}

KXChatHistoryStorage::JobId KXChatHistoryStorage::insertInChatMessage(KXChatHistoryRecord record) {
    return insert(Kind::Chat, std::move(record));
}

KXChatHistoryStorage::JobId KXChatHistoryStorage::insertInGroupChatMessage(KXChatHistoryRecord record) {
    return insert(Kind::GroupChat, std::move(record));
}

KXChatHistoryStorage::JobId KXChatHistoryStorage::insertInDissGroupChatMessage(KXChatHistoryRecord record) {
    return insert(Kind::DissGroupChat, std::move(record));
}

namespace {

// The record of an insert (KXCoreDataStorage::scheduleRecord).
constexpr const char* kHistoryInsertWrite = "history.insert";

// The record of an insert of `line`; it takes its conversation's next seq
// when it runs.
KXCoreDataStorage::Record historyInsertRecord(KXChatHistoryStorage::Kind kind, const KXChatHistoryRecord& line) {
    return KXCoreDataStorage::Record{{"write", kHistoryInsertWrite},
                                     {"kind", static_cast<std::int64_t>(kind)},
                                     {"msgid", line.msgid},
                                     {"jid", line.jid},
                                     {"groupid", line.groupid},
                                     {"chatjid", line.chatjid},
                                     {"ownerjid", line.ownerjid},
                                     {"date", line.date.secondsSinceReference},
                                     {"content", line.content},
                                     {"isSelfSender", line.isSelfSender},
                                     {"role", line.role},
                                     {"piclist", platform::Data(line.piclist)},
                                     {"picserver", line.picserver},
                                     {"senderName", line.senderName},
                                     {"messageType", line.messageType},
                                     {"held", line.held},
                                     {"before", line.before},
                                     {"unconfirmed", line.unconfirmed}};
}

// A line handed to the store; its content, when made by a function, made
// once by whichever needs it first (the write on the queue, the journal).
struct KXHistoryPendingLine {
    KXChatHistoryRecord record;
    std::function<std::string()> content;
    std::once_flag made;

    const KXChatHistoryRecord& line() {
        std::call_once(made, [this] {
            if (!content) return;
            record.content = content();
            content = nullptr;
        });
        return record;
    }
};

}  // namespace

KXChatHistoryStorage::JobId KXChatHistoryStorage::insert(Kind kind, KXChatHistoryRecord record) {
    return insertWithContent(kind, std::move(record), nullptr);
}

KXChatHistoryStorage::JobId KXChatHistoryStorage::insertWithContent(Kind kind, KXChatHistoryRecord record,
                                                                    std::function<std::string()> content) {
    // One copy of the line for the job and for its record, which is made
    // only when the journal needs it. The record holds no seq: the row
    // takes its conversation's next when the write runs, a line taken in
    // from a journal at the next start as well.
    auto pending = std::make_shared<KXHistoryPendingLine>();
    pending->record = std::move(record);
    pending->content = std::move(content);
    return scheduleRecord([this, kind, pending](storage::Database& db) { insertRow(db, kind, pending->line(), true); },
                          [kind, pending] { return historyInsertRecord(kind, pending->line()); });
}

KXCoreDataStorage::Job KXChatHistoryStorage::recordJob(const Record& values, bool replayed) {
    if (recordText(values, "write") != kHistoryInsertWrite) return KXCoreDataStorage::recordJob(values, replayed);
    const auto kindNumber = recordInteger(values, "kind");
    if (kindNumber < 0 || kindNumber > static_cast<std::int64_t>(Kind::DissGroupChat))
        return KXCoreDataStorage::recordJob(values, replayed);
    const auto kind = static_cast<Kind>(kindNumber);
    KXChatHistoryRecord record;
    record.msgid = recordText(values, "msgid");
    record.jid = recordText(values, "jid");
    record.groupid = recordText(values, "groupid");
    record.chatjid = recordText(values, "chatjid");
    record.ownerjid = recordText(values, "ownerjid");
    record.date = platform::Date{recordReal(values, "date")};
    record.content = recordText(values, "content");
    record.isSelfSender = recordInteger(values, "isSelfSender") != 0;
    record.role = recordInteger(values, "role");
    record.piclist = recordData(values, "piclist");
    record.picserver = recordText(values, "picserver");
    record.senderName = recordText(values, "senderName");
    record.messageType = recordInteger(values, "messageType");
    // Absent from the records of earlier versions: a line taken in last.
    record.held = recordInteger(values, "held") != 0;
    record.before = recordText(values, "before");
    record.unconfirmed = recordInteger(values, "unconfirmed") != 0;
    // A row read back from a damaged file keeps its place.
    const std::optional<std::int64_t> seq =
        recordHas(values, "seq") ? std::optional<std::int64_t>(recordInteger(values, "seq")) : std::nullopt;
    // A line of an earlier process is on nobody's screen: it moves no read
    // position.
    return [this, kind, record = std::move(record), replayed, seq](storage::Database& db) {
        insertRow(db, kind, record, !replayed, seq);
    };
}

void KXChatHistoryStorage::didReplaceFile() { m_offsetCache.clear(); }

std::vector<std::string> KXChatHistoryStorage::salvageQueries(storage::Database& damaged) {
    // A file older than the order of lines pages by row id.
    std::int64_t version = schema().version();
    try {
        version = damaged.queryInteger("PRAGMA user_version");
    } catch (const storage::SqliteError&) {
    }
    const std::string seq = version >= 2 ? "ifnull(seq, id)" : "id";
    std::vector<std::string> queries;
    for (const Kind kind : {Kind::Chat, Kind::GroupChat, Kind::DissGroupChat})
        queries.push_back(historySelectList(kind, seq) + " WHERE id >= ?1 ORDER BY id LIMIT ?2");
    return queries;
}

std::optional<KXCoreDataStorage::Record> KXChatHistoryStorage::salvageRecord(std::size_t query,
                                                                             const storage::Statement& row) {
    if (query > static_cast<std::size_t>(Kind::DissGroupChat)) return std::nullopt;
    const auto kind = static_cast<Kind>(query);
    const KXChatHistoryRecord line = historyRecordFromRow(row, kind);
    // A row without an id could not be told from its copy taken in before
    // (a reading that starts again at the next start).
    if (line.msgid.empty()) return std::nullopt;
    Record record = historyInsertRecord(kind, line);
    record["seq"] = line.seq - kSalvagedSeqShift;
    return record;
}

bool KXChatHistoryStorage::salvageWrite(storage::Database& db, const Record& record) {
    const auto kindNumber = recordInteger(record, "kind");
    const std::string msgid = recordText(record, "msgid");
    if (kindNumber >= 0 && kindNumber <= static_cast<std::int64_t>(Kind::DissGroupChat) && !msgid.empty() &&
        recordHas(record, "seq")) {
        db.prepare(std::string("UPDATE ") + tableName(static_cast<Kind>(kindNumber)) +
                   " SET seq = ? WHERE msgid = ? AND msgid <> ''")
            .bindAll(recordInteger(record, "seq"), msgid)
            .run();
        // Held already (read back by an earlier start, or delivered again):
        // moved to its old place, and counted as read back.
        if (sqlite3_changes(db.handle()) > 0) return true;
    }
    return KXCoreDataStorage::salvageWrite(db, record);
}

void KXChatHistoryStorage::insertRow(storage::Database& db, Kind kind, const KXChatHistoryRecord& record, bool counted,
                                     std::optional<std::int64_t> place) {
    const auto before = db.totalChanges();
    const double date = record.date.secondsSinceReference;
    const std::int64_t own = record.isSelfSender ? 1 : 0;
    // The user's own line: 1 until it is confirmed, then 0. NULL: a received
    // line, or an own row whose word is not known (of a file older than the
    // column, or read back from a damaged file).
    std::optional<std::int64_t> unconfirmed;
    if (record.isSelfSender) unconfirmed = record.unconfirmed ? 1 : 0;
    const auto& key = kind == Kind::Chat ? record.jid : record.groupid;
    const std::int64_t next = nextSequence(db, kind, key);
    std::int64_t seq = place ? *place : next;
    if (!place && record.held) {
        // A line stored already keeps its place: nothing moves for it.
        if (!record.msgid.empty() && holdsId(db, kind, record.msgid)) return;
        seq = heldSequence(db, kind, key, record, next);
        if (seq < next) {
            const auto columns = historyKindColumns(kind);
            db.prepare(std::string("UPDATE ") + tableName(kind) + " SET seq = seq + 1 WHERE " + columns.conversation +
                       " = ? AND seq >= ?")
                .bindAll(key, seq)
                .run();
        }
    }
    switch (kind) {
    case Kind::Chat:
        db.prepare(std::string("INSERT INTO ") + kHistoryChatTable +
                   "(msgid, jid, ownerjid, date, content, isSelfSender, role, piclist, picserver,"
                   " senderName, messageType, seq, unconfirmed) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                   " ON CONFLICT DO NOTHING")
            .bindAll(record.msgid, record.jid, record.ownerjid, date, record.content, own, record.role, record.piclist,
                     record.picserver, record.senderName, record.messageType, seq, unconfirmed)
            .run();
        break;
    case Kind::GroupChat:
        db.prepare(std::string("INSERT INTO ") + kHistoryGroupTable +
                   "(msgid, groupid, chatjid, ownerjid, date, content, isSelfSender, role, piclist,"
                   " picserver, senderName, messageType, seq, unconfirmed)"
                   " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING")
            .bindAll(record.msgid, record.groupid, record.chatjid, record.ownerjid, date, record.content, own,
                     record.role, record.piclist, record.picserver, record.senderName, record.messageType, seq,
                     unconfirmed)
            .run();
        break;
    case Kind::DissGroupChat:
        db.prepare(std::string("INSERT INTO ") + kHistoryDissTable +
                   "(msgid, groupid, chatjid, date, content, isSelfSender, piclist, picserver, senderName,"
                   " messageType, seq, unconfirmed) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING")
            .bindAll(record.msgid, record.groupid, record.chatjid, date, record.content, own, record.piclist,
                     record.picserver, record.senderName, record.messageType, seq, unconfirmed)
            .run();
        break;
    }
    // A duplicate: nothing written, the read position stays.
    if (db.totalChanges() == before || !counted) return;
    noteInserted(kind, key, seq, sqlite3_last_insert_rowid(db.handle()), record.isSelfSender, seq < next);
}

std::int64_t KXChatHistoryStorage::nextSequence(storage::Database& db, Kind kind, const std::string& key) {
    const auto columns = historyKindColumns(kind);
    auto statement = db.prepare(std::string("SELECT seq FROM ") + tableName(kind) + " WHERE " + columns.conversation +
                                " = ? ORDER BY seq DESC LIMIT 1");
    statement.bindAll(key);
    return statement.step() ? statement.integer(0) + 1 : 1;
}

std::int64_t KXChatHistoryStorage::heldSequence(storage::Database& db, Kind kind, const std::string& key,
                                                const KXChatHistoryRecord& record, std::int64_t next) {
    const auto columns = historyKindColumns(kind);
    const std::string table = tableName(kind);
    const std::string conversation = std::string(columns.conversation) + " = ?";
    const double date = record.date.secondsSinceReference;
    // Above its stream's first live line of the conversation.
    std::int64_t upper = next;
    if (!record.before.empty()) {
        auto first = db.prepare("SELECT seq FROM " + table + " WHERE msgid = ? AND msgid <> '' AND " + conversation);
        first.bindAll(record.before, key);
        if (first.step() && !first.isNull(0)) upper = std::min(upper, first.integer(0));
    }
    // Below the nearest colleague's line above that which is not later...
    auto floor = db.prepare("SELECT seq FROM " + table + " WHERE " + conversation +
                            " AND seq < ? AND NOT ifnull(isSelfSender, 0) AND ifnull(date, 0) <= ?"
                            " ORDER BY seq DESC LIMIT 1");
    floor.bindAll(key, upper, date);
    const std::int64_t lowest = floor.step() ? floor.integer(0) : std::numeric_limits<std::int64_t>::min();
    // ...and above the first colleague's line after it that is later.
    auto later = db.prepare("SELECT seq FROM " + table + " WHERE " + conversation +
                            " AND seq > ? AND seq < ? AND NOT ifnull(isSelfSender, 0) AND ifnull(date, 0) > ?"
                            " ORDER BY seq LIMIT 1");
    later.bindAll(key, lowest, upper, date);
    return later.step() ? later.integer(0) : upper;
}

bool KXChatHistoryStorage::holdsId(storage::Database& db, Kind kind, const std::string& msgid) {
    auto statement =
        db.prepare(std::string("SELECT 1 FROM ") + tableName(kind) + " WHERE msgid = ? AND msgid <> '' LIMIT 1");
    statement.bindAll(msgid);
    return statement.step();
}

void KXChatHistoryStorage::noteInserted(Kind kind, const std::string& key, std::int64_t seq, std::int64_t id, bool own,
                                        bool between) {
    const auto slot = static_cast<std::size_t>(kind);
    auto found = m_offsetCache.find(key);
    if (found != m_offsetCache.end()) {
        // A write run again after a failed commit gets its row id back:
        // it has been counted (or handed out by a load) already.
        if (id <= found->second.seenUpTo[slot]) return;
        found->second.seenUpTo[slot] = id;
    }
    if (found == m_offsetCache.end()) {
        // Not paging yet: the user's own message is on screen already.
        if (own) {
            ReadPosition position;
            position.offset = 1;
            position.last = std::make_pair(seq, id);
            position.seenUpTo[slot] = id;
            m_offsetCache[key] = position;
        }
        return;
    }
    auto& position = found->second;
    if (!position.last) {
        // Loaded, and nothing was there: what arrives now is shown (or
        // waits to be), and the first page scrolled up is older.
        position.offset = 1;
        position.last = std::make_pair(seq, id);
        return;
    }
    if (between) {
        // The rows from its seq on moved one up. Among the rows handed out,
        // or right above the oldest of them, it is shown (a view puts it
        // where its walk up ends); further down, a later page brings it.
        auto& oldest = *position.last;
        if (seq > oldest.first) {
            ++position.offset;
        } else if (seq == oldest.first) {
            ++position.offset;
            oldest = std::make_pair(seq, id);
        } else {
            ++oldest.first;
        }
        return;
    }
    // Only a record that sorts before the last one handed out shifts the
    // rows not yet handed out; an older one comes in a later page.
    if (position.last && std::make_pair(seq, id) > *position.last) ++position.offset;
}

KXChatHistoryStorage::Records KXChatHistoryStorage::loadChatMessageWithJID(const std::string& jid, std::int64_t limit,
                                                                           const LoadBlock& block) {
    return load(Kind::Chat, jid, limit, block);
}

KXChatHistoryStorage::Records KXChatHistoryStorage::loadGroupChatMessageWithJID(const std::string& groupId,
                                                                                std::int64_t limit,
                                                                                const LoadBlock& block) {
    return load(Kind::GroupChat, groupId, limit, block);
}

KXChatHistoryStorage::Records KXChatHistoryStorage::loadDissGroupChatMessageWithJID(const std::string& groupId,
                                                                                    std::int64_t limit,
                                                                                    const LoadBlock& block) {
    return load(Kind::DissGroupChat, groupId, limit, block);
}

KXChatHistoryStorage::Records KXChatHistoryStorage::readPage(storage::Database& db, Kind kind, const std::string& key,
                                                             std::int64_t limit) {
    auto& position = m_offsetCache[key];
    auto statement = db.prepare(pageQuery(kind));
    statement.bindAll(key, limit > 0 ? limit : std::int64_t{-1}, static_cast<std::int64_t>(position.offset));
    Records page;
    while (statement.step()) page.push_back(historyRecordFromRow(statement, kind));
    if (!page.empty()) {
        position.offset += page.size();
        position.last = std::make_pair(page.back().seq, page.back().id);
        auto& seen = position.seenUpTo[static_cast<std::size_t>(kind)];
        for (const auto& record : page) seen = std::max(seen, record.id);
    }
    return page;
}

KXChatHistoryStorage::Records KXChatHistoryStorage::load(Kind kind, const std::string& key, std::int64_t limit,
                                                         const LoadBlock& block) {
    Records records;
    executeBlock([&](storage::Database& db) {
        records = readPage(db, kind, key, limit);
        if (block) block(records);
    });
    return records;
}

void KXChatHistoryStorage::loadLater(Kind kind, const std::string& key, std::int64_t limit, LoadBlock block) {
    auto page = std::make_shared<Records>();
    executeBlockLater([this, kind, key, limit, page](storage::Database& db) { *page = readPage(db, kind, key, limit); },
                      [page, block = std::move(block)](bool done) {
                          if (!done) page->clear();
                          if (block) block(*page);
                      });
}

void KXChatHistoryStorage::resetOffsetWithJID(const std::string& key) {
    scheduleBlock([this, key](storage::Database&) { m_offsetCache.erase(key); });
}

void KXChatHistoryStorage::handBackWithJID(Kind kind, const std::string& key, std::uint64_t count) {
    if (count == 0) return;
    scheduleBlock([this, kind, key, count](storage::Database& db) {
        auto found = m_offsetCache.find(key);
        if (found == m_offsetCache.end()) return;
        auto& position = found->second;
        if (position.offset <= count) {
            m_offsetCache.erase(found);
            return;
        }
        position.offset -= count;
        // The oldest record still handed out is the one new inserts are
        // compared with.
        auto statement = db.prepare(pageQuery(kind));
        statement.bindAll(key, std::int64_t{1}, static_cast<std::int64_t>(position.offset - 1));
        if (statement.step()) {
            const auto row = historyRecordFromRow(statement, kind);
            position.last = std::make_pair(row.seq, row.id);
        }
    });
}

std::uint64_t KXChatHistoryStorage::readOffset(const std::string& key) {
    std::uint64_t offset = 0;
    executeBlock([&](storage::Database&) {
        auto found = m_offsetCache.find(key);
        if (found != m_offsetCache.end()) offset = found->second.offset;
    });
    return offset;
}

std::vector<std::string> KXChatHistoryStorage::newestReceivedIds(Kind kind, std::size_t limit) {
    std::vector<std::string> ids;
    executeBlock([&](storage::Database& db) {
        auto statement = db.prepare(std::string("SELECT msgid FROM ") + tableName(kind) +
                                    " WHERE msgid <> '' AND NOT ifnull(isSelfSender, 0) ORDER BY id DESC LIMIT ?");
        statement.bindAll(static_cast<std::int64_t>(limit));
        while (statement.step()) ids.push_back(statement.text(0));
    });
    return ids;
}

void KXChatHistoryStorage::loadUnconfirmedOwnLines(UnconfirmedBlock block) {
    loadOwnLineStates({}, [block = std::move(block)](OwnLineStates states) {
        if (block) block(std::move(states.unconfirmed));
    });
}

void KXChatHistoryStorage::loadOwnLineStates(std::vector<std::string> ids, OwnLineStatesBlock block) {
    auto states = std::make_shared<OwnLineStates>();
    executeBlockLater(
        [states, ids = std::move(ids)](storage::Database& db) {
            for (const Kind kind : {Kind::Chat, Kind::GroupChat, Kind::DissGroupChat}) {
                auto statement = db.prepare(historySelectList(kind, "ifnull(seq, 0)") +
                                            " WHERE unconfirmed = 1 AND ifnull(isSelfSender, 0) ORDER BY id");
                while (statement.step()) states->unconfirmed.emplace_back(kind, historyRecordFromRow(statement, kind));
                // Only the user's own lines are marked 0.
                const std::string confirmed = std::string("SELECT 1 FROM ") + tableName(kind) +
                                              " WHERE msgid = ? AND msgid <> '' AND unconfirmed = 0";
                for (const std::string& id : ids)
                    if (db.prepare(confirmed).bindAll(id).step()) states->confirmed.push_back(id);
            }
        },
        [states, block = std::move(block)](bool done) {
            if (!done) *states = OwnLineStates{};
            if (block) block(std::move(*states));
        });
}

void KXChatHistoryStorage::markArrived(std::vector<std::string> msgids) {
    if (msgids.empty()) return;
    scheduleBlock([msgids = std::move(msgids)](storage::Database& db) {
        for (const Kind kind : {Kind::Chat, Kind::GroupChat, Kind::DissGroupChat})
            for (const auto& msgid : msgids)
                db.prepare(std::string("UPDATE ") + tableName(kind) +
                           " SET unconfirmed = 0 WHERE unconfirmed = 1 AND msgid = ? AND msgid <> ''")
                    .bindAll(msgid)
                    .run();
    });
}

void KXChatHistoryStorage::clearAllResourcesForOwnerjid(const std::string& ownerJid) {
    scheduleBlock([ownerJid](storage::Database& db) {
        db.prepare(std::string("DELETE FROM ") + kHistoryChatTable + " WHERE ownerjid = ?").bindAll(ownerJid).run();
        db.prepare(std::string("DELETE FROM ") + kHistoryGroupTable + " WHERE ownerjid = ?").bindAll(ownerJid).run();
    });
}

void KXChatHistoryStorage::clearHistoryByDateArea(std::int64_t area, platform::Date start, platform::Date end) {
    scheduleBlock([area, start, end](storage::Database& db) {
        db.prepare(std::string("DELETE FROM ") + (area == 0 ? kHistoryChatTable : kHistoryGroupTable) +
                   " WHERE date >= ? AND date <= ?")
            .bindAll(start.secondsSinceReference, end.secondsSinceReference)
            .run();
    });
}

void KXChatHistoryStorage::clearAllHistory(const std::string& ownerJid, const std::string& jid, std::int64_t type) {
    scheduleBlock([ownerJid, jid, type](storage::Database& db) {
        switch (type) {
        case ClearChat:
            db.prepare(std::string("DELETE FROM ") + kHistoryChatTable +
                       " WHERE (ownerjid = ? AND jid = ?) OR (ownerjid = ? AND jid = ?)")
                .bindAll(ownerJid, jid, jid, ownerJid)
                .run();
            return;
        case ClearOAPush: db.prepare(std::string("DELETE FROM ") + kHistoryOAPushTable).run(); return;
        case ClearDissGroup:
            db.prepare(std::string("DELETE FROM ") + kHistoryDissTable + " WHERE groupid = ?").bindAll(jid).run();
            return;
        default:
            db.prepare(std::string("DELETE FROM ") + kHistoryGroupTable + " WHERE ownerjid = ? AND groupid = ?")
                .bindAll(ownerJid, jid)
                .run();
            return;
        }
    });
}

void KXChatHistoryStorage::insertInOAPushMsg() {
    scheduleBlock([](storage::Database& db) {
        db.prepare(std::string("INSERT INTO ") + kHistoryOAPushTable + " DEFAULT VALUES").run();
    });
}
