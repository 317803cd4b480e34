/*
 * Computes MD5 digests of data supplied in pieces. feed() passes bytes to feedBytes(), which
 * collects them in a 64-byte buffer and has processBlock() mix each full block into the four state
 * words. Asking for a digest finalizes the object by adding the padding and the length; from then
 * on feed() is ignored until reset() starts a new message.
 */
#include "xmpp/xml/md5.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/digest.h"

namespace xmpp {

namespace {

// Picks bits of y where x has ones and bits of z where it has zeros; G does the same with z as the
// selector between x and y.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Per-step shift amounts and sine-derived constants of the four rounds.
constexpr int kShift[64] = {
    7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
    14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
    4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21,
};

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

}  // namespace

MD5::MD5() { reset(); }

void MD5::reset() {
    m_count[0] = m_count[1] = 0;
    m_state[0] = 0x67452301;
    m_state[1] = 0xefcdab89;
    m_state[2] = 0x98badcfe;
    m_state[3] = 0x10325476;
    std::memset(m_buffer, 0, sizeof m_buffer);
    m_finished = false;
}

void MD5::feed(const std::string& data) {
    // Data added after the padding would corrupt the finished state, so it is dropped and repeated
    // digest calls keep returning the same value.
    if (m_finished) return;
    feedBytes(reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

void MD5::feedBytes(const unsigned char* data, std::size_t length) {
    if (length == 0) return;
    // Bytes already waiting in the buffer, taken from the bit count before it is updated: after 70
    // bytes the count is 560, and 70 & 63 = 6.
    std::size_t offset = (m_count[0] >> 3) & 0x3f;
    // The bit count is kept modulo 2^64, as the padding encodes it.
    const uint64_t bits = (static_cast<uint64_t>(m_count[1]) << 32 | m_count[0]) + (static_cast<uint64_t>(length) << 3);
    m_count[0] = static_cast<uint32_t>(bits);
    m_count[1] = static_cast<uint32_t>(bits >> 32);

    while (length > 0) {
        // Fills the buffer at most to its end. With 60 bytes waiting and 10 new ones, 4 complete
        // the block and the other 6 start the next.
        const std::size_t take = std::min<std::size_t>(64 - offset, length);
        std::memcpy(m_buffer + offset, data, take);
        offset += take;
        data += take;
        length -= take;
        if (offset == 64) {
            processBlock(m_buffer);
            offset = 0;
        }
    }
}

void MD5::processBlock(const unsigned char* block) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        // Words are read low byte first whatever the machine's byte order, so the bytes 01 00 00
        // 00 give 1.
        x[i] = static_cast<uint32_t>(block[i * 4]) | static_cast<uint32_t>(block[i * 4 + 1]) << 8 |
               static_cast<uint32_t>(block[i * 4 + 2]) << 16 | static_cast<uint32_t>(block[i * 4 + 3]) << 24;
    }

    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = F(b, c, d);
            g = i;
        } else if (i < 32) {
            f = G(b, c, d);
            // Each round visits all 16 words once in its own order; this one starts with 1, 6, 11,
            // 0.
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = H(b, c, d);
            g = (3 * i + 5) % 16;
        } else {
            f = I(b, c, d);
            g = (7 * i) % 16;
        }
        // The sums rely on unsigned arithmetic wrapping modulo 2^32.
        const uint32_t next = b + std::rotl(a + f + kSine[i] + x[g], kShift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // Adding to the old state, not replacing it, chains this block to those before it.
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
}

void MD5::finalize() {
    if (m_finished) return;

    // The length is saved before padding because feedBytes() also counts the padding bytes, and
    // the digest must encode the message length alone.
    unsigned char length[8];
    for (int i = 0; i < 4; ++i) {
        length[i] = static_cast<unsigned char>(m_count[0] >> (8 * i));
        length[i + 4] = static_cast<unsigned char>(m_count[1] >> (8 * i));
    }

    static const unsigned char padding[64] = {0x80};
    const std::size_t offset = (m_count[0] >> 3) & 0x3f;
    // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes. Offset 3 needs 53; offset
    // 60 needs 60, spilling into another block. At offset 56 a full 64 are added, since the 0x80
    // byte is mandatory.
    const std::size_t padLength = offset < 56 ? 56 - offset : 120 - offset;
    feedBytes(padding, padLength);
    feedBytes(length, 8);
    m_finished = true;
}

std::string MD5::binaryDigest() {
    finalize();
    std::string digest(16, '\0');
    // Writes each state word low byte first: byte 5 is word 1 shifted right by 8.
    for (int i = 0; i < 16; ++i) digest[i] = static_cast<char>(m_state[i / 4] >> (8 * (i % 4)));
    return digest;
}

// Two digits for each of the 16 bytes; like binaryDigest(), this finalizes the object.
std::string MD5::hexDigest() { return platform::hexText(binaryDigest(), platform::HexCase::Lower); }

}  // namespace xmpp
