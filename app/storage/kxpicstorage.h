#pragma once
// A cache of pictures by guid (a small and a full picture each), in
// KXPic.sqlite of the account folder; one row per guid. Nothing in the
// client uses it yet. Reads wait for the store's queue; writes are queued.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/storage/kxcoredatastorage.h"

class KXPicStorage : public KXCoreDataStorage {
public:
    static constexpr std::int32_t kSchemaMarker = 0x4b585049;

    struct Picture {
        std::string guid;
        storage::Blob smalldata;
        storage::Blob data;
    };

    static KXPicStorage* sharedInstance();
    static std::unique_ptr<KXPicStorage> openInFolder(const std::string& folder);

    std::optional<Picture> pictureForGuid(const std::string& guid);
    // Adds the guid's row, or replaces the pictures given; a missing one
    // keeps the stored bytes.
    void updatePicture(const std::string& guid, const std::optional<storage::Blob>& smalldata,
                       const std::optional<storage::Blob>& data);
    // The cache is shared by every owner and emptied whole.
    void clearAllResourcesForOwnerjid(const std::string& ownerjid);

    ~KXPicStorage() override;

protected:
    std::string persistentStoreDirectory() const override;
    storage::Schema schema() const override;

private:
    explicit KXPicStorage(std::optional<std::string> folder);
    std::optional<std::string> m_folder;
};
