/*
 * Keeps one row of details per JID, found and replaced by that key. A lookup runs as a synchronous
 * job and hands back a copy; an update is a queued job that joins the base's group commit. Both
 * run in turn on the base's queue, so they need no lock here.
 */
#include "app/storage/kxcontactstorage.h"

#include "app/storage/kxuserstorage.h"

KXContactStorage::KXContactStorage(std::optional<std::string> folder)
    : KXCoreDataStorage("KXContactStorage"), m_folder(std::move(folder)) {}

// The base's destructor closes as well, but only after m_folder is gone; its close then finds the
// store already closed.
KXContactStorage::~KXContactStorage() {
    // The queued jobs use this object: run them while it is whole.
    close();
}

KXContactStorage* KXContactStorage::sharedInstance() {
    return sharedStore<KXContactStorage>([] { return new KXContactStorage(std::nullopt); });
}

std::unique_ptr<KXContactStorage> KXContactStorage::openInFolder(const std::string& folder) {
    return openedStore(new KXContactStorage(folder));
}

std::string KXContactStorage::persistentStoreDirectory() const {
    // The base's default is the account folder, and an empty path there would leave the store
    // unavailable.
    return m_folder ? *m_folder : KXCoreDataStorage::globalCacheDirectory();
}

storage::Schema KXContactStorage::schema() const {
    storage::Schema schema;
    schema.marker = kSchemaMarker;
    schema.create = [](storage::Database& db) {
        db.execute(
            "CREATE TABLE ContactCoreDataStorageObject(id INTEGER PRIMARY KEY, jid TEXT NOT NULL, department TEXT, "
            "title TEXT, email TEXT, telephone TEXT, mobile TEXT, sigintext TEXT, name TEXT, fax TEXT)");
        // The upsert's ON CONFLICT(jid) needs this unique index; without it SQLite refuses the
        // statement.
        db.execute("CREATE UNIQUE INDEX ContactCoreDataStorageObject_jid ON ContactCoreDataStorageObject(jid)");
    };
    return schema;
}

std::optional<KXContactStorage::Contact> KXContactStorage::contactWithJID(const std::string& jid) {
    // Stays empty when the JID has no row and also when the job could not run or failed.
    std::optional<Contact> found;
    executeBlock([&](storage::Database& db) {
        auto statement = db.prepare(
            "SELECT id, jid, department, title, email, telephone, mobile, sigintext, name, fax "
            "FROM ContactCoreDataStorageObject WHERE jid = ?");
        // Parameters count from 1 but columns from 0, so the reads below must follow the SELECT's
        // order.
        statement.bind(1, jid);
        if (!statement.step()) return;
        Contact contact;
        contact.id = statement.integer(0);
        contact.jid = statement.text(1);
        contact.department = statement.text(2);
        contact.title = statement.text(3);
        contact.email = statement.text(4);
        contact.telephone = statement.text(5);
        contact.mobile = statement.text(6);
        contact.sigintext = statement.text(7);
        contact.name = statement.text(8);
        contact.fax = statement.text(9);
        found = std::move(contact);
    });
    return found;
}

void KXContactStorage::updateContact(const Contact& contact) {
    // The job runs after this call may have returned, so it holds its own copy.
    updateContact([contact] { return contact; });
}

void KXContactStorage::updateContact(std::function<Contact()> make) {
    scheduleBlock([make = std::move(make)](storage::Database& db) {
        // A batch whose commit failed runs its jobs again, so make can be called more than once
        // and must own what it uses. If it throws a standard exception, the write is undone and
        // dropped.
        const Contact contact = make();
        // Updating in place keeps the row id: a contact stored as row 7 stays row 7.
        db.prepare(
              "INSERT INTO ContactCoreDataStorageObject(jid, department, title, email, telephone, mobile, "
              "sigintext, name, fax) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(jid) DO UPDATE SET "
              "department = excluded.department, title = excluded.title, email = excluded.email, "
              "telephone = excluded.telephone, mobile = excluded.mobile, sigintext = excluded.sigintext, "
              "name = excluded.name, fax = excluded.fax")
            .bindAll(contact.jid, contact.department, contact.title, contact.email, contact.telephone, contact.mobile,
                     contact.sigintext, contact.name, contact.fax)
            .run();
    });
}
