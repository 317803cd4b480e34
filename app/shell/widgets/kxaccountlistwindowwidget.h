#pragma once
// The drop-down account list on screen: a frameless child window of the text
// field's window, holding the rows of its controller in a scroll area.
// While open it watches the application's mouse presses (and right
// releases), the field's arrow keys and its window's loss of focus, and
// passes them to the controller, which decides whether the list closes.
#include <QPointer>
#include <QWidget>

#include "app/shell/kxaccountlistwindow.h"

class QScrollArea;
class KXAccountListWindowController;
class KXAccountListRowsWidget;

class KXAccountListWindowWidget final : public QWidget, public KXAccountListWindow {
public:
    // The controller outlives the widget; the widget becomes its window.
    explicit KXAccountListWindowWidget(KXAccountListWindowController* controller);
    ~KXAccountListWindowWidget() override;

    // Opens the list under the text field.
    void showAccountList(QWidget* textField);

    // The rows' widget, for the window's own tests.
    QWidget* rowsWidget() const;

    void openWindow(int x, int y, int width, int height) override;
    void closeWindow() override;
    void setWindowHeight(int height) override;
    void rowsChanged() override;
    void highlightChanged() override;
    void scrollContentTo(int y) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void stopWatching();

    KXAccountListWindowController* m_controller;
    QScrollArea* m_scroll;
    KXAccountListRowsWidget* m_rows;
    QPointer<QWidget> m_field;
    QPointer<QWidget> m_parentWindow;
    bool m_watching = false;
};
