#pragma once
// The older preferences window: a tab view of the hot-key, server, about and
// alert pages, shown in the order KXPreferenceController gives. The hot-key
// tab holds the three recorders, the server tab the two fields (saved when
// the window closes), the about tab the about texts and the alert tab the
// alert switches.
#include <QWidget>

#include <map>
#include <memory>
#include <string>

#include "app/shell/kxpreferencewindow.h"

class KXAboutViewController;
class KXAboutViewWidget;
class KXAlertViewController;
class KXAlertViewWidget;
class KXPreferenceController;
class KXServerViewWidget;
class KXShortcutRecorder;
class QTabWidget;

class KXPreferenceWindowWidget final : public QWidget, public KXPreferenceWindow {
public:
    explicit KXPreferenceWindowWidget(KXPreferenceController* controller, QWidget* parent = nullptr);
    ~KXPreferenceWindowWidget() override;

    void setTabs(const std::vector<std::string>& identifiers) override;
    KXServerView* serverView() override;
    void setRecorderValue(KXHotKeyRecorder recorder, const platform::Value& value) override;
    void showWindow() override;
    bool isVisible() const override { return QWidget::isVisible(); }

    QTabWidget* tabView() const { return m_tabView; }
    // The identifiers of the tabs shown, in order.
    std::vector<std::string> tabIdentifiers() const;
    KXShortcutRecorder* recorder(KXHotKeyRecorder recorder) const { return m_recorders[static_cast<int>(recorder)]; }
    KXServerViewWidget* serverPage() const { return m_serverPage; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    KXPreferenceController* m_controller;
    QTabWidget* m_tabView = nullptr;
    KXServerViewWidget* m_serverPage = nullptr;
    KXShortcutRecorder* m_recorders[3] = {};
    std::unique_ptr<KXAlertViewController> m_alertCtrl;
    std::unique_ptr<KXAboutViewController> m_aboutCtrl;
    std::map<std::string, QWidget*> m_pages;
};

// Lets the older preferences controller make its windows (once).
void kxInstallPreferenceWindowWidget();
