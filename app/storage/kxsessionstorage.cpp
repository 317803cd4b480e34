#include "app/storage/kxsessionstorage.h"

#include <chrono>
#include <filesystem>

namespace {

// Seconds from 1970-01-01 to 2001-01-01, the reference of platform::Date.
constexpr double kSessionReferenceOffset = 978307200.0;

void bindSessionDate(storage::Statement& statement, int index, const std::optional<platform::Date>& date) {
    if (date)
        statement.bind(index, date->secondsSinceReference);
    else
        statement.bindNull(index);
}

// The seq a row takes when its last message changes: after every other row.
constexpr const char* kNextSessionSeq = "(SELECT IFNULL(MAX(seq), 0) + 1 FROM SessionCoreDataStorageObject)";

std::optional<platform::Date> sessionDateColumn(const storage::Statement& statement, int column) {
    if (statement.isNull(column)) return std::nullopt;
    return platform::Date{statement.real(column)};
}

}  // namespace

KXSessionStorage::KXSessionStorage(std::optional<std::string> folder)
    : KXCoreDataStorage("KXSessionStorage"), m_folder(std::move(folder)) {}

KXSessionStorage::~KXSessionStorage() {
    // The queued jobs use this object: run them while it is whole.
    close();
}

KXSessionStorage* KXSessionStorage::sharedInstance() {
    return sharedStore<KXSessionStorage>([] { return new KXSessionStorage(std::nullopt); });
}

std::unique_ptr<KXSessionStorage> KXSessionStorage::openInFolder(const std::string& folder) {
    return openedStore(new KXSessionStorage(folder));
}

platform::Date KXSessionStorage::currentDate() {
    using namespace std::chrono;
    auto since = duration_cast<duration<double>>(system_clock::now().time_since_epoch());
    return platform::Date{since.count() - kSessionReferenceOffset};
}

std::string KXSessionStorage::persistentStoreDirectory() const {
    return m_folder ? *m_folder : KXCoreDataStorage::persistentStoreDirectory();
}

storage::Schema KXSessionStorage::schema() const {
    storage::Schema schema;
    schema.marker = kSchemaMarker;
    schema.create = [](storage::Database& db) {
        db.execute(
            "CREATE TABLE SessionCoreDataStorageObject("
            "id INTEGER PRIMARY KEY, chatjid TEXT, content TEXT, date REAL, jid TEXT NOT NULL, "
            "ownerjid TEXT, startdate REAL, type INTEGER, unreadmsg INTEGER, name TEXT, seq INTEGER)");
        db.execute("CREATE UNIQUE INDEX SessionCoreDataStorageObject_jid ON SessionCoreDataStorageObject(jid)");
        db.execute("CREATE INDEX SessionCoreDataStorageObject_seq ON SessionCoreDataStorageObject(seq)");
    };
    schema.migrations = {
        // Sessions without a last message were written with the reference
        // date itself, which the list showed as a time of day.
        [](storage::Database& db) {
            db.execute(
                "UPDATE SessionCoreDataStorageObject SET date = NULL WHERE date = 0 AND IFNULL(content, '') = ''");
        },
        // The list was ordered by the last message's date, which a clock a
        // day off made wrong for good: each row's place in that order
        // becomes its seq, and a row takes the next seq whenever its last
        // message changes.
        [](storage::Database& db) {
            db.execute("ALTER TABLE SessionCoreDataStorageObject ADD COLUMN seq INTEGER");
            db.execute(
                "UPDATE SessionCoreDataStorageObject SET seq = ranked.n FROM (SELECT id, row_number() OVER "
                "(ORDER BY date, id) AS n FROM SessionCoreDataStorageObject) AS ranked "
                "WHERE SessionCoreDataStorageObject.id = ranked.id");
            db.execute("DROP INDEX IF EXISTS SessionCoreDataStorageObject_date");
            db.execute("CREATE INDEX SessionCoreDataStorageObject_seq ON SessionCoreDataStorageObject(seq)");
        },
    };
    return schema;
}

