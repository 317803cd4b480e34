// The tray icon on a desktop: a private X display and a private session bus
// with a scripted status-notifier watcher, both up before the application
// object starts (Qt picks its tray when it starts). The icon registers with
// the watcher, the desktop reads the total from its tooltip and icon, and a
// click in its exported menu changes the presence through the delegate.
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QImage>
#include <QSystemTrayIcon>
#include <QtEndian>

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "app/common/kxtext.h"
#include "app/main/kxdocktile.h"
#include "app/main/widgets/kxstatusmenuwidget.h"
#include "app/main/widgets/kxtrayicon.h"
#include "app/shell/kxappdelegate.h"
#include "app/shell/kxqtmainloop.h"
#include "platform/mainloop.h"
#include "tests/app/shell/kxstatustestsupport.h"
#include "tests/support/privatebuses.h"
#include "tests/support/xvfbdisplay.h"

namespace {

using Bus = kxtest::PrivateBuses::Bus;

// Plays both sides of a tray icon in one thread: the application that owns the icon, and a desktop
// that reads its properties and clicks its menu over a second bus connection. The fixture makes a
// new icon for each test and finds it in the watcher's call log by position. Calls from the
// desktop's side run the event loop while they wait, because the same thread has to answer them.
// This pointer links main to the helpers: main sets it before the tests run and clears it
// afterwards, so the helpers may be called only in between.
kxtest::PrivateBuses* gKXTrayBuses = nullptr;

const char* const kKXTrayWatcher = "org.kde.StatusNotifierWatcher";

// Runs the event loop in short rounds until done() holds or the time is up. done() is asked once
// more at the end, so a condition met in the last round still counts; it is called many times and
// must bear that.
bool kxTrayWaitFor(const std::function<bool()>& done, int milliseconds = 5000) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// A call from the desktop's side (a connection of its own), answered while
// this thread keeps serving the application's objects.
QDBusMessage kxTrayDesktopCall(const QString& service, const QString& path, const QString& interface,
                               const QString& method, const QVariantList& arguments) {
    // The fixed name makes later calls reuse the connection opened by the first.
    QDBusConnection desktop = QDBusConnection::connectToBus(QString::fromStdString(gKXTrayBuses->sessionAddress()),
                                                            QStringLiteral("kx-tray-desktop"));
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(arguments);
    // Asynchronous, because the objects called live on this thread: a blocking call would wait for
    // an answer that only this thread can give.
    QDBusPendingCall pending = desktop.asyncCall(call, 5000);
    // Waits a second longer than the call's own 5000 ms limit, so a call that gets no answer ends
    // as an error reply, which callers can tell by its type.
    kxTrayWaitFor([&] { return pending.isFinished(); }, 6000);
    return pending.reply();
}

// The item names the watcher was given.
std::vector<std::string> kxTrayRegisteredItems() {
    // Stays empty if the call fails. The function then returns no items, which a caller that polls
    // takes as "not registered yet".
    std::string output;
    if (!gKXTrayBuses->call(Bus::Session, kKXTrayWatcher, "/StatusNotifierWatcher",
                            "org.freedesktop.DBus.Mock.GetCalls", {}, &output))
        return {};
    std::vector<std::string> items;
    // The mock's log comes as text. An entry such as 'RegisterStatusNotifierItem', [<':1.7'>]
    // gives :1.7 as group 1. The iterator keeps a pointer to the expression and positions in the
    // output, so both must be locals that outlive the loop.
    const std::regex registered("'RegisterStatusNotifierItem', \\[<'([^']*)'>\\]");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), registered); it != std::sregex_iterator(); ++it)
        items.push_back((*it)[1]);
    return items;
}

