#pragma once
// A thin RAII layer over SQLite's C API: one connection per database file,
// statements prepared once and cached by their text, values always bound
// (never formatted into SQL), savepoints and explicit transactions.
//
// A Database belongs to one thread at a time (a store's queue); nothing here
// locks. Errors of SQLite throw SqliteError carrying the result code.
//
// Opening checks the file before changing it: a SQLite file without our
// schema marker (PRAGMA application_id), or one whose PRAGMA user_version is
// newer than the schema, is foreign or newer; a file that SQLite cannot read
// as a database at all (not a database, corrupt) or one of ours that ends
// before the pages its header counts (truncated) is damaged. Each is left
// byte for byte as it was, and the database is not usable (state() says
// why; what to do with a damaged file is the caller's choice). A usable file runs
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
    // The store's own checkpoints (0: none, SQLite's automatic one alone):
    // the WAL is copied back into the file once a commit leaves it larger
    // than this many bytes, and once this long has passed since the first
    // commit it holds; emptied when the store is idle. A lost WAL then
    // takes at most this much.
    std::int64_t checkpointWalBytes = 0;
    std::chrono::milliseconds checkpointInterval{0};
    // The store checks the whole file (SQLite's quick check) off its queue
    // once it has opened it: damage anywhere is found at the start, not
    // only once a read or a write reaches it.
    bool checkAfterOpen = false;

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
    // NULL when empty.
    Statement& bind(int index, const std::optional<std::int64_t>& value) {
        return value ? bind(index, *value) : bindNull(index);
    }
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
    int columnCount() const;
    // The size of the column's value in bytes (as text or blob).
    std::int64_t bytes(int column) const;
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
        Damaged,  // not readable as a database, corrupt, or truncated
        Failed,   // could not open, or the schema steps failed (failureCode)
    };

    // Opens (creating when missing) and brings the schema up to date.
    Database(const std::string& path, const Schema& schema);
    // Opens a file as it is for reading only: no checks, no schema, nothing
    // written to it (its WAL neither copied back nor removed at the close).
    // For the rows still readable in a damaged file, statement by
    // statement; state() is Failed when SQLite cannot open it at all.
    // Immutable: SQLite takes the file for one nobody changes (no lock, no
    // WAL, no index file): a file in a folder that cannot be written.
    static std::unique_ptr<Database> openForReading(const std::string& path, bool immutable = false);
    // A database in memory with the schema, gone when it closes: no file,
    // hence no WAL (its journal stays in memory).
    static std::unique_ptr<Database> inMemory(const Schema& schema);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    State state() const { return m_state; }
    bool isOpen() const { return m_state == State::Open; }
    // Why the database is not open (empty when it is), and SQLite's result
    // code for it (0 when there is none, as for a foreign file).
    const std::string& failure() const { return m_failure; }
    int failureCode() const { return m_failureCode; }
    // The file could only be opened for reading (its mode or its file
    // system); every write fails with SQLITE_READONLY.
    bool isReadOnly() const;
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
    // Moves the WAL's content into the file and empties the WAL (waits for
    // readers up to the busy timeout).
    void checkpoint();
    // Copies what it can of the WAL into the file without waiting for
    // anyone; true when every frame was copied (the WAL may then be emptied
    // at once: checkpoint() or truncateWal()).
    bool checkpointPassive();
    // Empties a WAL whose frames are all in the file, without waiting for
    // readers; false when one holds it.
    bool truncateWal();
    // SQLite's quick check of the whole file: empty when it passes, else its
    // first complaint (or the error that stopped it).
    std::string quickCheck();
    // A copy of the database as it reads now (WAL included) in a new file
    // at `path` (a file there is replaced), synced to the disk; false with
    // *why (and SQLite's result code in *code) on failure.
    bool copyTo(const std::string& path, std::string* why, int* code = nullptr);
    // Closing leaves the files at this connection's path as they are: no
    // copy of the WAL into the file, no WAL or index removed. For a
    // connection whose file is no longer the one at its path (the names
    // now belong to another file).
    void keepFilesAtClose();
    // Frees the cached pages that no transaction holds.
    void releaseCachedPages();

    // Called at each commit; returning false makes the commit fail (SQLite
    // then rolls the transaction back). Test seam for failing commits.
    void setCommitFilter(std::function<bool()> filter);

    sqlite3* handle() const { return m_db; }
    [[noreturn]] void fail(int code, const std::string& action) const;

private:
    Database() = default;
    void refuse(State state, const std::string& why, int code = 0);
    // Opens `name` for reading and writing and brings the schema up to date.
    void open(const std::string& name, const Schema& schema);
    // Why an existing file of ours is damaged (it ends before the pages its
    // header counts, with no WAL to hold them); empty when it looks whole.
    std::string truncation();
    void applySchema(const Schema& schema);
    void runStep(const Schema::Step& step, std::int32_t newVersion, std::optional<std::int32_t> marker);

    std::string m_path;
    bool m_inMemory = false;
    sqlite3* m_db = nullptr;
    State m_state = State::Failed;
    std::string m_failure;
    int m_failureCode = 0;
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

// What a failed statement says about the file beneath it.
enum class Fault {
    None,        // the statement's own fault (a constraint, a bad value)
    Busy,        // another connection holds a lock, or memory ran out: passes
    Unwritable,  // the disk is full, the file or folder cannot be written, an I/O error
    Damaged,     // the file is corrupt or no database
};
Fault faultOf(int code);

}  // namespace storage
