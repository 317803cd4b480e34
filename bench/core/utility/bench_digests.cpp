// fileMD5, fileSHA1 and fileSHA512 over a file in the page cache, beside
// coreutils' md5sum, sha1sum and sha512sum run as child processes on the
// same file (each run timed from its start to its exit). The goal: at least
// 0.9 of the tool's throughput; the program prints the ratios at the end.
//
// The file (1 GiB by default; --size_mib=N for another size) is written once
// in a private folder under $TMPDIR and read once to bring it into the page
// cache. Before timing, each digest is checked against its tool's answer.
//
//   bench_digests [--size_mib=N] [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/utility/kxutility.h"
#include "tests/support/temphome.h"

extern char** environ;

namespace {

struct Algorithm {
    const char* function;  // our function's name, the benchmark of ours
    const char* tool;      // the coreutils program
    std::optional<std::string> (*digest)(const std::string& path);
};

const Algorithm kAlgorithms[] = {
    {"fileMD5", "md5sum", &fileMD5},
    {"fileSHA1", "sha1sum", &fileSHA1},
    {"fileSHA512", "sha512sum", &fileSHA512},
};

std::string g_path;
std::int64_t g_size = 0;

// Runs the tool on the file and gives the first word it writes (the hex
// digest); nullopt when it cannot be started or fails.
std::optional<std::string> runTool(const char* tool, const std::string& path) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    char* const argv[] = {const_cast<char*>(tool), const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, tool, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text.substr(0, text.find_first_of(" \n"));
}

void BM_Ours(benchmark::State& state, const Algorithm* algorithm) {
    for (auto _ : state) {
        const std::optional<std::string> digest = algorithm->digest(g_path);
        if (!digest) state.SkipWithError("the digest failed");
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * g_size);
}

void BM_Tool(benchmark::State& state, const Algorithm* algorithm) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::optional<std::string> digest = runTool(algorithm->tool, g_path);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!digest) state.SkipWithError("the tool failed");
    }
    state.SetBytesProcessed(state.iterations() * g_size);
}

// Prints the console report and keeps each benchmark's throughput for the summary.
class DigestReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto rate = run.counters.find("bytes_per_second");
            if (!run.error_occurred && rate != run.counters.end())
                m_rates[run.run_name.function_name] = rate->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::optional<double> rate(const std::string& name) const {
        const auto found = m_rates.find(name);
        return found == m_rates.end() ? std::nullopt : std::optional<double>(found->second);
    }

private:
    std::map<std::string, double> m_rates;
};

bool writeTestFile(const std::string& path, std::int64_t size) {
    std::string block(1 << 20, '\0');
    std::mt19937_64 random(42);
    for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
        const std::uint64_t word = random();
        std::memcpy(block.data() + i, &word, 8);
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    bool ok = true;
    for (std::int64_t written = 0; ok && written < size; written += static_cast<std::int64_t>(block.size())) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(size - written, block.size()));
        ok = std::fwrite(block.data(), 1, n, file) == n;
    }
    return std::fclose(file) == 0 && ok;
}

void readOnce(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::vector<char> buffer(1 << 20);
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
}

// Takes --size_mib=N out of the arguments; nullopt when its value is not a positive number.
std::optional<std::int64_t> takeSizeOption(int& argc, char** argv) {
    std::int64_t mib = 1024;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--size_mib=", 0) == 0) {
            char* end = nullptr;
            mib = std::strtoll(argument.c_str() + 11, &end, 10);
            if (*end != '\0' || mib <= 0) return std::nullopt;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return mib << 20;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<std::int64_t> size = takeSizeOption(argc, argv);
    if (!size) {
        std::fprintf(stderr, "usage: %s [--size_mib=N] [benchmark flags]\n", argv[0]);
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    const TempFolder folder("bench-digests");
    g_path = folder.path() + "/data.bin";
    g_size = *size;
    const auto written = std::chrono::steady_clock::now();
    if (!writeTestFile(g_path, g_size)) {
        std::fprintf(stderr, "cannot write %s\n", g_path.c_str());
        return 1;
    }
    readOnce(g_path);
    std::fprintf(stderr, "file: %lld MiB in %s, written and read in %.1f s\n", static_cast<long long>(g_size >> 20),
                 g_path.c_str(), std::chrono::duration<double>(std::chrono::steady_clock::now() - written).count());

    for (const Algorithm& algorithm : kAlgorithms) {
        const std::optional<std::string> ours = algorithm.digest(g_path);
        const std::optional<std::string> tool = runTool(algorithm.tool, g_path);
        if (!ours || !tool || *ours != toUpperString(*tool)) {
            std::fprintf(stderr, "%s (%s) and %s (%s) differ\n", algorithm.function, ours.value_or("none").c_str(),
                         algorithm.tool, tool.value_or("none").c_str());
            return 1;
        }
        benchmark::RegisterBenchmark(algorithm.function, BM_Ours, &algorithm)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3)
            ->UseRealTime();
        benchmark::RegisterBenchmark(algorithm.tool, BM_Tool, &algorithm)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3)
            ->UseManualTime();
    }

    DigestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-11s %12s %12s %7s  goal >= 0.90\n", "digest", "ours MB/s", "tool MB/s", "ratio");
    for (const Algorithm& algorithm : kAlgorithms) {
        const std::optional<double> ours = reporter.rate(algorithm.function);
        const std::optional<double> tool = reporter.rate(algorithm.tool);
        if (!ours || !tool) continue;
        const double ratio = *ours / *tool;
        std::printf("%-11s %12.0f %12.0f %7.2f  %s\n", algorithm.function, *ours / 1e6, *tool / 1e6, ratio,
                    ratio >= 0.9 ? "met" : "NOT met");
    }
    benchmark::Shutdown();
    return 0;
}
