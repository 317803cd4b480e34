// The unread total beside the application: the badge text, the views told
// only of changes, and the launcher's "Update" signal caught on a private
// session bus.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/common/kxdesktopbus.h"
#include "app/main/kxdocktile.h"
#include "app/main/kxlauncherentry.h"
#include "tests/support/privatebuses.h"

namespace {

class KXDockTileTestView : public KXDockTileView {
public:
    std::vector<std::pair<std::int64_t, std::string>> shown;
    void showUnreadTotal(std::int64_t total, const std::string& label) override { shown.emplace_back(total, label); }
};

TEST(KXDockTileTest, BadgeLabelsCapAt99AndHideAtZeroOrBelow) {
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {INT64_MIN, ""}, {-1, ""}, {0, ""}, {1, "1"}, {9, "9"}, {99, "99"}, {100, "99+"}, {INT64_MAX, "99+"}};
    for (const auto& [total, label] : cases) {
        SCOPED_TRACE(total);
        EXPECT_EQ(KXDockTile::badgeLabel(total), label);
    }
}

TEST(KXDockTileTest, TheTitleCarriesTheCountOnlyWhenNothingBesideTheWindowShowsIt) {
    struct Case {
        std::string label;
        bool shownBeside;
        std::string title;
    };
    const Case cases[] = {
        {"", false, "KX"}, {"3", false, "(3) KX"}, {"99+", false, "(99+) KX"}, {"3", true, "KX"}, {"", true, "KX"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label + (c.shownBeside ? " beside" : ""));
        EXPECT_EQ(KXDockTile::windowTitle("KX", c.label, c.shownBeside), c.title);
    }
}

TEST(KXDockTileTest, ViewsHearTheCurrentTotalAndEachChangeOnce) {
    KXDockTile tile;
    tile.setUnreadTotal(3);
    KXDockTileTestView view;
    tile.addView(&view);
    tile.setUnreadTotal(3);
    tile.setUnreadTotal(120);
    tile.setUnreadTotal(-4);
    tile.setUnreadTotal(0);
    EXPECT_EQ(view.shown, (std::vector<std::pair<std::int64_t, std::string>>{{3, "3"}, {120, "99+"}, {0, ""}}));
    EXPECT_EQ(tile.unreadTotal(), 0);
    tile.removeView(&view);
    tile.setUnreadTotal(7);
    EXPECT_EQ(view.shown.size(), 3u);
}

class KXLauncherUpdateCatcher : public QObject {
    Q_OBJECT
public slots:
    void update(const QString& uri, const QVariantMap& properties) {
        uris.push_back(uri);
        counts.push_back(properties.value("count").toLongLong());
        visible.push_back(properties.value("count-visible").toBool());
        types.push_back(QString::fromLatin1(properties.value("count").typeName()));
    }

public:
    std::vector<QString> uris;
    std::vector<qint64> counts;
    std::vector<bool> visible;
    std::vector<QString> types;
};

TEST(KXLauncherEntryTest, TheTotalReachesTheLauncherAsAnUpdateSignal) {
    kxtest::PrivateBuses buses;
    ASSERT_TRUE(buses.start()) << buses.error();
    KXDesktopBus::useAddresses(QString::fromStdString(buses.sessionAddress()),
                               QString::fromStdString(buses.systemAddress()));
    {
        // The launcher's side: a connection of its own on the same bus.
        QDBusConnection listener =
            QDBusConnection::connectToBus(QString::fromStdString(buses.sessionAddress()), "kx-launcher-listener");
        ASSERT_TRUE(listener.isConnected());
        KXLauncherUpdateCatcher catcher;
        ASSERT_TRUE(listener.connect(QString(), KXLauncherEntry::kObjectPath, KXLauncherEntry::kInterface, "Update",
                                     &catcher, SLOT(update(QString, QVariantMap))));

        KXDockTile tile;
        KXLauncherEntry entry(KXDesktopBus::session());
        tile.addView(&entry);  // the current total, 0
        for (const std::int64_t total : {5, 5, 150, -2}) tile.setUnreadTotal(total);

        QElapsedTimer waited;
        waited.start();
        while (catcher.counts.size() < 4 && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_EQ(catcher.counts, (std::vector<qint64>{0, 5, 150, 0}));
        EXPECT_EQ(catcher.visible, (std::vector<bool>{false, true, true, false}));
        for (const QString& uri : catcher.uris) EXPECT_EQ(uri, "application://kx.desktop");
        for (const QString& type : catcher.types) EXPECT_EQ(type, "qlonglong");
        tile.removeView(&entry);
        QDBusConnection::disconnectFromBus("kx-launcher-listener");
    }
    KXDesktopBus::useAddresses({}, {});
}

TEST(KXLauncherEntryTest, WithoutASessionBusNothingIsSentAndNothingFails) {
    KXDesktopBus::useAddresses("unix:path=/nonexistent/kx-no-bus", "unix:path=/nonexistent/kx-no-bus");
    const QDBusConnection bus = KXDesktopBus::session();
    ASSERT_FALSE(bus.isConnected());
    // The bus's last error is the failed connection's; a send tried on it
    // would replace it with the send's own failure.
    const QDBusError before = bus.lastError();
    KXLauncherEntry entry(bus);
    for (const std::int64_t total : {3, 0}) entry.showUnreadTotal(total, std::to_string(total));
    EXPECT_EQ(bus.lastError().type(), before.type()) << bus.lastError().message().toStdString();
    EXPECT_EQ(bus.lastError().message().toStdString(), before.message().toStdString());
    KXDesktopBus::useAddresses({}, {});
}

}  // namespace

#include "test_kxdocktile.moc"
