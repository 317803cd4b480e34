/*
 * Lets a test follow a banner out to a mock desktop server and send the user's reaction back.
 * NotificationServer brings up the buses and redirects KXDesktopBus to them, so a start call has
 * to come before the code under test talks to the desktop. What the server logged is decoded from
 * D-Bus values into NotifyCall records, while the emit methods send signals the other way, towards
 * the application. Delivery is asynchronous, so tests poll with waitUntil, which keeps the Qt
 * event loop turning. CenterRig collects what the centre tells its delegate and fallback.
 */
#pragma once
// Banner tests on private buses: a scripted notification server, the calls
// it received (read through its Mock.GetCalls with QtDBus) and a recording
// delegate and fallback. Header-only; used by the banner centre's tests and
// the main window's notice tests.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QElapsedTimer>
#include <QVariantMap>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/common/kxdesktopbus.h"
#include "app/main/kxusernotificationcenter.h"
#include "tests/support/dbusmockcalls.h"
#include "tests/support/privatebuses.h"

namespace kxbannertest {

using Bus = kxtest::PrivateBuses::Bus;

// The condition is checked before the clock, so one that already holds returns true even with a
// limit of 0. It runs again on each round and must bear being repeated. A round handles events for
// up to about 20 ms, so the limit can be overrun by that much plus the condition's own time.
inline bool waitUntil(const std::function<bool()>& condition, int milliseconds = 5000) {
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        if (waited.elapsed() > milliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Our own templates live beside the script that serves them.
inline std::string templatePath(const std::string& file) {
    return (std::filesystem::path(KX_DBUSMOCK_SERVE).parent_path() / file).string();
}

// imageData fills these fields in this order, which matches the D-Bus structure (iiibiiay).
// Changing a field's type changes what is read from the message.
struct ImageData {
    int width = 0;
    int height = 0;
    int rowStride = 0;
    bool hasAlpha = false;
    int bitsPerSample = 0;
    int channels = 0;
    QByteArray bytes;
};

// One Notify call as the server received it.
struct NotifyCall {
    QString appName;
    QString summary;
    QString body;
    QStringList actions;
    // Sorted by name, not in the order sent, because the keys come out of a QVariantMap.
    QStringList hintKeys;
    // Empty when the call carried no image-data hint.
    std::optional<ImageData> image;
};

// Takes off one variant layer; a plain value comes back unchanged.
inline QVariant unwrap(const QVariant& value) {
    if (value.canConvert<QDBusVariant>()) return value.value<QDBusVariant>().variant();
    return value;
}

// An array can arrive still marshalled, as a QDBusArgument, or already turned into a list by
// QtDBus. The first kind has to be streamed out, since toStringList would give an empty list for
// it.
inline QStringList stringList(const QVariant& value) {
    const QVariant plain = unwrap(value);
    if (plain.userType() == qMetaTypeId<QDBusArgument>()) {
        QStringList list;
        const QDBusArgument argument = plain.value<QDBusArgument>();
        argument >> list;
        return list;
    }
    return plain.toStringList();
}

// The value must hold a still marshalled structure. Reads have to follow the wire order and stay
// between beginStructure and endStructure.
inline ImageData imageData(const QVariant& value) {
    ImageData image;
    const QDBusArgument argument = unwrap(value).value<QDBusArgument>();
    argument.beginStructure();
    argument >> image.width >> image.height >> image.rowStride >> image.hasAlpha >> image.bitsPerSample >>
        image.channels >> image.bytes;
    argument.endStructure();
    return image;
}

class NotificationServer {
public:
    // Starts the private buses (once) and points the application at them.
    bool start(const std::string& templateName, const std::string& parametersJson) {
        // A session address means the buses already run, so a later start just adds another
        // template to them. This also lets start follow startBusesOnly.
        if (m_buses.sessionAddress().empty() && !m_buses.start()) return false;
        if (!m_buses.startMock(templateName, Bus::Session, parametersJson)) return false;
        // Reached once the mock has started; after a failure the application keeps the addresses
        // it had.
        KXDesktopBus::useAddresses(QString::fromStdString(m_buses.sessionAddress()),
                                   QString::fromStdString(m_buses.systemAddress()));
        return true;
    }
    // Gives a session bus without a notification server. Unlike start, it does not check for
    // running buses, so it belongs first.
    bool startBusesOnly() {
        if (!m_buses.start()) return false;
        KXDesktopBus::useAddresses(QString::fromStdString(m_buses.sessionAddress()),
                                   QString::fromStdString(m_buses.systemAddress()));
        return true;
    }
    // This body runs before m_buses is destroyed, so the application is turned away from the
    // private buses while they still exist.
    ~NotificationServer() { KXDesktopBus::useAddresses({}, {}); }

    kxtest::PrivateBuses& buses() { return m_buses; }
    const std::string& error() const { return m_buses.error(); }

    std::vector<NotifyCall> notifyCalls() {
        std::vector<NotifyCall> calls;
        for (const kxtest::DBusMockCall& received : kxtest::dbusMockCalls(
                 m_buses.sessionAddress(), QStringLiteral("org.freedesktop.Notifications"),
                 QStringLiteral("/org/freedesktop/Notifications"), QStringLiteral("kx-banner-test-reader"))) {
            const QString& method = received.method;
            const QVariantList& arguments = received.arguments;
            // Notify takes eight arguments. Those at 1, 2 and 7 (replaced id, icon and timeout)
            // are not kept.
            if (method != QStringLiteral("Notify") || arguments.size() != 8) continue;
            NotifyCall call;
            call.appName = unwrap(arguments[0]).toString();
            call.summary = unwrap(arguments[3]).toString();
            call.body = unwrap(arguments[4]).toString();
            call.actions = stringList(arguments[5]);
            QVariantMap hints;
            const QVariant hintValue = unwrap(arguments[6]);
            if (hintValue.userType() == qMetaTypeId<QDBusArgument>()) hintValue.value<QDBusArgument>() >> hints;
            call.hintKeys = hints.keys();
            if (hints.contains(QStringLiteral("image-data")))
                call.image = imageData(hints.value(QStringLiteral("image-data")));
            calls.push_back(call);
        }
        // QtDBus keeps connections by name. Dropping this one lets the next read connect afresh,
        // perhaps to another test's bus.
        QDBusConnection::disconnectFromBus(QStringLiteral("kx-banner-test-reader"));
        return calls;
    }

    // The arguments are written as GVariant text: id 7 with key "default" becomes [<uint32 7>,
    // <'default'>]. The key goes in unescaped, so it must not contain a single quote or a
    // backslash; the same holds for the text in emitReplied.
    bool emitActionInvoked(std::uint32_t id, const std::string& key) {
        return m_buses.emitSignal(Bus::Session, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked", "us",
                                  "[<uint32 " + std::to_string(id) + ">, <'" + key + "'>]");
    }
    bool emitReplied(std::uint32_t id, const std::string& text) {
        return m_buses.emitSignal(Bus::Session, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "NotificationReplied", "us",
                                  "[<uint32 " + std::to_string(id) + ">, <'" + text + "'>]");
    }

private:
    kxtest::PrivateBuses m_buses;
};

class RecordingDelegate : public KXUserNotificationCenterDelegate {
public:
    void didDeliverNotification(const KXUserNotification& notification) override { delivered.push_back(notification); }
    void didActivateNotification(const KXUserNotification& notification) override { activated.push_back(notification); }
    std::vector<KXUserNotification> delivered;
    std::vector<KXUserNotification> activated;
};

class RecordingFallback : public KXNotificationFallback {
public:
    void showMessage(const std::string& title, const std::string& text) override { messages.emplace_back(title, text); }
    std::vector<std::pair<std::string, std::string>> messages;
};

// A banner centre that reports to a recording delegate and fallback.
struct CenterRig {
    CenterRig() {
        center.setDelegate(&delegate);
        center.setFallback(&fallback);
    }
    RecordingDelegate delegate;
    RecordingFallback fallback;
    // Declared last, so it is destroyed first, while the delegate and fallback it was given
    // pointers to still exist.
    KXUserNotificationCenter center;
};

}  // namespace kxbannertest
