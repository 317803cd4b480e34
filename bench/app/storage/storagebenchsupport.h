#pragma once
// What the storage benchmarks share: per-call samples with their
// percentiles, a raw SQLite connection (the peer every figure is measured
// beside, always on a copy of the file the store uses), the one-to-one
// history file of a million rows in the store's own schema, the received
// messages the programs feed to the message service, a thread that feeds
// them at a fixed rate, and a raw writer with the store's commit rule.
//
// Everything is written under the program's TempHomeFolder. The raw peer
// opens its copy as the store opens its file (WAL, the same synchronous
// level, SQLite's default page cache), so the two differ only in the code
// between the caller and SQLite.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/storage/kxchathistorystorage.h"
#include "app/storage/kxcoredatastorage.h"
#include "app/storage/kxmessagedata.h"
#include "app/storage/kxstoredcipher.h"
#include "app/storage/services/kxmessageservice.h"
#include "app/storage/storagelog.h"
#include "tests/support/temphome.h"
#include "xmpp/xml/servicedomain.h"

namespace storagebench {

using Clock = std::chrono::steady_clock;

inline double microsecondsOf(Clock::duration span) { return std::chrono::duration<double, std::micro>(span).count(); }
inline double secondsOf(Clock::duration span) { return std::chrono::duration<double>(span).count(); }

// Per-call times in microseconds; percentiles by nearest rank.
class Samples {
public:
    void add(Clock::duration span) { m_values.push_back(microsecondsOf(span)); }
    void addMicroseconds(double value) { m_values.push_back(value); }
    std::size_t count() const { return m_values.size(); }
    double percentile(double fraction) const {
        if (m_values.empty()) return 0;
        std::vector<double> sorted = m_values;
        std::sort(sorted.begin(), sorted.end());
        const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
        return sorted[std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1)];
    }
    double total() const {
        double sum = 0;
        for (double value : m_values) sum += value;
        return sum;
    }
    double mean() const { return m_values.empty() ? 0 : total() / static_cast<double>(m_values.size()); }
    double max() const { return m_values.empty() ? 0 : *std::max_element(m_values.begin(), m_values.end()); }

private:
    std::vector<double> m_values;
};

// Files written during set-up are made durable before anything is timed:
// the kernel's write-back of hundreds of megabytes would otherwise run into
// the measured syncs.
inline void makeDurable(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Copies a closed database file; the copy is durable.
inline void copyDatabaseFile(const std::string& from, const std::string& to) {
    std::filesystem::create_directories(std::filesystem::path(to).parent_path());
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    makeDurable(to);
}

// Removes the flag from the arguments when it is there (before Google
// Benchmark reads them, which refuses unknown flags); whether it was.
inline bool takeFlag(int& argc, char** argv, const std::string& flag) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] != flag) continue;
        for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
        --argc;
        return true;
    }
    return false;
}

inline double fileMegabytes(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<double>(size) / 1e6;
}

// A store log line is a failure the figures would hide: the first few are
// shown, all are counted.
class StoreLogCounter {
public:
    StoreLogCounter() {
        storage::setLogSink([this](const std::string& line) {
            if (m_lines.fetch_add(1) < 5) std::fprintf(stderr, "[store] %s\n", line.c_str());
        });
    }
    ~StoreLogCounter() { storage::setLogSink({}); }
    StoreLogCounter(const StoreLogCounter&) = delete;
    StoreLogCounter& operator=(const StoreLogCounter&) = delete;
    int lines() const { return m_lines.load(); }

private:
    std::atomic<int> m_lines{0};
};

// One raw connection. Statements are prepared once per text and kept.
class RawDatabase {
public:
    enum class Sync { Full, Normal };

    explicit RawDatabase(const std::string& path, Sync sync = Sync::Full) {
        if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + path + ": " + sqlite3_errmsg(m_db));
        sqlite3_busy_timeout(m_db, 5000);
        execute("PRAGMA journal_mode=WAL");
        execute(sync == Sync::Full ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
    }
    ~RawDatabase() {
        for (auto& [text, statement] : m_statements) sqlite3_finalize(statement);
        sqlite3_close_v2(m_db);
    }
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;

