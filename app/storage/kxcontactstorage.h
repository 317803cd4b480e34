#pragma once
// The last known detail fields of each contact, shared by every account:
// KXContact.sqlite in the global cache folder, one row per JID. The texts
// are kept as the caller gives them (the contact service enciphers some).
// Reads wait for the store's queue; writes are queued.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/storage/kxcoredatastorage.h"

class KXContactStorage : public KXCoreDataStorage {
public:
    static constexpr std::int32_t kSchemaMarker = 0x4b58434f;

    struct Contact {
        std::int64_t id = 0;
        std::string jid;
        std::string department;
        std::string title;
        std::string email;
        std::string telephone;
        std::string mobile;
        std::string sigintext;
        std::string name;
        std::string fax;
    };

    static KXContactStorage* sharedInstance();
    static std::unique_ptr<KXContactStorage> openInFolder(const std::string& folder);

    std::optional<Contact> contactWithJID(const std::string& jid);
    // Writes every field of the JID's row (made when missing); an empty
    // field clears the stored one. The id is ignored.
    void updateContact(const Contact& contact);
    // The same with the row made on the store's thread, just before it is
    // written: work such as enciphering its fields stays off the caller's.
    void updateContact(std::function<Contact()> make);

    ~KXContactStorage() override;

protected:
    std::string persistentStoreDirectory() const override;
    storage::Schema schema() const override;

private:
    explicit KXContactStorage(std::optional<std::string> folder);
    std::optional<std::string> m_folder;
};
