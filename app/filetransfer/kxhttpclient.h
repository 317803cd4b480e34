#pragma once
// The offline-file transfer's HTTP client, over libcurl.
//
// KXHTTPClient builds requests from a base URL ("http://host" or
// "http://host:port") and a path. KXHTTPConnection is one libcurl handle:
// it runs one request at a time, blocking, on the thread that calls it (a
// session's worker), and keeps its connection open between requests, so a
// session's requests go over one connection. KXHTTPRequestOperation (a
// request with an upload body) and KXHTTPConnectionOperation (a GET whose
// body goes to a sink) wrap it: they report progress and their outcome to
// the main loop (platform::MainLoop), each operation's reports in the order
// they happened.
//
// Only "http" is spoken, redirects are not followed, and no proxy is used
// for loopback hosts (nor for any host once proxies are switched off with
// setEnvironmentProxyAllowed(false)). A transfer that moves no byte for the
// stall limit (30 s unless set) fails.
//
// Threads: a KXHTTPConnection belongs to the thread that calls perform();
// cancel() may be called from any thread. The operations' setters are for
// the main thread before the operation starts.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {
class DispatchQueue;
}

using KXHTTPHeaderFields = std::vector<std::pair<std::string, std::string>>;

struct KXHTTPRequest {
    std::string method = "GET";
    std::string url;
    KXHTTPHeaderFields headerFields;
    std::string body;
};

struct KXHTTPResponse {
    long statusCode = 0;
    // As received, in order; names as the server wrote them.
    KXHTTPHeaderFields headerFields;
    // The first field of that name, compared without regard to case.
    std::optional<std::string> headerField(const std::string& name) const;
};

struct KXHTTPError {
    enum class Kind {
        None,
        Transport,  // connection refused or dropped, bad URL, ...
        Status,     // a reply status outside 2xx
        Stalled,    // no byte moved for the stall limit
        Cancelled,  // cancel() was called
        Refused,    // the body sink refused the bytes (a write failed, a bad status)
    };
    Kind kind = Kind::None;
    long statusCode = 0;
    std::string description;
    explicit operator bool() const { return kind != Kind::None; }
};

class KXHTTPClient {
public:
    // "http://host" without a port, "http://host:port" with one; an IPv6
    // literal goes in brackets.
    static std::string baseURLForHost(const std::string& host, const std::optional<std::string>& port);

    explicit KXHTTPClient(std::string baseURL);
    const std::string& baseURL() const { return m_baseURL; }
    // The request for `path` relative to the base URL (a path starts with "/").
    KXHTTPRequest requestWithMethod(const std::string& method, const std::string& path, std::string body = {},
                                    KXHTTPHeaderFields headerFields = {}) const;

    // Process-wide: whether the proxy variables of the environment apply to
    // hosts other than loopback ones (default yes).
    static void setEnvironmentProxyAllowed(bool allowed);
    static bool environmentProxyAllowed();
    // Process-wide default of the stall limit of new connections (30 s).
    static void setDefaultStallLimit(std::chrono::milliseconds limit);
    static std::chrono::milliseconds defaultStallLimit();

private:
    std::string m_baseURL;
};

// What a connection calls during one perform(), on the performing thread.
struct KXHTTPTransferHooks {
    // The reply's status line and header fields, before any body byte;
    // false refuses the body (the request then fails as Refused).
    std::function<bool(const KXHTTPResponse& response)> onResponse;
    // A piece of the reply body; false stops the transfer (Refused).
    std::function<bool(const char* bytes, std::size_t length)> onBody;
    // Request body bytes written since the last call.
    std::function<void(std::uint64_t written)> onUploadProgress;
};

class KXHTTPConnection {
public:
    KXHTTPConnection();
    ~KXHTTPConnection();
    KXHTTPConnection(const KXHTTPConnection&) = delete;
    KXHTTPConnection& operator=(const KXHTTPConnection&) = delete;

    void setStallLimit(std::chrono::milliseconds limit) { m_stallLimit = limit; }
    std::chrono::milliseconds stallLimit() const { return m_stallLimit; }

    // Runs the request to its end. A reply outside 2xx is an error of kind
    // Status (its body still reaches onBody when onResponse accepts it).
    KXHTTPError perform(const KXHTTPRequest& request, const KXHTTPTransferHooks& hooks, KXHTTPResponse& response);

    // Any thread: ends the running perform (and every later one) as Cancelled,
    // at once: the connection's socket is shut down, so a perform waiting on
    // a silent server does not wait for libcurl's next progress call.
    void cancel();
    bool isCancelled() const { return m_cancelled.load(); }
    // Any thread: holds the reply's bytes while paused; the stall limit
    // does not run meanwhile.
    void setPaused(bool paused);
    bool isPaused() const { return m_paused.load(); }

