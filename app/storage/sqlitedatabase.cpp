/*
 * Wraps one SQLite connection: opening with checks, cached statements, transactions, checkpoints
 * and copies. Opening a file with a schema first only reads it, and refuses it with a state and a
 * reason when it is foreign, newer or damaged; after that it switches to WAL and creates or
 * migrates the tables. A refused database has no connection, so its later statements throw
 * SqliteError. Database owns the prepared statements, and a Statement merely borrows one until its
 * destructor resets it. SQLite's own locking is turned off (NOMUTEX), so callers must use a
 * connection from one thread at a time.
 */
#include "app/storage/sqlitedatabase.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace storage {

// --- Statement -------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : m_database(other.m_database), m_statement(std::exchange(other.m_statement, nullptr)) {}

// Resets instead of finalizing, because the statement stays in the database's cache for the next
// prepare of the same SQL. A SELECT left unreset would keep its read transaction open and hold
// back checkpoints. A moved-from Statement holds null and does nothing. A Statement must not
// outlive its Database, which finalizes the cached ones.
Statement::~Statement() {
    if (!m_statement) return;
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
}

Statement& Statement::bind(int index, std::int64_t value) {
    int rc = sqlite3_bind_int64(m_statement, index, value);
    if (rc != SQLITE_OK) m_database->fail(rc, "bind");
    return *this;
}

Statement& Statement::bind(int index, double value) {
    int rc = sqlite3_bind_double(m_statement, index, value);
    if (rc != SQLITE_OK) m_database->fail(rc, "bind");
    return *this;
}

// Indexes count from 1. SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the caller's
// buffer may go before the statement runs.
Statement& Statement::bind(int index, std::string_view text) {
    int rc = sqlite3_bind_text64(m_statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) m_database->fail(rc, "bind");
    return *this;
}

Statement& Statement::bind(int index, const Blob& data) {
    // A zero-length blob is still a blob, not NULL.
    static const std::uint8_t empty = 0;
    int rc =
        sqlite3_bind_blob64(m_statement, index, data.empty() ? &empty : data.data(), data.size(), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) m_database->fail(rc, "bind");
    return *this;
}

Statement& Statement::bindNull(int index) {
    int rc = sqlite3_bind_null(m_statement, index);
    if (rc != SQLITE_OK) m_database->fail(rc, "bind");
    return *this;
}

bool Statement::step() {
    int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // fail throws, so this path returns no value.
    m_database->fail(rc, "step");
}

// Steps to the end and drops any rows, for statements run only for their effect.
void Statement::run() {
    while (step()) {
    }
}

bool Statement::isNull(int column) const { return sqlite3_column_type(m_statement, column) == SQLITE_NULL; }

int Statement::columnCount() const { return sqlite3_column_count(m_statement); }

// For a number SQLite counts the bytes of its text form: 1234 gives 4.
std::int64_t Statement::bytes(int column) const { return sqlite3_column_bytes(m_statement, column); }

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(m_statement, column); }

double Statement::real(int column) const { return sqlite3_column_double(m_statement, column); }

// A NULL reads as an empty string; isNull tells the two apart. The text is fetched before its
// size, because the fetch may convert the value to UTF-8 and the size must be that of the
// converted form. Zero bytes inside the text are kept.
std::string Statement::text(int column) const {
    auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    int size = sqlite3_column_bytes(m_statement, column);
    return bytes ? std::string(bytes, static_cast<std::size_t>(size)) : std::string();
}

// SQLite returns a null pointer for a zero-length blob as well as for NULL, so both come back as
// an empty Blob.
Blob Statement::blob(int column) const {
    auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(m_statement, column));
    int size = sqlite3_column_bytes(m_statement, column);
    return bytes ? Blob(bytes, bytes + size) : Blob();
}

// --- Database --------------------------------------------------------------

namespace {

// SQLite's commit hook reads nonzero as a refusal and turns the commit into a rollback, so the
// filter's true becomes 0.
int commitFilterTrampoline(void* context) {
    auto* filter = static_cast<std::function<bool()>*>(context);
    return (*filter)() ? 0 : 1;
}

}  // namespace

