// Picture sizes from headers: one reader per format over the bytes at hand.
#include "app/storage/services/kxpictureheader.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>

namespace {

using Status = KXPictureHeader::Status;

// Bounds-checked reads of big- and little-endian fields.
class KXHeaderBytes {
public:
    KXHeaderBytes(std::string_view bytes, bool whole) : m_bytes(bytes), m_whole(whole) {}

    bool has(std::size_t offset, std::size_t count) const {
        return offset <= m_bytes.size() && count <= m_bytes.size() - offset;
    }
    // What running past the end means: more to read, or a broken header.
    Status shortStatus() const { return m_whole ? Status::Malformed : Status::NeedMore; }
    std::uint8_t u8(std::size_t at) const { return std::uint8_t(m_bytes[at]); }
    std::uint32_t be16(std::size_t at) const { return std::uint32_t(u8(at)) << 8 | u8(at + 1); }
    std::uint32_t be32(std::size_t at) const { return be16(at) << 16 | be16(at + 2); }
    std::uint32_t le16(std::size_t at) const { return std::uint32_t(u8(at + 1)) << 8 | u8(at); }
    std::uint32_t le32(std::size_t at) const { return le16(at + 2) << 16 | le16(at); }
    bool startsWith(std::size_t at, std::string_view text) const {
        return has(at, text.size()) && m_bytes.substr(at, text.size()) == text;
    }
    std::size_t size() const { return m_bytes.size(); }

private:
    std::string_view m_bytes;
    bool m_whole;
};

constexpr std::string_view kxPngSignature("\x89PNG\r\n\x1a\n", 8);

KXPictureHeader kxHeaderResult(Status status, KXPictureFormat format, std::uint32_t width = 0,
                               std::uint32_t height = 0) {
    KXPictureHeader header;
    header.status = status;
    header.format = format;
    if (status == Status::Ok && (width == 0 || height == 0)) header.status = Status::Malformed;
    if (header.status == Status::Ok) {
        header.width = width;
        header.height = height;
    }
    return header;
}

// The bits a sample the format allows for a colour type.
bool kxPngDepthFits(std::uint32_t depth, std::uint32_t colour) {
    switch (colour) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
    }
}

// Whether the chunks from `at` up to the first IDAT hold a tRNS; true too
// when they end before an IDAT (what is not at hand may hold one).
bool kxPngTransparencyBefore(const KXHeaderBytes& b, std::size_t at) {
    while (b.has(at, 8)) {
        if (b.startsWith(at + 4, "IDAT")) return false;
        if (b.startsWith(at + 4, "tRNS")) return true;
        const std::uint64_t next = std::uint64_t(at) + 12 + b.be32(at);
        if (next > b.size()) break;
        at = std::size_t(next);
    }
    return true;
}

// A PNG at `at`: the signature, then IHDR as the first chunk.
KXPictureHeader kxReadPng(const KXHeaderBytes& b, std::size_t at) {
    if (!b.has(at, 29)) return kxHeaderResult(b.shortStatus(), KXPictureFormat::Png);
    if (b.be32(at + 8) != 13 || !b.startsWith(at + 12, "IHDR"))
        return kxHeaderResult(Status::Malformed, KXPictureFormat::Png);
    const std::uint32_t width = b.be32(at + 16), height = b.be32(at + 20);
    const std::uint8_t depth = b.u8(at + 24), colour = b.u8(at + 25), interlace = b.u8(at + 28);
    // The format's own limit is 2^31 - 1 on either side.
    if (width > 0x7fffffffu || height > 0x7fffffffu || !kxPngDepthFits(depth, colour) || interlace > 1)
        return kxHeaderResult(Status::Malformed, KXPictureFormat::Png);
    KXPictureHeader header = kxHeaderResult(Status::Ok, KXPictureFormat::Png, width, height);
    if (header.status != Status::Ok) return header;
    header.pngBitDepth = depth;
    header.pngColourType = colour;
    header.pngInterlaced = interlace == 1;
    header.pngTransparency = colour == 4 || colour == 6 || kxPngTransparencyBefore(b, at + 33);
    return header;
}

