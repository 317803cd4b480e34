// Picture sizes read from headers a peer wrote: the sizes the decoders
// would fill, and every header that ends early, lies or holds nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/chat/kxpictureheader.h"
#include "tests/support/hostilepictures.h"

namespace {

using Status = KXPictureHeader::Status;

// Goes through the PNG fixtures' own appender. exif() uses the result too and declares its numbers
// as most significant byte first, so the two must agree on the order.
std::string be32(std::uint32_t v) {
    std::string s;
    kxtest::pngAppend32(s, v);
    return s;
}
// Braces with two chars build a string of exactly two bytes, so zero bytes survive. Bits above the
// low sixteen are dropped: 300 (0x012c) becomes 2c 01, but 65536 would become 00 00.
std::string le16(std::uint32_t v) { return std::string{char(v & 0xff), char((v >> 8) & 0xff)}; }
// The low half goes first. A negative number cast to unsigned by bmp() keeps its two's complement
// bits: -200 is 0xffffff38 and is written 38 ff ff ff.
std::string le32(std::uint32_t v) { return le16(v & 0xffff) + le16(v >> 16); }
std::string be16(std::uint32_t v) { return std::string{char((v >> 8) & 0xff), char(v & 0xff)}; }

// Bit depth 8 and colour type 2, which is plain RGB. The sizes pass through unchecked, so rows can
// ask for a zero width or one past the format's 31 bits.
std::string png(std::uint32_t width, std::uint32_t height) { return kxtest::pngHeader(width, height, 8, 2); }

// A JPEG segment: marker and payload with its length.
std::string segment(std::uint8_t marker, const std::string& payload) {
    // The length counts its own two bytes but not the marker: the four bytes of "JFIF" give 00 06.
    // A payload above 65533 bytes would wrap in be16 and announce the wrong length.
    return std::string{char(0xff), char(marker)} + be16(std::uint32_t(payload.size() + 2)) + payload;
}
std::string sof(std::uint32_t width, std::uint32_t height) {
    // A JPEG frame stores the height before the width, the reverse of this helper's parameters.
    // The explicit 4 keeps the last zero byte, which a plain literal would lose.
    return segment(0xc0, std::string(1, '\x08') + be16(height) + be16(width) + std::string("\x01\x01\x11\x00", 4));
}
// EXIF with one IFD entry: the orientation, big-endian.
std::string exif(std::uint32_t orientation) {
    // The offset 8 points just past the TIFF header, to a directory of one entry: tag 0x0112, type
    // 3 (a 16-bit number), count 1. The value fills the first half of its four-byte field, be16(0)
    // pads the rest, and the closing be32(0) says that no directory follows.
    const std::string tiff = std::string("MM\0\x2a", 4) + be32(8) + be16(1) + be16(0x0112) + be16(3) + be32(1) +
                             be16(orientation) + be16(0) + be32(0);
    // The six-byte Exif mark stays outside `tiff`, because offsets in the block count from its MM.
    return segment(0xe1, std::string("Exif\0\0", 6) + tiff);
}
const std::string kSoi("\xff\xd8", 2);

// The three zero bytes end the screen descriptor with no global colour table announced, so
// `blocks` must start directly with an extension, a frame or the trailer.
std::string gif(std::uint32_t width, std::uint32_t height, const std::string& blocks) {
    return "GIF89a" + le16(width) + le16(height) + std::string("\x00\x00\x00", 3) + blocks;
}
// A frame descriptor alone, with no pixel data after it. Its offset counts towards the expected
// size: left 60000 plus width 5000 gives 65000, and top 100 plus height 50 gives 150, even on a 10
// x 10 screen.
std::string gifImage(std::uint32_t left, std::uint32_t top, std::uint32_t width, std::uint32_t height) {
    return "\x2c" + le16(left) + le16(top) + le16(width) + le16(height) + std::string(1, '\0');
}

// Fourteen bytes of file header, then an info header of 40: its size, width and height take 12 and
// the zeros the other 28. Signed sizes let a row store a top-down picture, where -200 is expected
// back as 200; INT32_MIN has no positive 32-bit counterpart.
std::string bmp(std::int32_t width, std::int32_t height) {
    return "BM" + std::string(12, '\0') + le32(40) + le32(std::uint32_t(width)) + le32(std::uint32_t(height)) +
           std::string(28, '\0');
}

// An ICO of one entry listed as `listed` pixels a side, holding `inner`.
std::string ico(std::uint8_t listed, const std::string& inner) {
    // The data offset 22 is the 6-byte directory plus one 16-byte entry. The listed side is
    // independent of `inner`, so a row can list 16 and hold a picture of 64000.
    return std::string("\0\0\1\0\1\0", 6) + char(listed) + char(listed) + std::string(6, '\0') +
           le32(std::uint32_t(inner.size())) + le32(22) + inner;
}

TEST(KXPictureHeader, SizesOfEveryFormatAndEveryBrokenHeader) {
    // A bitmap inside an icon has no BM file header, and its stored height counts colour rows and
    // mask rows together, so 64 is expected back as 32.
    const std::string dib = le32(40) + le32(32) + le32(64) + std::string(28, '\0');  // 32 x 32 with its mask
    struct Case {
        const char* name;
        std::string bytes;
        // Whether the bytes are all there will be. The same 20 bytes of a PNG are NeedMore when
        // false and Malformed when true.
        bool whole;
        Status status;
        // Expected even when reading fails, once the signature is recognised; None is left for
        // text and empty input.
        KXPictureFormat format;
        // Zero in every row that is not Ok.
        std::uint32_t width, height;
        // The stored width and height are not swapped: orientation 6 on 4000 x 3000 still expects
        // 4000 x 3000, with this set.
        bool transposed;
    } cases[] = {
        {"png", png(640, 400), false, Status::Ok, KXPictureFormat::Png, 640, 400, false},
        {"png canvas", kxtest::kxtestCanvasPng(64000, 64000).substr(0, 40), false, Status::Ok, KXPictureFormat::Png,
         64000, 64000, false},
        {"png cut in its header", png(640, 400).substr(0, 20), false, Status::NeedMore, KXPictureFormat::Png, 0, 0,
         false},
        {"png cut, whole file", png(640, 400).substr(0, 20), true, Status::Malformed, KXPictureFormat::Png, 0, 0,
         false},
        {"png zero width", png(0, 400), false, Status::Malformed, KXPictureFormat::Png, 0, 0, false},
        {"png beyond its format", png(0x80000000u, 1), false, Status::Malformed, KXPictureFormat::Png, 0, 0, false},
        {"png without IHDR first", std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "tEXt" + std::string(17, 'x'),
         false, Status::Malformed, KXPictureFormat::Png, 0, 0, false},
        {"jpeg", kSoi + segment(0xe0, "JFIF") + sof(4000, 3000), false, Status::Ok, KXPictureFormat::Jpeg, 4000, 3000,
         false},
        {"jpeg turned", kSoi + exif(6) + sof(4000, 3000), false, Status::Ok, KXPictureFormat::Jpeg, 4000, 3000, true},
        {"jpeg upright", kSoi + exif(1) + sof(40, 30), false, Status::Ok, KXPictureFormat::Jpeg, 40, 30, false},
        {"jpeg fill bytes and restarts", kSoi + "\xff\xff\xff\xd0" + sof(7, 9), false, Status::Ok,
         KXPictureFormat::Jpeg, 7, 9, false},
        {"jpeg progressive", kSoi + segment(0xc2, std::string(1, '\x08') + be16(65535) + be16(65535) + "\x01\x01\x11"),
         false, Status::Ok, KXPictureFormat::Jpeg, 65535, 65535, false},
        {"jpeg height later (DNL)", kSoi + sof(100, 0), false, Status::Malformed, KXPictureFormat::Jpeg, 0, 0, false},
        {"jpeg scan before frame", kSoi + segment(0xda, "xx"), false, Status::Malformed, KXPictureFormat::Jpeg, 0, 0,
         false},
        {"jpeg segment running on", kSoi + segment(0xe1, std::string(500, 'x')).substr(0, 200), false, Status::NeedMore,
         KXPictureFormat::Jpeg, 0, 0, false},
        {"jpeg segment running on, whole", kSoi + segment(0xe1, std::string(500, 'x')).substr(0, 200), true,
         Status::Malformed, KXPictureFormat::Jpeg, 0, 0, false},
        {"jpeg length below its own", kSoi + std::string("\xff\xe0\x00\x01", 4), false, Status::Malformed,
         KXPictureFormat::Jpeg, 0, 0, false},
        {"jpeg junk between segments", kSoi + "junk" + sof(1, 1), false, Status::Malformed, KXPictureFormat::Jpeg, 0, 0,
         false},
        {"jpeg short exif", kSoi + segment(0xe1, std::string("Exif\0\0MM", 8)) + sof(5, 6), false, Status::Ok,
         KXPictureFormat::Jpeg, 5, 6, false},
        {"gif", gif(30, 20, gifImage(0, 0, 30, 20)), false, Status::Ok, KXPictureFormat::Gif, 30, 20, false},
        {"gif frame beyond its screen", gif(10, 10, gifImage(60000, 100, 5000, 50)), false, Status::Ok,
         KXPictureFormat::Gif, 65000, 150, false},
        {"gif extensions first",
         gif(8, 8,
             "\x21\xfe\x03"
             "abc" +
                 std::string(1, '\0') + gifImage(0, 0, 8, 8)),
         false, Status::Ok, KXPictureFormat::Gif, 8, 8, false},
        {"gif colour table",
         "GIF87a" + le16(4) + le16(4) + std::string("\x81\x00\x00", 3) + std::string(12, '\0') + gifImage(0, 0, 4, 4),
         false, Status::Ok, KXPictureFormat::Gif, 4, 4, false},
        {"gif without a frame", gif(8, 8, ";"), false, Status::Malformed, KXPictureFormat::Gif, 0, 0, false},
        {"gif empty frame", gif(8, 8, gifImage(0, 0, 0, 8)), false, Status::Malformed, KXPictureFormat::Gif, 0, 0,
         false},
        {"gif cut in an extension",
         gif(8, 8,
             "\x21\xfe\x10"
             "abc"),
         false, Status::NeedMore, KXPictureFormat::Gif, 0, 0, false},
        {"bmp", bmp(300, 200), false, Status::Ok, KXPictureFormat::Bmp, 300, 200, false},
        {"bmp top-down", bmp(300, -200), false, Status::Ok, KXPictureFormat::Bmp, 300, 200, false},
        {"bmp height of the lowest int", bmp(300, INT32_MIN), false, Status::Malformed, KXPictureFormat::Bmp, 0, 0,
         false},
        {"bmp negative width", bmp(-3, 200), false, Status::Malformed, KXPictureFormat::Bmp, 0, 0, false},
        {"bmp zero", bmp(0, 0), false, Status::Malformed, KXPictureFormat::Bmp, 0, 0, false},
        {"bmp core header", "BM" + std::string(12, '\0') + le32(12) + le16(64) + le16(48) + le32(0), false, Status::Ok,
         KXPictureFormat::Bmp, 64, 48, false},
        {"bmp header size lying", "BM" + std::string(12, '\0') + le32(7) + std::string(20, '\0'), false,
         Status::Malformed, KXPictureFormat::Bmp, 0, 0, false},
        {"ico of a bitmap", ico(32, dib), false, Status::Ok, KXPictureFormat::Ico, 32, 32, false},
        {"ico listing 16 holding a canvas", ico(16, png(64000, 64000)), false, Status::Ok, KXPictureFormat::Ico, 64000,
         64000, false},
        {"ico entry beyond the bytes", ico(16, std::string()), true, Status::Malformed, KXPictureFormat::Ico, 0, 0,
         false},
        {"ico of no entries", std::string("\0\0\1\0\0\0", 6) + std::string(16, '\0'), false, Status::Malformed,
         KXPictureFormat::Ico, 0, 0, false},
        {"text", "just some words, nothing more", false, Status::NotAPicture, KXPictureFormat::None, 0, 0, false},
        {"svg", "<svg xmlns='http://www.w3.org/2000/svg' width='99999' height='99999'/>", true, Status::NotAPicture,
         KXPictureFormat::None, 0, 0, false},
        {"nothing yet", "", false, Status::NeedMore, KXPictureFormat::None, 0, 0, false},
        {"empty file", "", true, Status::NotAPicture, KXPictureFormat::None, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KXPictureHeader header = kxReadPictureHeader(c.bytes, c.whole);
        EXPECT_EQ(header.status, c.status);
        EXPECT_EQ(header.format, c.format);
        EXPECT_EQ(header.width, c.width);
        EXPECT_EQ(header.height, c.height);
        EXPECT_EQ(header.transposed, c.transposed);
        // Every shorter start of the bytes asks for more or is broken: never
        // another size.
        for (std::size_t cut = 0; cut < c.bytes.size() && cut < 400; ++cut) {
            // Always read as unfinished, whatever the row's own `whole` says.
            const KXPictureHeader part = kxReadPictureHeader(std::string_view(c.bytes).substr(0, cut), false);
            // For a broken row the full header's size is 0 x 0, so a shorter start that answers Ok
            // with a real size fails here as well.
            if (part.status == Status::Ok) {
                EXPECT_TRUE(part.width == header.width && part.height == header.height) << "cut at " << cut;
            }
        }
    }
}

}  // namespace
