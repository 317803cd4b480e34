#pragma once
// The process's one host-name look-up: the core's configuration, its
// resolver utility and the reachability watcher all ask it, so a test that
// installs a look-up answering literal data keeps every DNS query away.
// Any thread.
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Address texts (IPv4 dotted, IPv6) of a host name; nothing when it has none.
using HostLookup = std::function<std::vector<std::string>(const std::string& host)>;

// Replaces the look-up; an empty function restores the system's.
void setHostLookup(HostLookup lookup);
// Asks the installed look-up (outside any lock), else the system's.
std::vector<std::string> lookupHost(const std::string& host);
// The system's look-up (getaddrinfo): IPv4 addresses first, then IPv6, each
// at most once, in the answer's order; nothing for an empty name.
std::vector<std::string> systemHostLookup(const std::string& host);

}  // namespace platform
