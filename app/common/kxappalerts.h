#pragma once
// The application delegate's system message, as the rooms below the shell
// ask for it (kxSystemAlert). The delegate registers itself while it lives.
// Main thread only.
#include <functional>
#include <string>

class KXAppAlerts {
public:
    virtual ~KXAppAlerts() = default;
    // A system message on a later main-loop turn; right answers 1, left 0.
    virtual void systemAlert(const std::string& text, const std::string& leftButton, const std::string& rightButton,
                             std::function<void(int)> completionHandler) = 0;

    // The registered one; null while there is none.
    static KXAppAlerts* shared();
    // Registers `alerts` (null: none).
    static void setShared(KXAppAlerts* alerts);
};
