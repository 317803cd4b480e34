#pragma once
// The alerts the shell asks for, shown by whoever implements this (the
// application's alert queue; tests use a fake). Main thread only; nothing
// here waits for the user: the answer comes through the completion.
#include <functional>
#include <string>

class KXShellAlerts {
public:
    using AlertCompletionHanlder = std::function<void(int returnCode)>;

    virtual ~KXShellAlerts() = default;
    // A sheet on the main window: the default (right) button answers 1, the
    // alternate (left) one 0. The informative text is shown literally. An
    // empty alternate title shows no second button.
    virtual void showSheetModalForWindow(const std::string& message, const std::string& informativeText,
                                         const std::string& defaultButtonTitle, const std::string& alternateButtonTitle,
                                         AlertCompletionHanlder completion) = 0;
    // A free-standing alert with one OK button (the login window's).
    virtual void showAlert(const std::string& message, const std::string& informativeText) = 0;
};
