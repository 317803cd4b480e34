/*
 * Checks the MD5, SHA and Base64 classes against known values and against themselves. For the
 * hashes, data goes in through feed and comes out through hexDigest or binaryDigest, and the tests
 * cover chunked input, reading a digest twice, feeding after the end and reset. For Base64 they
 * cover exact vectors, the lenient decoding rules, characters outside the alphabet and a round
 * trip over many lengths. The two hash classes differ once finished: MD5 ignores later data, while
 * SHA loses its digest until reset.
 */
#include "xmpp/xml/base64.h"
#include "xmpp/xml/md5.h"
#include "xmpp/xml/sha.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

struct DigestVector {
    std::string input;
    // May be null as well, in which case that hash is skipped for the row.
    const char* md5;
    const char* sha1;  // nullptr where no published value is used
};

// Turns raw digest bytes into lower-case hex so they can be compared with hexDigest.
std::string hexOf(const std::string& bytes) {
    static const char hex[] = "0123456789abcdef";
    std::string text;
    // The unsigned type matters: a plain char may be negative from 0x80 up, and the shifted value
    // would then index before the table. For 0xd4 the two steps give 'd' (13) and '4'.
    for (unsigned char c : bytes) {
        text += hex[c >> 4];
        text += hex[c & 0x0f];
    }
    return text;
}

std::string md5Of(const std::string& data) {
    xmpp::MD5 md5;
    md5.feed(data);
    return md5.hexDigest();
}

std::string sha1Of(const std::string& data) {
    xmpp::SHA sha;
    sha.feed(data);
    return sha.hexDigest();
}

