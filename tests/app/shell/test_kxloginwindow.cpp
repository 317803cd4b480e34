// The login window's decisions without a display: the checks before a
// sign-in, the auto-login of the most recent account, type-ahead over the
// saved accounts, the boxes and the presence button, and the login's course
// through the core and back.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/kxtext.h"
#include "app/shell/kxappdelegate.h"
#include "app/shell/kxloginwindow.h"
#include "app/shell/kxshellnotices.h"
#include "app/storage/kxstoragenotices.h"
#include "app/storage/kxuserstorage.h"
#include "app/storage/services/kxheadimagehelper.h"
#include "app/storage/services/kxservicecenter.h"
#include "app/storage/services/kxuserdbservice.h"
#include "core/bridge/delegateprotocols.h"
#include "core/bridge/globalconfig.h"
#include "kxlogintestsupport.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/testmainloop.h"
#include "platform/userdefaults.h"
#include "tests/support/temphome.h"

namespace {

using namespace std::chrono_literals;

// The window works on raw pointers to the services and the view, so it is declared last and
// destroyed first. No window is made in SetUp(): it reads the saved accounts and the switch key
// after it is opened, so a test has to save those before it calls open().
class KXLoginWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults = std::make_unique<platform::UserDefaults>(home.root() + "/config/kx.plist");
        center = std::make_unique<KXServiceCenter>(*defaults);
        storage = KXUserStorage::openInFolder(home.root());
        userDB = std::make_unique<KXUserDBService>(storage.get());
    }
    // Saved in this order: the last one is the most recent.
    void save(const std::string& account, std::optional<std::string> password, bool autoLogin) {
        userDB->addUserWithJID(account, password, 1, autoLogin);
        userDB->getAccountList();  // waits for the queued write
    }
    KXLoginWindow& open() {
        KXLoginWindow::Environment env =
            kxshelltest::loginWindowEnvironment(core, userDB.get(), center.get(), defaults.get(), alerts);
        window = std::make_unique<KXLoginWindow>(env);
        // The view is attached before the window wakes, because opening fills the fields, boxes
        // and photo from the most recent account.
        window->setView(&view);
        window->awakeFromNib();
        return *window;
    }
    void type(const std::string& text, bool deleteKey = false) {
        // The key comes before the text, as in a real edit. The window has to know that Delete was
        // pressed when the text change arrives, or it would complete the name again and the user
        // could not shorten it.
        window->windowKeyDown(deleteKey);
        view.account = text;
        window->controlTextDidChange(true);
    }

    TempHomeFolder home{"kx-loginwindow"};
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<KXServiceCenter> center;
    std::unique_ptr<KXUserStorage> storage;
    std::unique_ptr<KXUserDBService> userDB;
    kxshelltest::FakeLoginView view;
    kxshelltest::FakeLoginCore core;
    kxshelltest::FakeAlerts alerts;
    std::unique_ptr<KXLoginWindow> window;
};

