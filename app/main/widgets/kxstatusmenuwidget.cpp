#include "app/main/widgets/kxstatusmenuwidget.h"

#include <QMenuBar>

#include "app/common/kxtext.h"
#include "app/shell/kxappdelegate.h"

namespace {

struct KXStatusMenuPresenceEntry {
    KXStatusMenuItem item;
    const char* textKey;
    const char* name;
    void (KXAppDelegate::*action)();
};

// In the order they show.
const KXStatusMenuPresenceEntry kKXStatusMenuPresenceEntries[] = {
    {KXStatusMenuItem::Online, "online", "onUserOnline", &KXAppDelegate::onUserOnline},
    {KXStatusMenuItem::Busy, "busy", "onUserBusy", &KXAppDelegate::onUserBusy},
    {KXStatusMenuItem::Away, "away", "onUserAway", &KXAppDelegate::onUserAway},
    {KXStatusMenuItem::Invisible, "invisible", "onUserHide", &KXAppDelegate::onUserHide},
    {KXStatusMenuItem::Offline, "offline", "onUserLogOut", &KXAppDelegate::onUserLogOut},
};

}  // namespace

KXStatusMenuWidget::KXStatusMenuWidget(KXAppDelegate& delegate, Place place, QWidget* parent)
    : QMenu(QString::fromStdString(kxText("Status")), parent), m_delegate(delegate), m_place(place) {
    for (const KXStatusMenuPresenceEntry& entry : kKXStatusMenuPresenceEntries) {
        QAction* action = addDelegateAction(entry.textKey, entry.name, entry.action);
        action->setCheckable(true);
        m_items[entry.item] = action;
    }
    m_presenceSeparator = addSeparator();
    addDelegateAction("Show Main Window", "showMainWindow", &KXAppDelegate::showMainWindow);
    addDelegateAction("Mail", "openmail", &KXAppDelegate::openmail);
    m_capture = addDelegateAction("Screen Capture", "onScreenCapture", &KXAppDelegate::onScreenCapture);
    addSeparator();
    addDelegateAction("Preferences...", "showPreferenceWindow", &KXAppDelegate::showPreferenceWindow);
    addDelegateAction("about", "showMenuAbout", &KXAppDelegate::showMenuAbout);
    addDelegateAction("Check for Updates...", "checkVersionUpdate", &KXAppDelegate::checkVersionUpdate);
    addSeparator();
    addDelegateAction("Switch account", "switchAccount", &KXAppDelegate::switchAccount);
    addDelegateAction("Quit", "terminate", &KXAppDelegate::terminate);
    m_delegate.addStatusMenuView(this);
}

KXStatusMenuWidget::~KXStatusMenuWidget() { m_delegate.removeStatusMenuView(this); }

QAction* KXStatusMenuWidget::addDelegateAction(const char* textKey, const char* name, void (KXAppDelegate::*action)()) {
    QAction* added = addAction(QString::fromStdString(kxText(textKey)));
    added->setObjectName(QString::fromLatin1(name));
    KXAppDelegate* delegate = &m_delegate;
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

KXStatusMenuWidget* kxAddStatusMenu(QMenuBar* menuBar, KXAppDelegate& delegate) {
    auto* menu = new KXStatusMenuWidget(delegate, KXStatusMenuWidget::Place::MenuBar, menuBar);
    menuBar->addMenu(menu);
    return menu;
}
