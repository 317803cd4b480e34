/*
 * Lists the machine's addresses, reads the IPv6 switch, holds two netlink sockets subscribed to
 * address changes and looks up neighbours' hardware addresses. A hardware lookup checks the
 * socket-address record first, then asks the kernel for its neighbour table and scans the reply
 * batch by batch until an entry matches or the dump ends. The functions in the detail namespace
 * keep nothing between calls. The instance state is the monitor sockets and the thread properties,
 * which are read and written under one mutex.
 */
#include "core/utility/kxhostservices.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/utility/trace.h"
#include "platform/files.h"
#include "platform/userdefaults.h"

namespace kxhostservices_detail {

using Descriptor = platform::FileDescriptor;

// An empty list means the query worked but no interface that is up has an address of this family;
// nullopt means getifaddrs itself failed.
std::optional<std::vector<std::string>> interfaceAddresses(int family) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::vector<std::string> texts;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // A down interface keeps its addresses configured but is not part of
        // the network the machine is in right now.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != family || !(entry->ifa_flags & IFF_UP)) continue;
        // Sized for the longer IPv6 form, so one buffer serves both families.
        char text[INET6_ADDRSTRLEN] = {};
        // inet_ntop wants the bare address, which starts at byte 4 of a sockaddr_in but at byte 8
        // of a sockaddr_in6. The family test above is what makes the chosen cast valid.
        const void* raw =
            family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr)
                : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr);
        // The text is copied, so nothing in the result points into the list freed below. An
        // address that does not convert is left out.
        if (::inet_ntop(family, raw, text, sizeof text)) texts.emplace_back(text);
    }
    ::freeifaddrs(list);
    return texts;
}

// A socket subscribed to the address-change group; the errno as status when
// it cannot be made, closed again so no half-made monitor stays behind.
int openChangeSocket(std::uint32_t group, int* fd) {
    // Non-blocking, so a read with nothing queued returns at once; close-on-exec keeps the socket
    // out of programs the process starts.
    Descriptor socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    if (socket.get() < 0) return errno ? errno : EIO;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // The field is a bit mask, which is the form of the RTMGRP_ constants. nl_pid stays 0 so that
    // the kernel picks a port id, which lets the IPv4 and IPv6 sockets exist side by side in one
    // process.
    local.nl_groups = group;
    // The status is evaluated before the local descriptor is destroyed, so closing the socket
    // cannot overwrite the errno.
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return errno ? errno : EIO;
    *fd = socket.release();
    // Ownership has moved to *fd, to be ended with closeSocket. The failure paths above leave *fd
    // as it was, so a monitor field keeps its -1.
    return 0;
}

// Resetting to -1 makes a second call harmless and marks the field as free for the next start.
void closeSocket(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Reads six bytes without a check; matchNeighbour has tested the length. The bytes 02 00 5e 10 00
// ff give "0x02005e1000ff", 14 characters.
std::string hardwareText(const std::uint8_t* bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%02x%02x%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
                  bytes[5]);
    return text;
}

// Whether one neighbour entry is the one asked for and carries an Ethernet
// style address; writes the text when it is.
bool matchNeighbour(const nlmsghdr* message, int family, const std::uint8_t* address, std::size_t addressLength,
                    std::string* hardwareAddress) {
    // The body may be read only once the message is known to hold it: 16 header bytes plus 12 of
    // ndmsg, so at least 28.
    if (message->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg))) return false;
    const auto* entry = static_cast<const ndmsg*>(NLMSG_DATA(message));
    // Entries made without asking anyone (the machine's own addresses on the
    // loopback, multicast and broadcast) carry no neighbour's address.
    if (entry->ndm_family != family || (entry->ndm_state & NUD_NOARP)) return false;
    // Both attributes are collected first and judged after the loop, so their order in the message
    // does not matter.
    const std::uint8_t* destination = nullptr;
    std::size_t destinationLength = 0;
    const std::uint8_t* link = nullptr;
    std::size_t linkLength = 0;
    // Signed on purpose: RTA_NEXT subtracts padded lengths and can go below zero, which RTA_OK
    // then rejects. In a 46-byte message 18 bytes remain; a 4-byte destination takes 8 and leaves
    // 10, a 6-byte link address takes a padded 12 and leaves -2, ending the loop.
    int remaining = static_cast<int>(message->nlmsg_len - NLMSG_LENGTH(sizeof(ndmsg)));
    for (auto* attribute =
             reinterpret_cast<const rtattr*>(reinterpret_cast<const std::uint8_t*>(entry) + NLMSG_ALIGN(sizeof(ndmsg)));
         RTA_OK(attribute, remaining); attribute = RTA_NEXT(attribute, remaining)) {
        const auto* payload = static_cast<const std::uint8_t*>(RTA_DATA(attribute));
        const std::size_t length = RTA_PAYLOAD(attribute);
        if (attribute->rta_type == NDA_DST) {
            destination = payload;
            destinationLength = length;
        } else if (attribute->rta_type == NDA_LLADDR) {
            link = payload;
            linkLength = length;
        }
    }
    // The lengths are compared first so that memcmp stays inside both addresses.
    if (!destination || destinationLength != addressLength || std::memcmp(destination, address, addressLength) != 0)
        return false;
    // The destination equals the requested address by now, so this one byte rules out a multicast
    // request such as ff02::1.
    if (family == AF_INET6 && destination[0] == 0xff) return false;
    // Only complete entries carry a link-layer address; six bytes is the only
    // form the text has room for (tunnels and InfiniBand use other lengths).
    if (!link || linkLength != 6) return false;
    if (hardwareAddress) *hardwareAddress = hardwareText(link);
    return true;
}

