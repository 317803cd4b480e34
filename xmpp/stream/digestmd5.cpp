/*
 * Parses a DIGEST-MD5 challenge and computes the matching answer, keeping no state between calls.
 * The realm and nonce from parseChallenge go into response together with a cnonce from makeCnonce.
 * response hashes its arguments exactly as passed; quoteValue is for text that is placed between
 * quotes in the message.
 */
#include "xmpp/stream/digestmd5.h"

#include "xmpp/xml/md5.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>
#include <cerrno>
#include <cstddef>
#include <random>
#include <string_view>

#include "platform/digest.h"

namespace xmpp {

namespace {

bool isLws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Touches A to Z only, so the result does not depend on the locale; "Realm" and "realm" name the
// same directive.
std::string lowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool fillRandom(unsigned char* buffer, size_t size) {
    size_t filled = 0;
    while (filled < size) {
        const ssize_t n = getrandom(buffer + filled, size - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // getrandom may deliver fewer bytes than asked for, so the loop goes on from where it
        // stopped.
        filled += static_cast<size_t>(n);
    }
    if (filled == size) return true;
    // Kernels without getrandom: the same source through the device.
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Starts from the beginning again, so the device supplies the whole buffer even if getrandom
    // had filled part of it.
    filled = 0;
    while (filled < size) {
        const ssize_t n = ::read(fd, buffer + filled, size - filled);
        if (n < 0 && errno == EINTR) continue;
        // End of file stops the loop too; otherwise a read that returns 0 would repeat forever.
        if (n <= 0) break;
        filled += static_cast<size_t>(n);
    }
    ::close(fd);
    return filled == size;
}

}  // namespace

DigestMD5::Challenge DigestMD5::parseChallenge(const std::string& decoded) {
    Challenge result;
    // Counts to two at most: past one the answer no longer changes, and the
    // count cannot overflow however many nonces a hostile server sends.
    int nonces = 0;
    const size_t size = decoded.size();
    size_t pos = 0;
    // Each turn handles one directive and moves pos forward by at least one byte, so the loop ends
    // on any input. For example, realm="a", qop=auth gives realm a and then qop auth.
    while (pos < size) {
        while (pos < size && (isLws(decoded[pos]) || decoded[pos] == ',')) ++pos;
        if (pos >= size) break;

        const size_t nameStart = pos;
        while (pos < size && decoded[pos] != '=' && decoded[pos] != ',' && !isLws(decoded[pos])) ++pos;
        const std::string name = lowerAscii(decoded.substr(nameStart, pos - nameStart));
        while (pos < size && isLws(decoded[pos])) ++pos;
        if (pos >= size || decoded[pos] != '=') {
            // Not a directive: skip to the next one.
            while (pos < size && decoded[pos] != ',') ++pos;
            continue;
        }
        ++pos;
        while (pos < size && isLws(decoded[pos])) ++pos;

        std::string value;
        if (pos < size && decoded[pos] == '"') {
            ++pos;
            bool closed = false;
            while (pos < size) {
                // Commas and blanks inside quotes belong to the value: qop="auth,auth-int" is kept
                // as one text.
                const char c = decoded[pos++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\') {
                    // A backslash as the last byte leaves closed false, so the value is dropped
                    // like any other unterminated one.
                    if (pos >= size) break;
                    value += decoded[pos++];
                } else {
                    value += c;
                }
            }
            // An unterminated quoted string ends the challenge; what it held
            // is not trusted.
            if (!closed) break;
        } else {
            const size_t valueStart = pos;
            while (pos < size && decoded[pos] != ',' && !isLws(decoded[pos])) ++pos;
            value = decoded.substr(valueStart, pos - valueStart);
        }

        if (name == "realm") {
            if (!result.hasRealm) {
                result.hasRealm = true;
                result.realm = value;
            }
        } else if (name == "nonce") {
            // A second nonce empties the stored one, and hasNonce ends up false. The order
            // matters: the count is raised first, so the first nonce is seen with a count of 1.
            if (nonces < 2) ++nonces;
            result.nonce = nonces == 1 ? value : std::string();
        } else if (name == "qop") {
            // Unlike the realm, a repeated qop, charset or algorithm replaces the earlier value.
            result.qop = value;
        } else if (name == "charset") {
            result.charset = value;
        } else if (name == "algorithm") {
            result.algorithm = value;
        } else if (name == "rspauth") {
            result.rspauth = true;
        }
    }
    // The nonce must appear exactly once.
    result.hasNonce = nonces == 1;
    return result;
}

// Example: a"b\c becomes a\"b\\c. The surrounding quotes are left to the caller.
std::string DigestMD5::quoteValue(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string DigestMD5::response(const std::string& username, const std::string& realm, const std::string& password,
                                const std::string& nonce, const std::string& cnonce, const std::string& digestUri,
                                const std::string& authzid) {
    MD5 credentials;
    credentials.feed(username + ":" + realm + ":" + password);
    MD5 a1;
    // The 16 raw bytes go in here, not the 32 hex digits; the hex form would give a response the
    // server rejects. The two digests joined at the end are in hex.
    a1.feed(credentials.binaryDigest());
    a1.feed(":" + nonce + ":" + cnonce);
    // Without an authzid the colon is left out as well, because a trailing colon would change the
    // hash.
    if (!authzid.empty()) a1.feed(":" + authzid);
    MD5 a2;
    a2.feed("AUTHENTICATE:" + digestUri);
    MD5 digest;
    // The count and "auth" are part of the hash, so the message must carry the same nc and qop.
    // The fixed count fits only the first use of a nonce.
    digest.feed(a1.hexDigest() + ":" + nonce + ":00000001:" + cnonce + ":auth:" + a2.hexDigest());
    return digest.hexDigest();
}

std::string DigestMD5::makeCnonce() {
    unsigned char bytes[16];
    if (!fillRandom(bytes, sizeof bytes)) {
        // Last resort; every supported kernel has getrandom.
        std::random_device device;
        for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(device());
    }
    // The length is passed explicitly because the random bytes may include zeros, which would end
    // a C string early.
    return platform::hexText(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes),
                             platform::HexCase::Lower);
}

}  // namespace xmpp
