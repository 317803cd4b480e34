// CurlProxy's building blocks as tables: the framing of picture bytes and
// its numbers (fixed values, and the fake service's own computation of what
// a peer draws), image types, the If-Modified-Since line, the checks on names
// and servers, URL values, the update file's cut.
#include <sys/stat.h>

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/services/curlproxy.h"
#include "core/services/curlproxy_internal.h"
#include "core/services/versioncontrol.h"
#include "tests/support/fakeservice.h"
#include "tests/support/jsonobject.h"
#include "tests/support/temphome.h"
#include "xmpp/xml/base64.h"
#include "xmpp/xml/md5.h"

namespace {

// libcurl's process-wide set-up, before any test starts a thread.
[[maybe_unused]] const bool kCurlReadyForTests = (CurlProxy::globalInit(), true);

using namespace curlproxy_detail;
using kxtest::JsonObject;

// The integers of a JSON array member ("null" as -1).
std::vector<long long> jsonIntegers(const std::string& reply, const std::string& key) {
    std::vector<long long> out;
    const std::string array = JsonObject::member(reply, key).value_or("");
    std::string number;
    // The added comma flushes a number that ends the text. "[12,null]" gives 12 at its comma; in
    // "null" the first 'l' sets "-1", the second is passed over because a number is already begun,
    // and ']' stores it.
    for (char c : array + ",") {
        if ((c >= '0' && c <= '9') || c == '-') {
            number += c;
        } else if (c == 'l' && number.empty()) {
            number = "-1";  // the end of "null"
        } else if (!number.empty() && (c == ',' || c == ']')) {
            // A stored number is cleared at once, so the ']' and the added comma after it do not
            // store it twice.
            out.push_back(std::stoll(number));
            number.clear();
        }
    }
    return out;
}

// Codes are texts in the reply's array.
std::vector<std::string> jsonTexts(const std::string& reply, const std::string& key) {
    std::vector<std::string> out;
    const std::string array = JsonObject::member(reply, key).value_or("");
    // Quotes are taken in pairs, opening then closing, with no notion of an escaped quote; the
    // codes are plain digits.
    for (std::size_t at = array.find('"'); at != std::string::npos; at = array.find('"', at + 1)) {
        const std::size_t end = array.find('"', at + 1);
        out.push_back(array.substr(at + 1, end - at - 1));
        // Standing on the closing quote lets the loop's step find the next opening one; without
        // this the text between two codes, the comma, would be read as a code.
        at = end;
    }
    return out;
}

// Gives `size` bytes of a repeating alphabet: byte 25 is 'z', byte 26 is 'a' again. It adds no
// prefix and no trailer, so callers use it as a picture or as a stand-alone frame length, as they
// need.
std::string framedSizeBytes(std::size_t size) {
    std::string bytes(size, 'p');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
}

// Reads the five decimal digits in front of a frame, so "00004efghij..." gives 4. It throws where
// no number stands there, so call it after scrambleData has succeeded.
std::size_t rotationOf(const std::string& framed) { return std::stoul(framed.substr(0, 5)); }

TEST(CurlProxyFraming, FramesRotateByTheDrawnCountAndUnframeBack) {
    struct Row {
        std::string plain;
        std::string type;
        std::string framed;
    };
    // A frame is five digits of rotation, the bytes turned left by that count, and a ten-byte
    // trailer: the type filled up with '#' on the left, or its last ten characters if it is
    // longer. "abcdefghij" turned by 4 is "efghij" then "abcd". Texts with nul bytes carry their
    // length, since a plain literal would end at the first one.
    const std::vector<Row> rows = {
        {"abcdefghij", "png", "00004efghijabcd#######png"},
        {"WXYZ", "unknown", "00001XYZW###unknown"},
        {std::string("\0\1\2\3\4\5", 6), "gif", std::string("00002\2\3\4\5\0\1#######gif", 21)},
        {"abcdefghij", "averyverylongtype", "00004efghijabcdrylongtype"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.framed);
        // Framing and unframing both work in place, so the row's own bytes stay aside for the
        // comparison.
        std::string bytes = row.plain;
        ASSERT_TRUE(CurlProxy::scrambleData(bytes, row.type));
        EXPECT_EQ(bytes, row.framed);
        ASSERT_TRUE(CurlProxy::unscrambleData(bytes));
        EXPECT_EQ(bytes, row.plain);
    }
}

TEST(CurlProxyFraming, RotationCountDependsOnTheLengthOnly) {
    // The count is about 0.407 of the size, as 407 of 1,000, but 200,000 and 3,000,000 bytes share
    // 81,472. That still fits the five digits of the prefix, which a count growing with the size
    // would outgrow.
    const std::vector<std::pair<std::size_t, std::size_t>> rows = {
        {4, 1}, {7, 2}, {10, 4}, {1000, 407}, {4892, 1993}, {200000, 81472}, {3000000, 81472},
    };
    for (const auto& [size, rotation] : rows) {
        SCOPED_TRACE(size);
        std::string bytes = framedSizeBytes(size);
        ASSERT_TRUE(CurlProxy::scrambleData(bytes, "png"));
        EXPECT_EQ(rotationOf(bytes), rotation);
        // Five digits in front and ten trailer bytes behind make the 15; the picture's own bytes
        // are moved, not changed in number.
        EXPECT_EQ(bytes.size(), size + 15);
    }
}

TEST(CurlProxyFraming, PicturesUnderFourBytesAreNotFramed) {
    for (const std::string picture : {"", "a", "ab", "abc"}) {
        std::string bytes = picture;
        EXPECT_FALSE(CurlProxy::scrambleData(bytes, "png"));
        // A refused picture comes back as it went in, so a caller may go on using its bytes. Four
        // bytes, in the table above, is the smallest size that is framed.
        EXPECT_EQ(bytes, picture);
    }
}

TEST(CurlProxyFraming, RepliesThatAreNoFrameAreRefusedUntouched) {
    // Each row breaks one rule: room for prefix and trailer, five digits in front, a rotation no
    // larger than the bytes between. The sign and the leading blank have their own rows because a
    // conversion like std::stoul would take " 0001" as 1.
    const std::vector<std::string> rows = {
        "",
        "0000",
        "00003abcdefghi",             // 14 bytes: prefix and trailer do not fit
        "00001abcdefghij",            // 15 bytes, but nothing to rotate by 1
        "0000xabcdefghij#######png",  // prefix not a number
        "-0001abcdefghij#######png",
        " 0001abcdefghij#######png",
        "00011abcdefghij#######png",  // 11 > 10 bytes
        "99999abcdefghij#######png",
        "{result:-1011,msg:file not found}",
        "<html><body>Internal error</body></html>",
    };
    for (const std::string& reply : rows) {
        SCOPED_TRACE(reply);
        std::string bytes = reply;
        EXPECT_FALSE(CurlProxy::unscrambleData(bytes));
        // The reply must survive the refusal, because an answer such as the "file not found" one
        // is still worth reading as text.
        EXPECT_EQ(bytes, reply);
    }
    // The edges that are frames: nothing rotated, all rotated.
    std::string none = "00000abcdefghij#######png";
    // The allowed rotation runs from 0 up to and including the byte count. With ten bytes, 00010
    // is a full turn that leaves their order alone, while 00011 is refused above.
    ASSERT_TRUE(CurlProxy::unscrambleData(none));
    EXPECT_EQ(none, "abcdefghij");
    std::string all = "00010abcdefghij#######png";
    ASSERT_TRUE(CurlProxy::unscrambleData(all));
    EXPECT_EQ(all, "abcdefghij");
}

TEST(CurlProxyFraming, UploadCodeAndKeyOfTheExampleFrame) {
    // The code reads "04", "23214", "21": the smaller and larger of the first two draws as bounds,
    // each padded to two digits like the length 25, and between them the other three draws, 23, 21
    // and 4, without padding.
    const CurlProxy::UploadCode code = CurlProxy::makeUploadCode("00004efghijabcd#######png");
    // Draws 21, 4, 23, 21, 4: lo 4, hi 21, the key over "4efghijabcd#######".
    EXPECT_EQ(code.code, "042321421");
    EXPECT_EQ(code.key, "FFE809464D20CC9BE5B82C9858B1C926");
    // An empty frame has no byte to draw a position from, so code and key both stay empty and a
    // caller can test for that.
    const CurlProxy::UploadCode none = CurlProxy::makeUploadCode("");
    EXPECT_EQ(none.code, "");
    EXPECT_EQ(none.key, "");
}

// The key is the digest of the Base64 text of the slice between the code's
// two bounds; checked here with the library's plain encoder and digest, over
// lengths around the pieces the key is computed in.
TEST(CurlProxyFraming, KeyIsTheDigestOfTheSlicesBase64) {
    // 19 is the smallest frame, 4 bytes and 15 around them. 12,289 and 24,577 lie one past 12,288
    // and its double; 12,288 divides by three, so Base64 of pieces that long joins up without
    // padding in the middle.
    for (std::size_t size : {19u, 26u, 12289u, 12290u, 24577u, 100003u}) {
        SCOPED_TRACE(size);
        std::string framed(size, '\0');
        // Repeatable bytes that are not text: byte 0 is 0 and byte 1 is 239, so nul and high
        // values pass through the encoder too.
        for (std::size_t i = 0; i < size; ++i) framed[i] = static_cast<char>((i * 2654435761u) >> 11);
        const CurlProxy::UploadCode code = CurlProxy::makeUploadCode(framed);
        // The bounds have as many digits as the frame's length, 2 for 26 and 5 for 12,289. That
        // width is what lets them be cut from the two ends of the code, whatever the length of the
        // draws between them.
        const std::size_t width = std::to_string(size).size();
        const std::size_t lo = std::stoul(code.code.substr(0, width));
        const std::size_t hi = std::stoul(code.code.substr(code.code.size() - width));
        xmpp::MD5 digest;
        // The upper bound belongs to the slice, hence the 1: bounds 4 and 21 make 18 bytes.
        digest.feed(xmpp::Base64::encode(framed.substr(lo, hi - lo + 1)));
        std::string expected = digest.hexDigest();
        // The key is written in upper case; toupper leaves the digits alone, and the cast keeps a
        // negative char from reaching it.
        for (char& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(code.key, expected);
    }
}

// The numbers only match a peer's when generator, seed and distribution are
// the very ones peers use; the fake service computes them on its own.
TEST(CurlProxyFraming, NumbersMatchWhatThePeersCompute) {
    kxtest::FakeService service;
    ASSERT_TRUE(service.start());
    // 4,892 is the first picture size where another distribution draws
    // another rotation, 1,433 the first frame size with other code draws.
    const std::vector<std::size_t> pictureSizes = {4, 5, 11, 99, 1000, 1418, 4891, 4892, 4893, 65536, 199999, 200000};
    // Several are picture sizes from above plus 15, such as 19, 1433, 4907 and 65551. From 9,999
    // to 10,000 the bounds in the code grow from four digits to five.
    const std::vector<std::size_t> frameSizes = {19, 25, 1432, 1433, 4907, 9999, 10000, 65551, 2097167};
    JsonObject request;
    std::string sizes = "[", frames = "[";
    // The text starts as "[" alone, so a length of 1 marks the first number, which gets no comma;
    // the closing bracket is added when the request is built.
    for (std::size_t size : pictureSizes) sizes += (sizes.size() > 1 ? "," : "") + std::to_string(size);
    for (std::size_t size : frameSizes) frames += (frames.size() > 1 ? "," : "") + std::to_string(size);
    request.add("cmd", "http_numbers").addRaw("picture_sizes", sizes + "]").addRaw("frame_sizes", frames + "]");
    const std::string reply = service.control(request.str());
    ASSERT_TRUE(JsonObject::ok(reply)) << reply;
    const std::vector<long long> rotations = jsonIntegers(reply, "rotations");
    const std::vector<std::string> codes = jsonTexts(reply, "codes");
    // Both counts are checked before the loops, which index the answers by the position of the
    // size they belong to.
    ASSERT_EQ(rotations.size(), pictureSizes.size());
    ASSERT_EQ(codes.size(), frameSizes.size());
    for (std::size_t i = 0; i < pictureSizes.size(); ++i) {
        SCOPED_TRACE("picture of " + std::to_string(pictureSizes[i]) + " bytes");
        std::string bytes = framedSizeBytes(pictureSizes[i]);
        ASSERT_TRUE(CurlProxy::scrambleData(bytes, "png"));
        // A "null" from the service was read as -1, which no rotation equals, so it shows up here
        // as a mismatch.
        EXPECT_EQ(static_cast<long long>(rotationOf(bytes)), rotations[i]);
    }
    for (std::size_t i = 0; i < frameSizes.size(); ++i) {
        SCOPED_TRACE("frame of " + std::to_string(frameSizes[i]) + " bytes");
        // The service was told lengths and no bytes, so the draws can depend on nothing but the
        // length, and any bytes of that length will do in place of a real frame.
        EXPECT_EQ(CurlProxy::makeUploadCode(framedSizeBytes(frameSizes[i])).code, codes[i]);
    }
}

TEST(CurlProxyBlocks, ImageTypeByTheFirstBytes) {
    // Pairs of rows mark how many bytes a type needs: "GIF" alone and "\x89PN" are too short to
    // tell. The icon rows begin with nul bytes and so give their length.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"BM", "bmp"},
        {"B", "unknown"},
        {"GIF89a...", "gif"},
        {"GIF", "unknown"},
        {"\x89PNG\r\n", "png"},
        {"\x89PN", "unknown"},
        {"\xFF\xD8\xFF", "jpg"},
        {std::string("\0\0\1\0", 4), "ico"},
        {std::string("\0\0\1", 3), "unknown"},
        {std::string("\0\0\2\0", 4), "unknown"},
        {"", "unknown"},
        {"hello", "unknown"},
    };
    for (const auto& [bytes, type] : rows) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(CurlProxy::imageTypeOf(bytes), type);
    }
}

