// KXAppStatusMenuModel: the status menu's presence items, their check marks
// and the two menus hidden until the first main window.
#include "app/shell/kxappstatusmenumodel.h"

#include <algorithm>
#include <utility>

#include "app/common/kxshellmainwindow.h"
#include "app/storage/services/kxservicecenter.h"

// Keeps one copy of the status menu's state (check marks, enabled flags and the two hidden flags)
// and mirrors it to every registered view. A change is written to the model first and then sent to
// the views, while a view added later is given the whole state at once. The marks follow either
// the service centre's current kind, through loadStatus(), or a choice passed to apply(). Views
// are held as plain pointers, so each must be removed before it is destroyed.
KXAppStatusMenuModel::KXAppStatusMenuModel(Environment environment) : m_env(std::move(environment)) {}

KXServiceCenter& KXAppStatusMenuModel::serviceCenter() const {
    return m_env.serviceCenter ? *m_env.serviceCenter : KXServiceCenter::defualtCenter();
}

KXAppStatusMenuModel::StatusMenuItemState& KXAppStatusMenuModel::statusMenuItem(KXStatusMenuItem item) {
    switch (item) {
    case KXStatusMenuItem::Online: return m_onlineMenu;
    case KXStatusMenuItem::Busy: return m_busyMenu;
    case KXStatusMenuItem::Away: return m_awayMenu;
    case KXStatusMenuItem::Invisible: return m_invisibleMenu;
    // Offline leaves the switch and shares the last return with any value outside the enum, so a
    // valid reference always comes back.
    case KXStatusMenuItem::Offline: break;
    }
    return m_offlineMenu;
}

const KXAppStatusMenuModel::StatusMenuItemState& KXAppStatusMenuModel::statusMenuItem(KXStatusMenuItem item) const {
    // The other overload only picks a member and changes nothing, so the cast lets both share one
    // switch; the result is const again.
    return const_cast<KXAppStatusMenuModel*>(this)->statusMenuItem(item);
}

void KXAppStatusMenuModel::addView(KXStatusMenuView* view) {
    // A view registered twice would receive every change twice.
    if (!view || std::find(m_views.begin(), m_views.end(), view) != m_views.end()) return;
    m_views.push_back(view);
    view->setStatusMenuHidden(m_statusMenuHidden);
    view->setScreenCaptureMenuHidden(m_screenCaptureMenuHidden);
    for (const KXStatusMenuItem item : kKXStatusMenuItemsInOrder) {
        view->setItemEnabled(item, statusMenuItem(item).enabled);
        view->setItemState(item, statusMenuItem(item).state);
    }
}

void KXAppStatusMenuModel::removeView(KXStatusMenuView* view) {
    // An unknown view leaves the list as it is. Not to be called from inside a view's setter,
    // since the loops here walk the same list.
    m_views.erase(std::remove(m_views.begin(), m_views.end(), view), m_views.end());
}

void KXAppStatusMenuModel::setStatusMenuItemState(KXStatusMenuItem item, int state) {
    statusMenuItem(item).state = state;
    for (KXStatusMenuView* view : m_views) view->setItemState(item, state);
}

void KXAppStatusMenuModel::setStatusMenuItemEnabled(KXStatusMenuItem item, bool enabled) {
    statusMenuItem(item).enabled = enabled;
    for (KXStatusMenuView* view : m_views) view->setItemEnabled(item, enabled);
}

void KXAppStatusMenuModel::checkStatusMenuItem(KXStatusMenuItem checked) {
    // Writes every item, so exactly one mark remains: checking Busy sends 1 to Busy and 0 to the
    // other items.
    for (const KXStatusMenuItem item : kKXStatusMenuItemsInOrder) setStatusMenuItemState(item, item == checked ? 1 : 0);
}

// Hides the two menus only; marks and enabled flags keep their values.
void KXAppStatusMenuModel::hide() {
    m_statusMenuHidden = true;
    m_screenCaptureMenuHidden = true;
    for (KXStatusMenuView* view : m_views) {
        view->setStatusMenuHidden(true);
        view->setScreenCaptureMenuHidden(true);
    }
}

void KXAppStatusMenuModel::show() {
    // Items are enabled while the menus are still hidden, so they are usable as soon as they
    // appear. Any item disabled earlier is enabled again too.
    for (const KXStatusMenuItem item : kKXStatusMenuItemsInOrder) setStatusMenuItemEnabled(item, true);
    m_statusMenuHidden = false;
    m_screenCaptureMenuHidden = false;
    for (KXStatusMenuView* view : m_views) {
        view->setStatusMenuHidden(false);
        view->setScreenCaptureMenuHidden(false);
    }
}

// Moves the mark only and calls no window handler, so showing the current kind does not set it
// again.
void KXAppStatusMenuModel::loadStatus() {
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

void KXAppStatusMenuModel::apply(KXStatusMenuItem item, void (KXShellMainWindow::*handler)()) {
    // Before the first login there is no main window: only the marks change.
    KXShellMainWindow* window = m_env.mainWindowController ? m_env.mainWindowController() : nullptr;
    // The mark is set after the handler, so it stands over any mark the handler's work may have
    // set.
    if (window) (window->*handler)();
    checkStatusMenuItem(item);
}
