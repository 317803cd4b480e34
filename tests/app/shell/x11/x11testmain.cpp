// The X11 hot-key tests run with a QApplication on a private Xvfb display
// started here, before the application connects to it.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "tests/support/xvfbdisplay.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int index = 1; index < argc; ++index)
        if (std::strcmp(argv[index], "--gtest_list_tests") == 0) return RUN_ALL_TESTS();
    kxtest::XvfbDisplay xvfb;
    if (!xvfb.start()) {
        std::cerr << xvfb.error() << '\n';
        return 1;
    }
    for (const auto& [name, value] : xvfb.environment()) setenv(name.c_str(), value.c_str(), 1);
    // No session bus unless the caller gives one: with none named, the bus
    // library starts a session bus for the display, and it outlives the
    // test program.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kx-test-no-session-bus", 0);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    int status = 0;
    {
        QApplication application(argc, argv);
        status = RUN_ALL_TESTS();
    }
    return status;
}