// The EXIF orientation in an APP1 segment's payload [at, end); 0 when none.
std::uint32_t kxExifOrientation(const KXHeaderBytes& b, std::size_t at, std::size_t end) {
    if (!b.startsWith(at, std::string_view("Exif\0\0", 6))) return 0;
    const std::size_t tiff = at + 6;
    if (!b.has(tiff, 8) || tiff + 8 > end) return 0;
    const bool little = b.startsWith(tiff, "II");
    if (!little && !b.startsWith(tiff, "MM")) return 0;
    auto u16 = [&](std::size_t p) { return little ? b.le16(p) : b.be16(p); };
    auto u32 = [&](std::size_t p) { return little ? b.le32(p) : b.be32(p); };
    const std::uint32_t ifd = u32(tiff + 4);
    if (ifd > end - tiff || !b.has(tiff + ifd, 2) || tiff + ifd + 2 > end) return 0;
    const std::uint32_t entries = u16(tiff + ifd);
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t entry = tiff + ifd + 2 + std::size_t(i) * 12;
        if (!b.has(entry, 12) || entry + 12 > end) return 0;
        if (u16(entry) == 0x0112) return u16(entry + 8);
    }
    return 0;
}

bool kxJpegFrameMarker(std::uint8_t marker) {
    return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

// The frame types whose scans each carry part of every coefficient.
bool kxJpegProgressiveMarker(std::uint8_t marker) {
    return marker == 0xc2 || marker == 0xc6 || marker == 0xca || marker == 0xce;
}

// A JPEG: markers from the start of image past the frame header up to the
// first scan, whose components tell whether more scans follow.
KXPictureHeader kxReadJpeg(const KXHeaderBytes& b) {
    std::size_t at = 2;
    std::uint32_t orientation = 0;
    KXPictureHeader frame;  // NotAPicture until the frame header
    bool progressive = false;
    for (;;) {
        if (!b.has(at, 1)) return kxHeaderResult(b.shortStatus(), KXPictureFormat::Jpeg);
        if (b.u8(at) != 0xff) return kxHeaderResult(Status::Malformed, KXPictureFormat::Jpeg);
        // Fill bytes before a marker.
        while (b.has(at + 1, 1) && b.u8(at + 1) == 0xff) ++at;
        if (!b.has(at + 1, 1)) return kxHeaderResult(b.shortStatus(), KXPictureFormat::Jpeg);
        const std::uint8_t marker = b.u8(at + 1);
        at += 2;
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) continue;  // no payload
        const bool framed = frame.status == Status::Ok;
        if (marker == 0xda) {
            // A scan before any frame header is broken; the first scan after it
            // ends the header.
            if (!framed) return kxHeaderResult(Status::Malformed, KXPictureFormat::Jpeg);
            if (!b.has(at, 3)) return kxHeaderResult(b.shortStatus(), KXPictureFormat::Jpeg);
            const std::uint32_t scanComponents = b.u8(at + 2);
            if (scanComponents == 0 || scanComponents > 4 || scanComponents > frame.components)
                return kxHeaderResult(Status::Malformed, KXPictureFormat::Jpeg);
            frame.wholeCoefficients = progressive || scanComponents < frame.components;
            frame.transposed = orientation >= 5 && orientation <= 8;
            return frame;
        }
        // The end or another start before the first scan.
        if (marker == 0xd8 || marker == 0xd9 || marker == 0x00)
            return kxHeaderResult(Status::Malformed, KXPictureFormat::Jpeg);
        if (!b.has(at, 2)) return kxHeaderResult(b.shortStatus(), KXPictureFormat::Jpeg);
        const std::uint32_t length = b.be16(at);
        if (length < 2) return kxHeaderResult(Status::Malformed, KXPictureFormat::Jpeg);
        if (kxJpegFrameMarker(marker)) {
            // One frame header; a height of zero would come later in a DNL
            // marker: not read.
            if (framed || length < 8) return kxHeaderResult(Status::Malformed, KXPictureFormat::Jpeg);
            if (!b.has(at, 8)) return kxHeaderResult(b.shortStatus(), KXPictureFormat::Jpeg);
            frame = kxHeaderResult(Status::Ok, KXPictureFormat::Jpeg, b.be16(at + 5), b.be16(at + 3));
            if (frame.status != Status::Ok || b.u8(at + 7) == 0)
                return kxHeaderResult(Status::Malformed, KXPictureFormat::Jpeg);
            frame.components = b.u8(at + 7);
            progressive = kxJpegProgressiveMarker(marker);
        }
        if (marker == 0xe1 && orientation == 0 && b.has(at, length))
            orientation = kxExifOrientation(b, at + 2, at + length);
        at += length;
    }
}

