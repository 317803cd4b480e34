// The start-up benchmark's peer: the smallest Qt Widgets program, one empty
// top-level window. With KX_REPORT_FIRST_PAINT=1 it writes "first-paint" on
// its standard output once the window's first paint has been handled, as kx
// does for its login window.
#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

class MinimalWidgetFirstPaint final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QMetaObject::invokeMethod(
                qApp,
                [] {
                    std::fputs("first-paint\n", stdout);
                    std::fflush(stdout);
                },
                Qt::QueuedConnection);
        }
        return false;
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.resize(280, 400);
    MinimalWidgetFirstPaint firstPaint;
    const char* report = std::getenv("KX_REPORT_FIRST_PAINT");
    if (report && std::strcmp(report, "1") == 0) window.installEventFilter(&firstPaint);
    window.show();
    return QApplication::exec();
}