// The first deciding message ends the scan and the rest of the batch is not looked at; running off
// the end gives More.
NeighbourScan scanNeighbourBatch(const std::uint8_t* bytes, std::size_t size, std::uint32_t sequence, int family,
                                 const std::uint8_t* address, std::size_t addressLength, std::string* hardwareAddress) {
    if (!bytes || !address) return NeighbourScan::Failed;
    std::size_t offset = 0;
    while (offset < size) {
        const auto* message = reinterpret_cast<const nlmsghdr*>(bytes + offset);
        // The order of the tests matters: with 12 bytes left the first one already fails and
        // nlmsg_len is not read. The minimum length also guarantees progress, since a length of 0
        // would leave the offset in place and loop forever.
        if (size - offset < sizeof(nlmsghdr) || message->nlmsg_len < sizeof(nlmsghdr) ||
            message->nlmsg_len > size - offset)
            return NeighbourScan::Failed;
        // Advanced before the message is judged, so skipping it still moves on. Padding may carry
        // the offset past the end, as when a last message of 46 bytes moves it by 48; the loop
        // condition then simply ends the batch.
        offset += NLMSG_ALIGN(message->nlmsg_len);
        // A fresh socket hears nothing else, but a stray message is no reason
        // to give up on the dump.
        if (message->nlmsg_seq != sequence) continue;
        switch (message->nlmsg_type) {
        case NLMSG_DONE: return NeighbourScan::Done;
        // The request does not set NLM_F_ACK, so no acknowledgement is expected in this form and
        // the error code is not examined.
        case NLMSG_ERROR: return NeighbourScan::Failed;
        case RTM_NEWNEIGH:
            if (matchNeighbour(message, family, address, addressLength, hardwareAddress)) return NeighbourScan::Found;
            break;
        default: break;
        }
    }
    return NeighbourScan::More;
}

// Reads the table as it stands and sends no probe, so a host the kernel has not resolved is not
// found. Blocks the caller while waiting; nullopt covers both a missing entry and a failed query.
std::optional<std::string> lookUpNeighbour(int family, const std::uint8_t* address, std::size_t addressLength) {
    // Blocking, unlike the monitor sockets, because the loop below waits for the kernel's answer.
    Descriptor socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (socket.get() < 0) return std::nullopt;
    // A kernel that stops answering must not hang the caller.
    timeval timeout{2, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    // A constant is enough: the socket is new for each lookup and carries a single request.
    constexpr std::uint32_t sequence = 1;
    struct {
        nlmsghdr header;
        ndmsg body;
    } request{};
    // 16 + 12 = 28 bytes, header and body together; sendto below uses the same length.
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
    request.header.nlmsg_type = RTM_GETNEIGH;
    // Asks for the family's whole table; picking the entry by address is left to matchNeighbour.
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    request.body.ndm_family = static_cast<std::uint8_t>(family);
    // A zero nl_pid addresses the kernel itself.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.get(), &request, request.header.nlmsg_len, 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) < 0)
        return std::nullopt;

    // Larger than any batch the kernel builds (a page, at most 32 KiB); the
    // allocation is aligned for the headers.
    std::vector<std::uint8_t> buffer(64 * 1024);
    // Each turn takes one datagram, and the receive timeout applies to each wait, not to the dump
    // as a whole.
    for (;;) {
        iovec part{buffer.data(), buffer.size()};
        sockaddr_nl sender{};
        msghdr received{};
        received.msg_name = &sender;
        received.msg_namelen = sizeof sender;
        received.msg_iov = &part;
        received.msg_iovlen = 1;
        const ssize_t size = ::recvmsg(socket.get(), &received, 0);
        if (size < 0 && errno == EINTR) continue;
        // A timeout arrives here as a failed read. A truncated batch is refused because the lost
        // tail could have held the match, and a non-zero nl_pid means the sender was a process and
        // not the kernel.
        if (size <= 0 || (received.msg_flags & MSG_TRUNC) || sender.nl_pid != 0) return std::nullopt;
        std::string text;
        switch (scanNeighbourBatch(buffer.data(), static_cast<std::size_t>(size), sequence, family, address,
                                   addressLength, &text)) {
        case NeighbourScan::Found: return text;
        // Leaves the switch only; the outer loop then reads the next batch.
        case NeighbourScan::More: break;
        case NeighbourScan::Done:
        case NeighbourScan::Failed: return std::nullopt;
        }
    }
}

// Data too short to hold a family gives 0, AF_UNSPEC, which fails the callers' tests for AF_INET
// and AF_INET6.
sa_family_t recordFamily(const platform::Data& record) {
    sa_family_t family = 0;
    if (record.size() >= sizeof family) std::memcpy(&family, record.data(), sizeof family);
    return family;
}

}  // namespace kxhostservices_detail

