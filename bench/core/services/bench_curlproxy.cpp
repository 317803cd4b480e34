// CurlProxy's transfers beside plain libcurl, both against one loopback HTTP
// server inside this program that serves fixed bytes: 500 pictures of 50 KiB
// and 50 of 2 MiB downloaded (CurlProxy: queued, unframed, written to a file
// and reported through the event centre; libcurl: one easy handle per
// request into memory), the same uploads (CurlProxy: read, framed, code and
// key, posted; libcurl: the same form, framed beforehand), and the framing,
// code and key of a 2 MiB picture on their own.
//
// Counters: items_per_second (pictures) and bytes_per_second, each CurlProxy
// figure beside its plain peer of the same run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/random/mersenne_twister.hpp>
#include <boost/random/uniform_int_distribution.hpp>

#include <atomic>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/bridge/globalconfig.h"
#include "core/bridge/imxmppdelegatecenter.h"
#include "core/services/curlproxy.h"
#include "platform/testmainloop.h"
#include "tests/support/temphome.h"
#include "xmpp/xml/base64.h"

namespace {

// The shifts give 51,200 and 2,097,152 bytes. With the counts below, one iteration moves
// 25,600,000 bytes of small pictures or 104,857,600 of large ones.
constexpr std::size_t kSmall = 50u << 10;
constexpr std::size_t kLarge = 2u << 20;
constexpr int kSmallCount = 500;
constexpr int kLargeCount = 50;
// The server sends this for every POST and plainPost() compares the whole reply with it, while
// CurlProxy's uploads must read it as code 0.
const std::string kUploadAnswer = "{msg:ok,result:0}";

// Answers every GET with the same bytes and every POST, once its body is
// read, with the service's success text; one request per connection.
class LoopbackPictureServer {
public:
    // The address leaves the port at zero, so the kernel picks a free one and getsockname() reads
    // it back for address(). The || chain keeps the order bind, listen, getsockname and stops at
    // the first failure.
    LoopbackPictureServer() {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listen, 64) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length))
            throw std::runtime_error("no loopback listener");
        m_port = ntohs(address.sin_port);
        // Started last, because run() uses m_listen at once.
        m_thread = std::thread([this] { run(); });
    }
    // Shutting down the listening socket wakes a blocked accept4() with an error, which ends
    // run(). The descriptor is closed only after the join, so the thread can't be left using a
    // number that has been given to something else.
    ~LoopbackPictureServer() {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        ::close(m_listen);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }
    // Set while no request runs.
    void setBody(std::string body) { m_body = std::move(body); }

