// Saves the whole screen of the display it runs on as FOLDER/NAME.png and
// prints "<path> <width>x<height> <pixels that are not black>" (the tests'
// display has a black root window, so the last number counts what windows
// drew). Exits 1 when nothing could be saved.
#include <QGuiApplication>
#include <QImage>
#include <cstdio>

#include "tests/support/screenshot.h"

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FOLDER NAME\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication application(argc, argv);
    const std::string path = kxtest::saveScreenCapture(argv[1], argv[2]);
    if (path.empty()) {
        std::fprintf(stderr, "no screen capture\n");
        return 1;
    }
    const QImage image(QString::fromStdString(path));
    long long painted = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xffffff) != 0) ++painted;
    std::printf("%s %dx%d %lld\n", path.c_str(), image.width(), image.height(), painted);
    return 0;
}
