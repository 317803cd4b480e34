/*
 * Turns the shell's alert calls into requests on one alert queue. Each public show method ends in
 * queue(), which fills a KXAlertRequest, hands it to m_queue and returns the queue's ticket. The
 * methods differ in the window they pass, the unasked flag and whether the caller gets that
 * ticket, which withdrawSheet takes back. Answers return through a wrapper that reduces the
 * queue's return code to 1 or 0.
 */
#include "app/shell/kxqueueshellalerts.h"

// Same path as a withdrawable sheet, but the ticket is dropped, so the caller cannot take this
// sheet back.
void KXQueueShellAlerts::showSheetModalForWindow(const std::string& message, const std::string& informativeText,
                                                 const std::string& defaultButtonTitle,
                                                 const std::string& alternateButtonTitle,
                                                 AlertCompletionHanlder completion) {
    showWithdrawableSheet(message, informativeText, defaultButtonTitle, alternateButtonTitle, std::move(completion));
}

void KXQueueShellAlerts::showFreeStandingAlert(const std::string& message, const std::string& informativeText,
                                               const std::string& defaultButtonTitle,
                                               const std::string& alternateButtonTitle,
                                               AlertCompletionHanlder completion) {
    queue(nullptr, message, informativeText, defaultButtonTitle, alternateButtonTitle, AlertIcon::Application,
          std::move(completion));
}

// Passes empty titles and no completion: the request keeps its own default titles, and the answer
// goes nowhere.
void KXQueueShellAlerts::showAlert(const std::string& message, const std::string& informativeText, AlertIcon icon) {
    queue(nullptr, message, informativeText, std::string(), std::string(), icon, {});
}

std::uint64_t KXQueueShellAlerts::showWithdrawableSheet(const std::string& message, const std::string& informativeText,
                                                        const std::string& defaultButtonTitle,
                                                        const std::string& alternateButtonTitle,
                                                        AlertCompletionHanlder completion) {
    // The main window is read at the moment of the call. The QPointer gives null if none was set
    // or it has been destroyed, and the request is then the same as for a free-standing alert.
    return queue(m_mainWindow.data(), message, informativeText, defaultButtonTitle, alternateButtonTitle,
                 AlertIcon::Application, std::move(completion));
}

void KXQueueShellAlerts::withdrawSheet(std::uint64_t ticket) { m_queue.withdraw(ticket); }

std::uint64_t KXQueueShellAlerts::showUnaskedSheet(const std::string& message, const std::string& informativeText,
                                                   const std::string& defaultButtonTitle,
                                                   const std::string& alternateButtonTitle,
                                                   AlertCompletionHanlder completion) {
    return queue(m_mainWindow.data(), message, informativeText, defaultButtonTitle, alternateButtonTitle,
                 AlertIcon::Application, std::move(completion), true);
}

void KXQueueShellAlerts::showUnaskedFreeStandingAlert(const std::string& message, const std::string& informativeText,
                                                      const std::string& defaultButtonTitle,
                                                      const std::string& alternateButtonTitle,
                                                      AlertCompletionHanlder completion) {
    queue(nullptr, message, informativeText, defaultButtonTitle, alternateButtonTitle, AlertIcon::Application,
          std::move(completion), true);
}

std::uint64_t KXQueueShellAlerts::queue(QObject* window, const std::string& message, const std::string& informativeText,
                                        const std::string& defaultButtonTitle, const std::string& alternateButtonTitle,
                                        AlertIcon icon, KXShellAlerts::AlertCompletionHanlder completion,
                                        bool unasked) {
    KXAlertRequest request;
    request.unasked = unasked;
    request.window = window;
    request.message = message;
    request.informativeText = informativeText;
    // An empty title means "not given": assigning it would overwrite the default that
    // KXAlertRequest starts with.
    if (!defaultButtonTitle.empty()) request.defaultButtonTitle = defaultButtonTitle;
    if (!alternateButtonTitle.empty()) request.alternateButtonTitle = alternateButtonTitle;
    // Only Warning names a picture; any other icon leaves iconName as the request has it.
    if (icon == AlertIcon::Warning) request.iconName = kWarningIconName;
    // Only return code 1 is passed on as 1; 0, 2 or -1 all arrive as 0. The empty check sits
    // inside because the queue is always given this wrapper, even when showAlert supplies no
    // completion.
    return m_queue.show(std::move(request), [completion = std::move(completion)](long returnCode) {
        if (completion) completion(returnCode == 1 ? 1 : 0);
    });
}