private:
    // Connections are served one after another on this thread; clients that connect meanwhile wait
    // in the listen backlog.
    void run() {
        while (!m_stop) {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // An interrupted call or a client that gave up concerns one accept only. Other
                // errors, among them the one caused by the destructor's shutdown, end the thread.
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            // Header and body go out in separate sends. Without TCP_NODELAY a short second send,
            // such as the 17-byte upload answer, could be held until the client acknowledged the
            // first and distort the timing.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            serve(fd);
            ::close(fd);
        }
    }
    // send() may take only part of the data, so the loop moves on by what was accepted.
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the program.
    static bool sendAll(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    // Reads up to the blank line that ends the head, drains a POST body, then answers. A
    // connection that breaks early is left unanswered, which the client sees as a failed transfer.
    void serve(int fd) {
        std::string request;
        char chunk[65536];
        std::size_t headEnd;
        while ((headEnd = request.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            request.append(chunk, static_cast<std::size_t>(n));
        }
        const std::string head = request.substr(0, headEnd);
        // The reads that completed the head may have brought part of the body too. With 1,000
        // bytes received and the blank line at offset 200, 1000 - 200 - 4 = 796 body bytes are
        // already in.
        std::size_t body = request.size() - headEnd - 4;
        const bool post = head.starts_with("POST");
        if (post) {
            std::size_t length = 0;
            const std::size_t at = head.find("Content-Length:");
            // 15 is the length of "Content-Length:"; stoul skips the space after it and stops at
            // the line's end. The search is case-sensitive, and without the header the length
            // stays 0 and no body is awaited.
            if (at != std::string::npos) length = std::stoul(head.substr(at + 15));
            // libcurl may announce a large body with "Expect: 100-continue" and hold it back for a
            // while. Answering at once keeps that pause out of the upload figures. 25 is the
            // length of the interim reply.
            if (head.find("100-continue") != std::string::npos && !sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n", 25))
                return;
            // The body is only counted, not kept. It has to be read to its end before the answer,
            // since closing a socket with unread data can reset the connection and lose the reply.
            while (body < length) {
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) return;
                body += static_cast<std::size_t>(n);
            }
        }
        // Both choices are existing strings, so the reference binds without copying a picture for
        // each request.
        const std::string& answer = post ? kUploadAnswer : m_body;
        const std::string header =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(answer.size()) + "\r\nConnection: close\r\n\r\n";
        if (sendAll(fd, header.data(), header.size())) sendAll(fd, answer.data(), answer.size());
    }

    int m_listen = -1;
    int m_port = 0;
    // Written by the destroying thread and read by the server thread, hence atomic.
    std::atomic<bool> m_stop{false};
    // Read by the server thread without a lock, so setBody() may be called only between transfers,
    // as the benchmarks do before their timed loops.
    std::string m_body;
    std::thread m_thread;
};

// Turns the event centre's picture callbacks into two counts that waitForEvents() watches. The
// benchmarks reset succeeded for each iteration but not failed, so one failed transfer also marks
// the later CurlProxy runs as failed.
class DownloadCounter final : public RVPicNotifyProtocol {
public:
    void OnPicDownload(const OptionalText&, const OptionalText&, std::int64_t code) override {
        ++(code == 0 ? succeeded : failed);
    }
    void OnPicUpload(const OptionalText&, std::int64_t code) override { ++(code == 0 ? succeeded : failed); }
    std::atomic<long> succeeded{0};
    std::atomic<long> failed{0};
};

// Gives the benchmark functions, which receive nothing but their State, access to what main() sets
// up. The raw pointers refer to locals of main(), so they are valid only while it runs.
struct BenchWorld {
    platform::TestMainLoop* loop = nullptr;
    LoopbackPictureServer* server = nullptr;
    TempFolder* folder = nullptr;
    std::shared_ptr<DownloadCounter> counter;
};
BenchWorld g_world;

// Makes the same bytes for the same size on every call; size must be at least 8 to hold the PNG
// signature. What follows the signature is filler, not a decodable image.
std::string picture(std::size_t size) {
    std::string bytes(size, '\0');
    bytes.replace(0, 8, "\x89PNG\r\n\x1a\n", 8);
    // The product is taken in std::size_t, and the cast keeps the low byte after the shift. With a
    // 64-bit std::size_t, i = 8 gives 21235486088 >> 13 = 2592222, whose low byte is 0xDE.
    for (std::size_t i = 8; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    return bytes;
}

// scrambleData() works in place and leaves the string 15 bytes longer, the surplus that
// BM_PlainCurlDownload checks for.
std::string framedPicture(std::size_t size) {
    std::string bytes = picture(size);
    CurlProxy::scrambleData(bytes, "png");
    return bytes;
}

// Carries the handle along with the buffer so that keepInMemory() can ask it for the announced
// length.
struct PlainBody {
    CURL* handle;
    std::string bytes;
};

// As a careful libcurl user writes it: one allocation for the announced
// length (appending without it costs more than the transfer at 2 MiB).
std::size_t keepInMemory(char* data, std::size_t size, std::size_t count, void* buffer) {
    auto* body = static_cast<PlainBody*>(buffer);
    // An empty buffer marks the first call, when the response header is already in. If the length
    // is unknown, curl reports -1 and the string simply grows as data arrives.
    if (body->bytes.empty()) {
        curl_off_t length = -1;
        if (curl_easy_getinfo(body->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0)
            body->bytes.reserve(static_cast<std::size_t>(length));
    }
    body->bytes.append(data, size * count);
    // libcurl takes any other return value as a write error and aborts the transfer.
    return size * count;
}

// Runs the main loop until each transfer has reported. Failures count towards the expected number,
// so a failed transfer ends the wait early instead of using up the five minutes.
void waitForEvents(benchmark::State& state, long expected) {
    if (!g_world.loop->runUntil([&] { return g_world.counter->succeeded + g_world.counter->failed >= expected; },
                                std::chrono::minutes(5)) ||
        g_world.counter->failed > 0)
        state.SkipWithError("transfers failed");
}

// Counts the unframed picture size, leaving out the 15 framing bytes and the HTTP overhead, so
// that both sides of a comparison are measured by the same payload.
void finish(benchmark::State& state, int count, std::size_t size) {
    state.SetItemsProcessed(state.iterations() * count);
    state.SetBytesProcessed(state.iterations() * count * static_cast<std::int64_t>(size));
}

void BM_CurlProxyDownload(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const int count = static_cast<int>(state.range(1));
    g_world.server->setBody(framedPicture(size));
    const std::string folder = g_world.folder->path() + "/";
    for (auto _ : state) {
        // A wait that succeeded has seen all events of its iteration, so none of them can arrive
        // after this reset and be counted twice.
        g_world.counter->succeeded = 0;
        for (int i = 0; i < count; ++i) {
            std::string name = "p";  // (g++ 12 sees an overlap in "p" + text)
            name += std::to_string(i);
            // All requests of an iteration are issued before the wait, whereas the plain peer
            // finishes one transfer before starting the next.
            CurlProxy::instance().requestPicture(name, folder, g_world.server->address(), "alice", "bob");
        }
        waitForEvents(state, count);
    }
    finish(state, count, size);
}

void BM_PlainCurlDownload(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const int count = static_cast<int>(state.range(1));
    g_world.server->setBody(framedPicture(size));
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) {
            const std::string url = "http://" + g_world.server->address() + "/fileupload/uploadpic.do?picname=p" +
                                    std::to_string(i) + "&uploader=alice&downloader=bob";
            CURL* handle = curl_easy_init();
            PlainBody body{handle, {}};
            curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
            curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &keepInMemory);
            curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
            curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
            // An empty string switches proxies off, even one named in the environment, which might
            // otherwise receive the loopback requests.
            curl_easy_setopt(handle, CURLOPT_PROXY, "");
            // Checking the size, 51,215 bytes for a 50 KiB picture, catches a wrong body that curl
            // itself would accept.
            if (curl_easy_perform(handle) != CURLE_OK || body.bytes.size() != size + 15) state.SkipWithError("failed");
            curl_easy_cleanup(handle);
        }
    }
    finish(state, count, size);
}

