/*
 * Plays an HTTP peer for upload and download tests on loopback sockets, keeping posted bytes in
 * memory and misbehaving on demand. A test sets contents and faults from its own thread while
 * connection threads serve. Each request copies the fault settings once its head is read and keeps
 * that copy until its reply ends. The head is parsed by hand and the body read in full, then the
 * request goes to the POST or GET handler or gets a scripted error status. Stopping has a fixed
 * order: the acceptor ends first, so the set of connections cannot grow while they are shut down
 * and joined.
 */
#pragma once
// A small offline-file server on 127.0.0.1 for the engine's tests and
// benchmarks: POST stores a body at "range" (when range <= bytes held, else
// 400; past "fsize" 400; a wrong "check" 403) and answers 200 with
// "Range: held - 1"; GET serves what a file id holds, or a file set for it,
// from "Range: bytes=N-" (206 with Content-Range, 416 at or past the end)
// or whole (200). Knobs break it in the ways a real one breaks.
//
// One thread accepts, one thread per connection (keep-alive). Everything
// here is guarded by one mutex; stop() (or the destructor) closes the
// sockets and joins the threads.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kxtest {

// The threads capture this, so the object has to outlive them; the destructor sees to that through
// stop(). The socket listens before the constructor returns, so a client may connect at once.
class OfflineFileServer {
public:
    // Faults for the requests whose head is read after setKnobs(). The byte marks are compared
    // with m_moved, which all connections share, so they limit the total since setKnobs() and not
    // a single request.
    struct Knobs {
        // Close the connection after this many body bytes moved (both ways; 0: never).
        std::uint64_t closeAfterBytes = 0;
        // Answer the request with this index (0-based, counting every
        // request) with `failStatus`; -1: none.
        int failRequestIndex = -1;
        int failStatus = 500;
        // Answer every GET with 200 and an HTML page.
        bool htmlErrorPage = false;
        // Leave the "Range" reply field out / add this to its value.
        bool dropRange = false;
        // May be negative. With 100 bytes held and -10 here, the reply says 89 instead of 99; a
        // result below 0 is sent as 0.
        long long wrongRangeBy = 0;
        // Never confirm: the "Range" reply stays below fsize - 1.
        bool neverConfirm = false;
        // GET ignores the request's Range (answers 200 with everything).
        bool ignoreRequestRange = false;
        // Send replies in writes of at most this many bytes (0: whole).
        std::size_t tinyWrites = 0;
        // Stop sending after this many GET body bytes, keeping the connection (0: never).
        std::uint64_t stallAfterBytes = 0;
        // Sleep this long before every reply and between reply writes of 64 KiB.
        std::chrono::milliseconds delayPerWrite{0};
        // Uploads: count the bytes but keep none (benchmarks).
        bool discardUploads = false;
    };
    // One entry per request that got as far as a reply. A request dropped at the close-after mark
    // leaves no entry, though it uses up an index.
    struct LoggedRequest {
        std::string method;
        std::string target;
        std::string range;  // the request's Range field
        // Taken from Content-Length, so 0 when the request has no such field.
        std::uint64_t bodyLength = 0;
        // A GET is logged with 0 here and gets its real status just before its reply is sent.
        int status = 0;
    };

