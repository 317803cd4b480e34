// KXAppDelegate: the status menu (presence items, check marks, hidden until
// the first main window), the window actions of the menus and the small
// services other windows ask of the delegate.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "app/chat/kxchatnotices.h"
#include "app/common/kxappwindowservices.h"
#include "app/common/kxscreencapture.h"
#include "app/common/kxshellmainwindow.h"
#include "app/shell/kxappdelegate.h"
#include "app/shell/kxloginwindow.h"
#include "app/shell/kxloginwindowview.h"
#include "app/shell/kxsettingwindowcontroller.h"
#include "app/storage/services/kxservicecenter.h"
#include "platform/notice.h"

KXAppDelegate::StatusMenuItemState& KXAppDelegate::statusMenuItem(KXStatusMenuItem item) {
    switch (item) {
    case KXStatusMenuItem::Online: return m_onlineMenu;
    case KXStatusMenuItem::Busy: return m_busyMenu;
    case KXStatusMenuItem::Away: return m_awayMenu;
    case KXStatusMenuItem::Invisible: return m_invisibleMenu;
    case KXStatusMenuItem::Offline: break;
    }
    return m_offlineMenu;
}

const KXAppDelegate::StatusMenuItemState& KXAppDelegate::statusMenuItem(KXStatusMenuItem item) const {
    return const_cast<KXAppDelegate*>(this)->statusMenuItem(item);
}

int KXAppDelegate::statusMenuItemState(KXStatusMenuItem item) const { return statusMenuItem(item).state; }

void KXAppDelegate::addStatusMenuView(KXStatusMenuView* view) {
    if (!view || std::find(m_statusMenuViews.begin(), m_statusMenuViews.end(), view) != m_statusMenuViews.end()) return;
    m_statusMenuViews.push_back(view);
    view->setStatusMenuHidden(m_statusMenuHidden);
    view->setScreenCaptureMenuHidden(m_screenCaptureMenuHidden);
    for (const KXStatusMenuItem item : kKXStatusMenuItemsInOrder) {
        view->setItemEnabled(item, statusMenuItem(item).enabled);
        view->setItemState(item, statusMenuItem(item).state);
    }
}

void KXAppDelegate::removeStatusMenuView(KXStatusMenuView* view) {
    m_statusMenuViews.erase(std::remove(m_statusMenuViews.begin(), m_statusMenuViews.end(), view),
                            m_statusMenuViews.end());
}

void KXAppDelegate::setStatusMenuItemState(KXStatusMenuItem item, int state) {
    statusMenuItem(item).state = state;
    for (KXStatusMenuView* view : m_statusMenuViews) view->setItemState(item, state);
}

void KXAppDelegate::setStatusMenuItemEnabled(KXStatusMenuItem item, bool enabled) {
    statusMenuItem(item).enabled = enabled;
    for (KXStatusMenuView* view : m_statusMenuViews) view->setItemEnabled(item, enabled);
}

void KXAppDelegate::checkStatusMenuItem(KXStatusMenuItem checked) {
    for (const KXStatusMenuItem item : kKXStatusMenuItemsInOrder) setStatusMenuItemState(item, item == checked ? 1 : 0);
}

void KXAppDelegate::hideStatusMenus() {
    m_statusMenuHidden = true;
    m_screenCaptureMenuHidden = true;
    for (KXStatusMenuView* view : m_statusMenuViews) {
        view->setStatusMenuHidden(true);
        view->setScreenCaptureMenuHidden(true);
    }
}

void KXAppDelegate::showStatusMenus() {
    for (const KXStatusMenuItem item : kKXStatusMenuItemsInOrder) setStatusMenuItemEnabled(item, true);
    m_statusMenuHidden = false;
    m_screenCaptureMenuHidden = false;
    for (KXStatusMenuView* view : m_statusMenuViews) {
        view->setStatusMenuHidden(false);
        view->setScreenCaptureMenuHidden(false);
    }
}

