/*
 * Sends banners to the desktop's notification server over D-Bus and turns its signals into
 * delegate calls. A banner enters through deliverNotification(), waits in m_waiting until the
 * capabilities are known, goes out through sendNotify(), and is filed under the server's id by
 * notifyAnswered(). Later signals carry that id, and activate() uses it to find the banner again.
 * A failure at any of these steps leads to fallBack(), which also tells the delegate.
 * m_capabilityState steers the path: Unknown starts a question, Asking queues, Known sends at
 * once.
 */
#include "app/main/kxusernotificationcenter.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QVariantMap>

#include <iostream>

#include "app/common/kxdesktopbus.h"

namespace {

const QString kxBannerService = QStringLiteral("org.freedesktop.Notifications");
const QString kxBannerPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kxBannerInterface = QStringLiteral("org.freedesktop.Notifications");
// These keys go out with a banner and come back in ActionInvoked, so sending and receiving must
// use the same strings. "inline-reply" is also the capability name looked for in sendNotify().
const QString kxBannerDefaultAction = QStringLiteral("default");
const QString kxBannerButtonAction = QStringLiteral("action");
const QString kxBannerReplyAction = QStringLiteral("inline-reply");

// Peer text as a D-Bus string: UTF-8 decoded (bad bytes become U+FFFD) and
// without NUL characters, which no D-Bus string may hold.
QString kxBannerText(const std::string& text) { return QString::fromStdString(text).remove(QChar(0)); }

// The "image-data" hint: (iiibiiay) of an RGBA copy that fits the limit.
QVariant kxBannerImageData(const QImage& source) {
    QImage image = source;
    const int side = KXUserNotificationCenter::kMaxImageSide;
    // Larger images shrink with their proportions kept, so 1024x512 becomes 256x128; smaller ones
    // are not enlarged.
    if (image.width() > side || image.height() > side)
        image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // This format fixes the bytes as R, G, B, A in memory on every host, matching the 8 bits and 4
    // channels declared below. It must come before the bytes and the row stride are read: 256x128
    // then has a stride of 1024 and 131072 bytes.
    image = image.convertToFormat(QImage::Format_RGBA8888);
    const QByteArray bytes(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
    QDBusArgument argument;
    argument.beginStructure();
    // The order and types of these values form the hint's D-Bus signature, so neither may change.
    argument << image.width() << image.height() << static_cast<int>(image.bytesPerLine()) << true << 8 << 4 << bytes;
    argument.endStructure();
    return QVariant::fromValue(argument);
}

}  // namespace

KXUserNotificationCenter::KXUserNotificationCenter(QObject* parent) : QObject(parent) {}

KXUserNotificationCenter::~KXUserNotificationCenter() = default;

// With markup, "a < b" leaves as "a &lt; b" and the server shows the typed text; without it,
// escaping would show the entity itself.
QString KXUserNotificationCenter::bodyText(const std::string& text, bool serverTakesMarkup) {
    const QString body = kxBannerText(text);
    return serverTakesMarkup ? body.toHtmlEscaped() : body;
}

QDBusConnection& KXUserNotificationCenter::bus() {
    if (!m_bus) {
        // The bus is taken on first use, so that a test's private bus chosen
        // after the centre was made still counts.
        m_bus = KXDesktopBus::session();
        if (m_bus->isConnected()) {
            // Subscribed within the first bus() call, before any banner is sent, so no early click
            // is missed. The slots are matched by their text at run time: a changed parameter list
            // must be changed in these strings too, or the connection fails without a compile
            // error.
            m_bus->connect(kxBannerService, kxBannerPath, kxBannerInterface, QStringLiteral("ActionInvoked"), this,
                           SLOT(onActionInvoked(uint, QString)));
            m_bus->connect(kxBannerService, kxBannerPath, kxBannerInterface, QStringLiteral("NotificationReplied"),
                           this, SLOT(onNotificationReplied(uint, QString)));
            m_bus->connect(kxBannerService, kxBannerPath, kxBannerInterface, QStringLiteral("NotificationClosed"), this,
                           SLOT(onNotificationClosed(uint, uint)));
            m_ownerWatcher =
                new QDBusServiceWatcher(kxBannerService, *m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
            connect(m_ownerWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                    &KXUserNotificationCenter::onServerOwnerChanged);
        }
    }
    return *m_bus;
}

void KXUserNotificationCenter::deliverNotification(KXUserNotification notification) {
    if (!bus().isConnected()) {
        fallBack(notification);
        return;
    }
    if (m_capabilityState == CapabilityState::Known) {
        sendNotify(std::move(notification));
        return;
    }
    // Queued before asking, so the answer finds it. In the Asking state the banner just joins the
    // queue, which keeps a single GetCapabilities call under way.
    m_waiting.push_back(std::move(notification));
    if (m_capabilityState == CapabilityState::Unknown) askCapabilities();
}

void KXUserNotificationCenter::askCapabilities() {
    m_capabilityState = CapabilityState::Asking;
    const QDBusMessage call = QDBusMessage::createMethodCall(kxBannerService, kxBannerPath, kxBannerInterface,
                                                             QStringLiteral("GetCapabilities"));
    // The watcher is a child of the centre, so destroying the centre drops the pending answer
    // instead of calling into a dead object.
    auto* watcher = new QDBusPendingCallWatcher(bus().asyncCall(call, m_callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) { capabilitiesAnswered(finished); });
}

void KXUserNotificationCenter::capabilitiesAnswered(QDBusPendingCallWatcher* watcher) {
    // Deleted later because this runs inside the watcher's own signal.
    watcher->deleteLater();
    QDBusPendingReply<QStringList> reply = *watcher;
    std::deque<KXUserNotification> waiting;
    // The queue is emptied first, since the delegate may deliver another banner from within the
    // loop below; that one then joins a fresh queue.
    waiting.swap(m_waiting);
    if (reply.isError()) {
        std::cerr << "KX: no notification server: " << reply.error().message().toStdString() << '\n';
        // Set before the fallbacks run, so a banner delivered from the delegate's callback asks
        // the server again rather than waiting on an answer that has already come.
        m_capabilityState = CapabilityState::Unknown;
        m_capabilities.clear();
        for (const KXUserNotification& notification : waiting) fallBack(notification);
        return;
    }
    m_capabilities = reply.value();
    m_capabilityState = CapabilityState::Known;
    for (KXUserNotification& notification : waiting) sendNotify(std::move(notification));
}

void KXUserNotificationCenter::sendNotify(KXUserNotification notification) {
    const bool markup = m_capabilities.contains(QStringLiteral("body-markup"));
    const bool inlineReply = m_capabilities.contains(kxBannerReplyAction);

    // The list alternates key and label, so entries must be added in pairs. With a reply button
    // titled "Reply" it reads "default", "", "inline-reply", "Reply".
    QStringList actions{kxBannerDefaultAction, QString()};
    if (notification.hasReplyButton && inlineReply)
        actions << kxBannerReplyAction << kxBannerText(notification.actionButtonTitle);
    else if (notification.hasActionButton && !notification.actionButtonTitle.empty())
        actions << kxBannerButtonAction << kxBannerText(notification.actionButtonTitle);

    // The desktop ties the banner to the installed entry kx.desktop (its
    // name and icon, its settings for kx's banners).
    QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("kx")}};
    if (!notification.contentImage.isNull())
        hints.insert(QStringLiteral("image-data"), kxBannerImageData(notification.contentImage));

