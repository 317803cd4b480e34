#pragma once
// AES-128 (ECB, PKCS#7 padding) under a key derived from a key text, with the
// ciphertext carried as Base64 text. The key is the key text's first 16
// UTF-8 bytes, followed by zero bytes when the text is shorter.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

using AesKey = std::array<std::uint8_t, 16>;

AesKey aesKeyFromText(const std::string& keyText);

// The ciphertext of the bytes; never fails for a valid key.
std::string aes128Encrypt(const AesKey& key, const std::string& plain);
// Nullopt when the ciphertext is not a whole number of blocks or its padding
// is wrong (another key, a damaged text).
std::optional<std::string> aes128Decrypt(const AesKey& key, const std::string& cipher);

// Base64 of the ciphertext, and back (platform/base64.h; read strictly).
std::string aes128EncryptToBase64(const std::string& keyText, const std::string& plain);
std::optional<std::string> aes128DecryptFromBase64(const std::string& keyText, const std::string& base64);

}  // namespace platform
