// The host services: the local address lists, the change monitor's sockets,
// the IPv6 switch in the user defaults, the socket-address helpers and the
// neighbour-table lookup (against the kernel's own ARP table and against
// made-up dumps). Nothing here sends a packet or a DNS query.
#include "core/utility/kxhostservices.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/userdefaults.h"
#include "tests/support/temphome.h"

using platform::Data;

namespace kxhostservices_test {

// Copies a socket record into raw bytes of a chosen length. A smaller size cuts the record and a
// larger one pads it with zeros; the minimum keeps the copy inside both. For a 16-byte
// sockaddr_in, size 15 loses the last byte and size 17 gains one zero byte.
template <class Record>
Data bytesOf(const Record& record, std::size_t size = sizeof(Record)) {
    Data bytes(size, 0);
    std::memcpy(bytes.data(), &record, std::min(size, sizeof(Record)));
    return bytes;
}

// The port is stored in network order, as socket calls expect. Text that does not parse fails the
// test but does not stop it, and the record is still returned.
Data record4(const char* host, std::uint16_t port, std::size_t size = sizeof(sockaddr_in)) {
    sockaddr_in record{};
    record.sin_family = AF_INET;
    record.sin_port = htons(port);
    EXPECT_EQ(inet_pton(AF_INET, host, &record.sin_addr), 1) << host;
    return bytesOf(record, size);
}

// The scope is stored as given, without byte swapping. A full record has 28 bytes with the address
// at bytes 8 to 23, so a size of 16 keeps only the first half of the address.
Data record6(const char* host, std::uint16_t port, std::uint32_t scope = 0, std::size_t size = sizeof(sockaddr_in6)) {
    sockaddr_in6 record{};
    record.sin6_family = AF_INET6;
    record.sin6_port = htons(port);
    record.sin6_scope_id = scope;
    EXPECT_EQ(inet_pton(AF_INET6, host, &record.sin6_addr), 1) << host;
    return bytesOf(record, size);
}

bool isAddress(int family, const std::string& text) {
    // Sized for the longer family, so that the four bytes of an IPv4 address fit as well.
    unsigned char raw[sizeof(in6_addr)];
    return inet_pton(family, text.c_str(), raw) == 1;
}

bool contains(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// The kernel's complete Ethernet entries of /proc/net/arp: address -> hardware
// address as "0x" and twelve hexadecimal digits.
std::map<std::string, std::string> completeArpEntries() {
    std::map<std::string, std::string> entries;
    std::ifstream in("/proc/net/arp");
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string ip, type, flags, hardware;
        if (!(fields >> ip >> type >> flags >> hardware)) continue;
        // Type 0x1 is Ethernet and flag 0x2 marks a completed entry. Seventeen characters are six
        // pairs of digits with five colons, so "00:1A:2B:3C:4D:5E" passes and becomes
        // "0x001a2b3c4d5e".
        if (type != "0x1" || !(std::stoul(flags, nullptr, 16) & 0x2) || hardware.size() != 17) continue;
        std::string text = "0x";
        for (char c : hardware)
            if (c != ':') text += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The map is keyed by address alone, so an address listed on two devices keeps the
        // hardware address of the later line.
        entries[ip] = text;
    }
    return entries;
}

// The link behind a descriptor ("socket:[inode]"), empty when it is closed.
std::string descriptorTarget(int fd) {
    // readlink adds no terminating zero, so the string is built from the returned size. The tests
    // compare this link rather than the descriptor number because a closed number can be handed
    // out again for something else.
    char target[128] = {};
    const ssize_t size = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    return size > 0 ? std::string(target, static_cast<std::size_t>(size)) : std::string();
}

// Reads the multicast groups the netlink socket is bound to. A failed query gives 0, which equals
// neither of the group masks the tests expect.
std::uint32_t subscribedGroups(int fd) {
    sockaddr_nl local{};
    socklen_t size = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
    return local.nl_groups;
}

// One netlink message appended to a made-up dump batch.
class Batch {
public:
    // Lays out the body as the kernel does: the ndmsg record, the destination attribute, then the
    // link-layer attribute. A null link leaves that last attribute out. The destination's length
    // is not checked against the family, which lets a case pair AF_INET6 with four bytes.
    Batch& neighbour(std::uint32_t seq, int family, const std::vector<std::uint8_t>& destination,
                     const std::optional<std::vector<std::uint8_t>>& link, std::uint16_t state = NUD_REACHABLE) {
        std::vector<std::uint8_t> body(NLMSG_ALIGN(sizeof(ndmsg)), 0);
        ndmsg entry{};
        entry.ndm_family = static_cast<std::uint8_t>(family);
        entry.ndm_state = state;
        std::memcpy(body.data(), &entry, sizeof entry);
        attribute(body, NDA_DST, destination);
        if (link) attribute(body, NDA_LLADDR, *link);
        return message(seq, RTM_NEWNEIGH, body);
    }
    Batch& done(std::uint32_t seq) { return message(seq, NLMSG_DONE, std::vector<std::uint8_t>(4, 0)); }
    Batch& error(std::uint32_t seq) {
        nlmsgerr failure{};
        // Netlink reports a failure as a negative errno value.
        failure.error = -EPERM;
        std::vector<std::uint8_t> body(sizeof failure);
        std::memcpy(body.data(), &failure, sizeof failure);
        return message(seq, NLMSG_ERROR, body);
    }
    // Claims more bytes than the batch holds.
    Batch& truncated(std::uint32_t seq) {
        // The message is first appended correctly, which sets m_last, and then its header is
        // patched. With a 16-byte body the true length is 32, so the header ends up claiming 96
        // bytes where 32 are present.
        message(seq, RTM_NEWNEIGH, std::vector<std::uint8_t>(16, 0));
        nlmsghdr header;
        std::memcpy(&header, m_bytes.data() + m_last, sizeof header);
        header.nlmsg_len += 64;
        std::memcpy(m_bytes.data() + m_last, &header, sizeof header);
        return *this;
    }
    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }

private:
    // The length in the header leaves out the padding, while the space taken is rounded up to four
    // bytes. A six-byte hardware address gives a length of 10 in a space of 12. The next attribute
    // starts after the padding, so mixing the two values up would misplace it.
    static void attribute(std::vector<std::uint8_t>& body, unsigned short type,
                          const std::vector<std::uint8_t>& value) {
        rtattr header{};
        header.rta_type = type;
        header.rta_len = static_cast<unsigned short>(RTA_LENGTH(value.size()));
        const std::size_t at = body.size();
        body.resize(at + RTA_SPACE(value.size()), 0);
        std::memcpy(body.data() + at, &header, sizeof header);
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!value.empty()) std::memcpy(body.data() + at + RTA_LENGTH(0), value.data(), value.size());
    }
    // Follows the same rule as attribute(): the stored length excludes padding, and the buffer
    // grows by the padded size so that the next header is aligned. An IPv4 entry with a six-byte
    // link address has a body of 12 + 8 + 12 = 32 bytes and a message length of 48.
    Batch& message(std::uint32_t seq, unsigned short type, const std::vector<std::uint8_t>& body) {
        nlmsghdr header{};
        header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(body.size()));
        header.nlmsg_type = type;
        header.nlmsg_flags = NLM_F_MULTI;
        header.nlmsg_seq = seq;
        m_last = m_bytes.size();
        m_bytes.resize(m_last + NLMSG_SPACE(body.size()), 0);
        std::memcpy(m_bytes.data() + m_last, &header, sizeof header);
        std::memcpy(m_bytes.data() + m_last + NLMSG_HDRLEN, body.data(), body.size());
        return *this;
    }

    std::vector<std::uint8_t> m_bytes;
    // Offset of the newest message's header. An offset stays valid when the vector grows and moves
    // its storage, which a pointer would not.
    std::size_t m_last = 0;
};

