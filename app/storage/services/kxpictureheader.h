#pragma once
// The size of a picture from its first bytes, without decoding it: PNG,
// JPEG, GIF, BMP and ICO, the types a chat picture arrives as. The bytes come
// from a peer, so every field is checked against the bytes at hand and a
// size of zero or one that the format cannot hold is malformed.
//
// The size is the canvas the decoder fills: a GIF's canvas is its screen
// widened to its first frame, an ICO's its first entry (the directory's size
// or the larger one of the picture it holds). A JPEG turned by its EXIF
// orientation (5 to 8) reports `transposed`, and its size as stored.
//
// What a decoder holds follows from the header too (kxPictureDecodeBytes):
// a JPEG decodes scaled down as it reads, unless it comes in several scans
// (a progressive one, or a sequential one whose first scan leaves components
// for later ones): its decoder then keeps every coefficient of the whole
// picture, 2 bytes each, whatever the size asked for. So a sequential JPEG's
// header is read up to its first scan.
//
// What a decoder does follows from the whole file too: a JPEG whose decoder
// keeps the coefficients goes through the blocks of the picture again at
// each scan (those of the scan's components), however few bytes the scan
// holds. So its scans are counted (KXJpegScanCounter), and one of more than
// a real picture has (kxJpegScansBeyondBound) is never decoded.
//
// Plain C++; any thread. Used by the chat pictures and the head pictures.
#include <cstddef>
#include <cstdint>
#include <string_view>

enum class KXPictureFormat { None, Png, Jpeg, Gif, Bmp, Ico };

struct KXPictureHeader {
    enum class Status {
        Ok,           // format and size are known
        NeedMore,     // the bytes end before the size: read more of the file
        NotAPicture,  // none of the formats
        Malformed     // one of the formats, but its header is broken
    };
    Status status = Status::NotAPicture;
    KXPictureFormat format = KXPictureFormat::None;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool transposed = false;
    // A JPEG's components (1 grey, 3 colour, 4 CMYK); 0 for the other formats.
    std::uint32_t components = 0;
    // A JPEG whose decoder keeps the coefficients of the whole picture
    // (width x height x components x 2 bytes) until its last scan.
    bool wholeCoefficients = false;
    // A PNG's (or the PNG an ICO holds) bits a sample (1 to 16) and colour
    // type (0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA), 0 for the
    // other formats; whether its rows come in Adam7's seven passes; and
    // whether it may hold transparency (an alpha channel, a tRNS chunk, or
    // chunks before its pixels not all at hand).
    std::uint8_t pngBitDepth = 0;
    std::uint8_t pngColourType = 0;
    bool pngInterlaced = false;
    bool pngTransparency = false;
};

// Reads the header from `bytes`, the start of a file; `whole` says the file
// ends there (bytes ending early are then malformed, never NeedMore).
KXPictureHeader kxReadPictureHeader(std::string_view bytes, bool whole);

// The bytes a decoder holds at its peak to give the picture of `header` (Ok)
// at `width` x `height` (scaled down, never up; 0 x 0 asks for its own size):
// the picture decoded whole, 4 bytes a pixel, and for a JPEG the size
// libjpeg decodes it at (an eighth of each side at most) plus, for a JPEG of
// several scans, its coefficients; the copy scaled to the size asked for on
// top. kxPictureDecodeBytes(header, 1, 1) is the least any decode of it
// holds. Saturates instead of wrapping; 0 for a header that is not Ok.
//
// A PNG as Qt's reader (libpng) reads it, measured (peak resident memory of
// one decode, Qt 6.4, libpng 1.6): one of 8-bit RGB, RGBA or grey and alpha,
// not interlaced, is read row by row into the size asked for (counted as the
// others above, the whole at 4 bytes a pixel). Any other is read whole into
// the format it gives (1 byte a pixel for grey and palette, 2 for 16-bit
// grey, 4 for 8-bit colour, 8 for 16-bit colour) and scaled afterwards:
// from a copy of 32 (64) bits a pixel for grey and palette, which also keeps
// a second copy of what was read, and from a premultiplied copy when it may
// be transparent; the scaled picture at 4 (16-bit colour: 8) bytes a pixel
// on top. An interlaced 8-bit RGBA picture of 6,300 x 6,300 scaled for the
// log held 307 MiB (two copies of 151 MiB), a 16-bit RGBA one of 4,000 x
// 4,000 248 MiB, an 8-bit palette one of 2,000 x 2,000 23 MiB; at its own
// size each holds only what was read.
std::uint64_t kxPictureDecodeBytes(const KXPictureHeader& header, std::uint32_t width, std::uint32_t height);

// The format's name for QImageReader ("png", "jpeg", "gif", "bmp", "ico";
// empty for None).
const char* kxPictureFormatName(KXPictureFormat format);

// The most scans of a JPEG kx decodes, and the most blocks its decoder goes
// through over all of them (each scan: the blocks of its components). An
// encoder writes a progressive picture in about ten scans (a band of
// coefficients of a component, or one bit more of them, each), some fifteen
// components' blocks; one that gives every coefficient of each of three
// components a scan of its own writes 190 (192 components' blocks). The
// blocks allow that for the largest picture kx decodes (27 colour
// megapixels, 422,000 blocks a component), a few seconds on a loaded
// machine; 100,000 empty scans of 25 megapixels (4 MB) kept a decoder busy
// for minutes.
inline constexpr std::uint64_t kPictureMostJpegScans = 500;
inline constexpr std::uint64_t kPictureMostJpegScanBlocks = 192 * 422'000;

// Counts the scans of a JPEG as its decoder meets them: the starts of scan
// from the start of the file to its end of image, the bytes fed in order
// (in pieces of any size). Segments are skipped by their length, entropy-
// coded data up to its next marker, as the decoder does.
class KXJpegScanCounter {
public:
    void feed(std::string_view bytes);
    std::uint64_t scans() const { return m_scans; }
    // The components of every scan, added up.
    std::uint64_t componentScans() const { return m_componentScans; }
    // The end of image was met: later bytes are not read.
    bool ended() const { return m_state == State::Ended; }

private:
    enum class State { Data, Marker, LengthHigh, LengthLow, ScanComponents, Segment, Ended };
    State m_state = State::Data;
    bool m_scan = false;
    std::uint32_t m_length = 0;
    std::size_t m_left = 0;
    std::uint64_t m_scans = 0;
    std::uint64_t m_componentScans = 0;
};

// Whether the scans counted so far of the JPEG of `header` (Ok) are more
// than kx decodes (kPictureMostJpegScans, kPictureMostJpegScanBlocks).
bool kxJpegScansBeyondBound(const KXPictureHeader& header, const KXJpegScanCounter& counter);
// The same for the JPEG `bytes`, the whole file: read until its scans are
// beyond the bound or it ends.
bool kxJpegScansBeyondBound(const KXPictureHeader& header, std::string_view bytes);
