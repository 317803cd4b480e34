/*
 * Builds the settings window around four pages that are made once and live as long as the window.
 * The strings "hotkey", "alert", "server" and "about" tie the parts together: they name the
 * toolbar actions, pick the controller call in onToolbarItem and find the page in showPage. A
 * click only tells the controller; the checked item and the shown page are set through
 * selectToolbarItem and showPage. Closing by the user is reported to the controller as well, while
 * orderOut hides the window without a report.
 */
#include "app/shell/widgets/kxsettingwindowwidget.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/common/widgets/kxwindowplacement.h"
#include "app/shell/kxsettingwindowcontroller.h"
#include "app/shell/widgets/kxaboutviewwidget.h"
#include "app/shell/widgets/kxalertviewwidget.h"
#include "app/shell/widgets/kxhotkeyviewwidget.h"
#include "app/shell/widgets/kxserverviewwidget.h"

KXSettingWindowWidget::KXSettingWindowWidget(KXSettingWindowController* controller, QWidget* parent)
    // A window of settings: it can be minimised and closed, not maximised.
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      m_controller(controller) {
    m_toolbar = new QToolBar(this);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_toolbar->setMovable(false);
    m_toolbarGroup = new QActionGroup(this);
    m_toolbarGroup->setExclusive(true);

    m_pages = new QStackedWidget(this);
    // The controller is asked for its page controllers during construction, so they must be ready
    // before the window is made. Without a controller the pages get null.
    m_serverPage = new KXServerViewWidget(controller ? &controller->serverCtrl() : nullptr, m_pages);
    m_alertPage = new KXAlertViewWidget(controller ? &controller->alertCtrl() : nullptr, m_pages);
    m_aboutPage = new KXAboutViewWidget(m_pages);
    m_hotKeyPage = new KXHotKeyViewWidget(controller ? &controller->hotKeyCtrl() : nullptr, m_pages);
    m_pageByIdentifier = {
        {"hotkey", m_hotKeyPage}, {"alert", m_alertPage}, {"server", m_serverPage}, {"about", m_aboutPage}};
    // The map is walked in key order, so "about" is added first and stays the current page until
    // showPage picks another.
    for (const auto& [identifier, page] : m_pageByIdentifier) m_pages->addWidget(page);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_toolbar);
    column->addWidget(m_pages, 1);
    resize(460, 300);
}

void KXSettingWindowWidget::setTitle(const std::string& title) { setWindowTitle(QString::fromStdString(title)); }

void KXSettingWindowWidget::setToolbarItems(const std::vector<ToolbarItem>& items) {
    // The checked item is remembered by identifier, because the actions are replaced; a rebuild
    // with new labels thus keeps the selection.
    const QAction* checked = m_toolbarGroup->checkedAction();
    const QString checkedName = checked ? checked->objectName() : QString();
    for (QAction* action : m_toolbarGroup->actions()) {
        m_toolbarGroup->removeAction(action);
        m_toolbar->removeAction(action);
        // Deletion waits for the event loop, so a rebuild started from an action's own triggered
        // signal does not destroy that action while it is still emitting.
        action->deleteLater();
    }
    for (const auto& [identifier, label] : items) {
        auto* action = new QAction(QString::fromStdString(label), m_toolbar);
        action->setObjectName(QString::fromStdString(identifier));
        action->setCheckable(true);
        action->setChecked(action->objectName() == checkedName);
        m_toolbarGroup->addAction(action);
        m_toolbar->addAction(action);
        // The identifier is copied into the lambda, since the items belong to the caller and may
        // be gone by the time of a click.
        connect(action, &QAction::triggered, this, [this, id = identifier] { onToolbarItem(id); });
    }
}

QAction* KXSettingWindowWidget::toolbarAction(const std::string& identifier) const {
    for (QAction* action : m_toolbarGroup->actions())
        if (action->objectName().toStdString() == identifier) return action;
    return nullptr;
}

// setChecked() does not emit triggered, so selecting an item from code does not call the
// controller again. The exclusive group unchecks the previous item.
void KXSettingWindowWidget::selectToolbarItem(const std::string& identifier) {
    if (QAction* action = toolbarAction(identifier)) action->setChecked(true);
}

void KXSettingWindowWidget::onToolbarItem(const std::string& identifier) {
    if (!m_controller) return;
    if (identifier == "hotkey")
        m_controller->onhotKey();
    else if (identifier == "alert")
        m_controller->onAlert();
    else if (identifier == "server")
        m_controller->onServer();
    else if (identifier == "about")
        m_controller->onAbout();
}

// An unknown identifier leaves the current page in place.
void KXSettingWindowWidget::showPage(const std::string& identifier) {
    const auto found = m_pageByIdentifier.find(identifier);
    if (found != m_pageByIdentifier.end()) m_pages->setCurrentWidget(found->second);
}

QWidget* KXSettingWindowWidget::shownPage() const { return m_pages->currentWidget(); }

KXServerView* KXSettingWindowWidget::serverView() { return m_serverPage; }

KXAlertView* KXSettingWindowWidget::alertView() { return m_alertPage; }

KXAboutView* KXSettingWindowWidget::aboutView() { return m_aboutPage; }

KXHotKeyView* KXSettingWindowWidget::hotKeyView() { return m_hotKeyPage; }

void KXSettingWindowWidget::showWindow() {
    // Above the window in front, centred on it the first time.
    kxShowOver(this, nullptr, !m_placed);
    // Never reset, so a window hidden and shown again is not centred a second time.
    m_placed = true;
}

void KXSettingWindowWidget::orderOut() {
    // A close event that arrives during hide() is accepted but not reported, so the controller
    // does not take its own request for a close by the user.
    m_orderingOut = true;
    hide();
    m_orderingOut = false;
}

void KXSettingWindowWidget::closeEvent(QCloseEvent* event) {
    event->accept();
    if (!m_orderingOut && m_controller) m_controller->windowWillClose();
}

void kxInstallSettingWindowWidget() {
    // A maker that is already set stays, whoever set it.
    if (KXSettingWindowController::hasWindowMaker()) return;
    KXSettingWindowController::setWindowMaker([](KXSettingWindowController& controller) {
        // The window gets no parent, so the returned pointer is its only owner.
        return std::unique_ptr<KXSettingWindow>(new KXSettingWindowWidget(&controller));
    });
}