std::vector<KXSessionStorage::Session> KXSessionStorage::loadAllSessionList() {
    std::vector<Session> sessions;
    executeBlock([&](storage::Database& db) {
        auto statement = db.prepare(
            "SELECT id, chatjid, content, date, jid, ownerjid, startdate, type, unreadmsg, name "
            "FROM SessionCoreDataStorageObject ORDER BY seq DESC, id DESC LIMIT ?");
        statement.bind(1, kMaxListedSessions);
        while (statement.step()) {
            Session session;
            session.id = statement.integer(0);
            session.chatjid = statement.text(1);
            session.content = statement.text(2);
            session.date = sessionDateColumn(statement, 3);
            session.jid = statement.text(4);
            session.ownerjid = statement.text(5);
            session.startdate = sessionDateColumn(statement, 6);
            session.type = statement.integer(7);
            session.unreadmsg = statement.integer(8);
            session.name = statement.text(9);
            sessions.push_back(std::move(session));
        }
    });
    return sessions;
}

// The queued writes are records (KXCoreDataStorage::scheduleRecord), kept in
// the journal when they cannot be committed. A date that is absent is a
// record without "date".
namespace {

constexpr const char* kSessionReceivedWrite = "session.received";
constexpr const char* kSessionHeldWrite = "session.held";
constexpr const char* kSessionStateWrite = "session.state";
constexpr const char* kSessionDeleteWrite = "session.delete";
constexpr const char* kSessionClearWrite = "session.clear";
constexpr const char* kSessionClearAllWrite = "session.clearall";
constexpr const char* kSessionInsertWrite = "session.insert";

void putSessionDate(platform::Dictionary& record, const std::optional<platform::Date>& date) {
    if (date) record["date"] = date->secondsSinceReference;
}

}  // namespace

void KXSessionStorage::updateSessionWithJid(const std::string& jid, const std::string& content, std::int64_t type,
                                            platform::Date date, const std::string& name) {
    // Queued: the caller is the main thread at every received message, and a
    // write run in place outside a batch commits (and syncs the file) there.
    scheduleRecord({{"write", kSessionReceivedWrite},
                    {"jid", jid},
                    {"content", content},
                    {"type", type},
                    {"date", date.secondsSinceReference},
                    {"name", name}});
}

void KXSessionStorage::updateSessionWithHeldLine(const std::string& jid, const std::string& content, std::int64_t type,
                                                 platform::Date date, const std::string& name, bool newest,
                                                 const std::vector<std::string>& below) {
    platform::Array rows;
    for (const auto& row : below) rows.emplace_back(row);
    scheduleRecord({{"write", kSessionHeldWrite},
                    {"jid", jid},
                    {"content", content},
                    {"type", type},
                    {"date", date.secondsSinceReference},
                    {"name", name},
                    {"newest", newest},
                    {"below", platform::Value(std::move(rows))}});
}

void KXSessionStorage::updateSessionWithJid(const std::string& jid, const std::string& content, std::int64_t type,
                                            std::optional<platform::Date> date, std::int64_t unreadmsg,
                                            const std::string& name) {
    Record record{{"write", kSessionStateWrite}, {"jid", jid},  {"content", content}, {"type", type},
                  {"unreadmsg", unreadmsg},      {"name", name}};
    putSessionDate(record, date);
    scheduleRecord(std::move(record));
}

void KXSessionStorage::deleteSessionWithJID(const std::string& jid) {
    scheduleRecord({{"write", kSessionDeleteWrite}, {"jid", jid}});
}

void KXSessionStorage::clearResourceForOwnerjidAndJid(const std::string& ownerjid, const std::string& jid) {
    scheduleRecord({{"write", kSessionClearWrite}, {"ownerjid", ownerjid}, {"jid", jid}});
}

void KXSessionStorage::clearAllResourcesForOwnerjid(const std::string&) {
    scheduleRecord({{"write", kSessionClearAllWrite}});
}

