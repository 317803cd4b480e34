/*
 * Builds menus whose items call member functions of one KXStatusMenuActions. Clicks run towards
 * the delegate, while check marks, enabled flags and visibility come back through the
 * KXStatusMenuView overrides and are applied to the actions the constructor kept. The widget's own
 * items and those kxAddStatusMenu puts into the application and Help menus are made by the same
 * helper, kxAddDelegateAction. Each connection keeps a pointer to the delegate, so the delegate
 * has to outlive the menus.
 */
#include "app/main/widgets/kxstatusmenuwidget.h"

#include <QActionGroup>
#include <QKeySequence>
#include <QMenuBar>

#include "app/common/kxstatusmenu.h"
#include "app/common/kxtext.h"

namespace {

// One presence item as data: textKey goes through kxText to become the label, while name becomes
// the object name, which stays fixed whatever the label says.
struct KXStatusMenuPresenceEntry {
    KXStatusMenuItem item;
    const char* textKey;
    const char* name;
    void (KXStatusMenuActions::*action)();
};

// In the order they show.
const KXStatusMenuPresenceEntry kKXStatusMenuPresenceEntries[] = {
    {KXStatusMenuItem::Online, "online", "onUserOnline", &KXStatusMenuActions::onUserOnline},
    {KXStatusMenuItem::Busy, "busy", "onUserBusy", &KXStatusMenuActions::onUserBusy},
    {KXStatusMenuItem::Away, "away", "onUserAway", &KXStatusMenuActions::onUserAway},
    {KXStatusMenuItem::Invisible, "invisible", "onUserHide", &KXStatusMenuActions::onUserHide},
    {KXStatusMenuItem::Offline, "offline", "onUserLogOut", &KXStatusMenuActions::onUserLogOut},
};

// An item of `menu` that calls the delegate's action, before `before` (at
// the end without one). The menu is the connection's context (a menu cuts
// an action taken out of it from itself): an item stays where it is made.
QAction* kxAddDelegateAction(QMenu& menu, KXStatusMenuActions& delegate, const char* textKey, const char* name,
                             void (KXStatusMenuActions::*action)(), QAction* before = nullptr) {
    auto* added = new QAction(QString::fromStdString(kxText(textKey)), &menu);
    added->setObjectName(QString::fromLatin1(name));
    menu.insertAction(before, added);
    // The lambda outlives this call, so it captures a pointer rather than the reference parameter.
    KXStatusMenuActions* target = &delegate;
    // A checkable item's own toggle is undone: the delegate sets the marks.
    QObject::connect(added, &QAction::triggered, &menu, [added, target, action] {
        // Qt toggles a checkable item before it emits triggered. If Busy is clicked while Online
        // is marked, Qt marks Busy, the group clears Online, and this line clears Busy again, so
        // the mark then depends on the delegate's setItemState.
        if (added->isCheckable()) added->setChecked(!added->isChecked());
        (target->*action)();
    });
    return added;
}

}  // namespace

KXStatusMenuWidget::KXStatusMenuWidget(KXStatusMenuActions& delegate, Place place, QWidget* parent)
    : QMenu(QString::fromStdString(kxText("Status")), parent), m_delegate(delegate), m_place(place) {
    // One presence at a time, shown as radio items; none before the first
    // choice (the delegate sets the marks).
    auto* presences = new QActionGroup(this);
    // The optional policy also lets a click on the marked item toggle it off, which the undo in
    // kxAddDelegateAction counts on. Under the plain exclusive policy Qt would leave the item
    // marked, and the undo would clear it.
    presences->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (const KXStatusMenuPresenceEntry& entry : kKXStatusMenuPresenceEntries) {
        QAction* action = addDelegateAction(entry.textKey, entry.name, entry.action);
        action->setCheckable(true);
        presences->addAction(action);
        m_items[entry.item] = action;
    }
    // Kept so that the tray menu can hide the line together with the presence items above it.
    m_presenceSeparator = addSeparator();
    addDelegateAction("Show Main Window", "showMainWindow", &KXStatusMenuActions::showMainWindow);
    addDelegateAction("Mail", "openmail", &KXStatusMenuActions::openmail);
    m_capture = addDelegateAction("Screen Capture", "onScreenCapture", &KXStatusMenuActions::onScreenCapture);
    // Registered once the presence items, their separator and the capture item exist, because the
    // overrides use them and the delegate may call back from here on. It also has to come before
    // the early return, so that both places register.
    m_delegate.addStatusMenuView(this);
    // In the menu bar the application's items are in the application menu
    // and Help (kxAddStatusMenu).
    if (m_place == Place::MenuBar) return;
    addSeparator();
    addDelegateAction("Preferences...", "showPreferenceWindow", &KXStatusMenuActions::showPreferenceWindow);
    addDelegateAction("about", "showMenuAbout", &KXStatusMenuActions::showMenuAbout);
    addDelegateAction("Check for Updates...", "checkVersionUpdate", &KXStatusMenuActions::checkVersionUpdate);
    addSeparator();
    addDelegateAction("Switch account", "switchAccount", &KXStatusMenuActions::switchAccount);
    addDelegateAction("Quit", "terminate", &KXStatusMenuActions::terminate);
}

