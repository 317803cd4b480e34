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
};

} // namespace xmpp
