/*
 * Keeps groups and their members in two tables, where each member row points to its group row by
 * id. Callers name a group by its groupid text, and findGroup turns that into the row id that
 * findMember and the member insert need. Updates search first, then change the found row or insert
 * a new one, all within one queued job. A group therefore has to be written with updateGroupID
 * before updateGroupMember can add members to it.
 */
#include "app/storage/kxgroupstorage.h"

#include "app/storage/kxsessionstorage.h"

KXGroupStorage::KXGroupStorage(std::optional<std::string> folder)
    : KXCoreDataStorage("KXGroupStorage"), m_folder(std::move(folder)) {}

KXGroupStorage::~KXGroupStorage() {
    // The queued jobs use this object: run them while it is whole.
    close();
}

KXGroupStorage* KXGroupStorage::sharedInstance() {
    return sharedStore<KXGroupStorage>([] { return new KXGroupStorage(std::nullopt); });
}

std::unique_ptr<KXGroupStorage> KXGroupStorage::openInFolder(const std::string& folder) {
    return openedStore(new KXGroupStorage(folder));
}

std::string KXGroupStorage::persistentStoreDirectory() const {
    // The folder passed to openInFolder wins; sharedInstance passes none and gets the base class's
    // directory.
    return m_folder ? *m_folder : KXCoreDataStorage::persistentStoreDirectory();
}

storage::Schema KXGroupStorage::schema() const {
    storage::Schema schema;
    schema.marker = kSchemaMarker;
    schema.create = [](storage::Database& db) {
        db.execute(
            "CREATE TABLE GroupInfoCoreDataStorageObject(id INTEGER PRIMARY KEY, groupid TEXT, mebCnt TEXT, "
            "name TEXT)");
        db.execute("CREATE INDEX GroupInfoCoreDataStorageObject_groupid ON GroupInfoCoreDataStorageObject(groupid)");
        // NOT NULL means a member cannot exist without a group row. ON DELETE CASCADE removes
        // members with their group, which SQLite does only while foreign key enforcement is on for
        // the connection.
        db.execute(
            "CREATE TABLE GroupMemberCoreDataStorageObject(id INTEGER PRIMARY KEY, jid TEXT, nick TEXT, role TEXT, "
            "groupinfo INTEGER NOT NULL REFERENCES GroupInfoCoreDataStorageObject(id) ON DELETE CASCADE)");
        db.execute(
            "CREATE INDEX GroupMemberCoreDataStorageObject_group ON GroupMemberCoreDataStorageObject(groupinfo, jid)");
    };
    return schema;
}

std::optional<KXGroupStorage::Group> KXGroupStorage::findGroup(storage::Database& db, const std::string& groupid) {
    if (groupid.empty()) return std::nullopt;
    // The groupid index is not unique, so ordering by id makes the oldest row the one that reads
    // and updates agree on.
    auto statement = db.prepare(
        "SELECT id, groupid, mebCnt, name FROM GroupInfoCoreDataStorageObject WHERE groupid = ? ORDER BY id LIMIT 1");
    statement.bind(1, groupid);
    if (!statement.step()) return std::nullopt;
    return Group{statement.integer(0), statement.text(1), statement.text(2), statement.text(3)};
}

std::optional<KXGroupStorage::Member> KXGroupStorage::findMember(storage::Database& db, std::int64_t group,
                                                                 const std::string& jid) {
    // The group is given as row id, not as groupid text, so the same jid can have a separate row
    // in each group.
    auto statement = db.prepare(
        "SELECT id, jid, nick, role, groupinfo FROM GroupMemberCoreDataStorageObject "
        "WHERE groupinfo = ? AND jid = ? ORDER BY id LIMIT 1");
    statement.bind(1, group).bind(2, jid);
    if (!statement.step()) return std::nullopt;
    return Member{statement.integer(0), statement.text(1), statement.text(2), statement.text(3), statement.integer(4)};
}

std::optional<KXGroupStorage::Group> KXGroupStorage::groupInfoForID(const std::string& groupid) {
    std::optional<Group> found;
    // Answers at once, without waiting for the queue; findGroup would give the same result for an
    // empty id.
    if (groupid.empty()) return found;
    executeBlock([&](storage::Database& db) { found = findGroup(db, groupid); });
    return found;
}

std::optional<KXGroupStorage::Member> KXGroupStorage::groupMemberForID(const std::string& groupid,
                                                                       const std::string& memberjid) {
    std::optional<Member> found;
    if (groupid.empty() || memberjid.empty()) return found;
    // Both lookups run in one block, so no other job of the queue can delete the group between
    // them.
    executeBlock([&](storage::Database& db) {
        if (auto group = findGroup(db, groupid)) found = findMember(db, group->id, memberjid);
    });
    return found;
}

void KXGroupStorage::deleteGroupInfoByGid(const std::string& groupid) {
    scheduleBlock([groupid](storage::Database& db) {
        // Matches by text and so removes all rows with this groupid. The members are not named
        // here: they go through the cascade in the schema.
        db.prepare("DELETE FROM GroupInfoCoreDataStorageObject WHERE groupid = ?").bindAll(groupid).run();
    });
}

void KXGroupStorage::updateGroupID(const std::string& groupid, const std::string& name, const std::string& mebCnt) {
    scheduleBlock([groupid, name, mebCnt](storage::Database& db) {
        // Updating in place keeps the row id, and with it the link from the group's members.
        // Deleting and inserting again would drop them through the cascade.
        if (auto group = findGroup(db, groupid)) {
            db.prepare("UPDATE GroupInfoCoreDataStorageObject SET name = ?, mebCnt = ? WHERE id = ?")
                .bindAll(name, mebCnt, group->id)
                .run();
            return;
        }
        db.prepare("INSERT INTO GroupInfoCoreDataStorageObject(groupid, name, mebCnt) VALUES(?, ?, ?)")
            .bindAll(groupid, name, mebCnt)
            .run();
    });
}

void KXGroupStorage::updateGroupMember(const std::string& groupid, const std::string& memberjid,
                                       const std::string& nick, const std::string& role) {
    scheduleBlock([groupid, memberjid, nick, role](storage::Database& db) {
        // The group is looked up when the job runs, not when it is queued, so an updateGroupID
        // queued just before and already run is seen here.
        auto group = findGroup(db, groupid);
        if (!group) return;
        // Only nick and role change on a known member; its jid and group link stay as inserted.
        if (auto member = findMember(db, group->id, memberjid)) {
            db.prepare("UPDATE GroupMemberCoreDataStorageObject SET nick = ?, role = ? WHERE id = ?")
                .bindAll(nick, role, member->id)
                .run();
            return;
        }
        db.prepare("INSERT INTO GroupMemberCoreDataStorageObject(jid, nick, role, groupinfo) VALUES(?, ?, ?, ?)")
            .bindAll(memberjid, nick, role, group->id)
            .run();
    });
}
