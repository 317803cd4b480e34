#pragma once
// Desktop banners: the notification server of the session bus
// (org.freedesktop.Notifications, reached through KXDesktopBus::session()),
// and a fallback for when no server answers.
//
// deliverNotification never waits. The server's capabilities are asked once
// (GetCapabilities) and every call is asynchronous with a time limit; a
// banner whose call fails (no server owns the name, an error, no answer in
// time) goes to the fallback (the tray icon's message) instead. While the
// capabilities are being asked, banners wait in a queue and go out in order.
// When the server changes owner or a call fails, the capabilities are asked
// again for the next banner.
//
// What a banner carries depends on the server:
// - the body is escaped where the server announces "body-markup", so a
//   peer's "<b>" shows as typed;
// - actions: "default" (a click on the banner) always, "action" with the
//   action button's title where the banner has one; a banner that wants a
//   reply gets "inline-reply" (titled like the action button) instead of
//   "action" where the server offers "inline-reply", and keeps the plain
//   action button elsewhere;
// - the content image as the "image-data" hint (iiibiiay: width, height,
//   row stride, alpha, 8 bits per sample, 4 channels, RGBA bytes), scaled
//   down to fit kMaxImageSide.
//
// Clicks come back through ActionInvoked, replies through
// NotificationReplied; both reach the delegate's didActivateNotification
// with the banner as delivered, its activationType and, for a reply, the
// typed text in response. Signals for ids this centre did not deliver are
// ignored. A banner is forgotten when the server reports it closed (at most
// kRememberedBanners are kept for servers that never do).
//
// Main thread only; the centre lives on the main thread's event loop.
#include <QDBusConnection>
#include <QImage>
#include <QObject>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/value.h"

class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

class KXUserNotification {
public:
    enum ActivationType {
        ActivationTypeNone = 0,
        ActivationTypeContentsClicked = 1,
        ActivationTypeActionButtonClicked = 2,
        ActivationTypeReplied = 3,
    };

    std::string title;
    std::string informativeText;
    bool hasActionButton = false;
    std::string actionButtonTitle;
    bool hasReplyButton = false;
    // A null image sends no picture.
    QImage contentImage;
    platform::Dictionary userInfo;

    // Filled when the banner comes back.
    ActivationType activationType = ActivationTypeNone;
    std::string response;
};

class KXUserNotificationCenterDelegate {
public:
    virtual ~KXUserNotificationCenterDelegate() = default;
    // The banner reached the server or the fallback.
    virtual void didDeliverNotification(const KXUserNotification& notification) { (void)notification; }
    virtual void didActivateNotification(const KXUserNotification& notification) { (void)notification; }
};

// Where a banner goes when no notification server answers: the tray icon's
// message balloon in the application.
class KXNotificationFallback {
public:
    virtual ~KXNotificationFallback() = default;
    virtual void showMessage(const std::string& title, const std::string& text) = 0;
};

class KXUserNotificationCenter : public QObject {
    Q_OBJECT

public:
    static constexpr int kDefaultCallTimeoutMs = 3000;
    static constexpr int kMaxImageSide = 256;
    static constexpr std::size_t kRememberedBanners = 64;

    explicit KXUserNotificationCenter(QObject* parent = nullptr);
    ~KXUserNotificationCenter() override;

    // Not owned; either may be null.
    void setDelegate(KXUserNotificationCenterDelegate* delegate) { m_delegate = delegate; }
    KXUserNotificationCenterDelegate* delegate() const { return m_delegate; }
    void setFallback(KXNotificationFallback* fallback) { m_fallback = fallback; }
    // How long one call to the server may take before the banner falls back.
    void setCallTimeout(int milliseconds) { m_callTimeoutMs = milliseconds; }

    void deliverNotification(KXUserNotification notification);

    // The fallback's message was clicked: the last banner that went there
    // is activated as a click on its contents.
    void activateFallbackMessage();

    // The server's capabilities as last answered; empty before an answer.
    const QStringList& serverCapabilities() const { return m_capabilities; }
    // Banners waiting for the capabilities or for the server's answer.
    std::size_t pendingCount() const { return m_waiting.size() + m_inFlight; }

    // The body as sent to a server with or without "body-markup".
    static QString bodyText(const std::string& text, bool serverTakesMarkup);

private slots:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationReplied(uint id, const QString& text);
    void onNotificationClosed(uint id, uint reason);
    void onServerOwnerChanged();

private:
    enum class CapabilityState { Unknown, Asking, Known };

    QDBusConnection& bus();
    void askCapabilities();
    void capabilitiesAnswered(QDBusPendingCallWatcher* watcher);
    void sendNotify(KXUserNotification notification);
    void notifyAnswered(QDBusPendingCallWatcher* watcher, const std::shared_ptr<KXUserNotification>& notification);
    void fallBack(const KXUserNotification& notification);
    void remember(std::uint32_t id, std::shared_ptr<KXUserNotification> notification);
    void activate(std::uint32_t id, KXUserNotification::ActivationType type, const QString& response);

    KXUserNotificationCenterDelegate* m_delegate = nullptr;
    KXNotificationFallback* m_fallback = nullptr;
    int m_callTimeoutMs = kDefaultCallTimeoutMs;

    std::optional<QDBusConnection> m_bus;
    QDBusServiceWatcher* m_ownerWatcher = nullptr;
    CapabilityState m_capabilityState = CapabilityState::Unknown;
    QStringList m_capabilities;
    std::deque<KXUserNotification> m_waiting;
    std::size_t m_inFlight = 0;
    // Delivered banners by the server's id, oldest first in m_order.
    std::map<std::uint32_t, std::shared_ptr<KXUserNotification>> m_delivered;
    std::deque<std::uint32_t> m_order;
    std::optional<KXUserNotification> m_lastFallback;
};