Database::Database(const std::string& path, const Schema& schema) : m_path(path) {
    // Only a plain path can be checked with stat or created here; the other names are left for
    // SQLite to interpret.
    const bool onDisk = !path.empty() && path != ":memory:" && path.rfind("file:", 0) != 0;
    // A WAL whose file is gone or empty: SQLite would delete the WAL, and
    // with it what it holds.
    struct stat file {
    }, wal{};
    // A WAL starts with a 32-byte header, so only a longer one can hold pages worth keeping.
    if (onDisk && ::stat((path + "-wal").c_str(), &wal) == 0 && wal.st_size > 32 &&
        (::stat(path.c_str(), &file) != 0 || file.st_size == 0)) {
        refuse(State::Damaged, "the file is gone or empty, its WAL holds " + std::to_string(wal.st_size) + " bytes",
               SQLITE_CORRUPT);
        return;
    }
    // A new file is the user's alone; SQLite gives its journal files the
    // same mode.
    if (int fd = onDisk ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600) : -1; fd >= 0)
        ::close(fd);
    // For an existing file O_EXCL made the creation above fail, and its mode stays as it was. A
    // freshly made one has no bytes, which SQLite takes as a new database.
    open(path, schema);
}

std::unique_ptr<Database> Database::inMemory(const Schema& schema) {
    std::unique_ptr<Database> database(new Database());
    database->m_path = ":memory:";
    // Must be set before open: an in-memory database cannot use WAL, and applySchema would
    // otherwise refuse it as NotWal.
    database->m_inMemory = true;
    database->open(database->m_path, schema);
    return database;
}

void Database::open(const std::string& name, const Schema& schema) {
    int rc =
        sqlite3_open_v2(name.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a connection even when opening fails; refuse closes it.
        refuse(State::Failed, std::string("cannot open: ") + sqlite3_errstr(rc), rc);
        return;
    }
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, 5000);
    // Until the file is known to be ours, closing it must not copy a WAL
    // into it (nor remove the WAL).
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    try {
        applySchema(schema);
    } catch (const SqliteError& error) {
        // applySchema sets Open before it creates or migrates tables, so an error from those steps
        // arrives here with that state and must not leave it standing.
        if (m_state == State::Open) m_state = State::Failed;
        refuse(m_state, error.what(), error.code());
    }
}

// Opens without a schema, so neither the application id nor the version is checked. SQLite reads
// the file only at the first statement, so bytes that are no database do not fail here. With
// immutable, SQLite takes no locks and ignores any WAL, so the file must not change while it is
// open.
std::unique_ptr<Database> Database::openForReading(const std::string& path, bool immutable) {
    std::unique_ptr<Database> database(new Database());
    database->m_path = path;
    std::string name = path;
    int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
    if (immutable) {
        // A URI: the characters it gives a meaning to are escaped.
        name = "file:";
        for (const char c : path) {
            // A path "a?b" becomes "a%3Fb": the byte 0x3F gives the digits 3 and F. Unescaped, the
            // rest after "?" would be read as parameters.
            if (c == '%' || c == '?' || c == '#') {
                static const char digits[] = "0123456789ABCDEF";
                name += '%';
                name += digits[(static_cast<unsigned char>(c) >> 4) & 0xf];
                name += digits[static_cast<unsigned char>(c) & 0xf];
            } else {
                name += c;
            }
        }
        name += "?immutable=1";
        flags |= SQLITE_OPEN_URI;
    }
    int rc = sqlite3_open_v2(name.c_str(), &database->m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        database->refuse(State::Failed, std::string("cannot open: ") + sqlite3_errstr(rc), rc);
        return database;
    }
    sqlite3_extended_result_codes(database->m_db, 1);
    sqlite3_busy_timeout(database->m_db, 1000);
    database->keepFilesAtClose();
    database->m_state = State::Open;
    return database;
}

Database::~Database() {
    // Statements go before the connection: sqlite3_close_v2 keeps a connection alive for as long
    // as it has unfinalized statements.
    for (auto& [sql, statement] : m_statements) sqlite3_finalize(statement);
    if (m_db) sqlite3_close_v2(m_db);
}

// Leaves the object usable only for asking what went wrong. No Statement may be alive at this
// point, since its destructor would reset a finalized statement.
void Database::refuse(State state, const std::string& why, int code) {
    m_state = state;
    m_failure = why;
    m_failureCode = code;
    for (auto& [sql, statement] : m_statements) sqlite3_finalize(statement);
    m_statements.clear();
    if (m_db) sqlite3_close_v2(m_db);
    m_db = nullptr;
}

