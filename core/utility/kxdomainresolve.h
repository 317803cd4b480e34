#pragma once
// Turns a host name into address texts, for callers that want every address
// of a host or one of them picked at random.
//
// The look-up is the process's one seam (platform/hostlookup.h), the same
// that GlobalConfig::setHostLookup installs: by default getaddrinfo, IPv4
// addresses first, then IPv6, each text at its full length.
// The zero address ("0.0.0.0" and the other texts inet_addr reads as 0) is
// answered as written, without a look-up.
//
// Absent and empty differ: nullopt means "no answer" (missing or empty host,
// failed look-up); an empty list never comes back from addressList.
// Class operations only; safe from any thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

class KXDomainResolve {
public:
    // Address texts of the host in the answer's order; nothing on failure.
    using HostLookup = std::function<std::vector<std::string>(const std::string& host)>;

    KXDomainResolve() = delete;

    static std::optional<std::vector<std::string>> addressList(const std::optional<std::string>& host);
    // addressString(host, false).
    static std::optional<std::string> addressString(const std::optional<std::string>& host);
    // The first address, or with `random` one drawn uniformly from the system's
    // random source (no draw for a single address).
    static std::optional<std::string> addressString(const std::optional<std::string>& host, bool random);

    // Replaces the process's look-up; an empty function restores the system's.
    static void setHostLookup(HostLookup lookup);
};
