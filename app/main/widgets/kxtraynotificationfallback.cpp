/*
 * Links the notification center to tray balloons, using guarded pointers so that either object may
 * be destroyed first.
 */
#include "app/main/widgets/kxtraynotificationfallback.h"

KXTrayNotificationFallback::KXTrayNotificationFallback(QSystemTrayIcon* tray, KXUserNotificationCenter* center)
    : m_tray(tray), m_center(center) {
    if (m_center) m_center->setFallback(this);
    if (m_tray && m_center)
        m_clicked = QObject::connect(m_tray, &QSystemTrayIcon::messageClicked, m_center,
                                     &KXUserNotificationCenter::activateFallbackMessage);
}

KXTrayNotificationFallback::~KXTrayNotificationFallback() {
    // The connection joins the tray and the center, so it would not end with this object by
    // itself.
    QObject::disconnect(m_clicked);
    if (m_center) m_center->setFallback(nullptr);
}

void KXTrayNotificationFallback::showMessage(const std::string& title, const std::string& text) {
    if (m_tray) m_tray->showMessage(QString::fromStdString(title), QString::fromStdString(text));
}
