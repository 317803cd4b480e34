// The saved-account service on a real account store: the latest login
// first, the type-ahead that ignores letter case and accents but nothing
// else, and the remembered password kept enciphered and cleared again.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/storage/kxstoredcipher.h"
#include "app/storage/services/kxuserdbservice.h"
#include "platform/testmainloop.h"
#include "tests/support/temphome.h"

namespace {

class UserServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_store = KXUserStorage::openInFolder(m_home.root() + "/cache");
        ASSERT_TRUE(m_store);
        m_service = std::make_unique<KXUserDBService>(m_store.get());
    }

    std::vector<std::string> accountNames() {
        std::vector<std::string> names;
        for (const auto& account : m_service->getAccountList()) names.push_back(account.account);
        return names;
    }

    TempHomeFolder m_home{"kx-userservice"};
    platform::TestMainLoop m_loop;
    platform::TestMainLoop::Scope m_loopScope{m_loop};
    std::unique_ptr<KXUserStorage> m_store;
    std::unique_ptr<KXUserDBService> m_service;
};

}  // namespace

TEST_F(UserServiceTest, ListsTheLatestLoginFirstWithOneRowPerExactName) {
    EXPECT_TRUE(m_service->addUserWithJID("a@corp", std::nullopt, 1, false));
    EXPECT_TRUE(m_service->addUserWithJID("b@corp", std::nullopt, 1, false));
    EXPECT_TRUE(m_service->addUserWithJID("a@corp", std::nullopt, 1, false));
    EXPECT_EQ(accountNames(), (std::vector<std::string>{"a@corp", "b@corp"}));

    // Names differing in letter case are different accounts; the unused
    // update writes too, the unused delete removes nothing.
    EXPECT_FALSE(m_service->updateUserWithJID("A@corp", std::nullopt, 1, false));
    EXPECT_FALSE(m_service->delUserWithJID("a@corp"));
    EXPECT_EQ(accountNames(), (std::vector<std::string>{"A@corp", "a@corp", "b@corp"}));
}

TEST_F(UserServiceTest, TypeAheadIgnoresCaseAndAccentsAndTakesEveryOtherCharacterLiterally) {
    for (const char* account : {"alice@corp", "\u00e9lodie@corp", "ZO\u00cb@corp", "100%_done@corp", "bob_x@corp"})
        m_service->addUserWithJID(account, std::nullopt, 1, false);

    const struct {
        const char* typed;
        std::optional<std::string> found;
    } cases[] = {
        {"ALI", "alice@corp"},
        {"alice@corp", "alice@corp"},
        {"elo", "\u00e9lodie@corp"},         // accent stored, not typed
        {"\u00c9Lo", "\u00e9lodie@corp"},    // typed in capitals with the accent
        {"e\u0301lod", "\u00e9lodie@corp"},  // the accent typed as a combining mark
        {"zo\u00eb", "ZO\u00cb@corp"},       // accent both ways
        {"zoe", "ZO\u00cb@corp"},
        {"100%", "100%_done@corp"},
        {"%", std::nullopt},  // no wildcard
        {"bob_", "bob_x@corp"},
        {"bo_", std::nullopt},  // "_" is no single-character wildcard
        {"alice@corpx", std::nullopt},
        {"x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const auto found = m_service->getUserWithJID(c.typed);
        EXPECT_EQ(found ? std::optional<std::string>(found->account) : std::nullopt, c.found);
    }

    // Several names fit: the latest login is offered.
    m_service->addUserWithJID("eve@corp", std::nullopt, 1, false);
    EXPECT_EQ(m_service->getUserWithJID("E")->account, "eve@corp");
    m_service->addUserWithJID("\u00e9lodie@corp", std::nullopt, 1, false);
    EXPECT_EQ(m_service->getUserWithJID("E")->account, "\u00e9lodie@corp");
}

TEST_F(UserServiceTest, ARememberedPasswordIsStoredEncipheredAndAForgottenOneIsCleared) {
    m_service->addUserWithJID("alice@corp", std::string("s3cret-pw"), 4, true);
    auto accounts = m_service->getAccountList();
    ASSERT_EQ(accounts.size(), 1u);
    const std::string stored = accounts[0].password;
    // The stored-cipher body under the saved-password key, with no prefix.
    EXPECT_EQ(stored.find("s3cret"), std::string::npos);
    EXPECT_NE(stored.rfind(KXStoredCipher::versionPrefix, 0), 0u);
    EXPECT_EQ(KXStoredCipher::decipherText(stored, "Tovqa"), "s3cret-pw");
    EXPECT_EQ(m_service->getDecryptString(stored), "s3cret-pw");
    EXPECT_EQ(accounts[0].status, 4u);
    EXPECT_TRUE(accounts[0].autologin);

    // The next login without "remember": the row stays, its password goes.
    m_service->addUserWithJID("alice@corp", std::nullopt, 1, false);
    accounts = m_service->getAccountList();
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts[0].password, "");
    EXPECT_EQ(m_service->getDecryptString(accounts[0].password), std::nullopt);
    EXPECT_FALSE(accounts[0].autologin);
    // Text that is no cipher of this key gives nothing, not garbage.
    EXPECT_EQ(m_service->getDecryptString("s3cret-pw"), std::nullopt);
    EXPECT_EQ(m_service->getDecryptString(KXStoredCipher::encipherText("s3cret-pw", "qf518wzt")), std::nullopt);
}