TEST(KXLoginWindowCheck, AccountAndPasswordRules) {
    struct Case {
        const char* account;
        const char* password;
        bool ok;
        const char* user;
        const char* alert;
    };
    // The account is trimmed first: "\tab" is a tab followed by ab, so the first row leaves "ab".
    // One character is too few and two are enough, and "@bc", with nothing before the @, is
    // refused. A password of five characters is too short and one of six passes. With both fields
    // empty the account is reported, so its check comes before the password's.
    const Case cases[] = {
        {" \tab \t", "123456", true, "ab", ""},
        {"a", "123456", false, "a", "user id format woring"},
        {"  a  ", "123456", false, "a", "user id format woring"},
        {"@bc", "123456", false, "@bc", "user id format woring"},
        {"bob@corp.example", "123456", true, "bob@corp.example", ""},
        {"张三", "123456", true, "张三", ""},
        {"ab", "12345", false, "ab", "password too short"},
        {"ab", "密码密码密码", true, "ab", ""},
        {"", "", false, "", "user id format woring"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        const auto check = KXLoginWindow::checkCredentials(c.account, c.password);
        EXPECT_EQ(check.ok, c.ok);
        EXPECT_EQ(check.user, c.user);
        // This is a key for kxText(), not the text shown, so its odd spelling has to stay the same
        // wherever it is looked up.
        EXPECT_EQ(check.alertKey, c.alert);
    }
}

TEST_F(KXLoginWindowTest, RefusedSignInAlertsShakesAndStartsNothing) {
    open();
    view.account = "a";
    view.password = "123456";
    window->insertNewline();
    EXPECT_EQ(alerts.alerts, (std::vector<std::string>{kxText("user id format woring")}));
    EXPECT_EQ(alerts.alertIcons, (std::vector<KXShellAlerts::AlertIcon>{KXShellAlerts::AlertIcon::Warning}));
    EXPECT_EQ(view.shakes, 1);
    EXPECT_TRUE(core.logins.empty());
    EXPECT_FALSE(window->isStartLogin());
    view.password.clear();
    view.account = "alice";
    window->insertNewline();  // Return with an empty password does nothing
    EXPECT_EQ(view.shakes, 1);
}

TEST_F(KXLoginWindowTest, AutoLoginFollowsTheRecordAndSwitchAccount) {
    struct Case {
        const char* name;
        std::optional<std::string> password;
        bool autoLogin;
        platform::Value switchAccount;
        bool signsIn;
    };
    // Signing in by itself needs a stored password, the auto-login mark and no true switchAccount.
    // An empty value in the fourth column means the key is absent.
    const std::vector<Case> cases = {
        {"auto-login, no switch key", "secret1", true, {}, true},
        {"auto-login, switch false", "secret1", true, false, true},
        {"auto-login, switch true", "secret1", true, true, false},
        {"no auto-login", "secret1", false, {}, false},
        {"auto-login without password", std::nullopt, true, {}, false},
        // The switch counts for this start whatever the account: the key
        // goes, or it would hold back the sign-in of a later start.
        {"no auto-login, switch true", "secret1", false, true, false},
        {"no password, switch true", std::nullopt, true, true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new account for each row. The earlier ones stay in the database, so the window has to
        // pick the last one saved.
        const std::string account = "user" + std::to_string(n++) + "@corp.example";
        save(account, c.password, c.autoLogin);
        defaults->setObject(c.switchAccount, "switchAccount");
        core.logins.clear();
        view = kxshelltest::FakeLoginView();
        open();
        EXPECT_EQ(view.account, account);
        EXPECT_EQ(view.password, c.password.value_or(""));
        EXPECT_EQ(view.remember, c.password.has_value());
        // Without a password there is nothing to sign in with, so the box stays off even for an
        // account saved with auto-login.
        EXPECT_EQ(view.autoLogin, c.password && c.autoLogin);
        EXPECT_EQ(view.photo, GlobalConfig::userToJid(account));
        // The sign-in is delayed: nothing may happen by 400 ms, and it must have happened by 600
        // ms. The fields and boxes are filled before that.
        loop.advance(400ms);
        EXPECT_TRUE(core.logins.empty());
        loop.advance(200ms);
        ASSERT_EQ(core.logins.size(), c.signsIn ? 1u : 0u);
        if (c.signsIn) {
            EXPECT_EQ(core.logins[0].node, "user" + std::to_string(n - 1) + "#corp.example");
        }
        EXPECT_TRUE(defaults->objectForKey("switchAccount").isAbsent() || !c.switchAccount.toBool());
        // The window goes before the next row replaces the view it points to.
        window.reset();
    }
}

TEST_F(KXLoginWindowTest, NoSavedAccountShowsTheDefaultHead) {
    open();
    EXPECT_EQ(view.photo, "");
    EXPECT_FALSE(view.hoverCancel);
    EXPECT_EQ(view.account, "");
    loop.advance(1s);
    EXPECT_TRUE(core.logins.empty());
}

TEST_F(KXLoginWindowTest, TypeAheadPrefersTheExactNameThenTheMostRecent) {
    // All three names begin with "al", so only an exact match or the order of saving can decide
    // between them.
    save("alice", "password1", true);
    save("al", "password2", false);
    save("alina", std::nullopt, false);  // most recent
    open();

    type("AL");  // exactly "al" ignoring case, though "alina" is more recent
    EXPECT_EQ(view.account, "al");
    EXPECT_EQ(view.completedFrom, "AL");
    EXPECT_EQ(view.password, "password2");
    EXPECT_TRUE(view.remember);
    EXPECT_FALSE(view.autoLogin);

    type("ali");  // a prefix of two: the most recent wins
    EXPECT_EQ(view.account, "alina");
    EXPECT_EQ(view.password, "");
    EXPECT_FALSE(view.remember);

    type("alic");
    EXPECT_EQ(view.account, "alice");
    EXPECT_EQ(view.password, "password1");
    EXPECT_TRUE(view.autoLogin);
    EXPECT_EQ(view.photo, GlobalConfig::userToJid("alice"));

    // Emptied so that an empty value below shows that no completion took place.
    view.completedFrom.clear();
    type("alic", true);  // Delete took the completed tail away: no completion
    EXPECT_EQ(view.account, "alic");
    EXPECT_EQ(view.completedFrom, "");
    // The password and boxes filled in for alice go with her name, so her password does not stay
    // beside a different account.
    EXPECT_EQ(view.password, "");
    EXPECT_FALSE(view.remember);
    EXPECT_FALSE(view.autoLogin);
    EXPECT_EQ(view.photo, "");

    // A full address that was never saved is left as typed and still gets a photo by its jid; the
    // bare "alic" above got none.
    type("zed@corp.example");
    EXPECT_EQ(view.account, "zed@corp.example");
    EXPECT_EQ(view.photo, GlobalConfig::userToJid("zed@corp.example"));
}

TEST_F(KXLoginWindowTest, BoxesAndPresenceButton) {
    open();
    // Auto-login needs a remembered password, so the two boxes pull each other: turning auto-login
    // on turns remember on, and turning remember off turns auto-login off.
    window->autoLoginClick(true);
    EXPECT_TRUE(window->isRememberPwd());
    EXPECT_TRUE(view.remember);
    window->rememberPwdClick(false);
    EXPECT_FALSE(window->isAutoLogin());
    EXPECT_FALSE(view.autoLogin);

    // The button toggles online and appear offline; busy (set by the
    // panel) goes back to online.
    EXPECT_EQ(window->currentKind(), 1);
    // Starting from 1, three presses give 255, 1, 255. From 4 the next kind is 1, not 255.
    std::vector<int> kinds;
    for (int i = 0; i < 3; ++i) {
        window->changeStatus();
        kinds.push_back(view.presence);
    }
    EXPECT_EQ(kinds, (std::vector<int>{255, 1, 255}));
    window->setCurrentKind(4);
    EXPECT_EQ(view.presence, 4);
    window->changeStatus();
    EXPECT_EQ(window->currentKind(), 1);
    EXPECT_EQ(view.presence, 1);

    window->insertTab(true);
    window->insertTab(false);
    EXPECT_EQ(view.passwordFocus, 1);
    EXPECT_EQ(view.accountFocus, 2);  // one from waking
}

TEST_F(KXLoginWindowTest, SigningInAsVisibleMakesAnyChosenKindOnlineAndLeavesNoKindAlone) {
    open();
    // 255 and 4 become 1, 1 stays, and 0 is left as it is. The kind is set anew in each round, so
    // no round depends on the one before.
    for (const std::int32_t kind : {255, 4, 1, 0}) {
        SCOPED_TRACE(kind);
        window->setCurrentKind(kind);
        window->siginAsInVisible();
        const std::int32_t expected = kind == 0 ? 0 : 1;
        EXPECT_EQ(window->currentKind(), expected);
        EXPECT_EQ(view.presence, expected) << "the button shows the kind";
    }
}

// The × beside the account field empties both fields and hands the caret
// to the account field, wherever it was (a click on the × takes no focus).
TEST_F(KXLoginWindowTest, TheCrossEmptiesTheFieldsAndPutsTheCaretInTheAccountField) {
    open();
    view.account = "bob";
    view.password = "hunter22";
    window->insertTab(true);  // the caret in the password field
    // Opening has already moved the caret, so the counts are compared with their values here and
    // not with fixed numbers.
    const int accountFocusBefore = view.accountFocus;
    const int passwordFocusBefore = view.passwordFocus;
    window->cleanAccount();
    EXPECT_EQ(view.account, "");
    EXPECT_EQ(view.password, "");
    EXPECT_EQ(view.accountFocus, accountFocusBefore + 1);
    EXPECT_EQ(view.passwordFocus, passwordFocusBefore);
}

TEST_F(KXLoginWindowTest, SignInGoesToTheCoreAndSuccessSavesAndAnnounces) {
    open();
    view.account = "  bob@corp.example ";
    view.password = "hunter22";
    window->setCurrentKind(4);  // busy
    // Off, so the typed password must go to the core but not into the saved record checked at the
    // end.
    window->rememberPwdClick(false);
    window->insertNewline();
    ASSERT_EQ(core.logins.size(), 1u);
    // The spaces are gone and @ has become # for the core, while userName keeps the @ form.
    EXPECT_EQ(core.logins[0].node, "bob#corp.example");
    EXPECT_EQ(core.logins[0].password, "hunter22");
    EXPECT_EQ(core.logins[0].kind, 4);
    EXPECT_EQ(core.userName, "bob@corp.example");
    EXPECT_EQ(core.wantsPresence, 4);
    EXPECT_EQ(center->currentkind(), 4u);
    EXPECT_TRUE(view.loggingIn);

    std::optional<std::string> announced;
    const auto token =
        platform::observe<KXLoginDidSucceed>(platform::NotificationCenter::defaultCenter(),
                                             [&](const KXLoginDidSucceed& notice) { announced = notice.loginUser; });
    ASSERT_TRUE(core.delegate);
    core.delegate->onRealName(std::string("bob#corp.example"));
    EXPECT_EQ(center->currentLoginUserName(), "bob@corp.example");
    // 0 is success. Cancel is switched off at once, but the announcement is posted, so it arrives
    // when the loop runs.
    core.delegate->LoginResult(0);
    EXPECT_FALSE(view.cancelEnabled);
    EXPECT_FALSE(announced);  // on a later turn
    loop.runPending();
    EXPECT_EQ(announced, "bob@corp.example");
    platform::NotificationCenter::defaultCenter().removeObserver(token);

    const auto saved = userDB->getAccountList();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].account, "bob@corp.example");
    EXPECT_EQ(saved[0].password, "");  // remember was off
}

