/*
 * Finds the hosts that serve a domain through DNS SRV records and opens a TCP connection to one of
 * them within a time limit. connectHostList gets the hosts from lookupService, which has
 * parseSrvAnswer read the reply, and then tries them one by one through connectHost and
 * connectWithTimeout. The parser checks offsets against the reply's length before reading, because
 * the bytes come from the network. A result of 0 or more is an open descriptor that the caller
 * must close; negative results are errors, and a failed attempt closes its own socket. The
 * replaceable SRV query is shared between threads behind a mutex.
 */
#include "xmpp/stream/hostresolver.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <resolv.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include "xmpp/xml/logsink.h"

namespace xmpp {

namespace {

constexpr int kHeaderSize = 12;
constexpr int kClassIn = 1;
constexpr int kTypeSrv = 33;
// Fixed part of an answer record after its owner name: type, class, TTL, data length.
constexpr int kRecordFixedSize = 10;
// Priority, weight and port precede the target name in SRV data.
constexpr int kSrvFixedSize = 6;
constexpr int kMaxNameWireLength = 255;
// Enough for any real name (at most 127 labels); stops pointer loops.
constexpr int kMaxPointerHops = 128;
// Dotted IPv4 text needs at most 16 bytes, the final zero included.
constexpr std::size_t kAddressTextSize = 32;

// A static inside a function is built on first use, so the mutex and the override below also work
// when called during static initialisation elsewhere.
std::mutex& srvQueryMutex() {
    static std::mutex mutex;
    return mutex;
}

HostResolver::SrvQuery& srvQueryOverride() {
    static HostResolver::SrvQuery query;
    return query;
}

// res_querydomain joins the two parts with a dot, so "_xmpp-client._tcp" and "example.org" are
// asked as one name. A negative result means the query failed.
int systemSrvQuery(const std::string& name, const std::string& domain, unsigned char* answer, int answerSize) {
    if (domain.empty()) return res_query(name.c_str(), kClassIn, kTypeSrv, answer, answerSize);
    return res_querydomain(name.c_str(), domain.c_str(), kClassIn, kTypeSrv, answer, answerSize);
}

// High byte first, as in network order: 0x14 0x66 gives 5120 + 102 = 5222.
int readUint16(const unsigned char* p) { return (p[0] << 8) | p[1]; }

// Offset just past the (possibly compressed) name at pos, or -1 when the
// name does not end inside the message.
int skipName(const unsigned char* msg, int limit, int pos) {
    int wireLength = 0;
    for (;;) {
        if (pos < 0 || pos >= limit) return -1;
        const int length = msg[pos];
        // A pointer is two bytes and always ends a name. Only the space taken here matters for
        // skipping, so its target is not followed.
        if ((length & 0xC0) == 0xC0) return pos + 2 <= limit ? pos + 2 : -1;
        if ((length & 0xC0) != 0) return -1;  // reserved label types
        if (length == 0) return pos + 1;
        wireLength += length + 1;
        // The sum leaves out the closing zero byte, so 254 is the largest that passes: 254 + 1 =
        // 255.
        if (wireLength >= kMaxNameWireLength) return -1;
        pos += 1 + length;
    }
}

// Escapes bytes that would be ambiguous in dotted text: a dot inside a label becomes "\." and
// cannot be taken for a separator.
void appendLabelByte(std::string& text, unsigned char c) {
    switch (c) {
    case '"':
    case '.':
    case ';':
    case '\\':
    case '(':
    case ')':
    case '@':
    case '$':
        text += '\\';
        text += static_cast<char>(c);
        return;
    default: break;
    }
    if (c > 0x20 && c < 0x7F) {
        text += static_cast<char>(c);
        return;
    }
    // Room for the backslash, three decimal digits and the final zero: a space becomes "\032". A
    // zero byte becomes "\000", so the text is not cut short when used as a C string.
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\%03u", static_cast<unsigned>(c));
    text += escaped;
}

// Dotted text of the name at pos, whose uncompressed start must lie before
// dataEnd (the end of the record data holding it). Compression pointers are
// followed only inside the message and only a bounded number of times. The
// root name is ".".
std::optional<std::string> nameToText(const unsigned char* msg, int limit, int pos, int dataEnd) {
    std::string text;
    int wireLength = 0;
    int hops = 0;
    // The name has to stay inside its record's data until a pointer leaves it; from then on the
    // end of the message is the bound.
    int end = std::min(dataEnd, limit);
    for (;;) {
        if (pos < 0 || pos >= end) return std::nullopt;
        const int length = msg[pos];
        if ((length & 0xC0) == 0xC0) {
            if (pos + 1 >= end || ++hops > kMaxPointerHops) return std::nullopt;
            // The low six bits and the next byte form an offset from the start of the message: C0
            // 0C means 12, the first byte after the header. It may point anywhere, so the loop
            // checks it again before reading.
            pos = ((length & 0x3F) << 8) | msg[pos + 1];
            end = limit;
            continue;
        }
        if ((length & 0xC0) != 0) return std::nullopt;
        if (length == 0) break;
        wireLength += length + 1;
        // Checked before the label is copied, so the copy below cannot read past the bound.
        if (wireLength >= kMaxNameWireLength || pos + 1 + length > end) return std::nullopt;
        if (!text.empty()) text += '.';
        for (int i = 1; i <= length; ++i) appendLabelByte(text, msg[pos + i]);
        pos += 1 + length;
    }
    if (text.empty()) text.push_back('.');
    return text;
}

uint32_t randomNumber() {
    uint32_t value = 0;
    ssize_t got;
    do {
        got = getrandom(&value, sizeof value, 0);
    } while (got < 0 && errno == EINTR);
    // Without a random source the first address is as good a choice as any.
    return got == static_cast<ssize_t>(sizeof value) ? value : 0;
}

std::string errorText(int error) { return std::strerror(error); }

// Turns seconds into poll's milliseconds: 5 gives 5000, and zero or less means no waiting. Above
// 2147483 seconds the product would overflow an int, so the result is capped.
int waitMilliseconds(int timeoutSeconds) {
    if (timeoutSeconds <= 0) return 0;
    if (timeoutSeconds > INT_MAX / 1000) return INT_MAX;
    return timeoutSeconds * 1000;
}

}  // namespace

// An empty function brings back the system resolver, because lookupService falls back to it when
// its copy is empty.
void HostResolver::setSrvQuery(SrvQuery query) {
    std::lock_guard<std::mutex> lock(srvQueryMutex());
    srvQueryOverride() = std::move(query);
}

std::optional<HostResolver::HostMap> HostResolver::parseSrvAnswer(const unsigned char* answer, int length,
                                                                  int bufferSize) {
    if (!answer || length < 0 || bufferSize < 0) return std::nullopt;
    // The resolver may report the full length of a reply that did not fit, so the smaller number
    // bounds every read that follows.
    const int limit = std::min(length, bufferSize);
    if (limit < kHeaderSize) return std::nullopt;
    if (answer[2] & 0x02) return std::nullopt;  // truncated
    const int responseCode = answer[3] & 0x0F;
    // Codes 1 to 5 are the basic DNS failures; 3, for instance, says that the name does not exist.
    if (responseCode >= 1 && responseCode <= 5) return std::nullopt;
    const int questionCount = readUint16(answer + 4);
    const int answerCount = readUint16(answer + 6);
    if (answerCount == 0 || answerCount > kMaxAnswerRecords) return std::nullopt;

    int pos = kHeaderSize;
    for (int i = 0; i < questionCount; ++i) {
        // The question comes back in the reply and has to be stepped over: a name, then two bytes
        // each of type and class.
        pos = skipName(answer, limit, pos);
        if (pos < 0 || pos + 4 > limit) return std::nullopt;
        pos += 4;
    }

    // Records are located by their data length, so other record types are
    // stepped over; the walk ends at the first record that does not fit.
    HostMap hosts;
    for (int i = 0; i < answerCount; ++i) {
        pos = skipName(answer, limit, pos);
        if (pos < 0 || pos + kRecordFixedSize > limit) break;
        const int type = readUint16(answer + pos);
        const int dataLength = readUint16(answer + pos + 8);
        const int data = pos + kRecordFixedSize;
        if (data + dataLength > limit) break;
        // Moved to the next record before the type is looked at, so the continue statements below
        // cannot get stuck on the same record. It also marks the end of this record's data for
        // nameToText.
        pos = data + dataLength;
        if (type != kTypeSrv) continue;

        std::optional<std::string> target;
        // Strictly greater, because the target needs at least one byte of its own after the fixed
        // part.
        if (dataLength > kSrvFixedSize) target = nameToText(answer, limit, data + kSrvFixedSize, pos);
        if (!target) {
            std::printf("handle this error!\n");
            // An unreadable target costs only its own record; the others are still used.
            continue;
        }
        // The port sits at offset 4 of the data: 00 05 00 00 14 66 gives 5222. If a target appears
        // twice, the later port replaces the earlier one.
        hosts[*target] = readUint16(answer + data + 4);
    }
    if (hosts.empty()) return std::nullopt;
    return hosts;
}

HostResolver::HostMap HostResolver::lookupService(const std::string& service, const std::string& protocol,
                                                  const std::string& domain, const LogSink& logSink) {
    const std::string name = "_" + service + "._" + protocol;

    SrvQuery query;
    {
        std::lock_guard<std::mutex> lock(srvQueryMutex());
        // Copied under the lock and called after its release, so a slow DNS query does not block
        // setSrvQuery or other lookups.
        query = srvQueryOverride();
    }
    if (!query) query = systemSrvQuery;

    unsigned char answer[kAnswerBufferSize] = {};
    const int length = query(name, domain, answer, kAnswerBufferSize);
    if (length >= 0) {
        // A reply that yields no usable host is treated like a failed query: both fall through to
        // the domain itself.
        if (auto hosts = parseSrvAnswer(answer, length, kAnswerBufferSize)) return *hosts;
    }

    logSink.log(LogWarning, AreaTcp, "notice: no SRV record found for " + domain + ", using default port.");
    HostMap fallback;
    // An empty domain leaves the map empty, which connectHostList reports as -10.
    if (!domain.empty()) fallback[domain] = kDefaultPort;
    return fallback;
}

HostResolver::HostMap HostResolver::lookupClientService(const std::string& domain, const LogSink& logSink) {
    return lookupService("xmpp-client", "tcp", domain, logSink);
}

int HostResolver::connectHostList(const std::string& domain, const LogSink& logSink) {
    const HostMap hosts = lookupClientService(domain, logSink);
    if (hosts.empty()) {
        std::printf("resolve dns error by host: %s\n", domain.c_str());
        return -10;
    }
    for (const auto& [host, port] : hosts) {
        std::printf("connect to %s\n", host.c_str());
        // The time limit applies to each host, so the total wait grows with the number of hosts.
        // The first descriptor wins and the remaining hosts are not tried.
        const int s = connectHost(host, static_cast<uint16_t>(port), logSink, kHostListTimeout);
        if (s >= 0) return s;
    }
    return -9;
}

int HostResolver::connectHost(const std::string& host, uint16_t port, const LogSink& logSink, int timeout) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    // No service is passed, since the port is filled in further down. -10 stands for a failed
    // lookup, -9 for a failed connection.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return -10;
    // Frees the list on every return path; the addresses are copied out of it below.
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> results(found, &freeaddrinfo);

