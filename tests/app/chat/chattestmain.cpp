// The chat views' tests run with a QCoreApplication (no display): the
// main loop and the controllers need Qt's event loop, the windows are
// replaced by fakes.
#include <QCoreApplication>
#include <QtGlobal>

#include <gtest/gtest.h>

#include "app/chat/kxchatimagehelper.h"

int main(int argc, char** argv) {
    // The machine's own buses are never used.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kx-tests-have-no-session-bus");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kx-tests-have-no-system-bus");
    QCoreApplication application(argc, argv);
    // The log asks the core's picture worker for received pictures it shows
    // as placeholders; here nothing goes out unless a test asks to see it.
    KXChatPictureDownloads::shared().setQueue([](const KXChatPictureDownloads::Request&) {});
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
