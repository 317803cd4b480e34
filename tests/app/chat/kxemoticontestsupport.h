#pragma once
// Emoticons on screen: where the emoticons and the letters beside them end,
// read from a painted picture of the chat log or the input. Emoticon pixels
// are the colourful ones (bubbles are pale, text is grey); letter pixels are
// dark grey ones away from the emoticons' columns. A line of letters without
// descenders ends on its baseline, so an emoticon standing on the baseline
// ends on the same row.
#include <QColor>
#include <QImage>

#include <algorithm>
#include <vector>

struct KXEmoticonTextLine {
    int emoticonTop = -1;
    int emoticonBottom = -1;
    // The row the letters within a few rows of the emoticons end on (their
    // baseline, for letters without descenders); -1 when there are none.
    int letterBottom = -1;
    // Emoticons told apart by the columns between them.
    int emoticonCount = 0;
};

inline bool kxEmoticonTestIsEmoticonPixel(const QColor& c) { return c.hsvSaturation() > 120 && c.value() > 120; }
inline bool kxEmoticonTestIsLetterPixel(const QColor& c) { return c.hsvSaturation() < 60 && c.value() < 110; }

// One entry per line holding emoticons, top to bottom.
inline std::vector<KXEmoticonTextLine> kxEmoticonTextLines(const QImage& painted) {
    const QImage image = painted.convertToFormat(QImage::Format_RGB32);
    const auto colourAt = [&](int x, int y) { return QColor::fromRgb(image.pixel(x, y)); };
    std::vector<bool> emoticonRow(std::size_t(image.height()), false);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width() && !emoticonRow[std::size_t(y)]; ++x)
            emoticonRow[std::size_t(y)] = kxEmoticonTestIsEmoticonPixel(colourAt(x, y));

    std::vector<KXEmoticonTextLine> lines;
    for (int y = 0; y < image.height(); ++y) {
        if (!emoticonRow[std::size_t(y)]) continue;
        // A line's emoticons span rows with gaps of at most three.
        KXEmoticonTextLine line;
        line.emoticonTop = line.emoticonBottom = y;
        for (int next = y + 1; next < image.height() && next <= line.emoticonBottom + 4; ++next)
            if (emoticonRow[std::size_t(next)]) line.emoticonBottom = next;
        y = line.emoticonBottom;

        std::vector<bool> column(std::size_t(image.width()), false);
        for (int row = line.emoticonTop; row <= line.emoticonBottom; ++row)
            for (int x = 0; x < image.width(); ++x)
                if (kxEmoticonTestIsEmoticonPixel(colourAt(x, row))) column[std::size_t(x)] = true;
        for (int x = 0; x < image.width(); ++x)
            if (column[std::size_t(x)] && (x == 0 || !column[std::size_t(x - 1)])) {
                // Runs closer than three columns are one emoticon.
                bool joined = false;
                for (int back = 2; back <= 3 && x - back >= 0; ++back) joined |= column[std::size_t(x - back)];
                if (!joined) ++line.emoticonCount;
            }
        // An emoticon's dark outline may stand a column or two beside its
        // colour.
        const auto nearEmoticon = [&](int x) {
            for (int at = std::max(0, x - 2); at <= std::min(image.width() - 1, x + 2); ++at)
                if (column[std::size_t(at)]) return true;
            return false;
        };
        // The lowest row with letter pixels in three columns or more: a
        // caret stands in one.
        const int from = std::max(0, line.emoticonTop - 6);
        const int to = std::min(image.height() - 1, line.emoticonBottom + 6);
        for (int row = to; row >= from && line.letterBottom < 0; --row) {
            int letterPixels = 0;
            for (int x = 0; x < image.width(); ++x)
                if (!nearEmoticon(x) && kxEmoticonTestIsLetterPixel(colourAt(x, row))) ++letterPixels;
            if (letterPixels >= 3) line.letterBottom = row;
        }
        lines.push_back(line);
    }
    return lines;
}
