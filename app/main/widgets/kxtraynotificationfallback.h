#pragma once
// Banners on the tray icon when no notification server answers: the
// message balloon of the given QSystemTrayIcon, and a click on the balloon
// activating the banner as a click would have.
#include <QPointer>
#include <QSystemTrayIcon>

#include "app/main/kxusernotificationcenter.h"

class KXTrayNotificationFallback : public KXNotificationFallback {
public:
    // Neither is owned; the fallback is installed into `center` here and
    // must live as long as the centre uses it.
    KXTrayNotificationFallback(QSystemTrayIcon* tray, KXUserNotificationCenter* center);
    ~KXTrayNotificationFallback() override;

    void showMessage(const std::string& title, const std::string& text) override;

private:
    QPointer<QSystemTrayIcon> m_tray;
    QPointer<KXUserNotificationCenter> m_center;
    QMetaObject::Connection m_clicked;
};
