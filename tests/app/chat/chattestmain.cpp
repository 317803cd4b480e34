// The chat views' tests run with a QCoreApplication (no display): the
// main loop and the controllers need Qt's event loop, the windows are
// replaced by fakes.
#include <QCoreApplication>
#include <QtGlobal>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // The machine's own buses are never used.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kx-tests-have-no-session-bus");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kx-tests-have-no-system-bus");
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
