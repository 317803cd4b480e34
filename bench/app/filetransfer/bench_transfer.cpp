// The offline-file engine on loopback against a small offline-file server in
// this program, with curl's command line (a child process) moving the same
// bytes beside it.
//
// Sizes: KX_BENCH_TRANSFER_MIB (default 1024) is the single-file size, twice
// it the "big" runs that also give the peak resident growth; KX_BENCH_SCALE
// (default 1) multiplies the packets' file counts. CI only builds this
// program; run it by hand, e.g. KX_BENCH_TRANSFER_MIB=64 for a quick look.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/filetransfer/kxdownloadsession.h"
#include "app/filetransfer/kxfilemanager.h"
#include "app/filetransfer/kxfilepacket.h"
#include "app/filetransfer/kxuploadsession.h"
#include "app/storage/services/kxfiletransfer.h"
#include "platform/testmainloop.h"
#include "tests/app/filetransfer/offlinefileserver.h"
#include "tests/support/temphome.h"

// Measures uploads and downloads of single files and folder packets, plus content identity,
// resuming, and the main thread's load under twenty downloads. Inputs are built once in a shared
// temporary folder and reused across benchmarks, while each transfer benchmark starts its own
// loopback server. Our sessions need a main loop installed before they are created, and that loop
// is then run until the session is final. The curl and md5sum counterparts run as child processes
// on the same data, so their times include process start. Sizes come from the environment during
// static initialisation, before the benchmarks are registered.
extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kMiB = 1024 * 1024;

// Unset or empty gives 1024. Text that does not start with a number gives 0, because strtoull
// reports no conversion that way.
std::uint64_t benchMiB() {
    const char* text = std::getenv("KX_BENCH_TRANSFER_MIB");
    return text && *text ? std::strtoull(text, nullptr, 10) : 1024;
}

// Fractions are allowed: 0.5 turns a run of 1000 files into 500. Only the packet benchmarks use
// this factor, and they truncate the product to a whole count.
double benchScale() {
    const char* text = std::getenv("KX_BENCH_SCALE");
    return text && *text ? std::strtod(text, nullptr) : 1.0;
}

// One folder for the program's files, removed at its end.
TempFolder& benchFolder() {
    // Built on first use and kept until the program exits, so the paths handed out stay valid
    // across all benchmarks.
    static TempFolder folder("kx-bench-transfer");
    return folder;
}

// A file of `size` bytes, made once per size.
std::string benchFile(std::uint64_t size) {
    const std::string path = benchFolder().path() + "/data-" + std::to_string(size) + ".bin";
    // The size check matters as well as the name: a file left short by an interrupted write is
    // made again instead of being reused.
    if (fs::exists(path) && fs::file_size(path) == size) return path;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string block(kMiB, '\0');
    for (std::uint64_t done = 0, n = 0; done < size; ++n) {
        // Touches one byte in each 4096. As i is a multiple of 4096 it does not alter the low
        // byte, so the mark is n modulo 256: block 3 carries 3s, and block 256 equals block 0.
        for (std::size_t i = 0; i < block.size(); i += 4096) block[i] = static_cast<char>(n + i);
        // Cuts the last block to fit: a 204,800-byte file takes one pass that writes 204,800 bytes
        // of the 1 MiB block.
        const std::uint64_t take = std::min<std::uint64_t>(block.size(), size - done);
        out.write(block.data(), static_cast<std::streamsize>(take));
        done += take;
    }
    return path;
}

