// The transfer window while transfers report: 20 sessions in the window
// (560 x 900, offscreen unless QT_QPA_PLATFORM says otherwise), on Qt's
// event loop with the application's main loop installed. Each transfer's
// reports come from a thread of its own through the main loop, as the
// offline-file engine's do, and go session -> row -> one repainted line.
//
//   BM_TwentyTransfersReporting  each transfer reports every `interval` ms
//                                for 3 s (the engine gathers its reports
//                                to one every 20 ms at most): main_cpu_pct
//                                (the main thread's CPU time over the wall
//                                time), reports_per_s, repaints (frames
//                                painted).
//   BM_ReportFlood               every transfer posts its next report as
//                                soon as its previous one ran (the engine's
//                                gate) for 1 s: reports_per_s, us_per_report
//                                (main-thread CPU per report).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QPainter>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "app/filetransfer/kxfiletransfersession.h"
#include "app/filetransfer/kxfiletransferwindowcontroller.h"
#include "app/filetransfer/kxfiletransferwindowcontroller_model.h"
#include "app/filetransfer/widgets/kxfiletransferwindow.h"
#include "app/storage/services/kxservicecenter.h"
#include "bench/app/main/mainbenchsupport.h"
#include "platform/userdefaults.h"
#include "tests/support/temphome.h"

namespace {

using kxmainbench::Clock;

constexpr int kKXTransferBenchCount = 20;
constexpr std::uint64_t kKXTransferBenchSize = 1ULL << 40;  // never reached

// A work whose reports the benchmark drives.
class KXTransferBenchWork : public KXFileTransferWork {
public:
    explicit KXTransferBenchWork(std::shared_ptr<Reports> reports) : m_reports(std::move(reports)) {}
    void start(Reports reports) override { *m_reports = std::move(reports); }
    void cancel() override {}

private:
    std::shared_ptr<Reports> m_reports;
};

// Counts the frames the table paints.
class KXTransferBenchPaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

struct KXTransferBench {
    KXTransferBench() {
        defaults = std::make_unique<platform::UserDefaults>(home.root() + "/config/kx.plist");
        center = std::make_unique<KXServiceCenter>(*defaults);
        center->setFileTransferList({});
        center->setFileTransferRecentList({});
        center->setFileTransferSessionList({});
        KXFiletransferWindowController::Environment env;
        env.serviceCenter = center.get();
        env.notificationCenter = &notes;
        controller = std::make_unique<KXFiletransferWindowController>(std::move(env));
        controller->loadData();
        window = std::make_unique<KXFileTransferWindowWidget>(*controller);
        window->resize(560, 900);
        window->tableView()->viewport()->installEventFilter(&paints);
        for (int n = 0; n < kKXTransferBenchCount; ++n) {
            auto transfer = std::make_shared<KXFileTransfer>();
            transfer->isUpload = n % 2 == 0;
            transfer->fileName = "file-" + std::to_string(n) + ".bin";
            transfer->filePacketSize = kKXTransferBenchSize;
            transfer->userName = "Bob";
            auto reports = std::make_shared<KXFileTransferWork::Reports>();
            auto session = std::make_shared<KXFileTransferOfflineSession>(
                transfer, std::make_unique<KXTransferBenchWork>(reports));
            controller->startFiletransfer(session);
            if (!transfer->isUpload) controller->mainAction(0);
            sessions.push_back(session);
            reportsOf.push_back(reports);
        }
        controller->showWindow();
        window->show();
        // The uploads start 0.5 s after they were listed.
        kxmainbench::spin([&] {
            for (const auto& s : sessions)
                if (s->status() != 2) return false;
            return true;
        });
    }

