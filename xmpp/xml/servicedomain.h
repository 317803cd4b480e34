#pragma once

#include <string>

namespace xmpp {

// The organisation's one service domain, fixed at build time
// (CMake cache variable KX_SERVICE_DOMAIN).
inline const std::string SERVICE_DOMAIN = KX_SERVICE_DOMAIN;

}  // namespace xmpp
