// Banners on a scripted notification server over a private session bus: what
// each server is sent by its capabilities, clicks and replies coming back,
// and the fallback when no server answers, without ever blocking.
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include "app/main/kxusernotificationcenter.h"
#include "tests/app/main/kxbannertestsupport.h"

namespace {

using kxbannertest::NotificationServer;
using kxbannertest::RecordingDelegate;
using kxbannertest::RecordingFallback;
using kxbannertest::waitUntil;

// Runs a notification center against a scripted server that records the banners it is sent and can
// send signals back, so a test sees both ends. The tests share this one message: it goes out
// through deliverNotification, the delegate's recorder notes the delivery, and the server's record
// is read after that. The last test uses a silent or absent server, and the messages must then
// reach the fallback's recorder instead. Delivery is asynchronous, so a test waits on a recorder
// before it checks anything. The text holds characters that markup would change, and the userInfo
// must come back with a click.
KXUserNotification kxBannerTestMessage() {
    KXUserNotification notification;
    notification.title = "Ann <ann@example.com>";
    notification.informativeText = "see <b>this</b> & \"that\"";
    notification.hasActionButton = true;
    notification.actionButtonTitle = "Reply";
    notification.hasReplyButton = true;
    notification.userInfo = {{"type", std::int64_t(0)}, {"jid", "ann#example.com@kx"}};
    return notification;
}

// The center has to know the server's capabilities before it can build a banner: "body-markup"
// decides whether the body is escaped, and "inline-reply" whether the reply button goes out under
// its own key or as an ordinary button.
TEST(KXUserNotificationCenterTest, WhatTheServerIsSentFollowsItsCapabilities) {
    struct Case {
        const char* capabilities;
        bool hasReplyButton;
        QString body;
        // A flat list of pairs, key then label: {"default", "", "action", "Reply"} is a click on
        // the banner itself, with no label, and a button labelled Reply.
        QStringList actions;
    };
    const QString escaped = QStringLiteral("see &lt;b&gt;this&lt;/b&gt; &amp; &quot;that&quot;");
    const QString plain = QStringLiteral("see <b>this</b> & \"that\"");
    // The second and third cases each take one capability away from the first, so a mix-up of the
    // two would show. The third keeps hasReplyButton true, yet a server without inline-reply gets
    // the plain "action" key under the same label.
    const Case cases[] = {
        {"body body-markup actions inline-reply", true, escaped, {"default", "", "inline-reply", "Reply"}},
        {"body actions inline-reply", true, plain, {"default", "", "inline-reply", "Reply"}},
        {"body body-markup actions", true, escaped, {"default", "", "action", "Reply"}},
        {"body actions", false, plain, {"default", "", "action", "Reply"}},
    };
    // Each case has its own server and center, so nothing learnt about one set of capabilities
    // reaches the next. A failed ASSERT leaves the whole test, and the cases after it do not run.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capabilities);
        NotificationServer server;
        ASSERT_TRUE(server.start("notification_daemon", std::string("{\"capabilities\": \"") + c.capabilities + "\"}"))
            << server.error();
        // Declared after the server, so it is destroyed first, while the server object still
        // exists.
        kxbannertest::CenterRig rig;
        RecordingDelegate& delegate = rig.delegate;
        RecordingFallback& fallback = rig.fallback;
        KXUserNotificationCenter& center = rig.center;
        KXUserNotification notification = kxBannerTestMessage();
        notification.hasReplyButton = c.hasReplyButton;
        center.deliverNotification(notification);
        // The server's record is read only after the delegate has heard of the delivery; read
        // straight after deliverNotification it could still be empty.
        ASSERT_TRUE(waitUntil([&] { return !delegate.delivered.empty(); }));
        const std::vector<kxbannertest::NotifyCall> calls = server.notifyCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].summary, QStringLiteral("Ann <ann@example.com>"));  // the summary is never markup
        EXPECT_EQ(calls[0].body, c.body);
        EXPECT_EQ(calls[0].actions, c.actions);
        EXPECT_FALSE(calls[0].image.has_value());
        // Exactly one hint: with no contentImage set, no image data may go along.
        EXPECT_EQ(calls[0].hintKeys, QStringList{QStringLiteral("desktop-entry")});
        EXPECT_TRUE(fallback.messages.empty());
    }
}

