#pragma once
// The calls a scripted service on a private bus (privatebuses.h) received,
// read through its org.freedesktop.DBus.Mock.GetCalls with QtDBus. A
// header for the Qt test programs only, as screenshot.h is.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariantList>

#include <string>
#include <vector>

namespace kxtest {

struct DBusMockCall {
    QString method;
    QVariantList arguments;
};

// In the order received; empty when the service did not answer. The bus
// connection is opened under `connectionName` and left open.
inline std::vector<DBusMockCall> dbusMockCalls(const std::string& busAddress, const QString& service,
                                               const QString& path, const QString& connectionName) {
    std::vector<DBusMockCall> calls;
    QDBusConnection connection = QDBusConnection::connectToBus(QString::fromStdString(busAddress), connectionName);
    const QDBusMessage reply = connection.call(QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("GetCalls")));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return calls;
    const QDBusArgument array = reply.arguments().front().value<QDBusArgument>();
    array.beginArray();
    while (!array.atEnd()) {
        qulonglong time = 0;
        DBusMockCall call;
        array.beginStructure();
        array >> time >> call.method >> call.arguments;
        array.endStructure();
        calls.push_back(std::move(call));
    }
    array.endArray();
    return calls;
}

}  // namespace kxtest
