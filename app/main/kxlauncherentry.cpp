#include "app/main/kxlauncherentry.h"

#include <QDBusMessage>
#include <QVariantMap>

KXLauncherEntry::KXLauncherEntry(QDBusConnection bus) : m_bus(std::move(bus)) {}

void KXLauncherEntry::showUnreadTotal(std::int64_t total, const std::string&) {
    if (!m_bus.isConnected()) return;
    QDBusMessage update = QDBusMessage::createSignal(kObjectPath, kInterface, QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("count"), QVariant::fromValue<qint64>(total));
    properties.insert(QStringLiteral("count-visible"), total > 0);
    update << QString::fromLatin1(kAppUri) << properties;
    m_bus.send(update);
}
