// The HTTP client: requests, the libcurl connection, the speed meter.
#include "app/filetransfer/kxhttpclient.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Shared by the whole process and atomic, so any thread may set them. The proxy flag is read at
// each perform, the stall limit only when a connection is constructed.
std::atomic<bool> kxHttpProxyAllowed{true};
std::atomic<long long> kxHttpDefaultStallMs{30000};

void kxHttpGlobalInit() {
    // Connections may be constructed on several threads at once, and libcurl's global setup is to
    // run once before the first handle is made.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool kxHttpEqualNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for a negative char, so bytes above 127 go through unsigned
               // char first.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The host part of "http://host[:port]/...", brackets removed.
std::string kxHttpHostOf(const std::string& url) {
    std::size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    std::size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    if (!authority.empty() && authority.front() == '[') {
        std::size_t close = authority.find(']');
        return authority.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    return authority.substr(0, authority.find(':'));
}

bool kxHttpIsLoopback(const std::string& host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

std::string kxHttpTrim(std::string text) {
    // Header lines arrive with their line end, so " 42\r\n" becomes "42". A text of blanks alone
    // is emptied here, and the substr below then starts at 0, which is valid.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    std::size_t first = 0;
    while (first < text.size() && (text[first] == ' ' || text[first] == '\t')) ++first;
    return text.substr(first);
}

}  // namespace

// ---- requests and replies ----

std::optional<std::string> KXHTTPResponse::headerField(const std::string& name) const {
    // When a field is repeated the first one wins. A field that is present but empty gives an
    // empty string, not nullopt.
    for (const auto& [field, value] : headerFields)
        if (kxHttpEqualNoCase(field, name)) return value;
    return std::nullopt;
}

std::string KXHTTPClient::baseURLForHost(const std::string& host, const std::optional<std::string>& port) {
    std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (!port || port->empty()) return "http://" + shown;
    return "http://" + shown + ":" + *port;
}

KXHTTPClient::KXHTTPClient(std::string baseURL) : m_baseURL(std::move(baseURL)) {
    while (!m_baseURL.empty() && m_baseURL.back() == '/') m_baseURL.pop_back();
}

KXHTTPRequest KXHTTPClient::requestWithMethod(const std::string& method, const std::string& path, std::string body,
                                              KXHTTPHeaderFields headerFields) const {
    KXHTTPRequest request;
    request.method = method;
    // "a" becomes "/a" and an empty path "/", while a path that starts with a slash is taken as it
    // is.
    request.url = m_baseURL + (path.empty() || path.front() != '/' ? "/" : "") + path;
    request.body = std::move(body);
    request.headerFields = std::move(headerFields);
    return request;
}

void KXHTTPClient::setEnvironmentProxyAllowed(bool allowed) { kxHttpProxyAllowed = allowed; }
bool KXHTTPClient::environmentProxyAllowed() { return kxHttpProxyAllowed; }
// Connections that already exist keep the limit they copied at construction.
void KXHTTPClient::setDefaultStallLimit(std::chrono::milliseconds limit) { kxHttpDefaultStallMs = limit.count(); }
std::chrono::milliseconds KXHTTPClient::defaultStallLimit() {
    return std::chrono::milliseconds(kxHttpDefaultStallMs.load());
}

// ---- one libcurl handle ----

struct KXHTTPConnection::Context {
    // One Context lives on perform's stack for one transfer, and libcurl hands it back to the
    // callbacks as their user pointer. The callbacks return only a number, so the flags here tell
    // perform why a transfer was broken off.
    KXHTTPConnection* connection = nullptr;
    const KXHTTPTransferHooks* hooks = nullptr;
    KXHTTPResponse* response = nullptr;
    CURL* handle = nullptr;
    bool responseHandled = false;
    bool refused = false;
    bool stalled = false;
    // Set when write has made libcurl hold the receiving side; only progress clears it and
    // resumes.
    bool pausedByUs = false;
    // The total sent as last seen by progress, from which the next step is computed.
    curl_off_t uploaded = 0;
    const std::string* body = nullptr;
    std::size_t bodyOffset = 0;
    curl_off_t downloaded = 0;
    std::chrono::steady_clock::time_point lastActivity;

    // False when the reply is refused.
    bool handleResponse() {
        // Reached from every body chunk and once more from perform, but onResponse is asked only
        // the first time; later calls repeat its verdict. Replies with an error status are put to
        // it as well.
        if (responseHandled) return !refused;
        responseHandled = true;
        long code = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
        response->statusCode = code;
        if (hooks->onResponse && !hooks->onResponse(*response)) refused = true;
        return !refused;
    }

    static size_t read(char* into, size_t size, size_t count, void* user) {
        auto* self = static_cast<Context*>(user);
        if (self->connection->m_cancelled) return CURL_READFUNC_ABORT;
        // A 300000-byte body read into a 262144-byte buffer goes out as 262144 and then 37856
        // bytes; after that n is 0, which libcurl takes as the end.
        const std::size_t n = std::min(size * count, self->body->size() - self->bodyOffset);
        std::memcpy(into, self->body->data() + self->bodyOffset, n);
        self->bodyOffset += n;
        return n;
    }

    // libcurl asks for this when it wants to send the body again. A refusal comes back to perform
    // as CURLE_SEND_FAIL_REWIND, which gets its own error text there.
    static int seek(void* user, curl_off_t offset, int origin) {
        auto* self = static_cast<Context*>(user);
        // Only the start, and only before any byte went out.
        if (origin != SEEK_SET || offset != 0 || self->bodyOffset != 0) return CURL_SEEKFUNC_FAIL;
        return CURL_SEEKFUNC_OK;
    }

    static size_t header(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Context*>(user);
        const size_t length = size * count;
        // libcurl passes one header line per call without a terminating zero, so the length has to
        // be given.
        std::string line(data, length);
        if (line.rfind("HTTP/", 0) == 0) {
            // A new status line (after "100 Continue" too): its fields start anew.
            self->response->headerFields.clear();
            std::size_t space = line.find(' ');
            // In "HTTP/1.1 206 Partial Content" the number starts after the first space and atol
            // stops at the next one, giving 206.
            if (space != std::string::npos) self->response->statusCode = std::atol(line.c_str() + space + 1);
            return length;
        }
        std::size_t colon = line.find(':');
        if (colon != std::string::npos)
            self->response->headerFields.emplace_back(kxHttpTrim(line.substr(0, colon)),
                                                      kxHttpTrim(line.substr(colon + 1)));
        return length;
    }

    static size_t write(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Context*>(user);
        const size_t length = size * count;
        if (self->connection->m_cancelled) return 0;
        // This comes before the hooks because libcurl keeps a chunk answered with a pause and
        // delivers it again after resuming; hooks called first would get the same bytes twice.
        if (self->connection->m_paused) {
            self->pausedByUs = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        // The verdict on the reply comes before its first byte reaches onBody. Returning less than
        // the length makes libcurl end the transfer with a write error.
        if (!self->handleResponse()) return 0;
        self->lastActivity = std::chrono::steady_clock::now();
        if (self->hooks->onBody && !self->hooks->onBody(data, length)) {
            self->refused = true;
            return 0;
        }
        return length;
    }

    // libcurl calls this also while no bytes move, which is why resuming, cancelling and the stall
    // check are done here. A nonzero return aborts the transfer.
    static int progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
        auto* self = static_cast<Context*>(user);
        KXHTTPConnection& connection = *self->connection;
        if (connection.m_cancelled) return 1;
        const auto now = std::chrono::steady_clock::now();
        if (self->pausedByUs && !connection.m_paused) {
            // Cleared before resuming, because curl_easy_pause may call write with the held bytes
            // before it returns, and write may set the flag again. The clock restarts so that the
            // time spent paused is not counted as silence.
            self->pausedByUs = false;
            self->lastActivity = now;
            curl_easy_pause(self->handle, CURLPAUSE_CONT);
        }
        if (ulnow > self->uploaded) {
            // libcurl gives running totals and the hook gets steps: totals of 262144 and then
            // 300000 report 262144 and 37856.
            curl_off_t delta = ulnow - self->uploaded;
            self->uploaded = ulnow;
            self->lastActivity = now;
            if (self->hooks->onUploadProgress) self->hooks->onUploadProgress(static_cast<std::uint64_t>(delta));
        }
        if (dlnow > self->downloaded) {
            self->downloaded = dlnow;
            self->lastActivity = now;
        }
        // A transfer on hold receives nothing by intention, so its clock is kept fresh and it
        // cannot stall.
        if (connection.m_paused || self->pausedByUs) self->lastActivity = now;
        if (now - self->lastActivity > connection.m_stallLimit) {
            self->stalled = true;
            return 1;
        }
        return 0;
    }

    // The handle's sockets, kept so that cancel() can shut them down. The
    // connection is the client data: libcurl may close a socket after the
    // perform that opened it (in a later perform, or on cleanup).
    static curl_socket_t openSocket(void* user, curlsocktype, struct curl_sockaddr* address) {
        auto* connection = static_cast<KXHTTPConnection*>(user);
        // Close-on-exec keeps a program started by this process from inheriting the socket and
        // holding the connection open.
        const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (fd < 0) return CURL_SOCKET_BAD;
        std::lock_guard lock(connection->m_socketsMutex);
        connection->m_sockets.push_back(fd);
        // A cancel that came first finds this socket already useless.
        if (connection->m_cancelled) ::shutdown(fd, SHUT_RDWR);
        return fd;
    }
    static int closeSocket(void* user, curl_socket_t fd) {
        auto* connection = static_cast<KXHTTPConnection*>(user);
        // Removing and closing happen under one lock. Otherwise cancel could shut down a
        // descriptor number that the system had already given to something else.
        std::lock_guard lock(connection->m_socketsMutex);
        std::erase(connection->m_sockets, static_cast<int>(fd));
        return ::close(fd);
    }
};

KXHTTPConnection::KXHTTPConnection() : m_stallLimit(KXHTTPClient::defaultStallLimit()) {
    kxHttpGlobalInit();
    // A failure leaves the handle null, which perform reports as a Transport error.
    m_handle = curl_easy_init();
}

KXHTTPConnection::~KXHTTPConnection() {
    // Cleanup may call closeSocket with this object, which works because the mutex and the socket
    // list are destroyed only after this body.
    if (m_handle) curl_easy_cleanup(static_cast<CURL*>(m_handle));
}

void KXHTTPConnection::cancel() {
    // The flag is set before the lock is taken, and openSocket lists its socket before it reads
    // the flag under that lock, so whichever comes first the socket is shut down. perform does not
    // clear the flag: later requests on this connection end as Cancelled.
    m_cancelled = true;
    std::lock_guard lock(m_socketsMutex);
    // Shutting down wakes a transfer waiting on the socket but leaves the descriptor open; closing
    // it stays with closeSocket.
    for (int fd : m_sockets) ::shutdown(fd, SHUT_RDWR);
}
// Takes effect later, on the transfer's thread: write holds the next chunk that arrives, and
// progress resumes once the flag is off.
void KXHTTPConnection::setPaused(bool paused) { m_paused = paused; }

// Blocks until the transfer has ended, with the hooks running inside this call on the caller's
// thread; cancel and setPaused are meant to come from other threads meanwhile.
KXHTTPError KXHTTPConnection::perform(const KXHTTPRequest& request, const KXHTTPTransferHooks& hooks,
                                      KXHTTPResponse& response) {
    // Cleared before the early returns too, so a reused response shows nothing of the request
    // before.
    response = KXHTTPResponse{};
    KXHTTPError error;
    if (!m_handle) {
        error.kind = KXHTTPError::Kind::Transport;
        error.description = "no HTTP handle";
        return error;
    }
    if (m_cancelled) {
        error.kind = KXHTTPError::Kind::Cancelled;
        error.description = "cancelled";
        return error;
    }
    CURL* handle = static_cast<CURL*>(m_handle);
    // Reset keeps the open connection for the next request.
    curl_easy_reset(handle);

    Context context;
    context.connection = this;
    context.hooks = &hooks;
    context.response = &response;
    context.handle = handle;
    context.lastActivity = std::chrono::steady_clock::now();

    char errorText[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    // Redirects are not followed: a 302 goes to onResponse like any reply and ends as a Status
    // error.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its timeouts, which does not work with several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 256L * 1024L);
    // Connecting gets the same limit as silence later on, and its timeout is also reported as
    // Stalled.
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_stallLimit.count()));
    // A proxy option set here takes precedence over the environment's. Loopback URLs get it even
    // while environment proxies are allowed, since to a proxy elsewhere such an address means the
    // proxy's own machine.
    if (!KXHTTPClient::environmentProxyAllowed() || kxHttpIsLoopback(kxHttpHostOf(request.url)))
        curl_easy_setopt(handle, CURLOPT_PROXY, "");

    struct curl_slist* fields = nullptr;
    bool hasContentType = false;
    for (const auto& [name, value] : request.headerFields) {
        if (kxHttpEqualNoCase(name, "Content-Type")) hasContentType = true;
        // libcurl copies the text, so the temporary string may go, but it does not copy the list,
        // which has to last until perform has returned.
        fields = curl_slist_append(fields, (name + ": " + value).c_str());
    }
    if (request.method == "GET") {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else {
        if (request.method == "POST") {
            // No post fields are set, so libcurl fetches the body through the read callback.
            curl_easy_setopt(handle, CURLOPT_POST, 1L);
        } else {
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        // The body through the read callback: a request whose bytes went out
        // on a connection that then died is not sent again behind the
        // caller's back (the rewind is refused), so a cut is an error.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, &Context::read);
        curl_easy_setopt(handle, CURLOPT_READDATA, &context);
        curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, &Context::seek);
        curl_easy_setopt(handle, CURLOPT_SEEKDATA, &context);
        curl_easy_setopt(handle, CURLOPT_UPLOAD_BUFFERSIZE, 256L * 1024L);
        // Needed before the transfer starts, since read uses it unchecked. A GET leaves it null
        // and installs no read callback.
        context.body = &request.body;
        // A raw body, sent at once (no round trip for a "100 Continue").
        if (!hasContentType) fields = curl_slist_append(fields, "Content-Type: application/octet-stream");
        // A name with nothing after its colon makes libcurl leave that field out.
        fields = curl_slist_append(fields, "Expect:");
    }
    if (fields) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, fields);

    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Context::header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &context);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Context::write);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &context);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &Context::progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &context);
    // Progress calls are off by default; without this line nothing would resume a paused transfer
    // or notice a stalled one.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &Context::openSocket);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, &Context::closeSocket);
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, this);

    CURLcode code = curl_easy_perform(handle);
    if (fields) curl_slist_free_all(fields);

    // A reply without a body still reaches onResponse.
    if (code == CURLE_OK && !context.handleResponse()) code = CURLE_WRITE_ERROR;

    if (code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        response.statusCode = status;
        // 206 counts as success, 304 and 404 as Status errors. The body has already gone to onBody
        // by now, so a caller that does not want an error page has to refuse it in onResponse.
        if (status < 200 || status > 299) {
            error.kind = KXHTTPError::Kind::Status;
            error.statusCode = status;
            error.description = "HTTP status " + std::to_string(status);
        }
        return error;
    }
    error.statusCode = response.statusCode;
    // The order matters: a cancel also shows up as a socket error or an aborted callback, and a
    // stall or a refusal as an ordinary libcurl failure. The cause known here is therefore tested
    // before the general Transport case.
    if (m_cancelled) {
        error.kind = KXHTTPError::Kind::Cancelled;
        error.description = "cancelled";
    } else if (context.stalled || code == CURLE_OPERATION_TIMEDOUT) {
        error.kind = KXHTTPError::Kind::Stalled;
        error.description = "no data for " + std::to_string(m_stallLimit.count()) + " ms";
    } else if (context.refused) {
        error.kind = KXHTTPError::Kind::Refused;
        error.description = "reply refused (HTTP status " + std::to_string(response.statusCode) + ")";
    } else {
        error.kind = KXHTTPError::Kind::Transport;
        error.description = code == CURLE_SEND_FAIL_REWIND ? "the connection closed while the request was sent"
                            : errorText[0]                 ? errorText
                                                           : curl_easy_strerror(code);
    }
    return error;
}

