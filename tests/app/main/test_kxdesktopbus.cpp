// The private buses the desktop-integration tests run on, and the
// application's connections to them: a scripted login manager on the
// "system" bus is reached through KXDesktopBus and its signals arrive; a bus
// that is not there gives a disconnected connection, never a hang.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include "app/common/kxdesktopbus.h"
#include "tests/support/privatebuses.h"

namespace {

using Bus = kxtest::PrivateBuses::Bus;

// Keeps the arguments of the login manager's sleep signal in the order they arrive.
// QDBusConnection finds the slot by its signature text, which needs the meta-object that Q_OBJECT
// declares, so the file includes its own moc output at the end.
class KXSleepSignalCatcher : public QObject {
    Q_OBJECT
public slots:
    void prepareForSleep(bool start) { starts.push_back(start); }

public:
    std::vector<bool> starts;
};

TEST(KXDesktopBusTest, AMockedLoginManagerOnThePrivateSystemBusIsHeard) {
    kxtest::PrivateBuses buses;
    ASSERT_TRUE(buses.start()) << buses.error();
    ASSERT_TRUE(buses.startMock("logind", Bus::System)) << buses.error();
    KXDesktopBus::useAddresses(QString::fromStdString(buses.sessionAddress()),
                               QString::fromStdString(buses.systemAddress()));

    QDBusConnection system = KXDesktopBus::system();
    ASSERT_TRUE(system.isConnected());
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                       "org.freedesktop.login1.Manager", "ListSessions");
    // The call blocks until an answer comes; a reply, not an error, shows that the mock serves
    // this name and path before its signal is tried.
    EXPECT_EQ(system.call(call).type(), QDBusMessage::ReplyMessage);

    KXSleepSignalCatcher catcher;
    ASSERT_TRUE(system.connect("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                               "PrepareForSleep", &catcher, SLOT(prepareForSleep(bool))));
    ASSERT_TRUE(buses.emitSignal(Bus::System, "org.freedesktop.login1", "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", "PrepareForSleep", "b", "[<true>]"))
        << buses.error();
    QElapsedTimer waited;
    waited.start();
    // D-Bus signals reach the slot through the event loop, so it is run by hand, in passes of up
    // to 50 ms, until one arrives or 5 seconds have gone.
    while (catcher.starts.empty() && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(catcher.starts, std::vector<bool>{true});
    // The addresses hold for the whole process, so this test's are replaced before the next test
    // runs.
    KXDesktopBus::useAddresses({}, {});
}

TEST(KXDesktopBusTest, ABusThatIsNotThereGivesADisconnectedConnection) {
    // No socket exists at this path, so connecting fails at once.
    KXDesktopBus::useAddresses("unix:path=/nonexistent/kx-no-bus", "unix:path=/nonexistent/kx-no-bus");
    EXPECT_FALSE(KXDesktopBus::session().isConnected());
    EXPECT_FALSE(KXDesktopBus::system().isConnected());
    KXDesktopBus::useAddresses({}, {});
}

}  // namespace

#include "test_kxdesktopbus.moc"
