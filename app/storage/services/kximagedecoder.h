#pragma once
// Pictures in memory decoded by the reader their first bytes name. Qt's
// reader, given a format it builds in (PNG) or none, first asks every
// image-format plugin whether it reads it, loading them all with their
// libraries; a PNG, JPEG, GIF or BMP named here loads at most its own
// plugin. Anything else is left to Qt's detection. Any thread.
#include <QByteArrayView>
#include <QImage>

// The reader's name for the picture `data` starts ("png", "jpeg", "gif",
// "bmp"); empty when it is none of those.
QByteArray kxImageFormatOf(QByteArrayView data);

// The picture in `data`, at most 1024 pixels on a side (a larger one is
// decoded scaled down); null when it does not decode or holds more pixels
// than a head picture may (16 Mi, 120 Mi for JPEG), read from its header
// before any decoding.
QImage kxDecodeImage(QByteArrayView data);