void Database::applySchema(const Schema& schema) {
    // Only reads until the file is known to be ours: a foreign or newer file
    // must stay as it was.
    std::int64_t marker = 0, version = 0, objects = 0;
    try {
        marker = queryInteger("PRAGMA application_id");
        version = queryInteger("PRAGMA user_version");
        objects = queryInteger("SELECT count(*) FROM sqlite_master");
    } catch (const SqliteError& error) {
        // Bytes SQLite cannot read as a database: nobody's database, so
        // damaged rather than foreign.
        refuse(faultOf(error.code()) == Fault::Damaged ? State::Damaged : State::Failed, error.what(), error.code());
        return;
    }
    // A new or empty file shows zero for all three. Tables without the marker make it another
    // program's file.
    bool fresh = marker == 0 && version == 0 && objects == 0;
    if (!fresh && marker != schema.marker) {
        refuse(State::Foreign, "not a file of this program (application id " + std::to_string(marker) + ")");
        return;
    }
    // Checked after the marker, because the version number of a foreign file means nothing here. A
    // file at version 3 under a schema at version 2 is refused, not downgraded.
    if (version > schema.version()) {
        refuse(State::Newer,
               "file version " + std::to_string(version) + " is newer than " + std::to_string(schema.version()));
        return;
    }
    if (!fresh) {
        if (auto why = truncation(); !why.empty()) {
            refuse(State::Damaged, why, SQLITE_CORRUPT);
            return;
        }
    }

    auto mode = m_inMemory ? queryText("PRAGMA journal_mode") : queryText("PRAGMA journal_mode=WAL");
    if (!m_inMemory && (!mode || *mode != "wal")) {
        refuse(State::NotWal, "journal mode stays " + mode.value_or("unknown"));
        return;
    }
    // The file has passed the checks, so closing may again copy the WAL into it.
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    execute("PRAGMA synchronous=FULL");
    execute("PRAGMA foreign_keys=ON");
    // A negative cache_size counts KiB, a positive one pages: 2048 is sent as -2048.
    if (schema.cacheKibibytes > 0) execute("PRAGMA cache_size=-" + std::to_string(schema.cacheKibibytes));
    if (schema.walAutocheckpointPages > 0)
        execute("PRAGMA wal_autocheckpoint=" + std::to_string(schema.walAutocheckpointPages));
    if (schema.walSizeLimitBytes > 0) execute("PRAGMA journal_size_limit=" + std::to_string(schema.walSizeLimitBytes));
    m_state = State::Open;

    if (fresh) {
        // Creation goes straight to the current version; no migration runs on a new file.
        runStep(schema.create, schema.version(), schema.marker);
        return;
    }
    // migrations[0] leads from version 1 to 2. A file at 2 under a schema at 4 runs migrations[1]
    // and then migrations[2]. Each step commits by itself, so after a failure the next opening
    // resumes from the last finished version.
    for (auto step = version; step < schema.version(); ++step)
        runStep(schema.migrations[static_cast<std::size_t>(step - 1)], static_cast<std::int32_t>(step + 1),
                std::nullopt);
}

// Returns the reason when the file is shorter than its header claims, or an empty string when it
// is whole or cannot be judged.
std::string Database::truncation() {
    struct stat file {};
    if (::stat(m_path.c_str(), &file) != 0) return std::string();
    const std::int64_t pageSize = queryInteger("PRAGMA page_size");
    // The header's count when it is valid, else what the file holds.
    const std::int64_t pages = queryInteger("PRAGMA page_count");
    if (pageSize <= 0) return std::string();
    const std::int64_t size = file.st_size;
    // With 4096-byte pages and a count of 10, a file of 36864 bytes fails the first test (40960
    // needed) and one of 41000 fails the second (40 bytes over).
    if (size >= pages * pageSize && size % pageSize == 0) return std::string();
    // Pages the WAL holds are not in the file yet (after a crash): that
    // file is not judged here. Were it damaged after all, the first
    // statement to reach a missing page finds it corrupt (a check of the
    // whole file here would hold up the first read for seconds).
    struct stat wal {};
    if (::stat((m_path + "-wal").c_str(), &wal) == 0 && wal.st_size > 32) return std::string();
    return "the file ends at " + std::to_string(size) + " bytes, its header counts " + std::to_string(pages) +
           " pages of " + std::to_string(pageSize);
}

void Database::runStep(const Schema::Step& step, std::int32_t newVersion, std::optional<std::int32_t> marker) {
    begin();
    try {
        if (step) step(*this);
        // Numbers only: pragmas take no bound parameters.
        if (marker) execute("PRAGMA application_id=" + std::to_string(*marker));
        execute("PRAGMA user_version=" + std::to_string(newVersion));
        commit();
    } catch (...) {
        // SQLite ends the transaction itself on some errors, such as a full disk.
        if (inTransaction()) rollback();
        throw;
    }
}

// The message is that of the connection's latest error, so call this before running anything else
// on it.
void Database::fail(int code, const std::string& action) const {
    std::string message = action + " failed on " + m_path + ": ";
    message += m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(code);
    throw SqliteError(code, message);
}

