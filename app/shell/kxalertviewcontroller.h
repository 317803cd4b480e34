#pragma once
// The settings' alert page: four switches kept by the service centre (which
// writes them to their user defaults, kxalertswitches.h, at once). The boxes
// show the user defaults when the page loads (an absent key shows off). Turning message sound off turns
// group sound off too (its box follows); turning it on leaves group sound as
// it is. Main thread only.
#include "app/shell/kxalertview.h"

class KXServiceCenter;

namespace platform {
class UserDefaults;
}

class KXAlertViewController {
public:
    // Null pointers: the standard user defaults and the service centre of
    // the process. Not owned.
    explicit KXAlertViewController(platform::UserDefaults* defaults = nullptr,
                                   KXServiceCenter* serviceCenter = nullptr);

    void setView(KXAlertView* view) { m_view = view; }
    KXAlertView* view() const { return m_view; }
    // Titles and boxes from the user defaults.
    void awakeFromNib();

    // A box the user turned on or off.
    void onSwitch(KXAlertSwitch box, bool on);
    void onSound(bool on) { onSwitch(KXAlertSwitch::Sound, on); }
    void onNotification(bool on) { onSwitch(KXAlertSwitch::Notification, on); }
    void onGroupSound(bool on) { onSwitch(KXAlertSwitch::GroupSound, on); }
    void onGroupNotification(bool on) { onSwitch(KXAlertSwitch::GroupNotification, on); }

private:
    platform::UserDefaults& defaults() const;
    KXServiceCenter& serviceCenter() const;

    platform::UserDefaults* m_defaults = nullptr;
    KXServiceCenter* m_serviceCenter = nullptr;
    KXAlertView* m_view = nullptr;
};
