// The saved-account and contact stores on real files.
#include <gtest/gtest.h>

#include "app/storage/kxcontactstorage.h"
#include "app/storage/kxsessionstorage.h"
#include "app/storage/kxuserstorage.h"
#include "platform/testmainloop.h"
#include "tests/support/temphome.h"

namespace {

// Fixture for both kinds of store. The tests hold their stores as locals, so each store is gone
// before the loop and the temporary home are torn down.
class AccountStoreTest : public ::testing::Test {
protected:
    // Gives the same path on each call within a test, so a store opened a second time reads what
    // the first one wrote.
    std::string folder() const { return m_home.root() + "/cache"; }

    // Members are destroyed in reverse order: the loop's scope ends first, then the loop, and the
    // home folder goes last.
    TempHomeFolder m_home{"kx-accounts"};
    platform::TestMainLoop m_loop;
    platform::TestMainLoop::Scope m_loopScope{m_loop};
};

// Reduces the list to its names, so that one comparison checks both the order and the number of
// rows.
std::vector<std::string> accountNames(const std::vector<KXUserStorage::Account>& accounts) {
    std::vector<std::string> names;
    for (const auto& account : accounts) names.push_back(account.account);
    return names;
}

}  // namespace

TEST_F(AccountStoreTest, TheAccountSavedLastComesFirstAndNamesMatchExactly) {
    auto store = KXUserStorage::openInFolder(folder());
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->getAccountList().empty());
    store->updateAccount("ann@corp", "p1", 1, false);
    store->updateAccount("bob@corp", "p2", 2, true);
    // Saving a known name replaces its row and moves it to the front: p1, 1, false becomes p3, 3,
    // true, and the list still has two entries.
    store->updateAccount("ann@corp", "p3", 3, true);
    auto accounts = store->getAccountList();
    ASSERT_EQ(accountNames(accounts), (std::vector<std::string>{"ann@corp", "bob@corp"}));
    EXPECT_EQ(accounts[0].password, "p3");
    EXPECT_EQ(accounts[0].status, 3u);
    EXPECT_TRUE(accounts[0].autologin);
    // Strictly greater, so two saves made right after each other must still get different sign-in
    // times.
    EXPECT_GT(accounts[0].lastLoginDate.secondsSinceReference, accounts[1].lastLoginDate.secondsSinceReference);

    // Another letter case is another account; insertAccount writes the
    // name's row too.
    store->updateAccount("Ann@corp", "", 0, false);
    store->insertAccount("bob@corp", "p4", 4, false);
    EXPECT_EQ(accountNames(store->getAccountList()), (std::vector<std::string>{"bob@corp", "Ann@corp", "ann@corp"}));
}

// An account saved just before its store goes (the sign-in's last step, then
// the way out) is written, and its sign-in time with it, on the way out: the
// writes still queued then run while the store is whole.
TEST_F(AccountStoreTest, AnAccountSavedJustBeforeTheStoreClosesIsKept) {
    {
        // The inner block destroys this store before the file is opened again. Nothing reads the
        // list in between, which could otherwise have brought the queued writes out early.
        auto store = KXUserStorage::openInFolder(folder());
        ASSERT_TRUE(store);
        store->updateAccount("ann@corp", "p1", 1, true);
        store->updateAccount("bob@corp", "p2", 2, false);
    }
    auto store = KXUserStorage::openInFolder(folder());
    ASSERT_TRUE(store);
    const auto accounts = store->getAccountList();
    ASSERT_EQ(accountNames(accounts), (std::vector<std::string>{"bob@corp", "ann@corp"}));
    EXPECT_EQ(accounts[1].password, "p1");
    EXPECT_TRUE(accounts[1].autologin);
    EXPECT_GT(accounts[0].lastLoginDate.secondsSinceReference, accounts[1].lastLoginDate.secondsSinceReference);
}

TEST_F(AccountStoreTest, LookupByPrefixIgnoresLetterCase) {
    auto store = KXUserStorage::openInFolder(folder());
    ASSERT_TRUE(store);
    store->updateAccount("alice@corp", "pw", 1, false);
    // The percent sign in this name lets the table below tell a literal character from an SQL
    // wildcard.
    store->updateAccount("bob%x@corp", "pw", 1, false);
    const struct {
        const char* text;
        const char* found;  // null: nothing
    } cases[] = {
        {"ALI", "alice@corp"},
        {"alice@corp", "alice@corp"},
        {"Alice@CORP", "alice@corp"},
        {"bob%", "bob%x@corp"},
        {"b_b", nullptr},
        {"%", nullptr},
        {"lice", nullptr},
        {"alice@corp.more", nullptr},
    };
    for (const auto& c : cases) {
        auto account = store->getUserWithAccount(c.text);
        if (c.found) {
            // Stops the test here, since the next line dereferences the result.
            ASSERT_TRUE(account) << c.text;
            EXPECT_EQ(account->account, c.found) << c.text;
        } else {
            EXPECT_FALSE(account) << c.text;
        }
    }
}

TEST_F(AccountStoreTest, ContactsRoundTripByJidAndEmptyFieldsClear) {
    // Each field gets a different value, so two columns swapped on writing or reading would show.
    KXContactStorage::Contact ann;
    ann.jid = "ann@corp";
    ann.department = "Sales";
    ann.title = "v1=title";
    ann.email = "v1=mail";
    ann.telephone = "v1=tel";
    ann.mobile = "v1=mob";
    ann.sigintext = "hello";
    ann.name = "v1=name";
    ann.fax = "123";
    {
        auto store = KXContactStorage::openInFolder(folder());
        ASSERT_TRUE(store);
        store->updateContact(ann);
        KXContactStorage::Contact bob;
        bob.jid = "bob@corp";
        bob.name = "Bob";
        store->updateContact(bob);
    }
    auto store = KXContactStorage::openInFolder(folder());
    ASSERT_TRUE(store);
    auto read = store->contactWithJID("ann@corp");
    ASSERT_TRUE(read);
    const std::pair<std::string, std::string> fields[] = {
        {read->jid, ann.jid},
        {read->department, ann.department},
        {read->title, ann.title},
        {read->email, ann.email},
        {read->telephone, ann.telephone},
        {read->mobile, ann.mobile},
        {read->sigintext, ann.sigintext},
        {read->name, ann.name},
        {read->fax, ann.fax},
    };
    for (const auto& [got, want] : fields) EXPECT_EQ(got, want);
    // Unlike the account lookup by prefix, a contact's JID must match in letter case.
    EXPECT_FALSE(store->contactWithJID("ANN@corp"));
    EXPECT_FALSE(store->contactWithJID("carl@corp"));

    // An emptied field is written like any other: "Sales" must be replaced by the empty string,
    // not kept because the new value is empty.
    ann.department.clear();
    ann.name = "v1=renamed";
    store->updateContact(ann);
    read = store->contactWithJID("ann@corp");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->department, "");
    EXPECT_EQ(read->name, "v1=renamed");
    EXPECT_EQ(read->fax, "123");
    // Updating one contact leaves the other's row as it was.
    EXPECT_EQ(store->contactWithJID("bob@corp")->name, "Bob");
}

// Compares paths alone and opens no store: the cache folder must be derived from the user data
// directory.
TEST_F(AccountStoreTest, StoresLiveInTheApplicationFolder) {
    const std::string data = KXCoreDataStorage::userDataDirectory();
    EXPECT_EQ(KXCoreDataStorage::globalCacheDirectory(), data + "/KX/cache");
}