// A folder of `count` files of `size` bytes, made once.
std::string benchPacketFolder(std::uint64_t count, std::uint64_t size) {
    const std::string path = benchFolder().path() + "/tree-" + std::to_string(count) + "x" + std::to_string(size);
    // Only the folder's presence is tested, not its contents, so a changed layout needs a changed
    // name. A count of 0 would create no folder at all, which is why callers pass at least 1.
    if (fs::exists(path)) return path;
    std::string content(size, 'p');
    for (std::uint64_t i = 0; i < count; ++i) {
        // Spreads the files a hundred to a subfolder, so file 250 becomes d2/f250 and no single
        // directory grows very large.
        const std::string sub = path + "/d" + std::to_string(i / 100);
        fs::create_directories(sub);
        // Varies the first byte with the index so that neighbouring files differ. This needs a
        // size of at least 1.
        content[0] = static_cast<char>(i);
        std::ofstream(sub + "/f" + std::to_string(i), std::ios::binary)
            .write(content.data(), static_cast<std::streamsize>(size));
    }
    return path;
}

// The packet stream of a folder as a file (what a peer's upload left on the server).
std::string benchPacketStream(const std::string& folder, std::uint64_t& length) {
    const std::string path = folder + ".packet";
    // The leaves are listed even when the stream already exists. The stream is each leaf's header
    // followed directly by its bytes, and the header of the final leaf carries the last-entry
    // flag.
    const auto leaves = KXFileManager::leavesWithPath(folder);
    const std::string own = fs::path(folder).filename().string();
    if (!fs::exists(path)) {
        std::ofstream out(path, std::ios::binary);
        for (std::size_t i = 0; i < leaves.size(); ++i) {
            out << KXFilePacket::makeEntryHeader(own + "/" + leaves[i].relativePath, leaves[i].isFolder, leaves[i].size,
                                                 i + 1 == leaves.size());
            std::ifstream in(folder + "/" + leaves[i].relativePath, std::ios::binary);
            // Files must not be empty here: inserting a stream buffer that yields no characters
            // sets failbit on out, and later entries would then not be written. The packet runs
            // use files of 1 KiB or more.
            out << in.rdbuf();
        }
    }
    // Measured from the finished file, so it counts headers as well as contents. The download uses
    // it as the packet's size.
    length = fs::file_size(path);
    return path;
}

// Resident set: the peak since the last reset, and the reset.
long long benchPeakKiB() {
    // VmHWM is the kernel's high-water mark of resident memory in kB. The number is read from just
    // after the six-character label, as atoll skips the blanks and stops at the unit. 0 means the
    // line was not found.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
    return 0;
}
// The current resident size, read the same way. It is the baseline that is subtracted from the
// peak.
long long benchRssKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
    return 0;
}
// Writing 5 to clear_refs makes Linux reset the high-water mark to the present resident size.
// Without it, the peak of an earlier, larger benchmark would hide the growth of this one.
void benchResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Runs a child to its end; its exit status.
int benchRun(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The pointers borrow from argv, which outlives the child's start. The list must end in a null
    // pointer, added below.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // Looks the program up on PATH and passes the arguments without a shell, so the bare * given
    // to curl's --noproxy is not expanded.
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives -1, the same as one that could not be started, so callers
    // need only test for 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::shared_ptr<KXFileTransfer> benchUploadOf(const std::string& path) {
    auto transfer = std::make_shared<KXFileTransfer>();
    transfer->isUpload = true;
    transfer->files = {path};
    // Must run before the transfer is used: callers dereference fileID and read filePacketSize,
    // and neither is set by the lines above.
    KXFileManager::getfileidWithFileTransfer(*transfer);
    return transfer;
}

kxtest::OfflineFileServer::Knobs benchDiscard() {
    kxtest::OfflineFileServer::Knobs knobs;
    // The server shares this process, so upload data it kept in memory would count towards the
    // resident growth being measured.
    knobs.discardUploads = true;
    return knobs;
}