TEST(CurlProxyBlocks, NumbersExtensionsAndFiles) {
    EXPECT_EQ(CurlProxy::padNumber(4, 5), "00004");
    // The width is a minimum: a longer number keeps all its digits and is not cut to five.
    EXPECT_EQ(CurlProxy::padNumber(123456, 5), "123456");
    EXPECT_EQ(CurlProxy::padNumber(0, 0), "0");
    // What follows the last dot counts, in lower case, with "jpeg" turned into "jpg". A name that
    // is nothing but ".jpeg" still has an extension; a dot at the end gives none.
    const std::vector<std::pair<std::string, std::string>> extensions = {
        {"a.JPEG", "jpg"}, {"b.Png", "png"}, {"c.tar.gz", "gz"}, {"none", ""}, {"dot.", ""}, {".jpeg", "jpg"},
    };
    for (const auto& [name, extension] : extensions) EXPECT_EQ(CurlProxy::fileExtension(name), extension) << name;

    TempFolder folder;
    // Four signature bytes, two nuls and nine letters and blanks: reading must go by the file's
    // size and not stop at a nul.
    const std::string bytes("\x89PNG\0\0after nul", 15);
    writeWholeFile(folder.path() + "/p.png", bytes);
    EXPECT_EQ(CurlProxy::readFile(folder.path() + "/p.png"), bytes);
    EXPECT_EQ(CurlProxy::readFile(folder.path() + "/missing.png"), "");
    EXPECT_EQ(CurlProxy::readFile(folder.path()), "") << "a folder is no picture";
}

