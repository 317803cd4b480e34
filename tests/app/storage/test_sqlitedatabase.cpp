// The SQLite layer on real files: the settings every file runs with, bound
// values, savepoints, migrations, and the files it must leave alone.
#include <sqlite3.h>
#include <sys/stat.h>

#include "tests/app/storage/storagetestsupport.h"

using storage::Database;
using storagetest::insertRow;
using storagetest::rowNumbers;
using storagetest::rowsSchema;

namespace {

// GoogleTest builds a new fixture object for each test, so the tests here share no folder through
// it and may reuse file names. file() joins a path and creates nothing; whoever opens the path
// makes the file.
class SqliteDatabaseTest : public ::testing::Test {
protected:
    std::string file(const std::string& name) const { return m_home.root() + "/" + name; }
    TempHomeFolder m_home{"kx-sqlite"};
};

// A file made by some other program: plain SQLite, no marker of ours.
void writeOtherProgramsFile(const std::string& path, std::int32_t applicationId, std::int32_t version) {
    // The raw SQLite interface is used so that nothing of Database, neither its settings nor its
    // marker, gets into the file.
    sqlite3* db = nullptr;
    // An ASSERT in a helper returns from the helper alone. The calling test goes on, and stops at
    // its own check that the file is not empty.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    std::string sql =
        "CREATE TABLE things(x); INSERT INTO things VALUES(1); PRAGMA application_id=" + std::to_string(applicationId) +
        "; PRAGMA user_version=" + std::to_string(version) + ";";
    // EXPECT rather than ASSERT: after a failure the connection below is still closed.
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// A file of ours with rows on some hundred pages, every page in the file
// (checkpointed, no WAL), cut to `keep` of its bytes.
void writeOursCut(const std::string& path, double keep) {
    {
        // The inner block closes the database before the size is taken and the file is cut; with
        // the connection open, SQLite could still write to it.
        Database db(path, rowsSchema());
        ASSERT_TRUE(db.isOpen()) << db.failure();
        // One transaction around the 4000 inserts means one commit to sync, not 4000.
        db.begin();
        for (int n = 0; n < 4000; ++n) insertRow(db, n, std::string(100, 'r'));
        db.commit();
        // Copies the pages from the WAL into the main file. Without them there, the cut would take
        // away little of the rows.
        db.checkpoint();
    }
    const auto size = std::filesystem::file_size(path);
    // The fraction decides where the cut falls. In a file of 110 pages of 4096 bytes, 450,560 in
    // all, 0.5 drops 55 whole pages, while 0.999 keeps 450,109 bytes and so ends 451 bytes short,
    // inside the last page.
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(static_cast<double>(size) * keep));
}

}  // namespace

TEST_F(SqliteDatabaseTest, NewFileRunsWithWalFullSyncForeignKeysAndBusyTimeout) {
    auto schema = rowsSchema();
    // Replaces the tables of the shared schema and leaves its marker and version as they are,
    // which is why the checks below still expect version 1 and kRowsMarker.
    schema.create = [](Database& db) {
        db.execute("CREATE TABLE parent(id INTEGER PRIMARY KEY)");
        db.execute("CREATE TABLE child(parent INTEGER NOT NULL REFERENCES parent(id))");
    };
    Database db(file("new.sqlite"), schema);
    ASSERT_TRUE(db.isOpen()) << db.failure();
    EXPECT_EQ(db.queryText("PRAGMA journal_mode"), "wal");
    // synchronous, foreign_keys and busy_timeout belong to the connection and are not stored in
    // the file, so they have to be asked through db itself; a second connection would show its own
    // values.
    EXPECT_EQ(db.queryInteger("PRAGMA synchronous"), 2);  // FULL
    EXPECT_EQ(db.queryInteger("PRAGMA foreign_keys"), 1);
    EXPECT_EQ(db.queryInteger("PRAGMA busy_timeout"), 5000);
    EXPECT_EQ(db.queryInteger("PRAGMA user_version"), 1);
    EXPECT_EQ(db.queryInteger("PRAGMA application_id"), storagetest::kRowsMarker);
    // Foreign keys are enforced, not only switched on.
    EXPECT_THROW(db.prepare("INSERT INTO child(parent) VALUES(?)").bindAll(7).run(), storage::SqliteError);
    // The file and its journal files are the user's alone, whatever the umask.
    db.prepare("INSERT INTO parent(id) VALUES(?)").bindAll(1).run();
    // The loop runs while db is open and has just written. SQLite removes -wal and -shm when the
    // last connection closes cleanly, so a stat after that would not find them.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        struct stat info {};
        ASSERT_EQ(::stat(file(std::string("new.sqlite") + suffix).c_str(), &info), 0);
        // st_mode also carries the file type; the mask leaves the nine permission bits, of which
        // 0600 grants read and write to the owner.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
}

