#pragma once
// The resolver behind resolveHostAddresses (kxcoresocket.h), replaceable so
// that tests answer literal addresses without a DNS query.
#include <sys/socket.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The socket addresses of a host in the resolver's order; absent when the
// look-up fails.
using KXHostAddressResolver = std::function<std::optional<std::vector<sockaddr_storage>>(const std::string& host)>;

// Replaces the resolver; an empty function restores the system's (getaddrinfo).
void setHostAddressResolver(KXHostAddressResolver resolver);
std::optional<std::vector<sockaddr_storage>> systemHostAddresses(const std::string& host);