KXCoreDataStorage::Job KXSessionStorage::recordJob(const Record& record, bool replayed) {
    const std::string write = recordText(record, "write");
    const std::string jid = recordText(record, "jid");
    const std::string content = recordText(record, "content");
    const std::string name = recordText(record, "name");
    const std::int64_t type = recordInteger(record, "type");
    std::optional<platform::Date> date;
    if (recordHas(record, "date")) date = platform::Date{recordReal(record, "date")};
    if (write == kSessionReceivedWrite) {
        return [=](storage::Database& db) {
            db.prepare(
                  std::string("INSERT INTO SessionCoreDataStorageObject(jid, content, date, unreadmsg, type, name, "
                              "seq) VALUES(?, ?, ?, 1, ?, ?, ") +
                  kNextSessionSeq +
                  ") ON CONFLICT(jid) DO UPDATE SET content = excluded.content, "
                  "date = excluded.date, unreadmsg = IFNULL(unreadmsg, 0) + 1, type = excluded.type, "
                  "name = CASE WHEN IFNULL(name, '') = '' THEN excluded.name ELSE name END, seq = excluded.seq")
                .bindAll(jid, content, date.value_or(platform::Date{}).secondsSinceReference, type, name)
                .run();
        };
    }
    if (write == kSessionHeldWrite) {
        const bool newest = recordInteger(record, "newest") != 0;
        std::vector<std::string> below;
        if (const auto found = record.find("below"); found != record.end())
            if (const platform::Array* rows = found->second.asArray())
                for (const auto& row : *rows)
                    if (const std::string* text = row.asString()) below.push_back(*text);
        return [=](storage::Database& db) { writeHeldLine(db, jid, content, type, date, name, newest, below); };
    }
    if (write == kSessionStateWrite) {
        const std::int64_t unreadmsg = recordInteger(record, "unreadmsg");
        return [=](storage::Database& db) {
            // The same last message again (a selection, the list's own write
            // after a received one) keeps the row's place.
            auto statement = db.prepare(
                std::string("INSERT INTO SessionCoreDataStorageObject(jid, content, date, name, type, unreadmsg, "
                            "seq) VALUES(?, ?, ?, ?, ?, ?, ") +
                kNextSessionSeq +
                ") ON CONFLICT(jid) DO UPDATE SET seq = CASE WHEN date IS excluded.date AND content IS "
                "excluded.content THEN seq ELSE excluded.seq END, content = excluded.content, date = excluded.date, "
                "name = excluded.name, type = excluded.type, unreadmsg = excluded.unreadmsg");
            statement.bind(1, jid).bind(2, content);
            bindSessionDate(statement, 3, date);
            statement.bind(4, name).bind(5, type).bind(6, unreadmsg);
            statement.run();
        };
    }
    if (write == kSessionDeleteWrite) {
        return [=](storage::Database& db) {
            db.prepare("DELETE FROM SessionCoreDataStorageObject WHERE jid = ?").bindAll(jid).run();
        };
    }
    if (write == kSessionClearWrite) {
        const std::string ownerjid = recordText(record, "ownerjid");
        return [=](storage::Database& db) {
            db.prepare("DELETE FROM SessionCoreDataStorageObject WHERE ownerjid = ? AND jid = ?")
                .bindAll(ownerjid, jid)
                .run();
        };
    }
    if (write == kSessionClearAllWrite) {
        return [](storage::Database& db) { db.prepare("DELETE FROM SessionCoreDataStorageObject").run(); };
    }
    if (write == kSessionInsertWrite) {
        const std::string chatjid = recordText(record, "chatjid");
        const std::string ownerjid = recordText(record, "ownerjid");
        const std::int64_t unreadmsg = recordInteger(record, "unreadmsg");
        return [=](storage::Database& db) {
            upsertByJid(db, jid, chatjid, content, type, date, std::nullopt, unreadmsg, ownerjid);
        };
    }
    return KXCoreDataStorage::recordJob(record, replayed);
}

void KXSessionStorage::writeHeldLine(storage::Database& db, const std::string& jid, const std::string& content,
                                     std::int64_t type, std::optional<platform::Date> date, const std::string& name,
                                     bool newest, const std::vector<std::string>& below) {
    const double when = date.value_or(platform::Date{}).secondsSinceReference;
    if (!newest) {
        // Counted; a row made here (its conversation's was removed) shows it.
        db.prepare(std::string("INSERT INTO SessionCoreDataStorageObject(jid, content, date, unreadmsg, type, name, "
                               "seq) VALUES(?, ?, ?, 1, ?, ?, ") +
                   kNextSessionSeq +
                   ") ON CONFLICT(jid) DO UPDATE SET unreadmsg = IFNULL(unreadmsg, 0) + 1, type = excluded.type, "
                   "name = CASE WHEN IFNULL(name, '') = '' THEN excluded.name ELSE name END")
            .bindAll(jid, content, when, type, name)
            .run();
        return;
    }
    // Below the lowest row the stream's live lines went to; on top when
    // none is listed.
    std::optional<std::int64_t> lowest;
    for (const auto& row : below) {
        auto seqOf = db.prepare("SELECT seq FROM SessionCoreDataStorageObject WHERE jid = ? AND jid <> ?");
        seqOf.bindAll(row, jid);
        if (seqOf.step() && !seqOf.isNull(0) && (!lowest || seqOf.integer(0) < *lowest)) lowest = seqOf.integer(0);
    }
    std::int64_t seq = 0;
    if (lowest) {
        db.prepare("UPDATE SessionCoreDataStorageObject SET seq = seq + 1 WHERE seq >= ? AND jid <> ?")
            .bindAll(*lowest, jid)
            .run();
        seq = *lowest;
    } else {
        auto next = db.prepare(std::string("SELECT ") + kNextSessionSeq);
        if (next.step()) seq = next.integer(0);
    }
    db.prepare(
          "INSERT INTO SessionCoreDataStorageObject(jid, content, date, unreadmsg, type, name, seq) "
          "VALUES(?, ?, ?, 1, ?, ?, ?) ON CONFLICT(jid) DO UPDATE SET content = excluded.content, "
          "date = excluded.date, unreadmsg = IFNULL(unreadmsg, 0) + 1, type = excluded.type, "
          "name = CASE WHEN IFNULL(name, '') = '' THEN excluded.name ELSE name END, seq = excluded.seq")
        .bindAll(jid, content, when, type, name, seq)
        .run();
}