// Asks through the standard Properties interface, whose Get wraps the value in a variant; that one
// layer is taken off here. A failed call gives an invalid QVariant, which the callers catch with
// canConvert.
QVariant kxTrayItemProperty(const QString& service, const QString& name) {
    const QDBusMessage reply = kxTrayDesktopCall(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                                                 "Get", {QStringLiteral("org.kde.StatusNotifierItem"), name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().at(0).value<QDBusVariant>().variant();
}

struct KXTrayPixmap {
    int width = 0, height = 0;
    QByteArray argb;  // ARGB32, network byte order
};

// Reads an array of (width, height, bytes) structures. Reading moves the argument's position
// forward, so the begin and end calls must pair up and the fields be taken in the order sent.
std::vector<KXTrayPixmap> kxTrayReadPixmaps(const QDBusArgument& argument) {
    std::vector<KXTrayPixmap> pixmaps;
    argument.beginArray();
    while (!argument.atEnd()) {
        KXTrayPixmap pixmap;
        argument.beginStructure();
        argument >> pixmap.width >> pixmap.height >> pixmap.argb;
        argument.endStructure();
        pixmaps.push_back(pixmap);
    }
    argument.endArray();
    return pixmaps;
}

// The dbusmenu layout: each item's label to its id.
void kxTrayReadLayout(const QDBusArgument& argument, std::map<QString, int>& ids) {
    // One node is a structure of id, properties and children, read in that order. The function
    // calls itself for each child and ends at nodes whose child array is empty.
    int id = 0;
    QVariantMap properties;
    argument.beginStructure();
    argument >> id >> properties;
    // Nodes without a label are left out. Should two share a label, the one read last keeps the
    // entry.
    if (properties.contains("label")) ids[properties.value("label").toString()] = id;

    argument.beginArray();
    while (!argument.atEnd()) {
        // Each child comes wrapped in a variant that holds the same structure again, so it is
        // unwrapped before the recursive call.
        QDBusVariant child;
        argument >> child;
        kxTrayReadLayout(child.variant().value<QDBusArgument>(), ids);
    }
    argument.endArray();
    argument.endStructure();
}

// Makes an application delegate and an icon for each test, while the display, the buses and the
// watcher's log are shared by all of them.
class KXTrayIconDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = std::make_unique<kxshelltest::StatusTestDelegate>("kx-trayicon");
        delegate = app->delegate.get();
        delegate->installUserEventAndNotification();
        // The status items start hidden, so the menu test can wait for them to appear.
        delegate->hideStatusMenus();
        tray = std::make_unique<KXTrayIcon>(*delegate, tile);
        // Counted before show(), which is what makes the icon register. The log keeps the entries
        // of earlier tests: with two already there, this icon's entry is items[2].
        registrationsBefore = kxTrayRegisteredItems().size();
        tray->show();
    }
    // The icon is built from the delegate and the tile, so it goes first, while both still exist.
    void TearDown() override { tray.reset(); }

    // The item this test's icon registered as (the icon has a bus
    // connection of its own): the first registration after the earlier ones.
    QString registeredItem() {
        std::vector<std::string> items;
        kxTrayWaitFor([&] {
            items = kxTrayRegisteredItems();
            return items.size() > registrationsBefore;
        });
        // Empty if nothing new was registered within the wait; the tests assert on that before
        // they use the name.
        return items.size() > registrationsBefore ? QString::fromStdString(items[registrationsBefore]) : QString();
    }

    std::size_t registrationsBefore = 0;
    std::unique_ptr<kxshelltest::StatusTestDelegate> app;
    // Borrowed from app, which owns it.
    KXAppDelegate* delegate = nullptr;
    KXDockTile tile;
    std::unique_ptr<KXTrayIcon> tray;
};

TEST_F(KXTrayIconDesktopTest, TheIconRegistersWithTheWatcher) {
    EXPECT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_FALSE(registeredItem().isEmpty());
}

TEST_F(KXTrayIconDesktopTest, TheDesktopReadsTheTotalFromTheTooltipAndTheIcon) {
    const QString item = registeredItem();
    ASSERT_FALSE(item.isEmpty());
    struct Case {
        std::int64_t total;
        QString tooltipEnd;
        bool badge;
    };
    // 250 shows as "99+". Zero comes last, after two totals with a badge, so it also proves that
    // the badge and the count are taken away again.
    for (const Case& c : std::vector<Case>{
             {12, "12 unread messages", true}, {250, "99+ unread messages", true}, {0, "VelaKX", false}}) {
        SCOPED_TRACE(c.total);
        tile.setUnreadTotal(c.total);
        // Lets updates queued by the new total run before the desktop reads.
        QCoreApplication::processEvents();

        // ToolTip: (icon name, pixmaps, title, text).
        const QVariant tip = kxTrayItemProperty(item, "ToolTip");
        ASSERT_TRUE(tip.canConvert<QDBusArgument>());
        const QDBusArgument tipArgument = tip.value<QDBusArgument>();
        QString iconName, title, text;
        tipArgument.beginStructure();
        tipArgument >> iconName;
        // The result is dropped, but the pixmaps must be read to reach the title and text behind
        // them.
        kxTrayReadPixmaps(tipArgument);
        tipArgument >> title >> text;
        tipArgument.endStructure();
        // The two are joined, so the words may stand at the end of either one.
        EXPECT_TRUE((title + text).endsWith(c.tooltipEnd)) << (title + "|" + text).toStdString();

        const QVariant pixmapsValue = kxTrayItemProperty(item, "IconPixmap");
        ASSERT_TRUE(pixmapsValue.canConvert<QDBusArgument>());
        const std::vector<KXTrayPixmap> pixmaps = kxTrayReadPixmaps(pixmapsValue.value<QDBusArgument>());
        ASSERT_FALSE(pixmaps.empty());
        // The icon may come in several sizes; the widest gives the badge the most pixels to
        // sample.
        const KXTrayPixmap& largest = *std::max_element(pixmaps.begin(), pixmaps.end(),
                                                        [](const auto& a, const auto& b) { return a.width < b.width; });
        ASSERT_GE(largest.width, 16);
        // Four bytes a pixel; this also keeps the index computed below inside the data.
        ASSERT_EQ(largest.argb.size(), largest.width * largest.height * 4);
        // The badge's corner, near the upper right.
        const int x = largest.width - largest.width / 8 - 1, y = largest.height / 8;
        // At 64 by 64 the point is x = 64 - 8 - 1 = 55, y = 8, so the offset is 4 * (8 * 64 + 55)
        // = 2268 bytes.
        const auto* bytes = reinterpret_cast<const uchar*>(largest.argb.constData()) + 4 * (y * largest.width + x);
        // The bytes are alpha, red, green, blue; read as a big-endian number they make a QRgb on a
        // host of either byte order.
        const QRgb pixel = qFromBigEndian<quint32>(bytes);
        // The badge is red there; without it the icon's own blue shows.
        if (c.badge) {
            EXPECT_GT(qRed(pixel), 200);
            EXPECT_LT(qBlue(pixel), 100);
        } else {
            EXPECT_GT(qBlue(pixel), 200);
        }
    }
}

