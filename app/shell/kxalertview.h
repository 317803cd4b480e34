#pragma once
// The window side of KXAlertViewController: the alert page's title and four
// check boxes (message sound, message notification, group sound, group
// notification). Implemented by KXAlertViewWidget; tests use a fake.
#include <array>
#include <string>

#include "app/storage/services/kxalertswitches.h"

class KXAlertView {
public:
    virtual ~KXAlertView() = default;

    virtual void setTitles(const std::string& alertTitle, const std::array<std::string, 4>& boxTitles) = 0;
    // Sets the box without reporting a change.
    virtual void setBoxOn(KXAlertSwitch box, bool on) = 0;
};
