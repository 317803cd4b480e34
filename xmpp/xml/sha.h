#pragma once

#include <cstdint>
#include <string>

namespace xmpp {

// SHA-1 (FIPS 180-1) over byte strings, fed in any number of pieces.
class SHA {
public:
    SHA();
    virtual ~SHA() = default;

    // Appends every byte of data, zero bytes included. Feeding a non-empty
    // string after the digest was computed marks the object corrupted.
    void feed(const std::string& data);

    // Pads and completes the digest; does nothing when already computed.
    void finalize();

    // 40 lower-case hexadecimal digits, or an empty string when corrupted.
    std::string hexDigest();

    void reset();

private:
    void processBlock();

    uint32_t m_state[5];
    uint32_t m_lengthLow;  // bits fed
    uint32_t m_lengthHigh;
    unsigned char m_block[64];
    int m_blockIndex;
    bool m_computed;
    bool m_corrupted;
};

}  // namespace xmpp
