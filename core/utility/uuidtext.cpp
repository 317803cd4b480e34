/*
 * Makes UUID texts and packs them into two integers. Both makers fill 16 bytes, from an MD5 digest
 * or from getrandom, and pass them to uuidTextOf, which sets the version and variant bits before
 * printing. packUuidText reads that same lower-case form back.
 */
#include "core/utility/uuidtext.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "xmpp/xml/md5.h"

namespace {

std::string uuidTextOf(std::uint8_t (&b)[16], std::uint8_t version) {
    // The version replaces the high four bits: with version 4, AB becomes 4B. The variant below
    // replaces the top two bits of byte 8, so its first digit is 8, 9, a or b.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | (version << 4));
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // variant 10
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

}  // namespace

std::string nameUuidText(const std::string& name) {
    xmpp::MD5 md5;
    md5.feed(name);
    const std::string digest = md5.binaryDigest();
    std::uint8_t b[16];
    for (std::size_t i = 0; i < sizeof b; ++i) b[i] = static_cast<std::uint8_t>(digest[i]);
    return uuidTextOf(b, 3);
}

std::string randomUuidText() {
    std::uint8_t b[16];
    std::size_t got = 0;
    while (got < sizeof b) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // goes on from got until all 16 are filled.
        ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Without the system's random source an id could collide with
            // another; refusing is safer than a weak id.
            throw std::runtime_error("no random source for a UUID");
        }
        got += static_cast<std::size_t>(n);
    }
    return uuidTextOf(b, 4);
}

bool packUuidText(const std::string& text, std::uint64_t& high, std::uint64_t& low) {
    if (text.size() != 36) return false;
    std::uint64_t words[2] = {0, 0};
    int digits = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
            continue;
        }
        std::uint64_t value;
        if (c >= '0' && c <= '9')
            value = static_cast<std::uint64_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value = static_cast<std::uint64_t>(c - 'a' + 10);
        else
            return false;
        // Digits 0 to 15 go to the high word and 16 to 31 to the low one, each shifting the
        // earlier ones up by four bits: '1' then 'a' gives 0x1a.
        std::uint64_t& word = words[digits / 16];
        word = (word << 4) | value;
        ++digits;
    }
    // Assigned only after the whole text has passed, so a refusal leaves the caller's words alone.
    high = words[0];
    low = words[1];
    return true;
}
