/*
 * Builds DNS answers byte by byte and checks how HostResolver turns them into a host-to-port map,
 * then how it looks up a domain and connects. The first group calls the answer parser directly on
 * exact-size buffers. The second replaces the SRV query with a lambda, so lookups need no network.
 * The last connects to sockets on the loopback interface and checks return values, log lines and
 * printed text. The replaced query is shared state, which the fixture resets after each test.
 */
#include "xmpp/stream/hostresolver.h"
#include "xmpp/xml/logsink.h"

#include "tests/xmpp/logrecorder.h"
#include "tests/xmpp/loopbackpeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using xmpp::HostResolver;
using HostMap = HostResolver::HostMap;

// --- DNS answers built by hand -------------------------------------------

using Bytes = std::vector<unsigned char>;

// Writes a name as length-prefixed labels ending in a zero byte: "b.org" becomes 1 'b' 3 'o' 'r'
// 'g' 0. An empty string gives just the zero, the root name. Labels must not exceed 63 bytes,
// since larger length values have another meaning in DNS.
Bytes wireName(const std::string& dotted) {
    Bytes out;
    std::size_t start = 0;
    while (start < dotted.size()) {
        std::size_t dot = dotted.find('.', start);
        if (dot == std::string::npos) dot = dotted.size();
        out.push_back(static_cast<unsigned char>(dot - start));
        out.insert(out.end(), dotted.begin() + start, dotted.begin() + dot);
        start = dot + 1;
    }
    out.push_back(0);
    return out;
}

// High byte first, as DNS requires: 5222 is 0x1466 and goes out as 0x14, 0x66.
void put16(Bytes& b, int v) {
    b.push_back(static_cast<unsigned char>(v >> 8));
    b.push_back(static_cast<unsigned char>(v));
}

void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// Owner name compressed to the question name at offset 12, as servers send it.
const Bytes kOwnerPointer = {0xC0, 0x0C};

// Lays out owner, type, class, TTL, data length and data. The length is computed from the data, so
// a record with a bad target is still framed correctly and the records after it can be found.
Bytes record(const Bytes& owner, int type, const Bytes& data) {
    Bytes r = owner;
    put16(r, type);
    put16(r, 1);                            // class IN
    r.insert(r.end(), {0, 0, 0x0E, 0x10});  // TTL
    put16(r, static_cast<int>(data.size()));
    append(r, data);
    return r;
}

// The three numbers take 6 bytes and the target follows them; the offsets in
// UnreadableTargetsAreSkippedWithANotice rely on this.
Bytes srvData(int priority, int weight, int port, const Bytes& target) {
    Bytes d;
    put16(d, priority);
    put16(d, weight);
    put16(d, port);
    append(d, target);
    return d;
}

// Type 33 is SRV. The port comes first here, unlike on the wire, because many tests give nothing
// else but the target.
Bytes srvRecord(int port, const std::string& target, int priority = 0, int weight = 0) {
    return record(kOwnerPointer, 33, srvData(priority, weight, port, wireName(target)));
}

// Lets a test state header fields that disagree with the content, such as 513 answers with no
// record present.
struct Header {
    int flags = 0x8180;  // response, recursion desired and available, no error
    int questions = 1;
    int answers = -1;  // -1: the number of records given
};

// The header takes 12 bytes and the default question 35: 31 for the name, 4 for type and class.
// Answers therefore start at byte 47, which the compression tests count on.
Bytes answerMessage(const std::vector<Bytes>& records, Header h = {},
                    const std::string& question = "_xmpp-client._tcp.example.org") {
    Bytes m;
    put16(m, 0x1234);
    put16(m, h.flags);
    put16(m, h.questions);
    put16(m, h.answers >= 0 ? h.answers : static_cast<int>(records.size()));
    put16(m, 0);
    put16(m, 0);
    for (int q = 0; q < h.questions; ++q) {
        append(m, wireName(question));
        put16(m, 33);
        put16(m, 1);
    }
    for (const Bytes& r : records) append(m, r);
    return m;
}

