#pragma once
// The organisation's structure per owner: top-level entries, departments
// and named sets of JIDs, in KXDepartMent.sqlite of the account folder.
// The inserts never look for an existing record, so equal inserts make
// equal records. The ids and jids texts are kept as given. Nothing in the
// client uses the store yet. Reads wait for the store's queue; inserts are
// queued.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/storage/kxcoredatastorage.h"

class KXDepartMentStorage : public KXCoreDataStorage {
public:
    static constexpr std::int32_t kSchemaMarker = 0x4b584450;

    struct Primary {
        std::int64_t id = 0;
        std::string ids;
        std::string jids;
        std::string ownerjid;
    };
    struct Department {
        std::int64_t id = 0;
        std::string departmentid;
        std::string ids;
        std::string name;
        std::string ownerjid;
        std::string priority;
        std::string sum;
    };
    struct Union {
        std::int64_t id = 0;
        std::string jids;
        std::string name;
        std::string ownerjid;
    };

    static KXDepartMentStorage* sharedInstance();
    static std::unique_ptr<KXDepartMentStorage> openInFolder(const std::string& folder);

    // Deletes the owner's top-level entries, departments and sets. Waits.
    void clearAllResourcesForOwnerjid(const std::string& ownerjid);
    std::optional<Primary> getPrimary(const std::string& ownerjid);
    // Nothing for an empty department id.
    std::optional<Department> getDepartments(const std::string& departmentid, const std::string& ownerjid);
    // Every department record of the owner, in the order written.
    std::vector<Department> departmentsForOwner(const std::string& ownerjid);
    std::vector<Union> unionsForOwner(const std::string& ownerjid);

    void insertPrimary(const std::string& ids, const std::string& jids, const std::string& ownerjid);
    void insertDepartment(const std::string& departmentid, const std::string& name, const std::string& sum,
                          const std::string& ids, const std::string& ownerjid);
    void insertUnion(const std::string& name, const std::string& jids, const std::string& ownerjid);

    ~KXDepartMentStorage() override;

protected:
    std::string persistentStoreDirectory() const override;
    storage::Schema schema() const override;

private:
    explicit KXDepartMentStorage(std::optional<std::string> folder);
    std::optional<std::string> m_folder;
};
