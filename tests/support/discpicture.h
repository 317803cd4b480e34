#pragma once
// Whether a picture was drawn as a disc, read from pixels: the drawn
// picture itself (a pixmap, whose clear parts are transparent) or a window
// or a screenshot (where something else shows around the picture).
//
//   drawnAsDisc(image, square, isPicture)   the picture at the centre of the
//                                           square and near the middle of each
//                                           side, not near its corners
//   pictureSquares(image, isPicture, side)  where pictures of a colour stand:
//                                           the bounds of each patch of
//                                           pixels of it at least `side`
//                                           across, largest first
//
// Header only and Qt-dependent (Qt Gui): only programs that link Qt include
// it.
#include <QColor>
#include <QImage>
#include <QRect>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

namespace kxtest {

using PixelTest = std::function<bool(const QColor&)>;

// Pixels within `tolerance` of `colour` in each of red, green and blue.
inline PixelTest nearColour(const QColor& colour, int tolerance = 24) {
    return [colour, tolerance](const QColor& pixel) {
        return std::abs(pixel.red() - colour.red()) <= tolerance &&
               std::abs(pixel.green() - colour.green()) <= tolerance &&
               std::abs(pixel.blue() - colour.blue()) <= tolerance;
    };
}

// Pixels that are all but opaque (a drawn pixmap's picture).
inline PixelTest opaque() {
    return [](const QColor& pixel) { return pixel.alpha() > 200; };
}

// A disc drawn in `square` shows the picture at the square's centre and a
// twentieth of its side in from the middle of each side; a tenth of the
// side in from both edges of each corner it shows something else, where a
// square whose corners are curved by an eighth of its side (or less) still
// shows the picture.
inline ::testing::AssertionResult drawnAsDisc(const QImage& image, const QRect& square, const PixelTest& isPicture) {
    if (square.width() < 20 || square.height() < 20 || !image.rect().contains(square))
        return ::testing::AssertionFailure() << "no picture square of 20 pixels or more in the image: " << square.x()
                                             << "," << square.y() << " " << square.width() << "x" << square.height();
    const double side = std::min(square.width(), square.height());
    const auto at = [&](double fx, double fy) {
        return QPoint(square.x() + int(fx * (square.width() - 1) + 0.5),
                      square.y() + int(fy * (square.height() - 1) + 0.5));
    };
    const auto describe = [&](const QPoint& p) {
        const QColor c = image.pixelColor(p);
        return std::to_string(p.x()) + "," + std::to_string(p.y()) + " rgba(" + std::to_string(c.red()) + "," +
               std::to_string(c.green()) + "," + std::to_string(c.blue()) + "," + std::to_string(c.alpha()) + ")";
    };
    const double in = 0.05, corner = 0.1;
    for (const QPoint& p : {at(0.5, 0.5), at(in, 0.5), at(1 - in, 0.5), at(0.5, in), at(0.5, 1 - in)})
        if (!isPicture(image.pixelColor(p)))
            return ::testing::AssertionFailure() << "no picture at " << describe(p) << " of a square of " << side;
    for (const QPoint& p :
         {at(corner, corner), at(1 - corner, corner), at(corner, 1 - corner), at(1 - corner, 1 - corner)})
        if (isPicture(image.pixelColor(p)))
            return ::testing::AssertionFailure() << "the picture reaches into a corner at " << describe(p)
                                                 << " of a square of " << side << ": not a disc";
    return ::testing::AssertionSuccess();
}

// The bounds of each patch of touching pixels (side by side or diagonally)
// for which `isPicture` holds, at least `side` across both ways, largest
// first.
inline std::vector<QRect> pictureSquares(const QImage& image, const PixelTest& isPicture, int side) {
    const int width = image.width(), height = image.height();
    std::vector<char> marked(std::size_t(width) * std::size_t(height), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) marked[std::size_t(y) * width + x] = isPicture(image.pixelColor(x, y)) ? 1 : 0;
    std::vector<QRect> found;
    std::vector<QPoint> stack;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (marked[std::size_t(y) * width + x] != 1) continue;
            QRect bounds(x, y, 1, 1);
            marked[std::size_t(y) * width + x] = 2;
            stack.push_back({x, y});
            while (!stack.empty()) {
                const QPoint p = stack.back();
                stack.pop_back();
                bounds = bounds.united(QRect(p, QSize(1, 1)));
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = p.x() + dx, ny = p.y() + dy;
                        if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
                        char& mark = marked[std::size_t(ny) * width + nx];
                        if (mark != 1) continue;
                        mark = 2;
                        stack.push_back({nx, ny});
                    }
            }
            if (bounds.width() >= side && bounds.height() >= side) found.push_back(bounds);
        }
    std::sort(found.begin(), found.end(),
              [](const QRect& a, const QRect& b) { return a.width() * a.height() > b.width() * b.height(); });
    return found;
}

}  // namespace kxtest