TEST(CurlProxyBlocks, IfModifiedSinceNamesTheFilesTimeWithoutABlankAfterTheColon) {
    TempFolder folder;
    const std::string path = folder.path() + "/u.small.png";
    writeWholeFile(path, "x");
    // The day has no leading zero while hours, minutes and seconds do. Second 0 is a valid time
    // and must not be taken for an absent file, which gives an empty line.
    const struct Row {
        time_t seconds;
        const char* line;
    } rows[] = {
        {1420445350, "If-Modified-Since:Mon, 5 Jan 2015 08:09:10 GMT"},
        {0, "If-Modified-Since:Thu, 1 Jan 1970 00:00:00 GMT"},
        {951782400, "If-Modified-Since:Tue, 29 Feb 2000 00:00:00 GMT"},
        {1703980799, "If-Modified-Since:Sat, 30 Dec 2023 23:59:59 GMT"},
    };
    for (const Row& row : rows) {
        // The second entry is the modification time, set a nanosecond short of the next second:
        // the fraction must be dropped. Rounded up, 1703980799 would name 31 December, 00:00:00.
        const timespec times[2] = {{row.seconds, 0}, {row.seconds, 999999999}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        EXPECT_EQ(CurlProxy::ifModifiedSince(path), row.line);
    }
    EXPECT_EQ(CurlProxy::ifModifiedSince(folder.path() + "/none.png"), "");
    EXPECT_EQ(CurlProxy::ifModifiedSince(""), "");
}

TEST(CurlProxyBlocks, NamesFromTheNetworkThatWouldLeaveTheFolderAreRefused) {
    // A leading dot is refused whatever follows, which covers ".", ".." and hidden files, and so
    // is a slash anywhere. With a nul inside, system calls would see "a" where the check saw three
    // bytes. Blanks, '#' and '@' stay allowed, as account names carry them.
    const std::vector<std::pair<std::string, bool>> rows = {
        {"6f1c2a9e-0b7d-4c55-9a0e-3b1f2d4c5e6f", true},
        {"alice#corp@localhost", true},
        {"app 12", true},
        {"", false},
        {".", false},
        {"..", false},
        {".hidden", false},
        {"../../etc/passwd", false},
        {"a/b", false},
        {"/abs", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& [name, safe] : rows) EXPECT_EQ(isSafeFileName(name), safe) << name;
}

TEST(CurlProxyBlocks, OnlyAHostWithAnOptionalPortBecomesTheUrlsHost) {
    // Text with several colons counts as an IPv6 address and gets brackets if it is one as a
    // whole: in "fe80::1:2" the 2 is no port. A port after such an address needs the brackets, and
    // must lie in 1 to 65535. '@', '/', '?' and '#' are refused because they would change which
    // part of the URL is the host.
    const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
        {"pic.example.org", "pic.example.org"},
        {"127.0.0.1:8080", "127.0.0.1:8080"},
        {"host_name-1", "host_name-1"},
        {"::1", "[::1]"},
        {"fe80::1:2", "[fe80::1:2]"},
        {"[::1]", "[::1]"},
        {"[::1]:65535", "[::1]:65535"},
        {"", std::nullopt},
        {"host:", std::nullopt},
        {":80", std::nullopt},
        {"host:0", std::nullopt},
        {"host:65536", std::nullopt},
        {"host:80x", std::nullopt},
        {"host:8:80", std::nullopt},
        {"evil@127.0.0.1", std::nullopt},
        {"127.0.0.1/fileupload/uploadpic.do?picname=x#", std::nullopt},
        {"127.0.0.1?x", std::nullopt},
        {"127.0.0.1 ", std::nullopt},
        {"h\xC3\xA9", std::nullopt},
        {"[::1", std::nullopt},
        {"[::1]x", std::nullopt},
        {"[::1]:", std::nullopt},
        {"[nothost]", std::nullopt},
        {"::1:80:zz", std::nullopt},
    };
    for (const auto& [server, host] : rows) EXPECT_EQ(urlHostOf(server), host) << server;
}

TEST(CurlProxyBlocks, QueryValuesArePercentEncodedBeyondTheUnreservedCharactersAndAt) {
    // Encoding goes byte by byte with upper-case hex, so the two bytes of one accented letter give
    // "%C3%A9". A blank becomes "%20" and not '+', and '%' itself becomes "%25", so that decoding
    // gives back the same value.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"alice#corp", "alice%23corp"},
        {"bob@localhost", "bob@localhost"},
        {"6f1c2a9e-0b7d-4c55-9a0e-3b1f2d4c5e6f", "6f1c2a9e-0b7d-4c55-9a0e-3b1f2d4c5e6f"},
        {"FFE809464D20CC9BE5B82C9858B1C926", "FFE809464D20CC9BE5B82C9858B1C926"},
        {"a_b.c~d", "a_b.c~d"},
        {"a b&c=d/e?f%", "a%20b%26c%3Dd%2Fe%3Ff%25"},
        {"\xC3\xA9\n", "%C3%A9%0A"},
        {std::string("\0", 1), "%00"},
    };
    for (const auto& [value, encoded] : rows) EXPECT_EQ(percentEncode(value), encoded) << value;
}

