// KXLoginWindow: the saved accounts, type-ahead, the checks and the login.
#include "app/shell/kxloginwindow.h"

#include <chrono>
#include <cmath>
#include <numbers>
#include <utility>

#include "app/common/kxguard.h"
#include "app/common/kxshellalerts.h"
#include "app/common/kxtext.h"
#include "app/shell/kxappdelegate.h"
#include "app/shell/kxlogincore.h"
#include "app/shell/kxloginwindowview.h"
#include "app/shell/kxofflinereasons.h"
#include "app/shell/kxsettingwindowcontroller.h"
#include "app/shell/kxshellnotices.h"
#include "app/storage/kxstoragenotices.h"
#include "app/storage/services/kxheadimagehelper.h"
#include "app/storage/services/kxservicecenter.h"
#include "app/storage/services/kxuserdbservice.h"
#include "core/bridge/delegateprotocols.h"
#include "core/bridge/globalconfig.h"
#include "platform/mainloop.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/userdefaults.h"

namespace {

// Takes a sign-in from the filled-in fields to the core's answer. Opening the panel loads the
// first saved account and may schedule a sign-in; a sign-in checks the fields, switches the view
// to its logging-in layout and hands name, password and presence to the core. The answer comes
// back through a forwarding delegate to LoginResult, which on success sets up the account's
// storage, saves the account and posts a notice. The view must be set before awakeFromNib, because
// loadAccountList uses it unchecked. Delayed work that touches the window holds m_alive weakly and
// does nothing once the window is gone.
constexpr std::chrono::milliseconds kKXAutoLoginDelay{500};
constexpr int kKXShakeCount = 8;
constexpr double kKXShakeAmplitude = 0.05;

std::string kxLoginReplaceAll(std::string text, char from, char to) {
    for (char& c : text)
        if (c == from) c = to;
    return text;
}

// Characters, not bytes: UTF-8 continuation bytes are not counted.
std::size_t kxLoginCharacterCount(const std::string& text) {
    // For example "é" is the two bytes C3 A9: C3 is counted, A9 masks to 0x80 and is not, so the
    // result is 1.
    std::size_t count = 0;
    for (const unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

}  // namespace

// Forwards the core's login answers to the window while it lives.
class KXLoginWindow::CoreDelegate final : public RVLoginProtocol {
public:
    explicit CoreDelegate(KXLoginWindow* window) : m_window(window) {}
    void detach() { m_window = nullptr; }
    void LoginResult(int result) override {
        if (m_window) m_window->LoginResult(result);
    }
    void onRealName(const OptionalText& name) override {
        // A missing name is dropped here, so m_realNameReported stays false and LoginResult falls
        // back to the account name that was used.
        if (m_window && name) m_window->onRealName(*name);
    }

private:
    KXLoginWindow* m_window;
};

// The delegate is only created here; awakeFromNib registers it with the core, and onRealSigin does
// so again for each attempt.
KXLoginWindow::KXLoginWindow(Environment environment)
    : m_env(std::move(environment)), m_coreDelegate(std::make_shared<CoreDelegate>(this)) {}

// Callbacks still waiting in the main loop test m_alive through a weak pointer, which expires with
// this object. Detaching clears the delegate's back pointer, so an answer that reaches it through
// a reference held elsewhere is ignored.
KXLoginWindow::~KXLoginWindow() {
    *m_alive = false;
    if (m_bigPicObserver) platform::NotificationCenter::defaultCenter().removeObserver(m_bigPicObserver);
    m_coreDelegate->detach();
    if (m_env.core) m_env.core->setLoginDelegate(nullptr);
}

KXUserDBService& KXLoginWindow::userDB() const {
    // The fallback goes through serviceCenter(), so an injected service centre also supplies the
    // database.
    return m_env.userDB ? *m_env.userDB : *serviceCenter().getService<KXUserDBService>();
}

KXServiceCenter& KXLoginWindow::serviceCenter() const {
    return m_env.serviceCenter ? *m_env.serviceCenter : KXServiceCenter::defualtCenter();
}

platform::UserDefaults& KXLoginWindow::defaults() const {
    return m_env.defaults ? *m_env.defaults : platform::UserDefaults::standardUserDefaults();
}

KXSettingWindowController& KXLoginWindow::settings() const {
    return m_env.settings ? *m_env.settings : KXSettingWindowController::shareInstance();
}

void KXLoginWindow::showNetworkSetting() {
    KXSettingWindowController& settingWindow = settings();
    settingWindow.setIsOnlyNetWorkSetting(true);
    settingWindow.showWindow();
}

void KXLoginWindow::awakeFromNib() {
    m_kind = 0;
    m_env.core->setLoginDelegate(m_coreDelegate);
    // Registered once, however often this method runs. The handler captures the bare window
    // pointer, which is why the destructor has to remove the observer.
    if (!m_bigPicObserver) {
        m_bigPicObserver = platform::observe<KXBigHeadPicDidDownload>(
            platform::NotificationCenter::defaultCenter(),
            [this](const KXBigHeadPicDidDownload& notice) { onHandleBigPicDidDownload(notice.id); });
    }
    // Cleared before loadAccountList, which sets the remember and auto-login flags again from the
    // saved record.
    m_isRememberPwd = m_isStartLogin = m_isAutoLogin = false;
    setCurrentKind(1);
    loadAccountList();
    if (m_view) m_view->focusAccountField();
}

void KXLoginWindow::setCurrentKind(std::int32_t kind) {
    m_currentKind = kind;
    if (m_view) m_view->setPresenceKind(kind);
}

void KXLoginWindow::siginAsInVisible() {
    if (m_currentKind != 0) setCurrentKind(1);
}

void KXLoginWindow::loadAccountList() {
    // A change of account holds back the automatic sign-in of this start
    // only: the key goes whichever account comes first, or it would still
    // hold back a later start's.
    const bool switchedAccount = defaults().boolForKey("switchAccount");
    if (switchedAccount) {
        defaults().removeObjectForKey("switchAccount");
        if (KXAppDelegate* delegate = m_env.appDelegate)
            delegate->synchronizeDefaultsSoon();
        else
            defaults().synchronize();
    }
    m_accountlistCtrl.setResults(userDB().getAccountList());
    const auto& results = m_accountlistCtrl.results();
    if (results.empty() || results.front().account.empty()) {
        m_view->setPhoto(std::string());
        m_view->setHoverCancelVisible(false);
        m_view->setHoverLoginVisible(false);
        return;
    }
    const KXUserDBService::Account record = results.front();
    m_view->setPhoto(GlobalConfig::userToJid(record.account));
    m_view->setHoverCancelVisible(true);
    m_view->setAccountText(record.account);
    // A record without a password fills in the name and photo only; the check boxes and flags stay
    // as awakeFromNib left them.
    if (record.password.empty()) return;
    const std::optional<std::string> password = userDB().getDecryptString(record.password);
    if (password) m_view->setPasswordText(*password);
    m_view->setHoverLoginVisible(true);
    m_view->setRememberChecked(true);
    m_isRememberPwd = true;
    // Auto-login needs a password that could be decrypted, otherwise there is nothing to sign in
    // with.
    if (!record.autologin || !password) return;
    m_view->setAutoLoginChecked(true);
    m_isAutoLogin = true;
    // After a change of account the auto-login box is still ticked as saved; only the scheduled
    // sign-in is left out.
    if (switchedAccount) return;
    std::weak_ptr<bool> alive = m_alive;
    // onSignin reads the fields when the delay is over, so changes the user makes in that half
    // second count.
    platform::MainLoop::instance().postDelayed(kKXAutoLoginDelay, [this, alive] {
        if (!alive.expired()) onSignin();
    });
}

void KXLoginWindow::showAccountList() {
    // The list's delegate is set for as long as the picker is open; selectedAccount and startLogin
    // clear it together with m_pickerShown.
    m_accountlistCtrl.setDelegate(this);
    m_pickerShown = true;
    m_view->showAccountPicker(true);
}

// Takes over the record's password, flags and photo; the account text is left to the caller. Only
// a choice from the picker shows or hides the hover login button here, while controlTextDidChange
// looks after it during typing.
void KXLoginWindow::fillFromRecord(const KXUserDBService::Account& record, bool fromPicker) {
    const std::optional<std::string> password =
        record.password.empty() ? std::nullopt : userDB().getDecryptString(record.password);
    if (!record.password.empty()) {
        // A password that cannot be decrypted empties the field, so the previous account's
        // password does not stay beside this name.
        m_view->setPasswordText(password.value_or(std::string()));
        if (fromPicker) m_view->setHoverLoginVisible(true);
        m_isRememberPwd = true;
        m_view->setRememberChecked(true);
        m_isAutoLogin = record.autologin;
        m_view->setAutoLoginChecked(record.autologin);
    } else {
        m_view->setPasswordText(std::string());
        if (fromPicker) m_view->setHoverLoginVisible(false);
        clearFlags();
    }
    m_view->setPhoto(GlobalConfig::userToJid(record.account));
}

void KXLoginWindow::clearFlags() {
    m_isRememberPwd = m_isAutoLogin = false;
    m_view->setRememberChecked(false);
    m_view->setAutoLoginChecked(false);
}

// No account means the panel is cleared. In both cases the picker closes and the delegate set by
// showAccountList is dropped.
void KXLoginWindow::selectedAccount(const std::optional<KXUserDBService::Account>& account) {
    if (account) {
        m_view->setAccountText(account->account);
        fillFromRecord(*account, true);
        m_view->setHoverCancelVisible(true);
    } else {
        cleanAccount();
    }
    m_view->focusAccountField();
    m_view->showAccountPicker(false);
    m_pickerShown = false;
    m_accountlistCtrl.setDelegate(nullptr);
}

void KXLoginWindow::cleanAccount() {
    m_view->setPhoto(std::string());
    m_view->setAccountText(std::string());
    m_view->setPasswordText(std::string());
    m_view->setHoverCancelVisible(false);
    m_view->setHoverLoginVisible(false);
    clearFlags();
    // The next account name is typed where it belongs, not as dots in the
    // password field that had the caret when the × was clicked.
    m_view->focusAccountField();
}

std::optional<KXUserDBService::Account> KXLoginWindow::completionFor(const std::string& text) {
    if (text.empty()) return std::nullopt;
    // The whole-name match comes before the search by beginning: with "anna" saved and "annabel"
    // used more recently, typing "Anna" still gives "anna".
    const std::string folded = KXUserDBService::foldForMatch(text);
    for (const auto& record : userDB().getAccountList())  // most recent first
        if (KXUserDBService::foldForMatch(record.account) == folded) return record;
    return userDB().getUserWithJID(text);
}

void KXLoginWindow::controlTextDidChange(bool accountField) {
    if (accountField) {
        const std::string text = m_view->accountText();
        const std::optional<KXUserDBService::Account> record = completionFor(text);
        if (record) {
            // Holds what the field is taken to show: the completed name, or after Delete just the
            // typed text. Typing "an" with "anna" saved completes to "anna" and fills in its
            // password. Deleting back to "ann" still finds "anna", but the texts differ, so
            // password, check boxes and photo are cleared.
            std::string shown = text;
            if (!m_isBAccountDeleteKey) {
                m_view->completeAccount(text, record->account);
                shown = record->account;
            }
            if (record->account == shown) {
                fillFromRecord(*record, false);
            } else {
                m_view->setPasswordText(std::string());
                clearFlags();
                m_view->setPhoto(std::string());
            }
        } else {
            // With no matching record the password is emptied at once, as it may belong to another
            // name. The photo and the check boxes change only when the text contains "@".
            m_view->setPasswordText(std::string());
            if (text.find('@') != std::string::npos) {
                m_view->setPhoto(GlobalConfig::userToJid(text));
                clearFlags();
            }
        }
    }
    // Read from the view again, because completion may have replaced the text since it was first
    // read.
    const bool hasAccount = !m_view->accountText().empty();
    m_view->setHoverCancelVisible(hasAccount);
    if (!hasAccount || m_view->passwordText().empty()) m_view->setHoverLoginVisible(false);
}

void KXLoginWindow::controlTextDidEndEditing(bool accountField) {
    if (!accountField) return;
    const std::string text = m_view->accountText();
    if (text.find('@') != std::string::npos) m_view->setPhoto(GlobalConfig::userToJid(text));
}

// controlTextDidChange reads this flag, so the view has to report the key before the text change
// it causes.
void KXLoginWindow::windowKeyDown(bool isDeleteKey) { m_isBAccountDeleteKey = isDeleteKey; }

void KXLoginWindow::insertNewline() {
    if (!m_view->passwordText().empty()) onSignin();
}

void KXLoginWindow::insertTab(bool fromAccountField) {
    if (fromAccountField)
        m_view->focusPasswordField();
    else
        m_view->focusAccountField();
}

void KXLoginWindow::rememberPwdClick(bool on) {
    m_isRememberPwd = on;
    // Auto-login cannot stand without a remembered password, since loadAccountList stops at a
    // record that has none. Clearing this box therefore clears the other, and autoLoginClick ticks
    // both.
    if (!on) {
        m_isAutoLogin = false;
        m_view->setAutoLoginChecked(false);
    }
}

void KXLoginWindow::autoLoginClick(bool on) {
    m_isAutoLogin = on;
    if (on) {
        m_isRememberPwd = true;
        m_view->setRememberChecked(true);
    }
}

void KXLoginWindow::changeStatus() {
    switch (m_currentKind) {
    case 1: setCurrentKind(255); break;
    case 4:
    case 255: setCurrentKind(1); break;
    // Other kinds, 0 among them, are left as they are.
    default: break;
    }
}

KXLoginWindow::Check KXLoginWindow::checkCredentials(const std::string& account, const std::string& password) {
    Check check;
    const std::size_t first = account.find_first_not_of(" \t");
    // For " ab " the first kept position is 1 and the last is 2, so 2 - 1 + 1 = 2 characters are
    // taken and "ab" passes. A text of blanks alone leaves the user empty.
    if (first != std::string::npos) check.user = account.substr(first, account.find_last_not_of(" \t") - first + 1);
    // The count is tested first, so front() is never called on an empty string.
    if (kxLoginCharacterCount(check.user) < 2 || check.user.front() == '@') {
        check.alertKey = "user id format woring";
        return check;
    }
    // The password is counted as typed, with blanks included, because they may be part of it.
    if (kxLoginCharacterCount(password) < 6) {
        check.alertKey = "password too short";
        return check;
    }
    check.ok = true;
    return check;
}

void KXLoginWindow::onSignin() {
    // A fresh sign-in replaces a waiting retry and restarts the count of later answers. The retry
    // itself calls onRealSigin instead and so keeps the count.
    endSignInWait();
    m_laterAnswers = 0;
    const Check check = checkCredentials(m_view->accountText(), m_view->passwordText());
    m_user = check.user;
    m_pass = m_view->passwordText();
    if (!check.ok) {
        showAlertWithText(kxText(check.alertKey));
        windowShake();
        return;
    }
    if (KXAppDelegate* delegate = m_env.appDelegate) {
        delegate->setLoginWindow(this);
        delegate->setUserKind(static_cast<std::uint64_t>(m_currentKind));
    }
    startLogin();
    onRealSigin();
}

void KXLoginWindow::startLogin() {
    if (m_pickerShown) {
        m_view->showAccountPicker(false);
        m_pickerShown = false;
        m_accountlistCtrl.setDelegate(nullptr);
    }
    m_view->setLoggingInLayout(true);
    m_isStartLogin = true;
}

void KXLoginWindow::stopLogin() {
    endSignInWait();
    // The wait above is ended even when no sign-in is running; the layout is restored only when
    // one was, so a second call changes nothing.
    if (!m_isStartLogin) return;
    m_isStartLogin = false;
    m_view->setLoggingInLayout(false);
}

// The common step of onSignin, onReSignin and the delayed retry. It works from m_user and m_pass
// rather than the fields, so a retry repeats the same credentials. Both per-attempt flags are
// reset before the login is posted, so that its answer does not meet values left from an earlier
// attempt.
void KXLoginWindow::onRealSigin() {
    m_signInCompleted = false;
    m_env.core->setLoginDelegate(m_coreDelegate);
    m_env.core->setUserName(m_user);
    m_realNameReported = false;
    // "ann@x" is sent as "ann#x", while m_user keeps the "@" for saving the account and for the
    // notice.
    const std::string node = kxLoginReplaceAll(m_user, '@', '#');
    const std::int32_t kind = m_currentKind;
    serviceCenter().setCurrentkind(static_cast<std::uint64_t>(kind));
    m_env.core->setWantsPresence(kind);
    m_env.core->login(node, m_pass, kind);
}

void KXLoginWindow::onReSignin() {
    m_user = m_view->accountText();
    m_pass = m_view->passwordText();
    if (m_env.appDelegate) m_env.appDelegate->setLoginWindow(this);
    // Set directly, without startLogin's change of layout, because signInAgainLater takes a false
    // flag to mean that the sign-in was cancelled.
    m_isStartLogin = true;
    onRealSigin();
    if (m_view->isVisible()) m_view->orderOut();
}

// Answer 0 completes the sign-in, -1 clears the application's login user, and other values change
// nothing here. On success the account's name and cache are set up before onLoginOK saves the
// record and announces the login.
void KXLoginWindow::LoginResult(int result) {
    if (result == 0) {
        m_signInCompleted = true;
        m_laterAnswers = 0;
        endSignInWait();
        // A service that sends no name: the account's history, sessions and
        // pictures need their folder all the same. The node the core signed
        // in with stands for the name (kept when a name comes, so the
        // folders of earlier sign-ins still open).
        if (!m_realNameReported) onRealName(kxLoginReplaceAll(m_user, '@', '#'));
        m_view->setCancelEnabled(false);
        if (m_env.appDelegate) {
            m_env.appDelegate->setLoginUser(m_user);
        }
        onLoginOK();
    } else if (result == -1 && m_env.appDelegate) {
        m_env.appDelegate->setLoginUser(std::nullopt);
    }
}

void KXLoginWindow::onRealName(const std::string& text) {
    m_realNameReported = true;
    // Both the service's name and LoginResult's fallback arrive with "#" for "@"; "ann#x" becomes
    // "ann@x" before it is used as user name, JID and cache name.
    const std::string name = kxLoginReplaceAll(text, '#', '@');
    serviceCenter().setCurrentLoginUserName(name);
    serviceCenter().setCurrentJID(GlobalConfig::userToJid(name));
    serviceCenter().initAccountCacheWithJID(name);
}

void KXLoginWindow::onLoginOK() {
    // Without the remember flag no password is passed on, so none is handed over for saving.
    userDB().addUserWithJID(m_user, m_isRememberPwd ? std::optional<std::string>(m_pass) : std::nullopt, m_currentKind,
                            m_isAutoLogin);
    // Copied so that the callback uses no member: it needs no m_alive test, and the notice goes
    // out even if the window has gone by then.
    const std::string user = m_user;
    // The next turn of the loop (a timer of no delay), not the back of its
    // queue: at a large organisation the colleagues' presences are queued
    // there by the thousand already, and the main window was made only
    // after all of them.
    platform::MainLoop::instance().postDelayed(std::chrono::milliseconds::zero(), [user] {
        platform::post(platform::NotificationCenter::defaultCenter(), KXLoginDidSucceed{user});
    });
}

void KXLoginWindow::signInAgainLater(const std::string& text) {
    // Ending the earlier wait first leaves at most one retry current, however many such answers
    // arrive.
    endSignInWait();
    if (!m_isStartLogin) return;  // cancelled meanwhile
    m_view->setStatusText(text);
    m_statusShown = true;
    // Posted timers are not withdrawn; each compares its own number with the current one. With 1
    // and 2 both posted, m_laterTicket is 2 and timer 1 returns without signing in. endSignInWait
    // sets 0, which matches no timer because numbering starts at 1.
    const std::uint64_t ticket = m_laterTicket = ++m_nextLaterTicket;
    std::weak_ptr<bool> alive = m_alive;
    // The wait is chosen by the number of such answers before this one: 0 for the first, then 1, 2
    // and so on, until a success or a fresh sign-in resets it.
    platform::MainLoop::instance().postDelayed(KXOfflineReasons::waitBeforeConnecting(m_laterAnswers++),
                                               [this, alive, ticket] {
                                                   if (alive.expired() || ticket != m_laterTicket) return;
                                                   // Only the ticket is cleared, so the status text
                                                   // stays up during the new attempt. m_statusShown is
                                                   // still true, and the next endSignInWait removes the
                                                   // text.
                                                   m_laterTicket = 0;
                                                   onRealSigin();
                                               });
}

void KXLoginWindow::endSignInWait() {
    m_laterTicket = 0;
    // The view's status text is touched only if signInAgainLater put one there.
    if (!m_statusShown) return;
    m_statusShown = false;
    if (m_view) m_view->setStatusText(std::string());
}

void KXLoginWindow::cancelLogin() {
    stopLogin();
    if (m_env.appDelegate) {
        m_env.appDelegate->setLoginUser(std::nullopt);
    }
    // Sent even when stopLogin found no sign-in running. As login and logout go through the core
    // object in turn, a login already handed over is followed by this logout.
    m_env.core->logout();
}

void KXLoginWindow::focusPasswordField() {
    if (m_view) m_view->focusPasswordField();
}

void KXLoginWindow::windowShake() {
    m_view->shake();
    stopLogin();
}

void KXLoginWindow::onHandleBigPicDidDownload(const std::string& id) {
    // The notice carries a JID and the field an account name, so the id is converted before the
    // two are compared.
    if (!m_view || m_view->accountText() != GlobalConfig::jidToUser(id)) return;
    std::weak_ptr<bool> alive = m_alive;
    platform::MainLoop::instance().post([this, alive, id] {
        // The view is tested again because it may have been unset between posting and running.
        if (!alive.expired() && m_view) m_view->setPhoto(id);
    });
}

void KXLoginWindow::showAlertWithText(const std::string& text) {
    if (m_env.alerts) m_env.alerts->showAlert(kxText("login failed"), text, KXShellAlerts::AlertIcon::Warning);
}

int KXLoginWindow::shakeOffset(double elapsed, int width) {
    if (elapsed <= 0.0 || elapsed >= kShakeDuration) return 0;
    // One shake: out to the left, across to the right, back to the start.
    const double phase = elapsed / kShakeDuration * kKXShakeCount;
    const double amplitude = width * kKXShakeAmplitude;
    // For a width of 400 the amplitude is 20. At 0.015625 s the phase is 0.25, the sine is 1 and
    // the offset about -20, to the left; at 0.046875 s the phase is 0.75 and the offset about +20.
    return KXGuard::toInt(-amplitude * std::sin(2.0 * std::numbers::pi * phase));
}

void KXLoginWindow::showWindow() {
    if (m_view) m_view->showWindow();
}

void KXLoginWindow::orderOut() {
    if (m_view) m_view->orderOut();
}

void KXLoginWindow::windowWillClose() {
    if (m_env.appDelegate) m_env.appDelegate->windowWillClose(true);
}