// Statements are cached by their exact text, and two live Statements of one text would share a
// cursor and bindings. Text with changing values should go through execute or bound parameters, or
// the cache grows with each variant. Only the first statement of the text is compiled.
Statement Database::prepare(const std::string& sql) {
    if (!m_db) throw SqliteError(SQLITE_MISUSE, "database not open: " + m_path);
    auto found = m_statements.find(sql);
    if (found == m_statements.end()) {
        sqlite3_stmt* statement = nullptr;
        int rc = sqlite3_prepare_v3(m_db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                    &statement, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(statement);
            fail(rc, "prepare");
        }
        found = m_statements.emplace(sql, statement).first;
    }
    return Statement(*this, found->second);
}

// Runs every statement in the text, ignores rows and caches nothing.
void Database::execute(const std::string& sql) {
    if (!m_db) throw SqliteError(SQLITE_MISUSE, "database not open: " + m_path);
    char* error = nullptr;
    int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error);
    // fail takes the message from the connection, so this copy is not needed.
    if (error) sqlite3_free(error);
    if (rc != SQLITE_OK) fail(rc, "execute");
}

std::optional<std::string> Database::queryText(const std::string& sql) {
    auto statement = prepare(sql);
    if (!statement.step()) return std::nullopt;
    return statement.text(0);
}

// No row and a NULL both read as 0.
std::int64_t Database::queryInteger(const std::string& sql) {
    auto statement = prepare(sql);
    return statement.step() ? statement.integer(0) : 0;
}

// IMMEDIATE takes the write lock at the start, so waiting for another writer happens here and not
// halfway through, where a read transaction may fail to become a writing one.
void Database::begin() { prepare("BEGIN IMMEDIATE").run(); }

// A refusal by the commit filter also ends in the throw, with the transaction already rolled back.
// After SQLITE_BUSY the transaction is still open and can be committed again or rolled back.
void Database::commit() {
    int rc = SQLITE_OK;
    {
        auto statement = prepare("COMMIT");
        rc = sqlite3_step(statement.m_statement);
    }
    if (rc != SQLITE_DONE) fail(rc, "commit");
}

void Database::rollback() {
    if (inTransaction()) execute("ROLLBACK");
}

// Autocommit is off from BEGIN to its end, and also inside a savepoint opened without BEGIN.
bool Database::inTransaction() const { return m_db && !sqlite3_get_autocommit(m_db); }

std::int64_t Database::totalChanges() const { return m_db ? sqlite3_total_changes64(m_db) : 0; }

// Copies the whole WAL into the file and cuts it to zero bytes, waiting for readers and writers up
// to the busy timeout before it throws.
void Database::checkpoint() {
    if (!m_db) return;
    int rc = sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(rc, "checkpoint");
}

bool Database::checkpointPassive() {
    if (!m_db) return false;
    int frames = 0, copied = 0;
    int rc = sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied);
    if (rc != SQLITE_OK) fail(rc, "checkpoint");
    // True when the whole WAL has reached the file: 80 of 120 frames gives false, 0 of 0 true.
    // SQLite reports -1 frames for a database not in WAL mode.
    return frames >= 0 && copied >= frames;
}

bool Database::truncateWal() {
    if (!m_db) return false;
    // Readers are not waited for: the caller's queue would stop behind them.
    sqlite3_busy_timeout(m_db, 0);
    int rc = sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    // Puts back the timeout set in open, before any return or throw.
    sqlite3_busy_timeout(m_db, 5000);
    // The mask also catches extended codes: SQLITE_BUSY_RECOVERY is 261, and 261 & 0xff is 5,
    // SQLITE_BUSY.
    if ((rc & 0xff) == SQLITE_BUSY) return false;
    if (rc != SQLITE_OK) fail(rc, "checkpoint");
    return true;
}

// An empty result means no problem was found; otherwise it is the first problem or the error text,
// since SqliteError is caught here. quick_check does not compare indexes with their tables.
std::string Database::quickCheck() {
    try {
        auto statement = prepare("PRAGMA quick_check(1)");
        if (!statement.step()) return "no answer";
        std::string answer = statement.text(0);
        return answer == "ok" ? std::string() : answer;
    } catch (const SqliteError& error) {
        return error.what();
    }
}

// SQLite may fall back to read-only when the file cannot be written, so a normal opening can give
// true as well.
bool Database::isReadOnly() const { return m_db && sqlite3_db_readonly(m_db, "main") == 1; }

