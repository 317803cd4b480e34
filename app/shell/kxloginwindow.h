#pragma once
// The login window's decisions: filling in the most recent saved account
// and its auto-login, type-ahead over the saved accounts, the check boxes
// and the presence button, the checks before a sign-in, handing the login to
// the core and the core's answer, cancelling, and the shake.
//
// Main thread only. The core's answers arrive through an RVLoginProtocol
// held here in a std::shared_ptr (the event centre holds it weakly) that
// forwards to this window while it lives. Delays go through
// platform::MainLoop::instance().
//
// Type-ahead: a text that equals a saved account name without regard to
// letter case completes to that account; otherwise the most recently used
// account that begins with the text. After Delete (or Backspace) nothing is
// completed, so the user can shorten the name.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/kxaccountlistviewcontroller.h"

class KXShellAlerts;
class KXAppDelegate;
class KXLoginCore;
class KXLoginWindowView;
class KXServiceCenter;
class KXSettingWindowController;
class KXUserDBService;
class RVLoginProtocol;

namespace platform {
class UserDefaults;
}

class KXLoginWindow final : private KXAccountListViewControllerDelegate {
public:
    struct Environment {
        KXLoginCore* core = nullptr;                    // required
        KXUserDBService* userDB = nullptr;              // null: the service centre's
        KXServiceCenter* serviceCenter = nullptr;       // null: the process's
        platform::UserDefaults* defaults = nullptr;     // null: the standard ones
        KXShellAlerts* alerts = nullptr;                // null: no alert shown
        KXAppDelegate* appDelegate = nullptr;           // null: none told
        KXSettingWindowController* settings = nullptr;  // null: the shared one
    };

    explicit KXLoginWindow(Environment environment);
    ~KXLoginWindow();
    KXLoginWindow(const KXLoginWindow&) = delete;
    KXLoginWindow& operator=(const KXLoginWindow&) = delete;

    // The view (not owned); awakeFromNib fills it and may start the
    // auto-login.
    void setView(KXLoginWindowView* view) { m_view = view; }
    KXLoginWindowView* view() const { return m_view; }
    void awakeFromNib();
    void loadAccountList();

    // ---- account area ----
    void showAccountList();
    void selectedAccount(const std::optional<KXUserDBService::Account>& account) override;
    void cleanAccount();
    KXAccountListViewController& accountlistCtrl() { return m_accountlistCtrl; }

    // ---- field events from the view ----
    void controlTextDidChange(bool accountField);
    void controlTextDidEndEditing(bool accountField);
    // A key pressed in a field; Delete and Backspace suppress the next
    // completion, any other key ends that.
    void windowKeyDown(bool isDeleteKey);
    // Return: signs in when the password field has text.
    void insertNewline();
    // Tab: from the account field to the password field and back.
    void insertTab(bool fromAccountField);

    // ---- buttons ----
    void rememberPwdClick(bool on);
    void autoLoginClick(bool on);
    // The presence button: online → appear offline → online; busy goes to
    // online.
    void changeStatus();
    // The panel's presence kind (1 online, 4 busy, 255 appear offline), with
    // the button's images.
    void setCurrentKind(std::int32_t kind);
    // The panel's sign-in as visible: online (1) unless no kind is set (0).
    void siginAsInVisible();
    // The network button: the settings window, network-only.
    void showNetworkSetting();
    void cancelLogin();

    // ---- sign-in ----
    void onSignin();
    void startLogin();
    void stopLogin();
    void onRealSigin();
    void onReSignin();
    void LoginResult(int result);
    void onRealName(const std::string& name);
    void onLoginOK();
    // The service answered this window's last sign-in as complete (its
    // stream may have ended since): what happens to the stream now is no
    // longer the sign-in's.
    bool signInCompleted() const { return m_signInCompleted; }
    // The server asked for a later sign-in: the sign-in runs on, with `text`
    // shown, and is tried again after a wait (KXOfflineReasons::
    // waitBeforeConnecting, growing with each such answer in a row), as a
    // reconnection would be; cancelling, or a sign-in of the user's, ends
    // the wait.
    void signInAgainLater(const std::string& text);
    void windowShake();
    // After a refused sign-in the user corrects the password: typing goes
    // there once the alert is answered.
    void focusPasswordField();
    void showAlertWithText(const std::string& text);
    // KXBigHeadPicDidDownload for the id: when the account field names that
    // account, the photo is shown again on the next main-loop turn.
    void onHandleBigPicDidDownload(const std::string& id);

    // ---- window ----
    void showWindow();
    void orderOut();
    // The window is closing (its close button): before any login that ends
    // the application.
    void windowWillClose();

    // The shake: the window's horizontal offset at `elapsed` seconds into
    // the shake, for a window `width` wide: 8 times left and right by 5 % of
    // the width within 0.5 s, and exactly 0 from 0.5 s on.
    static int shakeOffset(double elapsed, int width);
    static constexpr double kShakeDuration = 0.5;

    const std::string& user() const { return m_user; }
    const std::string& pass() const { return m_pass; }
    std::int32_t currentKind() const { return m_currentKind; }
    bool isRememberPwd() const { return m_isRememberPwd; }
    bool isAutoLogin() const { return m_isAutoLogin; }
    bool isStartLogin() const { return m_isStartLogin; }

    // The account name of a text as a sign-in takes it: blanks and tabs
    // trimmed; nullopt with the alert key when it cannot sign in.
    struct Check {
        bool ok = false;
        std::string user;
        std::string alertKey;
    };
    static Check checkCredentials(const std::string& account, const std::string& password);

private:
    class CoreDelegate;

    KXUserDBService& userDB() const;
    KXServiceCenter& serviceCenter() const;
    platform::UserDefaults& defaults() const;
    KXSettingWindowController& settings() const;
    void fillFromRecord(const KXUserDBService::Account& record, bool fromPicker);
    void clearFlags();
    // Drops the wait of signInAgainLater and the text it shows (until the
    // sign-in it tries again ends).
    void endSignInWait();
    std::optional<KXUserDBService::Account> completionFor(const std::string& text);

    Environment m_env;
    KXLoginWindowView* m_view = nullptr;
    std::shared_ptr<CoreDelegate> m_coreDelegate;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::uint64_t m_bigPicObserver = 0;

    // Fields of the window, in their given order.
    std::string m_user;
    std::string m_pass;
    bool m_isBAccountDeleteKey = false;
    std::uint64_t m_kind = 0;
    bool m_isRememberPwd = false;
    bool m_isAutoLogin = false;
    bool m_isStartLogin = false;
    // Whether the service named the account in this sign-in; without its
    // name the account's folder is named from the account name typed.
    bool m_realNameReported = false;
    bool m_signInCompleted = false;
    // The sign-in asked again later: which wait is current (0: none), and
    // how many such answers came in a row.
    std::uint64_t m_laterTicket = 0;
    std::uint64_t m_nextLaterTicket = 0;
    std::uint32_t m_laterAnswers = 0;
    bool m_statusShown = false;
    KXAccountListViewController m_accountlistCtrl;
    std::int32_t m_currentKind = 1;  // the panel's presence kind
    bool m_pickerShown = false;
};
