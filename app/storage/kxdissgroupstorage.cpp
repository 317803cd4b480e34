/*
 * Stores discussions and their members in two tables and merges incoming discussion changes into
 * the stored rows. Writing methods copy their arguments into a job for scheduleBlock, while reads
 * fill a local result inside executeBlock and return it. Writing and reading a discussion share
 * findDiscussion, which picks the row for a groupid and loginjid pair. Missing texts travel as SQL
 * NULL, and the group lookups compare with IS so that NULL finds NULL. Members are matched by
 * their own groupid text, so the two tables are written and deleted independently.
 */
#include "app/storage/kxdissgroupstorage.h"

#include <climits>
#include <cstdlib>

#include "app/storage/kxsessionstorage.h"

namespace {

// An absent text becomes NULL while an empty one stays an empty string, so the two remain distinct
// in the database.
void bindDiscussionText(storage::Statement& statement, int index, const KXDissGroupStorage::Text& text) {
    if (text)
        statement.bind(index, *text);
    else
        statement.bindNull(index);
}

// Asks for NULL first, so that a NULL column comes back as an absent text and not as a string.
KXDissGroupStorage::Text discussionTextColumn(const storage::Statement& statement, int column) {
    if (statement.isNull(column)) return std::nullopt;
    return statement.text(column);
}

// The leading decimal number of a text, 0 when there is none.
std::int64_t discussionCount(const KXDissGroupStorage::Text& text) {
    if (!text) return 0;
    // Parsing stops at the first character that is no digit: "12 people" gives 12, "abc" gives 0.
    long long value = std::strtoll(text->c_str(), nullptr, 10);
    // With both counts held to the int range, insertOrUpdate can add or subtract them in 64 bits
    // without overflow.
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return value;
}

}  // namespace

KXDissGroupStorage::KXDissGroupStorage(std::optional<std::string> folder)
    : KXCoreDataStorage("KXDissGroupStorage"), m_folder(std::move(folder)) {}

KXDissGroupStorage::~KXDissGroupStorage() {
    // The queued jobs use this object: run them while it is whole.
    close();
}

KXDissGroupStorage* KXDissGroupStorage::sharedInstance() {
    return sharedStore<KXDissGroupStorage>([] { return new KXDissGroupStorage(std::nullopt); });
}

std::unique_ptr<KXDissGroupStorage> KXDissGroupStorage::openInFolder(const std::string& folder) {
    return openedStore(new KXDissGroupStorage(folder));
}

std::string KXDissGroupStorage::persistentStoreDirectory() const {
    // A folder that was given is returned as it is, even when empty; only an unset one, as from
    // sharedInstance, falls back to the base class.
    return m_folder ? *m_folder : KXCoreDataStorage::persistentStoreDirectory();
}

storage::Schema KXDissGroupStorage::schema() const {
    storage::Schema schema;
    schema.marker = kSchemaMarker;
    schema.create = [](storage::Database& db) {
        // The two tables refer to each other, so one must name the other before it exists. SQLite
        // accepts that in CREATE TABLE and needs the target only once rows are changed.
        db.execute(
            "CREATE TABLE DissGroupInfoCoreDataStorageObject(id INTEGER PRIMARY KEY, createtime TEXT, creator TEXT, "
            "groupid TEXT, jointime TEXT, lastmsgtime TEXT, recvflag TEXT, topic TEXT, usernum TEXT, version TEXT, "
            "loginjid TEXT, dissGroupMember INTEGER REFERENCES DissGroupMemberCoreDataStorageObject(id) "
            "ON DELETE SET NULL)");
        db.execute(
            "CREATE TABLE DissGroupMemberCoreDataStorageObject(id INTEGER PRIMARY KEY, groupid TEXT, userid TEXT, "
            "userNick TEXT, dissGroupInfo INTEGER REFERENCES DissGroupInfoCoreDataStorageObject(id) "
            "ON DELETE SET NULL)");
        // Serves the lookup by groupid and loginjid. The index is not unique: insertOrUpdate keeps
        // to one row per pair by searching before it inserts.
        db.execute(
            "CREATE INDEX DissGroupInfoCoreDataStorageObject_group ON DissGroupInfoCoreDataStorageObject(groupid, "
            "loginjid)");
        db.execute(
            "CREATE INDEX DissGroupMemberCoreDataStorageObject_group ON DissGroupMemberCoreDataStorageObject(groupid, "
            "userid)");
    };
    return schema;
}

