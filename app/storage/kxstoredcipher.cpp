/*
 * Enciphers strings into the Base64 form the local stores keep, and reads them back. Writing turns
 * the key text into a key, encrypts and then encodes; reading undoes this in reverse order and
 * stops at the first step that fails. The prefix pair wraps the text pair, which wraps the data
 * pair, so a value must be read at the layer that wrote it.
 */
#include "app/storage/kxstoredcipher.h"

#include <cstring>

#include "platform/aescipher.h"
#include "platform/base64.h"
#include "platform/digest.h"
#include "platform/utf8.h"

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
    // A stored text shorter than the prefix, such as "v1", compares unequal here, so the substr
    // below never starts past the end. "v1=QUJD" hands on "QUJD".
    if (stored.compare(0, prefixLength, versionPrefix) != 0) return std::nullopt;
    return decipherText(stored.substr(prefixLength), keyText);
}

std::optional<std::string> KXStoredCipher::decodeBase64(std::string_view text) {
    return platform::base64Decode(text, platform::Base64Reading::Lenient);
}

std::string KXStoredCipher::dataMD5(const std::string& bytes) {
    return platform::md5Hex(bytes, platform::HexCase::Lower);
}

std::string KXStoredCipher::stringMD5(const std::string& text) {
    // c_str() cuts the text at its first zero byte.
    return platform::md5Hex(text.c_str(), platform::HexCase::Upper);
}