TEST_F(SqliteDatabaseTest, ASchemasConnectionSettingsApplyAndTheDefaultsStaySQLites) {
    auto tuned = rowsSchema();
    tuned.cacheKibibytes = 4096;
    tuned.walAutocheckpointPages = 5000;
    tuned.walSizeLimitBytes = 1 << 20;
    Database db(file("tuned.sqlite"), tuned);
    ASSERT_TRUE(db.isOpen()) << db.failure();
    // SQLite reads a negative cache_size as KiB and a positive one as a number of pages, so 4096
    // KiB comes back as -4096.
    EXPECT_EQ(db.queryInteger("PRAGMA cache_size"), -4096);
    EXPECT_EQ(db.queryInteger("PRAGMA wal_autocheckpoint"), 5000);
    EXPECT_EQ(db.queryInteger("PRAGMA journal_size_limit"), 1 << 20);

    // Opened while the tuned connection is still there: its settings must not reach another one.
    // 1000 pages and -1, no limit, are SQLite's own defaults.
    Database plain(file("plain.sqlite"), rowsSchema());
    ASSERT_TRUE(plain.isOpen()) << plain.failure();
    EXPECT_EQ(plain.queryInteger("PRAGMA wal_autocheckpoint"), 1000);
    EXPECT_EQ(plain.queryInteger("PRAGMA journal_size_limit"), -1);
}

TEST_F(SqliteDatabaseTest, BoundValuesComeBackExactlyAndNeverRunAsSql) {
    auto schema = rowsSchema();
    schema.create = [](Database& db) { db.execute("CREATE TABLE v(t TEXT, b BLOB, r REAL, i INTEGER)"); };
    Database db(file("values.sqlite"), schema);
    ASSERT_TRUE(db.isOpen()) << db.failure();

    // Pasted between quotes into the INSERT, this text would close the string and drop the table;
    // bound, it is a plain value that must come back unchanged.
    const std::string hostile = "x'); DROP TABLE v; --";
    // The length is given because a string built from the bare literal would end at the zero and
    // hold just "a".
    const std::string withZero("a\0b", 3);
    const storage::Blob bytes{0, 1, 0, 255};
    struct Case {
        std::string text;
        storage::Blob blob;
    } cases[] = {{hostile, bytes}, {withZero, {}}, {"", {0}}, {"\xe4\xbd\xa0\xe5\xa5\xbd", {9, 9}}};
    // The same statement text each time: the cached statement is reused,
    // its earlier bindings cleared.
    for (const auto& c : cases) {
        // The integer is -1,099,511,627,776, too wide for 32 bits, so a value cut to an int on the
        // way in or out would show.
        db.prepare("INSERT INTO v(t, b, r, i) VALUES(?, ?, ?, ?)").bindAll(c.text, c.blob, 2.5, -(1LL << 40)).run();
    }
    // Columns left out of the INSERT become NULL, so b is NULL here too. Parameters count from 1,
    // as in bindNull(1), while the columns read below count from 0.
    db.prepare("INSERT INTO v(t) VALUES(?)").bindNull(1).run();

    // The rows were added one after another with none deleted, so rowid order is the order of the
    // cases, with the NULL row last.
    auto rows = db.prepare("SELECT t, b, r, i FROM v ORDER BY rowid");
    for (const auto& c : cases) {
        ASSERT_TRUE(rows.step());
        EXPECT_EQ(rows.text(0), c.text);
        EXPECT_EQ(rows.blob(1), c.blob);
        // SQLite binds NULL when it is handed a null data pointer, which an empty vector may well
        // have. The second case, with its empty blob, would catch that.
        EXPECT_FALSE(rows.isNull(1)) << "an empty blob stays a blob";
        EXPECT_DOUBLE_EQ(rows.real(2), 2.5);
        EXPECT_EQ(rows.integer(3), -(1LL << 40));
    }
    ASSERT_TRUE(rows.step());
    EXPECT_TRUE(rows.isNull(0));
    EXPECT_TRUE(rows.isNull(1));
    EXPECT_FALSE(rows.step());
}