// A GIF: the logical screen, then blocks up to the first image descriptor,
// whose frame widens the canvas as the decoder does.
KXPictureHeader kxReadGif(const KXHeaderBytes& b) {
    if (!b.has(0, 13)) return kxHeaderResult(b.shortStatus(), KXPictureFormat::Gif);
    std::uint32_t width = b.le16(6), height = b.le16(8);
    const std::uint8_t flags = b.u8(10);
    std::size_t at = 13;
    if (flags & 0x80) at += 3u * (2u << (flags & 7));
    for (;;) {
        if (!b.has(at, 1)) return kxHeaderResult(b.shortStatus(), KXPictureFormat::Gif);
        const std::uint8_t block = b.u8(at);
        if (block == 0x2c) {
            if (!b.has(at, 9)) return kxHeaderResult(b.shortStatus(), KXPictureFormat::Gif);
            const std::uint32_t left = b.le16(at + 1), top = b.le16(at + 3);
            const std::uint32_t frameWidth = b.le16(at + 5), frameHeight = b.le16(at + 7);
            if (frameWidth == 0 || frameHeight == 0) return kxHeaderResult(Status::Malformed, KXPictureFormat::Gif);
            width = std::max(width, left + frameWidth);
            height = std::max(height, top + frameHeight);
            return kxHeaderResult(Status::Ok, KXPictureFormat::Gif, width, height);
        }
        if (block != 0x21) return kxHeaderResult(Status::Malformed, KXPictureFormat::Gif);  // trailer or junk
        // An extension: its label, then sub-blocks up to an empty one.
        at += 2;
        for (;;) {
            if (!b.has(at, 1)) return kxHeaderResult(b.shortStatus(), KXPictureFormat::Gif);
            const std::uint8_t length = b.u8(at);
            at += 1 + std::size_t(length);
            if (length == 0) break;
        }
    }
}

// A device-independent bitmap's header at `at` (BMP after its file header,
// ICO entries); `halfHeight` for an ICO's, whose height covers its mask.
KXPictureHeader kxReadDib(const KXHeaderBytes& b, std::size_t at, KXPictureFormat format, bool halfHeight) {
    if (!b.has(at, 4)) return kxHeaderResult(b.shortStatus(), format);
    const std::uint32_t size = b.le32(at);
    std::int64_t width = 0, height = 0;
    if (size == 12) {
        if (!b.has(at, 12)) return kxHeaderResult(b.shortStatus(), format);
        width = b.le16(at + 4);
        height = b.le16(at + 6);
    } else if (size >= 16) {
        if (!b.has(at, 12)) return kxHeaderResult(b.shortStatus(), format);
        width = std::int32_t(b.le32(at + 4));
        height = std::int32_t(b.le32(at + 8));
        if (height < 0) height = -height;  // stored top-down
    } else {
        return kxHeaderResult(Status::Malformed, format);
    }
    if (halfHeight) height /= 2;
    if (width <= 0 || height <= 0 || width > 0x7fffffff || height > 0x7fffffff)
        return kxHeaderResult(Status::Malformed, format);
    return kxHeaderResult(Status::Ok, format, std::uint32_t(width), std::uint32_t(height));
}

// An ICO: its first entry (the one the decoder reads), the larger of the
// directory's size and the size of the picture it holds.
KXPictureHeader kxReadIco(const KXHeaderBytes& b) {
    if (!b.has(0, 22)) return kxHeaderResult(b.shortStatus(), KXPictureFormat::Ico);
    if (b.le16(4) == 0) return kxHeaderResult(Status::Malformed, KXPictureFormat::Ico);
    const std::uint32_t listedWidth = b.u8(6) ? b.u8(6) : 256, listedHeight = b.u8(7) ? b.u8(7) : 256;
    const std::size_t offset = b.le32(6 + 12);
    if (!b.has(offset, 8)) return kxHeaderResult(b.shortStatus(), KXPictureFormat::Ico);
    const KXPictureHeader inner =
        b.startsWith(offset, kxPngSignature) ? kxReadPng(b, offset) : kxReadDib(b, offset, KXPictureFormat::Ico, true);
    if (inner.status != Status::Ok) return kxHeaderResult(inner.status, KXPictureFormat::Ico);
    KXPictureHeader header = kxHeaderResult(Status::Ok, KXPictureFormat::Ico, std::max(listedWidth, inner.width),
                                            std::max(listedHeight, inner.height));
    header.pngBitDepth = inner.pngBitDepth;
    header.pngColourType = inner.pngColourType;
    header.pngInterlaced = inner.pngInterlaced;
    header.pngTransparency = inner.pngTransparency;
    return header;
}

}  // namespace

