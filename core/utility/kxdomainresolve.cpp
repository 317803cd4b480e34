/*
 * Resolves host names to address texts through the process-wide look-up. Both one-address calls
 * end in the list call, which does the look-up and drops empty texts; the choice of index comes
 * after that. A missing or empty host is turned away before any look-up.
 */
#include "core/utility/kxdomainresolve.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <cstdint>
#include <limits>
#include <mutex>
#include <utility>

#include "core/utility/trace.h"
#include "platform/hostlookup.h"

namespace kxdomainresolve_detail {

// A host name is not a dotted address, so inet_addr gives INADDR_NONE, which is not 0, and the
// name goes on to the look-up.
bool isZeroAddress(const std::string& host) { return inet_addr(host.c_str()) == 0; }

// An index below `count` (> 1), uniform: draws above the largest multiple of
// `count` are drawn again. Index 0 when the random source fails.
std::size_t randomIndex(std::size_t count) {
    const std::uint32_t bound = std::uint32_t(count);
    // With a count of 10 the remainder is 5, so limit is 4294967290 and the six draws from there
    // up are repeated; keeping them would favour low indexes.
    const std::uint32_t limit =
        std::numeric_limits<std::uint32_t>::max() - std::numeric_limits<std::uint32_t>::max() % bound;
    for (;;) {
        std::uint32_t draw = 0;
        if (getrandom(&draw, sizeof draw, 0) != ssize_t(sizeof draw)) return 0;
        if (draw < limit) return draw % bound;
    }
}

}  // namespace kxdomainresolve_detail

std::optional<std::vector<std::string>> KXDomainResolve::addressList(const std::optional<std::string>& host) {
    if (!host || host->empty()) return std::nullopt;
    if (kxdomainresolve_detail::isZeroAddress(*host)) return std::vector<std::string>{*host};
    std::vector<std::string> answer = platform::lookupHost(*host);
    std::vector<std::string> addresses;
    for (std::string& address : answer) {
        if (!address.empty()) addresses.push_back(std::move(address));
    }
    // An answer holding only empty texts counts as a failed look-up too.
    if (addresses.empty()) {
        kxTrace("gethostbyname error for host:" + *host);
        return std::nullopt;
    }
    return addresses;
}

std::optional<std::string> KXDomainResolve::addressString(const std::optional<std::string>& host) {
    if (!host || host->empty()) return std::nullopt;
    return addressString(host, false);
}

std::optional<std::string> KXDomainResolve::addressString(const std::optional<std::string>& host, bool random) {
    if (!host || host->empty()) return std::nullopt;
    if (kxdomainresolve_detail::isZeroAddress(*host)) return *host;
    std::optional<std::vector<std::string>> list = addressList(host);
    if (!list || list->empty()) return std::nullopt;
    // The draw is 32 bits wide; no host has that many addresses.
    const std::size_t index = random && list->size() > 1 && list->size() <= std::numeric_limits<std::uint32_t>::max()
                                  ? kxdomainresolve_detail::randomIndex(list->size())
                                  : 0;
    // The list is non-empty here and the index below its size; the list is local, so its text can
    // be moved out.
    return std::move((*list)[index]);
}

void KXDomainResolve::setHostLookup(KXDomainResolve::HostLookup lookup) { platform::setHostLookup(std::move(lookup)); }
