// KXDesUtility: the vectors of `openssl enc -des-cbc -provider legacy` under
// the fixed vector 3c9a51e70d6bf284, the key and length rules, failures as
// nullopt, a provider that does not load, and DES kept out of the process's
// default library context.
#include "core/utility/kxdesutility.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/base64.h"
#include "tests/support/temphome.h"

using namespace std::string_literals;

namespace {

struct DesVector {
    std::string plain;
    std::string key;
    std::string cipher;
};

// Made with: printf '<plain>' | openssl enc -des-cbc -provider legacy -provider default
//            -K <key bytes in hex, zero-filled> -iv 3c9a51e70d6bf284 | base64
const std::vector<DesVector> kDesVectors = {
    {"", "abcdefgh", "e3bmQNla6BE="},
    {"张三", "abcdefgh", "Hietyxj+wnU="},
    {"hello world", "abc", "R4QrwKNlrv69q75ajbXFaw=="},
};

bool desInDefaultContext() {
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "DES-CBC", nullptr);
    EVP_CIPHER_free(cipher);
    return cipher != nullptr;
}

}  // namespace

TEST(KXDesUtility, EnciphersAndDeciphersTheOpensslVectors) {
    for (const DesVector& v : kDesVectors) {
        SCOPED_TRACE(v.plain + " under " + v.key);
        EXPECT_EQ(KXDesUtility::encryptUseDES(v.plain, v.key), v.cipher);
        EXPECT_EQ(KXDesUtility::decryptUseDES(v.cipher, v.key), v.plain);
    }
}

TEST(KXDesUtility, AnEmptyTextIsOneWholePaddingBlock) {
    const auto cipher = KXDesUtility::encryptUseDES("", "key");
    ASSERT_TRUE(cipher);
    EXPECT_EQ(cipher->size(), 12u);
    EXPECT_EQ(platform::base64Decode(*cipher)->size(), 8u);
    EXPECT_EQ(KXDesUtility::decryptUseDES(*cipher, "key"), "");
    // A text of 8 bytes takes a second block, all padding.
    EXPECT_EQ(platform::base64Decode(*KXDesUtility::encryptUseDES("12345678", "key"))->size(), 16u);
}

TEST(KXDesUtility, TheKeyIsItsFirstEightBytesZeroFilled) {
    const std::string plain = "the same text";
    EXPECT_EQ(KXDesUtility::encryptUseDES(plain, "abcdefghIJKL"), KXDesUtility::encryptUseDES(plain, "abcdefgh"));
    EXPECT_EQ(KXDesUtility::encryptUseDES(plain, "abc"), KXDesUtility::encryptUseDES(plain, "abc\0\0\0\0\0"s));
    EXPECT_EQ(KXDesUtility::encryptUseDES(plain, ""), KXDesUtility::encryptUseDES(plain, std::string(8, '\0')));
    EXPECT_NE(KXDesUtility::encryptUseDES(plain, "abc"), KXDesUtility::encryptUseDES(plain, "abd"));
    // A key of multibyte characters is cut inside the third one: 张三张 is 9 bytes.
    EXPECT_EQ(KXDesUtility::encryptUseDES(plain, "张三张"), KXDesUtility::encryptUseDES(plain, "张三\xE5\xBC"));
}

TEST(KXDesUtility, TextsUpTo1023BytesFitTheBufferAndLongerOnesGiveNullopt) {
    for (const std::size_t size : {1015u, 1016u, 1023u}) {
        const std::string plain(size, 'p');
        const auto cipher = KXDesUtility::encryptUseDES(plain, "k");
        ASSERT_TRUE(cipher) << size;
        EXPECT_EQ(platform::base64Decode(*cipher)->size(), size / 8 * 8 + 8);
        EXPECT_EQ(KXDesUtility::decryptUseDES(*cipher, "k"), plain);
    }
    EXPECT_EQ(KXDesUtility::encryptUseDES(std::string(1024, 'p'), "k"), std::nullopt);
    EXPECT_EQ(KXDesUtility::encryptUseDES(std::string(100000, 'p'), "k"), std::nullopt);
    // A cipher text beyond 1024 bytes does not fit the buffer either.
    EXPECT_EQ(KXDesUtility::decryptUseDES(platform::base64Encode(std::string(1032, 'c')), "k"), std::nullopt);
}