    explicit OfflineFileServer(std::string password = "secret") : m_password(std::move(password)) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The port stays 0, so the system picks a free one and servers in parallel tests do not
        // collide; getsockname below reads back which one it was.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listen, 64);
        socklen_t length = sizeof address;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // Started last and in the body, when every member is constructed, including those declared
        // after m_acceptor that the thread uses.
        m_acceptor = std::thread([this] { acceptLoop(); });
    }
    ~OfflineFileServer() { stop(); }

    // Ends the threads in an order that leaves none behind. Must not be called from a connection
    // thread, which would then join itself.
    void stop() {
        // Only the first call does the work, so the destructor may follow an explicit stop().
        if (m_stopped.exchange(true)) return;
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        // Shutting the listening socket down makes a blocked accept4 fail, and m_stopped, already
        // set, tells the loop to leave. After this join nothing adds to m_open or m_threads.
        if (m_acceptor.joinable()) m_acceptor.join();
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Wakes threads blocked in recv or send. The descriptors are not closed here: each
            // connection thread closes its own in finish().
            for (int fd : m_open) ::shutdown(fd, SHUT_RDWR);
            // Taken out so that the joins run without the mutex; the ending threads need it in
            // finish().
            threads.swap(m_threads);
        }
        // For replies held by stallAfterBytes. The mutex was taken after m_stopped was set, so a
        // waiter either saw the flag or is already waiting and gets this notice.
        m_wake.notify_all();
        for (std::thread& thread : threads) thread.join();
    }

    int port() const { return m_port; }
    std::string portText() const { return std::to_string(m_port); }
    const std::string& password() const { return m_password; }
    // Starts the moved-byte count anew, but not the request index: after three requests the next
    // one is still index 3, so failRequestIndex has to count from the server's start.
    void setKnobs(const Knobs& knobs) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_knobs = knobs;
        m_moved = 0;
        ++m_knobsGeneration;
    }
    // What a file id holds (uploads land here; downloads read it).
    void setHeld(const std::string& fid, std::string bytes) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_heldLength[fid] = bytes.size();
        m_held[fid] = std::move(bytes);
    }
    // Returns a copy. Empty for an unknown id, and also for uploads taken under discardUploads;
    // files given to serveFile() are not looked at.
    std::string held(const std::string& fid) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_held.find(fid);
        return it == m_held.end() ? std::string() : it->second;
    }
    // Unlike held(), this also knows the length of discarded uploads.
    std::uint64_t heldLength(const std::string& fid) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_heldLength.find(fid);
        if (it != m_heldLength.end()) return it->second;
        auto held = m_held.find(fid);
        return held == m_held.end() ? 0 : held->second.size();
    }
    // Serve a file's bytes for a file id (large downloads without a copy in memory).
    void serveFile(const std::string& fid, const std::string& path) {
        // Takes precedence over held bytes for the same id. The size is read anew for each GET, so
        // the file may change between requests.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_files[fid] = path;
    }
    std::vector<LoggedRequest> log() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_log;
    }
    void clearLog() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.clear();
    }
    // Counts each body read in full and not dropped at the close-after mark, also those then
    // refused with an error status.
    std::uint64_t bodyBytesReceived() const { return m_bodyBytes.load(); }
    // Connections accepted so far.
    int connections() const { return m_connections.load(); }

    // The value a request's "check" must carry: the MD5 of the id followed by the password, as 32
    // upper-case hex digits. The handlers compare it as text, so lower-case digits are refused.
    static std::string checkFor(const std::string& fid, const std::string& password) {
        std::string text = fid + password;
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
        std::string hex;
        char two[3];
        for (unsigned int i = 0; i < length; ++i) {
            std::snprintf(two, sizeof two, "%02X", digest[i]);
            hex += two;
        }
        return hex;
    }

