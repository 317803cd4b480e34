#pragma once

#include <string>

namespace xmpp {

// Continues the chain after compression: compressed bytes out, plain bytes in.
// Both texts may hold any byte value.
class CompressionDataHandler {
public:
    virtual ~CompressionDataHandler() = default;
    virtual void handleCompressedData(const std::string& data) = 0;
    virtual void handleDecompressedData(const std::string& data) = 0;
    // The incoming compressed stream is corrupt and cannot be read any further;
    // the stream is to be ended (the stream core disconnects with ConnIoError).
    virtual void handleCompressionError() {}
};

}  // namespace xmpp
