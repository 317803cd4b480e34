// Banners falling back to the tray icon: with no bus at all the banner goes
// to the tray, and a click on the tray's message activates it.
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include "app/common/kxdesktopbus.h"
#include "app/main/widgets/kxtraynotificationfallback.h"

namespace {

class KXTrayFallbackRecorder : public KXUserNotificationCenterDelegate {
public:
    void didActivateNotification(const KXUserNotification& notification) override { activated.push_back(notification); }
    std::vector<KXUserNotification> activated;
};

TEST(KXTrayNotificationFallbackTest, WithoutABusTheTrayTakesTheBannerAndItsClick) {
    KXDesktopBus::useAddresses("unix:path=/nonexistent/kx-no-bus", "unix:path=/nonexistent/kx-no-bus");
    QSystemTrayIcon tray;
    KXUserNotificationCenter center;
    KXTrayFallbackRecorder recorder;
    center.setDelegate(&recorder);
    {
        KXTrayNotificationFallback fallback(&tray, &center);
        KXUserNotification banner;
        banner.title = "Ann";
        banner.informativeText = "hi";
        banner.userInfo = {{"jid", "ann#x"}};
        center.deliverNotification(banner);  // no bus: straight to the tray
        emit tray.messageClicked();
        ASSERT_EQ(recorder.activated.size(), 1u);
        EXPECT_EQ(*recorder.activated[0].userInfo.at("jid").asString(), "ann#x");
        EXPECT_EQ(recorder.activated[0].activationType, KXUserNotification::ActivationTypeContentsClicked);
    }
    // Gone with the fallback: later clicks reach nothing, banners go nowhere.
    emit tray.messageClicked();
    EXPECT_EQ(recorder.activated.size(), 1u);
    center.deliverNotification(KXUserNotification{});
    KXDesktopBus::useAddresses({}, {});
}

}  // namespace