private:
    // Returns the first match, without percent-decoding; a missing key and an empty value both
    // give "". For "/?ver=1&fid=F" and "fid", the first pair is "ver=1", start moves to 6, and
    // "fid=F" gives "F".
    static std::string queryValue(const std::string& target, const std::string& key) {
        std::size_t q = target.find('?');
        if (q == std::string::npos) return "";
        std::string query = target.substr(q + 1);
        std::size_t start = 0;
        while (start <= query.size()) {
            std::size_t amp = query.find('&', start);
            std::string pair = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
            std::size_t eq = pair.find('=');
            if (eq != std::string::npos && pair.substr(0, eq) == key) return pair.substr(eq + 1);
            if (amp == std::string::npos) break;
            start = amp + 1;
        }
        return "";
    }

    void acceptLoop() {
        for (;;) {
            int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (m_stopped) return;
                // An interrupted call, or a client gone before it was accepted, must not end the
                // server.
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            // A connection accepted while stop() begins is closed here and gets no thread.
            if (m_stopped) {
                ::close(fd);
                return;
            }
            m_open.push_back(fd);
            ++m_connections;
            m_threads.emplace_back([this, fd] { serve(fd); });
        }
    }

    // Sends everything or returns false, after which the reply is cut short and the connection has
    // to close. The loop is needed even without tinyWrites, since send may take fewer bytes than
    // asked.
    bool sendAll(int fd, const char* data, std::size_t length, const Knobs& knobs) {
        const std::size_t step = knobs.tinyWrites ? knobs.tinyWrites : length;
        while (length > 0) {
            std::size_t n = std::min(step, length);
            // MSG_NOSIGNAL turns a client that has gone into an error return; otherwise SIGPIPE
            // could end the whole test process.
            ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
            if (sent <= 0) return false;
            data += sent;
            length -= static_cast<std::size_t>(sent);
        }
        return true;
    }

    // Handles one connection's requests in turn until the client leaves, a send fails or a fault
    // closes it. Each way out goes through finish(), which closes the socket and takes it off
    // m_open.
    void serve(int fd) {
        std::string buffer;
        char chunk[65536];
        for (;;) {
            std::size_t end;
            // One read may bring more than the head. The surplus stays in buffer as the start of
            // the body or of the next request.
            while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
                ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) return finish(fd);
                buffer.append(chunk, static_cast<std::size_t>(n));
            }
            const std::string head = buffer.substr(0, end);
            buffer.erase(0, end + 4);
            LoggedRequest request;
            std::size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
            request.method = head.substr(0, sp1);
            request.target = head.substr(sp1 + 1, sp2 - sp1 - 1);
            std::uint64_t contentLength = 0;
            // Begins at the end of the request line, so only header fields are scanned. In "GET /
            // HTTP/1.1" followed by "Range: bytes=5-", at is 14 and the field is read from 16.
            std::size_t at = head.find("\r\n");
            while (at != std::string::npos) {
                std::size_t next = head.find("\r\n", at + 2);
                std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
                std::size_t colon = line.find(':');
                if (colon != std::string::npos) {
                    std::string name = line.substr(0, colon);
                    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
                    std::string value = line.substr(colon + 1);
                    value.erase(0, value.find_first_not_of(' '));
                    if (name == "content-length") contentLength = std::strtoull(value.c_str(), nullptr, 10);
                    if (name == "range") request.range = value;
                }
                at = next;
            }
            Knobs knobs;
            int index;
            std::uint64_t generation;
            {
                // Settings, generation and index are taken under one lock, so they belong together
                // even if the test calls setKnobs() meanwhile.
                std::lock_guard<std::mutex> lock(m_mutex);
                knobs = m_knobs;
                generation = m_knobsGeneration;
                index = m_requests++;
            }
            // The body, with the close-after knob counted on it.
            std::string body;
            request.bodyLength = contentLength;
            while (body.size() + buffer.size() < contentLength) {
                if (!buffer.empty()) {
                    body += buffer;
                    buffer.clear();
                }
                // Never asks for more than the body still lacks, so no byte of a following request
                // is swallowed.
                ssize_t n = ::recv(fd, chunk, std::min<std::size_t>(sizeof chunk, contentLength - body.size()), 0);
                if (n <= 0) return finish(fd);
                body.append(chunk, static_cast<std::size_t>(n));
            }
            // With a length of 10 and 15 bytes buffered, the loop above does not run: 10 go to the
            // body and 5 stay for the next request.
            const std::size_t fromBuffer = static_cast<std::size_t>(contentLength - body.size());
            body.append(buffer, 0, fromBuffer);
            buffer.erase(0, fromBuffer);
            // A body that crosses the close-after mark is dropped with the connection.
            if (knobs.closeAfterBytes && m_moved + body.size() > knobs.closeAfterBytes) return finish(fd);
            countMoved(generation, body.size());
            m_bodyBytes += body.size();

            std::string reply;
            bool keepOpen = true;
            // The body has been read by now, so the next request on this connection starts at a
            // clean boundary.
            if (index == knobs.failRequestIndex) {
                request.status = knobs.failStatus;
                reply = statusReply(knobs.failStatus, "");
            } else if (request.method == "POST") {
                reply = handlePost(request, body, knobs);
            } else if (request.method == "GET") {
                // Logged before the answer goes out, so a finished client sees it.
                const std::size_t at = appendLog(request);
                keepOpen = handleGet(fd, request, knobs, generation, at);
                if (!keepOpen) return finish(fd);
                continue;
            } else {
                request.status = 405;
                reply = statusReply(405, "");
            }
            appendLog(request);
            if (knobs.delayPerWrite.count()) std::this_thread::sleep_for(knobs.delayPerWrite);
            if (!sendAll(fd, reply.data(), reply.size(), knobs)) return finish(fd);
        }
    }

    std::size_t appendLog(const LoggedRequest& request) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.push_back(request);
        return m_log.size() - 1;
    }
    void setLoggedStatus(std::size_t at, int status) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The test may have called clearLog() since the entry was added.
        if (at < m_log.size()) m_log[at].status = status;
    }

    // Each line in extra has to end with its own line break. The length is sent even when 0, so a
    // client keeping the connection knows where the reply ends.
    static std::string statusReply(int status, const std::string& extra, const std::string& body = {}) {
        return "HTTP/1.1 " + std::to_string(status) + " X\r\n" + extra +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    // Returns the reply text and sets the request's status; serve() logs and sends it.
    std::string handlePost(LoggedRequest& request, const std::string& body, const Knobs& knobs) {
        const std::string fid = queryValue(request.target, "fid");
        if (queryValue(request.target, "check") != checkFor(fid, m_password)) {
            request.status = 403;
            return statusReply(403, "");
        }
        const std::uint64_t fsize = std::strtoull(queryValue(request.target, "fsize").c_str(), nullptr, 10);
        const std::uint64_t range = std::strtoull(queryValue(request.target, "range").c_str(), nullptr, 10);
        std::lock_guard<std::mutex> lock(m_mutex);
        std::uint64_t& length = m_heldLength[fid];
        std::string& held = m_held[fid];
        // Uploads that are kept follow the real contents. Discarded ones have only this number to
        // go on, so it must carry over from one request to the next.
        if (!knobs.discardUploads) length = held.size();
        // A start past the held bytes would leave a gap. With 100 held and fsize 200, 50 bytes at
        // 100 are taken and 50 at 101 are refused; 101 bytes at 100 are refused too, as they would
        // end at 201.
        if (range > length || range + body.size() > fsize) {
            request.status = 400;
            return statusReply(400, "");
        }
        // Stored at range, over what is there; what lies beyond stays.
        if (knobs.discardUploads) {
            length = std::max<std::uint64_t>(length, range + body.size());
        } else {
            if (range + body.size() > held.size()) held.resize(range + body.size());
            held.replace(range, body.size(), body);
            length = held.size();
        }
        // Signed, because nothing held gives -1, which is sent as 0 below.
        long long last = static_cast<long long>(length) - 1 + knobs.wrongRangeBy;
        // Applied after wrongRangeBy. With fsize 100 a last of 99 or more becomes 98, so the
        // client is told that the final byte is still missing.
        if (knobs.neverConfirm && fsize > 0 && last >= static_cast<long long>(fsize) - 1)
            last = fsize >= 2 ? fsize - 2 : 0;
        request.status = 200;
        std::string extra = knobs.dropRange ? "" : "Range: " + std::to_string(std::max(0LL, last)) + "\r\n";
        return statusReply(200, extra);
    }

    // False when the connection is to close.
    bool handleGet(int fd, LoggedRequest& request, const Knobs& knobs, std::uint64_t generation, std::size_t logged) {
        const std::string fid = queryValue(request.target, "fid");
        auto sendReply = [&](const std::string& text) {
            setLoggedStatus(logged, request.status);
            return sendAll(fd, text.data(), text.size(), knobs);
        };
        // Comes before the check is tested, so even a request with a wrong one gets the page.
        if (knobs.htmlErrorPage) {
            request.status = 200;
            return sendReply(
                statusReply(200, "Content-Type: text/html\r\n", "<html><body>Service error</body></html>"));
        }
        if (queryValue(request.target, "check") != checkFor(fid, m_password)) {
            request.status = 403;
            return sendReply(statusReply(403, ""));
        }
        std::string content;
        std::string path;
        std::uint64_t total = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (auto file = m_files.find(fid); file != m_files.end()) {
                path = file->second;
                struct stat info {};
                if (::stat(path.c_str(), &info) == 0) total = static_cast<std::uint64_t>(info.st_size);
            } else if (auto held = m_held.find(fid); held != m_held.end()) {
                // Copied under the lock, so an upload to the same id cannot change the bytes while
                // this reply is going out.
                content = held->second;
                total = content.size();
            } else {
                request.status = 404;
                return sendReply(statusReply(404, ""));
            }
        }
        std::uint64_t from = 0;
        bool partial = false;
        if (!request.range.empty() && !knobs.ignoreRequestRange) {
            // Reads the number after "=" and stops at the dash, so "bytes=500-" gives 500. An end
            // position is ignored; the reply runs to the last byte.
            from = std::strtoull(request.range.c_str() + request.range.find('=') + 1, nullptr, 10);
            if (from >= total) {
                request.status = 416;
                return sendReply(statusReply(416, "Content-Range: bytes */" + std::to_string(total) + "\r\n"));
            }
            partial = true;
        }
        request.status = partial ? 206 : 200;
        std::string head = "HTTP/1.1 " + std::to_string(request.status) +
                           " X\r\nContent-Length: " + std::to_string(total - from) + "\r\n";
        // With 1000 bytes and a start of 400, the length is 600 and the field reads "bytes
        // 400-999/1000".
        if (partial)
            head += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(total - 1) + "/" +
                    std::to_string(total) + "\r\n";
        head += "\r\n";
        if (!sendReply(head)) return false;
        int file = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::vector<char> piece(256 * 1024);
        std::uint64_t at = from;
        while (at < total) {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), total - at));
            // Smaller pieces make the delay per piece slow the download evenly.
            if (knobs.delayPerWrite.count()) n = std::min<std::size_t>(n, 65536);
            const std::uint64_t moved = m_moved;
            // Cuts the piece at the mark. With a mark of 100000 and nothing moved, the first piece
            // shrinks from 262144 to 100000 bytes; the next round finds no room, n becomes 0 and
            // the connection closes.
            if (knobs.closeAfterBytes && moved + n > knobs.closeAfterBytes)
                n = static_cast<std::size_t>(knobs.closeAfterBytes > moved ? knobs.closeAfterBytes - moved : 0);
            if (knobs.stallAfterBytes && moved + n > knobs.stallAfterBytes)
                n = static_cast<std::size_t>(knobs.stallAfterBytes > moved ? knobs.stallAfterBytes - moved : 0);
            if (n == 0) {
                if (file >= 0) ::close(file);
                if (knobs.stallAfterBytes) {
                    std::unique_lock<std::mutex> lock(m_mutex);
                    // Waiting releases the mutex, so other connections go on. The socket is not
                    // watched here: the thread stays until stop(), even if the client leaves.
                    m_wake.wait(lock, [this] { return m_stopped.load(); });
                }
                return false;
            }
            if (file >= 0) {
                // A file that became shorter since its size was read ends the reply early.
                if (::pread(file, piece.data(), n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) break;
                if (!sendAll(fd, piece.data(), n, knobs)) break;
            } else if (!sendAll(fd, content.data() + at, n, knobs)) {
                break;
            }
            at += n;
            countMoved(generation, n);
            if (knobs.delayPerWrite.count()) std::this_thread::sleep_for(knobs.delayPerWrite);
        }
        if (file >= 0) ::close(file);
        // Only a body sent in full leaves the connection usable; after a shorter one the client
        // would take the next reply for the missing bytes.
        return at == total;
    }

    // Counted only under the knobs the request started with: the last piece
    // of an earlier reply can be counted after its client already finished
    // and the test set new knobs.
    void countMoved(std::uint64_t generation, std::uint64_t bytes) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (generation == m_knobsGeneration) m_moved += bytes;
    }

    // Removal and close share one lock, so stop() cannot shut down a descriptor number that the
    // system has already given to something else.
    void finish(int fd) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open.erase(std::remove(m_open.begin(), m_open.end(), fd), m_open.end());
        ::close(fd);
    }

    std::string m_password;
    int m_listen = -1;
    int m_port = 0;
    // Atomic because acceptLoop() reads it without the mutex.
    std::atomic<bool> m_stopped{false};
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<int> m_open;
    // Threads of closed connections stay here too, until stop() joins them.
    std::vector<std::thread> m_threads;
    Knobs m_knobs;
    int m_requests = 0;
    std::map<std::string, std::string> m_held;
    // Kept beside m_held because discarded uploads have a length but no bytes.
    std::map<std::string, std::uint64_t> m_heldLength;
    std::map<std::string, std::string> m_files;
    std::vector<LoggedRequest> m_log;
    std::atomic<std::uint64_t> m_bodyBytes{0};
    std::atomic<int> m_connections{0};
    // Body bytes moved since the knobs were set.
    std::atomic<std::uint64_t> m_moved{0};
    // Goes up with each setKnobs(), which lets countMoved() tell bytes of an earlier setting from
    // those of the present one.
    std::uint64_t m_knobsGeneration = 0;
};

}  // namespace kxtest