    TempHomeFolder home{"kx-bench-transferwindow"};
    platform::NotificationCenter notes;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<KXServiceCenter> center;
    std::unique_ptr<KXFiletransferWindowController> controller;
    std::unique_ptr<KXFileTransferWindowWidget> window;
    KXTransferBenchPaintCounter paints;
    std::vector<std::shared_ptr<KXFileTransferOfflineSession>> sessions;
    std::vector<std::shared_ptr<KXFileTransferWork::Reports>> reportsOf;
};

// One reporter per transfer: posts a report to the main loop every
// `interval` (or, with interval 0, as soon as the previous one ran) until
// told to stop.
struct KXTransferBenchReporters {
    KXTransferBenchReporters(KXTransferBench& bench, std::chrono::microseconds interval) {
        for (int n = 0; n < kKXTransferBenchCount; ++n) {
            threads.emplace_back([this, &bench, n, interval] {
                auto reports = bench.reportsOf[static_cast<std::size_t>(n)];
                std::uint64_t bytes = 0;
                auto outstanding = std::make_shared<std::atomic<bool>>(false);
                while (!stop.load()) {
                    if (interval.count() > 0)
                        std::this_thread::sleep_for(interval);
                    else if (outstanding->load()) {
                        std::this_thread::yield();
                        continue;
                    }
                    bytes += 65536;
                    outstanding->store(true);
                    platform::MainLoop::instance().post([counter = delivered, reports, bytes, outstanding] {
                        reports->progress(bytes, "12.5 MB/s");
                        ++*counter;
                        outstanding->store(false);
                    });
                }
            });
        }
    }
    ~KXTransferBenchReporters() {
        stop = true;
        for (auto& thread : threads) thread.join();
    }
    std::atomic<bool> stop{false};
    std::shared_ptr<std::atomic<long long>> delivered = std::make_shared<std::atomic<long long>>(0);
    std::vector<std::thread> threads;
};

// Qt's loop for the span, sleeping while there is nothing to do.
void runFor(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(span.count()), &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_TwentyTransfersReporting(benchmark::State& state) {
    KXTransferBench bench;
    const auto interval = std::chrono::milliseconds(state.range(0));
    for (auto _ : state) {
        const int paintsBefore = bench.paints.paints;
        const double cpuBefore = kxmainbench::threadCpuMs();
        const auto start = Clock::now();
        long long delivered = 0;
        {
            KXTransferBenchReporters reporters(bench, interval);
            runFor(std::chrono::seconds(3));
            delivered = reporters.delivered->load();
        }
        const double wallMs = kxmainbench::ms(Clock::now() - start);
        const double cpuMs = kxmainbench::threadCpuMs() - cpuBefore;
        state.counters["main_cpu_pct"] = 100.0 * cpuMs / wallMs;
        state.counters["reports_per_s"] = static_cast<double>(delivered) * 1000.0 / wallMs;
        state.counters["repaints"] = bench.paints.paints - paintsBefore;
    }
}

void BM_ReportFlood(benchmark::State& state) {
    KXTransferBench bench;
    for (auto _ : state) {
        const double cpuBefore = kxmainbench::threadCpuMs();
        const auto start = Clock::now();
        long long delivered = 0;
        {
            KXTransferBenchReporters reporters(bench, std::chrono::microseconds(0));
            runFor(std::chrono::seconds(1));
            delivered = reporters.delivered->load();
        }
        const double wallMs = kxmainbench::ms(Clock::now() - start);
        const double cpuMs = kxmainbench::threadCpuMs() - cpuBefore;
        state.counters["reports_per_s"] = static_cast<double>(delivered) * 1000.0 / wallMs;
        state.counters["us_per_report"] = delivered ? cpuMs * 1000.0 / static_cast<double>(delivered) : 0;
    }
}

// One line drawn by the delegate into an image: us_per_line.
void BM_PaintLine(benchmark::State& state) {
    KXTransferBench bench;
    KXFileTransferRowDelegate delegate(*bench.controller);
    QImage image(560, KXFileTransferRowLayout::kHeight, QImage::Format_ARGB32_Premultiplied);
    QStyleOptionViewItem option;
    option.rect = image.rect();
    option.font = bench.window->font();
    const QModelIndex index = bench.controller->model().index(0, 0);
    int lines = 0;
    for (auto _ : state) {
        QPainter painter(&image);
        for (int n = 0; n < 100; ++n) delegate.paint(&painter, option, index);
        lines += 100;
    }
    state.counters["us_per_line"] =
        benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_PaintLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TwentyTransfersReporting)->Arg(10)->Arg(20)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReportFlood)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) { return kxmainbench::runOffscreenOnMainLoop(argc, argv); }
