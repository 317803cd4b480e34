#pragma once
// The settings window: a toolbar of page items (one checked at a time)
// above the page shown; never modal. Toolbar clicks and closing go to
// KXSettingWindowController, which decides the items and the page.
#include <QWidget>

#include <map>
#include <string>

#include "app/shell/kxsettingwindow.h"

class KXAboutViewWidget;
class KXAlertViewWidget;
class KXHotKeyViewWidget;
class KXServerViewWidget;
class KXSettingWindowController;
class QAction;
class QActionGroup;
class QStackedWidget;
class QToolBar;

class KXSettingWindowWidget final : public QWidget, public KXSettingWindow {
public:
    explicit KXSettingWindowWidget(KXSettingWindowController* controller, QWidget* parent = nullptr);

    void setTitle(const std::string& title) override;
    void setToolbarItems(const std::vector<ToolbarItem>& items) override;
    void selectToolbarItem(const std::string& identifier) override;
    void showPage(const std::string& identifier) override;
    KXServerView* serverView() override;
    KXAlertView* alertView() override;
    KXAboutView* aboutView() override;
    KXHotKeyView* hotKeyView() override;
    void showWindow() override;
    void orderOut() override;
    bool isVisible() const override { return QWidget::isVisible(); }

    // For tests.
    QToolBar* toolbar() const { return m_toolbar; }
    QAction* toolbarAction(const std::string& identifier) const;
    QWidget* shownPage() const;
    KXServerViewWidget* serverPage() const { return m_serverPage; }
    KXAlertViewWidget* alertPage() const { return m_alertPage; }
    KXAboutViewWidget* aboutPage() const { return m_aboutPage; }
    KXHotKeyViewWidget* hotKeyPage() const { return m_hotKeyPage; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void onToolbarItem(const std::string& identifier);

    KXSettingWindowController* m_controller;
    QToolBar* m_toolbar = nullptr;
    QActionGroup* m_toolbarGroup = nullptr;
    QStackedWidget* m_pages = nullptr;
    KXServerViewWidget* m_serverPage = nullptr;
    KXAlertViewWidget* m_alertPage = nullptr;
    KXAboutViewWidget* m_aboutPage = nullptr;
    KXHotKeyViewWidget* m_hotKeyPage = nullptr;
    std::map<std::string, QWidget*> m_pageByIdentifier;
    bool m_orderingOut = false;
    bool m_placed = false;
};

// Lets the settings controllers make KXSettingWindowWidget windows (once;
// later calls change nothing).
void kxInstallSettingWindowWidget();
