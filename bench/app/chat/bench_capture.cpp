// The screen capture on a private 1920 x 1080 X display (Xvfb, started by
// this program before its QApplication) with 50 windows of another X client
// on it.
//
//   BM_CaptureStartToShown   capture() to the capture window's first paint:
//                            screenshot, window list, dimmed backdrop,
//                            the window shown and painted: p50_ms, p99_ms,
//                            max_ms.
//   BM_HoverOver50Windows    one pointer move over the shown capture window
//                            (the window under it found among 50 and the
//                            highlight repainted): p50_ms, p99_ms, max_ms
//                            per move.
//   BM_GrabScreenOnly        the peer: QScreen::grabWindow(0) of the whole
//                            screen alone: p50_ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <vector>

#include "app/chat/kxscreencaptureontroller.h"
#include "app/chat/widgets/kxscreencapturedesktop.h"
#include "app/shell/kxqtmainloop.h"
#include "platform/mainloop.h"
#include "tests/support/qtspin.h"
#include "tests/support/xvfbdisplay.h"

// Xlib after Qt: its macros must not reach Qt's headers.
#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;

double kxCaptureBenchMs(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

void kxCaptureBenchReport(benchmark::State& state, std::vector<double> samples) {
    // Without samples no counters are set; the index arithmetic and back() below need at least
    // one.
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    // The index is q times the count, cut to a whole number and held to the last sample. With 30
    // samples p50 is index 15, the 16th smallest, and p99 is index 29 (from 29.7), which is also
    // the maximum.
    auto at = [&](double q) { return samples[std::min(samples.size() - 1, std::size_t(q * samples.size()))]; };
    state.counters["p50_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = samples.back();
}

// The first paint of the capture window.
class KXCaptureBenchPaintWatch : public QObject {
public:
    bool painted = false;
    // Installed on the application object, so it sees the events of other objects and picks the
    // window by its object name. It runs before the widget handles the paint: the flag means the
    // paint has been delivered, not that it has finished. Returning false lets the event go on to
    // the widget.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->objectName() == QLatin1String("KXScreenCaptureWindow"))
            painted = true;
        return false;
    }
};

// 50 windows of another client, 240 x 160, in a grid over the screen.
class KXCaptureBenchWindows {
public:
    bool open() {
        m_display = XOpenDisplay(nullptr);
        if (!m_display) return false;
        const int screen = DefaultScreen(m_display);
        for (int index = 0; index < 50; ++index) {
            // Ten columns by five rows: index 49 lands at x = 20 + 9 * 188 = 1712, y = 20 + 4 *
            // 210 = 860. Neighbours in a row overlap by 52 pixels, while the rows are 50 pixels
            // apart.
            const int x = 20 + (index % 10) * 188, y = 20 + (index / 10) * 210;
            const unsigned long colour = 0x203040 + 0x030507 * static_cast<unsigned long>(index);
            Window window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), x, y, 240, 160, 0, 0, colour);
            XMapWindow(m_display, window);
        }
        // Xlib queues requests; this sends them and waits until the server has handled them, so
        // the windows exist before a capture looks for them.
        XSync(m_display, False);
        return true;
    }
    ~KXCaptureBenchWindows() {
        // Closing the connection also destroys the windows made on it, so this object has to
        // outlive the benchmarks.
        if (m_display) XCloseDisplay(m_display);
    }

private:
    Display* m_display = nullptr;
};

struct KXCaptureBenchSetup {
    KXScreenCaptureontroller controller;
    std::unique_ptr<KXScreenCaptureDesktopX11> desktop;
    KXCaptureBenchSetup() {
        // The desktop needs the controller's tool bar, so the controller is the first member and
        // already built here.
        desktop = std::make_unique<KXScreenCaptureDesktopX11>(controller.snipToolBar());
        controller.setEnvironment({desktop.get(), nullptr});
    }
    ~KXCaptureBenchSetup() {
        // The controller is given an empty environment before the desktop goes, as it was handed
        // only a raw pointer to it.
        controller.setEnvironment({});
        desktop.reset();
    }
};

void kxCaptureBenchSettle() {
    // Handling one batch of events can post more, such as a repaint or a deferred delete; several
    // rounds let such follow-ups run.
    for (int n = 0; n < 5; ++n) QApplication::processEvents();
}

