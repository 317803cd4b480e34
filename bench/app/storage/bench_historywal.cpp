// How large the history's WAL grows while lines are stored: a flood of
// received lines (a busy spell after a reconnection) and a steady rate, each
// on a fresh history file, the WAL's size sampled every 5 ms. Reports the
// peak WAL, the WAL left when the last line is committed, and the rate the
// lines were committed at (the cost of copying the WAL back more often).
//
// Runs against the history store only (no service, no cipher), so the same
// source measures any version of the store.
#include <sys/stat.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "app/storage/kxchathistorystorage.h"
#include "tests/support/temphome.h"

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t walBytes(const std::string& path) {
    struct stat file {};
    return ::stat((path + "-wal").c_str(), &file) == 0 ? static_cast<std::int64_t>(file.st_size) : 0;
}

// The committed jobs, counted by the store's commit observer.
class Committed {
public:
    explicit Committed(KXCoreDataStorage& store) : m_store(store) {
        store.setCommitObserver([this](const std::vector<KXCoreDataStorage::JobId>& ids) {
            std::lock_guard lock(m_mutex);
            m_count += ids.size();
            m_changed.notify_all();
        });
    }
    ~Committed() { m_store.setCommitObserver({}); }
    bool waitFor(std::size_t count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::minutes(10), [&] { return m_count >= count; });
    }

private:
    KXCoreDataStorage& m_store;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_count = 0;
};

// The WAL's size every 5 ms while it lives; the largest seen.
class WalSampler {
public:
    explicit WalSampler(std::string path) : m_path(std::move(path)), m_thread([this] { run(); }) {}
    ~WalSampler() {
        m_stop = true;
        m_thread.join();
    }
    std::int64_t peak() const { return m_peak.load(); }

private:
    void run() {
        while (!m_stop) {
            m_peak = std::max(m_peak.load(), walBytes(m_path));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        m_peak = std::max(m_peak.load(), walBytes(m_path));
    }
    std::string m_path;
    std::atomic<bool> m_stop{false};
    std::atomic<std::int64_t> m_peak{0};
    std::thread m_thread;
};

KXChatHistoryRecord line(std::int64_t n) {
    KXChatHistoryRecord record;
    record.msgid = std::to_string(n * 7919 % 1000003);
    record.msgid += '-';
    record.msgid += std::to_string(n);
    record.jid = std::to_string(n % 20);
    record.jid += "@corp";
    record.date = platform::Date{700000000.0 + static_cast<double>(n)};
    record.content = "v1=" + std::string(160, static_cast<char>('a' + n % 26));
    record.senderName = "Colleague";
    return record;
}

// Args: lines, then lines a second (0: as fast as they come).
void BM_HistoryWalPeak(benchmark::State& state) {
    const auto lines = state.range(0);
    const auto rate = state.range(1);
    double walPeak = 0, walAfter = 0, rowsPerSecond = 0;
    for (auto _ : state) {
        TempFolder folder("kx-bench-historywal");
        auto history = KXChatHistoryStorage::openInFolder(folder.path());
        if (!history || !history->isAvailable()) {
            state.SkipWithError("the history does not open");
            return;
        }
        Committed committed(*history);
        const auto start = Clock::now();
        {
            WalSampler sampler(history->databasePath());
            for (std::int64_t n = 1; n <= lines; ++n) {
                history->insertInChatMessage(line(n));
                if (rate > 0) std::this_thread::sleep_until(start + std::chrono::microseconds(n * 1000000 / rate));
            }
            if (!committed.waitFor(static_cast<std::size_t>(lines))) {
                state.SkipWithError("the lines were not all committed");
                return;
            }
            walAfter = static_cast<double>(walBytes(history->databasePath()));
            walPeak = static_cast<double>(sampler.peak());
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        rowsPerSecond = static_cast<double>(lines) / seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["wal_peak_MiB"] = walPeak / (1024.0 * 1024.0);
    state.counters["wal_after_MiB"] = walAfter / (1024.0 * 1024.0);
    state.counters["rows_per_s"] = rowsPerSecond;
}
BENCHMARK(BM_HistoryWalPeak)
    ->Args({200000, 0})
    ->Args({6000, 100})
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
