/*
 * Stands in for what the login and shell controllers talk to: each fake stores what it is told in
 * public fields for the test to read. A login or a sheet gets no answer on its own; the test plays
 * one through the kept login delegate or the sheet's stored completion. In FakeAlerts the
 * withdrawable and unasked forms pass through the two plain ones, so a sheet is stored once and
 * its ticket follows from its place in the list. loginWindowEnvironment ties such parts together
 * for a login window.
 */
#pragma once
// Fakes of the login window's view, the core's login calls, the alerts and
// the relaunch, for the shell's controller tests.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/common/kxshellalerts.h"
#include "app/common/kxshellmainwindow.h"
#include "app/shell/kxlogincore.h"
#include "app/shell/kxloginwindow.h"
#include "app/shell/kxloginwindowview.h"
#include "app/shell/kxrelauncher.h"

namespace kxshelltest {

// Holds the window's state in plain fields. A test plays typing by writing `account` or `password`
// directly, which calls nothing in the controller, so the matching controller method has to be
// called separately.
class FakeLoginView : public KXLoginWindowView {
public:
    // `photo` starts as "none" so that a test can tell a view whose photo was never set from one
    // given an empty jid.
    std::string account, password, photo = "none";
    std::string completedFrom;  // the typed prefix of the last completion
    std::string statusText;     // the line under the photo
    bool remember = false, autoLogin = false, hoverLogin = false, hoverCancel = false;
    bool cancelEnabled = true, loggingIn = false, picker = false, visible = false;
    std::int32_t presence = 0;
    int shakes = 0, orderOuts = 0, accountFocus = 0, passwordFocus = 0;

    std::string accountText() const override { return account; }
    void setAccountText(const std::string& text) override { account = text; }
    // Only the full name ends up in the field; the typed part is kept aside. Typing "al" completed
    // to "alice" leaves `completedFrom` "al" and `account` "alice". A later setAccountText does
    // not clear `completedFrom`.
    void completeAccount(const std::string& typed, const std::string& full) override {
        completedFrom = typed;
        account = full;
    }
    std::string passwordText() const override { return password; }
    void setPasswordText(const std::string& text) override { password = text; }
    void setRememberChecked(bool on) override { remember = on; }
    void setAutoLoginChecked(bool on) override { autoLogin = on; }
    void setHoverLoginVisible(bool v) override { hoverLogin = v; }
    void setHoverCancelVisible(bool v) override { hoverCancel = v; }
    void setCancelEnabled(bool e) override { cancelEnabled = e; }
    void setPresenceKind(std::int32_t kind) override { presence = kind; }
    void setPhoto(const std::string& jid) override { photo = jid; }
    void setLoggingInLayout(bool on) override { loggingIn = on; }
    void setStatusText(const std::string& text) override { statusText = text; }
    void focusAccountField() override { ++accountFocus; }
    void focusPasswordField() override { ++passwordFocus; }
    void showAccountPicker(bool shown) override { picker = shown; }
    void shake() override { ++shakes; }
    void showWindow() override { visible = true; }
    void orderOut() override {
        visible = false;
        // Counts each call, even when the window was already hidden, so a test can notice a window
        // ordered out twice.
        ++orderOuts;
    }
    bool isVisible() const override { return visible; }
};

class FakeLoginCore : public KXLoginCore {
public:
    struct Login {
        std::string node, password;
        std::int32_t kind = 0;
    };
    // Shared ownership: the fake keeps the login delegate alive until another is set or the fake
    // is destroyed. Tests report a login's success or failure by calling it.
    std::shared_ptr<RVLoginProtocol> delegate;
    std::string userName;
    std::int32_t wantsPresence = 0;
    std::vector<Login> logins;
    int logouts = 0;

    void setLoginDelegate(const std::shared_ptr<RVLoginProtocol>& d) override { delegate = d; }
    void setUserName(const std::string& user) override { userName = user; }
    void setWantsPresence(std::int32_t kind) override { wantsPresence = kind; }
    // Only records the attempt; neither `userName` nor `wantsPresence` changes here. Those hold
    // what their own setters were given, so a test can compare them with the values passed to the
    // login.
    void login(const std::string& node, const std::string& pass, std::int32_t kind) override {
        logins.push_back({node, pass, kind});
    }
    void logout() override { ++logouts; }
};

class FakeAlerts : public KXShellAlerts {
public:
    struct Sheet {
        std::string message, informativeText, defaultButton, alternateButton;
        AlertCompletionHanlder completion;
        bool freeStanding = false;
        // Raised by kx on its own (showUnaskedSheet).
        bool unasked = false;
    };
    // Entries are not removed, not even when a sheet is withdrawn, so indexes and tickets stay
    // valid for the life of the fake.
    std::vector<Sheet> sheets;        // sheets and free-standing alerts, in order
    std::vector<std::string> alerts;  // informative texts of showAlert
    // Runs parallel to `alerts`: the same index in both belongs to one showAlert call. The title
    // of such an alert is not kept.
    std::vector<AlertIcon> alertIcons;
    // The sheets taken back, by their index in `sheets`.
    std::vector<std::size_t> withdrawn;

