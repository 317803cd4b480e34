/*
 * Checks how stored texts are enciphered and read back, together with the Base64 reader and the
 * MD5 digests beside them. One table of known results drives both directions and is used again
 * with altered keys, which must give no text. Further tables hold malformed input for each stage
 * of reading: prefix, Base64, block length, padding and UTF-8. A seeded random run then covers
 * mixed texts and key lengths that the tables leave out. The tests share nothing but constant
 * data, so they can run in any order.
 */
#include "app/storage/kxstoredcipher.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/utf8.h"

namespace {

// Bodies made with the openssl command line (AES-128-ECB, PKCS#7, Base64)
// under the key text's bytes, zero-filled to 16.
struct CipherVector {
    const char* name;
    // The key before it is fitted to 16 bytes: a shorter one is filled with zeros, and bytes past
    // the sixteenth have no effect.
    std::string keyText;
    std::string text;
    // Base64 without the "v1=" prefix; the tests add that where they need it.
    std::string body;
};

// PKCS#7 adds at least one byte, so the empty text still fills a block of 16 bytes, or 24 Base64
// characters. The 40 characters of "three blocks" grow to 48 bytes, or 64 characters. The keys of
// 16 and 19 bytes share their first 16 and therefore give the same body.
const CipherVector kCipherVectors[] = {
    {"empty text is one whole block", KXStoredCipher::contactFieldKeyText, "", "5wCLN8fee7SDVS9pJfptVw=="},
    {"contact field", KXStoredCipher::contactFieldKeyText, "张三", "Vbwi4Ojqe/WvFSgcjS5D1g=="},
    {"password", KXStoredCipher::passwordKeyText, "secret12", "QnMvaL4xDiJ9u28XCIQCuC=="},
    {"history, long login name", KXStoredCipher::historyKeyText("zhangsan@example.com"), "你好, world",
     "vVVGJmO38Xzy1mGBSYGk/g=="},
    {"history, short login name", KXStoredCipher::historyKeyText("bob"), "hi", "QTfLdZajvmx7kIae/alxhw=="},
    {"key text of exactly 16 bytes", "0123456789abcdef", "abc", "HSWCHD4xHuotTdhjOiXBtQ=="},
    {"key text past 16 bytes", "0123456789abcdefXYZ", "abc", "HSWCHD4xHuotTdhjOiXBtQ=="},
    {"text with a zero character", KXStoredCipher::contactFieldKeyText, std::string("a\0b", 3),
     "6igNuwuDmduCGDXuSVkDzg=="},
    {"three blocks", KXStoredCipher::contactFieldKeyText, "abcdefghijabcdefghijabcdefghijabcdefghij",
     "2iCC0Awyi7ylZ0kwQNBrnTwUjp6vu0Dft/GzicNlC+0nNwiRvGANlp6s3rmA/fwD"},
};

}  // namespace

TEST(StoredCipher, EnciphersAndDeciphersTheKnownVectors) {
    for (const auto& v : kCipherVectors) {
        SCOPED_TRACE(v.name);
        // A fixed body can be expected because ECB uses no initialization vector: the same text
        // and key give the same result each time.
        EXPECT_EQ(KXStoredCipher::encipherText(v.text, v.keyText), v.body);
        EXPECT_EQ(KXStoredCipher::encipherWithPrefix(v.text, v.keyText), "v1=" + v.body);
        EXPECT_EQ(KXStoredCipher::decipherText(v.body, v.keyText), v.text);
        EXPECT_EQ(KXStoredCipher::decipherWithPrefix("v1=" + v.body, v.keyText), v.text);
    }
}

// The suffix is appended whatever the length, and the cut to 16 bytes decides how much of it
// counts: all three bytes after a name of 13, two after 14, none from 16 on.
TEST(StoredCipher, HistoryKeySuffixCountsOnlyForLoginNamesUnderSixteenBytes) {
    EXPECT_EQ(KXStoredCipher::historyKeyText("bob"), std::string("bob") + KXStoredCipher::historyKeySuffix);
    EXPECT_EQ(std::string(KXStoredCipher::historyKeySuffix).size(), 3u);
    // "bob" enciphers differently with and without the suffix; a login name of
    // 16 bytes or more fills the key alone.
    EXPECT_NE(KXStoredCipher::encipherText("hi", KXStoredCipher::historyKeyText("bob")),
              KXStoredCipher::encipherText("hi", "bob"));
    // The login name has 20 bytes, so its suffix starts at byte 21 and is cut away.
    EXPECT_EQ(KXStoredCipher::encipherText("hi", KXStoredCipher::historyKeyText("zhangsan@example.com")),
              KXStoredCipher::encipherText("hi", "zhangsan@example.com"));
    // 13 bytes plus the suffix: exactly 16, every suffix character counts.
    EXPECT_NE(KXStoredCipher::encipherText("hi", KXStoredCipher::historyKeyText("a@example.com")),
              KXStoredCipher::encipherText("hi", "a@example.comKx"));
}