// Runs the walker on a heap copy of exactly bufferSize bytes, so that any read
// past the buffer is caught by the address sanitizer.
std::optional<HostMap> parse(const Bytes& message, int claimedLength = -1, int bufferSize = -1) {
    const int size = bufferSize >= 0 ? bufferSize : static_cast<int>(message.size());
    // At least one byte is allocated, while the parser is still told the real size, which may be
    // 0.
    auto buffer = std::make_unique<unsigned char[]>(static_cast<std::size_t>(std::max(size, 1)));
    std::copy_n(message.begin(), std::min<std::size_t>(message.size(), size), buffer.get());
    return HostResolver::parseSrvAnswer(buffer.get(), claimedLength >= 0 ? claimedLength : size, size);
}

// Two records name b.example.org: the second replaces 5223 with 5300. Priority and weight play no
// part, since a.example.org comes first despite its priority of 20.
TEST(HostResolverSrv, RecordsAreOrderedByNameAndTheLaterPortWins) {
    const Bytes message = answerMessage({
        srvRecord(5223, "b.example.org", 0, 10),
        srvRecord(5222, "a.example.org", 20, 0),
        srvRecord(5300, "b.example.org", 5, 5),
    });
    testing::internal::CaptureStdout();
    const auto hosts = parse(message);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(hosts);
    const HostMap expected = {{"a.example.org", 5222}, {"b.example.org", 5300}};
    EXPECT_EQ(*hosts, expected);
    EXPECT_EQ(hosts->begin()->first, "a.example.org");
}

TEST(HostResolverSrv, RecordsOfOtherTypesAreSteppedOver) {
    // A CNAME whose data would read as a port and a name if taken for SRV.
    const Bytes message = answerMessage({
        record(kOwnerPointer, 5, wireName("alias.example.org.with.more.labels")),
        srvRecord(5222, "xmpp.example.org"),
        record(kOwnerPointer, 1, {127, 0, 0, 1}),
    });
    const auto hosts = parse(message);
    ASSERT_TRUE(hosts);
    // Types 5 (CNAME) and 1 (A) stand before and after the SRV record, so they have to be skipped
    // by their stated data length for it to be found.
    EXPECT_EQ(*hosts, (HostMap{{"xmpp.example.org", 5222}}));
}

TEST(HostResolverSrv, UnusableAnswersGiveNothing) {
    const Bytes one = srvRecord(5222, "xmpp.example.org");
    struct Case {
        const char* what;
        Bytes message;
    };
    Bytes missingQuestions = answerMessage({one});
    // Byte 5 is the low half of the question count. The parser then takes parts of the answer
    // record for questions, and no usable record is left.
    missingQuestions[5] = 3;  // claims three questions, has one
    // The flag cases all carry a good record, so it is the flags that cause the refusal: 0x8380
    // sets the truncation bit, and the last digit of the others is the response code.
    const std::vector<Case> cases = {
        {"truncated flag", answerMessage({one}, {0x8380, 1, -1})},
        {"format error", answerMessage({one}, {0x8181, 1, -1})},
        {"server failure", answerMessage({one}, {0x8182, 1, -1})},
        {"no such name", answerMessage({one}, {0x8183, 1, -1})},
        {"refused", answerMessage({one}, {0x8185, 1, -1})},
        {"no answers", answerMessage({}, {})},
        {"more than 512 answers", answerMessage({}, {0x8180, 1, 513})},
        {"only other types", answerMessage({record(kOwnerPointer, 5, wireName("x.org"))})},
        {"shorter than a header", Bytes{0x12, 0x34, 0x81, 0x80, 0, 1, 0, 1, 0}},
        {"questions past the end", missingQuestions},
    };
    for (const Case& c : cases) EXPECT_FALSE(parse(c.message)) << c.what;
    // A null buffer, and on the next line a negative length such as a failed query returns.
    // parse() cannot pass a negative length, as it reads that as "use the default".
    EXPECT_FALSE(HostResolver::parseSrvAnswer(nullptr, 100, 100));
    EXPECT_FALSE(HostResolver::parseSrvAnswer(answerMessage({one}).data(), -1, 512));
}

