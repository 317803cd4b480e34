// The main window tests run with a QCoreApplication (no display): the main loop
// and the controllers need Qt's event loop, the windows are replaced by fakes.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
