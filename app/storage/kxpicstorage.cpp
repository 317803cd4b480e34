#include "app/storage/kxpicstorage.h"

#include "app/storage/kxsessionstorage.h"

KXPicStorage::KXPicStorage(std::optional<std::string> folder)
    : KXCoreDataStorage("KXPicStorage"), m_folder(std::move(folder)) {}

KXPicStorage::~KXPicStorage() {
    // The queued jobs use this object: run them while it is whole.
    close();
}

KXPicStorage* KXPicStorage::sharedInstance() {
    return sharedStore<KXPicStorage>([] { return new KXPicStorage(std::nullopt); });
}

std::unique_ptr<KXPicStorage> KXPicStorage::openInFolder(const std::string& folder) {
    return openedStore(new KXPicStorage(folder));
}

std::string KXPicStorage::persistentStoreDirectory() const {
    return m_folder ? *m_folder : KXCoreDataStorage::persistentStoreDirectory();
}

storage::Schema KXPicStorage::schema() const {
    storage::Schema schema;
    schema.marker = kSchemaMarker;
    schema.create = [](storage::Database& db) {
        db.execute(
            "CREATE TABLE PicCoreDataStorageObject(id INTEGER PRIMARY KEY, guid TEXT NOT NULL, smalldata BLOB, "
            "data BLOB)");
        db.execute("CREATE UNIQUE INDEX PicCoreDataStorageObject_guid ON PicCoreDataStorageObject(guid)");
    };
    return schema;
}

std::optional<KXPicStorage::Picture> KXPicStorage::pictureForGuid(const std::string& guid) {
    std::optional<Picture> found;
    executeBlock([&](storage::Database& db) {
        auto statement = db.prepare("SELECT guid, smalldata, data FROM PicCoreDataStorageObject WHERE guid = ?");
        statement.bind(1, guid);
        if (statement.step()) found = Picture{statement.text(0), statement.blob(1), statement.blob(2)};
    });
    return found;
}

void KXPicStorage::updatePicture(const std::string& guid, const std::optional<storage::Blob>& smalldata,
                                 const std::optional<storage::Blob>& data) {
    scheduleBlock([guid, smalldata, data](storage::Database& db) {
        auto statement = db.prepare(
            "INSERT INTO PicCoreDataStorageObject(guid, smalldata, data) VALUES(?, ?, ?) ON CONFLICT(guid) DO "
            "UPDATE SET smalldata = IFNULL(excluded.smalldata, smalldata), data = IFNULL(excluded.data, data)");
        statement.bind(1, guid);
        // An empty blob binds as a zero-length value, not NULL, so given
        // but empty replaces.
        if (smalldata)
            statement.bind(2, *smalldata);
        else
            statement.bindNull(2);
        if (data)
            statement.bind(3, *data);
        else
            statement.bindNull(3);
        statement.run();
    });
}

void KXPicStorage::clearAllResourcesForOwnerjid(const std::string&) {
    scheduleBlock([](storage::Database& db) { db.prepare("DELETE FROM PicCoreDataStorageObject").run(); });
}
