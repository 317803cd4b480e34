#pragma once
// What the client can learn about the machine's own network setup: the
// IPv6 switch in the user defaults, the current IPv4 and IPv6 addresses, a
// monitor of address changes, and static helpers on socket-address records.
//
// The application makes the shared instance at start-up and asks it
// nothing; every operation stands on its own. Nothing throws: failures come
// back as nullopt, an empty text, 0 or false.
//
// Socket-address records are the kernel's own layouts carried as bytes:
// sockaddr_in (16 bytes, AF_INET) and sockaddr_in6 (28 bytes, AF_INET6),
// the family in host byte order at the front, the port in network order.
//
// The change monitor is one NETLINK_ROUTE socket per family, subscribed to
// that family's address-change group. Start leaves the sockets prepared and
// nobody reads them (the thread properties exist for a reader that does not
// exist yet); the kernel drops notifications once a socket's buffer is full.
//
// Threads: the address lists and the static helpers keep no state and may
// run anywhere. One mutex guards the monitor sockets and the thread
// properties; workInIPv6Network() relies on the user defaults' own lock.
#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/utility/kxdispatchthreadhelp.h"
#include "platform/value.h"

namespace platform {
class UserDefaults;
}

class KXHostServices {
public:
    // The user-defaults key of the IPv6 switch.
    static constexpr const char* kNetworkRunInIPv6 = "kNetworkRunInIPv6";

    // Made on the first call and kept for the process; it reads the
    // process's standard user defaults, and only when asked the switch.
    static KXHostServices& sharedInstance();

    // An instance on the standard user defaults, looked up at first use.
    KXHostServices();
    // An instance on the given user defaults (tests); they must outlive it.
    explicit KXHostServices(platform::UserDefaults& defaults);
    // Stops the monitor and clears the thread name.
    ~KXHostServices();
    KXHostServices(const KXHostServices&) = delete;
    KXHostServices& operator=(const KXHostServices&) = delete;

    // Writes pending defaults, then reads kNetworkRunInIPv6. A missing key is
    // stored (and written) as false, so the switch shows up in the file for
    // the user to turn on.
    bool workInIPv6Network();

    // The address texts of every interface that is up, in the kernel's
    // order (loopback included, an address on two interfaces listed twice;
    // IPv6 texts carry no zone); nullopt when the system cannot list them.
    std::optional<std::vector<std::string>> getLocalIPAddressForIPv4(const void* ignored = nullptr);
    std::optional<std::vector<std::string>> getLocalIPAddressForIPv6(const void* ignored = nullptr);

    // Opens and subscribes both sockets, IPv4 first; does nothing and gives 0
    // when either is open already. A family that fails is logged with its
    // errno and keeps no socket. Gives the IPv6 status (0 or an errno).
    int startLocalIPAddressChangeMonitor(const void* ignored = nullptr);
    // Closes whichever sockets are open; gives 0.
    int stopLocalIPAddressChangeMonitor(const void* ignored = nullptr);
    // Where a monitor thread would start; it only touches the shared instance.
    void localIPAddressThreadCallback(const void* ignored = nullptr);

    // The monitor's sockets, -1 when closed (diagnostics and tests).
    int storeRef4() const;
    int storeRef6() const;

    KXDispatchThreadHelp::ThreadRef monitorThread() const;
    void setMonitorThread(KXDispatchThreadHelp::ThreadRef thread);
    std::optional<std::string> monitorThreadName() const;
    void setMonitorThreadName(std::optional<std::string> name);
    std::uint32_t monitorStatus() const { return m_monitorStatus.load(); }
    void setMonitorStatus(std::uint32_t status) { m_monitorStatus.store(status); }

    // The numeric address as text; empty for a null record or one that does
    // not convert.
    static std::string hostFromSockaddr4(const sockaddr_in* pSockaddr4);
    static std::string hostFromSockaddr6(const sockaddr_in6* pSockaddr6);
    // The port in host byte order; 0 for a null record.
    static std::uint16_t portFromSockaddr4(const sockaddr_in* pSockaddr4);
    static std::uint16_t portFromSockaddr6(const sockaddr_in6* pSockaddr6);

    // Fills the host text and the port (each when asked for) from an AF_INET
    // record of at least 16 bytes or an AF_INET6 record of at least 28;
    // false, leaving both alone, for anything else.
    static bool resolveAddressHost(std::string* host, std::uint16_t* port, const platform::Data* fromAddress);

    // Whether two records name the same address, ports aside: a 28-byte
    // record compares its 16-byte address and equals only another 28-byte
    // one; any other length compares the IPv4 address and needs at least the
    // 16 bytes of a sockaddr_in. False when either is null.
    static bool compareSocketAddress(const platform::Data* address, const platform::Data* equalToAddress);

    // The hardware address of the neighbour-table entry with exactly this
    // address, as "0x" and twelve lower-case hexadecimal digits; nullopt
    // without such an entry, when the table cannot be read, or unless the
    // data is a whole record of the family (16 bytes AF_INET, 28 bytes
    // AF_INET6). Entries the kernel made without resolving (the loopback, the
    // machine's own addresses, multicast) and IPv6 multicast never match.
    static std::optional<std::string> resolveAddressFromAddress4(const platform::Data& address);
    static std::optional<std::string> resolveAddressFromAddress6(const platform::Data& address);

private:
    platform::UserDefaults& defaults();

    platform::UserDefaults* m_defaults = nullptr;

    mutable std::mutex m_mutex;
    int m_storeRef4 = -1;
    int m_storeRef6 = -1;
    KXDispatchThreadHelp::ThreadRef m_monitorThread;
    std::optional<std::string> m_monitorThreadName;
    std::atomic<std::uint32_t> m_monitorStatus{0};
};

namespace kxhostservices_detail {

// One received batch of a neighbour-table dump, read for the entry of an
// address. Split from the socket so the entry checks can be fed made-up
// tables. The bytes must be aligned as a heap allocation is; messages of
// another sequence number are skipped.
enum class NeighbourScan {
    More,    // the batch held no match and no end: read the next one
    Found,   // *hardwareAddress holds the text
    Done,    // the dump ended without a match
    Failed,  // an error message, a foreign or malformed message
};
NeighbourScan scanNeighbourBatch(const std::uint8_t* bytes, std::size_t size, std::uint32_t sequence, int family,
                                 const std::uint8_t* address, std::size_t addressLength, std::string* hardwareAddress);

}  // namespace kxhostservices_detail