std::vector<std::uint8_t> raw6(const char* text) {
    std::vector<std::uint8_t> raw(16);
    EXPECT_EQ(inet_pton(AF_INET6, text, raw.data()), 1) << text;
    return raw;
}

// The members are built in the order written: the home folder before the default path is asked
// for, and the defaults before the services that take them. Destruction runs the other way round,
// so the services go first. Keep this order.
class KXHostServicesTest : public ::testing::Test {
protected:
    TempHomeFolder m_home;
    platform::UserDefaults m_defaults{platform::UserDefaults::defaultPath()};
    KXHostServices m_services{m_defaults};
};

TEST_F(KXHostServicesTest, AddressListsHoldTheLoopbackAndOnlyTheirOwnFamily) {
    const auto v4 = m_services.getLocalIPAddressForIPv4();
    ASSERT_TRUE(v4);
    EXPECT_TRUE(contains(*v4, "127.0.0.1"));
    for (const std::string& text : *v4) EXPECT_TRUE(isAddress(AF_INET, text)) << text;

    // Unlike for IPv4, the loopback is not demanded here. The list must be present, and the loop
    // over the kernel's table below decides what it has to contain.
    const auto v6 = m_services.getLocalIPAddressForIPv6();
    ASSERT_TRUE(v6);
    for (const std::string& text : *v6) EXPECT_TRUE(isAddress(AF_INET6, text)) << text;

    // Every address the kernel lists for an interface that is up is there.
    std::ifstream table("/proc/net/if_inet6");
    std::string hex, index, prefix, scope, flags, device;
    while (table >> hex >> index >> prefix >> scope >> flags >> device) {
        // The flags file holds a hexadecimal number whose lowest bit means the interface is up. An
        // interface that is down, or whose file cannot be read, is skipped because its addresses
        // are not required in the list.
        std::ifstream deviceFlags("/sys/class/net/" + device + "/flags");
        unsigned long interfaceFlags = 0;
        if (!(deviceFlags >> std::hex >> interfaceFlags) || !(interfaceFlags & 0x1)) continue;
        std::vector<std::uint8_t> raw(16);
        // The table writes an address as 32 digits without colons, two per byte: byte 1 comes from
        // digits 2 and 3.
        for (std::size_t i = 0; i < raw.size(); ++i)
            raw[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
        char text[INET6_ADDRSTRLEN];
        // The bytes are turned back into the usual short form, since the list is compared as text.
        ASSERT_TRUE(inet_ntop(AF_INET6, raw.data(), text, sizeof text));
        EXPECT_TRUE(contains(*v6, text)) << text << " on " << device;
    }
}

TEST_F(KXHostServicesTest, ChangeMonitorSubscribesOneSocketPerFamilyAndStartsOnlyOnce) {
    // Before the monitor starts, -1 stands for no socket.
    EXPECT_EQ(m_services.storeRef4(), -1);
    EXPECT_EQ(m_services.storeRef6(), -1);

    ASSERT_EQ(m_services.startLocalIPAddressChangeMonitor(), 0);
    const int fd4 = m_services.storeRef4();
    const int fd6 = m_services.storeRef6();
    ASSERT_GE(fd4, 0);
    ASSERT_GE(fd6, 0);
    EXPECT_NE(fd4, fd6);
    // Equality, not a bit test: a socket that also subscribed to the other family or to further
    // groups would fail.
    EXPECT_EQ(subscribedGroups(fd4), static_cast<std::uint32_t>(RTMGRP_IPV4_IFADDR));
    EXPECT_EQ(subscribedGroups(fd6), static_cast<std::uint32_t>(RTMGRP_IPV6_IFADDR));
    // Taken while the sockets are open, because after the stop there is nothing left to read them
    // from.
    const std::string socket4 = descriptorTarget(fd4);
    const std::string socket6 = descriptorTarget(fd6);
    EXPECT_EQ(socket4.rfind("socket:", 0), 0u) << socket4;

    // Started already: the same sockets stay.
    EXPECT_EQ(m_services.startLocalIPAddressChangeMonitor(), 0);
    EXPECT_EQ(m_services.storeRef4(), fd4);
    EXPECT_EQ(descriptorTarget(fd4), socket4);
    EXPECT_EQ(descriptorTarget(fd6), socket6);

    EXPECT_EQ(m_services.stopLocalIPAddressChangeMonitor(), 0);
    EXPECT_EQ(m_services.storeRef4(), -1);
    EXPECT_EQ(m_services.storeRef6(), -1);
    // Another thread may reuse the numbers, never the sockets.
    EXPECT_NE(descriptorTarget(fd4), socket4);
    EXPECT_NE(descriptorTarget(fd6), socket6);
    // Stopping a monitor that is already stopped also reports success.
    EXPECT_EQ(m_services.stopLocalIPAddressChangeMonitor(), 0);

    // After a stop, a start prepares new sockets.
    ASSERT_EQ(m_services.startLocalIPAddressChangeMonitor(), 0);
    EXPECT_GE(m_services.storeRef4(), 0);
    EXPECT_EQ(subscribedGroups(m_services.storeRef6()), static_cast<std::uint32_t>(RTMGRP_IPV6_IFADDR));
}

TEST_F(KXHostServicesTest, DestroyingTheServicesClosesTheMonitorAndClearsTheThreadName) {
    // Separate from the fixture's services, so that the test itself can decide when the object is
    // destroyed.
    auto services = std::make_unique<KXHostServices>(m_defaults);
    ASSERT_EQ(services->startLocalIPAddressChangeMonitor(), 0);
    const int fd4 = services->storeRef4();
    const int fd6 = services->storeRef6();
    const std::string socket4 = descriptorTarget(fd4);
    const std::string socket6 = descriptorTarget(fd6);
    services->setMonitorThreadName("monitor");
    EXPECT_EQ(services->monitorThreadName(), "monitor");
    // No stop call comes first; the destructor alone has to close both sockets.
    services.reset();
    EXPECT_NE(descriptorTarget(fd4), socket4);
    EXPECT_NE(descriptorTarget(fd6), socket6);
}

TEST_F(KXHostServicesTest, IPv6SwitchIsStoredAsFalseWhenMissingAndReadWhenSet) {
    // The order matters: this first read finds no value, answers false and stores it, which the
    // next line then looks for.
    EXPECT_FALSE(m_services.workInIPv6Network());
    EXPECT_TRUE(m_defaults.objectForKey(KXHostServices::kNetworkRunInIPv6).isBool());
    {
        // Written to the file, not only kept in memory.
        platform::UserDefaults reread(platform::UserDefaults::defaultPath());
        const platform::Value stored = reread.objectForKey(KXHostServices::kNetworkRunInIPv6);
        ASSERT_TRUE(stored.isBool());
        EXPECT_FALSE(stored.toBool());
    }

    struct Case {
        const char* name;
        platform::Value value;
        bool expected;
    };
    // Integers are accepted besides booleans. The expected value changes from row to row, so an
    // answer kept from the previous row would be noticed.
    const std::vector<Case> cases = {
        {"true", platform::Value(true), true},
        {"false", platform::Value(false), false},
        {"integer 1", platform::Value(1), true},
        {"integer 0", platform::Value(0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_defaults.setObject(c.value, KXHostServices::kNetworkRunInIPv6));
        EXPECT_EQ(m_services.workInIPv6Network(), c.expected);
        // Pending changes are written before the switch is read.
        platform::UserDefaults reread(platform::UserDefaults::defaultPath());
        EXPECT_EQ(reread.objectForKey(KXHostServices::kNetworkRunInIPv6).toBool(), c.expected);
    }
}

TEST(KXHostServices, SharedInstanceIsOneObjectForTheProcess) {
    EXPECT_EQ(&KXHostServices::sharedInstance(), &KXHostServices::sharedInstance());
}

TEST(KXHostServices, SocketAddressRecordsGiveTheirHostAndPort) {
    struct Case {
        const char* name;
        std::optional<Data> record;
        bool resolves;
        std::string host;
        std::uint16_t port;
    };
    sockaddr_storage storage4{};
    // Only the first 16 bytes of the much larger storage record are filled. It must still resolve,
    // so a record longer than its family needs is accepted here, unlike in the neighbour look-up,
    // which wants the exact size.
    std::memcpy(&storage4, record4("10.1.2.3", 80).data(), sizeof(sockaddr_in));
    sockaddr_storage storage6{};
    std::memcpy(&storage6, record6("2001:db8::5", 8080).data(), sizeof(sockaddr_in6));
    // Has the full size of an IPv4 record, so the family alone is the reason for refusing it.
    sockaddr_in unix16{};
    unix16.sin_family = AF_UNIX;

    // The short rows sit just below the limits: 15 bytes for IPv4, which needs 16, and 27 for
    // IPv6, which needs 28. The 16-byte IPv6 row is long enough for IPv4, so the size has to be
    // judged by the family found in the record.
    const std::vector<Case> cases = {
        {"IPv4 loopback", record4("127.0.0.1", 5222), true, "127.0.0.1", 5222},
        {"IPv4 any, port 0", record4("0.0.0.0", 0), true, "0.0.0.0", 0},
        {"IPv4 broadcast, top port", record4("255.255.255.255", 65535), true, "255.255.255.255", 65535},
        {"IPv4 in a storage record", bytesOf(storage4), true, "10.1.2.3", 80},
        {"IPv6 loopback", record6("::1", 443), true, "::1", 443},
        {"IPv6 mapped IPv4", record6("::ffff:127.0.0.1", 1), true, "::ffff:127.0.0.1", 1},
        {"IPv6 link-local with a scope", record6("fe80::1", 5269, 2), true, "fe80::1", 5269},
        {"IPv6 in a storage record", bytesOf(storage6), true, "2001:db8::5", 8080},
        {"IPv6 family in 16 bytes", record6("::1", 443, 0, 16), false, "", 0},
        {"IPv6 family in 27 bytes", record6("::1", 443, 0, 27), false, "", 0},
        {"IPv4 family in 15 bytes", record4("127.0.0.1", 1, 15), false, "", 0},
        {"another family", bytesOf(unix16), false, "", 0},
        {"empty", Data{}, false, "", 0},
        {"null", std::nullopt, false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Marker values: after a refusal both must still be there, which shows that nothing was
        // written to the out-parameters.
        std::string host = "untouched";
        std::uint16_t port = 7;
        // A null pointer and a pointer to empty data are different inputs, and both must be
        // refused.
        const Data* data = c.record ? &*c.record : nullptr;
        ASSERT_EQ(KXHostServices::resolveAddressHost(&host, &port, data), c.resolves);
        if (!c.resolves) {
            EXPECT_EQ(host, "untouched");
            EXPECT_EQ(port, 7);
            continue;
        }
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
        // Either out-parameter may be left out.
        std::string hostOnly;
        std::uint16_t portOnly = 0;
        EXPECT_TRUE(KXHostServices::resolveAddressHost(&hostOnly, nullptr, data));
        EXPECT_TRUE(KXHostServices::resolveAddressHost(nullptr, &portOnly, data));
        EXPECT_EQ(hostOnly, c.host);
        EXPECT_EQ(portOnly, c.port);
    }
}

TEST(KXHostServices, PortsAreReadInNetworkOrderAndNullRecordsGiveNothing) {
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    // Written as plain bytes so that the expected value does not depend on htons: 0x14 * 256 +
    // 0x66 = 5120 + 102 = 5222.
    const std::uint8_t portBytes[2] = {0x14, 0x66};
    std::memcpy(&v4.sin_port, portBytes, 2);
    std::memcpy(&v6.sin6_port, portBytes, 2);
    EXPECT_EQ(KXHostServices::portFromSockaddr4(&v4), 5222);
    EXPECT_EQ(KXHostServices::portFromSockaddr6(&v6), 5222);

    EXPECT_EQ(KXHostServices::portFromSockaddr4(nullptr), 0);
    EXPECT_EQ(KXHostServices::portFromSockaddr6(nullptr), 0);
    EXPECT_EQ(KXHostServices::hostFromSockaddr4(nullptr), "");
    EXPECT_EQ(KXHostServices::hostFromSockaddr6(nullptr), "");
}

TEST(KXHostServices, SocketAddressesCompareByAddressAlone) {
    struct Case {
        const char* name;
        std::optional<Data> first;
        std::optional<Data> second;
        bool equal;
    };
    // The two IPv6 rows with unequal addresses differ near the start and in the last byte, so
    // comparing only one half would fail. An IPv4 address and its mapped IPv6 form count as
    // different. The six-byte record ends after two of the four address bytes, and two empty
    // records are unequal although their bytes agree.
    const std::vector<Case> cases = {
        {"IPv4, ports differ", record4("127.0.0.1", 1), record4("127.0.0.1", 2), true},
        {"IPv4, addresses differ", record4("127.0.0.1", 1), record4("127.0.0.2", 1), false},
        {"IPv6, port and scope differ", record6("fe80::1", 1, 1), record6("fe80::1", 2, 3), true},
        {"IPv6, first half differs", record6("fe80::1", 1), record6("fe81::1", 1), false},
        {"IPv6, last byte differs", record6("2001:db8::1", 1), record6("2001:db8::2", 1), false},
        {"IPv4 and IPv6", record4("127.0.0.1", 1), record6("::ffff:127.0.0.1", 1), false},
        {"IPv6 and IPv4", record6("::ffff:127.0.0.1", 1), record4("127.0.0.1", 1), false},
        {"null first", std::nullopt, record4("127.0.0.1", 1), false},
        {"null second", record4("127.0.0.1", 1), std::nullopt, false},
        // Too short to hold an IPv4 address: nothing beyond the data is read.
        {"short and IPv4", record4("127.0.0.1", 1, 6), record4("127.0.0.1", 1), false},
        {"both empty", Data{}, Data{}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copies of exactly the given size, so a read past the end is caught
        // by the address sanitizer.
        std::unique_ptr<Data> first = c.first ? std::make_unique<Data>(*c.first) : nullptr;
        std::unique_ptr<Data> second = c.second ? std::make_unique<Data>(*c.second) : nullptr;
        if (first) first->shrink_to_fit();
        if (second) second->shrink_to_fit();
        EXPECT_EQ(KXHostServices::compareSocketAddress(first.get(), second.get()), c.equal);
    }
}

TEST(KXHostServices, NoNeighbourIsFoundForTheMachinesOwnAddressesOrMalformedRecords) {
    EXPECT_EQ(KXHostServices::resolveAddressFromAddress4(record4("127.0.0.1", 0)), std::nullopt);
    EXPECT_EQ(KXHostServices::resolveAddressFromAddress6(record6("::1", 0)), std::nullopt);
    // The kernel keeps entries for its own addresses on the loopback; they
    // name no neighbour.
    KXHostServices services;
    // value_or turns an absent list into an empty loop. It returns the vector by value, so the
    // loop keeps it alive after the optional it came from is gone.
    for (const std::string& own : services.getLocalIPAddressForIPv4().value_or(std::vector<std::string>{})) {
        SCOPED_TRACE(own);
        EXPECT_EQ(KXHostServices::resolveAddressFromAddress4(record4(own.c_str(), 0)), std::nullopt);
    }
    for (const std::string& own : services.getLocalIPAddressForIPv6().value_or(std::vector<std::string>{})) {
        SCOPED_TRACE(own);
        EXPECT_EQ(KXHostServices::resolveAddressFromAddress6(record6(own.c_str(), 0)), std::nullopt);
    }

    // Records that are not exactly one whole record of the family are refused
    // before the table is read, even for an address that has a neighbour.
    const auto arp = completeArpEntries();
    // An address with a real neighbour is preferred, since a look-up that ignored the malformed
    // record could then return something. With an empty table the loopback serves instead, and the
    // test is weaker.
    const std::string known = arp.empty() ? "127.0.0.1" : arp.begin()->first;
    Data otherFamily = record4(known.c_str(), 0);
    // Changing the first byte of the two-byte family field is enough to make it something other
    // than AF_INET, while size and address stay valid.
    otherFamily[0] = static_cast<std::uint8_t>(AF_UNIX);
    const std::vector<std::pair<const char*, Data>> refused4 = {
        {"15 bytes", record4(known.c_str(), 0, 15)},
        {"17 bytes", record4(known.c_str(), 0, 17)},
        {"another family", otherFamily},
        {"IPv6 record", record6("::1", 0)},
        {"empty", Data{}},
    };
    for (const auto& [name, data] : refused4) {
        SCOPED_TRACE(name);
        EXPECT_EQ(KXHostServices::resolveAddressFromAddress4(data), std::nullopt);
    }
    EXPECT_EQ(KXHostServices::resolveAddressFromAddress6(record4(known.c_str(), 0)), std::nullopt);
    // One byte more than a whole sockaddr_in6, which has 28.
    EXPECT_EQ(KXHostServices::resolveAddressFromAddress6(record6("::1", 0, 0, 29)), std::nullopt);
}

TEST(KXHostServices, NeighbourLookupAgreesWithTheKernelsArpTable) {
    const auto before = completeArpEntries();
    // A machine or container without such neighbours offers nothing to compare, so the test is
    // skipped rather than passed.
    if (before.empty()) GTEST_SKIP() << "the ARP table holds no complete Ethernet entry";
    // The look-ups are finished before the table is read a second time, so the two readings
    // enclose them.
    std::map<std::string, std::optional<std::string>> found;
    for (const auto& [ip, hardware] : before)
        found[ip] = KXHostServices::resolveAddressFromAddress4(record4(ip.c_str(), 0));
    // Only entries that stayed the same while we looked count.
    const auto after = completeArpEntries();
    for (const auto& [ip, hardware] : before) {
        const auto still = after.find(ip);
        if (still == after.end() || still->second != hardware) continue;
        SCOPED_TRACE(ip);
        EXPECT_EQ(found[ip], hardware);
    }
}

// Feeds hand-built batches straight to the scanner, without a socket. Found means a usable match,
// Done that the end message came first, More that the batch ran out before either, and Failed an
// error message or broken framing.
TEST(KXHostServices, NeighbourDumpScanChecksEveryEntryAgainstTheWholeAddress) {
    using kxhostservices_detail::NeighbourScan;
    using kxhostservices_detail::scanNeighbourBatch;
    const std::vector<std::uint8_t> wanted4 = {192, 0, 2, 7};
    const std::vector<std::uint8_t> other4 = {192, 0, 2, 8};
    // Digits above 9 and a leading zero test the text form: lower case, two digits per byte, so
    // 0x0A becomes "0a".
    const std::vector<std::uint8_t> mac = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
    const std::vector<std::uint8_t> otherMac = {1, 2, 3, 4, 5, 6};
    const std::string wantedText = "0x0a1b2c3d4e5f";
    const auto wanted6 = raw6("2001:db8:1::7");
    // Same last eight bytes, another network.
    const auto sameTail6 = raw6("2001:db8:2::7");
    const auto multicast6 = raw6("ff02::1");
    constexpr std::uint32_t seq = 1;

    struct Case {
        const char* name;
        int family;
        std::vector<std::uint8_t> address;
        Batch batch;
        NeighbourScan result;
        std::string text;
    };
    // Where a wrong entry comes before the right one it carries otherMac, so stopping too early
    // shows in the text. The entry set by hand has no end message after it, so a match must be
    // reported without waiting for one. NUD_NOARP entries and multicast addresses are passed over
    // even when the address agrees. The message with the next sequence number matches in
    // everything else, so only its number can exclude it.
    const std::vector<Case> cases = {
        {"match after another entry", AF_INET, wanted4,
         Batch().neighbour(seq, AF_INET, other4, otherMac).neighbour(seq, AF_INET, wanted4, mac).done(seq),
         NeighbourScan::Found, wantedText},
        {"no match before the end", AF_INET, wanted4, Batch().neighbour(seq, AF_INET, other4, mac).done(seq),
         NeighbourScan::Done, ""},
        {"no match and no end yet", AF_INET, wanted4, Batch().neighbour(seq, AF_INET, other4, mac), NeighbourScan::More,
         ""},
        {"entry without a link-layer address", AF_INET, wanted4,
         Batch().neighbour(seq, AF_INET, wanted4, std::nullopt).done(seq), NeighbourScan::Done, ""},
        {"four-byte link-layer address", AF_INET, wanted4,
         Batch().neighbour(seq, AF_INET, wanted4, std::vector<std::uint8_t>{1, 2, 3, 4}).done(seq), NeighbourScan::Done,
         ""},
        {"loopback-style entry made without resolution", AF_INET, wanted4,
         Batch().neighbour(seq, AF_INET, wanted4, std::vector<std::uint8_t>(6, 0), NUD_NOARP).done(seq),
         NeighbourScan::Done, ""},
        {"entry set by hand", AF_INET, wanted4, Batch().neighbour(seq, AF_INET, wanted4, mac, NUD_PERMANENT),
         NeighbourScan::Found, wantedText},
        {"entry of another family", AF_INET, wanted4, Batch().neighbour(seq, AF_INET6, wanted4, mac).done(seq),
         NeighbourScan::Done, ""},
        {"message of another request", AF_INET, wanted4,
         Batch().neighbour(seq + 1, AF_INET, wanted4, mac).neighbour(seq, AF_INET, other4, mac), NeighbourScan::More,
         ""},
        {"IPv6 match", AF_INET6, wanted6,
         Batch().neighbour(seq, AF_INET6, sameTail6, otherMac).neighbour(seq, AF_INET6, wanted6, mac).done(seq),
         NeighbourScan::Found, wantedText},
        {"IPv6 differing in the first half", AF_INET6, wanted6,
         Batch().neighbour(seq, AF_INET6, sameTail6, mac).done(seq), NeighbourScan::Done, ""},
        {"IPv6 multicast", AF_INET6, multicast6, Batch().neighbour(seq, AF_INET6, multicast6, mac).done(seq),
         NeighbourScan::Done, ""},
        {"error message", AF_INET, wanted4, Batch().error(seq), NeighbourScan::Failed, ""},
        {"message longer than the batch", AF_INET, wanted4, Batch().neighbour(seq, AF_INET, other4, mac).truncated(seq),
         NeighbourScan::Failed, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        const auto& bytes = c.batch.bytes();
        EXPECT_EQ(
            scanNeighbourBatch(bytes.data(), bytes.size(), seq, c.family, c.address.data(), c.address.size(), &text),
            c.result);
        // For outcomes other than Found the expected text is empty, so the scanner must not leave
        // a partial result behind.
        EXPECT_EQ(text, c.text);
    }
    // A batch cut inside a header.
    const auto whole = Batch().neighbour(seq, AF_INET, wanted4, mac).bytes();
    std::string text;
    // Ten bytes are fewer than the 16 of a netlink header, although the buffer behind the pointer
    // holds the whole message. The size argument alone must set the limit.
    EXPECT_EQ(scanNeighbourBatch(whole.data(), 10, seq, AF_INET, wanted4.data(), wanted4.size(), &text),
              NeighbourScan::Failed);
    // A batch of no bytes is a failure too, not More, so a caller that repeats on More would not
    // go round again on empty input.
    EXPECT_EQ(scanNeighbourBatch(nullptr, 0, seq, AF_INET, wanted4.data(), wanted4.size(), &text),
              NeighbourScan::Failed);
}

}  // namespace kxhostservices_test