std::optional<KXDissGroupStorage::Discussion> KXDissGroupStorage::findDiscussion(storage::Database& db,
                                                                                 const Text& groupid,
                                                                                 const Text& loginjid) {
    // IS is needed because "= NULL" matches no row in SQL. Should several rows match, the lowest
    // id wins, so the choice is stable.
    auto statement = db.prepare(
        "SELECT id, createtime, creator, groupid, jointime, lastmsgtime, recvflag, topic, usernum, version, "
        "loginjid FROM DissGroupInfoCoreDataStorageObject WHERE groupid IS ? AND loginjid IS ? ORDER BY id LIMIT 1");
    bindDiscussionText(statement, 1, groupid);
    bindDiscussionText(statement, 2, loginjid);
    if (!statement.step()) return std::nullopt;
    Discussion found;
    found.id = statement.integer(0);
    // The order must follow the SELECT list from column 1 on, because the loop pairs fields and
    // columns by position alone.
    Text* fields[] = {&found.createtime, &found.creator, &found.groupid, &found.jointime, &found.lastmsgtime,
                      &found.recvflag,   &found.topic,   &found.usernum, &found.version,  &found.loginjid};
    int column = 1;
    for (Text* field : fields) *field = discussionTextColumn(statement, column++);
    return found;
}