void BM_CurlProxyUpload(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const int count = static_cast<int>(state.range(1));
    // uploadPicture() is given only the name "up"; the file lies in the folder that main() sets as
    // the user cache path.
    writeWholeFile(g_world.folder->path() + "/up.png", picture(size));
    for (auto _ : state) {
        g_world.counter->succeeded = 0;
        for (int i = 0; i < count; ++i) CurlProxy::instance().uploadPicture("up", "alice", "", 1);
        waitForEvents(state, count);
    }
    finish(state, count, size);
}

// One upload as plain libcurl makes it: a new handle, the one-part form, the
// service's answer checked.
bool plainPost(const std::string& url, const std::string& framed) {
    CURL* handle = curl_easy_init();
    PlainBody body{handle, {}};
    curl_mime* form = curl_mime_init(handle);
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_name(part, "file");
    curl_mime_filename(part, "up");
    // The explicit size is needed because picture bytes may contain zeros. curl copies the data
    // into the part, so framed stays unchanged for the next upload.
    curl_mime_data(part, framed.data(), framed.size());
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, form);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &keepInMemory);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    const bool good = curl_easy_perform(handle) == CURLE_OK && body.bytes == kUploadAnswer;
    // The handle refers to the form, so it is cleaned up before the form is freed.
    curl_easy_cleanup(handle);
    curl_mime_free(form);
    return good;
}