    sqlite3* handle() const { return m_db; }
    void execute(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            std::string what = message ? message : "?";
            sqlite3_free(message);
            throw std::runtime_error(sql + ": " + what);
        }
    }
    sqlite3_stmt* prepare(const std::string& sql) {
        auto found = m_statements.find(sql);
        if (found != m_statements.end()) return found->second;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v3(m_db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sql + ": " + sqlite3_errmsg(m_db));
        m_statements.emplace(sql, statement);
        return statement;
    }
    // Steps a write to its end and resets it.
    void run(sqlite3_stmt* statement) {
        const int rc = sqlite3_step(statement);
        sqlite3_reset(statement);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(m_db));
    }
    std::int64_t integer(const std::string& sql) {
        sqlite3_stmt* statement = prepare(sql);
        std::int64_t value = 0;
        if (sqlite3_step(statement) == SQLITE_ROW) value = sqlite3_column_int64(statement, 0);
        sqlite3_reset(statement);
        return value;
    }

private:
    sqlite3* m_db = nullptr;
    std::map<std::string, sqlite3_stmt*> m_statements;
};

inline void bindText(sqlite3_stmt* statement, int index, const std::string& text) {
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}
inline void bindBlob(sqlite3_stmt* statement, int index, const storage::Blob& bytes) {
    sqlite3_bind_blob(statement, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
}
inline std::string columnText(sqlite3_stmt* statement, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))) : std::string();
}

// The store's synchronous level for the runs that ask for NORMAL. SQLite
// refuses to change it inside a transaction, and every job of the store runs
// in one (its savepoint), so the job ends that savepoint, sets the level and
// opens it again for the store to release. Only when no batch is open, as
// right after the store is opened.
inline bool setStoreSynchronousNormal(KXCoreDataStorage& store) {
    return store.executeBlock([](storage::Database& db) {
        db.execute("RELEASE kx_job");
        db.execute("PRAGMA synchronous=NORMAL");
        db.execute("SAVEPOINT kx_job");
    });
}

inline std::string storeSynchronousLevel(KXCoreDataStorage& store) {
    std::string level;
    store.executeBlock([&](storage::Database& db) { level = db.queryText("PRAGMA synchronous").value_or("?"); });
    return level;
}

// Counts the jobs the store's commits made durable and notes when the count
// reached a target.
class CommitCounter {
public:
    explicit CommitCounter(KXCoreDataStorage& store) : m_store(store) {
        store.setCommitObserver([this](const std::vector<KXCoreDataStorage::JobId>& jobs) {
            std::lock_guard lock(m_mutex);
            m_jobs += jobs.size();
            ++m_commits;
            m_last = Clock::now();
            m_changed.notify_all();
        });
    }
    ~CommitCounter() { m_store.setCommitObserver({}); }
    CommitCounter(const CommitCounter&) = delete;
    CommitCounter& operator=(const CommitCounter&) = delete;

    // The time of the commit that made the count reach `jobs`, or nullopt on
    // a timeout.
    std::optional<Clock::time_point> waitForJobs(std::size_t jobs,
                                                 std::chrono::seconds timeout = std::chrono::seconds(120)) {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, timeout, [&] { return m_jobs >= jobs; })) return std::nullopt;
        return m_last;
    }
    std::size_t commits() const {
        std::lock_guard lock(m_mutex);
        return m_commits;
    }
    std::size_t jobs() const {
        std::lock_guard lock(m_mutex);
        return m_jobs;
    }

private:
    KXCoreDataStorage& m_store;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_jobs = 0;
    std::size_t m_commits = 0;
    Clock::time_point m_last;
};

// ---- texts ---------------------------------------------------------------