TEST(CurlProxyBlocks, FolderTextsBecomeLocalPaths) {
    // The scheme is dropped and "%20" decoded for a file URL; a plain path passes through as it
    // is.
    EXPECT_EQ(localPathOf("file:///tmp/My%20Cache/u.big.png"), "/tmp/My Cache/u.big.png");
    EXPECT_EQ(localPathOf("/plain/path/x.png"), "/plain/path/x.png");
}

TEST(CurlProxyBlocks, AtomicWriteReplacesTheFileAndLeavesNothingBehindOnFailure) {
    TempFolder folder;
    const std::string path = folder.path() + "/p.png";
    writeWholeFile(path, "old");
    ASSERT_TRUE(writeFileAtomically(path, "new bytes"));
    EXPECT_EQ(readWholeFile(path), "new bytes");
    EXPECT_FALSE(writeFileAtomically(folder.path() + "/missing/p.png", "x"));
    EXPECT_FALSE(writeFileAtomically("", "x"));
    std::size_t entries = 0;
    // Counts everything but folders. A temporary file left by the successful write or by either
    // failed one would make it more than the one picture.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) entries += !entry.is_directory();
    EXPECT_EQ(entries, 1u);
}

// The names of the files in a folder.
std::vector<std::string> blocksFilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    // A folder is listed in no promised order, so the names are sorted before tests compare them.
    std::sort(names.begin(), names.end());
    return names;
}

