// A whole login against the fake service with a 10,000-item roster and
// stream compression on: SASL, compression, bind, session and the roster
// result, from connect to onConnect. Measures the client's own cost only:
// the thread's CPU time (the service runs in its own process), the peak of
// the heap the client holds (operator new, counted here) and the growth of
// the process's peak resident set (VmHWM, reset before each login).
#include "tests/support/fakeservice.h"
#include "tests/support/temphome.h"
#include "xmpp/client/client.h"
#include "xmpp/im/rostermanager.h"
#include "xmpp/stream/connectionlistener.h"
#include "xmpp/stream/connectiontcpclient.h"
#include "xmpp/xml/jid.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <new>
#include <string>

namespace {

constexpr int kRosterItems = 10000;

// Both counters are initialised at compile time, so they are ready even for allocations made by
// other static constructors.
std::atomic<size_t> g_liveBytes{0};
std::atomic<size_t> g_peakBytes{0};

void noteAllocation(void* p) {
    // Counts the usable size of the block, not the requested one, because operator delete can ask
    // for the same figure again. fetch_add returns the old total, hence the second addition: 1000
    // live bytes plus a block of 24 gives 1024.
    const size_t now = g_liveBytes.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
    size_t peak = g_peakBytes.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop ends either when this total is stored or when
    // another thread has stored one at least as high.
    while (now > peak && !g_peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

}  // namespace

// Counts the heap held through operator new; the pair below stays matched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    // A request for zero bytes must still return a distinct non-null pointer, so it becomes one
    // byte. Memory taken directly with malloc does not pass through here and is not counted.
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    noteAllocation(p);
    return p;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    // The size has to be read before the block is freed.
    g_liveBytes.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }
#pragma GCC diagnostic pop

namespace {

// Returns the number from a line such as "VmHWM:   5120 kB", here 5120, or -1 when the field is
// missing. The colon in the key prevents a match on a longer field name, and atol skips the blanks
// and stops at the unit.
long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) == 0) return std::atol(line.c_str() + key.size());
    }
    return -1;
}

// Sets VmHWM back to the current resident set.
void resetPeakRss() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
}

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// A roster as the service keeps it: names, groups with their order, and the
// service's own item attributes.
std::string rosterEntry() {
    static const char* const groups[] = {"R&D/Platform", "\xe7\xa0\x94\xe5\x8f\x91\xe9\x83\xa8/Core", "Sales",
                                         "Dept/Sub", "Friends"};
    static const char* const subscriptions[] = {"both", "to", "from", "both"};
    std::string r = "{\"user\": \"alice\", \"ver\": \"42\", \"items\": [";
    for (int i = 0; i < kRosterItems; ++i) {
        if (i) r += ',';
        // The moduli vary the entries: item 7 gets subscription "both" (7 % 4 = 3), itemtop 7 and
        // the group "Sales" (7 % 5 = 2) with order 2.
        r += "{\"jid\": \"u" + std::to_string(i) + "@" + xmpp::JID("a@localhost").server() +
             "\", \"name\": \"Contact " + std::to_string(i) + "\", \"subscription\": \"" + subscriptions[i % 4] +
             "\", \"attrs\": {\"itemtop\": \"" + std::to_string(i % 17) + "\"}, \"groups\": [{\"name\": \"" +
             groups[i % 5] + "\", \"itemtop\": " + std::to_string(i % 5) + "}]}";
    }
    return r + "]}";
}

class ConnectFlag : public xmpp::ConnectionListener {
public:
    void onConnect() override { connected = true; }
    void onDisconnect(xmpp::ConnectionError reason) override { disconnected = reason; }
    void onRealName(const std::string&) override {}
    bool onCertificate(const xmpp::CertificateInfo&) override { return true; }
    bool connected = false;
    // Zero means no disconnect was reported; the loop in login stops on any other value.
    int disconnected = 0;
};

kxtest::FakeService* g_service = nullptr;
TempFolder* g_configFolder = nullptr;

// The roster goes in through the service's configuration file: a control
// request line of that size is more than the control connection reads.
kxtest::FakeService& service() {
    // Started on first use, so a run whose filter excludes the benchmark starts no service. Main
    // stops and frees it together with the folder.
    if (!g_service) {
        g_configFolder = new TempFolder("bench_login");
        kxtest::FakeService::Options options;
        options.config = g_configFolder->path() + "/config.json";
        {
            // The inner block closes the stream, so the file is completely written before the
            // service starts and reads it.
            std::ofstream out(options.config);
            out << "{\"accounts\": [{\"user\": \"alice\", \"password\": \"secret\"}], \"rosters\": [" << rosterEntry()
                << "]}";
        }
        g_service = new kxtest::FakeService();
        if (!g_service->start(options)) {
            std::fprintf(stderr, "the fake service did not start: %s\n", g_service->stderrText().c_str());
            std::exit(1);
        }
    }
    return *g_service;
}

