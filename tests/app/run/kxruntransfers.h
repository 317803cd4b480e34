#pragma once
// The transfer window's row buttons as a journey finds them on a capture of
// the window: by their colours.
#include <QImage>
#include <QPoint>

#include <vector>

namespace kxruntest {

// The pictures of the row buttons, as the transfer window draws them:
// "download" a blue disc, "upload" a green one, "cancel" a red one, "retry"
// an orange one, "finder" (show the file in its folder) a pale grey-blue
// one. The pale disc is told from the pale greys around it (a selected
// line, the progress bar's track, a separator, grey text's edges) by a
// closer match and its blue.
enum class TransferDisc { Download, Upload, Cancel, Retry, Finder };

inline bool isTransferDisc(QRgb pixel, TransferDisc disc) {
    const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
    auto near = [](int value, int wanted, int by = 28) { return value >= wanted - by && value <= wanted + by; };
    switch (disc) {
    case TransferDisc::Download: return near(r, 0x2f) && near(g, 0x7c) && near(b, 0xd6);
    case TransferDisc::Upload: return near(r, 0x2e) && near(g, 0xa8) && near(b, 0x5a);
    case TransferDisc::Cancel: return near(r, 0xd9) && near(g, 0x4a) && near(b, 0x3d);
    case TransferDisc::Retry: return near(r, 0xe0) && near(g, 0x7b) && near(b, 0x14);
    case TransferDisc::Finder: return near(r, 0xcf, 8) && near(g, 0xd6, 8) && near(b, 0xe1, 8);
    }
    return false;
}

// Where the transfer window's table starts below its toolbar, and the
// middle of the toolbar's items (window coordinates).
inline constexpr int kTransferTableTop = 62;
inline constexpr int kTransferToolbarItemY = 30;

// Whether the toolbar item at `x` is drawn highlighted: its list shown. The
// highlighted item draws its picture in the blue of the "download" disc on
// a pale blue ground; the other in grey.
inline bool transferItemHighlighted(const QImage& window, int x) {
    int blue = 0;
    for (int y = kTransferToolbarItemY - 14; y < kTransferToolbarItemY + 14; ++y)
        for (int across = x - 14; across < x + 14; ++across)
            if (window.valid(across, y) && isTransferDisc(window.pixel(across, y), TransferDisc::Download)) ++blue;
    return blue >= 20;
}

// The centres of the discs of one kind in the right half of the transfer
// window's table (the toolbar's own pictures are at its left), top to
// bottom: bands of lines holding the colour, as tall as a button (a
// progress bar's fill is a thin band and does not count).
inline std::vector<QPoint> transferDiscs(const QImage& window, TransferDisc disc, int tableTop) {
    std::vector<QPoint> found;
    int bandStart = -1;
    long sumX = 0, count = 0;
    for (int y = tableTop; y <= window.height(); ++y) {
        int lineCount = 0;
        long lineSum = 0;
        if (y < window.height())
            for (int x = window.width() / 2; x < window.width(); ++x)
                if (isTransferDisc(window.pixel(x, y), disc)) {
                    ++lineCount;
                    lineSum += x;
                }
        if (lineCount >= 2) {
            if (bandStart < 0) bandStart = y;
            sumX += lineSum;
            count += lineCount;
            continue;
        }
        if (bandStart >= 0 && y - bandStart >= 12)
            found.emplace_back(static_cast<int>(sumX / count), (bandStart + y) / 2);
        bandStart = -1;
        sumX = count = 0;
    }
    return found;
}

}  // namespace kxruntest