// The account's folder (its history, sessions and pictures) is named from the
// name the service sends at sign-in; a service that sends none gets it named
// from the account name signed in with, also after an earlier sign-in in the
// same window had one.
TEST_F(KXLoginWindowTest, TheAccountFolderIsNamedFromTheServicesNameElseTheAccountName) {
    struct Row {
        const char* account;
        std::optional<std::string> realName;
        const char* loginName;
    };
    // The rows run in one window and their order matters: carol follows bob, whose name came from
    // the service, so a name kept from his sign-in would show up as hers. For erin the service's
    // spelling wins over the typed one.
    const Row rows[] = {
        {"bob@corp.example", std::string("bob#corp.example"), "bob@corp.example"},
        {"carol", std::nullopt, "carol"},
        {"dave@corp.example", std::nullopt, "dave@corp.example"},
        {"erin", std::string("Erin"), "Erin"},
    };
    open();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.account);
        view.account = row.account;
        view.password = "hunter22";
        window->insertNewline();
        ASSERT_TRUE(core.delegate);
        if (row.realName) core.delegate->onRealName(*row.realName);
        core.delegate->LoginResult(0);
        EXPECT_EQ(center->currentLoginUserName(), row.loginName);
        EXPECT_EQ(center->currentJID(), GlobalConfig::userToJid(row.loginName));
        EXPECT_EQ(center->currentUserCacheDirectory(), center->accountCacheDirectoryWithJID(row.loginName));
        ASSERT_TRUE(center->currentUserCacheDirectoryPath());
        loop.runPending();
    }
}

