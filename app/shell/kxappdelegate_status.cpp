// KXAppDelegate: the status menu's actions (the model, KXAppStatusMenuModel,
// keeps the items, their check marks and the hidden menus), the window
// actions of the menus and the small services other windows ask of the
// delegate.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "app/chat/kxchatnotices.h"
#include "app/common/kxappwindowservices.h"
#include "app/common/kxscreencapture.h"
#include "app/common/kxshellmainwindow.h"
#include "app/shell/kxappdelegate.h"
#include "app/shell/kxappstatusmenumodel.h"
#include "app/shell/kxbuildversion.h"
#include "app/shell/kxloginwindow.h"
#include "app/shell/kxloginwindowview.h"
#include "app/shell/kxsettingwindowcontroller.h"
#include "app/storage/services/kxservicecenter.h"
#include "platform/notice.h"

// Joins the status menu, the main window, the settings and the window services behind one set of
// calls. A user's choice of status goes through an onUser method, which records it in m_userKind,
// and then a toUser method, which has the menu model apply the item together with the matching
// main window action. Windows and services may be absent at any time, so the methods that use them
// check first and do nothing without them. The two file helpers at the end work on paths alone and
// swallow errors.
bool KXAppDelegate::statusMenuHidden() const { return m_statusMenu->statusMenuHidden(); }

int KXAppDelegate::statusMenuItemState(KXStatusMenuItem item) const { return m_statusMenu->itemState(item); }

void KXAppDelegate::addStatusMenuView(KXStatusMenuView* view) { m_statusMenu->addView(view); }

void KXAppDelegate::removeStatusMenuView(KXStatusMenuView* view) { m_statusMenu->removeView(view); }

void KXAppDelegate::hideStatusMenus() { m_statusMenu->hide(); }

void KXAppDelegate::loadStatus() { m_statusMenu->loadStatus(); }

// The kind is stored before the status is applied, so code run by toUserOnline already sees the
// new value. Calling toUserOnline directly applies the status but leaves m_userKind as it was; the
// other pairs below work the same way.
void KXAppDelegate::onUserOnline() {
    m_userKind = 1;
    toUserOnline();
}

void KXAppDelegate::onUserBusy() {
    m_userKind = 4;
    toUserBusy();
}

void KXAppDelegate::onUserAway() {
    m_userKind = 5;
    toUserAway();
}

// Invisible is recorded as 255, outside the run of small numbers the other choices use, so code
// that compares kinds must not assume a dense range.
void KXAppDelegate::onUserHide() {
    m_userKind = 255;
    toUserHide();
}

void KXAppDelegate::onUserLogOut() {
    m_userKind = 6;
    toUserLogOut();
}

// Offline and log out are one action here: both record kind 6.
void KXAppDelegate::onUserOffline() { onUserLogOut(); }

void KXAppDelegate::toUserOnline() { m_statusMenu->apply(KXStatusMenuItem::Online, &KXShellMainWindow::onUserOnline); }

void KXAppDelegate::toUserBusy() { m_statusMenu->apply(KXStatusMenuItem::Busy, &KXShellMainWindow::onUserBusy); }

void KXAppDelegate::toUserAway() { m_statusMenu->apply(KXStatusMenuItem::Away, &KXShellMainWindow::onUserAway); }

void KXAppDelegate::toUserHide() { m_statusMenu->apply(KXStatusMenuItem::Invisible, &KXShellMainWindow::onUserHide); }

void KXAppDelegate::toUserLogOut() { m_statusMenu->apply(KXStatusMenuItem::Offline, &KXShellMainWindow::onUserLogOut); }

// A controller that exists but has not loaded its window counts as no main window, so callers get
// null until loading is done and must test the result.
KXShellMainWindow* KXAppDelegate::mainWindow() const {
    return m_mainWindowController && m_mainWindowController->isWindowLoaded() ? m_mainWindowController.get() : nullptr;
}

void KXAppDelegate::showMainWindow() {
    if (KXShellMainWindow* window = mainWindow()) window->showWindow();
}

void KXAppDelegate::hideMainWindow() { (void)mainWindow(); }

void KXAppDelegate::closeMainWindow() { (void)mainWindow(); }

void KXAppDelegate::showPreferenceWindow() {
    if (!m_settingctrl) m_settingctrl = &KXSettingWindowController::shareInstance();
    // Nobody is signed in while the login window shows: only the network
    // settings make sense then.
    const bool loginShowing = m_mainWin && m_mainWin->view() && m_mainWin->view()->isVisible();
    // Worked out anew at each opening, so a settings window first shown over the login window is
    // no longer limited when it is opened after the sign-in.
    m_settingctrl->setIsOnlyNetWorkSetting(loginShowing);
    m_settingctrl->showWindow();
}

void KXAppDelegate::showMenuAbout() {
    if (m_env.windowServices) m_env.windowServices->showMenuAbout();
}

void KXAppDelegate::openmail() {
    if (KXShellMainWindow* window = mainWindow()) window->openSelfMail();
}

void KXAppDelegate::openSelfMail() { openmail(); }

// Needs both a main window controller, loaded or not, and the window services.
void KXAppDelegate::onScreenCapture() {
    if (!m_mainWindowController || !m_env.windowServices) return;
    // The capture may finish after the delegate is gone; the callback holds only a weak pointer
    // and returns when it has expired.
    std::weak_ptr<bool> alive = m_alive;
    m_env.windowServices->capture([alive](platform::ObjectRef image) {
        // A finished capture posts its picture, or none when none was
        // taken (the input inserts nothing then); a cancelled one never
        // calls back.
        if (alive.expired()) return;
        // A null image or an object of another type makes the cast null, and the notice then
        // carries an empty QImage.
        const auto picture = std::dynamic_pointer_cast<KXImageObject>(image);
        platform::postOnMainThread(KXInsertInputImage{picture ? picture->image() : QImage()});
    });
}

void KXAppDelegate::togglePreviewPanel() {
    KXAppWindowServices* services = m_env.windowServices;
    if (!services) return;
    // Existence is asked before visibility, so the panel is not asked about its visibility before
    // there is one.
    if (services->previewPanelExists() && services->previewPanelIsVisible())
        services->orderOutPreviewPanel();
    else
        services->makeKeyAndOrderFrontPreviewPanel();
}

KXLoginWindowView* KXAppDelegate::currentLoginCtrl() const { return m_mainWin ? m_mainWin->view() : nullptr; }

std::string KXAppDelegate::applicationVersion() { return kxApplicationVersion(); }

// Returns nothing: the size goes to the error stream, for example 1440 by 900 as "1440.0x900.0".
void KXAppDelegate::getScreenSize() const {
    if (!m_env.windowServices) return;
    const std::optional<KXAppWindowServices::Size> size = m_env.windowServices->lastScreenVisibleSize();
    if (!size) return;
    char text[64];
    std::snprintf(text, sizeof text, "%.1fx%.1f", size->width, size->height);
    std::cerr << "screen pixels: " << text << '\n';
}

// Makes room for a file by creating its parent directory: for "/data/kx/a.txt" it creates
// "/data/kx". Only that last level is made, so "/data" must already exist. A bare "a.txt" has no
// parent and is left alone. Errors are dropped, so the caller learns of a failure only when it
// opens the file.
void KXAppDelegate::checkFileAtPath(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (parent.empty()) return;
    std::error_code ignored;
    if (!std::filesystem::exists(parent, ignored)) std::filesystem::create_directory(parent, ignored);
}

// Removes a directory with everything below it, not just a single file. A path that does not exist
// is not an error, and failures are not reported.
void KXAppDelegate::removeFileAtPath(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}
