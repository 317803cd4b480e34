#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

struct sockaddr_in;

namespace xmpp {

class LogSink;

// Turns an XMPP domain or a host name into a connected TCP socket: SRV lookup
// of the client service with a fallback to the domain on port 5222, IPv4
// resolution, and a non-blocking connect with a bounded wait so that an
// unreachable server costs seconds rather than the system's TCP timeout.
//
// Connect results: a socket descriptor (>= 0, non-blocking, owned by the
// caller), or -9 (connection failed or timed out) and -10 (host not found).
class HostResolver {
public:
    HostResolver() = delete;

    // Host name to port, in byte-wise name order.
    using HostMap = std::map<std::string, int>;

    // Sends the SRV query for name (within domain when it is not empty) and
    // writes the answer into the buffer; returns the answer length, which may
    // exceed answerSize when the answer did not fit, or a negative value.
    using SrvQuery =
        std::function<int(const std::string& name, const std::string& domain, unsigned char* answer, int answerSize)>;

    static constexpr int kDefaultPort = 5222;
    static constexpr int kAnswerBufferSize = 512;
    static constexpr int kMaxAnswerRecords = 512;
    static constexpr int kHostListTimeout = 5;

    // Replaces the resolver call; an empty function restores the system resolver.
    static void setSrvQuery(SrvQuery query);

    // Reads the SRV records of a DNS answer. Only the first
    // min(length, bufferSize) bytes are read. Returns nothing when the answer
    // is unusable (truncated, an error code, no or too many answers, or no
    // readable SRV record), which callers treat as "no SRV record".
    static std::optional<HostMap> parseSrvAnswer(const unsigned char* answer, int length, int bufferSize);

    static HostMap lookupService(const std::string& service, const std::string& protocol, const std::string& domain,
                                 const LogSink& logSink);
    static HostMap lookupClientService(const std::string& domain, const LogSink& logSink);

    // Tries the SRV hosts of domain in name order, each with a 5 s wait.
    static int connectHostList(const std::string& domain, const LogSink& logSink);

    // Resolves host to its IPv4 addresses and tries one of them chosen at random.
    static int connectHost(const std::string& host, uint16_t port, const LogSink& logSink, int timeout);

    // A TCP socket bound to the wildcard address and an ephemeral port, or
    // -9 (no socket) and -24 (bind failed).
    static int openBoundSocket();

    // Connects to address waiting at most timeout seconds; -1 for no address
    // or when the socket cannot be made non-blocking, -9 for a failed or timed
    // out attempt, -24 when binding failed.
    static int connectWithTimeout(const sockaddr_in* address, const LogSink& logSink, int timeout);

    static void closeSocket(int socket);
};

}  // namespace xmpp