TEST(HostResolverSrv, TargetsMayBeCompressedWithinTheAnswer) {
    // Target "xmpp" + pointer to the question's "example.org" (offset 12 + 18).
    Bytes target = {4, 'x', 'm', 'p', 'p', 0xC0, 12 + 18};
    const Bytes message = answerMessage({record(kOwnerPointer, 33, srvData(0, 0, 5269, target))});
    const auto hosts = parse(message);
    ASSERT_TRUE(hosts);
    EXPECT_EQ(*hosts, (HostMap{{"xmpp.example.org", 5269}}));
}

TEST(HostResolverSrv, UnreadableTargetsAreSkippedWithANotice) {
    struct Case {
        const char* what;
        Bytes target;
    };
    // The SRV data starts at 12 + 35 (question) + 12 (owner pointer, fixed part).
    const int targetOffset = 12 + 35 + 12 + 6;
    // In the loop, 'a' leads to the pointer at +4, which leads back to 'a'. The label of 9 bytes
    // would still lie within the message, running into the next record, so the end of its own
    // record's data has to stop it.
    const std::vector<Case> cases = {
        {"pointer to itself", {0xC0, static_cast<unsigned char>(targetOffset)}},
        {"two pointers in a loop",
         {1, 'a', 0xC0, static_cast<unsigned char>(targetOffset + 4), 0xC0, static_cast<unsigned char>(targetOffset)}},
        {"pointer past the end", {0xC1, 0xFF}},
        {"reserved label type", {0x40, 'a', 0}},
        {"label past the end of the data", {9, 'a', 'b'}},
        {"no target at all", {}},
    };
    // A good record follows each bad one, to show that only the bad one is skipped.
    for (const Case& c : cases) {
        const Bytes message = answerMessage({
            record(kOwnerPointer, 33, srvData(0, 0, 1, c.target)),
            srvRecord(5222, "good.example.org"),
        });
        testing::internal::CaptureStdout();
        const auto hosts = parse(message);
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(hosts) << c.what;
        EXPECT_EQ(*hosts, (HostMap{{"good.example.org", 5222}})) << c.what;
        EXPECT_EQ(printed, "handle this error!\n") << c.what;
    }
}

TEST(HostResolverSrv, SpecialCharactersInNamesAreEscaped) {
    // The first label contains a real dot, which must not look like a separator and comes out as
    // "\.". Control characters and spaces become three decimal digits, so a space (32) is "\032".
    // A lone zero byte is the root, written ".".
    const Bytes target = {3, 'a', '.', 'b', 2, 0x01, ' ', 0};
    const auto hosts = parse(answerMessage({
        record(kOwnerPointer, 33, srvData(0, 0, 1, target)),
        record(kOwnerPointer, 33, srvData(0, 0, 2, Bytes{0})),
    }));
    ASSERT_TRUE(hosts);
    EXPECT_EQ(*hosts, (HostMap{{"a\\.b.\\001\\032", 1}, {".", 2}}));
}

TEST(HostResolverSrv, NeverReadsPastTheReceivedBytes) {
    const Bytes message = answerMessage({
        srvRecord(5222, "a.example.org"),
        srvRecord(5223, "b.example.org"),
    });
    testing::internal::CaptureStdout();
    // Every cut of the answer: records that fit are read, nothing beyond.
    for (std::size_t cut = 0; cut <= message.size(); ++cut) {
        // Each cut is parsed from a buffer of just that size. A record counts only when it is
        // complete, so short of the full message the result is nothing or the first host alone.
        const auto hosts = parse(Bytes(message.begin(), message.begin() + cut));
        if (cut == message.size()) {
            EXPECT_TRUE(hosts && hosts->size() == 2);
        } else if (hosts) {
            EXPECT_EQ(*hosts, (HostMap{{"a.example.org", 5222}})) << "cut " << cut;
        }
    }
    // A claimed length beyond the buffer, as when the answer did not fit.
    const auto hosts = parse(message, 4000, static_cast<int>(message.size()) - 3);
    ASSERT_TRUE(hosts);
    EXPECT_EQ(*hosts, (HostMap{{"a.example.org", 5222}}));
    testing::internal::GetCapturedStdout();
}