KXHostServices& KXHostServices::sharedInstance() {
    // Never destroyed: threads may still ask for it while the process exits.
    static KXHostServices* const instance = new KXHostServices();
    return *instance;
}

KXHostServices::KXHostServices() = default;

KXHostServices::KXHostServices(platform::UserDefaults& defaults) : m_defaults(&defaults) {}

KXHostServices::~KXHostServices() {
    // Must come before the lock below: stopping takes m_mutex itself, and the mutex is not
    // recursive.
    stopLocalIPAddressChangeMonitor();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_monitorThreadName.reset();
}

platform::UserDefaults& KXHostServices::defaults() {
    // Looked up late: making the shared instance must not pin the standard
    // defaults to whatever folder the environment names at that moment.
    return m_defaults ? *m_defaults : platform::UserDefaults::standardUserDefaults();
}

bool KXHostServices::workInIPv6Network() {
    platform::UserDefaults& store = defaults();
    store.synchronize();
    const platform::Value value = store.objectForKey(kNetworkRunInIPv6);
    // Absent is kept apart from a stored false, so the default is written only while the key is
    // missing.
    if (value.isAbsent()) {
        store.setBool(false, kNetworkRunInIPv6);
        store.synchronize();
        return false;
    }
    return value.toBool();
}

std::optional<std::vector<std::string>> KXHostServices::getLocalIPAddressForIPv4(const void*) {
    return kxhostservices_detail::interfaceAddresses(AF_INET);
}

std::optional<std::vector<std::string>> KXHostServices::getLocalIPAddressForIPv6(const void*) {
    return kxhostservices_detail::interfaceAddresses(AF_INET6);
}

int KXHostServices::startLocalIPAddressChangeMonitor(const void*) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Opening again would overwrite a live descriptor and leave it open with no owner, so one open
    // socket is enough to refuse.
    if (m_storeRef4 >= 0 || m_storeRef6 >= 0) return 0;
    const int status4 = kxhostservices_detail::openChangeSocket(RTMGRP_IPV4_IFADDR, &m_storeRef4);
    if (status4 != 0) kxTrace("IPv4 error status: " + std::to_string(status4));
    const int status6 = kxhostservices_detail::openChangeSocket(RTMGRP_IPV6_IFADDR, &m_storeRef6);
    if (status6 != 0) kxTrace("IPv6 error status: " + std::to_string(status6));
    // The IPv4 status goes to the trace only; storeRef4() tells whether that socket was opened.
    return status6;
}

int KXHostServices::stopLocalIPAddressChangeMonitor(const void*) {
    std::lock_guard<std::mutex> lock(m_mutex);
    kxhostservices_detail::closeSocket(m_storeRef4);
    kxhostservices_detail::closeSocket(m_storeRef6);
    return 0;
}

void KXHostServices::localIPAddressThreadCallback(const void*) { (void)sharedInstance(); }

// The object keeps ownership of the descriptor; the caller must not close it.
int KXHostServices::storeRef4() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_storeRef4;
}

int KXHostServices::storeRef6() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_storeRef6;
}

KXDispatchThreadHelp::ThreadRef KXHostServices::monitorThread() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_monitorThread;
}

void KXHostServices::setMonitorThread(KXDispatchThreadHelp::ThreadRef thread) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_monitorThread = std::move(thread);
}

std::optional<std::string> KXHostServices::monitorThreadName() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_monitorThreadName;
}

void KXHostServices::setMonitorThreadName(std::optional<std::string> name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_monitorThreadName = std::move(name);
}