    // A sheet's ticket is its index in `sheets` plus one.
    std::uint64_t showWithdrawableSheet(const std::string& message, const std::string& text, const std::string& def,
                                        const std::string& alt, AlertCompletionHanlder completion) override {
        // The sheet must be stored before the size is read, as the new size is its index plus one.
        // Free-standing alerts take places too: after one of them, the first withdrawable sheet
        // has index 1 and ticket 2.
        showSheetModalForWindow(message, text, def, alt, std::move(completion));
        return sheets.size();
    }
    void withdrawSheet(std::uint64_t ticket) override {
        // Ticket 0 belongs to no sheet and is skipped; subtracting one from it would wrap round to
        // a huge index. Withdrawing does not run the sheet's completion.
        if (ticket) withdrawn.push_back(std::size_t(ticket - 1));
    }
    std::uint64_t showUnaskedSheet(const std::string& message, const std::string& text, const std::string& def,
                                   const std::string& alt, AlertCompletionHanlder completion) override {
        const std::uint64_t ticket = showWithdrawableSheet(message, text, def, alt, std::move(completion));
        // The call above has just appended this sheet and runs no completion, so the last entry is
        // still the right one to mark.
        sheets.back().unasked = true;
        return ticket;
    }
    void showUnaskedFreeStandingAlert(const std::string& message, const std::string& text, const std::string& def,
                                      const std::string& alt, AlertCompletionHanlder completion) override {
        showFreeStandingAlert(message, text, def, alt, std::move(completion));
        sheets.back().unasked = true;
    }

    void showSheetModalForWindow(const std::string& message, const std::string& text, const std::string& def,
                                 const std::string& alt, AlertCompletionHanlder completion) override {
        // The closing false is `freeStanding`. `unasked` is left out and keeps its default, which
        // the unasked forms change afterwards.
        sheets.push_back({message, text, def, alt, std::move(completion), false});
    }
    void showFreeStandingAlert(const std::string& message, const std::string& text, const std::string& def,
                               const std::string& alt, AlertCompletionHanlder completion) override {
        sheets.push_back({message, text, def, alt, std::move(completion), true});
    }
    void showAlert(const std::string&, const std::string& text, AlertIcon icon) override {
        alerts.push_back(text);
        alertIcons.push_back(icon);
    }
};

class FakeRelauncher : public KXRelauncher {
public:
    std::function<void()> onRelaunch;
    int relaunches = 0;
    void relaunch() override {
        // Counted before the callback, so `onRelaunch` already sees this relaunch in the total.
        ++relaunches;
        if (onRelaunch) onRelaunch();
    }
};

class FakeMainWindow : public KXShellMainWindow {
public:
    // Points at the test's counter, which must be non-null and outlive the window, so that the
    // count can be read after the window is gone.
    int* shows;
    std::string name;
    explicit FakeMainWindow(int* showCounter) : shows(showCounter) {}
    void showWindow() override { ++*shows; }
    void setSignedInName(const std::string& n) override { name = n; }
};

// A login window's environment over a test's stores, login core and alerts
// (no delegate, the shared settings window); a test adds what it needs.
inline KXLoginWindow::Environment loginWindowEnvironment(KXLoginCore& core, KXUserDBService* userDB,
                                                         KXServiceCenter* center, platform::UserDefaults* defaults,
                                                         KXShellAlerts& alerts) {
    // The environment holds plain addresses and owns nothing, so the core, stores and alerts must
    // outlive any window made from it. The view is not part of it and is set on the window
    // separately.
    KXLoginWindow::Environment env;
    env.core = &core;
    env.userDB = userDB;
    env.serviceCenter = center;
    env.defaults = defaults;
    env.alerts = &alerts;
    return env;
}

}  // namespace kxshelltest