// ---- the speed meter ----

void KXSpeedMeasure::newDataReceived(std::uint64_t length, Clock::time_point when) {
    if (!m_active) return;
    m_samples.emplace_back(when, length);
    // Keep about two seconds.
    const auto horizon = when - std::chrono::seconds(2);
    // At least two samples stay, so a slow transfer still has a speed. With samples at 0, 1, 2.5
    // and 3.5 s the horizon is 1.5 s and the first two go.
    std::size_t drop = 0;
    while (drop + 2 < m_samples.size() && m_samples[drop].first < horizon) ++drop;
    if (drop) m_samples.erase(m_samples.begin(), m_samples.begin() + static_cast<std::ptrdiff_t>(drop));
}

double KXSpeedMeasure::speed() const {
    if (m_samples.size() < 2) return 0.0;
    const double span = std::chrono::duration<double>(m_samples.back().first - m_samples.front().first).count();
    // Samples that share one instant give no rate, and dividing by their span would not give a
    // finite one.
    if (span <= 0.0) return 0.0;
    std::uint64_t bytes = 0;
    // The first sample only marks the start, as its bytes came before the span. 500 bytes at 0 s,
    // 1000 at 1 s and 3000 at 2 s give 4000 / 2 = 2000 bytes per second. The span ends at the last
    // sample, so the figure stays when data stops coming.
    for (std::size_t i = 1; i < m_samples.size(); ++i) bytes += m_samples[i].second;
    return static_cast<double>(bytes) / span;
}

std::string KXSpeedMeasure::humanReadableSpeed() const { return humanReadableSpeedFromSpeed(speed()); }

std::string KXSpeedMeasure::humanReadableSpeedFromSpeed(double bytesPerSecond) {
    static const char* const units[] = {"B/s", "KB/s", "MB/s", "GB/s"};
    double value = bytesPerSecond < 0 ? 0 : bytesPerSecond;
    int unit = 0;
    // 1536 becomes "1.5 KB/s". The index stops at 3, so larger speeds stay in GB/s with more
    // digits.
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    char text[48];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}
