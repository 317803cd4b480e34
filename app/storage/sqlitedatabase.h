#pragma once
// A thin RAII layer over SQLite's C API: one connection per database file,
// statements prepared once and cached by their text, values always bound
// (never formatted into SQL), savepoints and explicit transactions.
//
// A Database belongs to one thread at a time (a store's queue); nothing here
// locks. Errors of SQLite throw SqliteError carrying the result code.
//
// Opening checks the file before changing it: a file that is not SQLite, a
// SQLite file without our schema marker (PRAGMA application_id), or one whose
// PRAGMA user_version is newer than the schema is left byte for byte as it
// was, and the database is not usable (state() says why). A usable file runs
// in WAL mode (a file that cannot is refused), synchronous=FULL,
// foreign_keys=ON and a busy timeout of 5000 ms. Version 0 gets the whole
// schema in one transaction; an older version runs each later migration
// step in a transaction of its own, user_version moving with each step.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace storage {

class SqliteError : public std::runtime_error {
public:
    SqliteError(int code, const std::string& what) : std::runtime_error(what), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

class Database;

// The schema of one kind of database file.
struct Schema {
    using Step = std::function<void(Database&)>;
    // Written to PRAGMA application_id; a file with another non-zero value,
    // or with tables but no marker, is foreign.
    std::int32_t marker = 0;
    // Creates the current schema on an empty file.
    Step create;
    // migrations[i] takes a file from version i + 1 to version i + 2; the
    // current version is migrations.size() + 1.
    std::vector<Step> migrations;

    // Connection settings for files that take many writes (0: SQLite's
    // default): the page cache's size; how many WAL pages pile up before
    // they are copied back into the file (a larger WAL means fewer of those
    // copies, each of which syncs the file); and the size the WAL file is
    // cut back to once it has been copied.
    std::int64_t cacheKibibytes = 0;
    std::int64_t walAutocheckpointPages = 0;
    std::int64_t walSizeLimitBytes = 0;
    // How long after a commit the page cache gives back the pages no
    // transaction holds (0: never; pages then stay until the cache is full).
    // A store written to every second otherwise keeps each page it touched,
    // up to cacheKibibytes, and a program left running grows with its file.
    std::chrono::milliseconds cacheReleaseDelay{0};

    std::int32_t version() const { return static_cast<std::int32_t>(migrations.size()) + 1; }
};

using Blob = std::vector<std::uint8_t>;

// A cached prepared statement in use: bind, step, read columns. Reset and
// its bindings cleared when the handle goes, ready for the next user.
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    ~Statement();

    // Parameters are numbered from 1.
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement& bind(int index, long long value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, const Blob& data);
    Statement& bindNull(int index);
    template <typename... Values>
    Statement& bindAll(const Values&... values) {
        int index = 0;
        (bind(++index, values), ...);
        return *this;
    }

    // True while a row is available.
    bool step();
    // Runs the statement to its end.
    void run();

    bool isNull(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    Blob blob(int column) const;

private:
    friend class Database;
    Statement(Database& database, sqlite3_stmt* statement) : m_database(&database), m_statement(statement) {}
    Database* m_database;
    sqlite3_stmt* m_statement;
};

class Database {
public:
    enum class State {
        Open,     // usable
        Foreign,  // not SQLite, or SQLite without our marker
        Newer,    // our marker, a version this program does not know
        NotWal,   // the file cannot run in WAL mode
        Failed,   // could not open, or the schema steps failed
    };

    // Opens (creating when missing) and brings the schema up to date.
    Database(const std::string& path, const Schema& schema);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    State state() const { return m_state; }
    bool isOpen() const { return m_state == State::Open; }
    // Why the database is not open (empty when it is).
    const std::string& failure() const { return m_failure; }
    const std::string& path() const { return m_path; }

    // A statement prepared on first use of this text and cached.
    Statement prepare(const std::string& sql);
    // Runs SQL without parameters (schema steps, pragmas); no data in it.
    void execute(const std::string& sql);
    // The first column of the first row as text (pragmas), or nullopt.
    std::optional<std::string> queryText(const std::string& sql);
    std::int64_t queryInteger(const std::string& sql);

    void begin();  // BEGIN IMMEDIATE
    void commit();
    void rollback();
    bool inTransaction() const;
    std::int64_t totalChanges() const;
    // Moves the WAL's content into the file and empties the WAL.
    void checkpoint();
    // Frees the cached pages that no transaction holds.
    void releaseCachedPages();

    // Called at each commit; returning false makes the commit fail (SQLite
    // then rolls the transaction back). Test seam for failing commits.
    void setCommitFilter(std::function<bool()> filter);

    sqlite3* handle() const { return m_db; }
    [[noreturn]] void fail(int code, const std::string& action) const;

private:
    void refuse(State state, const std::string& why);
    void applySchema(const Schema& schema);
    void runStep(const Schema::Step& step, std::int32_t newVersion, std::optional<std::int32_t> marker);

    std::string m_path;
    sqlite3* m_db = nullptr;
    State m_state = State::Failed;
    std::string m_failure;
    std::map<std::string, sqlite3_stmt*> m_statements;
    std::function<bool()> m_commitFilter;
};

// A nested unit of work: undone alone unless released.
class Savepoint {
public:
    explicit Savepoint(Database& database);
    ~Savepoint();
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;

    void release();
    // Undoes everything since the savepoint and ends it.
    void rollback();

private:
    Database& m_database;
    bool m_active = true;
};

const char* toString(Database::State state);

}  // namespace storage
