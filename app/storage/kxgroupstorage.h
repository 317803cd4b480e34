#pragma once
// Groups and their members, in KXGroup.sqlite of the account folder. A
// member row belongs to one group and goes with it. Nothing in the client
// uses the store yet. Reads wait for the store's queue (in place when
// called on it); writes are queued. Missing texts are stored empty.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/storage/kxcoredatastorage.h"

class KXGroupStorage : public KXCoreDataStorage {
public:
    static constexpr std::int32_t kSchemaMarker = 0x4b584752;

    struct Group {
        std::int64_t id = 0;
        std::string groupid;
        std::string mebCnt;
        std::string name;
    };
    struct Member {
        std::int64_t id = 0;
        std::string jid;
        std::string nick;
        std::string role;
        std::int64_t groupinfo = 0;  // the group row's id
    };

    static KXGroupStorage* sharedInstance();
    static std::unique_ptr<KXGroupStorage> openInFolder(const std::string& folder);

    // Nothing for an empty id.
    std::optional<Group> groupInfoForID(const std::string& groupid);
    // Nothing when either text is empty or the group is not stored.
    std::optional<Member> groupMemberForID(const std::string& groupid, const std::string& memberjid);
    // Deletes the group's rows and their members.
    void deleteGroupInfoByGid(const std::string& groupid);
    // Writes name and member count of the group's row, made when missing.
    void updateGroupID(const std::string& groupid, const std::string& name, const std::string& mebCnt);
    // Writes nick and role of the member's row, made when missing; nothing
    // when the group is not stored.
    void updateGroupMember(const std::string& groupid, const std::string& memberjid, const std::string& nick,
                           const std::string& role);

    ~KXGroupStorage() override;

protected:
    std::string persistentStoreDirectory() const override;
    storage::Schema schema() const override;

private:
    explicit KXGroupStorage(std::optional<std::string> folder);
    static std::optional<Group> findGroup(storage::Database& db, const std::string& groupid);
    static std::optional<Member> findMember(storage::Database& db, std::int64_t group, const std::string& jid);

    std::optional<std::string> m_folder;
};
