/*
 * Keeps the login accounts in one table, one row per exact name. Reads run through executeBlock
 * and fill a local of the caller; writes go through scheduleBlock with their own copies of the
 * arguments. Inserting and updating share one statement, and its login stamp is taken when the job
 * runs, so the account list follows the order in which writes run.
 */
#include "app/storage/kxuserstorage.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "app/storage/kxsessionstorage.h"

KXUserStorage::KXUserStorage(std::optional<std::string> folder)
    : KXCoreDataStorage("KXUserStorage"), m_folder(std::move(folder)) {}

// Once this body ends, m_folder and m_lastStamp are destroyed, and an update job still queued
// would reach nextLoginStamp through a dead object.
KXUserStorage::~KXUserStorage() {
    // The queued jobs use this object: run them while it is whole.
    close();
}

KXUserStorage* KXUserStorage::sharedInstance() {
    return sharedStore<KXUserStorage>([] { return new KXUserStorage(std::nullopt); });
}

std::unique_ptr<KXUserStorage> KXUserStorage::openInFolder(const std::string& folder) {
    return openedStore(new KXUserStorage(folder));
}

std::string KXUserStorage::persistentStoreDirectory() const {
    // An empty folder string still counts as given; only nullopt selects the global cache folder.
    return m_folder ? *m_folder : KXCoreDataStorage::globalCacheDirectory();
}

storage::Schema KXUserStorage::schema() const {
    storage::Schema schema;
    schema.marker = kSchemaMarker;
    schema.create = [](storage::Database& db) {
        db.execute(
            "CREATE TABLE UserCoreDataStorageObject(id INTEGER PRIMARY KEY, account TEXT NOT NULL, "
            "password TEXT, status INTEGER, lastLoginDate REAL, autologin INTEGER)");
        // BINARY collation: the name is matched byte for byte.
        db.execute("CREATE UNIQUE INDEX UserCoreDataStorageObject_account ON UserCoreDataStorageObject(account)");
    };
    return schema;
}

double KXUserStorage::nextLoginStamp() {
    double now = KXSessionStorage::currentDate().secondsSinceReference;
    // nextafter gives the smallest double above the last stamp, so stamps rise even when the clock
    // stands still or is set back: after 1000.0, a clock reading 990.0 gives a value just over
    // 1000.0. m_lastStamp has no lock, hence the rule to call this on the queue only.
    m_lastStamp = std::max(now, std::nextafter(m_lastStamp, HUGE_VAL));
    return m_lastStamp;
}

namespace {

KXUserStorage::Account accountFromRow(const storage::Statement& statement) {
    KXUserStorage::Account account;
    account.id = statement.integer(0);
    account.account = statement.text(1);
    account.password = statement.text(2);
    // The column is a signed 64-bit integer; this cast undoes the one in updateAccount, so a
    // status with the top bit set comes back unchanged.
    account.status = static_cast<std::uint64_t>(statement.integer(3));
    account.lastLoginDate = platform::Date{statement.real(4)};
    account.autologin = statement.integer(5) != 0;
    return account;
}

// accountFromRow reads these columns by position, so change both together. The trailing space
// separates the list from the FROM clause appended to it.
constexpr const char* kAccountColumns = "SELECT id, account, password, status, lastLoginDate, autologin ";

}  // namespace

std::vector<KXUserStorage::Account> KXUserStorage::getAccountList() {
    std::vector<Account> accounts;
    executeBlock([&](storage::Database& db) {
        auto statement = db.prepare(std::string(kAccountColumns) +
                                    "FROM UserCoreDataStorageObject ORDER BY lastLoginDate DESC, id DESC");
        while (statement.step()) accounts.push_back(accountFromRow(statement));
    });
    return accounts;
}

// An empty prefix matches every row and so returns the one with the lowest id.
std::optional<KXUserStorage::Account> KXUserStorage::getUserWithAccount(const std::string& prefix) {
    std::optional<Account> found;
    std::string folded = prefix;
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    executeBlock([&](storage::Database& db) {
        // Byte prefix on the lower-cased name; LIKE would read '%' and '_'.
        auto statement = db.prepare(std::string(kAccountColumns) +
                                    "FROM UserCoreDataStorageObject WHERE substr(lower(account), 1, length(?1)) = ?1 "
                                    "ORDER BY id LIMIT 1");
        statement.bind(1, folded);
        if (statement.step()) found = accountFromRow(statement);
    });
    return found;
}

void KXUserStorage::updateAccount(const std::string& account, const std::string& password, std::uint64_t status,
                                  bool autoLogin) {
    scheduleBlock([=, this](storage::Database& db) {
        // The conflict clause relies on the unique index made in schema(). Updating in place keeps
        // the row's id, so getUserWithAccount, which orders by id, still finds the account saved
        // first.
        db.prepare(
              "INSERT INTO UserCoreDataStorageObject(account, password, status, lastLoginDate, autologin) "
              "VALUES(?, ?, ?, ?, ?) ON CONFLICT(account) DO UPDATE SET password = excluded.password, "
              "status = excluded.status, lastLoginDate = excluded.lastLoginDate, autologin = excluded.autologin")
            .bindAll(account, password, static_cast<std::int64_t>(status), nextLoginStamp(), autoLogin ? 1 : 0)
            .run();
    });
}

void KXUserStorage::insertAccount(const std::string& account, const std::string& password, std::uint64_t status,
                                  bool autoLogin) {
    // The name is unique in the file, so a second insert for a name writes
    // that name's row.
    updateAccount(account, password, status, autoLogin);
}
