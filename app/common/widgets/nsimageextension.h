#pragma once
// Preparing pictures for the windows: nine-part stretching (chat bubbles),
// loading, re-encoding, resizing and cutting (the capture views), greyscale
// copies (offline contacts) and two drawing effects. Every operation works
// on its arguments alone and returns a new image; a missing input gives a
// null result, never an error. The rounded head pictures are
// KXRoundedHeadImage's.
//
// Sizes are in pixels of the image (device pixel ratio 1), y downwards.
// Insets are top, left, bottom, right. Main thread (the drawing operations
// paint with the caller's painter and leave its state as they found it).
//
// Only stretchableImageWithSize, resizeTo and grayImage are used by the
// windows today; the others are kept with their own tests.
#include <QImage>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>
#include <QUrl>

class QPainter;

class NSImageExtension {
public:
    NSImageExtension() = delete;

    // The image at `size`: the four corners keep their size, the edges
    // stretch along one axis and the centre along both (scaled, not
    // repeated). Insets wider than the source or the target leave the
    // middle pieces empty. A null image or an empty size gives null.
    static QImage stretchableImageWithSize(const QImage& image, const QSize& size, const QMargins& insets);

    // The picture in a local file URL; null for anything else, no data or
    // data that is not a picture (nothing is fetched from the network).
    static QImage newImageFromURL(const QUrl& url);
    // The picture named `name` in resourceFolder(); null for a name that
    // leaves the folder (absolute, or with a ".." part).
    static QImage newImageFromResource(const QString& name);
    // The application's folder unless set (tests).
    static QString resourceFolder();
    static void setResourceFolder(const QString& folder);

    // The image written as JPEG with quality `factor` (0 to 1, clamped) and
    // read again: opaque, with the format's losses.
    static QImage imageCompressedByFactor(const QImage& image, float factor);
    // The whole image drawn into `size` (smoothly, over transparency).
    static QImage resizeTo(const QImage& image, const QSize& size);
    // Cuts of `image`: `size` at its top-left corner; `size` centred
    // (centred false: at the corner); `rect` (the part inside the image,
    // null when none is).
    static QImage crop(const QImage& image, const QSize& size);
    static QImage crop(const QImage& image, const QSize& size, bool centered);
    static QImage crop(const QImage& image, const QRect& rect);

    // An 8-bit greyscale copy of the image's size in device-independent
    // pixels (truncated), without transparency: transparent parts turn
    // black. Null for a null image.
    static QImage grayImage(const QImage& image);

    // Draws the image as an etched mark into `rect`: where the image is
    // opaque, a grey from 0.25 (top) to 0.5 (bottom) white with a shadow
    // along its top inside edge (blur 2 up to 32 pixels wide, else 4).
    static void drawEtchedInRect(QPainter& painter, const QImage& image, const QRectF& rect);
    // Darkens the inside edge of `rect` with a black shadow of blur 2.
    static void drawInnerShadow(QPainter& painter, const QRectF& rect);
};