// Runs before QMenu's destructor deletes the actions, so the delegate loses this view while its
// items still exist.
KXStatusMenuWidget::~KXStatusMenuWidget() { m_delegate.removeStatusMenuView(this); }

QAction* KXStatusMenuWidget::addDelegateAction(const char* textKey, const char* name,
                                               void (KXStatusMenuActions::*action)()) {
    return kxAddDelegateAction(*this, m_delegate, textKey, name, action);
}

// Looks only at this menu's direct items: in the menu bar form "showPreferenceWindow" gives null,
// as that item is in another menu.
QAction* KXStatusMenuWidget::namedAction(const QString& name) const {
    for (QAction* action : actions())
        if (action->objectName() == name) return action;
    return nullptr;
}

void KXStatusMenuWidget::setStatusMenuHidden(bool hidden) {
    if (m_place == Place::MenuBar) {
        // The menu action is the menu's entry in the bar, so hiding it takes the whole menu away
        // and leaves each item's own visibility alone.
        menuAction()->setVisible(!hidden);
        return;
    }
    for (const auto& [item, action] : m_items) action->setVisible(!hidden);
    m_presenceSeparator->setVisible(!hidden);
}

// Starts from the bare label each time, so repeated calls replace the combination instead of
// adding to it. Qt menus draw the text after a tab in the shortcut column.
void KXStatusMenuWidget::setScreenCaptureShortcut(const std::string& combination) {
    QString text = QString::fromStdString(kxText("Screen Capture"));
    if (!combination.empty()) text += QLatin1Char('\t') + QString::fromStdString(combination);
    m_capture->setText(text);
}

void KXStatusMenuWidget::setScreenCaptureMenuHidden(bool hidden) { m_capture->setVisible(!hidden); }

// Only 1 marks the item; 0, -1 or another value clears it. Marking one makes the group clear the
// one marked before. An item outside the presence table makes at() throw.
void KXStatusMenuWidget::setItemState(KXStatusMenuItem item, int state) { m_items.at(item)->setChecked(state == 1); }

void KXStatusMenuWidget::setItemEnabled(KXStatusMenuItem item, bool enabled) { m_items.at(item)->setEnabled(enabled); }

KXStatusMenuWidget* kxAddStatusMenu(QMenuBar* menuBar, KXStatusMenuActions& delegate, QMenu* applicationMenu) {
    auto* menu = new KXStatusMenuWidget(delegate, KXStatusMenuWidget::Place::MenuBar, menuBar);
    if (applicationMenu) {
        // Taken before anything is inserted, so it stays the anchor for both insertions:
        // Preferences goes before it, then the separator, also before it, lands between the two.
        // An empty menu has no anchor and gets no separator.
        QAction* first = applicationMenu->actions().isEmpty() ? nullptr : applicationMenu->actions().front();
        // At the top, above a line.
        QAction* preferences = kxAddDelegateAction(*applicationMenu, delegate, "Preferences...", "showPreferenceWindow",
                                                   &KXStatusMenuActions::showPreferenceWindow, first);
        if (first) applicationMenu->insertSeparator(first);
        preferences->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
        // Sets the role outright; by default Qt may guess it from the item's text.
        preferences->setMenuRole(QAction::PreferencesRole);
    }
    menuBar->addMenu(menu);
    QMenu* help = menuBar->addMenu(QString::fromStdString(kxText("Help")));
    help->setObjectName(QStringLiteral("help"));
    kxAddDelegateAction(*help, delegate, "about", "showMenuAbout", &KXStatusMenuActions::showMenuAbout);
    kxAddDelegateAction(*help, delegate, "Check for Updates...", "checkVersionUpdate",
                        &KXStatusMenuActions::checkVersionUpdate);
    return menu;
}