// --- Lookup through the replaceable query ---------------------------------

class HostResolverTest : public testing::Test {
protected:
    // Listens at debug level in all areas, so a test that expects an empty log catches any entry.
    void SetUp() override { sink.addLogHandler(xmpp::LogDebug, xmpp::AreaAll, &log); }
    // The query is held by the class, not the fixture, and the lambdas below capture this; left in
    // place, one could be called after its fixture is gone.
    void TearDown() override { HostResolver::setSrvQuery({}); }

    // Makes the SRV query answer with message, claiming length (default: its size).
    void answerWith(const Bytes& message, int length = -1) {
        // Message and length are captured by value because the query runs after answerWith has
        // returned. It copies no more than fits, yet may report a larger length, as a resolver
        // does when the answer was too big.
        HostResolver::setSrvQuery([this, message, length](const std::string& name, const std::string& domain,
                                                          unsigned char* answer, int answerSize) {
            askedName = name;
            askedDomain = domain;
            std::copy_n(message.begin(), std::min<std::size_t>(message.size(), answerSize), answer);
            return length >= 0 ? length : static_cast<int>(message.size());
        });
    }

    void answerNothing() {
        HostResolver::setSrvQuery([this](const std::string& name, const std::string& domain, unsigned char*, int) {
            askedName = name;
            askedDomain = domain;
            // A negative length reports a failed query.
            return -1;
        });
    }

    xmpp::LogSink sink;
    LogRecorder log;
    std::string askedName;
    std::string askedDomain;
};

TEST_F(HostResolverTest, LookupReadsTheServiceRecordsOfTheDomain) {
    answerWith(answerMessage({srvRecord(5223, "xmpp.example.org")}));
    const HostMap hosts = HostResolver::lookupClientService("example.org", sink);
    EXPECT_EQ(askedName, "_xmpp-client._tcp");
    EXPECT_EQ(askedDomain, "example.org");
    EXPECT_EQ(hosts, (HostMap{{"xmpp.example.org", 5223}}));
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(HostResolverTest, AnswerLargerThanTheBufferIsReadUpToTheBuffer) {
    // Each record takes 39 bytes, so the message is 47 + 40 * 39 = 1607 bytes. Numbers 100 to 139
    // all have three digits, which makes name order equal record order and host100 the first
    // entry.
    std::vector<Bytes> records;
    for (int i = 0; i < 40; ++i)
        records.push_back(srvRecord(6000 + i, "host" + std::to_string(100 + i) + ".example.org"));
    const Bytes message = answerMessage(records);
    ASSERT_GT(message.size(), 512u);
    answerWith(message, 70000);
    const HostMap hosts = HostResolver::lookupService("xmpp-server", "tcp", "example.org", sink);
    EXPECT_EQ(askedName, "_xmpp-server._tcp");
    ASSERT_FALSE(hosts.empty());
    // Fewer than all 40, because the buffer ends before the message does; the records that fit are
    // still used.
    EXPECT_LT(hosts.size(), 40u);
    EXPECT_EQ(hosts.begin()->first, "host100.example.org");
    EXPECT_EQ(hosts.begin()->second, 6000);
}

TEST_F(HostResolverTest, NoServiceRecordFallsBackToTheDomainOnTheDefaultPort) {
    struct Case {
        const char* what;
        bool answers;
        Bytes message;
    };
    // A failed query, an error code and a truncated answer all end in the same fallback, even
    // though the truncated one holds a readable record.
    const std::vector<Case> cases = {
        {"query failed", false, {}},
        {"no such name", true, answerMessage({}, {0x8183, 1, 0})},
        {"truncated", true, answerMessage({srvRecord(1, "a.org")}, {0x8380, 1, -1})},
    };
    for (const Case& c : cases) {
        // The log belongs to the fixture and would otherwise carry the previous case's line into
        // the count.
        log.lines.clear();
        if (c.answers)
            answerWith(c.message);
        else
            answerNothing();
        const HostMap hosts = HostResolver::lookupClientService("example.org", sink);
        EXPECT_EQ(hosts, (HostMap{{"example.org", 5222}})) << c.what;
        ASSERT_EQ(log.lines.size(), 1u) << c.what;
        EXPECT_EQ(log.lines[0].level, xmpp::LogWarning);
        EXPECT_EQ(log.lines[0].area, xmpp::AreaTcp);
        EXPECT_EQ(log.lines[0].message, "notice: no SRV record found for example.org, using default port.");
    }
}

TEST_F(HostResolverTest, EmptyDomainWithoutRecordsGivesNoHostAndHostNotFound) {
    answerNothing();
    EXPECT_TRUE(HostResolver::lookupClientService("", sink).empty());
    EXPECT_EQ(askedDomain, "");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].message, "notice: no SRV record found for , using default port.");

    testing::internal::CaptureStdout();
    // With no host to try, the list reports the same -10 as connectHost does for a host without an
    // address.
    EXPECT_EQ(HostResolver::connectHostList("", sink), -10);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "resolve dns error by host: \n");
}

