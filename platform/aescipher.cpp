#include "platform/aescipher.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "platform/base64.h"

namespace platform {

namespace {

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// The cipher's implementation, fetched once: naming it by EVP_aes_128_ecb()
// fetches it again on every initialisation, a search of the provider's
// tables that cost as much as enciphering a short text. Shared by all
// threads (a fetched cipher is read-only); null when none is found.
const EVP_CIPHER* aes128Ecb() {
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
    return cipher;
}

std::optional<std::string> runCipher(const AesKey& key, const std::string& in, bool encrypt) {
    const EVP_CIPHER* cipher = aes128Ecb();
    if (!cipher) return std::nullopt;
    CipherContext ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1) return std::nullopt;
    // OpenSSL counts lengths in int: refuse what does not fit rather than
    // truncate silently.
    if (in.size() > static_cast<std::size_t>(INT32_MAX - 32)) return std::nullopt;
    std::string out(in.size() + 16, '\0');
    int written = 0;
    int last = 0;
    auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(ctx.get(), outBytes, &written, reinterpret_cast<const unsigned char*>(in.data()),
                         static_cast<int>(in.size())) != 1)
        return std::nullopt;
    if (EVP_CipherFinal_ex(ctx.get(), outBytes + written, &last) != 1) return std::nullopt;
    out.resize(static_cast<std::size_t>(written + last));
    return out;
}

}  // namespace

AesKey aesKeyFromText(const std::string& keyText) {
    AesKey key{};
    std::copy_n(keyText.begin(), std::min(keyText.size(), key.size()), key.begin());
    return key;
}

std::string aes128Encrypt(const AesKey& key, const std::string& plain) {
    return runCipher(key, plain, true).value_or(std::string());
}

std::optional<std::string> aes128Decrypt(const AesKey& key, const std::string& cipher) {
    if (cipher.empty() || cipher.size() % 16 != 0) return std::nullopt;
    return runCipher(key, cipher, false);
}

std::string aes128EncryptToBase64(const std::string& keyText, const std::string& plain) {
    return base64Encode(aes128Encrypt(aesKeyFromText(keyText), plain));
}

std::optional<std::string> aes128DecryptFromBase64(const std::string& keyText, const std::string& base64) {
    auto cipher = base64Decode(base64);
    if (!cipher) return std::nullopt;
    return aes128Decrypt(aesKeyFromText(keyText), *cipher);
}

}  // namespace platform
