#include "app/storage/kxstoredcipher.h"

#include <openssl/evp.h>

#include <cstring>

#include "platform/aescipher.h"
#include "platform/utf8.h"

namespace {

// The value of a Base64 alphabet character; -1 for anything else.
int storedBase64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool isStoredBase64Space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string md5Hex(const char* bytes, std::size_t size, const char* digits) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes, size, digest, &length, EVP_md5(), nullptr);
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 0xF];
    }
    return hex;
}

}  // namespace

std::string KXStoredCipher::historyKeyText(const std::string& loginName) { return loginName + historyKeySuffix; }

std::string KXStoredCipher::encipherData(const std::string& bytes, const std::string& keyText) {
    return platform::base64Encode(platform::aes128Encrypt(platform::aesKeyFromText(keyText), bytes));
}

std::optional<std::string> KXStoredCipher::decipherData(std::string_view base64, const std::string& keyText) {
    auto cipher = decodeBase64(base64);
    if (!cipher) return std::nullopt;
    // Refuses an empty or partial block and wrong padding.
    return platform::aes128Decrypt(platform::aesKeyFromText(keyText), *cipher);
}

std::string KXStoredCipher::encipherText(const std::string& text, const std::string& keyText) {
    return encipherData(text, keyText);
}

std::optional<std::string> KXStoredCipher::decipherText(std::string_view base64, const std::string& keyText) {
    auto plain = decipherData(base64, keyText);
    if (!plain || !platform::isValidUtf8(*plain)) return std::nullopt;
    return plain;
}

std::string KXStoredCipher::encipherWithPrefix(const std::string& text, const std::string& keyText) {
    return versionPrefix + encipherText(text, keyText);
}

std::optional<std::string> KXStoredCipher::decipherWithPrefix(std::string_view stored, const std::string& keyText) {
    const std::size_t prefixLength = std::strlen(versionPrefix);
    if (stored.compare(0, prefixLength, versionPrefix) != 0) return std::nullopt;
    return decipherText(stored.substr(prefixLength), keyText);
}

std::optional<std::string> KXStoredCipher::decodeBase64(std::string_view text) {
    // Written in place into room for every character: a stored body may be
    // megabytes long.
    std::string out(text.size() / 4 * 3 + 2, '\0');
    char* next = out.data();
    unsigned int bits = 0;
    int pending = 0;  // characters of the current group of four
    for (unsigned char c : text) {
        if (c == '=' || isStoredBase64Space(c)) continue;
        const int value = storedBase64Value(c);
        if (value < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<unsigned int>(value);
        if (++pending == 4) {
            *next++ = static_cast<char>((bits >> 16) & 0xFF);
            *next++ = static_cast<char>((bits >> 8) & 0xFF);
            *next++ = static_cast<char>(bits & 0xFF);
            bits = 0;
            pending = 0;
        }
    }
    // A last group of two or three characters carries one or two bytes; the
    // spare low bits are not looked at.
    switch (pending) {
    case 0: break;
    case 1: return std::nullopt;
    case 2: *next++ = static_cast<char>((bits >> 4) & 0xFF); break;
    case 3:
        *next++ = static_cast<char>((bits >> 10) & 0xFF);
        *next++ = static_cast<char>((bits >> 2) & 0xFF);
        break;
    }
    out.resize(static_cast<std::size_t>(next - out.data()));
    return out;
}

std::string KXStoredCipher::dataMD5(const std::string& bytes) {
    return md5Hex(bytes.data(), bytes.size(), "0123456789abcdef");
}

std::string KXStoredCipher::stringMD5(const std::string& text) {
    return md5Hex(text.data(), std::strlen(text.c_str()), "0123456789ABCDEF");
}