TEST_F(KXLoginWindowTest, CancelRestoresTheLayoutAndLogsOut) {
    open();
    view.account = "bob";
    view.password = "hunter22";
    window->onSignin();
    EXPECT_TRUE(window->isStartLogin());
    // Cancelling ends the login in the window and also logs the core out, once.
    window->cancelLogin();
    EXPECT_FALSE(view.loggingIn);
    EXPECT_FALSE(window->isStartLogin());
    EXPECT_EQ(core.logouts, 1);
    window->stopLogin();  // a second stop does nothing
    EXPECT_FALSE(view.loggingIn);
}

TEST_F(KXLoginWindowTest, ShakeEndsInIdleLayout) {
    open();
    view.account = "bob";
    view.password = "hunter22";
    window->onSignin();
    // The login is still running here, so it is the shake that ends the logging-in layout.
    window->windowShake();
    EXPECT_EQ(view.shakes, 1);
    EXPECT_FALSE(view.loggingIn);
}

TEST_F(KXLoginWindowTest, AHeadImageArrivalRedrawsThePhotoOfTheTypedAccountOnly) {
    open();
    view.account = "bob@corp.example";
    const std::string jid = GlobalConfig::userToJid("bob@corp.example");
    // A marker that is no jid, so a redraw cannot go unseen.
    view.photo = "before";
    // The same domain with another name in front, so the window must compare the whole jid and not
    // only its end.
    platform::post(platform::NotificationCenter::defaultCenter(),
                   KXBigHeadPicDidDownload{"carol" + jid.substr(jid.find('@'))});
    loop.runPending();
    EXPECT_EQ(view.photo, "before");
    platform::post(platform::NotificationCenter::defaultCenter(), KXBigHeadPicDidDownload{jid});
    EXPECT_EQ(view.photo, "before");  // on the next turn
    loop.runPending();
    EXPECT_EQ(view.photo, jid);
    window.reset();
    platform::post(platform::NotificationCenter::defaultCenter(), KXBigHeadPicDidDownload{jid});
    loop.runPending();  // a window that is gone observes nothing
}

TEST(KXLoginWindowShake, MovesWithinFivePercentAndEndsInPlace) {
    int most = 0;
    int crossings = 0;
    int previous = 0;
    // Steps of 5 ms up to 600 ms, a little past 0.5 s, where the window is back in place.
    // shakeOffset() takes seconds.
    for (int ms = 0; ms <= 600; ms += 5) {
        const int offset = KXLoginWindow::shakeOffset(ms / 1000.0, 400);
        most = std::max(most, std::abs(offset));
        if ((previous < 0 && offset > 0) || (previous > 0 && offset < 0)) ++crossings;
        // Keeps the last offset that was not zero, so a sample falling on the middle does not hide
        // a change of side.
        if (offset != 0) previous = offset;
    }
    // Five percent of 400 is 20, and it must be reached, not only kept to.
    EXPECT_EQ(most, 20);
    // Eight swings to each side are 16 half swings with 15 changes of side between them.
    EXPECT_GE(crossings, 15);  // 8 times left and right
    EXPECT_EQ(KXLoginWindow::shakeOffset(0.5, 400), 0);
    EXPECT_EQ(KXLoginWindow::shakeOffset(0.0, 400), 0);
}

}  // namespace
