/*
 * Pins the AES-128 helpers at three levels: turning text into a key, encrypting raw bytes, and the
 * text form that carries the cipher bytes as Base64. One known block fixes the cipher itself, and
 * the round trips then cover lengths and byte values that block does not reach. Bad input has to
 * come back as an empty optional, not as wrong bytes. The last test holds the Base64 decoder alone
 * to its rules.
 */
#include "platform/aescipher.h"

#include <gtest/gtest.h>

#include "platform/base64.h"

using namespace platform;

TEST(AesCipher, KeyIsTheFirstSixteenBytesOfTheTextPaddedWithZeros) {
    AesKey shortKey = aesKeyFromText("abc");
    EXPECT_EQ(shortKey[0], 'a');
    EXPECT_EQ(shortKey[2], 'c');
    EXPECT_EQ(shortKey[3], 0);
    EXPECT_EQ(shortKey[15], 0);
    // Longer texts are cut after 16 bytes: the tail does not change the key.
    EXPECT_EQ(aesKeyFromText("0123456789abcdefXYZ"), aesKeyFromText("0123456789abcdef"));
    // The X is the sixteenth byte, the last one that still counts, so this guards against cutting
    // the text one byte early.
    EXPECT_NE(aesKeyFromText("0123456789abcdeX"), aesKeyFromText("0123456789abcdef"));
}

TEST(AesCipher, KnownAnswerAndRoundTrip) {
    // FIPS-197 appendix C.1 vector, one block; PKCS#7 adds a second block.
    AesKey key;
    for (int i = 0; i < 16; ++i) key[i] = static_cast<std::uint8_t>(i);
    std::string plain;
    for (int i = 0; i < 16; ++i) plain += static_cast<char>(i * 0x11);
    std::string cipher = aes128Encrypt(key, plain);
    ASSERT_EQ(cipher.size(), 32u);
    const unsigned char expected[16] = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                                        0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
    EXPECT_EQ(cipher.substr(0, 16), std::string(reinterpret_cast<const char*>(expected), 16));
    EXPECT_EQ(aes128Decrypt(key, cipher), plain);

    // Empty text still encrypts to one block of padding, and 1000 bytes grow to 1008, the next
    // multiple of 16.
    for (std::string text : {std::string(), std::string("x"), std::string(1000, '\0'), std::string("\xE4\xB8\xAD")}) {
        auto back = aes128DecryptFromBase64("user#corp.com8Xk2pQ", aes128EncryptToBase64("user#corp.com8Xk2pQ", text));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, text);
    }
}

TEST(AesCipher, WrongKeyDamagedOrMalformedInputIsRefused) {
    std::string b64 = aes128EncryptToBase64("right-key", std::string(100, 'p'));
    // Another key almost never yields valid padding; with this key and text it does not.
    EXPECT_FALSE(aes128DecryptFromBase64("wrong-key", b64).has_value());
    // 100 bytes pad to 112, which is 152 Base64 characters; without the last four, 111 bytes
    // remain, which is no whole number of blocks.
    EXPECT_FALSE(aes128DecryptFromBase64("right-key", b64.substr(0, b64.size() - 4)).has_value());
    // Even an empty plain text has a block of padding, so zero cipher bytes cannot be a valid
    // message.
    EXPECT_FALSE(aes128DecryptFromBase64("right-key", "").has_value());
    EXPECT_FALSE(aes128Decrypt(aesKeyFromText("k"), std::string(15, 'x')).has_value());
}

TEST(AesCipher, Base64IsStrict) {
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    };
    // An empty string means decoded to nothing and nullopt means refused, so the first row must
    // not be mistaken for a failure.
    const Case cases[] = {
        {"", std::string()},    {"QQ==", std::string("A")}, {"QUI=", std::string("AB")}, {"QUJD", std::string("ABC")},
        {"QQ=", std::nullopt},  {"Q Q==", std::nullopt},    {"QQ==QUJD", std::nullopt},  {"Q===", std::nullopt},
        {"QU=D", std::nullopt}, {"QUJ\n", std::nullopt},    {"QUJ*", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(base64Decode(c.text), c.bytes) << c.text;
    for (std::string s :
         {std::string(), std::string("f"), std::string("fo"), std::string("foo"), std::string("\xff\x00\x80", 3)})
        EXPECT_EQ(base64Decode(base64Encode(s)), s);
    EXPECT_EQ(base64Encode("foobar"), "Zm9vYmFy");
}