// Deletes whatever is at the path first, so it must never name the open database itself. An old
// WAL left there could be taken for the new file's. why and code may be null and are written only
// on failure.
bool Database::copyTo(const std::string& path, std::string* why, int* code) {
    if (!m_db) {
        if (why) *why = "not open";
        if (code) *code = SQLITE_MISUSE;
        return false;
    }
    ::unlink(path.c_str());
    ::unlink((path + "-wal").c_str());
    ::unlink((path + "-shm").c_str());
    const int made = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (made < 0) {
        // Saved first, since building the message may change errno.
        const int error = errno;
        if (why) *why = "cannot make " + path + ": " + std::strerror(error);
        if (code)
            *code = error == ENOSPC                     ? SQLITE_FULL
                    : error == EROFS || error == EACCES ? SQLITE_READONLY
                                                        : SQLITE_CANTOPEN;
        return false;
    }
    ::close(made);
    sqlite3* target = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_backup* backup = sqlite3_backup_init(target, "main", m_db, "main");
        if (backup) {
            // -1 copies all pages in one step, so the copy shows a single state of the source.
            rc = sqlite3_backup_step(backup, -1);
            sqlite3_backup_finish(backup);
            // SQLITE_DONE only says that the pages were copied; an error while finishing is
            // recorded on the target connection.
            rc = rc == SQLITE_DONE ? sqlite3_errcode(target) : rc;
        } else {
            rc = sqlite3_errcode(target);
        }
    }
    if (rc == SQLITE_OK) {
        // The copy keeps the WAL mode of the source; its own WAL goes.
        rc = sqlite3_wal_checkpoint_v2(target, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    }
    if (rc != SQLITE_OK && why) *why = std::string("cannot copy: ") + sqlite3_errstr(rc);
    if (rc != SQLITE_OK && code) *code = rc;
    // Closed before the files are removed, and also after a failed open, which may still have
    // given a handle.
    sqlite3_close_v2(target);
    if (rc == SQLITE_OK) return true;
    ::unlink(path.c_str());
    ::unlink((path + "-wal").c_str());
    ::unlink((path + "-shm").c_str());
    return false;
}

// Call it after opening: applySchema turns the checkpoint at close back on. Changes still in the
// WAL then stay there for the next opening.
void Database::keepFilesAtClose() {
    if (m_db) sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

void Database::releaseCachedPages() {
    if (m_db) sqlite3_db_release_memory(m_db);
}

// The hook keeps the address of m_commitFilter, so the filter is stored before it is registered.
// It must not use this connection while it runs. An empty function removes the hook.
void Database::setCommitFilter(std::function<bool()> filter) {
    m_commitFilter = std::move(filter);
    if (!m_db) return;
    if (m_commitFilter)
        sqlite3_commit_hook(m_db, commitFilterTrampoline, &m_commitFilter);
    else
        sqlite3_commit_hook(m_db, nullptr, nullptr);
}

// --- Savepoint -------------------------------------------------------------

// Every job opens and ends a savepoint: the statements are prepared once.
Savepoint::Savepoint(Database& database) : m_database(database) { m_database.prepare("SAVEPOINT kx_job").run(); }

// Leaving the scope without release, as when an exception passes, undoes the work. A destructor
// must not throw, so the error is swallowed.
Savepoint::~Savepoint() {
    if (!m_active) return;
    try {
        rollback();
    } catch (const SqliteError&) {
        // The transaction is gone already (SQLite rolled it back); nothing
        // of the savepoint is left to undo.
    }
}

// Without an outer transaction this is the real commit: the commit filter runs and write errors
// surface here. Inside one, the changes just join it.
void Savepoint::release() {
    m_active = false;
    m_database.prepare("RELEASE kx_job").run();
}

// ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE then closes it. As the
// name is shared, SQLite picks the innermost, so nested savepoints must end in reverse order.
void Savepoint::rollback() {
    m_active = false;
    m_database.execute("ROLLBACK TO kx_job");
    m_database.execute("RELEASE kx_job");
}

const char* toString(Database::State state) {
    switch (state) {
    case Database::State::Open: return "open";
    case Database::State::Foreign: return "foreign";
    case Database::State::Newer: return "newer";
    case Database::State::NotWal: return "not-wal";
    case Database::State::Damaged: return "damaged";
    case Database::State::Failed: return "failed";
    }
    return "unknown";
}

Fault faultOf(int code) {
    // The low byte is the primary code: SQLITE_IOERR_READ is 266, and 266 & 0xff is 10,
    // SQLITE_IOERR.
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM: return Fault::Busy;
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH: return Fault::Unwritable;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return Fault::Damaged;
    // None covers success but also errors such as a broken constraint, so it does not mean that
    // the call worked.
    default: return Fault::None;
    }
}

}  // namespace storage
