#pragma once
// The saved login accounts, for the login window: the password is kept
// enciphered under the saved-password key (stored-cipher form without a
// prefix), and account names are completed as the user types.
//
// Stateless beyond the store pointer; called on the main thread. Reads wait
// for the account store's queue, writes are queued.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/storage/kxuserstorage.h"
#include "app/storage/services/kxbaseservice.h"

class KXUserDBService : public KXBaseService {
public:
    using Account = KXUserStorage::Account;

    // On the process's account store.
    KXUserDBService();
    // On a store of the caller's (tests); the store outlives the service.
    explicit KXUserDBService(KXUserStorage* storage);

    // Saves the account after a login: the password enciphered, or stored
    // empty when there is none (so a password no longer remembered is
    // cleared). The row of exactly this name is written (letter case counts)
    // and becomes the latest login. Returns true.
    bool addUserWithJID(const std::string& account, const std::optional<std::string>& password, std::int32_t status,
                        bool autoLogin);
    // The same work; returns false.
    bool updateUserWithJID(const std::string& account, const std::optional<std::string>& password, std::int32_t status,
                           bool autoLogin);
    // Latest login first.
    std::vector<Account> getAccountList();
    // Completion as the user types: the account whose name begins with the
    // text, both compared without letter case and accents ("ALI" and "Ali"
    // find "alice@corp", "e" finds "élodie"); every other character counts
    // as itself. The latest login among several; nothing for an empty text
    // or when no name begins with it.
    std::optional<Account> getUserWithJID(const std::string& text);
    // The password of a saved row; nothing when the text does not decipher
    // (an empty, not remembered password included).
    std::optional<std::string> getDecryptString(const std::string& cipher);
    // Does nothing; returns false.
    bool delUserWithJID(const std::string& account);

    // The comparison form of getUserWithJID: canonical decomposition,
    // combining marks dropped, case folded; UTF-8 in and out.
    static std::string foldForMatch(const std::string& text);

private:
    KXUserStorage* m_storage;
};