// Feeds `reply` to a writer in pieces of `piece` bytes; whether it took all.
bool feedFramed(FramedPictureWriter& writer, const std::string& reply, std::size_t piece) {
    // The last piece may be shorter, as substr stops at the end. An empty reply calls the writer
    // not once and counts as taken. `piece` must be above 0, or the loop would not move on.
    for (std::size_t at = 0; at < reply.size(); at += piece)
        if (!writer.take(std::string_view(reply).substr(at, piece))) return false;
    return true;
}

// Written as it comes, in pieces of any size, a reply ends as unframing it
// whole does: the same picture under the same type, or no file at all.
TEST(CurlProxyBlocks, AFramedPictureWrittenAsItComesIsWhatUnframingTheWholeReplyGives) {
    TempFolder folder;
    const auto framed = [](std::string plain) {
        // The lambda returns a value, which rules out ASSERT_TRUE here; its parameter is a copy,
        // framed in place and handed back.
        EXPECT_TRUE(CurlProxy::scrambleData(plain, CurlProxy::imageTypeOf(plain)));
        return plain;
    };
    std::vector<std::string> replies = {
        "",
        "0000",
        "00003abcdefghi",
        "00001abcdefghij",
        "0000xabcdefghij#######png",
        "00011abcdefghij#######png",
        "99999abcdefghij#######png",
        "{result:-1011,msg:file not found}",
        "00000abcdefghij#######png",
        "00010abcdefghij#######png",
        "00004efghijabcd#######png",
        // The type's bytes split between the rotated head and the rest.
        std::string("00002NG\r\n\x89P#######png", 21),
        framed("GIF89a" + std::string(4886, '\x07')),
        // The largest rotation: 81,472 bytes kept until the end.
        framed(std::string("\xFF\xD8", 2) + framedSizeBytes(300000)),
    };
    for (const std::string& reply : replies) {
        std::string restored = reply;
        // Unframing the whole reply at once is the yardstick: it says whether a file is due and
        // which bytes it must hold.
        const bool frame = CurlProxy::unscrambleData(restored);
        // One byte at a time splits prefix and trailer at every place; size plus one sends the
        // reply in one go and keeps the step above 0 for the empty reply.
        for (const std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(16384), reply.size() + 1}) {
            SCOPED_TRACE(reply.substr(0, 40) + " in pieces of " + std::to_string(piece));
            const std::string base = folder.path() + "/picture";
            FramedPictureWriter writer(base, 1 << 20);
            // Even a reply that is no frame is taken without complaint at these lengths; the
            // verdict comes from finish(), once the end is known.
            EXPECT_TRUE(feedFramed(writer, reply, piece));
            const std::optional<std::string> type = writer.finish();
            ASSERT_EQ(type.has_value(), frame);
            if (frame) {
                // The type comes from the restored bytes and not from the trailer: a reply may end
                // in "png" around bytes that are no such picture.
                EXPECT_EQ(*type, CurlProxy::imageTypeOf(restored));
                EXPECT_EQ(writer.pictureBytes(), restored.size());
                EXPECT_EQ(blocksFilesIn(folder.path()), std::vector<std::string>{"picture." + *type});
                // Compared inside EXPECT_TRUE so that a mismatch does not print some 300,000
                // bytes.
                EXPECT_TRUE(readWholeFile(base + "." + *type) == restored) << "the bytes differ";
                // The next piece size writes to the same name and expects to find its own file
                // alone in the folder.
                std::filesystem::remove(base + "." + *type);
            }
            EXPECT_TRUE(blocksFilesIn(folder.path()).empty()) << "nothing left behind";
        }
    }
    // An answer that is no frame is kept as text, up to its bound.
    FramedPictureWriter text(folder.path() + "/text", 1 << 20);
    EXPECT_TRUE(text.take("{result:-1011,"));
    EXPECT_TRUE(text.take("msg:file not found}"));
    EXPECT_EQ(text.text(), "{result:-1011,msg:file not found}");
    // The text kept so far plus this piece passes the bound, so the writer asks for no more.
    EXPECT_FALSE(text.take(std::string(FramedPictureWriter::kTextKept, '<'))) << "a page is not read on";
}

