#include "app/main/widgets/kxstatusmenuwidget.h"

#include <QMenuBar>

#include "app/common/kxstatusmenu.h"
#include "app/common/kxtext.h"

namespace {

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

}  // namespace

KXStatusMenuWidget::KXStatusMenuWidget(KXStatusMenuActions& delegate, Place place, QWidget* parent)
    : QMenu(QString::fromStdString(kxText("Status")), parent), m_delegate(delegate), m_place(place) {
    for (const KXStatusMenuPresenceEntry& entry : kKXStatusMenuPresenceEntries) {
        QAction* action = addDelegateAction(entry.textKey, entry.name, entry.action);
        action->setCheckable(true);
        m_items[entry.item] = action;
    }
    m_presenceSeparator = addSeparator();
    addDelegateAction("Show Main Window", "showMainWindow", &KXStatusMenuActions::showMainWindow);
    addDelegateAction("Mail", "openmail", &KXStatusMenuActions::openmail);
    m_capture = addDelegateAction("Screen Capture", "onScreenCapture", &KXStatusMenuActions::onScreenCapture);
    addSeparator();
    addDelegateAction("Preferences...", "showPreferenceWindow", &KXStatusMenuActions::showPreferenceWindow);
    addDelegateAction("about", "showMenuAbout", &KXStatusMenuActions::showMenuAbout);
    addDelegateAction("Check for Updates...", "checkVersionUpdate", &KXStatusMenuActions::checkVersionUpdate);
    addSeparator();
    addDelegateAction("Switch account", "switchAccount", &KXStatusMenuActions::switchAccount);
    addDelegateAction("Quit", "terminate", &KXStatusMenuActions::terminate);
    m_delegate.addStatusMenuView(this);
}

KXStatusMenuWidget::~KXStatusMenuWidget() { m_delegate.removeStatusMenuView(this); }

QAction* KXStatusMenuWidget::addDelegateAction(const char* textKey, const char* name,
                                               void (KXStatusMenuActions::*action)()) {
    QAction* added = addAction(QString::fromStdString(kxText(textKey)));
    added->setObjectName(QString::fromLatin1(name));
    KXStatusMenuActions* delegate = &m_delegate;
    // A checkable item's own toggle is undone: the delegate sets the marks.
    connect(added, &QAction::triggered, this, [added, delegate, action] {
        if (added->isCheckable()) added->setChecked(!added->isChecked());
        (delegate->*action)();
    });
    return added;
}

QAction* KXStatusMenuWidget::namedAction(const QString& name) const {
    for (QAction* action : actions())
        if (action->objectName() == name) return action;
    return nullptr;
}

void KXStatusMenuWidget::setStatusMenuHidden(bool hidden) {
    if (m_place == Place::MenuBar) {
        menuAction()->setVisible(!hidden);
        return;
    }
    for (const auto& [item, action] : m_items) action->setVisible(!hidden);
    m_presenceSeparator->setVisible(!hidden);
}

void KXStatusMenuWidget::setScreenCaptureShortcut(const std::string& combination) {
    QString text = QString::fromStdString(kxText("Screen Capture"));
    if (!combination.empty()) text += QLatin1Char('\t') + QString::fromStdString(combination);
    m_capture->setText(text);
}

void KXStatusMenuWidget::setScreenCaptureMenuHidden(bool hidden) { m_capture->setVisible(!hidden); }

void KXStatusMenuWidget::setItemState(KXStatusMenuItem item, int state) { m_items.at(item)->setChecked(state == 1); }

void KXStatusMenuWidget::setItemEnabled(KXStatusMenuItem item, bool enabled) { m_items.at(item)->setEnabled(enabled); }

KXStatusMenuWidget* kxAddStatusMenu(QMenuBar* menuBar, KXStatusMenuActions& delegate) {
    auto* menu = new KXStatusMenuWidget(delegate, KXStatusMenuWidget::Place::MenuBar, menuBar);
    menuBar->addMenu(menu);
    return menu;
}
