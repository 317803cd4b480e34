#pragma once

#include <cstdint>
#include <string>

namespace xmpp {

// MD5 (RFC 1321) over byte strings, fed in any number of pieces.
class MD5 {
public:
    MD5();
    virtual ~MD5() = default;

    // Appends every byte of data, zero bytes included. Ignored once the digest
    // is finished, so a finished digest never changes until reset().
    void feed(const std::string& data);

    // Pads and completes the digest; does nothing when already finished.
    void finalize();

    // 32 lower-case hexadecimal digits; finalises first if needed.
    std::string hexDigest();

    // The 16 digest bytes; finalises first if needed.
    std::string binaryDigest();

    void reset();

private:
    void feedBytes(const unsigned char* data, std::size_t length);
    void processBlock(const unsigned char* block);

    uint32_t m_count[2];  // bits fed, low word first
    uint32_t m_state[4];
    unsigned char m_buffer[64];
    bool m_finished;
};

}  // namespace xmpp