TEST_F(SqliteDatabaseTest, SavepointUndoesOnlyItsOwnWrites) {
    Database db(file("savepoints.sqlite"), rowsSchema());
    ASSERT_TRUE(db.isOpen()) << db.failure();
    db.begin();
    insertRow(db, 1);
    {
        // Releasing folds row 2 into the surrounding transaction; it becomes durable with the
        // commit further down, not here.
        storage::Savepoint kept(db);
        insertRow(db, 2);
        kept.release();
    }
    {
        storage::Savepoint undone(db);
        insertRow(db, 3);
        {
            // The inner release hands row 4 to the savepoint around it, not to the transaction, so
            // row 4 shares the fate of row 3.
            storage::Savepoint inner(db);
            insertRow(db, 4);
            inner.release();
        }
        // Leaving without release undoes 3 and the released inner 4.
    }
    insertRow(db, 5);
    db.commit();
    EXPECT_EQ(rowNumbers(db), (std::vector<std::int64_t>{1, 2, 5}));
    EXPECT_FALSE(db.inTransaction());
}

TEST_F(SqliteDatabaseTest, OlderFileMigratesStepByStepAndKeepsItsRows) {
    const auto path = file("migrate.sqlite");
    {
        Database v1(path, rowsSchema());
        ASSERT_TRUE(v1.isOpen()) << v1.failure();
        for (int n = 1; n <= 3; ++n) insertRow(v1, n, "old");
    }
    // Two test-only steps: a column, then a table filled from the rows.
    auto v3 = rowsSchema();
    // Records which steps ran and in what order. The steps capture it by reference, so it has to
    // outlive every opening that uses v3.
    std::vector<int> ran;
    // The shared schema stands at version 1, so the first step pushed leads to version 2 and the
    // second to version 3.
    v3.migrations.push_back([&](Database& db) {
        ran.push_back(2);
        EXPECT_TRUE(db.inTransaction());
        // SQLite adds a NOT NULL column only with a default that is not NULL; the three old rows
        // then read 'moved'.
        db.execute("ALTER TABLE rows ADD COLUMN note TEXT NOT NULL DEFAULT 'moved'");
    });
    v3.migrations.push_back([&](Database& db) {
        ran.push_back(3);
        EXPECT_EQ(db.queryInteger("PRAGMA user_version"), 2) << "each step commits its own version";
        db.execute("CREATE TABLE totals AS SELECT count(*) AS c FROM rows");
    });
    // An opening that took the existing file for a new one would call create and fail the test
    // here.
    v3.create = [](Database&) { FAIL() << "an existing file is never created anew"; };
    {
        Database db(path, v3);
        ASSERT_TRUE(db.isOpen()) << db.failure();
        EXPECT_EQ(ran, (std::vector<int>{2, 3}));
        EXPECT_EQ(db.queryInteger("PRAGMA user_version"), 3);
        EXPECT_EQ(rowNumbers(db), (std::vector<std::int64_t>{1, 2, 3}));
        EXPECT_EQ(db.queryText("SELECT group_concat(note) FROM rows"), "moved,moved,moved");
        // The count was taken inside the second step, so 3 shows that the old rows were there when
        // it ran.
        EXPECT_EQ(db.queryInteger("SELECT c FROM totals"), 3);
    }
    // Opening at the current version runs no step.
    ran.clear();
    Database again(path, v3);
    EXPECT_TRUE(again.isOpen());
    EXPECT_TRUE(ran.empty());
}

TEST_F(SqliteDatabaseTest, FailedMigrationStepLeavesTheFileAtItsVersion) {
    const auto path = file("halfway.sqlite");
    {
        Database v1(path, rowsSchema());
        ASSERT_TRUE(v1.isOpen());
        insertRow(v1, 1);
    }
    auto v3 = rowsSchema();
    v3.migrations.push_back([](Database& db) { db.execute("ALTER TABLE rows ADD COLUMN extra TEXT"); });
    // The unclosed parenthesis is a syntax error, so the step throws after the first step has
    // already brought the file to version 2.
    v3.migrations.push_back([](Database& db) { db.execute("CREATE TABLE broken("); });
    {
        Database db(path, v3);
        EXPECT_EQ(db.state(), Database::State::Failed);
        EXPECT_FALSE(db.failure().empty());
    }
    // The first step stays committed, the second left nothing behind.
    sqlite3* raw = nullptr;
    // Read through plain SQLite, since opening with v3 would try the broken step again and opening
    // with the version 1 schema would meet a newer file.
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(raw, "PRAGMA user_version", -1, &statement, nullptr);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    // 2 tells the outcomes apart: 1 would mean that the first step was undone as well, 3 that the
    // failed one was counted.
    EXPECT_EQ(sqlite3_column_int(statement, 0), 2);
    sqlite3_finalize(statement);
    sqlite3_close(raw);
}

