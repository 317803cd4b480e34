#pragma once

#include <string>

namespace xmpp {

// The organisation's one service domain, fixed at build time
// (CMake cache variable KX_SERVICE_DOMAIN).
inline const std::string SERVICE_DOMAIN = KX_SERVICE_DOMAIN;

// The group service's domain: every group address is "id@" this domain.
inline const std::string GROUP_SERVICE_DOMAIN = "group." + SERVICE_DOMAIN;

}  // namespace xmpp