// --- Connecting on the loopback interface only ----------------------------

class Listener {
public:
    // No port is set, so the kernel picks a free one and getsockname reads it back. Problems are
    // reported with ADD_FAILURE because the ASSERT macros return from the function, which a
    // constructor does not allow.
    explicit Listener(int backlog = 16) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, backlog) != 0)
            ADD_FAILURE() << "cannot listen on the loopback interface";
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~Listener() { close(fd); }

    int fd = -1;
    uint16_t port = 0;
};

// A loopback port that refuses connections while the test holds it.
using loopback::RefusingPort;

uint16_t portOf(const RefusingPort& refusing) { return static_cast<uint16_t>(refusing.port()); }

bool isNonBlocking(int fd) { return (fcntl(fd, F_GETFL, 0) & O_NONBLOCK) != 0; }

TEST_F(HostResolverTest, ConnectsToALocalListener) {
    Listener listener;
    for (const char* host : {"127.0.0.1", "localhost"}) {
        testing::internal::CaptureStdout();
        const int s = HostResolver::connectHost(host, listener.port, sink, 2);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "try connect to address: (127.0.0.1)\n");
        ASSERT_GE(s, 0) << host;
        EXPECT_TRUE(isNonBlocking(s));

        // The kernel completes the connection in the listen queue, so connectHost can return
        // before anyone accepts.
        const int accepted = accept(listener.fd, nullptr, nullptr);
        ASSERT_GE(accepted, 0);
        sockaddr_in local{};
        socklen_t length = sizeof local;
        getsockname(s, reinterpret_cast<sockaddr*>(&local), &length);
        sockaddr_in peer{};
        length = sizeof peer;
        getpeername(accepted, reinterpret_cast<sockaddr*>(&peer), &length);
        // The port at the client's end equals the one the listener sees as its peer, which proves
        // the returned socket is the one that was accepted.
        EXPECT_EQ(local.sin_port, peer.sin_port);
        close(accepted);
        HostResolver::closeSocket(s);
    }
}

TEST_F(HostResolverTest, RefusedConnectionIsAFailedAttempt) {
    const RefusingPort refusing;
    testing::internal::CaptureStdout();
    // -9 stands for an address that was tried and failed, as opposed to -10 for a host with no
    // address to try.
    EXPECT_EQ(HostResolver::connectHost("127.0.0.1", portOf(refusing), sink, 2), -9);
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(log.lines.empty());
    for (const LogLine& line : log.lines) {
        EXPECT_EQ(line.level, xmpp::LogError);
        EXPECT_EQ(line.area, xmpp::AreaConnect);
        EXPECT_EQ(line.message.rfind("connection to ", 0), 0u) << line.message;
        EXPECT_NE(line.message.find("  failed\r\n"), std::string::npos);
    }
    // Refused shows in the log, whether connect or the wait reported it.
    EXPECT_NE(log.lines.back().message.find(std::strerror(ECONNREFUSED)), std::string::npos);
}

