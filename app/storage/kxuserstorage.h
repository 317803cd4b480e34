#pragma once
// The saved login accounts, shared by every account that signs in on the
// machine: KXUser.sqlite in the global cache folder. One row per account
// name, matched exactly (names differing in letter case are two rows). The
// password is kept as the caller gives it (the account service enciphers
// it). Reads wait for the store's queue; writes are queued.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/storage/kxcoredatastorage.h"
#include "platform/value.h"

class KXUserStorage : public KXCoreDataStorage {
public:
    static constexpr std::int32_t kSchemaMarker = 0x4b585553;

    struct Account {
        std::int64_t id = 0;
        std::string account;
        std::string password;
        std::uint64_t status = 0;
        platform::Date lastLoginDate;
        bool autologin = false;
    };

    static KXUserStorage* sharedInstance();
    static std::unique_ptr<KXUserStorage> openInFolder(const std::string& folder);

    // Most recent login first.
    std::vector<Account> getAccountList();
    // An account whose name begins with the text, ignoring the case of
    // ASCII letters; the first saved when several do.
    std::optional<Account> getUserWithAccount(const std::string& prefix);
    // Writes the account's row (made when missing), lastLoginDate the time
    // of the write.
    void updateAccount(const std::string& account, const std::string& password, std::uint64_t status, bool autoLogin);
    // Adds a row without looking for the account's row.
    void insertAccount(const std::string& account, const std::string& password, std::uint64_t status, bool autoLogin);

    ~KXUserStorage() override;

protected:
    std::string persistentStoreDirectory() const override;
    storage::Schema schema() const override;

private:
    explicit KXUserStorage(std::optional<std::string> folder);
    // The current time, later than any this store wrote before, so that the
    // account saved last is listed first. On the queue only.
    double nextLoginStamp();

    std::optional<std::string> m_folder;
    double m_lastStamp = 0;
};
