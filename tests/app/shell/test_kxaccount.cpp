// The account pair and the account list: what a new one holds and that the
// pair keeps exactly what it was given.
#include <gtest/gtest.h>

#include <string>

#include "app/shell/kxaccount.h"
#include "app/shell/kxaccounts.h"

// A new account and a filled pair go through the same checks, so making a pair must not touch the
// contacts or the status.
TEST(KXAccountTest, NewAccountIsEmptyAndThePairKeepsWhatItWasGiven) {
    const KXAccount empty;
    EXPECT_TRUE(empty.jid().empty());
    EXPECT_TRUE(empty.password().empty());
    EXPECT_TRUE(empty.contacts().empty());
    EXPECT_EQ(empty.accountStatus(), 0);

    // Ten thousand characters make any shortened copy show up in the comparison below.
    const std::string longPassword(10000, 'p');
    KXAccount pair = KXAccount::initAccountWith("alice#corp.example@corp.example", longPassword);
    EXPECT_EQ(pair.jid(), "alice#corp.example@corp.example");
    EXPECT_EQ(pair.password(), longPassword);
    EXPECT_TRUE(pair.contacts().empty());
    EXPECT_EQ(pair.accountStatus(), 0);
    // A negative status must come back with its sign, so the field cannot be made unsigned.
    pair.setAccountStatus(-1);
    EXPECT_EQ(pair.accountStatus(), -1);
}

TEST(KXAccountTest, AccountListKeepsItsOrder) {
    KXAccounts list;
    EXPECT_TRUE(list.accounts().empty());
    // "b" goes in before "a", so a list that sorted by jid would fail the two checks below.
    list.accounts().push_back(KXAccount::initAccountWith("b", "1"));
    list.accounts().push_back(KXAccount::initAccountWith("a", "2"));
    ASSERT_EQ(list.accounts().size(), 2u);
    EXPECT_EQ(list.accounts()[0].jid(), "b");
    EXPECT_EQ(list.accounts()[1].password(), "2");
}