TEST_F(KXTrayIconDesktopTest, AClickInTheExportedMenuChangesThePresence) {
    const QString item = registeredItem();
    ASSERT_FALSE(item.isEmpty());
    // The first main window: the presence items show.
    delegate->applicationShouldHandleReopen(false);
    ASSERT_TRUE(kxTrayWaitFor([&] { return !delegate->statusMenuHidden(); }));
    kxshelltest::StatusTestMainWindow* mainWindow = app->mainWindow;
    ASSERT_NE(mainWindow, nullptr);

    const QVariant menuPath = kxTrayItemProperty(item, "Menu");
    ASSERT_TRUE(menuPath.canConvert<QDBusObjectPath>());
    const QString path = menuPath.value<QDBusObjectPath>().path();
    // Asks for the tree from the root, id 0, to its full depth (-1), with an empty list for all
    // properties. The reply holds a revision first and the layout second, hence at(1).
    const QDBusMessage layout =
        kxTrayDesktopCall(item, path, "com.canonical.dbusmenu", "GetLayout", {0, -1, QStringList()});
    ASSERT_EQ(layout.type(), QDBusMessage::ReplyMessage) << layout.errorMessage().toStdString();
    std::map<QString, int> ids;
    kxTrayReadLayout(layout.arguments().at(1).value<QDBusArgument>(), ids);
    const QString busy = QString::fromStdString(kxText("busy"));
    // Checked before ids[busy] is used: for a missing label the map would insert 0, which is the
    // root's id.
    ASSERT_TRUE(ids.count(busy)) << "no busy item in the exported menu";

    // Event takes the id, the event's name, a variant with data and an unsigned timestamp; the
    // wrapped 0 and the 0u keep those types.
    const QDBusMessage clicked =
        kxTrayDesktopCall(item, path, "com.canonical.dbusmenu", "Event",
                          {ids[busy], QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    EXPECT_EQ(clicked.type(), QDBusMessage::ReplyMessage) << clicked.errorMessage().toStdString();
    // The reply may come before the delegate has acted, so the request is waited for. It must then
    // be the only one.
    EXPECT_TRUE(kxTrayWaitFor([&] { return !mainWindow->presenceRequests.empty(); }));
    EXPECT_EQ(mainWindow->presenceRequests, std::vector<std::uint64_t>{4});
    EXPECT_EQ(delegate->userKind(), 4u);
    EXPECT_EQ(delegate->statusMenuItemState(KXStatusMenuItem::Busy), 1);
    EXPECT_TRUE(tray->menu().itemAction(KXStatusMenuItem::Busy)->isChecked());
}

}  // namespace

// A main of its own, because the environment has to be complete before QApplication reads it. The
// display and buses are declared outside the inner block, so they outlive the application.
int main(int argc, char** argv) {
    // Listing the cases needs neither the display nor the buses.
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]).rfind("--gtest_list_tests", 0) == 0) {
            ::testing::InitGoogleTest(&argc, argv);
            return RUN_ALL_TESTS();
        }
    }
    kxtest::XvfbDisplay xvfb;
    if (!xvfb.start()) {
        std::cerr << xvfb.error() << '\n';
        return 1;
    }
    kxtest::PrivateBuses buses;
    // The watcher is started only if the buses came up, and a failure of either ends the run
    // before a test starts.
    if (!buses.start() || !buses.startMock(KX_STATUSNOTIFIERWATCHER_TEMPLATE, Bus::Session)) {
        std::cerr << buses.error() << '\n';
        return 1;
    }
    gKXTrayBuses = &buses;
    for (const auto& [name, value] : xvfb.environment()) setenv(name.c_str(), value.c_str(), 1);
    for (const auto& [name, value] : buses.environment()) setenv(name.c_str(), value.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The generic desktop: the icon travels as pixels, not as a file.
    unsetenv("XDG_CURRENT_DESKTOP");
    unsetenv("QT_QPA_PLATFORMTHEME");
    int status = 0;
    {
        QApplication application(argc, argv);
        KXQtMainLoop mainLoop;
        // Installed for the length of the run and taken out before mainLoop is destroyed at the
        // end of the block.
        platform::MainLoop::install(&mainLoop);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
        platform::MainLoop::uninstall(&mainLoop);
    }
    // Cleared while the buses still exist, so the pointer never dangles.
    gKXTrayBuses = nullptr;
    return status;
}