// D-Bus strings must be valid UTF-8 without NUL bytes, so this text cannot be sent as it stands.
// The NULs have to go and the broken bytes become U+FFFD, and the banner must still reach the
// server and not the fallback.
TEST(KXUserNotificationCenterTest, HostileTextStillMakesAValidBanner) {
    NotificationServer server;
    ASSERT_TRUE(server.start("notification_daemon", "{\"capabilities\": \"body body-markup actions\"}"))
        << server.error();
    kxbannertest::CenterRig rig;
    RecordingDelegate& delegate = rig.delegate;
    RecordingFallback& fallback = rig.fallback;
    KXUserNotificationCenter& center = rig.center;
    KXUserNotification notification = kxBannerTestMessage();
    // The explicit length carries the string past its inner NUL. Six bytes take in the literal's
    // closing NUL too: A, NUL, n, n, 0xFF, NUL must become "Ann" and one U+FFFD.
    notification.title = std::string("A\0nn\xff", 6);
    // 37 bytes: 31 of tag, a NUL, the four of "tail" and 0xC3, which opens a two-byte UTF-8
    // sequence that is never completed. The server accepts body markup, so the tag has to arrive
    // escaped, as text and not as an image element.
    notification.informativeText = std::string("<img src=\"file:///etc/passwd\"/>\0tail\xc3", 37);
    center.deliverNotification(notification);
    ASSERT_TRUE(waitUntil([&] { return !delegate.delivered.empty(); }));
    const std::vector<kxbannertest::NotifyCall> calls = server.notifyCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].summary, QStringLiteral("Ann\uFFFD"));
    EXPECT_EQ(calls[0].body, QStringLiteral("&lt;img src=&quot;file:///etc/passwd&quot;/&gt;tail\uFFFD"));
    EXPECT_TRUE(fallback.messages.empty());
}

// The small image must keep its size and gain an alpha channel; the large one must shrink with its
// proportions kept.
TEST(KXUserNotificationCenterTest, TheContentImageGoesAsRgbaImageDataScaledToTheLimit) {
    NotificationServer server;
    ASSERT_TRUE(server.start("notification_daemon", "{\"capabilities\": \"body actions\"}")) << server.error();
    RecordingDelegate delegate;
    KXUserNotificationCenter center;
    center.setDelegate(&delegate);

    KXUserNotification small = kxBannerTestMessage();
    small.contentImage = QImage(48, 48, QImage::Format_RGB32);
    small.contentImage.fill(QColor(10, 20, 30));
    KXUserNotification large = kxBannerTestMessage();
    large.contentImage = QImage(1024, 512, QImage::Format_ARGB32);
    large.contentImage.fill(Qt::transparent);
    // The two banners are told apart below by their place in the server's record, so they must
    // arrive in the order of these calls.
    center.deliverNotification(small);
    center.deliverNotification(large);
    ASSERT_TRUE(waitUntil([&] { return delegate.delivered.size() == 2; }));

    const std::vector<kxbannertest::NotifyCall> calls = server.notifyCalls();
    ASSERT_EQ(calls.size(), 2u);
    ASSERT_TRUE(calls[0].image.has_value());
    const kxbannertest::ImageData& image = *calls[0].image;
    EXPECT_EQ(image.width, 48);
    EXPECT_EQ(image.height, 48);
    // Four bytes a pixel and no padding: 48 * 4 = 192 bytes a row, 9216 for the whole image.
    EXPECT_EQ(image.rowStride, 48 * 4);
    EXPECT_TRUE(image.hasAlpha);
    EXPECT_EQ(image.bitsPerSample, 8);
    EXPECT_EQ(image.channels, 4);
    ASSERT_EQ(image.bytes.size(), 48 * 48 * 4);
    // The first pixel in the order red, green, blue, alpha: 10, 20 and 30 are 0x0a, 0x14 and 0x1e.
    // The RGB32 source has no alpha of its own and comes out opaque, 0xff.
    EXPECT_EQ(QByteArray(image.bytes.constData(), 4), QByteArray("\x0a\x14\x1e\xff", 4));
    ASSERT_TRUE(calls[1].image.has_value());
    // 1024 by 512 is two to one, so the width meets the limit and the height is half of it.
    EXPECT_EQ(calls[1].image->width, KXUserNotificationCenter::kMaxImageSide);
    EXPECT_EQ(calls[1].image->height, KXUserNotificationCenter::kMaxImageSide / 2);
    EXPECT_EQ(calls[1].image->bytes.size(), calls[1].image->rowStride * calls[1].image->height);
}