KXPictureHeader kxReadPictureHeader(std::string_view bytes, bool whole) {
    const KXHeaderBytes b(bytes, whole);
    if (b.startsWith(0, kxPngSignature)) return kxReadPng(b, 0);
    if (b.startsWith(0, "\xff\xd8")) return kxReadJpeg(b);
    if (b.startsWith(0, "GIF87a") || b.startsWith(0, "GIF89a")) return kxReadGif(b);
    if (b.startsWith(0, "BM")) return kxReadDib(b, 14, KXPictureFormat::Bmp, false);
    if (b.startsWith(0, std::string_view("\0\0\1\0", 4))) return kxReadIco(b);
    if (bytes.size() < 8 && !whole) return kxHeaderResult(Status::NeedMore, KXPictureFormat::None);
    return kxHeaderResult(Status::NotAPicture, KXPictureFormat::None);
}

namespace {

std::uint64_t kxSaturatingProduct(std::initializer_list<std::uint64_t> factors) {
    std::uint64_t product = 1;
    for (const std::uint64_t factor : factors) {
        if (factor != 0 && product > UINT64_MAX / factor) return UINT64_MAX;
        product *= factor;
    }
    return product;
}

std::uint64_t kxSaturatingSum(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

std::uint64_t kxCeilDivision(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

// A PNG Qt's reader reads row by row into the size asked for: 8-bit colour,
// not interlaced, on its own (an ICO's is read whole).
bool kxPngReadByRows(const KXPictureHeader& header) {
    return header.format == KXPictureFormat::Png && header.pngBitDepth == 8 && header.pngColourType != 0 &&
           header.pngColourType != 3 && !header.pngInterlaced;
}

// What Qt's reader holds for a PNG it reads whole (kxpictureheader.h), at
// `own` pixels scaled to `asked`.
std::uint64_t kxPngWholeReadBytes(const KXPictureHeader& header, std::uint64_t own, std::uint64_t asked) {
    const bool wide = header.pngBitDepth == 16;
    const bool indexedOrGrey = header.pngColourType == 0 || header.pngColourType == 3;
    // Bytes a pixel of what is read, and of a colour picture to scale.
    const std::uint64_t read = indexedOrGrey ? (wide ? 2 : 1) : (wide ? 8 : 4);
    const std::uint64_t colour = wide ? 8 : 4;
    std::uint64_t bytes = kxSaturatingProduct({own, read});
    if (asked == own) return bytes;
    if (indexedOrGrey)
        bytes = kxSaturatingSum(bytes, kxSaturatingProduct({own, read + colour}));
    else if (header.pngTransparency)
        bytes = kxSaturatingSum(bytes, kxSaturatingProduct({own, read}));
    return kxSaturatingSum(bytes, kxSaturatingProduct({asked, colour}));
}

}  // namespace

std::uint64_t kxPictureDecodeBytes(const KXPictureHeader& header, std::uint32_t width, std::uint32_t height) {
    if (header.status != Status::Ok) return 0;
    const std::uint64_t ownWidth = header.width, ownHeight = header.height;
    const std::uint64_t askedWidth = width == 0 || width > ownWidth ? ownWidth : width;
    const std::uint64_t askedHeight = height == 0 || height > ownHeight ? ownHeight : height;
    if (header.pngBitDepth != 0 && !kxPngReadByRows(header))
        return kxPngWholeReadBytes(header, kxSaturatingProduct({ownWidth, ownHeight}),
                                   kxSaturatingProduct({askedWidth, askedHeight}));
    std::uint64_t decodedWidth = ownWidth, decodedHeight = ownHeight, bytes = 0;
    if (header.format == KXPictureFormat::Jpeg) {
        // n/8 of each side, n the least that still gives the size asked for,
        // as Qt's JPEG reader asks libjpeg for it.
        const std::uint64_t eighths = std::clamp<std::uint64_t>(
            std::max(kxCeilDivision(8 * askedWidth, ownWidth), kxCeilDivision(8 * askedHeight, ownHeight)), 1, 8);
        decodedWidth = kxCeilDivision(ownWidth * eighths, 8);
        decodedHeight = kxCeilDivision(ownHeight * eighths, 8);
        // Whole blocks of the largest sampling (4 x 8 pixels) a component.
        if (header.wholeCoefficients)
            bytes = kxSaturatingProduct(
                {kxCeilDivision(ownWidth, 32) * 32, kxCeilDivision(ownHeight, 32) * 32, header.components, 2});
    }
    bytes = kxSaturatingSum(bytes, kxSaturatingProduct({decodedWidth, decodedHeight, 4}));
    if (askedWidth != decodedWidth || askedHeight != decodedHeight)
        bytes = kxSaturatingSum(bytes, kxSaturatingProduct({askedWidth, askedHeight, 4}));
    return bytes;
}

const char* kxPictureFormatName(KXPictureFormat format) {
    switch (format) {
    case KXPictureFormat::Png: return "png";
    case KXPictureFormat::Jpeg: return "jpeg";
    case KXPictureFormat::Gif: return "gif";
    case KXPictureFormat::Bmp: return "bmp";
    case KXPictureFormat::Ico: return "ico";
    case KXPictureFormat::None: break;
    }
    return "";
}

void KXJpegScanCounter::feed(std::string_view bytes) {
    const std::size_t size = bytes.size();
    std::size_t at = 0;
    while (at < size && m_state != State::Ended) {
        const std::uint8_t byte = std::uint8_t(bytes[at]);
        switch (m_state) {
        case State::Data: {
            // Entropy-coded data (or stray bytes between segments) up to the
            // next 0xff.
            const void* found = std::memchr(bytes.data() + at, 0xff, size - at);
            if (!found) return;
            at = std::size_t(static_cast<const char*>(found) - bytes.data()) + 1;
            m_state = State::Marker;
            break;
        }
        case State::Marker:
            ++at;
            if (byte == 0xff) break;  // a fill byte
            // A stuffed 0xff of the data, or a marker without a payload.
            if (byte == 0x00 || byte == 0x01 || (byte >= 0xd0 && byte <= 0xd8)) {
                m_state = State::Data;
                break;
            }
            if (byte == 0xd9) {
                m_state = State::Ended;
                break;
            }
            m_scan = byte == 0xda;
            if (m_scan) ++m_scans;
            m_state = State::LengthHigh;
            break;
        case State::LengthHigh:
            ++at;
            m_length = std::uint32_t(byte) << 8;
            m_state = State::LengthLow;
            break;
        case State::LengthLow:
            ++at;
            m_length |= byte;
            m_left = m_length > 2 ? m_length - 2 : 0;
            m_state = m_left == 0 ? State::Data : m_scan ? State::ScanComponents : State::Segment;
            break;
        case State::ScanComponents:
            // A scan's header begins with the number of its components.
            ++at;
            m_componentScans += byte;
            m_state = --m_left == 0 ? State::Data : State::Segment;
            break;
        case State::Segment: {
            const std::size_t skipped = std::min(m_left, size - at);
            at += skipped;
            m_left -= skipped;
            if (m_left == 0) m_state = State::Data;
            break;
        }
        case State::Ended: break;
        }
    }
}

bool kxJpegScansBeyondBound(const KXPictureHeader& header, const KXJpegScanCounter& counter) {
    // The blocks of a component sampled in full (the most any has).
    const std::uint64_t blocks = kxCeilDivision(header.width, 8) * kxCeilDivision(header.height, 8);
    return counter.scans() > kPictureMostJpegScans ||
           kxSaturatingProduct({counter.componentScans(), blocks}) > kPictureMostJpegScanBlocks;
}

bool kxJpegScansBeyondBound(const KXPictureHeader& header, std::string_view bytes) {
    KXJpegScanCounter counter;
    // In pieces, so that a file of countless scans is not read to its end.
    constexpr std::size_t kPiece = 65536;
    for (std::size_t at = 0; at < bytes.size() && !counter.ended(); at += kPiece) {
        counter.feed(bytes.substr(at, kPiece));
        if (kxJpegScansBeyondBound(header, counter)) return true;
    }
    return false;
}