TEST_F(HostResolverTest, HostWithoutIpv4AddressIsNotFound) {
    // Only IPv4 is looked up, so the IPv6 loopback address counts as not found.
    for (const char* host : {"::1", ""}) EXPECT_EQ(HostResolver::connectHost(host, 5222, sink, 1), -10) << host;
}

TEST_F(HostResolverTest, NoAddressGivesMinusOne) { EXPECT_EQ(HostResolver::connectWithTimeout(nullptr, sink, 1), -1); }

TEST_F(HostResolverTest, BoundSocketHasAnEphemeralPort) {
    const int s = HostResolver::openBoundSocket();
    ASSERT_GE(s, 0);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&local), &length), 0);
    // Comparing with zero needs no byte-order conversion.
    EXPECT_NE(local.sin_port, 0);
    HostResolver::closeSocket(s);
}

TEST_F(HostResolverTest, UnansweredConnectTimesOut) {
    // A listener that never accepts and whose queue is full drops further
    // connection requests, so the next connect waits for an answer.
    Listener listener(0);
    std::vector<int> fillers;
    // The fillers are non-blocking, so connect returns at once and its result does not matter;
    // they only occupy the queue. They stay open until the measured connect is over, since closing
    // them could free a place.
    for (int i = 0; i < 4; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(listener.port);
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(fd);
    }
    // Gives the kernel time to process the fillers before the measured connect starts.
    usleep(100000);

    testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    const int s = HostResolver::connectHost("127.0.0.1", listener.port, sink, 1);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    testing::internal::GetCapturedStdout();
    for (int fd : fillers) close(fd);

    EXPECT_EQ(s, -9);
    if (s >= 0) close(s);
    // The timeout is 1 second; the bounds allow for timer rounding below and a busy machine above.
    EXPECT_GE(seconds, 0.9);
    EXPECT_LT(seconds, 3.0);
    // One line from connect, which on a non-blocking socket reports EINPROGRESS, and one from the
    // wait that ran out.
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0].message,
              std::string("connection to conect error=") + std::strerror(EINPROGRESS) + "  failed\r\n");
    EXPECT_EQ(log.lines[1].message.rfind("connection to select error=", 0), 0u);
}

TEST_F(HostResolverTest, HostListTriesTargetsInNameOrderUntilOneConnects) {
    Listener listener;
    const RefusingPort refusing;
    // "127.0.0.1" sorts before "localhost" and refuses; "::1" has no IPv4 address.
    answerWith(answerMessage({
        srvRecord(listener.port, "localhost", 0),
        srvRecord(portOf(refusing), "127.0.0.1", 10),
        srvRecord(listener.port, "::1", 0),
    }));
    testing::internal::CaptureStdout();
    const int s = HostResolver::connectHostList("example.org", sink);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_GE(s, 0);
    HostResolver::closeSocket(s);
    // By character order '1' sorts before ':' and ':' before 'l'; the priority of 10 does not move
    // the refusing host back. "::1" has no "try connect" line because no address was found for it.
    EXPECT_EQ(printed,
              "connect to 127.0.0.1\n"
              "try connect to address: (127.0.0.1)\n"
              "connect to ::1\n"
              "connect to localhost\n"
              "try connect to address: (127.0.0.1)\n");
}

TEST_F(HostResolverTest, HostListWithoutAConnectingTargetFails) {
    const RefusingPort refusing;
    answerWith(answerMessage({srvRecord(portOf(refusing), "127.0.0.1"), srvRecord(5222, "::1")}));
    testing::internal::CaptureStdout();
    // "::1" is tried last and would give -10 by itself, but the list still reports the failed
    // attempt, -9.
    EXPECT_EQ(HostResolver::connectHostList("example.org", sink), -9);
    testing::internal::GetCapturedStdout();
}

}  // namespace