// One banner serves the whole test. The signals name it by id alone, so the center has to keep the
// userInfo under that id, and still have it after the first click.
TEST(KXUserNotificationCenterTest, ClicksButtonsAndRepliesComeBackWithTheBannersUserInfo) {
    NotificationServer server;
    ASSERT_TRUE(server.start("notification_daemon", "{\"capabilities\": \"body actions inline-reply\"}"))
        << server.error();
    RecordingDelegate delegate;
    KXUserNotificationCenter center;
    center.setDelegate(&delegate);
    center.deliverNotification(kxBannerTestMessage());
    ASSERT_TRUE(waitUntil([&] { return delegate.delivered.size() == 1; }));
    const std::uint32_t id = 1;  // the mock numbers its banners from 1

    struct Case {
        const char* what;
        // Called later, from the loop. The lambdas hold the server and the id by reference, so the
        // cases must not outlive them.
        std::function<bool()> send;
        KXUserNotification::ActivationType type;
        std::string response;
    };
    const Case cases[] = {
        {"click", [&] { return server.emitActionInvoked(id, "default"); },
         KXUserNotification::ActivationTypeContentsClicked, ""},
        {"button", [&] { return server.emitActionInvoked(id, "action"); },
         KXUserNotification::ActivationTypeActionButtonClicked, ""},
        {"reply", [&] { return server.emitReplied(id, "on my way"); }, KXUserNotification::ActivationTypeReplied,
         "on my way"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied before the signal is sent, so that activated[0] belongs to this case and not to
        // the one before.
        delegate.activated.clear();
        ASSERT_TRUE(c.send()) << server.error();
        ASSERT_TRUE(waitUntil([&] { return !delegate.activated.empty(); }));
        EXPECT_EQ(delegate.activated[0].activationType, c.type);
        EXPECT_EQ(delegate.activated[0].response, c.response);
        EXPECT_EQ(*delegate.activated[0].userInfo.at("jid").asString(), "ann#example.com@kx");
    }

    // Signals for banners of other programs, and the reply action's own
    // ActionInvoked, activate nothing.
    delegate.activated.clear();
    ASSERT_TRUE(server.emitActionInvoked(77, "default"));
    ASSERT_TRUE(server.emitReplied(78, "not ours"));
    ASSERT_TRUE(server.emitActionInvoked(id, "inline-reply"));
    ASSERT_TRUE(server.emitActionInvoked(id, "default"));  // a marker that the others were seen first
    ASSERT_TRUE(waitUntil([&] { return !delegate.activated.empty(); }));
    // Exactly one, the marker's: an activation by one of the three signals before it would make
    // this two or more.
    ASSERT_EQ(delegate.activated.size(), 1u);
    EXPECT_EQ(delegate.activated[0].activationType, KXUserNotification::ActivationTypeContentsClicked);
}

// The server can fail at either step, when asked for its capabilities or when handed the banner,
// or be absent altogether. The three cases must end alike.
TEST(KXUserNotificationCenterTest, ASilentOrMissingServerNeverBlocksAndTheBannerFallsBack) {
    struct Case {
        const char* what;
        std::string templateName;  // empty: no server on the bus
        std::string parameters;
    };
    const Case cases[] = {
        {"no server", "", ""},
        {"capabilities never answered", kxbannertest::templatePath("hung_notification_daemon.py"),
         "{\"hang\": \"GetCapabilities\"}"},
        {"banner never answered", kxbannertest::templatePath("hung_notification_daemon.py"), "{\"hang\": \"Notify\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NotificationServer server;
        if (c.templateName.empty())
            ASSERT_TRUE(server.startBusesOnly()) << server.error();
        else
            ASSERT_TRUE(server.start(c.templateName, c.parameters)) << server.error();
        kxbannertest::CenterRig rig;
        RecordingDelegate& delegate = rig.delegate;
        RecordingFallback& fallback = rig.fallback;
        KXUserNotificationCenter& center = rig.center;
        // Set before the first delivery, so that the silent cases give up after 300 ms. The 3000
        // ms wait below has room for two such timeouts one after the other.
        center.setCallTimeout(300);

        QElapsedTimer clock;
        clock.start();
        center.deliverNotification(kxBannerTestMessage());
        center.deliverNotification(kxBannerTestMessage());
        // Neither waits for the server: a call that did would take the whole
        // call timeout (300 ms); the margin below it is for a loaded machine
        // and the sanitizers.
        EXPECT_LT(clock.elapsed(), 250);

        ASSERT_TRUE(waitUntil([&] { return fallback.messages.size() == 2; }, 3000));
        // The fallback gets the text as it was written, without the escaping a markup server would
        // need.
        EXPECT_EQ(fallback.messages[0],
                  std::make_pair(std::string("Ann <ann@example.com>"), std::string("see <b>this</b> & \"that\"")));
        // Once both messages have fallen back, nothing may be left waiting for an answer.
        EXPECT_EQ(center.pendingCount(), 0u);

        // A click on the tray's message opens what the banner would have.
        center.activateFallbackMessage();
        // One click activates one message, although two were shown.
        ASSERT_EQ(delegate.activated.size(), 1u);
        EXPECT_EQ(delegate.activated[0].activationType, KXUserNotification::ActivationTypeContentsClicked);
    }
}

}  // namespace
