#pragma once
// The main window as the application delegate sees it (KXShellMainWindow):
// the process's KXMainWindowController, the window, the session list and
// the application list, made together at the first login. The window has a
// "KX" menu with "Switch account" and "Quit", which call the functions
// given here.
#include <functional>
#include <memory>
#include <string>

#include "app/common/kxshellmainwindow.h"

class KXAppListController;
class KXMainWindow;
class KXMainWindowController;
class QMenu;
class KXPresenceMenuPopup;
class KXSessionListController;
class KXShellAlerts;

class KXMainWindowShell : public KXShellMainWindow {
public:
    // `alerts`: the sheets on the main window (the session list's leave
    // confirmations); null: the application delegate's own sheets. `controller` null: the process's
    // (shareMainWindowController). Neither is owned.
    KXMainWindowShell(std::function<void()> quit, std::function<void()> switchAccount, KXShellAlerts* alerts = nullptr,
                      KXMainWindowController* controller = nullptr);
    ~KXMainWindowShell();

    KXMainWindow* window() const { return m_window.get(); }
    KXMainWindowController& controller() const { return m_controller; }
    KXSessionListController& sessionList() const { return *m_sessionList; }
    // The menu bar's first menu, "KX": Switch Account, then Quit (Ctrl+Q).
    QMenu* applicationMenu() const { return m_applicationMenu; }

    // The delegate's view of the window.
    void showWindow() override;
    void setSignedInName(const std::string& name) override;
    void onReconnect() override;
    void startStatusBtnAnimation() override;
    void stopStatusBtnAnimation() override;
    bool isWindowLoaded() const override;
    void onUserOnline() override;
    void onUserBusy() override;
    void onUserAway() override;
    void onUserHide() override;
    void onUserLogOut() override;
    void doUserOffline() override;
    void openSelfMail() override;
    void doUserAway() override;
    void doUserBusy() override;
    void doUserHide() override;
    void setStoreWarning(const std::string& text) override;
    void setConnectionNotice(const std::string& text) override;

private:
    KXMainWindowController& m_controller;
    std::unique_ptr<KXSessionListController> m_sessionList;
    std::unique_ptr<KXAppListController> m_appList;
    std::unique_ptr<KXMainWindow> m_window;
    std::unique_ptr<KXPresenceMenuPopup> m_presencePopup;
    QMenu* m_applicationMenu = nullptr;
};
