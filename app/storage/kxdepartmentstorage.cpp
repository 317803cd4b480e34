/*
 * Keeps three kinds of rows, each tagged with the ownerjid it belongs to, in one SQLite database
 * with a table per kind. Reads go through executeBlock and fill a local variable that is then
 * returned, while inserts hand scheduleBlock a job holding its own copies of the arguments. No
 * table has a uniqueness rule beyond its id, so repeated inserts pile up, and a caller replacing
 * an owner's data has to clear it first. Opening the file, queueing and committing are left to the
 * base class.
 */
#include "app/storage/kxdepartmentstorage.h"

#include "app/storage/kxsessionstorage.h"

namespace {

// The order here is the order departmentFromRow reads by index, so a column added or moved must
// change in both. The trailing space separates sum from the FROM that each query appends.
constexpr const char* kDepartmentColumns = "SELECT id, departmentid, ids, name, ownerjid, priority, sum ";

KXDepartMentStorage::Department departmentFromRow(const storage::Statement& statement) {
    return KXDepartMentStorage::Department{statement.integer(0), statement.text(1), statement.text(2),
                                           statement.text(3),    statement.text(4), statement.text(5),
                                           statement.text(6)};
}

}  // namespace

// The base constructor runs before m_folder is set, so nothing done there may depend on the
// folder.
KXDepartMentStorage::KXDepartMentStorage(std::optional<std::string> folder)
    : KXCoreDataStorage("KXDepartMentStorage"), m_folder(std::move(folder)) {}

KXDepartMentStorage::~KXDepartMentStorage() {
    // The queued jobs use this object: run them while it is whole.
    close();
}

KXDepartMentStorage* KXDepartMentStorage::sharedInstance() {
    return sharedStore<KXDepartMentStorage>([] { return new KXDepartMentStorage(std::nullopt); });
}

std::unique_ptr<KXDepartMentStorage> KXDepartMentStorage::openInFolder(const std::string& folder) {
    return openedStore(new KXDepartMentStorage(folder));
}

// A folder given at construction wins, even an empty string; only nullopt, as sharedInstance
// passes, falls back to the base class's directory.
std::string KXDepartMentStorage::persistentStoreDirectory() const {
    return m_folder ? *m_folder : KXCoreDataStorage::persistentStoreDirectory();
}

storage::Schema KXDepartMentStorage::schema() const {
    storage::Schema schema;
    schema.marker = kSchemaMarker;
    // Captures nothing, so it can still be called after schema() has returned.
    schema.create = [](storage::Database& db) {
        db.execute(
            "CREATE TABLE PrimaryCoreDataStorageObject(id INTEGER PRIMARY KEY, ids TEXT, jids TEXT, ownerjid TEXT)");
        db.execute(
            "CREATE TABLE DepartmentCoreDataStorageObject(id INTEGER PRIMARY KEY, departmentid TEXT, ids TEXT, "
            "name TEXT, ownerjid TEXT, priority TEXT, sum TEXT)");
        db.execute(
            "CREATE TABLE UnionCoreDataStorageObject(id INTEGER PRIMARY KEY, jids TEXT, name TEXT, ownerjid TEXT)");
        db.execute("CREATE INDEX PrimaryCoreDataStorageObject_owner ON PrimaryCoreDataStorageObject(ownerjid)");
        // With ownerjid first, one index serves both the listing of an owner's departments and the
        // lookup by owner and departmentid.
        db.execute(
            "CREATE INDEX DepartmentCoreDataStorageObject_owner ON DepartmentCoreDataStorageObject(ownerjid, "
            "departmentid)");
        db.execute("CREATE INDEX UnionCoreDataStorageObject_owner ON UnionCoreDataStorageObject(ownerjid)");
    };
    return schema;
}

void KXDepartMentStorage::clearAllResourcesForOwnerjid(const std::string& ownerjid) {
    // The three deletes share one block; a new table with an ownerjid needs its own delete here,
    // or its rows outlive the clearing.
    executeBlock([&](storage::Database& db) {
        db.prepare("DELETE FROM PrimaryCoreDataStorageObject WHERE ownerjid = ?").bindAll(ownerjid).run();
        db.prepare("DELETE FROM DepartmentCoreDataStorageObject WHERE ownerjid = ?").bindAll(ownerjid).run();
        db.prepare("DELETE FROM UnionCoreDataStorageObject WHERE ownerjid = ?").bindAll(ownerjid).run();
    });
}