void KXAppDelegate::loadStatus() {
    // The kind is read as a signed 32-bit value; 3 (automatic away) shows
    // as away, and a kind no item stands for leaves the marks alone.
    switch (static_cast<std::int32_t>(serviceCenter().currentkind())) {
    case 1: checkStatusMenuItem(KXStatusMenuItem::Online); break;
    case 3:
    case 5: checkStatusMenuItem(KXStatusMenuItem::Away); break;
    case 4: checkStatusMenuItem(KXStatusMenuItem::Busy); break;
    case 6: checkStatusMenuItem(KXStatusMenuItem::Offline); break;
    case 255: checkStatusMenuItem(KXStatusMenuItem::Invisible); break;
    default: break;
    }
}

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

void KXAppDelegate::onUserHide() {
    m_userKind = 255;
    toUserHide();
}

void KXAppDelegate::onUserLogOut() {
    m_userKind = 6;
    toUserLogOut();
}

void KXAppDelegate::onUserOffline() { onUserLogOut(); }

void KXAppDelegate::applyStatusMenuItem(KXStatusMenuItem item, void (KXShellMainWindow::*handler)()) {
    // Before the first login there is no main window: only the marks change.
    if (m_mainWindowController) (m_mainWindowController.get()->*handler)();
    checkStatusMenuItem(item);
}

void KXAppDelegate::toUserOnline() { applyStatusMenuItem(KXStatusMenuItem::Online, &KXShellMainWindow::onUserOnline); }

void KXAppDelegate::toUserBusy() { applyStatusMenuItem(KXStatusMenuItem::Busy, &KXShellMainWindow::onUserBusy); }

void KXAppDelegate::toUserAway() { applyStatusMenuItem(KXStatusMenuItem::Away, &KXShellMainWindow::onUserAway); }

void KXAppDelegate::toUserHide() { applyStatusMenuItem(KXStatusMenuItem::Invisible, &KXShellMainWindow::onUserHide); }

void KXAppDelegate::toUserLogOut() { applyStatusMenuItem(KXStatusMenuItem::Offline, &KXShellMainWindow::onUserLogOut); }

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

void KXAppDelegate::onScreenCapture() {
    if (!m_mainWindowController || !m_env.windowServices) return;
    std::weak_ptr<bool> alive = m_alive;
    m_env.windowServices->capture([this, alive](platform::ObjectRef image) {
        // A finished capture posts its picture, or none when none was
        // taken (the input inserts nothing then); a cancelled one never
        // calls back.
        if (alive.expired()) return;
        const auto picture = std::dynamic_pointer_cast<KXImageObject>(image);
        platform::postOnMainThread(KXInsertInputImage{picture ? picture->image() : QImage()});
    });
}

void KXAppDelegate::togglePreviewPanel() {
    KXAppWindowServices* services = m_env.windowServices;
    if (!services) return;
    if (services->previewPanelExists() && services->previewPanelIsVisible())
        services->orderOutPreviewPanel();
    else
        services->makeKeyAndOrderFrontPreviewPanel();
}

KXLoginWindowView* KXAppDelegate::currentLoginCtrl() const { return m_mainWin ? m_mainWin->view() : nullptr; }

void KXAppDelegate::getScreenSize() const {
    if (!m_env.windowServices) return;
    const std::optional<KXAppWindowServices::Size> size = m_env.windowServices->lastScreenVisibleSize();
    if (!size) return;
    char text[64];
    std::snprintf(text, sizeof text, "%.1fx%.1f", size->width, size->height);
    std::cerr << "screen pixels: " << text << '\n';
}

void KXAppDelegate::checkFileAtPath(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (parent.empty()) return;
    std::error_code ignored;
    if (!std::filesystem::exists(parent, ignored)) std::filesystem::create_directory(parent, ignored);
}

void KXAppDelegate::removeFileAtPath(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}
