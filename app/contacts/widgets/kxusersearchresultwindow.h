#pragma once
// The search popup's window: a borderless menu window that does not take
// the focus, hanging 10 pixels under the search field and as wide as it,
// holding a list view of the popup controller's rows (painted by
// KXHightlightMenuView). The highlighted row is the view's selection, so
// accessibility clients read a vertical list with the highlighted row
// selected. Hovering highlights a row, a click opens it.
//
// While shown it watches the application's mouse presses and the field's
// window: a press elsewhere or the window's deactivation closes it (the
// controller decides).
#include <QPointer>

#include <optional>

#include "app/common/widgets/kxcustommenuwindow.h"
#include "app/contacts/kxusersearchresultwindowcontroller.h"

class QLineEdit;
class QListView;
class KXHightlightMenuView;

class KXUserSearchResultWindowWidget : public KXCustomMenuWindow, public KXUserSearchResultWindow {
    Q_OBJECT

public:
    // A child window of the field's window.
    KXUserSearchResultWindowWidget(KXUserSearchResultWindowController& controller, QLineEdit* field);
    ~KXUserSearchResultWindowWidget() override;

    QListView* listView() const { return m_listView; }

    // ---- KXUserSearchResultWindow ----
    bool isVisible() const override { return QWidget::isVisible(); }
    void orderFront(KXSearchFieldView* field) override;
    void orderOut() override;
    void setWindowHeight(int height) override;
    void scrollToY(int y) override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void mirrorHighlight(int row);
    void placeUnderField();
    bool applicationEvent(QObject* watched, QEvent* event);
    void watch(bool on);

    QPointer<KXUserSearchResultWindowController> m_controller;
    QPointer<QLineEdit> m_field;
    QListView* m_listView = nullptr;
    KXHightlightMenuView* m_rowPainter = nullptr;
    bool m_watching = false;
    bool m_fieldLostFocusToPress = false;
    std::optional<quint64> m_windowPressTimestamp;
};
