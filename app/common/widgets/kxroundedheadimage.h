#pragma once
// Head images as the windows show them: the picture scaled into a square
// with curved corners (the session and contact rows) or into a disc (the
// login photo, the saved-account picker, the cards), or, without a picture,
// a drawn stand-in (a coloured disc with the name's first letter, or a grey
// figure when there is no name).
#include <QImage>
#include <QPixmap>
#include <QString>

class KXRoundedHeadImage {
public:
    KXRoundedHeadImage() = delete;

    // Corner radius for a square of this side (an eighth of it).
    static qreal cornerRadius(int side);
    // The image scaled to side by side (both axes independently, as the
    // grid's cells do) with curved corners, at the device pixel ratio.
    // A null image gives a null pixmap.
    static QPixmap rounded(const QImage& image, int side, qreal devicePixelRatio = 1.0);
    // The picture's centred square scaled to side by side and clipped to a
    // disc with no border line (corners transparent), at the device pixel
    // ratio. A null image gives a null pixmap.
    static QPixmap disc(const QImage& image, int side, qreal devicePixelRatio = 1.0);
    // disc of the picture, or, for a null one, the stand-in of the name
    // clipped to the same disc.
    static QPixmap discOrPlaceholder(const QImage& image, const QString& name, int side, qreal devicePixelRatio = 1.0);
    // The stand-in: with a name, a disc in a colour taken from the name and
    // its first letter upper-cased; with an empty name, the default head.
    static QPixmap placeholder(const QString& name, int side, qreal devicePixelRatio = 1.0);
    // The name's first character, whole even when it is a surrogate pair;
    // empty for an empty name.
    static QString initialOf(const QString& name);

    // Head pictures at the picture's own size, of side W = the picture's
    // smaller side (a picture that is not square gives its centred square):
    // corners of radius 5; a disc (radius W / 2) with transparent corners;
    // the disc with a 1-pixel border in (33, 30, 39). A null picture gives
    // a null image.
    static QImage createRoundedImage(const QImage& image);
    static QImage createRoundedRectImageNOline(const QImage& image);
    static QImage createRoundedRectImage(const QImage& image);

    // The pixel image of a shown image, and back; null for null.
    static QImage nsImageToCGImageRef(const QPixmap& image);
    static QPixmap imageFromCGImageRef(const QImage& image);
};