    // libcurl's own callbacks (not for callers).
    struct Context;

private:
    void* m_handle = nullptr;
    std::chrono::milliseconds m_stallLimit;
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_paused{false};
    // The sockets libcurl holds open for this handle; closed only under the
    // lock, so cancel() never shuts down a number already reused.
    std::mutex m_socketsMutex;
    std::vector<int> m_sockets;
};

// Bytes per second over the last few seconds of chunk reports, and the
// speed as text: "85.3 KB/s" (units of 1,024: B/s, KB/s, MB/s, GB/s).
class KXSpeedMeasure {
public:
    using Clock = std::chrono::steady_clock;
    void setActive(bool active) { m_active = active; }
    bool isActive() const { return m_active; }
    void newDataReceived(std::uint64_t length, Clock::time_point when);
    double speed() const;
    std::string humanReadableSpeed() const;
    static std::string humanReadableSpeedFromSpeed(double bytesPerSecond);

private:
    bool m_active = false;
    std::vector<std::pair<Clock::time_point, std::uint64_t>> m_samples;
};

// One request whose body is sent; reports go to the main loop.
class KXHTTPRequestOperation {
public:
    explicit KXHTTPRequestOperation(KXHTTPRequest request);
    // (bytes written since the last report, total written, total expected)
    using UploadProgress = std::function<void(std::uint64_t, std::uint64_t, std::uint64_t)>;
    void setUploadProgressBlock(UploadProgress block) { m_progress = std::move(block); }
    void setCompletionBlock(std::function<void(const KXHTTPResponse&)> success,
                            std::function<void(const KXHTTPError&)> failure) {
        m_success = std::move(success);
        m_failure = std::move(failure);
    }
    const KXHTTPRequest& request() const { return m_request; }
    // Runs on the calling thread with `connection`; the reports are posted
    // to the main loop, the last one the outcome. Returns the outcome too.
    KXHTTPError runOn(KXHTTPConnection& connection, KXHTTPResponse& response);

private:
    KXHTTPRequest m_request;
    UploadProgress m_progress;
    std::function<void(const KXHTTPResponse&)> m_success;
    std::function<void(const KXHTTPError&)> m_failure;
};

// A GET on a worker of its own whose body goes to a sink on that worker.
// Chunk reports (bytes since the last report, total read, total expected)
// and the end are posted to the main loop in order; a report is posted only
// when the one before has run and 20 ms have passed since it, so a fast
// transfer does not flood the loop.
class KXHTTPConnectionOperation : public std::enable_shared_from_this<KXHTTPConnectionOperation> {
public:
    explicit KXHTTPConnectionOperation(KXHTTPRequest request);
    ~KXHTTPConnectionOperation();

    // Set before start, on the main thread.
    void setResponseHandler(std::function<bool(const KXHTTPResponse&)> handler) {
        m_hooks.onResponse = std::move(handler);
    }
    void setOutputSink(std::function<bool(const char*, std::size_t)> sink) { m_hooks.onBody = std::move(sink); }
    using DownloadProgress = std::function<void(std::uint64_t, std::uint64_t, std::uint64_t)>;
    void setDownloadProgressBlock(DownloadProgress block) { m_progress = std::move(block); }
    // Runs on the worker after the transfer, before the end is posted: its
    // error (None to keep the transfer's own) decides the outcome.
    void setFinishCheck(std::function<KXHTTPError(const KXHTTPError&)> check) { m_finishCheck = std::move(check); }
    // On the main loop, once, after the last chunk report.
    void setCompletionBlock(std::function<void(const KXHTTPError&)> block) { m_completion = std::move(block); }
    void setStallLimit(std::chrono::milliseconds limit);

    const KXHTTPRequest& request() const { return m_request; }
    void start();
    void pause();
    void resume();
    void cancel();
    bool isCancelled() const;
    // Waits until the worker has ended (tests, destructors).
    void waitUntilFinished();

private:
    void run();
    void reportBytes(std::uint64_t length, std::uint64_t expected);
    KXHTTPRequest m_request;
    KXHTTPTransferHooks m_hooks;
    DownloadProgress m_progress;
    std::function<KXHTTPError(const KXHTTPError&)> m_finishCheck;
    std::function<void(const KXHTTPError&)> m_completion;
    std::unique_ptr<KXHTTPConnection> m_connection;
    std::shared_ptr<platform::DispatchQueue> m_worker;
    std::atomic<bool> m_started{false};
    std::atomic<std::uint64_t> m_pendingBytes{0};
    std::atomic<std::uint64_t> m_totalRead{0};
    std::atomic<std::uint64_t> m_expected{0};
    std::atomic<bool> m_reportPosted{false};
    std::chrono::steady_clock::time_point m_lastReport;  // the worker's
};