void BM_PlainCurlUpload(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const int count = static_cast<int>(state.range(1));
    // Framing, code and key are made once, before the timed loop, so this measures the transfer
    // alone. BM_PlainCurlUploadWithKey repeats that work for each upload.
    const std::string framed = framedPicture(size);
    const CurlProxy::UploadCode code = CurlProxy::makeUploadCode(framed);
    const std::string url = "http://" + g_world.server->address() +
                            "/fileupload/uploadpic.do?picname=up&uploader=alice&downloadnum=1&code=" + code.code +
                            "&key=" + code.key;
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) {
            if (!plainPost(url, framed)) state.SkipWithError("failed");
        }
    }
    finish(state, count, size);
}

// The work an upload adds before its request: framing, code and key, as a
// plain program would write it with the usual library calls, per upload.
CurlProxy::UploadCode plainCodeAndKey(const std::string& framed) {
    // A default-constructed generator starts from a fixed seed, so uploads of equal size draw the
    // same five numbers and hash the same range.
    boost::random::mt19937 generator;
    const auto size = static_cast<std::int64_t>(framed.size());
    std::int64_t r[5];
    for (auto& value : r) value = boost::random::uniform_int_distribution<std::int64_t>(1, size)(generator);
    const std::int64_t lo = std::min(r[0], r[1]), hi = std::max(r[0], r[1]);
    // The number of digits in the size, which no drawn value exceeds: a framed 2 MiB picture has
    // 2,097,167 bytes, so the width is 7. Both range ends are padded with it, lo opening the code
    // and hi closing it.
    const int width = static_cast<int>(std::to_string(size).size());
    CurlProxy::UploadCode result;
    result.code = CurlProxy::padNumber(lo, width) + std::to_string(r[2]) + std::to_string(r[3]) + std::to_string(r[4]) +
                  CurlProxy::padNumber(hi, width);
    // The range includes both ends: lo = 3 and hi = 5 take the three bytes at offsets 3 to 5. The
    // largest draw equals the size, one past the last offset; substr() then cuts the range short,
    // or gives an empty string if lo is there too.
    const std::string encoded = xmpp::Base64::encode(framed.substr(lo, hi - lo + 1));
    unsigned char digest[MD5_DIGEST_LENGTH];
    EVP_Digest(encoded.data(), encoded.size(), digest, nullptr, EVP_md5(), nullptr);
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char byte : digest) {
        // High half first, in capitals: 0xAF gives 'A' (10), then 'F' (15).
        result.key += kHex[byte >> 4];
        result.key += kHex[byte & 15];
    }
    return result;
}

void BM_PlainCurlUploadWithKey(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const int count = static_cast<int>(state.range(1));
    const std::string path = g_world.folder->path() + "/plain.png";
    writeWholeFile(path, picture(size));
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) {
            // Read anew for each upload, inside the timing, because scrambleData() changes the
            // buffer in place.
            std::string framed = readWholeFile(path);
            // The type is determined while the bytes are still unframed, since arguments are
            // evaluated before the call.
            CurlProxy::scrambleData(framed, CurlProxy::imageTypeOf(framed));
            const CurlProxy::UploadCode code = plainCodeAndKey(framed);
            const std::string url =
                "http://" + g_world.server->address() +
                "/fileupload/uploadpic.do?picname=up&uploader=alice&downloadnum=1&code=" + code.code +
                "&key=" + code.key;
            if (!plainPost(url, framed)) state.SkipWithError("failed");
        }
    }
    finish(state, count, size);
}