    QDBusMessage call =
        QDBusMessage::createMethodCall(kxBannerService, kxBannerPath, kxBannerInterface, QStringLiteral("Notify"));
    // The arguments must keep the types of Notify's signature, hence the explicit uint and int. 0
    // replaces no earlier banner, the empty string names no icon, and -1 leaves the display time
    // to the server.
    call << QStringLiteral("KX") << uint(0) << QString() << kxBannerText(notification.title)
         << bodyText(notification.informativeText, markup) << actions << hints << int(-1);

    // Moved only after the call has been filled from its fields. The shared copy lives until the
    // answer, then passes to m_delivered or to the fallback.
    auto shared = std::make_shared<KXUserNotification>(std::move(notification));
    ++m_inFlight;
    auto* watcher = new QDBusPendingCallWatcher(bus().asyncCall(call, m_callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, shared](QDBusPendingCallWatcher* finished) { notifyAnswered(finished, shared); });
}

void KXUserNotificationCenter::notifyAnswered(QDBusPendingCallWatcher* watcher,
                                              const std::shared_ptr<KXUserNotification>& notification) {
    watcher->deleteLater();
    // Lowered before the error branch, so each sent call is counted down once however it ends and
    // pendingCount() stays right.
    --m_inFlight;
    QDBusPendingReply<uint> reply = *watcher;
    // Only Known falls back to Unknown; a question already under way keeps its state, and its
    // answer settles it.
    if (reply.isError()) {
        std::cerr << "KX: the notification server did not take a banner: " << reply.error().message().toStdString()
                  << '\n';
        // Whoever answers next is asked again.
        if (m_capabilityState == CapabilityState::Known) m_capabilityState = CapabilityState::Unknown;
        fallBack(*notification);
        return;
    }
    // Filed before the delegate hears of it, so the id is already known to activate().
    remember(reply.value(), notification);
    if (m_delegate) m_delegate->didDeliverNotification(*notification);
}

