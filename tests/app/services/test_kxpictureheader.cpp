// Picture sizes read from headers a peer wrote: the sizes the decoders
// would fill, and every header that ends early, lies or holds nothing; what
// a JPEG's decoder keeps, from its frame and its first scan; what each
// decoder holds to give a picture at a size; and a JPEG's scans, each a
// pass of its decoder over the picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/storage/services/kxpictureheader.h"
#include "tests/support/hostilepictures.h"

namespace {

using Status = KXPictureHeader::Status;

// High byte first, the order that PNG and the "MM" TIFF block of exif() use: 640 becomes 00 00 02
// 80.
std::string be32(std::uint32_t v) {
    std::string s;
    kxtest::pngAppend32(s, v);
    return s;
}
// Low byte first, as GIF and the BMP core header store their sizes: 640 (0x0280) becomes 80 02.
// Bits above the sixteenth are dropped.
std::string le16(std::uint32_t v) { return std::string{char(v & 0xff), char((v >> 8) & 0xff)}; }
// The low half goes first, so 22 becomes 16 00 00 00. A negative BMP height arrives as its two's
// complement: -200 becomes 38 ff ff ff.
std::string le32(std::uint32_t v) { return le16(v & 0xffff) + le16(v >> 16); }
// High byte first, keeping only the low sixteen bits, so a JPEG frame built here cannot go beyond
// 65,535 a side.
std::string be16(std::uint32_t v) { return std::string{char((v >> 8) & 0xff), char(v & 0xff)}; }

// The signature and IHDR of an 8-bit RGB picture, 33 bytes with no pixels after them. That is
// enough to tell the size, but not whether a tRNS would follow.
std::string png(std::uint32_t width, std::uint32_t height) { return kxtest::pngHeader(width, height, 8, 2); }

// A JPEG segment: marker and payload with its length.
std::string segment(std::uint8_t marker, const std::string& payload) {
    // The length counts its own two bytes but not the marker, so a payload of 4 bytes is written
    // as 00 06. It has to fit sixteen bits, which limits a payload to 65,533 bytes.
    return std::string{char(0xff), char(marker)} + be16(std::uint32_t(payload.size() + 2)) + payload;
}
// A sequential frame of one component, numbered 1 and sampled 1 x 1. A JPEG frame holds its height
// before its width, so the parameters are written in the reverse of their order here.
std::string sof(std::uint32_t width, std::uint32_t height) {
    return segment(0xc0, std::string(1, '\x08') + be16(height) + be16(width) + std::string("\x01\x01\x11\x00", 4));
}
// A frame header of `components` components of the given type (0xc0
// sequential, 0xc2 progressive).
std::string frame(std::uint8_t marker, std::uint32_t width, std::uint32_t height, std::uint8_t components) {
    // Eight bits a sample, then height, width and count. Three components make a payload of 6 + 3
    // * 3 = 15 bytes. A count of 0 is accepted and adds nothing in the loop below, which gives the
    // broken frame of no components.
    std::string payload = std::string(1, '\x08') + be16(height) + be16(width) + char(components);
    // Components are numbered from 1, each sampled 1 x 1 with quantisation table 0. sos() numbers
    // them the same way, so a scan of n components names the first n of the frame.
    for (std::uint8_t c = 1; c <= components; ++c) payload += std::string{char(c), '\x11', '\0'};
    return segment(marker, payload);
}
// The start of a scan of the first `components` components.
std::string sos(std::uint8_t components) {
    // The payload is the count, two bytes a component and three closing bytes. For three
    // components that is 1 + 6 + 3 = 10 bytes, or 14 with the marker and length.
    std::string payload(1, char(components));
    for (std::uint8_t c = 1; c <= components; ++c) payload += std::string{char(c), '\0'};
    // Coefficients 0 to 63 with no successive approximation. The literal starts with a NUL, so
    // without its explicit length of 3 the string would be empty.
    return segment(0xda, payload + std::string("\x00\x3f\x00", 3));
}
// EXIF with one IFD entry: the orientation, big-endian.
std::string exif(std::uint32_t orientation) {
    // The first IFD starts at offset 8, right after the TIFF header. Its one entry is tag 0x0112,
    // type 3 (a 16-bit number), count 1. Such a value sits in the first two of the entry's four
    // value bytes, so the padding follows it. The last be32(0) says that no other IFD comes.
    const std::string tiff = std::string("MM\0\x2a", 4) + be32(8) + be16(1) + be16(0x0112) + be16(3) + be32(1) +
                             be16(orientation) + be16(0) + be32(0);
    // The six identifying bytes include two NULs, hence the explicit length. TIFF offsets count
    // from the "MM" after them, not from the start of the segment.
    return segment(0xe1, std::string("Exif\0\0", 6) + tiff);
}
// The start of image is a bare marker with no length, so it cannot be made with segment().
const std::string kSoi("\xff\xd8", 2);

// The three zero bytes after the screen size say that there is no global colour table, so `blocks`
// starts directly at byte 13. A case that needs a table writes its header by hand.
std::string gif(std::uint32_t width, std::uint32_t height, const std::string& blocks) {
    return "GIF89a" + le16(width) + le16(height) + std::string("\x00\x00\x00", 3) + blocks;
}
// An image descriptor only, ten bytes with no pixel data. The zero flags byte means no local
// colour table. The offsets matter, since a frame may reach beyond the screen.
std::string gifImage(std::uint32_t left, std::uint32_t top, std::uint32_t width, std::uint32_t height) {
    return "\x2c" + le16(left) + le16(top) + le16(width) + le16(height) + std::string(1, '\0');
}

// A 14-byte file header and a 40-byte information header whose other fields are zero, 54 bytes in
// all. The sizes are signed because a negative height marks rows stored from the top down.
std::string bmp(std::int32_t width, std::int32_t height) {
    return "BM" + std::string(12, '\0') + le32(40) + le32(std::uint32_t(width)) + le32(std::uint32_t(height)) +
           std::string(28, '\0');
}

// An ICO of one entry listed as `listed` pixels a side, holding `inner`.
std::string ico(std::uint8_t listed, const std::string& inner) {
    // Six bytes of directory (type 1, one entry), then the 16-byte entry. The inner picture
    // therefore starts at 6 + 16 = 22, the offset written here. `listed` and the size in `inner`
    // are independent, so that an entry can contradict its picture.
    return std::string("\0\0\1\0\1\0", 6) + char(listed) + char(listed) + std::string(6, '\0') +
           le32(std::uint32_t(inner.size())) + le32(22) + inner;
}

TEST(KXPictureHeader, SizesOfEveryFormatAndEveryBrokenHeader) {
    // A bitmap in an icon counts its mask in its height, so the 64 stored here has to be read as
    // 32.
    const std::string dib = le32(40) + le32(32) + le32(64) + std::string(28, '\0');  // 32 x 32 with its mask
    struct Case {
        const char* name;
        std::string bytes;
        // Whether the bytes are the complete file. It decides what a header that ends early means:
        // the same 20 bytes of a PNG are NeedMore when more may come and Malformed when nothing
        // will.
        bool whole;
        Status status;
        KXPictureFormat format;
        // Zero whenever the status is not Ok. For a GIF the frame counts as well as the screen:
        // one of 5000 x 50 at 60000, 100 on a screen of 10 x 10 gives 60000 + 5000 = 65000 by 100
        // + 50 = 150.
        std::uint32_t width, height;
        // Set by EXIF orientations 6 and 8 and not by 1. The width and height stay as the frame
        // stores them, so a caller who shows the picture upright has to swap them.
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
        {"jpeg", kSoi + segment(0xe0, "JFIF") + sof(4000, 3000) + sos(1), false, Status::Ok, KXPictureFormat::Jpeg,
         4000, 3000, false},
        {"jpeg turned", kSoi + exif(6) + sof(4000, 3000) + sos(1), false, Status::Ok, KXPictureFormat::Jpeg, 4000, 3000,
         true},
        {"jpeg upright", kSoi + exif(1) + sof(40, 30) + sos(1), false, Status::Ok, KXPictureFormat::Jpeg, 40, 30,
         false},
        {"jpeg fill bytes and restarts", kSoi + "\xff\xff\xff\xd0" + sof(7, 9) + sos(1), false, Status::Ok,
         KXPictureFormat::Jpeg, 7, 9, false},
        {"jpeg progressive", kSoi + frame(0xc2, 65535, 65535, 1) + sos(1), false, Status::Ok, KXPictureFormat::Jpeg,
         65535, 65535, false},
        {"jpeg turned after its frame", kSoi + sof(4000, 3000) + exif(8) + sos(1), false, Status::Ok,
         KXPictureFormat::Jpeg, 4000, 3000, true},
        {"jpeg frame, no scan yet", kSoi + sof(40, 30), false, Status::NeedMore, KXPictureFormat::Jpeg, 0, 0, false},
        {"jpeg frame, no scan, whole", kSoi + sof(40, 30), true, Status::Malformed, KXPictureFormat::Jpeg, 0, 0, false},
        {"jpeg two frames", kSoi + sof(40, 30) + sof(4000, 3000) + sos(1), false, Status::Malformed,
         KXPictureFormat::Jpeg, 0, 0, false},
        {"jpeg scan of more components than its frame", kSoi + sof(40, 30) + sos(3), false, Status::Malformed,
         KXPictureFormat::Jpeg, 0, 0, false},
        {"jpeg frame of no components", kSoi + frame(0xc0, 40, 30, 0) + sos(1), false, Status::Malformed,
         KXPictureFormat::Jpeg, 0, 0, false},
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
        {"jpeg short exif", kSoi + segment(0xe1, std::string("Exif\0\0MM", 8)) + sof(5, 6) + sos(1), false, Status::Ok,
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
        // The format is expected even where the status is an error, once the opening bytes have
        // told it; only unrecognised or absent bytes leave it None.
        EXPECT_EQ(header.format, c.format);
        EXPECT_EQ(header.width, c.width);
        EXPECT_EQ(header.height, c.height);
        EXPECT_EQ(header.transposed, c.transposed);
        // Every shorter start of the bytes asks for more or is broken: never
        // another size.
        for (std::size_t cut = 0; cut < c.bytes.size() && cut < 400; ++cut) {
            // The prefix is always read as unfinished, whatever c.whole says, because a caller
            // receiving bytes piece by piece would ask in that way. Cut 0 is an empty view.
            const KXPictureHeader part = kxReadPictureHeader(std::string_view(c.bytes).substr(0, cut), false);
            // A prefix may be Ok before the last byte, since the size can be settled earlier.
            // Where the full bytes are broken, header.width is 0, so a prefix that had already
            // given a real size fails here, as with the JPEG of two frames.
            if (part.status == Status::Ok) {
                EXPECT_TRUE(part.width == header.width && part.height == header.height) << "cut at " << cut;
            }
        }
    }
}

// Whether a JPEG's decoder keeps the coefficients of the whole picture: a
// progressive one always, a sequential one when its first scan leaves
// components for later scans.
TEST(KXPictureHeader, AJpegsDecoderKeepsEveryCoefficientWhenItComesInSeveralScans) {
    struct Case {
        const char* name;
        std::string bytes;
        std::uint32_t components;
        // Expected true for progressive frames (0xc2, 0xca) whatever their first scan, and for a
        // sequential frame whose first scan names fewer components than the frame. With three
        // components, sos(3) gives false while sos(1) and sos(2) give true.
        bool wholeCoefficients;
    } cases[] = {
        {"grey, one scan", kSoi + frame(0xc0, 640, 480, 1) + sos(1), 1, false},
        {"colour, interleaved", kSoi + frame(0xc0, 640, 480, 3) + sos(3), 3, false},
        {"colour, a scan a component", kSoi + frame(0xc0, 640, 480, 3) + sos(1), 3, true},
        {"extended sequential, interleaved", kSoi + frame(0xc1, 640, 480, 3) + sos(3), 3, false},
        {"progressive", kSoi + frame(0xc2, 640, 480, 3) + sos(3), 3, true},
        {"progressive, arithmetic", kSoi + frame(0xca, 640, 480, 3) + sos(1), 3, true},
        {"CMYK, interleaved", kSoi + frame(0xc0, 640, 480, 4) + sos(4), 4, false},
        {"tables between frame and scan",
         kSoi + frame(0xc0, 640, 480, 3) + segment(0xdb, std::string(65, '\x01')) +
             segment(0xc4, std::string(17, '\0')) + sos(2),
         3, true},
        {"written by the tests' own progressive writer", kxtest::kxtestProgressiveJpeg(300, 200, 1, 2, 3), 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KXPictureHeader header = kxReadPictureHeader(c.bytes, true);
        // ASSERT ends the test here, because the fields below describe a JPEG only when its header
        // was read.
        ASSERT_EQ(header.status, Status::Ok);
        EXPECT_EQ(header.format, KXPictureFormat::Jpeg);
        EXPECT_EQ(header.components, c.components);
        EXPECT_EQ(header.wholeCoefficients, c.wholeCoefficients);
    }
    // A format other than JPEG leaves the JPEG fields at zero and false, so a caller may read them
    // without looking at the format first.
    EXPECT_EQ(kxReadPictureHeader(png(64, 64), true).components, 0u);
    EXPECT_FALSE(kxReadPictureHeader(png(64, 64), true).wholeCoefficients);
}

// How Qt's reader reads a PNG follows from IHDR and the chunks before the
// pixels: the bits a sample and colour type it allows, Adam7's passes, and a
// tRNS (or chunks not at hand that may hold one).
TEST(KXPictureHeader, APngsHeaderTellsItsSamplesPassesAndTransparency) {
    const unsigned char colour[4] = {10, 20, 30, 40};
    const auto made = [&](int depth, int type, bool interlaced) {
        return kxtest::kxtestSolidPngOf(64, 48, depth, type, interlaced, colour);
    };
    // Byte 28 is IHDR's last: 8 of signature, 4 of length and 4 of type, then 12 of width, height,
    // depth, colour type, compression and filter. The string is taken by value, so the caller's
    // picture is unchanged.
    const auto withInterlace = [](std::string bytes, char method) {
        bytes[28] = method;
        return bytes;
    };
    struct Case {
        const char* name;
        std::string bytes;
        Status status;
        int depth, type;
        // Transparency is expected for an alpha channel (types 4 and 6), for a tRNS, and when the
        // chunks that could hold a tRNS are absent. It therefore means "may be transparent", not
        // "is".
        bool interlaced, transparency;
    } cases[] = {
        {"8-bit RGB", made(8, 2, false), Status::Ok, 8, 2, false, false},
        {"8-bit RGBA, interlaced", made(8, 6, true), Status::Ok, 8, 6, true, true},
        {"16-bit RGB, interlaced", made(16, 2, true), Status::Ok, 16, 2, true, false},
        {"16-bit grey and alpha", made(16, 4, false), Status::Ok, 16, 4, false, true},
        {"1-bit grey", made(1, 0, false), Status::Ok, 1, 0, false, false},
        {"4-bit palette, interlaced", made(4, 3, true), Status::Ok, 4, 3, true, false},
        {"palette with a tRNS",
         [&] {
             std::string bytes = kxtest::pngHeader(64, 48, 8, 3);
             kxtest::pngAppendChunk(bytes, "PLTE", "abc");
             // tRNS has to stand after PLTE and before the pixels. Its single zero byte makes the
             // first palette entry fully transparent.
             kxtest::pngAppendChunk(bytes, "tRNS", std::string(1, '\0'));
             // The pixels and the end after the PLTE the writer put first.
             return bytes + made(8, 3, false).substr(33 + 15);
         }(),
         Status::Ok, 8, 3, false, true},
        {"RGB whose pixels are not at hand", png(64, 48), Status::Ok, 8, 2, false, true},
        {"16-bit palette", kxtest::pngHeader(64, 48, 16, 3), Status::Malformed, 0, 0, false, false},
        {"4-bit RGB", kxtest::pngHeader(64, 48, 4, 2), Status::Malformed, 0, 0, false, false},
        {"colour type 5", kxtest::pngHeader(64, 48, 8, 5), Status::Malformed, 0, 0, false, false},
        {"interlace method 2", withInterlace(made(8, 2, false), 2), Status::Malformed, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bytes are declared whole even for the case of a bare header. Its size still reads as
        // Ok, and only its transparency is left open and taken as possible.
        const KXPictureHeader header = kxReadPictureHeader(c.bytes, true);
        EXPECT_EQ(header.status, c.status);
        EXPECT_EQ(header.pngBitDepth, c.depth);
        EXPECT_EQ(header.pngColourType, c.type);
        EXPECT_EQ(header.pngInterlaced, c.interlaced);
        EXPECT_EQ(header.pngTransparency, c.transparency);
    }
    // An ICO takes them from the PNG it holds.
    const KXPictureHeader icon = kxReadPictureHeader(ico(16, made(16, 6, true)), true);
    // The container's format is reported, so Ico together with a bit depth is how a caller sees
    // that the icon holds a PNG.
    EXPECT_EQ(icon.format, KXPictureFormat::Ico);
    EXPECT_EQ(icon.pngBitDepth, 16);
    EXPECT_TRUE(icon.pngInterlaced);
}

// The bytes each decoder holds at its peak to give a picture at a size: a
// picture decoded whole with its scaled copy; a JPEG at the eighths libjpeg
// decodes it at and, when it comes in several scans, every coefficient of
// the whole picture whatever the size; a PNG that Qt's reader reads whole
// before it scales it (interlaced, 16-bit, grey or palette), the copy it
// scales from too.
TEST(KXPictureHeader, WhatADecoderHoldsFollowsFromTheHeaderNotFromTheSizeAsked) {
    // Only the inner PNG's header is there, so it may be transparent. That is why its expected sum
    // counts 6000 x 6000 x 4 twice, and why the listed 16 has no influence on it.
    const KXPictureHeader lyingIco = kxReadPictureHeader(ico(16, png(6000, 6000)), false);
    const KXPictureHeader photo = kxReadPictureHeader(kSoi + frame(0xc0, 4000, 3000, 3) + sos(3), true);
    const KXPictureHeader progressive = kxReadPictureHeader(kSoi + frame(0xc2, 10954, 10954, 3) + sos(3), true);
    // A width of 0 is Malformed, and a header that was not read must cost 0 bytes rather than
    // something computed from leftover fields.
    const KXPictureHeader broken = kxReadPictureHeader(png(0, 1), true);
    // The largest sides a PNG allows. (2^31 - 1)^2 * 4 is 2^64 - 2^34 + 4, which just fits 64
    // unsigned bits, so the sum must be done in that width from its first product.
    const KXPictureHeader largest = kxReadPictureHeader(png(0x7fffffffu, 0x7fffffffu), true);
    const unsigned char colour[4] = {10, 20, 30, 40};
    const auto pngOf = [&](int depth, int type, bool interlaced) {
        return kxReadPictureHeader(kxtest::kxtestSolidPngOf(6300, 6300, depth, type, interlaced, colour), true);
    };
    // 39,690,000 and 250,000 pixels. An 8-bit RGBA read row by row is then expected to hold
    // 158,760,000 + 1,000,000 = 159,760,000 bytes.
    constexpr std::uint64_t pixels = 6300ull * 6300, shown = 500ull * 500;
    struct Case {
        const char* name;
        KXPictureHeader header;
        // The size asked for. 0 x 0 means the picture's own size, and asking for more than the
        // picture has costs no more than its own size, as no enlarged copy is made.
        std::uint32_t width, height;
        // For the 4000 x 3000 photo at 600 x 450, an eighth (500 x 375) is too small, so two
        // eighths are decoded: 1000 * 750 * 4 + 600 * 450 * 4 = 4,080,000. The progressive one
        // adds its coefficients, two bytes for each of three components: 10976 * 10976 * 6 =
        // 722,835,456, far more than the 140 x 140 picture shown.
        std::uint64_t bytes;
    } cases[] = {
        {"png whole", kxReadPictureHeader(png(640, 400), false), 0, 0, 640 * 400 * 4},
        {"png scaled: whole, and the copy", kxReadPictureHeader(png(640, 400), false), 320, 200,
         640 * 400 * 4 + 320 * 200 * 4},
        {"png asked for more than it is", kxReadPictureHeader(png(640, 400), false), 6400, 4000, 640 * 400 * 4},
        {"ico listing 16, holding 6,000 a side that may be transparent", lyingIco, 16, 16,
         6000ull * 6000 * 4 * 2 + 16 * 16 * 4},
        {"8-bit RGBA, read row by row", pngOf(8, 6, false), 500, 500, pixels * 4 + shown * 4},
        {"8-bit RGBA, interlaced: read whole, and premultiplied to scale", pngOf(8, 6, true), 500, 500,
         pixels * 4 * 2 + shown * 4},
        {"8-bit RGBA, interlaced, at its own size", pngOf(8, 6, true), 0, 0, pixels * 4},
        {"8-bit RGB, interlaced: read whole, scaled without a copy", pngOf(8, 2, true), 500, 500,
         pixels * 4 + shown * 4},
        {"16-bit RGBA", pngOf(16, 6, false), 500, 500, pixels * 8 * 2 + shown * 8},
        {"16-bit RGB, interlaced", pngOf(16, 2, true), 500, 500, pixels * 8 + shown * 8},
        {"8-bit palette: read, a copy, and one of 32 bits", pngOf(8, 3, false), 500, 500,
         pixels * (1 + 1 + 4) + shown * 4},
        {"16-bit grey", pngOf(16, 0, false), 500, 500, pixels * (2 + 2 + 8) + shown * 8},
        {"1-bit grey at its own size", pngOf(1, 0, false), 0, 0, pixels},
        {"jpeg at an eighth", photo, 500, 375, 500 * 375 * 4},
        {"jpeg at two eighths, and the copy", photo, 600, 450, 1000 * 750 * 4 + 600 * 450 * 4},
        {"jpeg whole", photo, 0, 0, 4000ull * 3000 * 4},
        // 10,976 = 343 blocks of 32 pixels.
        {"progressive jpeg at a head picture's size", progressive, 140, 140,
         10976ull * 10976 * 3 * 2 + 1370ull * 1370 * 4 + 140 * 140 * 4},
        {"not a picture", broken, 0, 0, 0},
        {"the largest a png may be", largest, 0, 0, 0x7fffffffull * 0x7fffffffull * 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The answer comes from the header alone, so a caller can refuse a picture before any
        // decoder allocates for it.
        EXPECT_EQ(kxPictureDecodeBytes(c.header, c.width, c.height), c.bytes);
    }
}

}  // namespace

// A JPEG's scans counted as its decoder meets them, wherever the bytes are
// cut: segments skipped by their length (a start-of-scan marker inside one is
// not a scan), entropy-coded data up to its next marker (a stuffed 0xff, a
// restart, fill bytes are not), nothing after the end of image; and the
// bound on them, by their number and by the blocks they go through.
TEST(KXPictureHeader, AJpegsScansAreCountedAsItsDecoderMeetsThemAndBoundByTheirWork) {
    const std::string head = kSoi + frame(0xc2, 640, 480, 3);
    // Each 0xff here must leave the scan running: ff 00 is a stuffed data byte, ff d3 a restart,
    // and ff ff ff 00 fill bytes before another stuffed one. The explicit length keeps the bytes
    // after the first NUL.
    const std::string data("\x12\xff\x00\x34\xff\xd3\x56\xff\xff\xff\x00", 11);
    struct Case {
        const char* name;
        std::string bytes;
        // The second number adds up the components named by each scan: scans of 3, 1 and 2
        // components count as 3 scans and 6 component scans. The 1,000 empty scans raise both
        // numbers by 1,000, being of one component each.
        std::uint64_t scans, componentScans;
    } cases[] = {
        {"the header alone", head, 0, 0},
        {"three scans with data", head + sos(3) + data + sos(1) + data + sos(2) + data + "\xff\xd9", 3, 6},
        {"a scan's marker inside a segment's payload",
         head + segment(0xfe, std::string("\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00", 10)) + sos(1) + data, 1, 1},
        {"after the end of image", head + sos(1) + data + "\xff\xd9" + sos(1) + data, 1, 1},
        {"tables between scans", head + sos(3) + data + segment(0xc4, std::string(17, '\0')) + sos(1), 2, 4},
        {"the tests' own progressive writer", kxtest::kxtestProgressiveJpeg(300, 200, 1, 2, 3), 190, 192},
        {"with 1,000 empty scans", kxtest::kxtestProgressiveJpeg(300, 200, 1, 2, 3, 63, 1000), 1190, 1192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Pieces of one byte split every marker, length and payload between calls, so the counter
        // has to carry its state across them. The totals must not depend on the piece size.
        for (const std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(4096), c.bytes.size()}) {
            SCOPED_TRACE(piece);
            // The counter accumulates over its feeds, so each piece size needs a fresh one.
            KXJpegScanCounter counter;
            for (std::size_t at = 0; at < c.bytes.size(); at += piece)
                counter.feed(std::string_view(c.bytes).substr(at, piece));
            EXPECT_EQ(counter.scans(), c.scans);
            EXPECT_EQ(counter.componentScans(), c.componentScans);
        }
    }

    // 300 x 200 pixels: 1,000 blocks a component.
    const KXPictureHeader small = kxReadPictureHeader(head, true);
    const std::string ordinary = kxtest::kxtestProgressiveJpeg(300, 200, 1, 2, 3);
    EXPECT_FALSE(kxJpegScansBeyondBound(kxReadPictureHeader(ordinary, true), ordinary));
    // The writer's own 190 scans and the added empty ones make exactly kPictureMostJpegScans,
    // which is still allowed.
    const std::string most = kxtest::kxtestProgressiveJpeg(300, 200, 1, 2, 3, 63, kPictureMostJpegScans - 190);
    EXPECT_FALSE(kxJpegScansBeyondBound(kxReadPictureHeader(most, true), most));
    // One scan more than the limit. The extra scans are empty, so it is their number and not their
    // data that goes beyond the bound.
    const std::string more = kxtest::kxtestProgressiveJpeg(300, 200, 1, 2, 3, 63, kPictureMostJpegScans - 189);
    EXPECT_TRUE(kxJpegScansBeyondBound(kxReadPictureHeader(more, true), more));
    // 5,000 x 5,000: 390,625 blocks a component, 208 of whose scans are more
    // than a decoder goes through, 207 not.
    const KXPictureHeader large = kxReadPictureHeader(kSoi + frame(0xc2, 5000, 5000, 1) + sos(1), true);
    // 208 scan headers of ten bytes with no data between them and no frame before them. The
    // picture's size comes from the header passed beside the bytes.
    const std::string scans208 = kSoi + [] {
        std::string scans;
        for (int i = 0; i < 208; ++i) scans += sos(1);
        return scans;
    }();
    // 5000 / 8 = 625, and 625 * 625 * 208 = 81,250,000 blocks, which is too much work although the
    // file has barely two thousand bytes.
    EXPECT_TRUE(kxJpegScansBeyondBound(large, scans208));
    EXPECT_FALSE(kxJpegScansBeyondBound(small, scans208));
    // Without the last scan it is 207 * 390,625 = 80,859,375 blocks, within the bound. The two
    // checks together hold the limit between these numbers.
    EXPECT_FALSE(kxJpegScansBeyondBound(large, scans208.substr(0, scans208.size() - sos(1).size())));
}
