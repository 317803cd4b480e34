// The main window's widget tests run with a QApplication on the offscreen platform
// (no display needed) unless the environment names another one.
#include <QApplication>
#include <QtGlobal>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The machine's own buses are never used: a banner, a tray icon or a
    // scripted service reaches only the private buses a test starts.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kx-tests-have-no-session-bus");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kx-tests-have-no-system-bus");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
