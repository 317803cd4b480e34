/*
 * Encrypts and decrypts short texts with DES-CBC through OpenSSL. The static calls go to one
 * shared Cipher, whose constructor loads the providers into a private library context and fetches
 * the algorithm. Encryption runs the bytes through runDes and then encodes them as Base64;
 * decryption decodes first, runs the same function in the other direction and checks the result as
 * UTF-8. A failed load leaves the cipher pointer null, which runDes turns into nullopt, so callers
 * need no separate check.
 */
#include "core/utility/kxdesutility.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/base64.h"
#include "platform/utf8.h"

namespace {

constexpr std::size_t kDesKeyLength = 8;
constexpr std::array<unsigned char, 8> kDesVector = {0x3c, 0x9a, 0x51, 0xe7, 0x0d, 0x6b, 0xf2, 0x84};
// The output buffer: no cipher or plain text beyond it.
constexpr std::size_t kDesBufferSize = 1024;

std::array<unsigned char, kDesKeyLength> desKey(const std::string& key) {
    // The array starts out zeroed, so a three-byte key is followed by five zero bytes, while bytes
    // after the eighth are ignored.
    std::array<unsigned char, kDesKeyLength> bytes{};
    std::copy_n(key.begin(), std::min(key.size(), bytes.size()), bytes.begin());
    return bytes;
}

struct DesContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// One pass of DES-CBC over the input into at most kDesBufferSize bytes.
std::optional<std::string> runDes(const EVP_CIPHER* cipher, const std::string& key, const std::string& input,
                                  bool encrypt) {
    // Padding always adds 1 to 8 bytes, so encryption rounds up to the next full block: 7 bytes
    // need 8, 8 bytes need 16, and 1023 bytes need exactly 1024. Decryption never yields more than
    // its input. Checking this first also keeps the narrowing to int below within range.
    const std::size_t needed = encrypt ? (input.size() / 8 + 1) * 8 : input.size();
    if (!cipher || needed > kDesBufferSize) return std::nullopt;
    const std::unique_ptr<EVP_CIPHER_CTX, DesContextFree> context(EVP_CIPHER_CTX_new());
    const auto keyBytes = desKey(key);
    if (!context ||
        EVP_CipherInit_ex2(context.get(), cipher, keyBytes.data(), kDesVector.data(), encrypt ? 1 : 0, nullptr) != 1)
        return std::nullopt;
    std::string output(kDesBufferSize + 8, '\0');  // the cipher may hold back a block until the end
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    int written = 0;
    int last = 0;
    if (EVP_CipherUpdate(context.get(), out, &written, reinterpret_cast<const unsigned char*>(input.data()),
                         static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), out + written, &last) != 1)
        return std::nullopt;
    // The final step adds the padded last block, or on decryption what remains once the padding is
    // removed, so both counts together give the true length.
    output.resize(static_cast<std::size_t>(written + last));
    return output;
}

}  // namespace

struct KXDesUtility::Cipher::Loaded {
    OSSL_LIB_CTX* context = nullptr;
    OSSL_PROVIDER* legacy = nullptr;
    OSSL_PROVIDER* base = nullptr;
    EVP_CIPHER* cipher = nullptr;

    // Released in the reverse order of use: the cipher comes from a provider, and the providers
    // live in the context, so the context has to go last. Members still null after a partial load
    // are skipped or accepted by the free functions.
    ~Loaded() {
        EVP_CIPHER_free(cipher);
        if (base) OSSL_PROVIDER_unload(base);
        if (legacy) OSSL_PROVIDER_unload(legacy);
        OSSL_LIB_CTX_free(context);
    }
};

KXDesUtility::Cipher::Cipher(const std::optional<std::string>& modulesFolder) : m_loaded(new Loaded) {
    Loaded& loaded = *m_loaded;
    loaded.context = OSSL_LIB_CTX_new();
    if (!loaded.context) return;
    if (modulesFolder && OSSL_PROVIDER_set_default_search_path(loaded.context, modulesFolder->c_str()) != 1) return;
    loaded.legacy = OSSL_PROVIDER_load(loaded.context, "legacy");
    // Loading a provider explicitly turns off OpenSSL's automatic fallback to the default one, so
    // that one is loaded by name too.
    loaded.base = OSSL_PROVIDER_load(loaded.context, "default");
    if (loaded.legacy && loaded.base) loaded.cipher = EVP_CIPHER_fetch(loaded.context, "DES-CBC", nullptr);
}

// Defined here because unique_ptr can delete Loaded only where the type is complete.
KXDesUtility::Cipher::~Cipher() = default;

bool KXDesUtility::Cipher::loaded() const { return m_loaded->cipher != nullptr; }

std::optional<std::string> KXDesUtility::Cipher::encrypt(const std::string& plainText, const std::string& key) const {
    const std::optional<std::string> cipherText = runDes(m_loaded->cipher, key, plainText, true);
    if (!cipherText) return std::nullopt;
    return platform::base64Encode(*cipherText);
}

std::optional<std::string> KXDesUtility::Cipher::decrypt(const std::string& cipherText, const std::string& key) const {
    const std::optional<std::string> bytes = platform::base64Decode(cipherText);
    if (!bytes || bytes->empty()) return std::nullopt;
    std::optional<std::string> plain = runDes(m_loaded->cipher, key, *bytes, false);
    if (!plain || !platform::isValidUtf8(*plain)) return std::nullopt;
    return plain;
}

const KXDesUtility::Cipher& KXDesUtility::Cipher::shared() {
    static const Cipher* const cipher = new Cipher();
    return *cipher;
}

std::optional<std::string> KXDesUtility::encryptUseDES(const std::string& plainText, const std::string& key) {
    return Cipher::shared().encrypt(plainText, key);
}

std::optional<std::string> KXDesUtility::decryptUseDES(const std::string& cipherText, const std::string& key) {
    return Cipher::shared().decrypt(cipherText, key);
}