TEST(StoredCipher, UndecipherableTextsGiveNoText) {
    const std::string key = KXStoredCipher::contactFieldKeyText;
    struct Case {
        const char* name;
        std::string stored;  // with the prefix
    };
    // The cases follow the order of reading, so each should get past the stages before its own.
    // "QUJD" is valid Base64 but yields 3 bytes, no whole block; the body cut short yields 15 and
    // the one with "AA" added 18. The prefix alone decodes to no bytes at all, although even an
    // empty text has a full block.
    const Case cases[] = {
        {"no prefix", "Vbwi4Ojqe/WvFSgcjS5D1g=="},
        {"another prefix", "V1=Vbwi4Ojqe/WvFSgcjS5D1g=="},
        {"prefix alone", "v1="},
        {"prefix and white space", "v1= \n"},
        {"character outside the alphabet", "v1=Vbwi4Ojqe/WvFSgcjS5D1g*="},
        {"URL-safe alphabet", "v1=Vbwi4Ojqe_WvFSgcjS5D1g=="},
        {"non-ASCII character", "v1=Vbwi4Ojqe/WvFSgcjS5D1g==\xC3\xA9"},
        {"last group of one character", "v1=2iCC0Awyi7ylZ0kwQNBrnTwUjp6vu0Dft/GzicNlC+0nNwiRvGANlp6s3rmA/fwDA"},
        {"a partial block", "v1=QUJD"},
        {"one block cut short", "v1=Vbwi4Ojqe/WvFSgcjS5D"},
        {"a block too many bytes", "v1=Vbwi4Ojqe/WvFSgcjS5D1gAA"},
        {"padding of zero", "v1=aUJoMuqE3ot+O8WacU03Xg=="},
        {"padding past a block", "v1=0quRcEHEyocr9812ktcPsA=="},
        {"padding bytes that disagree", "v1=G3TQtu7TpkuciGqCBGM2NQ=="},
        {"plain bytes not UTF-8", "v1=rhPNSZq0tQbZeP/CYtP0Kw=="},
        {"plain bytes a UTF-16 surrogate", "v1=UJBUPFXVwO9FA8qzWHsJUg=="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The result must be nullopt and not an empty string, since an empty string is what a
        // properly stored empty text gives.
        EXPECT_EQ(KXStoredCipher::decipherWithPrefix(c.stored, key), std::nullopt);
    }
    // A key other than the one it was written under (its first byte changed).
    for (const auto& v : kCipherVectors) {
        SCOPED_TRACE(v.name);
        std::string otherKey = v.keyText;
        // Flips the lowest bit of the first byte, which lies within the 16 that count. The key
        // text must not be empty for this, and none in the table is.
        otherKey[0] = static_cast<char>(otherKey[0] ^ 1);
        // Nothing in the stored text names its key, so a wrong one shows only through bad padding
        // or bytes that are not UTF-8. A vector added to the table has to fail in one of these
        // ways too.
        EXPECT_EQ(KXStoredCipher::decipherText(v.body, otherKey), std::nullopt);
    }
    // Bytes that are not UTF-8 are still data.
    EXPECT_EQ(KXStoredCipher::decipherData("rhPNSZq0tQbZeP/CYtP0Kw==", key), "\xff\xfeok");
}

TEST(StoredCipher, Base64IsReadLeniently) {
    struct Case {
        const char* text;
        // nullopt stands for refused input, an empty string for input that holds no data, such as
        // "====".
        std::optional<std::string> bytes;
    };
    // White space and "=" are passed over wherever they stand, so "QU=JD" reads as "QUJD". What
    // counts is the characters left over after groups of four: two give one byte, three give two,
    // but a single one has just 6 bits and is refused. In "QR" the 12 bits are 01000001 0001; the
    // first eight are "A" and the last four are dropped.
    const Case cases[] = {
        {"", std::string()},
        {"====", std::string()},
        {" \t\r\n\v\f", std::string()},
        {"QUJD", std::string("ABC")},
        {"QUI=", std::string("AB")},
        {"QUI", std::string("AB")},
        {"QQ", std::string("A")},
        {"QR", std::string("A")},  // spare bits are not looked at
        {" Q U\r\nJ D\t", std::string("ABC")},
        {"QU=JD", std::string("ABC")},
        {"QUJDQUJD", std::string("ABCABC")},
        {"QUJDQQ==", std::string("ABCA")},
        {"Q", std::nullopt},
        {"QUJDQ", std::nullopt},
        {"QUJDQ===", std::nullopt},
        {"QUJ*", std::nullopt},
        {"QUJ-", std::nullopt},
        {"QUJ\x80", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(KXStoredCipher::decodeBase64(c.text), c.bytes);
    }
    // The length keeps the zero inside the string. A zero is not among the white space passed
    // over, so the text is refused.
    EXPECT_EQ(KXStoredCipher::decodeBase64(std::string("QU\0JD", 5)), std::nullopt);

    // Stored texts written with line breaks or without padding still read.
    const std::string key = KXStoredCipher::contactFieldKeyText;
    // Without its padding the body has 22 characters, or 132 bits: the 16 bytes of one block and 4
    // spare bits.
    for (const char* body :
         {"Vbwi4Ojqe/WvFSgcjS5D1g", "Vbwi4Ojqe/Wv\nFSgcjS5D1g==", " Vbwi 4Ojq e/Wv FSgc jS5D 1g== \r\n"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(body)));
        EXPECT_EQ(KXStoredCipher::decipherText(body, key), "张三");
    }
}

TEST(StoredCipher, AnyTextRoundTripsUnderAnyKeyText) {
    // The fixed seed repeats the same texts on every run. The numbers are reduced with % because
    // the standard fixes the output of mt19937 but not that of its distributions.
    std::mt19937 random(104);
    // Covers UTF-8 lengths of one to four bytes as well as the zero character. U+FFFD is in the
    // list because it is valid text in its own right, not just a sign of a decoding error.
    const char32_t characters[] = {U'a', U'Z', U'0', U' ', U'\n', U'\0', U'é', U'张', U'三', U'😀', U'\uFFFD'};
    // The lengths lie below, at and above 16 bytes. The last key has 18 bytes in six characters,
    // so the cut at 16 falls inside the sixth: keys are cut by bytes, not by characters.
    const std::string keys[] = {
        "", "k", "Tovqa", "qf518wzt", "0123456789abcdef", "zhangsan@example.comKx1", "密钥密钥密钥"};
    for (int round = 0; round < 300; ++round) {
        std::u32string wide;
        const int length = static_cast<int>(random() % 60);
        for (int i = 0; i < length; ++i) wide += characters[random() % std::size(characters)];
        std::string text;
        // Building the text from code points keeps it valid UTF-8; decipherWithPrefix refuses
        // anything else.
        for (char32_t c : wide) platform::appendUtf8(text, c);
        const std::string& key = keys[round % std::size(keys)];
        SCOPED_TRACE(testing::PrintToString(text) + " under " + key);
        const std::string stored = KXStoredCipher::encipherWithPrefix(text, key);
        // One to three blocks of padding-included bytes, Base64 without line breaks.
        const std::size_t cipherLength = (text.size() / 16 + 1) * 16;
        // Base64 turns each 3 bytes, or part of 3, into 4 characters. For a text of 20 bytes the
        // cipher length is 32, giving (32 + 2) / 3 * 4 = 44 characters, and 47 with the prefix.
        EXPECT_EQ(stored.size(), 3 + (cipherLength + 2) / 3 * 4);
        EXPECT_EQ(stored.find_first_of(" \r\n"), std::string::npos);
        EXPECT_EQ(KXStoredCipher::decipherWithPrefix(stored, key), text);
    }
}

TEST(StoredCipher, DigestsCoverDataWholeAndTextsUpToTheFirstZero) {
    struct Case {
        std::string bytes;
        // Lower-case hex, or null where the digest of the data is not compared; stringDigest is in
        // upper case.
        const char* dataDigest;
        const char* stringDigest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e", "D41D8CD98F00B204E9800998ECF8427E"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72", "900150983CD24FB0D6963F7D28E17F72"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6",
         "9E107D9D372BB6826BD81D3542A419D6"},
        // The text stops at its zero; the data does not.
        {std::string("abc\0def", 7), nullptr, "900150983CD24FB0D6963F7D28E17F72"},
        {std::string("\0abc", 4), nullptr, "D41D8CD98F00B204E9800998ECF8427E"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        if (c.dataDigest) {
            EXPECT_EQ(KXStoredCipher::dataMD5(c.bytes), c.dataDigest);
        }
        EXPECT_EQ(KXStoredCipher::stringMD5(c.bytes), c.stringDigest);
    }
    // The whole data must differ from its part before the zero, which shows that dataMD5 reads
    // past it.
    EXPECT_NE(KXStoredCipher::dataMD5(std::string("abc\0def", 7)), KXStoredCipher::dataMD5("abc"));
    // An MD5 digest has 16 bytes, written as two hex digits each.
    EXPECT_EQ(KXStoredCipher::dataMD5(std::string("abc\0def", 7)).size(), 32u);
}
