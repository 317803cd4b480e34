#pragma once

#include <string>

namespace xmpp {

class SOCKS5Bytestream;

// The user of a SOCKS5Bytestream's data, registered with
// SOCKS5Bytestream::registerDataHandler. Calls come from the thread that
// drives the bytestream (connect, recv, close).
class SOCKS5StreamDataHandler {
public:
    virtual ~SOCKS5StreamDataHandler() = default;
    // Bytes arrived.
    virtual void onStreamData(SOCKS5Bytestream* bytestream, const std::string& data) = 0;
    // Reserved for a failure report with a reason text; the bytestream does
    // not call it.
    virtual void onStreamError(SOCKS5Bytestream* /*bytestream*/, const std::string& /*reason*/) {}
    // The stream became usable.
    virtual void onStreamOpen(SOCKS5Bytestream* bytestream) = 0;
    // The stream was closed or its transport went down.
    virtual void onStreamClose(SOCKS5Bytestream* bytestream) = 0;
};

}  // namespace xmpp
