// Reads picture headers from arbitrary bytes: never reads past them, never
// crashes, and what it reads from a start of the bytes is never another size
// or another decoder's load than what it reads from all of them (a header
// read from a file's first kilobytes is the file's; a PNG's chunks not at
// hand only count as holding transparency, never less). A size it reports
// is never zero, and neither is what its decoder holds. A JPEG's scans count
// the same however its bytes are cut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/storage/services/kxpictureheader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const KXPictureHeader whole = kxReadPictureHeader(bytes, true);
    if (whole.status == KXPictureHeader::Status::NeedMore) std::abort();
    if (whole.status == KXPictureHeader::Status::Ok && (whole.width == 0 || whole.height == 0)) std::abort();
    if (whole.status != KXPictureHeader::Status::Ok && (whole.width != 0 || whole.height != 0)) std::abort();
    if ((whole.status == KXPictureHeader::Status::Ok) != (kxPictureDecodeBytes(whole, 1, 1) != 0)) std::abort();
    // A few starts of the bytes, as the file is read in steps.
    for (std::size_t cut : {size / 2, size / 3, std::size_t(64)}) {
        if (cut >= size) continue;
        const KXPictureHeader part = kxReadPictureHeader(bytes.substr(0, cut), false);
        if (part.status == KXPictureHeader::Status::Ok &&
            (whole.status != KXPictureHeader::Status::Ok || part.width != whole.width || part.height != whole.height ||
             part.transposed != whole.transposed || part.components != whole.components ||
             part.wholeCoefficients != whole.wholeCoefficients || part.pngBitDepth != whole.pngBitDepth ||
             part.pngColourType != whole.pngColourType || part.pngInterlaced != whole.pngInterlaced ||
             (whole.pngTransparency && !part.pngTransparency) ||
             kxPictureDecodeBytes(part, 1, 1) < kxPictureDecodeBytes(whole, 1, 1)))
            std::abort();
    }
    (void)kxPictureFormatName(whole.format);
    KXJpegScanCounter all, pieces;
    all.feed(bytes);
    const std::size_t step = size / 7 + 1;
    for (std::size_t at = 0; at < size; at += step) pieces.feed(bytes.substr(at, step));
    if (all.scans() != pieces.scans() || all.componentScans() != pieces.componentScans() ||
        all.ended() != pieces.ended())
        std::abort();
    if (whole.status == KXPictureHeader::Status::Ok && whole.format == KXPictureFormat::Jpeg)
        (void)kxJpegScansBeyondBound(whole, bytes);
    return 0;
}
