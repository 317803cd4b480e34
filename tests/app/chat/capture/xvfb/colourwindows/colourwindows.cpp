// A program of coloured windows for the capture tests on a private X
// display. Each argument "x,y,w,h,rrggbb[,flag]" shows one window of that
// colour at that place, in order (the last one in front); flags: "popup"
// (override-redirect), "nopid" (no _NET_WM_PID: its owner comes from
// WM_CLASS). Once every window is on screen and painted it writes
// "ready" and one window id per line, then runs until its standard input
// ends or has a line.
#include <QApplication>
#include <QPainter>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <X11/Xlib.h>

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <vector>

namespace {

class KXColourWindow : public QWidget {
public:
    KXColourWindow(QColor colour, Qt::WindowFlags flags) : QWidget(nullptr, flags), m_colour(colour) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    bool painted = false;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), m_colour);
        painted = true;
    }

private:
    QColor m_colour;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    std::vector<std::unique_ptr<KXColourWindow>> windows;
    for (int index = 1; index < argc; ++index) {
        const QStringList parts = QString::fromLocal8Bit(argv[index]).split(QLatin1Char(','));
        if (parts.size() < 5) {
            std::cerr << "colourwindows: x,y,w,h,rrggbb[,flag] expected, got " << argv[index] << '\n';
            return 2;
        }
        const QString flag = parts.size() > 5 ? parts[5] : QString();
        Qt::WindowFlags flags = Qt::Window;
        if (flag == QLatin1String("popup"))
            flags = Qt::Window | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint;
        auto window = std::make_unique<KXColourWindow>(QColor(QLatin1Char('#') + parts[4]), flags);
        window->setWindowTitle(QStringLiteral("colour %1").arg(index));
        window->setGeometry(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt());
        window->show();
        window->raise();
        if (flag == QLatin1String("nopid")) {
            auto* x11 = application.nativeInterface<QNativeInterface::QX11Application>();
            Display* display = x11 ? x11->display() : nullptr;
            if (display) {
                XDeleteProperty(display, window->winId(), XInternAtom(display, "_NET_WM_PID", False));
                XSync(display, False);
            }
        }
        windows.push_back(std::move(window));
    }
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        for (const auto& window : windows)
            if (!window->painted) return;
        check.stop();
        // A moment for the server to have the pixels.
        QTimer::singleShot(100, [&] {
            std::cout << "ready" << '\n';
            for (const auto& window : windows) std::cout << window->winId() << '\n';
            std::cout << std::flush;
        });
    });
    check.start(10);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
    return application.exec();
}