TEST(Digests, PublishedVectors) {
    const DigestVector vectors[] = {
        // RFC 1321 test suite; FIPS 180 examples where they exist.
        {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"a", "0cc175b9c0f1b6a831c399e269772661", "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", nullptr},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b", nullptr},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f", nullptr},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a", nullptr},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", nullptr,
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21", "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        // Lengths around the padding boundaries (56 bytes modulo 64).
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65", "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218", "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {std::string(57, 'a'), "652b906d60af96844ebd21b674f35e93", "f08f24908d682555111be7ff6f004e78283d989a"},
        {std::string(63, 'a'), "b06521f39153d618550606be297466d5", "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367", "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
        {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435", "11655326c708d70319be2610e8a57d9a5b959d3b"},
        {std::string(119, 'a'), "8a7bd0732ed6a28ce75f6dabc90e1613", "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56"},
        {std::string(120, 'a'), "5f61c0ccad4cac44c75ff505e1f1e537", "f34c1488385346a55709ba056ddd08280dd4c6d6"},
        // Zero bytes are data like any other.
        {std::string(1, '\0'), "93b885adfe0da089cdf634904fd59f71", "5ba93c9db0cff93f52b521d7420e43f6eda2784f"},
        {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b", "4a3dec2d1f8245280855c42db0ee4239f917fdb8"},
    };
    for (const DigestVector& v : vectors) {
        // A null pointer must not reach the comparison with a std::string, which would read
        // through it.
        if (v.md5) {
            EXPECT_EQ(md5Of(v.input), v.md5) << "length " << v.input.size();
        }
        if (v.sha1) {
            EXPECT_EQ(sha1Of(v.input), v.sha1) << "length " << v.input.size();
        }
    }
}

TEST(Digests, ChunkedFeedingEqualsOneShot) {
    std::string data;
    // The cast keeps the low eight bits, so i = 37 gives 259 and thus byte 3. The 300 bytes fill
    // four 64-byte blocks and leave 44 over, so both full blocks and a partial one are exercised.
    for (int i = 0; i < 300; ++i) data += static_cast<char>(i * 7);
    const std::string md5Whole = md5Of(data);
    const std::string sha1Whole = sha1Of(data);

    // The sizes lie around the 64-byte block: well below it, one less, exact, one more, and two
    // blocks at once.
    for (std::size_t chunk : {1u, 3u, 55u, 63u, 64u, 65u, 128u}) {
        xmpp::MD5 md5;
        xmpp::SHA sha;
        for (std::size_t pos = 0; pos < data.size(); pos += chunk) {
            // substr shortens the last piece by itself: with chunk 128 the pieces are 128, 128 and
            // 44 bytes.
            md5.feed(data.substr(pos, chunk));
            sha.feed(data.substr(pos, chunk));
            // Empty input between the pieces must leave the running state alone.
            md5.feed("");
            sha.feed("");
        }
        EXPECT_EQ(md5.hexDigest(), md5Whole) << "chunk " << chunk;
        EXPECT_EQ(sha.hexDigest(), sha1Whole) << "chunk " << chunk;
    }
}

TEST(Digests, Md5DigestIsStableAndBinaryMatchesHex) {
    xmpp::MD5 md5;
    md5.feed("abc");
    const std::string hex = md5.hexDigest();
    // Reading the digest a second time must not add the padding again, which would change the
    // result.
    EXPECT_EQ(md5.hexDigest(), hex);
    const std::string binary = md5.binaryDigest();
    // Sixteen bytes correspond to the 32 hex digits compared next.
    ASSERT_EQ(binary.size(), 16u);
    EXPECT_EQ(hexOf(binary), hex);

    // A finished digest stays as it is, even when more data arrives.
    md5.feed(std::string(200, 'x'));
    EXPECT_EQ(md5.hexDigest(), hex);
}

TEST(Digests, ResetStartsAFreshDigest) {
    xmpp::MD5 md5;
    xmpp::SHA sha;
    md5.feed("something else");
    sha.feed("something else");
    // Reading the digests first finishes both objects, so reset is tried from the finished state
    // and not just from a half-filled one.
    md5.hexDigest();
    sha.hexDigest();
    md5.reset();
    sha.reset();
    md5.feed("abc");
    sha.feed("abc");
    EXPECT_EQ(md5.hexDigest(), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(sha.hexDigest(), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Digests, ShaFedAfterFinalizeIsCorruptedUntilReset) {
    xmpp::SHA sha;
    sha.feed("abc");
    // finalize is called by hand here; hexDigest below must then return the digest without
    // finishing it a second time.
    sha.finalize();
    sha.feed("");  // empty input changes nothing
    EXPECT_EQ(sha.hexDigest(), "a9993e364706816aba3e25717850c26c9cd0d89d");

    sha.feed("d");
    // Real data after the end makes the digest unusable, and the empty string is how a caller sees
    // it.
    EXPECT_EQ(sha.hexDigest(), "");
    // Neither another finalize nor more data brings the digest back; only reset does.
    sha.finalize();
    sha.feed("more");
    EXPECT_EQ(sha.hexDigest(), "");

    sha.reset();
    sha.feed("abc");
    EXPECT_EQ(sha.hexDigest(), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Base64, Rfc4648VectorsBothWays) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xff", "/w=="},
        {"\xff\xfe", "//4="},
        {"\x80\x81\x82", "gIGC"},
        {std::string("\0\0\0", 3), "AAAA"},
    };
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(xmpp::Base64::encode(bytes), text);
        EXPECT_EQ(xmpp::Base64::decode(text), bytes) << text;
    }
}

// Leftover characters decide the output: two carry one byte, three carry two, and one has only six
// bits, too few for a byte, so it is dropped. Whitespace is not counted, even inside a group.
TEST(Base64, DecodingSkipsSpaceStopsAtPaddingAndDropsALoneCharacter) {
    const std::pair<std::string, std::string> cases[] = {
        {"QQ==", "A"},
        {"QQ", "A"},    // unpadded final group of two
        {"QUI", "AB"},  // unpadded final group of three
        {"QUJD", "ABC"},
        {"QQ==QUJD", "A"},  // decoding ends at the first '='
        {"QUI=QUJD", "AB"},
        {"Zm9v\r\nYmFy", "foobar"},  // wrapped lines
        {" Zm 9v\tYm\nFy \r\n", "foobar"},
        {"Zm9vY\r\nmFy", "foobar"},  // a break inside a group
        {"QQ=\n=", "A"},
        {"Zm9vY", "foo"},  // a lone trailing character carries no byte
        {"Q", ""},
        {"Q\r\n", ""},
        {" \t\r\n", ""},
    };
    for (const auto& [text, bytes] : cases) {
        EXPECT_EQ(xmpp::Base64::decode(text), bytes) << "'" << text << "'";
    }
}

TEST(Base64, CharactersOutsideTheAlphabetDoNotEndDecoding) {
    // They count as the value 255 within their group (documented), and the
    // following groups still decode.
    EXPECT_EQ(xmpp::Base64::decode("Q*==QUJD").size(), 1u);
    // The four stars still form a group of three bytes. Their content is not checked; substr(3)
    // skips them to show that the next group decodes normally.
    EXPECT_EQ(xmpp::Base64::decode("****QUJD").substr(3), "ABC");
    std::string every;
    // All 256 byte values in order. '=' is among them and ends decoding early, so only an upper
    // bound on the size is expected.
    for (int c = 0; c < 256; ++c) every += static_cast<char>(c);
    EXPECT_LE(xmpp::Base64::decode(every).size(), every.size());
}

TEST(Base64, RandomBytesRoundTripAlsoWhenWrapped) {
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(4648);
    for (std::size_t length = 0; length < 300; ++length) {
        std::string bytes(length, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        const std::string text = xmpp::Base64::encode(bytes);
        // The division must come first, as it rounds up to whole groups: 4 bytes give (4 + 2) / 3
        // = 2 groups, hence 8 characters.
        EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
        EXPECT_EQ(xmpp::Base64::decode(text), bytes);

        std::string wrapped;
        // 76 is a multiple of four, so these breaks always fall between groups; breaks inside a
        // group are covered by the table above. The last line gets a break too.
        for (std::size_t pos = 0; pos < text.size(); pos += 76) wrapped += text.substr(pos, 76) + "\r\n";
        EXPECT_EQ(xmpp::Base64::decode(wrapped), bytes) << "length " << length;
    }
}

}  // namespace
