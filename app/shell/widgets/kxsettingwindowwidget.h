#pragma once
// The settings window: the server page above OK and Cancel, shown with
// show() (never modal). OK, Cancel and the close button go to
// KXSettingWindowController.
#include <QWidget>

#include <string>

#include "app/shell/kxsettingwindow.h"

class KXServerViewWidget;
class KXSettingWindowController;
class QPushButton;

class KXSettingWindowWidget final : public QWidget, public KXSettingWindow {
public:
    explicit KXSettingWindowWidget(KXSettingWindowController* controller, QWidget* parent = nullptr);

    void setTitle(const std::string& title) override;
    KXServerView* serverView() override;
    void showWindow() override;
    void orderOut() override;
    bool isVisible() const override { return QWidget::isVisible(); }

    // For tests.
    KXServerViewWidget* serverPage() const { return m_serverPage; }
    QPushButton* okButton() const { return m_okButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    KXSettingWindowController* m_controller;
    KXServerViewWidget* m_serverPage = nullptr;
    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    bool m_orderingOut = false;
};

// Lets the settings controllers make KXSettingWindowWidget windows (once;
// later calls change nothing).
void kxInstallSettingWindowWidget();
