#pragma once
// Head pictures and application icons in memory, decoded within a head
// picture's bounds. Any picture a colleague uploads becomes their head
// picture, so the bounds hold what the decoder will really hold, read from
// the picture's own header before anything is decoded (kxpictureheader.h):
// an ICO's directory may list 16 x 16 and hold a PNG of 6,000 x 6,000, a
// progressive JPEG keeps its coefficients of the whole picture whatever the
// size it is decoded at. Only the types a head picture arrives as are decoded
// (PNG, JPEG, GIF, BMP, ICO, told by their bytes), each by its own decoder:
// Qt's detection would reach decoders whose sizes no header here checks. A
// JPEG of more scans than a real picture has is refused too: its decoder
// goes through the whole picture at each scan (kxpictureheader.h).
//
// Decoding ends with the process: from kxStopImageDecoding() on, a decode
// under way gives up at its next read of the picture's bytes (their
// KXPictureSource answers with an error) and none begins, so the end of the
// process never waits for a decoder.
// Any thread.
#include <QByteArrayView>
#include <QIODevice>
#include <QImage>

#include <cstdint>
#include <memory>

#include "app/storage/services/kxpictureheader.h"

// The reader's name for the picture `data` starts ("png", "jpeg", "gif",
// "bmp"); empty when it is none of those.
QByteArray kxImageFormatOf(QByteArrayView data);

// A head picture is shown at most a few hundred pixels wide: it is decoded
// at most kHeadImageSide pixels on a side, and not at all when its decoding
// would hold more than kHeadImageDecodeBytes (16 Mi pixels decoded whole, a
// progressive JPEG of some 10 colour megapixels) or read more than
// kHeadImageJpegPixels (a JPEG, which decodes scaled down).
inline constexpr int kHeadImageSide = 1024;
inline constexpr qint64 kHeadImageDecodeBytes = qint64(64) << 20;
inline constexpr qint64 kHeadImageJpegPixels = qint64(120) << 20;
// A decode that holds more than this, reads more pixels or goes through more
// blocks of a JPEG's scans takes long (up to seconds): head pictures decode
// it on a thread of its own, where it holds no other back.
inline constexpr qint64 kHeadImageQuickBytes = qint64(16) << 20;
inline constexpr qint64 kHeadImageQuickPixels = qint64(16) << 20;
inline constexpr std::uint64_t kHeadImageQuickScanBlocks = std::uint64_t(4) << 20;

enum class KXHeadImageDecode {
    Refused,  // none of the types, broken, or beyond the bounds
    Quick,
    Long
};
// What decoding `data` takes, from its header (and a JPEG's scans).
KXHeadImageDecode kxHeadImageDecodeOf(QByteArrayView data);

// The picture in `data` within those bounds; null when it does not decode,
// is none of the types, or lies beyond them.
QImage kxDecodeImage(QByteArrayView data);

// From now on no picture decodes (above). Once; the end of the process.
void kxStopImageDecoding();
bool kxImageDecodingStopped();

// The bytes of a picture as a decoder reads them: those of `inner` (opened
// for reading: a file, a buffer) until kxStopImageDecoding(), then a read
// error; for a JPEG a second start of image instead, as the JPEG decoder
// takes a read error for the end of the picture and would still give out the
// whole picture from what it read. Not a QBuffer, so that Qt's JPEG reader
// reads it a piece at a time, never all at once. Random access; reading only.
class KXPictureSource : public QIODevice {
public:
    KXPictureSource(std::unique_ptr<QIODevice> inner, KXPictureFormat format);
    ~KXPictureSource() override;

    // Opened without a buffer of its own (as a QBuffer is): every read
    // reaches `inner`.
    bool open(OpenMode mode) override;
    bool isSequential() const override { return false; }
    qint64 size() const override;
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::unique_ptr<QIODevice> m_inner;
    KXPictureFormat m_format;
};
