#pragma once
// The shell's alerts on an alert queue (the process's one by default):
// sheets go on the main window while it exists, every other alert stands on
// its own. Main thread only.
#include <QObject>
#include <QPointer>

#include "app/common/kxalertqueue.h"
#include "app/common/kxshellalerts.h"

class KXQueueShellAlerts final : public KXShellAlerts {
public:
    // The name of the warning picture the queue's presenter is asked for.
    static constexpr const char* kWarningIconName = "icon_tanhao";

    explicit KXQueueShellAlerts(KXAlertQueue& queue = KXAlertQueue::shared()) : m_queue(queue) {}

    // The window the sheets belong to; not owned. Once it is destroyed the
    // sheets stand on their own again.
    void setMainWindow(QObject* window) { m_mainWindow = window; }

    void showSheetModalForWindow(const std::string& message, const std::string& informativeText,
                                 const std::string& defaultButtonTitle, const std::string& alternateButtonTitle,
                                 AlertCompletionHanlder completion) override;
    void showFreeStandingAlert(const std::string& message, const std::string& informativeText,
                               const std::string& defaultButtonTitle, const std::string& alternateButtonTitle,
                               AlertCompletionHanlder completion) override;
    void showAlert(const std::string& message, const std::string& informativeText, AlertIcon icon) override;
    std::uint64_t showWithdrawableSheet(const std::string& message, const std::string& informativeText,
                                        const std::string& defaultButtonTitle, const std::string& alternateButtonTitle,
                                        AlertCompletionHanlder completion) override;
    void withdrawSheet(std::uint64_t ticket) override;
    std::uint64_t showUnaskedSheet(const std::string& message, const std::string& informativeText,
                                   const std::string& defaultButtonTitle, const std::string& alternateButtonTitle,
                                   AlertCompletionHanlder completion) override;
    void showUnaskedFreeStandingAlert(const std::string& message, const std::string& informativeText,
                                      const std::string& defaultButtonTitle, const std::string& alternateButtonTitle,
                                      AlertCompletionHanlder completion) override;

private:
    std::uint64_t queue(QObject* window, const std::string& message, const std::string& informativeText,
                        const std::string& defaultButtonTitle, const std::string& alternateButtonTitle, AlertIcon icon,
                        KXShellAlerts::AlertCompletionHanlder completion, bool unasked = false);

    KXAlertQueue& m_queue;
    QPointer<QObject> m_mainWindow;
};
