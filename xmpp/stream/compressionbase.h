#pragma once

#include <string>

namespace xmpp {

class CompressionDataHandler;

// A data transformer between the stream core and the transport; output goes
// to the handler.
class CompressionBase {
public:
    explicit CompressionBase(CompressionDataHandler* handler) : m_handler(handler) {}
    virtual ~CompressionBase() = default;

    CompressionBase(const CompressionBase&) = delete;
    CompressionBase& operator=(const CompressionBase&) = delete;

    virtual void compress(const std::string& data) = 0;
    virtual void decompress(const std::string& data) = 0;

    // False when the compressor could not be initialised; such an object must
    // not be negotiated.
    bool isValid() const { return m_valid; }

protected:
    CompressionDataHandler* m_handler;
    bool m_valid = false;
};

}  // namespace xmpp