// With several rows for one owner the lowest id wins: given ids 3 and 8, row 3 is returned. No row
// gives nullopt.
std::optional<KXDepartMentStorage::Primary> KXDepartMentStorage::getPrimary(const std::string& ownerjid) {
    std::optional<Primary> found;
    executeBlock([&](storage::Database& db) {
        auto statement = db.prepare(
            "SELECT id, ids, jids, ownerjid FROM PrimaryCoreDataStorageObject WHERE ownerjid = ? ORDER BY id LIMIT 1");
        statement.bind(1, ownerjid);
        if (statement.step())
            found = Primary{statement.integer(0), statement.text(1), statement.text(2), statement.text(3)};
    });
    return found;
}

std::optional<KXDepartMentStorage::Department> KXDepartMentStorage::getDepartments(const std::string& departmentid,
                                                                                   const std::string& ownerjid) {
    std::optional<Department> found;
    // An empty departmentid finds nothing without touching the database, though
    // departmentsForOwner still lists a row stored with one.
    if (departmentid.empty()) return found;
    executeBlock([&](storage::Database& db) {
        auto statement = db.prepare(std::string(kDepartmentColumns) +
                                    "FROM DepartmentCoreDataStorageObject WHERE departmentid = ? AND ownerjid = ? "
                                    "ORDER BY id LIMIT 1");
        statement.bind(1, departmentid).bind(2, ownerjid);
        if (statement.step()) found = departmentFromRow(statement);
    });
    return found;
}

std::vector<KXDepartMentStorage::Department> KXDepartMentStorage::departmentsForOwner(const std::string& ownerjid) {
    std::vector<Department> departments;
    // The lambda writes to a local by reference, which relies on executeBlock having finished the
    // block before it returns.
    executeBlock([&](storage::Database& db) {
        auto statement = db.prepare(std::string(kDepartmentColumns) +
                                    "FROM DepartmentCoreDataStorageObject WHERE ownerjid = ? ORDER BY id");
        statement.bind(1, ownerjid);
        while (statement.step()) departments.push_back(departmentFromRow(statement));
    });
    return departments;
}

std::vector<KXDepartMentStorage::Union> KXDepartMentStorage::unionsForOwner(const std::string& ownerjid) {
    std::vector<Union> unions;
    executeBlock([&](storage::Database& db) {
        auto statement = db.prepare(
            "SELECT id, jids, name, ownerjid FROM UnionCoreDataStorageObject WHERE ownerjid = ? ORDER BY id");
        statement.bind(1, ownerjid);
        while (statement.step())
            unions.push_back(Union{statement.integer(0), statement.text(1), statement.text(2), statement.text(3)});
    });
    return unions;
}

void KXDepartMentStorage::insertPrimary(const std::string& ids, const std::string& jids, const std::string& ownerjid) {
    scheduleBlock([=](storage::Database& db) {
        db.prepare("INSERT INTO PrimaryCoreDataStorageObject(ids, jids, ownerjid) VALUES(?, ?, ?)")
            .bindAll(ids, jids, ownerjid)
            .run();
    });
}

// All five parameters are strings, so swapped arguments compile unnoticed; the column list follows
// the parameter order, not the table's. The priority column is not set and stays NULL.
void KXDepartMentStorage::insertDepartment(const std::string& departmentid, const std::string& name,
                                           const std::string& sum, const std::string& ids,
                                           const std::string& ownerjid) {
    scheduleBlock([=](storage::Database& db) {
        db.prepare(
              "INSERT INTO DepartmentCoreDataStorageObject(departmentid, name, sum, ids, ownerjid) "
              "VALUES(?, ?, ?, ?, ?)")
            .bindAll(departmentid, name, sum, ids, ownerjid)
            .run();
    });
}

void KXDepartMentStorage::insertUnion(const std::string& name, const std::string& jids, const std::string& ownerjid) {
    // Captured by value because the job may run after the caller's strings are gone; capturing by
    // reference would leave them dangling.
    scheduleBlock([=](storage::Database& db) {
        db.prepare("INSERT INTO UnionCoreDataStorageObject(name, jids, ownerjid) VALUES(?, ?, ?)")
            .bindAll(name, jids, ownerjid)
            .run();
    });
}
