#pragma once
// Head pictures and application icons in memory, decoded within a head
// picture's bounds. Any picture a colleague uploads becomes their head
// picture, so the bounds hold what the decoder will really hold, read from
// the picture's own header before anything is decoded (kxpictureheader.h):
// an ICO's directory may list 16 x 16 and hold a PNG of 6,000 x 6,000, a
// progressive JPEG keeps its coefficients of the whole picture whatever the
// size it is decoded at. Only the types a head picture arrives as are decoded
// (PNG, JPEG, GIF, BMP, ICO, told by their bytes), each by its own decoder:
// Qt's detection would reach decoders whose sizes no header here checks.
// Any thread.
#include <QByteArrayView>
#include <QImage>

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

// The picture in `data` within those bounds; null when it does not decode,
// is none of the types, or lies beyond them.
QImage kxDecodeImage(QByteArrayView data);