// A picture over the writer's limit is cut off as its bytes pass it (the
// trailer does not count) and leaves nothing; a write that fails says so.
TEST(CurlProxyBlocks, AFramedPictureOverItsLimitIsCutOffAndLeavesNothing) {
    TempFolder folder;
    std::string reply = framedSizeBytes(10000);
    ASSERT_TRUE(CurlProxy::scrambleData(reply, "unknown"));
    struct Row {
        std::uint64_t limit;
        bool written;
    };
    // The limit is inclusive: 10,000 bytes fit a limit of 10,000 although the whole reply has
    // 10,015. A limit of 0 means no room at all, not no limit.
    for (const Row row : {Row{9999, false}, Row{10000, true}, Row{0, false}}) {
        SCOPED_TRACE(row.limit);
        FramedPictureWriter writer(folder.path() + "/cut", row.limit);
        EXPECT_EQ(feedFramed(writer, reply, 1000), row.written);
        EXPECT_EQ(writer.overLimit(), !row.written);
        EXPECT_EQ(writer.finish().has_value(), row.written);
        EXPECT_EQ(blocksFilesIn(folder.path()).size(), row.written ? 1u : 0u);
        // Removing a file that is not there is no error, so the rows that wrote nothing pass
        // through here as well.
        std::filesystem::remove(folder.path() + "/cut.unknown");
    }
    FramedPictureWriter nowhere(folder.path() + "/missing/cut", 1 << 20);
    EXPECT_FALSE(feedFramed(nowhere, reply, 1000));
    // A folder that does not exist is told apart from a picture that is too large, and it shows
    // while the bytes are still being fed, before finish().
    EXPECT_TRUE(nowhere.writeFailed());
    EXPECT_FALSE(nowhere.finish());
}

