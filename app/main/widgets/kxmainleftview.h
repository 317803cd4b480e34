#pragma once
// The main window's left pane: the session list, or the contacts side (the
// tabs of the organisation, groups and discussions, friends and
// applications). One shows at a time.
#include <QStackedWidget>

#include "app/main/kxmainwindowview.h"

class QTabWidget;

class KXMainLeftView : public QStackedWidget {
public:
    explicit KXMainLeftView(QWidget* parent = nullptr);

    // The session list's view (taken over; replaces the empty one).
    void setSessionListView(QWidget* view);
    QWidget* sessionListView() const { return m_sessionListView; }
    // The contacts side's tabs; a tab chosen is posted as
    // "tabItemSelectChange" with its index.
    QTabWidget* organzationListView() const { return m_organzationListView; }
    // A tab's view (taken over; replaces the empty one): 0 organisation,
    // 1 groups and discussions, 2 friends, 3 applications.
    void setTabView(int index, QWidget* view);

    void showPane(KXMainWindowView::LeftPane pane);
    KXMainWindowView::LeftPane pane() const;

private:
    QWidget* m_sessionListView = nullptr;
    QTabWidget* m_organzationListView = nullptr;
};