// Foreign and newer files belong to someone else; damaged ones are the
// caller's to set aside. None is changed here.
TEST_F(SqliteDatabaseTest, FilesThatAreNotOursOrDamagedStayByteIdenticalAndUnusable) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        Database::State expected;
    };
    // The marker and version decide the last three cases, not the tables: "ours but newer" holds
    // the table of the other program, yet with our marker and version 2 against the schema's 1 it
    // counts as Newer.
    const Case cases[] = {
        {"text file", [](const std::string& p) { writeWholeFile(p, "just some notes\n"); }, Database::State::Damaged},
        {"binary junk",
         [](const std::string& p) { writeWholeFile(p, std::string(8192, '\x5a') + std::string(100, '\0')); },
         Database::State::Damaged},
        {"zeros over the whole file", [](const std::string& p) { writeWholeFile(p, std::string(65536, '\0')); },
         Database::State::Damaged},
        {"ours, cut to half", [](const std::string& p) { writeOursCut(p, 0.5); }, Database::State::Damaged},
        {"ours, cut within a page", [](const std::string& p) { writeOursCut(p, 0.999); }, Database::State::Damaged},
        {"SQLite without a marker", [](const std::string& p) { writeOtherProgramsFile(p, 0, 0); },
         Database::State::Foreign},
        {"SQLite with another marker", [](const std::string& p) { writeOtherProgramsFile(p, 0x12345678, 1); },
         Database::State::Foreign},
        {"ours but newer", [](const std::string& p) { writeOtherProgramsFile(p, storagetest::kRowsMarker, 2); },
         Database::State::Newer},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = file("refused" + std::to_string(index++) + ".sqlite");
        c.make(path);
        // Taken after the maker has closed its connection, so a later difference comes from
        // Database alone.
        const auto before = readWholeFile(path);
        // Catches a maker that failed: an empty file could pass the comparison below without
        // testing anything.
        ASSERT_FALSE(before.empty());
        {
            Database db(path, rowsSchema());
            EXPECT_EQ(db.state(), c.expected);
            EXPECT_FALSE(db.isOpen());
            EXPECT_THROW(db.prepare("SELECT 1"), storage::SqliteError);
        }
        // Compared after db is destroyed, so what closing does to the file is covered too.
        EXPECT_EQ(readWholeFile(path), before);
    }
}

// A file whose last pages are still in its WAL is shorter than its header
// says: that is no damage.
TEST_F(SqliteDatabaseTest, FileWhosePagesAreInItsWalOpens) {
    const auto path = file("walheavy.sqlite");
    sqlite3* writer = nullptr;
    {
        // Leaves a small file with its tables and in WAL mode. That mode is stored in the file, so
        // the plain connection below writes to a WAL without asking for one.
        Database made(path, rowsSchema());
        ASSERT_TRUE(made.isOpen());
        made.checkpoint();
    }
    ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
    // With automatic checkpoints off, the pages stay in the WAL; by default SQLite would copy them
    // back once it passed 1000 pages.
    ASSERT_EQ(sqlite3_exec(writer, "PRAGMA wal_autocheckpoint=0; BEGIN;", nullptr, nullptr, nullptr), SQLITE_OK);
    for (int n = 0; n < 4000; ++n) {
        const std::string insert =
            "INSERT INTO rows VALUES(" + std::to_string(n) + ", '" + std::string(100, 'w') + "')";
        ASSERT_EQ(sqlite3_exec(writer, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ASSERT_EQ(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    // The file and its WAL as a crash would leave them.
    std::filesystem::copy_file(path, file("copy.sqlite"));
    // Both copies must be made before the writer closes, because closing the last connection
    // checkpoints the WAL and deletes it. The -shm file is not needed: SQLite rebuilds it from the
    // WAL.
    std::filesystem::copy_file(path + "-wal", file("copy.sqlite-wal"));
    sqlite3_close(writer);
    // The labels alone come to 400,000 bytes, so a smaller main file proves that rows are still in
    // the WAL.
    ASSERT_LT(std::filesystem::file_size(file("copy.sqlite")), 4000u * 100);

    Database db(file("copy.sqlite"), rowsSchema());
    ASSERT_TRUE(db.isOpen()) << db.failure();
    EXPECT_EQ(rowNumbers(db).size(), 4000u);
}

// An in-memory database cannot switch to WAL. SQLite reports no error for the request but answers
// with the mode still in force, "memory", so the refusal has to come from comparing that answer.
TEST_F(SqliteDatabaseTest, DatabaseThatCannotRunInWalModeIsRefused) {
    Database db(":memory:", rowsSchema());
    EXPECT_EQ(db.state(), Database::State::NotWal);
    EXPECT_NE(db.failure().find("memory"), std::string::npos) << db.failure();
}
