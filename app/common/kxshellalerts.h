#pragma once
// The alerts the shell asks for, shown by whoever implements this (the
// application's alert queue; tests use a fake). Main thread only; nothing
// here waits for the user: the answer comes through the completion.
#include <cstdint>
#include <functional>
#include <string>

class KXShellAlerts {
public:
    using AlertCompletionHanlder = std::function<void(int returnCode)>;
    // The picture beside the alert's text: the application's own, or the
    // warning sign ("icon_tanhao") of the login failures.
    enum class AlertIcon { Application, Warning };

    virtual ~KXShellAlerts() = default;
    // A sheet on the main window (free-standing while there is none): the
    // default (right) button answers 1, the alternate (left) one 0. The
    // informative text is shown literally. An empty default title shows the
    // standard OK button; an empty alternate title shows no second button.
    virtual void showSheetModalForWindow(const std::string& message, const std::string& informativeText,
                                         const std::string& defaultButtonTitle, const std::string& alternateButtonTitle,
                                         AlertCompletionHanlder completion) = 0;
    // The same alert standing on its own, whatever window is open.
    virtual void showFreeStandingAlert(const std::string& message, const std::string& informativeText,
                                       const std::string& defaultButtonTitle, const std::string& alternateButtonTitle,
                                       AlertCompletionHanlder completion) = 0;
    // A free-standing alert with one OK button and no completion.
    virtual void showAlert(const std::string& message, const std::string& informativeText, AlertIcon icon) = 0;

    // showSheetModalForWindow's sheet with a ticket that takes it back: once
    // withdrawn, the sheet closes (or never shows) and its completion never
    // runs. By default the sheet is shown and the ticket is 0, which
    // withdraws nothing.
    virtual std::uint64_t showWithdrawableSheet(const std::string& message, const std::string& informativeText,
                                                const std::string& defaultButtonTitle,
                                                const std::string& alternateButtonTitle,
                                                AlertCompletionHanlder completion) {
        showSheetModalForWindow(message, informativeText, defaultButtonTitle, alternateButtonTitle,
                                std::move(completion));
        return 0;
    }
    // Nothing for 0 or a sheet already answered or withdrawn.
    virtual void withdrawSheet(std::uint64_t ticket) { (void)ticket; }
    // A sheet kx raises on its own, not in answer to the person (a store's
    // fault, the network gone, a colleague's invitation): it takes no key of
    // someone typing and blocks no window, and stays until the person turns
    // to it. Withdrawn by its ticket as showWithdrawableSheet's; by default
    // that sheet.
    virtual std::uint64_t showUnaskedSheet(const std::string& message, const std::string& informativeText,
                                           const std::string& defaultButtonTitle,
                                           const std::string& alternateButtonTitle, AlertCompletionHanlder completion) {
        return showWithdrawableSheet(message, informativeText, defaultButtonTitle, alternateButtonTitle,
                                     std::move(completion));
    }
    // The same standing on its own (an offer that may come before any
    // window is open); by default showFreeStandingAlert's.
    virtual void showUnaskedFreeStandingAlert(const std::string& message, const std::string& informativeText,
                                              const std::string& defaultButtonTitle,
                                              const std::string& alternateButtonTitle,
                                              AlertCompletionHanlder completion) {
        showFreeStandingAlert(message, informativeText, defaultButtonTitle, alternateButtonTitle,
                              std::move(completion));
    }
};
