#pragma once
// The discussions of the signed-in user and their members, in
// KXDissGroup.sqlite of the account folder. Every field is text, the
// member count decimal text. Nothing in the client uses the store yet.
// Reads wait for the store's queue; writes are queued. Missing texts are
// stored as NULL.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/storage/kxcoredatastorage.h"

class KXDissGroupStorage : public KXCoreDataStorage {
public:
    static constexpr std::int32_t kSchemaMarker = 0x4b584447;
    using Text = std::optional<std::string>;

    struct Discussion {
        std::int64_t id = 0;
        Text createtime;
        Text creator;
        Text groupid;
        Text jointime;
        Text lastmsgtime;
        Text recvflag;
        Text topic;
        Text usernum;
        Text version;
        Text loginjid;
    };
    struct Member {
        std::int64_t id = 0;
        Text groupid;
        Text userid;
        Text userNick;
    };

    // How insertOrUpdate treats a stored discussion whose version differs:
    // a full refresh, or a partial change that adds members to the count or
    // takes them away (other values change no count).
    enum Mode : std::int32_t { FullRefresh = 0, MembersJoined = 1, MembersLeft = 2 };

    static KXDissGroupStorage* sharedInstance();
    static std::unique_ptr<KXDissGroupStorage> openInFolder(const std::string& folder);

    // The discussion as the caller gives it (id not used), by groupid and
    // loginjid. Not stored: added on a full refresh, else nothing. Stored
    // with an equal version: nothing. Otherwise a full refresh writes topic,
    // version, lastmsgtime, recvflag and usernum (missing ones cleared); a
    // partial change writes version, and topic and recvflag when given, and
    // moves the count by usernum (a count that would drop below 0 stays).
    void insertOrUpdate(const Discussion& discussion, std::int32_t mode);
    void deleteDissGroup(const Text& groupid, const Text& loginjid);
    // Adds one empty member record when the store has none.
    void insertOrUpdateMember();
    // The discussion's members, or only the given member's records.
    void deleteMembers(const Text& groupid, const Text& userid);

    std::optional<Discussion> discussion(const Text& groupid, const Text& loginjid);
    std::vector<Member> members();
    // Adds a member record as given.
    void addMember(const Member& member);

    ~KXDissGroupStorage() override;

protected:
    std::string persistentStoreDirectory() const override;
    storage::Schema schema() const override;

private:
    explicit KXDissGroupStorage(std::optional<std::string> folder);
    static std::optional<Discussion> findDiscussion(storage::Database& db, const Text& groupid, const Text& loginjid);

    std::optional<std::string> m_folder;
};