// From connect to onConnect (or failure); apart for profiling
// (callgrind --toggle-collect='*login*').
__attribute__((noinline)) std::unique_ptr<xmpp::Client> login(kxtest::FakeService& svc, ConnectFlag& flag) {
    auto client =
        std::make_unique<xmpp::Client>(xmpp::JID("alice@" + svc.domain() + "/desk"), "secret", svc.xmppPort());
    client->setConnection(
        new xmpp::ConnectionTCPClient(client.get(), client->logInstance(), "127.0.0.1", svc.xmppPort()));
    client->addConnectionListener(&flag);
    const bool ok = client->connect(false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Ends on onConnect, on a disconnect or after 60 seconds. The caller tells them apart by the
    // flag and gets the client still alive, so its heap can be measured.
    while (ok && !flag.connected && !flag.disconnected && std::chrono::steady_clock::now() < deadline)
        client->recv(100000);
    return client;
}

void BM_LoginRoster10k(benchmark::State& state) {
    // Starting the service and writing its roster happen before the loop, outside the measurement.
    kxtest::FakeService& svc = service();
    double cpu = 0, wall = 0, heapPeak = 0, rssPeak = 0, heapAfter = 0;
    size_t items = 0;
    bool checkedCompression = false;
    for (auto _ : state) {
        state.PauseTiming();
        // Returns free heap pages to the system; otherwise memory freed after the last login would
        // still sit in the resident set and hide this login's growth.
        malloc_trim(0);
        const size_t liveBefore = g_liveBytes.load();
        // The peak starts from what is live now, so subtracting liveBefore later leaves only this
        // login's share.
        g_peakBytes.store(liveBefore);
        resetPeakRss();
        const long rssBefore = statusKiB("VmRSS");
        state.ResumeTiming();

        const double cpuStart = threadCpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        // Declared before the client, which holds a pointer to it as its listener, so it is
        // destroyed after it.
        ConnectFlag flag;
        auto client = login(svc, flag);
        const double cpuEnd = threadCpuSeconds();
        const auto wallEnd = std::chrono::steady_clock::now();

        state.PauseTiming();
        // All figures are read before the checks below, whose own allocations would otherwise
        // count towards the login.
        const size_t peak = g_peakBytes.load();
        const size_t live = g_liveBytes.load();
        const long hwm = statusKiB("VmHWM");
        if (!flag.connected) {
            state.SkipWithError("no onConnect");
            break;
        }
        items = client->rosterManager() ? client->rosterManager()->roster().size() : 0;
        if (items != static_cast<size_t>(kRosterItems)) {
            state.SkipWithError("roster incomplete");
            break;
        }
        // Asked once, after the first login's figures are taken, while the session is still open
        // for the service to report.
        if (!checkedCompression) {
            checkedCompression = true;
            const std::string sessions = svc.control("{\"cmd\": \"sessions\"}");
            if (sessions.find("\"compressed\": true") == std::string::npos) {
                state.SkipWithError("the stream was not compressed");
                break;
            }
        }
        cpu += cpuEnd - cpuStart;
        wall += std::chrono::duration<double>(wallEnd - wallStart).count();
        heapPeak += double(peak - liveBefore);
        heapAfter += double(live - liveBefore);
        rssPeak += double(hwm - rssBefore);
        // The client is torn down while timing is paused, and its memory is gone before the next
        // iteration takes its baseline.
        client->disconnect(xmpp::ConnUserDisconnected);
        client.reset();
        state.ResumeTiming();
    }
    // The counters are averages per login. The resident set is summed in KiB, so 51200 over 5
    // logins becomes 10 MiB.
    const double n = double(state.iterations());
    state.counters["client_cpu_ms"] = cpu / n * 1e3;
    state.counters["wall_ms"] = wall / n * 1e3;
    state.counters["heap_peak_MiB"] = heapPeak / n / (1024.0 * 1024.0);
    state.counters["heap_at_onConnect_MiB"] = heapAfter / n / (1024.0 * 1024.0);
    state.counters["rss_peak_growth_MiB"] = rssPeak / n / 1024.0;
    state.counters["roster_items"] = double(items);
}

}  // namespace

// Real time is reported because a login also waits for the service; the client's own share is in
// the client_cpu_ms counter.
BENCHMARK(BM_LoginRoster10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(1);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Null when the benchmark was filtered out. The service is stopped before its folder is
    // deleted, since its configuration file lies in there.
    if (g_service) {
        g_service->stop();
        delete g_service;
    }
    delete g_configFolder;
    return 0;
}