void KXDissGroupStorage::insertOrUpdate(const Discussion& given, std::int32_t mode) {
    // The discussion is captured by value, since the job may run after the caller's object is
    // gone.
    scheduleBlock([given, mode](storage::Database& db) {
        auto stored = findDiscussion(db, given.groupid, given.loginjid);
        if (!stored) {
            // A partial change carries only differences, so without a stored row there is nothing
            // to apply it to.
            if (mode != FullRefresh) return;
            auto insert = db.prepare(
                "INSERT INTO DissGroupInfoCoreDataStorageObject(groupid, creator, topic, version, createtime, "
                "lastmsgtime, recvflag, usernum, jointime, loginjid) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
            // Same order as the column list of the INSERT; a field moved in one must move in the
            // other.
            const Text* values[] = {&given.groupid,    &given.creator,     &given.topic,    &given.version,
                                    &given.createtime, &given.lastmsgtime, &given.recvflag, &given.usernum,
                                    &given.jointime,   &given.loginjid};
            int index = 1;
            for (const Text* value : values) bindDiscussionText(insert, index++, *value);
            insert.run();
            return;
        }
        // Versions are compared for equality only, not for which is newer. When either one is
        // missing the change is applied.
        if (stored->version && given.version && *stored->version == *given.version) return;

        // Starting from the stored row lets a partial change keep whatever it does not carry,
        // lastmsgtime included. The version is replaced in both modes, even by a missing one.
        Discussion next = *stored;
        next.version = given.version;
        if (mode == FullRefresh) {
            next.topic = given.topic;
            next.lastmsgtime = given.lastmsgtime;
            next.recvflag = given.recvflag;
            next.usernum = given.usernum;
        } else {
            if (given.topic) next.topic = given.topic;
            if (given.recvflag) next.recvflag = given.recvflag;
            if (given.usernum && (mode == MembersJoined || mode == MembersLeft)) {
                // With "5" stored and "2" given, MembersJoined writes "7" and MembersLeft "3".
                // With "1" stored and "2" given, MembersLeft would reach -1, so "1" stays. A
                // missing stored count starts from 0.
                std::int64_t count = discussionCount(stored->usernum);
                std::int64_t change = discussionCount(given.usernum);
                std::int64_t moved = mode == MembersJoined ? count + change : count - change;
                if (moved >= 0) next.usernum = std::to_string(static_cast<std::int32_t>(moved));
            }
        }
        // Creation time, creator and join time are not in the list: they keep the values from the
        // first insert.
        auto update = db.prepare(
            "UPDATE DissGroupInfoCoreDataStorageObject SET topic = ?, version = ?, lastmsgtime = ?, recvflag = ?, "
            "usernum = ? WHERE id = ?");
        bindDiscussionText(update, 1, next.topic);
        bindDiscussionText(update, 2, next.version);
        bindDiscussionText(update, 3, next.lastmsgtime);
        bindDiscussionText(update, 4, next.recvflag);
        bindDiscussionText(update, 5, next.usernum);
        update.bind(6, stored->id);
        update.run();
    });
}

void KXDissGroupStorage::deleteDissGroup(const Text& groupid, const Text& loginjid) {
    scheduleBlock([groupid, loginjid](storage::Database& db) {
        // Removes every row of the pair, not just the one findDiscussion would return. Member rows
        // with this groupid stay until deleteMembers is called.
        auto statement =
            db.prepare("DELETE FROM DissGroupInfoCoreDataStorageObject WHERE groupid IS ? AND loginjid IS ?");
        bindDiscussionText(statement, 1, groupid);
        bindDiscussionText(statement, 2, loginjid);
        statement.run();
    });
}

void KXDissGroupStorage::insertOrUpdateMember() {
    scheduleBlock([](storage::Database& db) {
        // The test covers the whole table, so a member of any discussion is enough to make this do
        // nothing.
        if (db.queryInteger("SELECT EXISTS(SELECT 1 FROM DissGroupMemberCoreDataStorageObject)") != 0) return;
        db.prepare("INSERT INTO DissGroupMemberCoreDataStorageObject DEFAULT VALUES").run();
    });
}

void KXDissGroupStorage::deleteMembers(const Text& groupid, const Text& userid) {
    scheduleBlock([groupid, userid](storage::Database& db) {
        // The numbered ?2 is used twice but bound once. When it is NULL the second condition holds
        // for every row, so all members of the group go; otherwise only those with that userid.
        auto statement = db.prepare(
            "DELETE FROM DissGroupMemberCoreDataStorageObject WHERE groupid IS ?1 AND (?2 IS NULL OR userid = ?2)");
        bindDiscussionText(statement, 1, groupid);
        bindDiscussionText(statement, 2, userid);
        statement.run();
    });
}

std::optional<KXDissGroupStorage::Discussion> KXDissGroupStorage::discussion(const Text& groupid,
                                                                             const Text& loginjid) {
    std::optional<Discussion> found;
    // Capturing by reference works because executeBlock returns only after the block has run.
    executeBlock([&](storage::Database& db) { found = findDiscussion(db, groupid, loginjid); });
    return found;
}

std::vector<KXDissGroupStorage::Member> KXDissGroupStorage::members() {
    std::vector<Member> all;
    executeBlock([&](storage::Database& db) {
        auto statement =
            db.prepare("SELECT id, groupid, userid, userNick FROM DissGroupMemberCoreDataStorageObject ORDER BY id");
        while (statement.step())
            all.push_back(Member{statement.integer(0), discussionTextColumn(statement, 1),
                                 discussionTextColumn(statement, 2), discussionTextColumn(statement, 3)});
    });
    return all;
}

void KXDissGroupStorage::addMember(const Member& member) {
    // The given id is ignored and no equal member is looked for, so adding the same member twice
    // makes two rows.
    scheduleBlock([member](storage::Database& db) {
        auto statement =
            db.prepare("INSERT INTO DissGroupMemberCoreDataStorageObject(groupid, userid, userNick) VALUES(?, ?, ?)");
        bindDiscussionText(statement, 1, member.groupid);
        bindDiscussionText(statement, 2, member.userid);
        bindDiscussionText(statement, 3, member.userNick);
        statement.run();
    });
}