// Uploads with our session; the figures go to `state`.
void benchOurUpload(benchmark::State& state, const std::string& path) {
    // The server is on loopback, and a proxy set in the environment could otherwise take the
    // requests elsewhere.
    KXHTTPClient::setEnvironmentProxyAllowed(false);
    kxtest::OfflineFileServer server;
    server.setKnobs(benchDiscard());
    auto transfer = benchUploadOf(path);
    long long growth = 0;
    for (auto _ : state) {
        // Set again in each pass because the server outlives the loop: what the previous upload
        // left under this ID would otherwise carry over into the next one.
        server.setHeld(*transfer->fileID, "");
        platform::TestMainLoop loop;
        // The scope comes before the session and is therefore destroyed after it, so the loop
        // stays installed for the session's whole life.
        platform::TestMainLoop::Scope scope(loop);
        const long long before = benchRssKiB();
        benchResetPeak();
        KXUploadSession session(transfer, {"127.0.0.1", server.portText(), server.password()});
        session.start();
        loop.runUntil([&] { return session.isFinal(); }, std::chrono::hours(1));
        // Keeps the largest growth over all passes. Starting from 0, it never reports a negative
        // figure.
        growth = std::max(growth, benchPeakKiB() - before);
        // Final does not mean successful, and the wait also ends after an hour, so the status
        // decides whether the figures count.
        if (session.status() != KXTransferEngineComplete) state.SkipWithError(session.failureReason().c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * transfer->filePacketSize));
    state.counters["peak_growth_MiB"] = static_cast<double>(growth) / 1024.0;
}

