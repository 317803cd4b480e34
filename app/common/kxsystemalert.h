#pragma once
// A system message for the lists and panes of the main window: a sheet with
// the message "system Message" on a later main-loop turn, the right button
// the default (answers 1), no left button when leftButton is empty.
#include <functional>
#include <memory>
#include <string>

class KXShellAlerts;

// Shown on alerts when given (tests pass a fake), else through the
// registered KXAppAlerts' systemAlert, the application delegate's (nothing
// is shown while there is none). Nothing is shown, and no answer is passed
// on, once alive has expired: the asker is gone.
void kxSystemAlert(KXShellAlerts* alerts, const std::weak_ptr<bool>& alive, const std::string& text,
                   const std::string& leftButton, const std::string& rightButton,
                   std::function<void(int returnCode)> completionHandler);
