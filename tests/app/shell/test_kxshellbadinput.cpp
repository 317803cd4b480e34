// Damaged files and hostile or absent values reaching the shell: a garbage
// defaults file or account store, events whose texts are all absent, file
// messages with nonsense sizes, a very long account name. Each ends in a
// plain result, never a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/common/kxtext.h"
#include "app/shell/kxappdelegate.h"
#include "app/shell/kxloginwindow.h"
#include "app/storage/kxuserstorage.h"
#include "app/storage/services/kxservicecenter.h"
#include "app/storage/services/kxuserdbservice.h"
#include "core/model/chatmessage.h"
#include "core/model/filemessageobject.h"
#include "kxappeventstestsupport.h"
#include "platform/files.h"
#include "platform/userdefaults.h"
#include "tests/app/storage/storagetestsupport.h"

namespace {

constexpr char kBadInputGarbageBytes[] = "\x00\xff\xfeSQLite format 2\x00\x01garbage\x7f";
// Every byte of the literal, the zero bytes in it included, but not its end.
const std::string kBadInputGarbage(kBadInputGarbageBytes, sizeof kBadInputGarbageBytes - 1);

using KXShellBadInputTest = kxshelltest::KXAppEventsTest;

TEST_F(KXShellBadInputTest, AGarbageDefaultsFileStartsFromTheDefaultServerAndIsMovedAside) {
    const std::string path = home.root() + "/config/bad.plist";
    ASSERT_TRUE(platform::writeFileAtomically(path, kBadInputGarbage));
    testing::internal::CaptureStderr();
    platform::UserDefaults bad(path);
    testing::internal::GetCapturedStderr();
    const auto setting = KXAppDelegate::resolveServerSetting(bad);
    EXPECT_FALSE(setting.server.empty());
    EXPECT_EQ(setting.port, KXAppDelegate::kDefaultPort);
    EXPECT_TRUE(bad.synchronize());
    EXPECT_TRUE(std::filesystem::exists(path + ".unreadable"));
    EXPECT_EQ(platform::UserDefaults(path).integerForKey("port"), KXAppDelegate::kDefaultPort);
}

TEST_F(KXShellBadInputTest, AGarbageAccountStoreShowsAnEmptyLoginWindow) {
    ASSERT_TRUE(platform::writeFileAtomically(home.root() + "/KXUser.sqlite", kBadInputGarbage));
    putLoginWindowInFront();
    login->awakeFromNib();
    EXPECT_EQ(loginView.account, "");
    EXPECT_TRUE(loginCore.logins.empty());
    // A sign-in still reaches the core, and its success saves nothing that
    // could crash.
    loginView.account = "alice";
    loginView.password = "alicepw1";
    login->onSignin();
    ASSERT_EQ(loginCore.logins.size(), 1u);
    login->LoginResult(0);
    loop.runPending();
    // The garbage is no database: kept byte for byte beside a new store,
    // which takes the account.
    const auto kept = storagetest::setAsideFiles(home.root(), "KXUser.sqlite", "damaged");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(readWholeFile(kept[0]), kBadInputGarbage);
    ASSERT_EQ(userDB->getAccountList().size(), 1u);
}

TEST_F(KXShellBadInputTest, GroupNoticesWithoutAGroupAreDropped) {
    for (const std::optional<std::string>& id : {std::optional<std::string>(), std::optional<std::string>("")}) {
        delegate->OnInvited(id, std::string("Team"), std::string("bob@h"), std::string("Bob"));
        delegate->OnRemoved(id, std::string("Team"), std::nullopt, std::nullopt);
    }
    loop.runPending();
    EXPECT_TRUE(alerts.sheets.empty()) << "nothing to accept or leave";
    EXPECT_TRUE(groupServices.answers.empty());
    EXPECT_TRUE(names().empty());
}

TEST_F(KXShellBadInputTest, FileMessagesWithNonsenseValuesAnnounceWithoutAnAddress) {
    for (const char* size : {"", "abc", "-5", "99999999999999999999999999", "1e400"}) {
        SCOPED_TRACE(size);
        posted.clear();
        auto message = ChatMessage::init();
        auto file = FileMessageObject::init();
        file->setFileSize(std::string(size));
        file->setFilename(std::string(5000, '\\'));
        file->setAddress(std::string(3000, 'a') + ":99999999999999999999");
        message->setFileObject(file);
        message->setSystime(std::string("9999-99-99 99:99:99"));
        delegate->OnMessageRecved(message);
        EXPECT_FALSE(file->urllink());
        EXPECT_EQ(names(), (std::vector<std::string>{"reviceFile", "reviceNewMessage"}));
    }
}

TEST_F(KXShellBadInputTest, ATenThousandCharacterAccountNameIsTakenWhole) {
    putLoginWindowInFront();
    login->awakeFromNib();
    const std::string longName(10000, 'a');
    loginView.account = longName;
    login->controlTextDidChange(true);
    login->controlTextDidEndEditing(true);
    loginView.password = "secret1";
    login->onSignin();
    ASSERT_EQ(loginCore.logins.size(), 1u);
    EXPECT_EQ(loginCore.logins[0].node, longName);
    EXPECT_TRUE(alerts.alerts.empty());
    // With blanks around it and an at sign at the front it is refused.
    loginView.account = "@" + longName;
    login->onSignin();
    EXPECT_EQ(loginCore.logins.size(), 1u);
}

}  // namespace
