#pragma once

#include <string>

namespace xmpp {

// The two fixed hosts of the service that bytestream negotiation knows
// besides the service domain (CMake cache variables).
//
// The offline-file server's host: a JID whose server part is this host is
// hashed with the service domain in its place, requests to it carry a file
// key and only its stream hosts, and activations sent to it name the stream
// host itself.
inline const std::string OFFLINE_FILE_SERVER_HOST = KX_OFFLINE_FILE_SERVER_HOST;
// The stream host a relayed bytestream reports as used.
inline const std::string BYTESTREAM_PROXY_HOST = KX_BYTESTREAM_PROXY_HOST;

}  // namespace xmpp
