/*
 * Routes name look-ups through one replaceable function shared by the whole process. A mutex
 * guards that function, and each look-up works on its own copy of it. With none installed, the
 * name goes to getaddrinfo, whose answer is sorted by family and stripped of duplicates.
 */
#include "platform/hostlookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <mutex>

namespace platform {

namespace {

struct InstalledLookup {
    std::mutex mutex;
    HostLookup lookup;  // empty: the system's
};

InstalledLookup& installedLookup() {
    static InstalledLookup installed;
    return installed;
}

void addOnce(std::vector<std::string>& list, std::string text) {
    if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(std::move(text));
}

}  // namespace

void setHostLookup(HostLookup lookup) {
    auto& installed = installedLookup();
    std::lock_guard<std::mutex> lock(installed.mutex);
    installed.lookup = std::move(lookup);
}

std::vector<std::string> lookupHost(const std::string& host) {
    HostLookup lookup;
    {
        auto& installed = installedLookup();
        std::lock_guard<std::mutex> lock(installed.mutex);
        // Copied under the lock and called after it is released, so a slow look-up blocks no other
        // thread and may itself call `setHostLookup`.
        lookup = installed.lookup;
    }
    return lookup ? lookup(host) : systemHostLookup(host);
}

std::vector<std::string> systemHostLookup(const std::string& host) {
    if (host.empty()) return {};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answer = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &answer) != 0 || !answer) return {};
    std::vector<std::string> v4, v6;
    for (const addrinfo* a = answer; a; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN];
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
            if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) addOnce(v4, text);
        } else if (a->ai_family == AF_INET6 && a->ai_addrlen >= sizeof(sockaddr_in6)) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
            if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) addOnce(v6, text);
        }
    }
    freeaddrinfo(answer);
    v4.insert(v4.end(), v6.begin(), v6.end());
    return v4;
}

}  // namespace platform