// The room above a floor of free space, read from the folder's file system.
TEST(CurlProxyBlocks, TheRoomForPicturesIsTheFreeSpaceAboveTheFloor) {
    TempFolder folder;
    const std::uint64_t free = roomAboveFloor(folder.path(), 0);
    EXPECT_GT(free, 0u);
    // A floor above the free space gives 0; a bare unsigned subtraction would wrap round to an
    // enormous room.
    EXPECT_EQ(roomAboveFloor(folder.path(), free * 4), 0u);
    // An upper bound and not an equality, since other programs may fill the disk between the two
    // calls.
    EXPECT_LE(roomAboveFloor(folder.path(), free / 2), free - free / 2);
    EXPECT_EQ(roomAboveFloor(folder.path() + "/missing", 1), std::numeric_limits<std::uint64_t>::max())
        << "no bound where the disk cannot be looked at: the write says what is wrong";
}

TEST(VersionControlReply, TheUpdateFileIsTheReplyUpToItsFirstBlankLine) {
    std::vector<std::string> received;
    VersionControl::setUpdateFileHandler([&](const std::string& text) { received.push_back(text); });
    // A blank line of "\r\n" is looked for first and "\n\n" counts where there is none: in the
    // second row the cut comes at the later "\r\n\r\n". Without either the text goes on whole, its
    // last line end included, and an empty reply is handed on too.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"buildno=7\r\nminbuildno=3\r\n\r\n<html>", "buildno=7\r\nminbuildno=3"},
        {"buildno=7\n\ndownloadurl=x\r\n\r\n", "buildno=7\n\ndownloadurl=x"},
        {"a=1\n\nb=2", "a=1"},
        {"buildno=8\n", "buildno=8\n"},
        {"", ""},
    };
    for (const auto& [reply, file] : rows) {
        VersionControl::splitHttpReply(reply);
        // The handler has run by the time splitHttpReply returns. The check must stop the test, as
        // back() on an empty vector is undefined.
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back(), file) << reply;
    }
    EXPECT_EQ(received.size(), rows.size());
    // The handler refers to the local `received`, so it has to be taken away before the test ends.
    // With none set, the next reply is dropped quietly and the count stays.
    VersionControl::setUpdateFileHandler(nullptr);
    VersionControl::splitHttpReply("dropped");
    EXPECT_EQ(received.size(), rows.size());
}

}  // namespace