inline std::string uuidText(std::mt19937_64& rng) {
    const std::uint64_t high = rng();
    const std::uint64_t low = rng();
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(high >> 32),
                  static_cast<unsigned>((high >> 16) & 0xffff), static_cast<unsigned>(high & 0xfff),
                  static_cast<unsigned>(0x8000 | ((low >> 48) & 0x3fff)),
                  static_cast<unsigned long long>(low & 0xffffffffffffULL));
    return text;
}

// A chat text of exactly `bytes` UTF-8 bytes: words, some of them Chinese.
inline std::string chatText(std::mt19937_64& rng, std::size_t bytes) {
    static const char* const words[] = {"ok",
                                        "hello",
                                        "meeting",
                                        "tomorrow",
                                        "please",
                                        "report",
                                        "thanks",
                                        "lunch",
                                        "the",
                                        "draft",
                                        "version",
                                        "review",
                                        "at",
                                        "three",
                                        "\xe5\xa5\xbd\xe7\x9a\x84",
                                        "\xe8\xb0\xa2\xe8\xb0\xa2",
                                        "\xe4\xbc\x9a\xe8\xae\xae"};
    std::string text;
    for (;;) {
        const std::string word = words[rng() % std::size(words)];
        const std::size_t need = word.size() + (text.empty() ? 0 : 1);
        if (text.size() + need > bytes) break;
        if (!text.empty()) text += ' ';
        text += word;
    }
    text.append(bytes - text.size(), '.');
    return text;
}

// ---- the history file --------------------------------------------------------

inline constexpr const char* kLoginName = "benchuser";
inline constexpr std::size_t kMessageBytes = 200;

inline std::string historyKeyText() { return KXStoredCipher::historyKeyText(kLoginName); }

// Conversation JIDs as the service names people: "p00042#corp@<domain>".
inline std::string conversationJid(int index) {
    char name[32];
    std::snprintf(name, sizeof name, "p%05d#corp@", index);
    return name + xmpp::SERVICE_DOMAIN;
}

// Dates of the history: one row every 30 s from a fixed start (2020); the
// received messages of a run come after all of them.
inline constexpr double kHistoryStart = 6.0e8;
inline constexpr double kRowSpacing = 30.0;

// The million rows: 1,000 conversations, ten of them with 25,000 rows each
// (deep enough to page past 10,000) and the rest about 758 each, interleaved
// in time as a real history is.
struct HistoryShape {
    int rows = 1000000;
    int conversations = 1000;
    int deepConversations = 10;
    int deepRows = 25000;
};

// The insert the store runs for a one-to-one record, on the raw peer.
inline const char* kRawChatInsert =
    "INSERT INTO ChatHistoryCoreDataStorageObject(msgid, jid, ownerjid, date, content, isSelfSender, role,"
    " piclist, picserver, senderName, messageType) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING";

struct HistoryFile {
    std::string path;
    std::int64_t lastRowId = 0;
    double lastDate = 0;
    double buildSeconds = 0;
};

