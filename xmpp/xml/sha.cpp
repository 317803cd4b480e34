/*
 * Computes a SHA-1 digest incrementally. Input bytes collect in a 64-byte block, and each full
 * block is folded into the five state words, so memory use does not depend on the message length.
 * Asking for the digest pads the last block, folds it in and renders the state as hex. From then
 * on the object takes no more input until it is reset, because the padding has already changed the
 * state.
 */
#include "xmpp/xml/sha.h"

#include <bit>
#include <cstring>

#include "platform/digest.h"

namespace xmpp {

SHA::SHA() { reset(); }

void SHA::reset() {
    m_state[0] = 0x67452301;
    m_state[1] = 0xefcdab89;
    m_state[2] = 0x98badcfe;
    m_state[3] = 0x10325476;
    m_state[4] = 0xc3d2e1f0;
    m_lengthLow = 0;
    m_lengthHigh = 0;
    std::memset(m_block, 0, sizeof m_block);
    m_blockIndex = 0;
    m_computed = false;
    m_corrupted = false;
}

void SHA::feed(const std::string& data) {
    if (data.empty()) return;
    if (m_computed || m_corrupted) {
        m_corrupted = true;
        return;
    }
    for (unsigned char byte : data) {
        m_block[m_blockIndex++] = byte;
        // The count is in bits and moves in steps of 8, so the low word lands exactly on 0 after
        // 2^29 bytes (512 MiB); that is the moment to carry.
        m_lengthLow += 8;
        if (m_lengthLow == 0) {
            ++m_lengthHigh;
            if (m_lengthHigh == 0) {
                // More than 2^64 bits cannot be encoded in the padding.
                m_corrupted = true;
                return;
            }
        }
        // Folding a full block at once leaves m_blockIndex at 0 to 63, so finalize has room for
        // its 0x80 byte.
        if (m_blockIndex == 64) processBlock();
    }
}

void SHA::processBlock() {
    static const uint32_t k[4] = {0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xca62c1d6};

    uint32_t w[80];
    for (int t = 0; t < 16; ++t) {
        w[t] = static_cast<uint32_t>(m_block[t * 4]) << 24 | static_cast<uint32_t>(m_block[t * 4 + 1]) << 16 |
               static_cast<uint32_t>(m_block[t * 4 + 2]) << 8 | static_cast<uint32_t>(m_block[t * 4 + 3]);
    }
    for (int t = 16; t < 80; ++t) w[t] = std::rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3], e = m_state[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f;
        if (t < 20)
            f = (b & c) | (~b & d);
        else if (t < 40)
            f = b ^ c ^ d;
        else if (t < 60)
            f = (b & c) | (b & d) | (c & d);
        else
            f = b ^ c ^ d;
        const uint32_t temp = std::rotl(a, 5) + f + e + w[t] + k[t / 20];
        e = d;
        d = c;
        c = std::rotl(b, 30);
        b = a;
        a = temp;
    }
    // Adding to the old state, not replacing it, chains this block to the ones before it.
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
    m_state[4] += e;
    m_blockIndex = 0;
}

void SHA::finalize() {
    if (m_computed || m_corrupted) return;

    m_block[m_blockIndex++] = 0x80;
    // The last 8 bytes are reserved for the length. With 55 bytes pending the index is now 56 and
    // the length still fits; with 56 it is 57, so this block is zero-filled and a second one
    // carries the length.
    if (m_blockIndex > 56) {
        while (m_blockIndex < 64) m_block[m_blockIndex++] = 0;
        processBlock();
    }
    while (m_blockIndex < 56) m_block[m_blockIndex++] = 0;
    // Both words go in big-endian, high word first.
    for (int i = 0; i < 4; ++i) {
        m_block[56 + i] = static_cast<unsigned char>(m_lengthHigh >> (24 - 8 * i));
        m_block[60 + i] = static_cast<unsigned char>(m_lengthLow >> (24 - 8 * i));
    }
    processBlock();
    m_computed = true;
}

std::string SHA::hexDigest() {
    if (m_corrupted) return std::string();
    // A repeated call returns the same text, since finalize leaves a computed state alone.
    finalize();

    std::string digest;
    digest.reserve(20);
    for (uint32_t word : m_state) {
        for (int shift = 24; shift >= 0; shift -= 8) digest += static_cast<char>((word >> shift) & 0xff);
    }
    return platform::hexText(digest, platform::HexCase::Lower);
}

}  // namespace xmpp
