#pragma once

#include <cstdint>

namespace xmpp {

// What the server offers in its "stream:features": one bit per feature, and
// one per SASL mechanism (the mechanism bits also name the mechanism that
// ClientBase::startSasl is to use).
enum StreamFeature : int32_t {
    StreamFeatureBind = 0x1,
    StreamFeatureSession = 0x2,
    // 0x4 is never produced.
    StreamFeatureStartTls = 0x8,
    StreamFeatureIqRegister = 0x10,
    // The legacy "jabber:iq:auth" login; also what a features element with no
    // known child stands for.
    StreamFeatureIqAuth = 0x20,
    StreamFeatureCompressZlib = 0x40,
    StreamFeatureCompressDclz = 0x80,  // "lzw"
    SaslMechDigestMd5 = 0x100,
    SaslMechPlain = 0x200,
    SaslMechAnonymous = 0x400,
    SaslMechExternal = 0x800,
    SaslMechGssapi = 0x1000,
    // Every mechanism bit: what a stream allows until setSaslMechanisms says
    // otherwise.
    SaslMechAll = SaslMechDigestMd5 | SaslMechPlain | SaslMechAnonymous | SaslMechExternal | SaslMechGssapi,
};

// The mechanisms' names on the wire, in the server's "mechanism" elements and
// in the client's "auth" element.
struct SaslMechName {
    StreamFeature mechanism;
    const char* name;
};
inline constexpr SaslMechName kSaslMechNames[] = {
    {SaslMechDigestMd5, "DIGEST-MD5"}, {SaslMechPlain, "PLAIN"},   {SaslMechAnonymous, "ANONYMOUS"},
    {SaslMechExternal, "EXTERNAL"},    {SaslMechGssapi, "GSSAPI"},
};

// The wire name of one mechanism bit; the empty text for anything else.
constexpr const char* saslMechName(int mechanism) {
    for (const SaslMechName& entry : kSaslMechNames) {
        if (entry.mechanism == mechanism) return entry.name;
    }
    return "";
}

}  // namespace xmpp