std::string KXHostServices::hostFromSockaddr4(const sockaddr_in* pSockaddr4) {
    if (!pSockaddr4) return {};
    char text[INET_ADDRSTRLEN] = {};
    return ::inet_ntop(AF_INET, &pSockaddr4->sin_addr, text, sizeof text) ? std::string(text) : std::string();
}

std::string KXHostServices::hostFromSockaddr6(const sockaddr_in6* pSockaddr6) {
    if (!pSockaddr6) return {};
    char text[INET6_ADDRSTRLEN] = {};
    return ::inet_ntop(AF_INET6, &pSockaddr6->sin6_addr, text, sizeof text) ? std::string(text) : std::string();
}

// The header's 0 for null looks the same as a record whose port is 0. Port bytes 1f 90 give 8080.
std::uint16_t KXHostServices::portFromSockaddr4(const sockaddr_in* pSockaddr4) {
    return pSockaddr4 ? ntohs(pSockaddr4->sin_port) : 0;
}

std::uint16_t KXHostServices::portFromSockaddr6(const sockaddr_in6* pSockaddr6) {
    return pSockaddr6 ? ntohs(pSockaddr6->sin6_port) : 0;
}

bool KXHostServices::resolveAddressHost(std::string* host, std::uint16_t* port, const platform::Data* fromAddress) {
    // Sixteen bytes is the smaller of the two records, so this makes the family readable and the
    // IPv4 copy below complete.
    if (!fromAddress || fromAddress->size() < sizeof(sockaddr_in)) return false;
    const sa_family_t family = kxhostservices_detail::recordFamily(*fromAddress);
    // Copied out: the bytes of a vector need not be aligned for the record.
    if (family == AF_INET) {
        sockaddr_in record{};
        std::memcpy(&record, fromAddress->data(), sizeof record);
        if (host) *host = hostFromSockaddr4(&record);
        if (port) *port = portFromSockaddr4(&record);
        return true;
    }
    // A 20-byte record marked AF_INET6 passes the first size test but fails here and ends in
    // false.
    if (family == AF_INET6 && fromAddress->size() >= sizeof(sockaddr_in6)) {
        sockaddr_in6 record{};
        std::memcpy(&record, fromAddress->data(), sizeof record);
        if (host) *host = hostFromSockaddr6(&record);
        if (port) *port = portFromSockaddr6(&record);
        return true;
    }
    return false;
}

bool KXHostServices::compareSocketAddress(const platform::Data* address, const platform::Data* equalToAddress) {
    if (!address || !equalToAddress) return false;
    // The size alone selects the layout; the family field is not read.
    const bool six1 = address->size() == sizeof(sockaddr_in6);
    const bool six2 = equalToAddress->size() == sizeof(sockaddr_in6);
    if (six1 != six2) return false;
    if (six1) {
        // Starts at byte 8, after family, port and flow information. The scope id behind the
        // address is not compared either, so fe80::1 on two interfaces counts as equal.
        constexpr std::size_t at = offsetof(sockaddr_in6, sin6_addr);
        return std::memcmp(address->data() + at, equalToAddress->data() + at, sizeof(in6_addr)) == 0;
    }
    // Shorter data holds no whole IPv4 record; reading its address would run
    // past the end.
    if (address->size() < sizeof(sockaddr_in) || equalToAddress->size() < sizeof(sockaddr_in)) return false;
    constexpr std::size_t at = offsetof(sockaddr_in, sin_addr);
    return std::memcmp(address->data() + at, equalToAddress->data() + at, sizeof(in_addr)) == 0;
}

// The size must match exactly here, whereas resolveAddressHost also takes longer data. The pointer
// passed on points into the record, which outlives the lookup because the call is synchronous.
std::optional<std::string> KXHostServices::resolveAddressFromAddress4(const platform::Data& address) {
    if (address.size() != sizeof(sockaddr_in) || kxhostservices_detail::recordFamily(address) != AF_INET)
        return std::nullopt;
    return kxhostservices_detail::lookUpNeighbour(AF_INET, address.data() + offsetof(sockaddr_in, sin_addr),
                                                  sizeof(in_addr));
}

// The scope id is not passed on, so if several interfaces list the same address, the first usable
// entry in the dump gives the answer.
std::optional<std::string> KXHostServices::resolveAddressFromAddress6(const platform::Data& address) {
    if (address.size() != sizeof(sockaddr_in6) || kxhostservices_detail::recordFamily(address) != AF_INET6)
        return std::nullopt;
    return kxhostservices_detail::lookUpNeighbour(AF_INET6, address.data() + offsetof(sockaddr_in6, sin6_addr),
                                                  sizeof(in6_addr));
}