// Makes the history file once: the store creates its schema, then a raw
// connection bulk-inserts the rows in one transaction (a large page cache
// and no syncs, since this is set-up, not a measurement) and checkpoints,
// so the file stands alone without its WAL.
inline HistoryFile buildHistoryFile(const std::string& folder, const HistoryShape& shape = {}) {
    const auto started = Clock::now();
    HistoryFile file;
    std::filesystem::create_directories(folder);
    {
        auto store = KXChatHistoryStorage::openInFolder(folder);
        if (!store || !store->isAvailable()) throw std::runtime_error("the history store does not open in " + folder);
        file.path = store->databasePath();
        store->flush();
    }
    std::mt19937_64 rng(7);
    // Which conversation each row belongs to, in time order.
    std::vector<std::int32_t> owners;
    owners.reserve(static_cast<std::size_t>(shape.rows));
    for (int deep = 0; deep < shape.deepConversations; ++deep)
        owners.insert(owners.end(), static_cast<std::size_t>(shape.deepRows), deep);
    for (int other = 0; static_cast<int>(owners.size()) < shape.rows; ++other)
        owners.push_back(shape.deepConversations + other % (shape.conversations - shape.deepConversations));
    std::shuffle(owners.begin(), owners.end(), rng);

    std::vector<std::string> jids;
    for (int c = 0; c < shape.conversations; ++c) jids.push_back(conversationJid(c));
    // Distinct enciphered texts; which one a row holds does not matter.
    std::vector<std::string> contents;
    for (int i = 0; i < 4096; ++i)
        contents.push_back(KXStoredCipher::encipherWithPrefix(chatText(rng, kMessageBytes), historyKeyText()));
    const storage::Blob piclist = KXMessageService::archivedPiclist({});
    std::vector<std::string> senders;
    for (int c = 0; c < shape.conversations; ++c) senders.push_back("Person " + std::to_string(c));

    RawDatabase db(file.path);
    db.execute("PRAGMA synchronous=OFF");
    db.execute("PRAGMA cache_size=-524288");
    db.execute("BEGIN IMMEDIATE");
    sqlite3_stmt* insert = db.prepare(kRawChatInsert);
    const std::string empty;
    for (int row = 0; row < shape.rows; ++row) {
        const int conversation = owners[static_cast<std::size_t>(row)];
        const std::string msgid = uuidText(rng);
        bindText(insert, 1, msgid);
        bindText(insert, 2, jids[static_cast<std::size_t>(conversation)]);
        bindText(insert, 3, empty);
        sqlite3_bind_double(insert, 4, kHistoryStart + kRowSpacing * row);
        bindText(insert, 5, contents[static_cast<std::size_t>(row) % contents.size()]);
        sqlite3_bind_int64(insert, 6, 0);
        sqlite3_bind_int64(insert, 7, 0);
        bindBlob(insert, 8, piclist);
        bindText(insert, 9, empty);
        bindText(insert, 10, senders[static_cast<std::size_t>(conversation)]);
        sqlite3_bind_int64(insert, 11, KXMessageData::Text);
        db.run(insert);
    }
    db.execute("COMMIT");
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    file.lastRowId = db.integer("SELECT max(id) FROM ChatHistoryCoreDataStorageObject");
    file.lastDate = kHistoryStart + kRowSpacing * (shape.rows - 1);
    makeDurable(file.path);
    file.buildSeconds = secondsOf(Clock::now() - started);
    return file;
}

// Received one-to-one messages of 200 bytes over `conversations`
// conversations, dated after the history, one every `spacing` seconds.
inline std::vector<KXMessageData> receivedMessages(std::size_t count, int conversations, double firstDate,
                                                   std::uint64_t seed, double spacing = 0.01) {
    std::mt19937_64 rng(seed);
    std::vector<std::string> texts;
    for (int i = 0; i < 1024; ++i) texts.push_back(chatText(rng, kMessageBytes));
    std::vector<KXMessageData> messages;
    messages.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const int conversation = static_cast<int>(rng() % static_cast<std::uint64_t>(conversations));
        KXMessageData message;
        message.setMsgID(uuidText(rng));
        message.setJid(conversationJid(conversation));
        message.setMsgContent(texts[i % texts.size()]);
        message.setMsgCreateTime(platform::Date{firstDate + spacing * static_cast<double>(i)});
        message.setFromUsrName("Person " + std::to_string(conversation));
        message.setChatType(KXMessageData::OneToOne);
        message.setMessageType(KXMessageData::Text);
        messages.push_back(std::move(message));
    }
    return messages;
}

// The values the message service stores for a received message, bound on
// the raw insert; the content is enciphered here, as the service does for
// each call.
inline void bindReceivedRow(sqlite3_stmt* insert, const KXMessageData& message, const std::string& content,
                            const storage::Blob& piclist) {
    static const std::string empty;
    bindText(insert, 1, *message.msgID());
    bindText(insert, 2, *message.jid());
    bindText(insert, 3, empty);
    sqlite3_bind_double(insert, 4, message.msgCreateTime()->secondsSinceReference);
    bindText(insert, 5, content);
    sqlite3_bind_int64(insert, 6, 0);
    sqlite3_bind_int64(insert, 7, 0);
    bindBlob(insert, 8, piclist);
    bindText(insert, 9, empty);
    bindText(insert, 10, *message.fromUsrName());
    sqlite3_bind_int64(insert, 11, message.messageType());
}

