/*
 * Computes MD5 through OpenSSL and writes it as hexadecimal text. The one-call and the piecewise
 * form share one fetched algorithm and both end in hexText. Failures are not thrown: they surface
 * as an empty string.
 */
#include "platform/digest.h"

#include <openssl/evp.h>

namespace platform {

namespace {

// Fetched once from the default library context: an implicit fetch on every
// start would cost more than a short text's digest.
const EVP_MD* fetchedMd5() {
    // Initialised once even when threads race here; a failed fetch stays null for the rest of the
    // process.
    static const EVP_MD* const md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return md;
}

}  // namespace

std::string hexText(std::string_view bytes, HexCase letters) {
    const char* const digits = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text(2 * bytes.size(), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Through a signed char, bytes from 0x80 up would give a negative index. Byte 0xAF gives
        // digits[10] and digits[15], "af" in lower case.
        const auto byte = static_cast<unsigned char>(bytes[i]);
        text[2 * i] = digits[byte >> 4];
        text[2 * i + 1] = digits[byte & 15];
    }
    return text;
}

void Md5Digest::Free::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Md5Digest::Md5Digest() : m_context(EVP_MD_CTX_new()) {
    const EVP_MD* md = fetchedMd5();
    // The tests run left to right, so initialisation is never tried with a null context or
    // algorithm.
    m_failed = !m_context || !md || EVP_DigestInit_ex(m_context.get(), md, nullptr) != 1;
}

Md5Digest::~Md5Digest() = default;

void Md5Digest::add(std::string_view bytes) {
    // A failure sticks: later pieces are ignored and finishHex returns an empty text.
    if (!m_failed && EVP_DigestUpdate(m_context.get(), bytes.data(), bytes.size()) != 1) m_failed = true;
}

std::string Md5Digest::finishHex(HexCase letters) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (m_failed || EVP_DigestFinal_ex(m_context.get(), digest, &length) != 1) return {};
    // Reusing the failure flag makes a later add do nothing and a second finishHex return empty,
    // so the finalised context is not touched again.
    m_failed = true;  // finished
    return hexText(std::string_view(reinterpret_cast<const char*>(digest), length), letters);
}

std::string md5Hex(std::string_view bytes, HexCase letters) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const EVP_MD* md = fetchedMd5();
    if (!md || EVP_Digest(bytes.data(), bytes.size(), digest, &length, md, nullptr) != 1) return {};
    return hexText(std::string_view(reinterpret_cast<const char*>(digest), length), letters);
}

}  // namespace platform