void BM_CaptureStartToShown(benchmark::State& state) {
    KXCaptureBenchSetup setup;
    KXCaptureBenchPaintWatch watch;
    qApp->installEventFilter(&watch);
    std::vector<double> samples;
    for (auto _ : state) {
        // Cleared before capture(), or the paint of the previous round would end the wait at once.
        watch.painted = false;
        const auto start = Clock::now();
        setup.controller.capture([](const QImage&) {});
        if (!kxtest::spinQtUntil([&] { return watch.painted; }, std::chrono::seconds(5),
                                 std::chrono::milliseconds(0))) {
            state.SkipWithError("the capture window was not painted");
            break;
        }
        samples.push_back(kxCaptureBenchMs(Clock::now() - start));
        // Closing the window comes after the sample is taken, so the counters leave it out, though
        // the library's own iteration time includes it. Settling keeps leftover events out of the
        // next sample.
        setup.controller.cancelCapture();
        kxCaptureBenchSettle();
    }
    qApp->removeEventFilter(&watch);
    kxCaptureBenchReport(state, std::move(samples));
}
BENCHMARK(BM_CaptureStartToShown)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_HoverOver50Windows(benchmark::State& state) {
    KXCaptureBenchSetup setup;
    // The capture is opened once, outside the loop, so the samples hold only pointer moves.
    setup.controller.capture([](const QImage&) {});
    kxCaptureBenchSettle();
    QWidget* window = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("KXScreenCaptureWindow") && widget->isVisible()) window = widget;
    if (!window) {
        state.SkipWithError("no capture window");
        return;
    }
    std::vector<double> samples;
    int step = 0;
    for (auto _ : state) {
        // From window to window along the grid, and over the gaps.
        const QPointF at(30 + (step * 97) % 1880, 30 + (step * 61) % 1040);
        // The strides 97 and 61 wrap separately: step 1 gives (127, 91), step 20 gives (90, 210).
        // Points stay within x 30 to 1909 and y 30 to 1069, on the screen, and are the same in
        // each run.
        ++step;
        const auto start = Clock::now();
        // The event is made here and sent straight to the window, so no X server round trip for
        // the pointer is timed. The same point serves as local and global position, which agree
        // for a window at the screen's origin.
        QMouseEvent move(QEvent::MouseMove, at, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(window, &move);
        // The repaint the move asked for.
        QApplication::processEvents();
        samples.push_back(kxCaptureBenchMs(Clock::now() - start));
    }
    // Read before cancelCapture(), while the capture window is still up; it shows how many windows
    // the moves were searched among.
    state.counters["windows"] = static_cast<double>(setup.controller.myWindow()->windowList().size());
    setup.controller.cancelCapture();
    kxCaptureBenchSettle();
    kxCaptureBenchReport(state, std::move(samples));
}
BENCHMARK(BM_HoverOver50Windows)->Unit(benchmark::kMillisecond)->Iterations(500);

void BM_GrabScreenOnly(benchmark::State& state) {
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        QPixmap grab = QGuiApplication::primaryScreen()->grabWindow(0);
        // Keeps the compiler from dropping a result that nothing else reads.
        benchmark::DoNotOptimize(grab);
        samples.push_back(kxCaptureBenchMs(Clock::now() - start));
    }
    kxCaptureBenchReport(state, std::move(samples));
}
BENCHMARK(BM_GrabScreenOnly)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
    // Declared first so that it is destroyed last, after the clients connected to it.
    kxtest::XvfbDisplay xvfb;
    kxtest::XvfbDisplay::Options options;
    options.width = 1920;
    options.height = 1080;
    if (!xvfb.start(options)) {
        std::cerr << xvfb.error() << '\n';
        return 1;
    }
    // Must come before XOpenDisplay(nullptr) and QApplication, as both find their display through
    // the environment.
    for (const auto& [name, value] : xvfb.environment()) ::setenv(name.c_str(), value.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    KXCaptureBenchWindows windows;
    if (!windows.open()) {
        std::cerr << "cannot open the display for the windows\n";
        return 1;
    }
    int status = 0;
    {
        // The inner scope ends the application, and with it Qt's X connection, while the server
        // and the other client's windows still exist.
        QApplication application(argc, argv);
        KXQtMainLoop loop;
        // Installed before a benchmark runs and uninstalled before loop leaves the scope, so no
        // pointer to a dead loop stays behind.
        platform::MainLoop::install(&loop);
        // QApplication has by now taken its own options out of argv and the library takes its own
        // here; whatever is left over is reported as unrecognised and nothing runs.
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
            status = 1;
        } else {
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
        }
        platform::MainLoop::uninstall(&loop);
    }
    return status;
}
