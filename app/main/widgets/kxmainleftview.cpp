// The main window's left pane.
#include "app/main/widgets/kxmainleftview.h"
#include "app/main/kxmainnotices.h"

#include <QTabBar>
#include <QTabWidget>

#include "app/common/kxnotificationobjects.h"
#include "app/common/kxtext.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"

// Keeps two pages in a stack, the session list and a four-tab contacts widget, and shows one at a
// time. Both begin with empty pages; setSessionListView and setTabView swap in the real views
// later, delete the old page once control is back in the event loop, and leave the user on the
// page or tab that was showing. showPane picks the page and pane reads the choice back from the
// stack itself, so no separate flag has to be kept in step.
KXMainLeftView::KXMainLeftView(QWidget* parent) : QStackedWidget(parent) {
    setObjectName(QStringLiteral("mainLeftView"));
    m_sessionListView = new QWidget(this);
    addWidget(m_sessionListView);
    m_organzationListView = new QTabWidget(this);
    m_organzationListView->setObjectName(QStringLiteral("organzationListView"));
    m_organzationListView->setDocumentMode(true);
    // The four tabs share the pane's width; a title that does not fit is
    // cut rather than scrolled away.
    m_organzationListView->setUsesScrollButtons(false);
    m_organzationListView->setElideMode(Qt::ElideRight);
    m_organzationListView->tabBar()->setExpanding(true);
    m_organzationListView->tabBar()->setStyleSheet(QStringLiteral(
        "QTabBar::tab { padding: 6px 2px 4px 2px; min-width: 0; border: none;"
        " border-bottom: 2px solid transparent; background: #eeeeee; color: #555555; }"
        "QTabBar::tab:selected { border-bottom: 2px solid #3b82c4; background: #ffffff; color: #222222; }"));
    // Organisation, groups and discussions, friends, applications.
    static const char* const titles[] = {"org", "group", "friend", "application"};
    // The tabs are added before currentChanged is connected: the first tab added becomes current
    // and emits the signal, which would post a change nobody made.
    for (const char* title : titles)
        m_organzationListView->addTab(new QWidget(m_organzationListView), QString::fromStdString(kxText(title)));
    addWidget(m_organzationListView);
    connect(m_organzationListView, &QTabWidget::currentChanged, this, [](int index) {
        platform::post(platform::NotificationCenter::defaultCenter(), KXTabItemSelectionDidChange{index});
    });
    setCurrentWidget(m_sessionListView);
}

void KXMainLeftView::setSessionListView(QWidget* view) {
    if (!view) return;
    // Asked before removeWidget, since taking out the visible page makes the stack show the tabs.
    const bool shown = currentWidget() == m_sessionListView;
    removeWidget(m_sessionListView);
    m_sessionListView->deleteLater();
    m_sessionListView = view;
    insertWidget(0, view);
    if (shown) setCurrentWidget(view);
}

void KXMainLeftView::setTabView(int index, QWidget* view) {
    // With four tabs, index 4 or a null view changes nothing, and the view stays with the caller.
    if (!view || index < 0 || index >= m_organzationListView->count()) return;
    const QString title = m_organzationListView->tabText(index);
    QWidget* old = m_organzationListView->widget(index);
    // Replacing the current tab must not announce a tab change.
    const QSignalBlocker quiet(m_organzationListView);
    // Removing and inserting moves the current index. With tab 2 current, replacing tab 2 makes a
    // neighbour current, so the index saved here is set again afterwards.
    const int current = m_organzationListView->currentIndex();
    m_organzationListView->removeTab(index);
    m_organzationListView->insertTab(index, view, title);
    m_organzationListView->setCurrentIndex(current);
    // removeTab only takes the page out of the tabs; it still has to be deleted.
    old->deleteLater();
}

void KXMainLeftView::showPane(KXMainWindowView::LeftPane pane) {
    setCurrentWidget(pane == KXMainWindowView::LeftPane::Sessions ? m_sessionListView
                                                                  : static_cast<QWidget*>(m_organzationListView));
}

KXMainWindowView::LeftPane KXMainLeftView::pane() const {
    return currentWidget() == m_organzationListView ? KXMainWindowView::LeftPane::Organzation
                                                    : KXMainWindowView::LeftPane::Sessions;
}