void KXSessionStorage::upsertByJid(storage::Database& db, const std::string& jid, const std::string& chatjid,
                                   const std::string& content, std::int64_t type, std::optional<platform::Date> date,
                                   std::optional<platform::Date> startdate, std::int64_t unreadmsg,
                                   const std::string& ownerjid) {
    auto statement = db.prepare(
        std::string("INSERT INTO SessionCoreDataStorageObject(jid, chatjid, content, type, date, startdate, "
                    "unreadmsg, ownerjid, seq) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ") +
        kNextSessionSeq +
        ") ON CONFLICT(jid) DO UPDATE SET seq = CASE WHEN date IS excluded.date THEN seq ELSE excluded.seq END, "
        "chatjid = excluded.chatjid, content = excluded.content, date = excluded.date, "
        "unreadmsg = excluded.unreadmsg, ownerjid = excluded.ownerjid");
    statement.bind(1, jid).bind(2, chatjid).bind(3, content).bind(4, type);
    bindSessionDate(statement, 5, date);
    bindSessionDate(statement, 6, startdate);
    statement.bind(7, unreadmsg).bind(8, ownerjid);
    statement.run();
}

void KXSessionStorage::insertSession(const std::string& jid, const std::string& chatjid, const std::string& content,
                                     std::int64_t type, std::optional<platform::Date> date, std::int64_t unreadmsg,
                                     const std::string& ownerjid) {
    Record record{{"write", kSessionInsertWrite}, {"jid", jid},   {"chatjid", chatjid},
                  {"content", content},           {"type", type}, {"unreadmsg", unreadmsg},
                  {"ownerjid", ownerjid}};
    putSessionDate(record, date);
    scheduleRecord(std::move(record));
}

void KXSessionStorage::updateSessionForOwner(const std::string& jid, const std::string& chatjid,
                                             const std::string& content, std::int64_t type,
                                             std::optional<platform::Date> date, std::int64_t unreadmsg,
                                             const std::string& ownerjid, bool clampNegative) {
    executeBlock([&](storage::Database& db) {
        auto find = db.prepare("SELECT id FROM SessionCoreDataStorageObject WHERE jid = ? AND ownerjid = ? LIMIT 1");
        find.bindAll(jid, ownerjid);
        if (!find.step()) {
            if (!date) return;
            std::int64_t count = clampNegative && unreadmsg < 0 ? 0 : unreadmsg;
            upsertByJid(db, jid, chatjid, content, type, date, date, count, ownerjid);
            return;
        }
        const std::int64_t id = find.integer(0);
        if (unreadmsg < 0) {
            if (clampNegative) return;
            db.prepare("UPDATE SessionCoreDataStorageObject SET unreadmsg = 0 WHERE id = ?").bindAll(id).run();
            return;
        }
        auto update = db.prepare(
            std::string("UPDATE SessionCoreDataStorageObject SET unreadmsg = CASE WHEN ?1 THEN "
                        "CAST(IFNULL(unreadmsg, 0) AS INTEGER) + 1 ELSE 0 END, seq = CASE WHEN date IS ?2 THEN seq "
                        "ELSE ") +
            kNextSessionSeq + " END, date = ?2, chatjid = ?3, content = ?4 WHERE id = ?5");
        update.bind(1, unreadmsg >= 1 ? 1 : 0);
        bindSessionDate(update, 2, date);
        update.bind(3, chatjid).bind(4, content).bind(5, id);
        update.run();
    });
}
