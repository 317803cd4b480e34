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

// A stream host's JID from its text as it came over the wire. Stream hosts
// are mostly services ("proxy.example.org", maybe with a resource): a text
// without a user part is read as a domain JID and keeps its exact text,
// where the general JID rules would make it a user of the service domain.
JID streamHostJid(const std::string& text);

}  // namespace xmpp
