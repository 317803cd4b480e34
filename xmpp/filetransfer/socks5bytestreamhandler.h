#pragma once

#include <string>

namespace xmpp {

class JID;
class SOCKS5Bytestream;
class Stanza;

// The owner of a SOCKS5BytestreamManager: asked about offers, given the
// bytestreams the manager makes (the manager keeps owning them), told of
// errors. Every call comes from the thread that dispatches the stream.
class SOCKS5BytestreamHandler {
public:
    virtual ~SOCKS5BytestreamHandler() = default;
    // A peer offered a bytestream; answer with the manager's
    // acceptBytestream(sid) or rejectBytestream(sid), now or later.
    virtual void onBytestreamRequest(const std::string& sid, const JID& from) = 0;
    // The bytestream made for an accepted offer.
    virtual void onIncomingBytestream(SOCKS5Bytestream* bytestream) = 0;
    // The bytestream made after the peer chose a host of an own request.
    virtual void onOutgoingBytestream(SOCKS5Bytestream* bytestream) = 0;
    // An error answer to an own request or activation (sid set), or an error
    // of the bytestreams namespace without a request (sid empty). The stanza
    // lives only during the call.
    virtual void onBytestreamError(Stanza* stanza, const std::string& sid) = 0;
};

}  // namespace xmpp
