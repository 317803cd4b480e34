/*
 * Joins four check boxes to their stored switches. Loading reads the user defaults directly, while
 * a change goes through the service centre, so a caller passing its own pair needs both to use the
 * same store, or a reload shows other values.
 */
#include "app/shell/kxalertviewcontroller.h"

#include "app/common/kxtext.h"
#include "app/storage/services/kxservicecenter.h"
#include "platform/userdefaults.h"

KXAlertViewController::KXAlertViewController(platform::UserDefaults* defaults, KXServiceCenter* serviceCenter)
    : m_defaults(defaults), m_serviceCenter(serviceCenter) {}

platform::UserDefaults& KXAlertViewController::defaults() const {
    // Looked up on each call, so the process-wide object is not touched until it is needed.
    return m_defaults ? *m_defaults : platform::UserDefaults::standardUserDefaults();
}

KXServiceCenter& KXAlertViewController::serviceCenter() const {
    return m_serviceCenter ? *m_serviceCenter : KXServiceCenter::defualtCenter();
}

void KXAlertViewController::awakeFromNib() {
    if (!m_view) return;
    m_view->setTitles(kxText("Alert") + ":", {kxText("Message Sound"), kxText("Message Notification"),
                                              kxText("Group Message Sound"), kxText("Group Message Notification")});
    for (const KXAlertSwitchKey& entry : kKXAlertSwitchKeys)
        m_view->setBoxOn(entry.box, defaults().boolForKey(entry.key));
}

void KXAlertViewController::onSwitch(KXAlertSwitch box, bool on) {
    KXServiceCenter& center = serviceCenter();
    switch (box) {
    case KXAlertSwitch::Sound:
        center.setIsSoundOn(on);
        if (!on) {
            // The group switch and its box are both set here because setBoxOn reports no change,
            // so onSwitch would not run for the group box.
            center.setIsGroupSoundOn(false);
            if (m_view) m_view->setBoxOn(KXAlertSwitch::GroupSound, false);
        }
        break;
    case KXAlertSwitch::Notification: center.setIsNotificationOn(on); break;
    case KXAlertSwitch::GroupSound: center.setIsGroupSoundOn(on); break;
    case KXAlertSwitch::GroupNotification: center.setIsGroupNotificationOn(on); break;
    }
}