// Serves a prepared stream and downloads it with our session. For a folder, stream is the packet
// file and size its full length with headers; for a single file it is the plain data.
void benchOurDownload(benchmark::State& state, const std::string& stream, std::uint64_t size, bool isDir) {
    KXHTTPClient::setEnvironmentProxyAllowed(false);
    kxtest::OfflineFileServer server;
    server.serveFile("bench", stream);
    long long growth = 0;
    for (auto _ : state) {
        const std::string into = benchFolder().path() + "/Downloads";
        // Clears the previous pass's result so that each download starts with no files of the same
        // name in place.
        fs::remove_all(into);
        auto transfer = std::make_shared<KXFileTransfer>();
        transfer->fileID = "bench";
        transfer->fileName = isDir ? "tree" : "file.bin";
        transfer->filePacketSize = size;
        transfer->isDir = isDir;
        transfer->urlString = "http://127.0.0.1:" + server.portText() +
                              "/?ver=1&check=" + kxtest::OfflineFileServer::checkFor("bench", server.password()) +
                              "&fid=bench";
        platform::TestMainLoop loop;
        platform::TestMainLoop::Scope scope(loop);
        const long long before = benchRssKiB();
        benchResetPeak();
        KXDownloadSession session(transfer, {into, ""});
        session.start();
        loop.runUntil([&] { return session.isFinal(); }, std::chrono::hours(1));
        growth = std::max(growth, benchPeakKiB() - before);
        if (session.status() != KXTransferEngineComplete) state.SkipWithError(session.failureReason().c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.counters["peak_growth_MiB"] = static_cast<double>(growth) / 1024.0;
}

// ---- single files ----

void BM_UploadFile(benchmark::State& state) { benchOurUpload(state, benchFile(state.range(0) * kMiB)); }

// curl sending the same 204,800-byte requests over one connection (--next).
void BM_UploadFileCurlPieces(benchmark::State& state) {
    const std::uint64_t size = state.range(0) * kMiB;
    kxtest::OfflineFileServer server;
    server.setKnobs(benchDiscard());
    const std::string piece = benchFile(KXUploadSession::kPieceLength);
    // With 1024 MiB there are 5242 full pieces and a tail of 180,224 bytes. When the size divides
    // evenly, as 25 MiB does into 128 pieces, the tail is never referred to.
    const std::string tail =
        size % KXUploadSession::kPieceLength ? benchFile(size % KXUploadSession::kPieceLength) : "";
    const std::string config = benchFolder().path() + "/pieces.curl";
    {
        // The inner block closes the stream, so the whole configuration is on disk before curl
        // reads it.
        std::ofstream out(config);
        const std::string base = "http://127.0.0.1:" + server.portText() +
                                 "/?ver=1&check=" + kxtest::OfflineFileServer::checkFor("curl", server.password()) +
                                 "&fid=curl&fsize=" + std::to_string(size) + "&range=";
        for (std::uint64_t at = 0; at < size; at += KXUploadSession::kPieceLength) {
            // Separates the requests. Options such as the headers and the output do not carry over
            // a next, so every section states them again.
            if (at) out << "next\n";
            // Strictly less: a final piece of exactly full length still uses the piece file.
            const bool last = size - at < KXUploadSession::kPieceLength;
            out << "url = \"" << base << at << "\"\n"
                << "data-binary = \"@" << (last ? tail : piece) << "\"\n"
                << "header = \"Expect:\"\nheader = \"Content-Type: application/octet-stream\"\n"
                << "output = \"/dev/null\"\nsilent\n";
        }
    }
    for (auto _ : state) {
        server.setHeld("curl", "");
        if (benchRun({"curl", "--noproxy", "*", "-K", config}) != 0) state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// curl sending the whole file in one POST.
void BM_UploadFileCurlWhole(benchmark::State& state) {
    const std::uint64_t size = state.range(0) * kMiB;
    const std::string path = benchFile(size);
    kxtest::OfflineFileServer server;
    server.setKnobs(benchDiscard());
    const std::string url = "http://127.0.0.1:" + server.portText() +
                            "/?ver=1&check=" + kxtest::OfflineFileServer::checkFor("curl", server.password()) +
                            "&fid=curl&fsize=" + std::to_string(size) + "&range=0";
    for (auto _ : state) {
        server.setHeld("curl", "");
        // -T streams the file from disk, where --data-binary would first load all of it into
        // memory; -X POST replaces the PUT that -T implies. The bare Expect: header stops curl
        // from waiting for a 100 Continue reply.
        if (benchRun({"curl", "-s", "--noproxy", "*", "-o", "/dev/null", "-X", "POST", "-H", "Expect:", "-T", path,
                      url}) != 0)
            state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_DownloadFile(benchmark::State& state) {
    const std::uint64_t size = state.range(0) * kMiB;
    benchOurDownload(state, benchFile(size), size, false);
}

void BM_DownloadFileCurl(benchmark::State& state) {
    const std::uint64_t size = state.range(0) * kMiB;
    kxtest::OfflineFileServer server;
    server.serveFile("bench", benchFile(size));
    const std::string url = "http://127.0.0.1:" + server.portText() +
                            "/?ver=1&check=" + kxtest::OfflineFileServer::checkFor("bench", server.password()) +
                            "&fid=bench";
    const std::string into = benchFolder().path() + "/curl-download.bin";
    for (auto _ : state) {
        // Removing the earlier output makes each pass write a new file instead of overwriting one.
        fs::remove(into);
        if (benchRun({"curl", "-s", "--noproxy", "*", "-o", into, url}) != 0) state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// ---- packets: per-entry overhead both ways ----

void BM_UploadPacket(benchmark::State& state) {
    const auto count = static_cast<std::uint64_t>(state.range(0) * benchScale());
    const auto size = static_cast<std::uint64_t>(state.range(1));
    // The tree is built before the timed loop starts, and a scale that truncates the count to 0
    // still gives one file to send.
    benchOurUpload(state, benchPacketFolder(std::max<std::uint64_t>(1, count), size));
    state.counters["entries"] = static_cast<double>(count);
    // An inverted rate is time per entry: 1000 entries in 2 s are 500 per second, shown as 2 ms
    // each.
    state.counters["per_entry"] = benchmark::Counter(static_cast<double>(count * state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DownloadPacket(benchmark::State& state) {
    const auto count = static_cast<std::uint64_t>(state.range(0) * benchScale());
    const auto size = static_cast<std::uint64_t>(state.range(1));
    std::uint64_t length = 0;
    // Both the tree and its packet stream are prepared outside the timed loop. The length filled
    // in here becomes the size the download expects.
    const std::string stream = benchPacketStream(benchPacketFolder(std::max<std::uint64_t>(1, count), size), length);
    benchOurDownload(state, stream, length, true);
    state.counters["entries"] = static_cast<double>(count);
    state.counters["per_entry"] = benchmark::Counter(static_cast<double>(count * state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---- identity and resend ----

void BM_ContentID(benchmark::State& state) {
    const std::string path = benchFile(state.range(0) * kMiB);
    // DoNotOptimize keeps the otherwise unused result from being dropped by the compiler.
    for (auto _ : state) benchmark::DoNotOptimize(KXFileManager::getFileID(path));
}

void BM_Md5sumWhole(benchmark::State& state) {
    const std::string path = benchFile(state.range(0) * kMiB);
    // A shell is needed for the redirection, and its start is part of the time. The single quotes
    // protect blanks in the path.
    for (auto _ : state)
        if (benchRun({"sh", "-c", "md5sum '" + path + "' > /dev/null"}) != 0) state.SkipWithError("md5sum failed");
}

// A resend of a file the server holds half of: bytes on the wire and time.
void BM_ResendAtHalf(benchmark::State& state) {
    const std::uint64_t size = state.range(0) * kMiB;
    const std::string path = benchFile(size);
    KXHTTPClient::setEnvironmentProxyAllowed(false);
    kxtest::OfflineFileServer server;
    server.setKnobs(benchDiscard());
    auto transfer = benchUploadOf(path);
    std::uint64_t wire = 0;
    for (auto _ : state) {
        // Only the second upload is timed; bringing the server to the half-way state is
        // preparation.
        state.PauseTiming();
        server.setHeld(*transfer->fileID, "");
        // The discarding server counts what it holds; half of it is there.
        {
            // This loop and its session end with the inner block, before the loop of the timed
            // upload is installed.
            platform::TestMainLoop loop;
            platform::TestMainLoop::Scope scope(loop);
            kxtest::OfflineFileServer::Knobs knobs = benchDiscard();
            // Makes the server close the connection midway, at 536,870,912 bytes for a 1024 MiB
            // file. The first session is thus expected to fail, and its status is not checked.
            knobs.closeAfterBytes = size / 2;
            server.setKnobs(knobs);
            KXUploadSession first(transfer, {"127.0.0.1", server.portText(), server.password()});
            first.start();
            loop.runUntil([&] { return first.isFinal(); }, std::chrono::hours(1));
            // The cut-off must be lifted here, or it would still apply to the timed upload.
            server.setKnobs(benchDiscard());
        }
        // Taken after the first upload, so the difference below covers the resend alone.
        const std::uint64_t before = server.bodyBytesReceived();
        state.ResumeTiming();
        platform::TestMainLoop loop;
        platform::TestMainLoop::Scope scope(loop);
        KXUploadSession again(transfer, {"127.0.0.1", server.portText(), server.password()});
        again.start();
        loop.runUntil([&] { return again.isFinal(); }, std::chrono::hours(1));
        if (again.status() != KXTransferEngineComplete) state.SkipWithError(again.failureReason().c_str());
        wire = server.bodyBytesReceived() - before;
    }
    // Read beside file_MiB: for 1024 MiB, a resend that continues from the half shows about 512,
    // while one from the beginning shows about 1024.
    state.counters["wire_MiB"] = static_cast<double>(wire) / kMiB;
    state.counters["file_MiB"] = static_cast<double>(size) / kMiB;
}

// Twenty downloads at once: the main thread's share of a core (CPU time of
// this thread over the wall time) while their reports arrive.
void BM_TwentyDownloadsMainThread(benchmark::State& state) {
    const std::uint64_t size = state.range(0) * kMiB;
    KXHTTPClient::setEnvironmentProxyAllowed(false);
    kxtest::OfflineFileServer server;
    server.serveFile("bench", benchFile(size));
    double share = 0;
    for (auto _ : state) {
        const std::string into = benchFolder().path() + "/Twenty";
        fs::remove_all(into);
        platform::TestMainLoop loop;
        platform::TestMainLoop::Scope scope(loop);
        // Declared after the loop's scope, so all sessions are destroyed while the loop is still
        // installed.
        std::vector<std::unique_ptr<KXDownloadSession>> sessions;
        for (int i = 0; i < 20; ++i) {
            auto transfer = std::make_shared<KXFileTransfer>();
            transfer->fileID = "bench";
            // All twenty fetch the same served file into one folder, so each needs a name of its
            // own.
            transfer->fileName = "file" + std::to_string(i) + ".bin";
            transfer->filePacketSize = size;
            transfer->urlString = "http://127.0.0.1:" + server.portText() +
                                  "/?ver=1&check=" + kxtest::OfflineFileServer::checkFor("bench", server.password()) +
                                  "&fid=bench";
            sessions.push_back(std::make_unique<KXDownloadSession>(transfer, KXDownloadSession::Options{into, ""}));
        }
        timespec cpuStart{}, cpuEnd{};
        // This clock counts the calling thread only, so work done on other threads does not enter
        // the share. The sessions are already built, which keeps their setup out of both clocks.
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuStart);
        const auto wallStart = std::chrono::steady_clock::now();
        for (auto& session : sessions) session->start();
        loop.runUntil(
            [&] {
                for (auto& session : sessions)
                    if (!session->isFinal()) return false;
                return true;
            },
            std::chrono::hours(1));
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuEnd);
        // The nanosecond part may be negative and still adds up: from 1.9 s to 2.1 s gives 1 - 0.8
        // = 0.2 s. With 0.5 s of CPU over 2 s of wall time the share is 0.25.
        const double cpu = (cpuEnd.tv_sec - cpuStart.tv_sec) + (cpuEnd.tv_nsec - cpuStart.tv_nsec) / 1e9;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        share = wall > 0 ? cpu / wall : 0;
        for (auto& session : sessions)
            if (session->status() != KXTransferEngineComplete) state.SkipWithError(session->failureReason().c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 20 * size));
    state.counters["main_thread_core_share"] = share;
}

// Must stay above the registrations: they read it during static initialisation, which runs in
// order of definition within a source file.
const std::int64_t kFileMiB = static_cast<std::int64_t>(benchMiB());

// The packet benchmarks' runs: {files, bytes each}, once each.
void benchTransferPacketRuns(benchmark::internal::Benchmark* b) {
    // By default these are about 1 GiB in 1000 files, 10 MiB in 10,000 small ones, where per-entry
    // cost dominates, and 2 GiB in 2048 files. The last follows the size of the big single-file
    // runs.
    b->Args({1000, 1 << 20})
        ->Args({10000, 1 << 10})
        ->Args({2 * kFileMiB, 1 << 20})
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

// Wall time is used because the work is spread over other threads or a child process, which the
// main thread's CPU time would miss.
BENCHMARK(BM_UploadFile)->Arg(kFileMiB)->Arg(2 * kFileMiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadFileCurlPieces)->Arg(kFileMiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadFileCurlWhole)->Arg(kFileMiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadFile)
    ->Arg(kFileMiB)
    ->Arg(2 * kFileMiB)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadFileCurl)->Arg(kFileMiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadPacket)->Apply(benchTransferPacketRuns);
BENCHMARK(BM_DownloadPacket)->Apply(benchTransferPacketRuns);
// No iteration count is fixed here, so the library repeats the call until its timing settles.
BENCHMARK(BM_ContentID)->Arg(2 * kFileMiB)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md5sumWhole)->Arg(2 * kFileMiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
// Each download gets a sixteenth of the single-file size, so the default is 20 times 64 MiB. The
// lower bound keeps 1 MiB when the division gives 0, as with 8 / 16.
BENCHMARK(BM_TwentyDownloadsMainThread)
    ->Arg(std::max<std::int64_t>(1, kFileMiB / 16))
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResendAtHalf)->Arg(kFileMiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