TEST(KXDesUtility, AllBytesOfThePlainTextRoundTripWhenTheyAreUtf8) {
    for (const std::string& plain : {"a\0b"s, "\n\t "s, "\xF0\x9F\x98\x80 emoji"s, std::string(300, '\0')}) {
        const auto cipher = KXDesUtility::encryptUseDES(plain, "secret");
        ASSERT_TRUE(cipher);
        EXPECT_EQ(KXDesUtility::decryptUseDES(*cipher, "secret"), plain);
    }
}

TEST(KXDesUtility, DecipheringFailuresGiveNullopt) {
    const std::string cipher = *KXDesUtility::encryptUseDES("hello world", "abc");
    struct Case {
        const char* what;
        std::string cipher;
        std::string key;
    };
    const std::vector<Case> cases = {
        {"empty text", "", "abc"},
        {"not Base64", "!!!!", "abc"},
        {"Base64 with a line break", cipher.substr(0, 12) + "\n" + cipher.substr(12), "abc"},
        {"not whole blocks", "AAAA", "abc"},
        {"wrong key", cipher, "abd"},
        {"cut short", platform::base64Encode(platform::base64Decode(cipher)->substr(0, 8)), "abc"},
        {"not UTF-8 inside", *KXDesUtility::encryptUseDES("\xFF\xFE", "abc"), "abc"},
    };
    for (const Case& c : cases) EXPECT_EQ(KXDesUtility::decryptUseDES(c.cipher, c.key), std::nullopt) << c.what;
}

TEST(KXDesUtility, ThreadsShareTheCipher) {
    std::vector<std::thread> threads;
    std::vector<int> good(8, 0);
    for (std::size_t t = 0; t < good.size(); ++t) {
        threads.emplace_back([&good, t] {
            for (int i = 0; i < 50; ++i) {
                const DesVector& v = kDesVectors[(t + i) % kDesVectors.size()];
                if (KXDesUtility::encryptUseDES(v.plain, v.key) == v.cipher &&
                    KXDesUtility::decryptUseDES(v.cipher, v.key) == v.plain)
                    ++good[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int count : good) EXPECT_EQ(count, 50);
}

TEST(KXDesCipher, DesStaysOutOfTheProcessDefaultLibraryContext) {
    const bool before = desInDefaultContext();
    ASSERT_TRUE(KXDesUtility::encryptUseDES("x", "k"));
    EXPECT_TRUE(KXDesUtility::Cipher::shared().loaded());
    EXPECT_EQ(desInDefaultContext(), before);
    // Debian's configuration activates only the default provider.
    if (!std::getenv("OPENSSL_CONF")) {
        EXPECT_FALSE(desInDefaultContext());
    }
}

TEST(KXDesCipher, AProviderThatDoesNotLoadGivesNullopt) {
    const TempFolder emptyModules("kx-ossl-modules");
    const KXDesUtility::Cipher cipher(emptyModules.path());
    EXPECT_FALSE(cipher.loaded());
    EXPECT_EQ(cipher.encrypt("hello world", "abc"), std::nullopt);
    EXPECT_EQ(cipher.decrypt("R4QrwKNlrv69q75ajbXFaw==", "abc"), std::nullopt);

    // A cipher of its own from OpenSSL's modules folder works as the shared one.
    const KXDesUtility::Cipher own;
    EXPECT_TRUE(own.loaded());
    EXPECT_EQ(own.encrypt("hello world", "abc"), "R4QrwKNlrv69q75ajbXFaw==");
}