// Calls `deliver` for each message at a fixed rate on a thread of its own
// (behind schedule it catches up at once, as bursts arrive), until the
// messages run out or stop() is called. `deliver` learns whether the next
// message is due already.
class PacedFeeder {
public:
    using Deliver = std::function<void(std::size_t index, bool nextDue)>;

    PacedFeeder(std::size_t count, double perSecond, Deliver deliver)
        : m_count(count),
          m_interval(std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / perSecond))),
          m_deliver(std::move(deliver)) {
        m_started = Clock::now();
        m_thread = std::thread([this] { run(); });
    }
    ~PacedFeeder() { stop(); }
    PacedFeeder(const PacedFeeder&) = delete;
    PacedFeeder& operator=(const PacedFeeder&) = delete;

    void stop() {
        m_stop.store(true);
        if (m_thread.joinable()) m_thread.join();
        if (m_ended == Clock::time_point{}) m_ended = Clock::now();
    }
    std::size_t delivered() const { return m_delivered.load(); }
    // Messages per second actually delivered (after stop()).
    double rate() const {
        const double seconds = secondsOf(m_ended - m_started);
        return seconds > 0 ? static_cast<double>(m_delivered.load()) / seconds : 0;
    }

private:
    void run() {
        auto next = m_started;
        for (std::size_t i = 0; i < m_count && !m_stop.load(); ++i) {
            std::this_thread::sleep_until(next);
            next += m_interval;
            m_deliver(i, Clock::now() >= next);
            m_delivered.fetch_add(1);
        }
        m_ended = Clock::now();
    }

    std::size_t m_count;
    Clock::duration m_interval;
    Deliver m_deliver;
    std::atomic<bool> m_stop{false};
    std::atomic<std::size_t> m_delivered{0};
    Clock::time_point m_started;
    Clock::time_point m_ended;
    std::thread m_thread;
};

// A raw writer with the store's commit rule: one connection, consecutive
// inserts in one transaction, committed when no further message is due yet,
// after 500 rows or once 20 ms have passed since it began. With
// commitWhenIdle false only the last two end a transaction.
class RawGroupWriter {
public:
    RawGroupWriter(const std::string& path, RawDatabase::Sync sync, bool commitWhenIdle = true)
        : m_db(path, sync), m_commitWhenIdle(commitWhenIdle) {
        m_insert = m_db.prepare(kRawChatInsert);
    }
    ~RawGroupWriter() { finish(); }
    void write(const KXMessageData& message, const storage::Blob& piclist, bool nextDue) {
        if (!m_open) {
            m_db.execute("BEGIN IMMEDIATE");
            m_open = true;
            m_begun = Clock::now();
            m_rows = 0;
        }
        const std::string content = KXStoredCipher::encipherWithPrefix(*message.msgContent(), historyKeyText());
        bindReceivedRow(m_insert, message, content, piclist);
        m_db.run(m_insert);
        if ((m_commitWhenIdle && !nextDue) || ++m_rows >= KXCoreDataStorage::kMaxBatchWrites ||
            Clock::now() - m_begun >= KXCoreDataStorage::kMaxBatchAge)
            finish();
    }
    void finish() {
        if (!m_open) return;
        m_db.execute("COMMIT");
        m_open = false;
        ++m_commits;
    }
    std::size_t commits() const { return m_commits; }

private:
    RawDatabase m_db;
    bool m_commitWhenIdle;
    sqlite3_stmt* m_insert = nullptr;
    bool m_open = false;
    Clock::time_point m_begun;
    std::size_t m_rows = 0;
    std::size_t m_commits = 0;
};

}  // namespace storagebench