    if (found->ai_family != AF_INET) {
        std::printf("unknown address type\n");
        return -9;
    }
    std::vector<in_addr> addresses;
    for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addr && ai->ai_addrlen >= sizeof(sockaddr_in))
            addresses.push_back(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr);
    }
    // Also keeps the modulo below from dividing by zero.
    if (addresses.empty()) return -10;

    // Only one address is tried: a host with several spreads its clients.
    const in_addr chosen = addresses[randomNumber() % addresses.size()];
    char text[kAddressTextSize] = {};
    inet_ntop(AF_INET, &chosen, text, sizeof text);
    std::printf("try connect to address: (%s)\n", text);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = inet_addr(text);

    const int s = connectWithTimeout(&address, logSink, timeout);
    // The different negative codes from the lower steps, such as -24 for a failed bind, all reach
    // the caller as -9.
    return s >= 0 ? s : -9;
}

int HostResolver::openBoundSocket() {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0) return -9;
    const int reuse = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);

    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 lets the kernel pick a free local port.
    any.sin_port = 0;
    const int result = bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof any);
    if (result != 0) {
        std::printf("error for bind socket %d\n", result);
        close(s);
        return -24;
    }
    return s;
}

int HostResolver::connectWithTimeout(const sockaddr_in* address, const LogSink& logSink, int timeout) {
    if (!address) return -1;
    const int s = openBoundSocket();
    if (s < 0) return s;

    const int flags = fcntl(s, F_GETFL, 0);
    // Non-blocking mode makes connect return at once, so that poll can enforce the time limit; a
    // blocking connect would wait as long as the kernel likes.
    if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) {
        close(s);
        return -1;
    }

    sockaddr_in target = *address;
    std::memset(target.sin_zero, 0, sizeof target.sin_zero);
    if (connect(s, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) return s;

    // Saved right away, because logging may overwrite errno.
    const int connectError = errno;
    // Written for a connect that is merely in progress too, so this entry alone does not mean that
    // the attempt failed.
    logSink.log(LogError, AreaConnect, "connection to conect error=" + errorText(connectError) + "  failed\r\n");
    // Anything but "in progress" (or a signal, after which the connect goes on
    // in the background) has already failed; waiting would only hide it.
    if (connectError != EINPROGRESS && connectError != EINTR) {
        close(s);
        return -9;
    }

    // poll rather than select: select cannot watch descriptors >= FD_SETSIZE.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds(timeout));
    pollfd watch{};
    watch.fd = s;
    watch.events = POLLIN | POLLOUT;
    int ready;
    int waitError = connectError;
    for (;;) {
        // Worked out anew on each round, so a wait interrupted by signals still ends at the
        // original deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A negative timeout would make poll wait forever, so a deadline already passed counts as
        // 0.
        const int leftMs = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
        ready = poll(&watch, 1, leftMs);
        if (ready >= 0 || errno != EINTR || leftMs == 0) {
            if (ready < 0) waitError = errno;
            break;
        }
    }
    // Zero means that time ran out. waitError then still holds the error from connect, and that is
    // the text logged.
    if (ready <= 0) {
        logSink.log(LogError, AreaConnect, "connection to select error=" + errorText(waitError) + "  failed\r\n");
        close(s);
        return -9;
    }

    // Ready also means "the connect failed": the pending error tells which.
    int pendingError = 0;
    socklen_t length = sizeof pendingError;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &pendingError, &length) != 0) pendingError = errno;
    if (pendingError != 0) {
        logSink.log(LogError, AreaConnect, "connection to select error=" + errorText(pendingError) + "  failed\r\n");
        close(s);
        return -9;
    }
    // The descriptor is returned still in non-blocking mode, so reads and writes on it can fail
    // with EAGAIN and the caller has to wait for readiness.
    return s;
}

void HostResolver::closeSocket(int socket) { close(socket); }

}  // namespace xmpp
