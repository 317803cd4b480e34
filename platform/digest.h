#pragma once
// Digests as hexadecimal text: the hexadecimal writing of any bytes, and MD5
// (OpenSSL's, fetched once for the process) in one call or fed in pieces.
// Every object may be used from one thread at a time; the functions from any.
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace platform {

enum class HexCase { Lower, Upper };

// Two hexadecimal digits a byte, high half first.
std::string hexText(std::string_view bytes, HexCase letters);

// MD5 of bytes fed in any number of pieces.
class Md5Digest {
public:
    Md5Digest();
    ~Md5Digest();
    Md5Digest(const Md5Digest&) = delete;
    Md5Digest& operator=(const Md5Digest&) = delete;

    void add(std::string_view bytes);
    // 32 hexadecimal digits of everything added; empty when the digest could
    // not be computed. Ends the digest: call it once.
    std::string finishHex(HexCase letters);

private:
    struct Free {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> m_context;
    bool m_failed = false;
};

// MD5 of all the bytes (zero bytes included) as 32 hexadecimal digits; empty
// when the digest could not be computed.
std::string md5Hex(std::string_view bytes, HexCase letters);

}  // namespace platform
