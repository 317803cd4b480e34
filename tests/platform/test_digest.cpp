// Hexadecimal text and MD5: the RFC 1321 test suite in both letter cases, and
// a digest fed in pieces against the one of the whole.
#include "platform/digest.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

using platform::HexCase;

// The explicit length of 6 keeps the leading zero byte. The bytes from 0x80 up would go wrong if a
// negative char were used as a number without first being made unsigned.
TEST(Digest, HexTextWritesTwoDigitsAByteHighHalfFirst) {
    EXPECT_EQ(platform::hexText("", HexCase::Lower), "");
    EXPECT_EQ(platform::hexText(std::string("\x00\x01\x7f\x80\xab\xff", 6), HexCase::Lower), "00017f80abff");
    EXPECT_EQ(platform::hexText(std::string("\x00\x01\x7f\x80\xab\xff", 6), HexCase::Upper), "00017F80ABFF");
}

TEST(Digest, Md5OfTheRfc1321Suite) {
    const std::pair<std::string, std::string> suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, lower] : suite) {
        SCOPED_TRACE(text);
        EXPECT_EQ(platform::md5Hex(text, HexCase::Lower), lower);
        std::string upper = lower;
        // toupper is undefined for negative values other than EOF, hence the cast; digits pass
        // through unchanged.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(platform::md5Hex(text, HexCase::Upper), upper);
    }
    // Zero bytes are bytes like any other.
    EXPECT_NE(platform::md5Hex(std::string("a\0b", 3), HexCase::Lower), platform::md5Hex("a", HexCase::Lower));
}

// MD5 works on blocks of 64 bytes, so the piece sizes are chosen around that: single bytes, one
// short of a block so that the pieces drift across block borders, exactly one block, and many
// blocks at once. The 5000 bytes are 78 blocks and 8 bytes, so a partly filled block is left for
// the finish.
TEST(Digest, Md5FedInPiecesEqualsTheDigestOfTheWhole) {
    std::string whole;
    for (int i = 0; i < 5000; ++i) whole += static_cast<char>(i * 7);
    for (std::size_t piece : {std::size_t(1), std::size_t(63), std::size_t(64), std::size_t(4096)}) {
        platform::Md5Digest digest;
        // substr shortens the last piece to what is left, for example 904 bytes after the first
        // 4096.
        for (std::size_t at = 0; at < whole.size(); at += piece) digest.add(std::string_view(whole).substr(at, piece));
        EXPECT_EQ(digest.finishHex(HexCase::Upper), platform::md5Hex(whole, HexCase::Upper)) << piece;
    }
    // A digest that was never fed must equal the digest of the empty text.
    platform::Md5Digest nothing;
    EXPECT_EQ(nothing.finishHex(HexCase::Lower), "d41d8cd98f00b204e9800998ecf8427e");
}
