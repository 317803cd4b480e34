#pragma once
// The SOCKS5 protocol's bytes, shared by the proxy connection (the client
// side) and the bytestream server (the serving side).

namespace xmpp::socks5wire {

constexpr unsigned char kVersion = 0x05;
constexpr unsigned char kAuthVersion = 0x01;  // username and password sub-negotiation
constexpr unsigned char kMethodNone = 0x00;
constexpr unsigned char kMethodUserPassword = 0x02;
constexpr unsigned char kMethodRefused = 0xFF;
constexpr unsigned char kCommandConnect = 0x01;
constexpr unsigned char kReplyFailure = 0x01;  // general failure
constexpr unsigned char kAddressIPv4 = 0x01;
constexpr unsigned char kAddressDomain = 0x03;
constexpr unsigned char kAddressIPv6 = 0x04;

}  // namespace xmpp::socks5wire