// Plain libcurl that also stores each picture: unframed into a file.
void BM_PlainCurlDownloadAndWrite(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const int count = static_cast<int>(state.range(1));
    g_world.server->setBody(framedPicture(size));
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) {
            // The "q" names keep these files apart from the "p" names that BM_CurlProxyDownload
            // requests into the same folder.
            std::string name = "q";  // (g++ 12 sees an overlap in "q" + text)
            name += std::to_string(i);
            const std::string url = "http://" + g_world.server->address() + "/fileupload/uploadpic.do?picname=" + name +
                                    "&uploader=alice&downloader=bob";
            CURL* handle = curl_easy_init();
            PlainBody body{handle, {}};
            curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
            curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &keepInMemory);
            curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
            curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(handle, CURLOPT_PROXY, "");
            // Unframing is tried only after a successful transfer, and it works in place, so the
            // write below stores the plain picture.
            if (curl_easy_perform(handle) != CURLE_OK || !CurlProxy::unscrambleData(body.bytes))
                state.SkipWithError("failed");
            curl_easy_cleanup(handle);
            writeWholeFile(g_world.folder->path() + "/" + name + ".png", body.bytes);
        }
    }
    finish(state, count, size);
}

void BM_FrameCodeAndKey2MiB(benchmark::State& state) {
    const std::string plain = picture(kLarge);
    std::string bytes;
    for (auto _ : state) {
        state.PauseTiming();
        // Each pass needs an unframed picture, as the previous one framed the buffer. The copy is
        // made with the clock stopped so that it doesn't count.
        bytes = plain;
        state.ResumeTiming();
        CurlProxy::scrambleData(bytes, CurlProxy::imageTypeOf(bytes));
        benchmark::DoNotOptimize(CurlProxy::makeUploadCode(bytes));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kLarge));
}

// The argument order is fixed by the benchmarks, which read range(0) as the size and range(1) as
// the count. Rates use wall time, because the CPU time of the benchmark thread would miss the
// server thread's work and the waiting on sockets.
void sizes(benchmark::internal::Benchmark* b) {
    b->Args({kSmall, kSmallCount})->Args({kLarge, kLargeCount})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_PlainCurlDownload)->Apply(sizes);
BENCHMARK(BM_PlainCurlDownloadAndWrite)->Apply(sizes);
BENCHMARK(BM_CurlProxyDownload)->Apply(sizes);
BENCHMARK(BM_PlainCurlUpload)->Apply(sizes);
BENCHMARK(BM_PlainCurlUploadWithKey)->Apply(sizes);
BENCHMARK(BM_CurlProxyUpload)->Apply(sizes);
BENCHMARK(BM_FrameCodeAndKey2MiB)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Done before the server starts its thread.
    CurlProxy::globalInit();
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope(loop);
    LoopbackPictureServer server;
    TempFolder folder("kx-bench-curlproxy");
    // The locals above must outlive the benchmarks, which reach them through these pointers.
    g_world = {&loop, &server, &folder, std::make_shared<DownloadCounter>()};
    // The server's address is already numeric, so a host is returned as its own only address and
    // no name lookup takes place.
    GlobalConfig::setHostLookup([](const std::string& host) { return std::vector<std::string>{host}; });
    GlobalConfig::instance().setPicServer(server.address());
    GlobalConfig::instance().setUserCachePath(folder.path() + "/");
    imXmppDelegateCenter::instance()->setPicDelegate(g_world.counter);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The counter is detached first, so that tasks still pending in the loop run without it, while
    // the loop, server and folder still exist.
    imXmppDelegateCenter::instance()->setPicDelegate(nullptr);
    loop.runPending();
    return 0;
}