// Kept even without a fallback object. A later banner overwrites it, so a click on the message
// stands for the newest one.
void KXUserNotificationCenter::fallBack(const KXUserNotification& notification) {
    m_lastFallback = notification;
    if (m_fallback) m_fallback->showMessage(notification.title, notification.informativeText);
    if (m_delegate) m_delegate->didDeliverNotification(notification);
}

void KXUserNotificationCenter::activateFallbackMessage() {
    if (!m_lastFallback || !m_delegate) return;
    // The delegate gets a copy, so the stored banner keeps its unactivated state and stays intact
    // if the delegate's handler delivers another that falls back.
    KXUserNotification notification = *m_lastFallback;
    notification.activationType = KXUserNotification::ActivationTypeContentsClicked;
    m_delegate->didActivateNotification(notification);
}

// m_order holds each id in m_delivered once. An id the server uses again replaces its banner but
// keeps its old place in the order. When a 65th id arrives, the oldest is dropped from both.
void KXUserNotificationCenter::remember(std::uint32_t id, std::shared_ptr<KXUserNotification> notification) {
    if (m_delivered.count(id) == 0) m_order.push_back(id);
    m_delivered[id] = std::move(notification);
    while (m_order.size() > kRememberedBanners) {
        m_delivered.erase(m_order.front());
        m_order.pop_front();
    }
}

// An id not in m_delivered is ignored. The entry stays after activation, until it is closed,
// pushed out or the server changes.
void KXUserNotificationCenter::activate(std::uint32_t id, KXUserNotification::ActivationType type,
                                        const QString& response) {
    const auto found = m_delivered.find(id);
    if (found == m_delivered.end() || !m_delegate) return;
    KXUserNotification notification = *found->second;
    notification.activationType = type;
    notification.response = response.toStdString();
    m_delegate->didActivateNotification(notification);
}

void KXUserNotificationCenter::onActionInvoked(uint id, const QString& actionKey) {
    if (actionKey == kxBannerDefaultAction)
        activate(id, KXUserNotification::ActivationTypeContentsClicked, {});
    else if (actionKey == kxBannerButtonAction)
        activate(id, KXUserNotification::ActivationTypeActionButtonClicked, {});
    // "inline-reply" comes back through NotificationReplied with its text.
}

void KXUserNotificationCenter::onNotificationReplied(uint id, const QString& text) {
    activate(id, KXUserNotification::ActivationTypeReplied, text);
}

void KXUserNotificationCenter::onNotificationClosed(uint id, uint reason) {
    (void)reason;
    // An id that is not held has no entry in m_order either, so the search is skipped.
    if (m_delivered.erase(id) == 0) return;
    for (auto it = m_order.begin(); it != m_order.end(); ++it) {
        if (*it == id) {
            m_order.erase(it);
            break;
        }
    }
}

// Runs when a server appears, leaves or is replaced. Asking is left alone, since its answer will
// release the queue. Without the clearing, a click on the new server's banner 7 could activate the
// old server's 7.
void KXUserNotificationCenter::onServerOwnerChanged() {
    if (m_capabilityState == CapabilityState::Known) m_capabilityState = CapabilityState::Unknown;
    m_capabilities.clear();
    // A new server numbers its banners afresh.
    m_delivered.clear();
    m_order.clear();
}
