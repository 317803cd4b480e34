#pragma once
// Alerts on QMessageBox, opened without a nested event loop. A stand-in
// until the application's alert queue is in place.
#include <QPointer>
#include <QWidget>

#include "app/shell/kxshellalerts.h"

class KXMessageBoxAlerts final : public KXShellAlerts {
public:
    // Sheets open over the parent when there is one.
    void setParentWindow(QWidget* parent) { m_parent = parent; }
    void showSheetModalForWindow(const std::string& message, const std::string& informativeText,
                                 const std::string& defaultButtonTitle, const std::string& alternateButtonTitle,
                                 AlertCompletionHanlder completion) override;
    void showAlert(const std::string& message, const std::string& informativeText) override;

private:
    QPointer<QWidget> m_parent;
};
