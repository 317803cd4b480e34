#pragma once

#include "xmpp/xml/jid.h"

#include <string>
#include <vector>

namespace xmpp {

// One SOCKS5 stream host: its JID, the host name or dotted address to
// connect to, and the port.
struct StreamHost {
    JID jid;
    std::string host;
    int port = 0;
};

using StreamHostList = std::vector<StreamHost>;

}  // namespace xmpp
