#pragma once
// Pictures a hostile or careless colleague sends, written quickly with zlib
// (never through QImage, which would have to hold them):
//  - kxtestCanvasPng: a PNG of any size, all black, one bit a pixel (or
//    8-bit RGB, which Qt's reader decodes row by row when asked for a
//    smaller size, past its allocation limit). Its rows are deflated once
//    in a block that is then repeated, so a 64,000 x 64,000 canvas (512 MB
//    of rows) is some 500 KB written in milliseconds (12 MB in RGB).
//  - kxtestNoisyPng: an RGB PNG of random pixels, stored without
//    compression: its file is as large as its pixels (3 bytes each).
//  - kxtestPaddedPng: a PNG with a private chunk of `padding` bytes before
//    its pixels (a file far larger than its picture).
//  - kxtestRowsPng: an RGB PNG whose rows a function fills, deflated as they
//    come (the rows are never held together); kxtestWidePng, a panorama of
//    gradients made with it.
//  - kxtestSolidPng: an RGB PNG of one colour, written as the canvas is;
//    kxtestSolidPngOf: one of any colour type, depth and interlace (Adam7's
//    passes), written the same way.
//  - kxtestIco: an ICO whose directory lists one entry of any side (16 x 16)
//    and holds any picture (a PNG of thousands of pixels a side).
//  - kxtestProgressiveJpeg: a progressive JPEG of one colour, written by hand
//    (no encoder holds its pixels): a first scan of the DC coefficients of
//    the three components, then a scan for each band of AC coefficients of
//    each component, every block's AC coefficients zero (runs of ends of
//    block). 10,954 x 10,954 pixels in 63 bands (190 scans) are some 0.7 MB,
//    which a decoder can only give out after holding the coefficients of
//    every block, 720 MB. `emptyScans` more scans follow, each the last band
//    of a component again, every block's coefficients left as they are (a
//    run of ends of block): a few bytes each, which the decoder still goes
//    through block by block (5,000 x 5,000 pixels in 100,000 of them, 4 MB,
//    kept a decoder busy for minutes).
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace kxtest {

inline void pngAppend32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((value >> shift) & 0xff));
}

inline void pngAppendChunk(std::string& out, const char* type, const std::string& data) {
    pngAppend32(out, std::uint32_t(data.size()));
    const std::size_t start = out.size();
    out.append(type, 4);
    out += data;
    pngAppend32(out,
                std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(out.data() + start), uInt(out.size() - start))));
}

// Raw deflate of `data` with the given flush (Z_FULL_FLUSH output ends on a
// byte and depends on nothing before it).
inline std::string pngDeflateRaw(const std::string& data, int level, int flush) {
    z_stream stream{};
    deflateInit2(&stream, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, uLong(data.size())) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, flush);
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    return out;
}

inline std::string pngHeader(std::uint32_t width, std::uint32_t height, int depth, int colour) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    pngAppend32(ihdr, width);
    pngAppend32(ihdr, height);
    ihdr += char(depth);
    ihdr += char(colour);
    ihdr += std::string(3, '\0');
    pngAppendChunk(png, "IHDR", ihdr);
    return png;
}

// Runs of equal rows: a row's bytes (filter byte included) and how many
// times it comes.
using PngRowRuns = std::vector<std::pair<std::string, std::uint64_t>>;

// The zlib stream of the rows of `runs` one after another, repeated blocks of
// each run's rows deflated once.
inline std::string pngRowRunsStream(const PngRowRuns& runs) {
    std::string stream("\x78\xda", 2);
    uLong adler = adler32(0, nullptr, 0);
    const auto add = [&](const std::string& bytes, std::uint64_t times) {
        if (bytes.empty() || times == 0) return;
        const std::string deflated = pngDeflateRaw(bytes, 9, Z_FULL_FLUSH);
        const uLong bytesAdler = adler32(1, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size()));
        for (std::uint64_t i = 0; i < times; ++i) {
            stream += deflated;
            adler = adler32_combine(adler, bytesAdler, z_off_t(bytes.size()));
        }
    };
    for (const auto& [row, rows] : runs) {
        const std::uint64_t perBlock = std::max<std::uint64_t>(1, (std::uint64_t(1) << 20) / row.size());
        std::string block;
        for (std::uint64_t i = 0; i < perBlock && i < rows; ++i) block += row;
        add(block, rows / perBlock);
        std::string rest;
        for (std::uint64_t i = 0; i < rows % perBlock; ++i) rest += row;
        add(rest, 1);
    }
    stream += pngDeflateRaw(std::string(), 9, Z_FINISH);
    pngAppend32(stream, std::uint32_t(adler));
    return stream;
}

// The zlib stream of `rows` equal rows of `row` bytes (filter byte included).
inline std::string pngRepeatedRows(const std::string& row, std::uint64_t rows) {
    return pngRowRunsStream({{row, rows}});
}

inline std::string pngWithData(std::string png, const std::string& zlibStream) {
    // Chunks of at most 1 MiB.
    for (std::size_t at = 0; at < zlibStream.size(); at += std::size_t(1) << 20)
        pngAppendChunk(png, "IDAT", zlibStream.substr(at, std::size_t(1) << 20));
    pngAppendChunk(png, "IEND", std::string());
    return png;
}

inline std::string kxtestCanvasPng(std::uint32_t width, std::uint32_t height, bool rgb = false) {
    const std::string row = std::string(1, '\0') + std::string(rgb ? std::size_t(width) * 3 : (width + 7) / 8, '\0');
    return pngWithData(pngHeader(width, height, rgb ? 8 : 1, rgb ? 2 : 0), pngRepeatedRows(row, height));
}

inline std::string kxtestNoisyPng(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 40) {
    std::mt19937 random(seed);
    std::string rows;
    rows.reserve(std::size_t(height) * (1 + std::size_t(width) * 3));
    for (std::uint32_t y = 0; y < height; ++y) {
        rows += '\0';
        for (std::uint32_t x = 0; x < width * 3; x += 4) {
            const std::uint32_t value = random();
            for (std::uint32_t i = 0; i < 4 && x + i < width * 3; ++i) rows += char((value >> (8 * i)) & 0xff);
        }
    }
    // Stored blocks, wrapped in a zlib stream.
    std::string stream("\x78\x01", 2);
    stream += pngDeflateRaw(rows, 0, Z_FINISH);
    pngAppend32(stream, std::uint32_t(adler32(1, reinterpret_cast<const Bytef*>(rows.data()), uInt(rows.size()))));
    return pngWithData(pngHeader(width, height, 8, 2), stream);
}

inline std::string kxtestPaddedPng(std::uint32_t width, std::uint32_t height, std::size_t padding) {
    std::string png = pngHeader(width, height, 1, 0);
    pngAppendChunk(png, "kxPd", std::string(padding, '\0'));
    const std::string row = std::string(1, '\0') + std::string((width + 7) / 8, '\0');
    const std::string withData = pngWithData(std::string(), pngRepeatedRows(row, height));
    return png + withData;
}

// An 8-bit RGB PNG of `width` x `height` pixels: `fill` writes row y's
// pixels (3 bytes each) into `rgb`, deflated at `level` row by row.
inline std::string kxtestRowsPng(std::uint32_t width, std::uint32_t height, int level,
                                 const std::function<void(std::uint32_t y, unsigned char* rgb)>& fill) {
    z_stream stream{};
    deflateInit(&stream, level);
    std::string row(1 + std::size_t(width) * 3, '\0'), zlibStream;
    unsigned char out[1 << 16];
    const auto pump = [&](int flush) {
        int status = Z_OK;
        do {
            stream.next_out = out;
            stream.avail_out = sizeof out;
            status = deflate(&stream, flush);
            zlibStream.append(reinterpret_cast<const char*>(out), sizeof out - stream.avail_out);
        } while (stream.avail_out == 0 || (flush == Z_FINISH && status == Z_OK));
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        fill(y, reinterpret_cast<unsigned char*>(row.data()) + 1);
        stream.next_in = reinterpret_cast<Bytef*>(row.data());
        stream.avail_in = uInt(row.size());
        pump(Z_NO_FLUSH);
    }
    pump(Z_FINISH);
    deflateEnd(&stream);
    return pngWithData(pngHeader(width, height, 8, 2), zlibStream);
}

// A camera's panorama: gradients across and down, quickly deflated.
inline std::string kxtestWidePng(std::uint32_t width, std::uint32_t height) {
    return kxtestRowsPng(width, height, 1, [width](std::uint32_t y, unsigned char* rgb) {
        for (std::uint32_t x = 0; x < width; ++x) {
            rgb[3 * x] = static_cast<unsigned char>(x / 120);
            rgb[3 * x + 1] = static_cast<unsigned char>(y / 8);
            rgb[3 * x + 2] = 160;
        }
    });
}

inline std::string kxtestSolidPng(std::uint32_t width, std::uint32_t height, unsigned char red, unsigned char green,
                                  unsigned char blue) {
    std::string row(1 + std::size_t(width) * 3, '\0');
    for (std::size_t x = 0; x < width; ++x) {
        row[1 + 3 * x] = char(red);
        row[2 + 3 * x] = char(green);
        row[3 + 3 * x] = char(blue);
    }
    return pngWithData(pngHeader(width, height, 8, 2), pngRepeatedRows(row, height));
}

// A PNG of one colour in any of the format's types: `colour` 0 (grey), 2
// (RGB), 3 (a palette of the one colour), 4 (grey and alpha) or 6 (RGBA), at
// `depth` bits a sample (below 8: grey and palette only, the pixels all
// zero), the samples taken from `rgba` (8-bit values, grey from red); its
// rows in Adam7's seven passes when `interlaced`, the order a decoder can
// give out only once it has the whole picture.
inline std::string kxtestSolidPngOf(std::uint32_t width, std::uint32_t height, int depth, int colour, bool interlaced,
                                    const unsigned char (&rgba)[4]) {
    const int channels = colour == 6 ? 4 : colour == 2 ? 3 : colour == 4 ? 2 : 1;
    std::string pixel;
    for (int c = 0; c < channels && depth >= 8; ++c) {
        const unsigned char sample = colour == 3 ? 0 : colour == 4 && c == 1 ? rgba[3] : rgba[c];
        for (int byte = 0; byte < depth / 8; ++byte) pixel += char(sample);
    }
    const auto row = [&](std::uint64_t pixels) {
        if (depth < 8) return std::string(1 + (pixels * std::uint64_t(depth) + 7) / 8, '\0');
        std::string bytes(1, '\0');
        for (std::uint64_t x = 0; x < pixels; ++x) bytes += pixel;
        return bytes;
    };
    PngRowRuns runs;
    if (!interlaced) {
        runs.push_back({row(width), height});
    } else {
        // Each pass: its first column and row, and its steps across and down.
        static const std::uint32_t passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                   {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto& [x0, y0, dx, dy] : passes) {
            const std::uint64_t across = width > x0 ? (width - x0 + dx - 1) / dx : 0;
            const std::uint64_t down = height > y0 ? (height - y0 + dy - 1) / dy : 0;
            if (across != 0 && down != 0) runs.push_back({row(across), down});
        }
    }
    std::string png = pngHeader(width, height, depth, colour);
    // The interlace method, the last byte of IHDR, and its checksum again.
    if (interlaced) {
        png[28] = '\1';
        const std::uint32_t crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17));
        png.resize(29);
        pngAppend32(png, crc);
    }
    if (colour == 3) pngAppendChunk(png, "PLTE", std::string{char(rgba[0]), char(rgba[1]), char(rgba[2])});
    return pngWithData(png, pngRowRunsStream(runs));
}

// An ICO of one entry whose directory lists `listedSide` pixels a side (1 to
// 256; 256 is written as 0) and which holds `picture` (a PNG, or a bitmap's
// header and pixels).
inline std::string kxtestIco(std::uint32_t listedSide, const std::string& picture) {
    const auto le16 = [](std::uint32_t v) { return std::string{char(v & 0xff), char((v >> 8) & 0xff)}; };
    const auto le32 = [&](std::uint32_t v) { return le16(v & 0xffff) + le16(v >> 16); };
    const char side = char(listedSide >= 256 ? 0 : listedSide);
    return le16(0) + le16(1) + le16(1) +                               // reserved, icon, one entry
           std::string{side, side, '\0', '\0'} + le16(1) + le16(32) +  // sides, colours, planes, bits
           le32(std::uint32_t(picture.size())) + le32(22) + picture;
}

// Writes Huffman codes and raw bits into a JPEG's entropy-coded data, a 0xff
// byte followed by a 0x00 as the format wants.
class KXTestJpegBits {
public:
    explicit KXTestJpegBits(std::string& out) : m_out(out) {}
    void put(std::uint32_t bits, int count) {
        for (int i = count - 1; i >= 0; --i) {
            m_byte = std::uint8_t(m_byte << 1 | ((bits >> i) & 1));
            if (++m_filled == 8) flushByte();
        }
    }
    // Pads the last byte with ones.
    void finish() {
        while (m_filled != 0) put(1, 1);
    }

private:
    void flushByte() {
        m_out += char(m_byte);
        if (m_byte == 0xff) m_out += '\0';
        m_byte = 0;
        m_filled = 0;
    }
    std::string& m_out;
    std::uint8_t m_byte = 0;
    int m_filled = 0;
};

inline std::string kxtestProgressiveJpeg(std::uint32_t width, std::uint32_t height, unsigned char red,
                                         unsigned char green, unsigned char blue, int bands = 63,
                                         std::uint64_t emptyScans = 0) {
    const auto be16 = [](std::uint32_t v) { return std::string{char((v >> 8) & 0xff), char(v & 0xff)}; };
    const auto segment = [&](std::uint8_t marker, const std::string& payload) {
        return std::string{char(0xff), char(marker)} + be16(std::uint32_t(payload.size() + 2)) + payload;
    };
    std::string jpeg("\xff\xd8", 2);
    jpeg += segment(0xe0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
    jpeg += segment(0xdb, std::string(1, '\0') + std::string(64, '\x01'));  // every step 1
    // Three components, none subsampled.
    jpeg += segment(0xc2, std::string(1, '\x08') + be16(height) + be16(width) + "\x03" +
                              std::string("\x01\x11\0\x02\x11\0\x03\x11\0", 9));
    // DC: category 0 is the code 0, categories 1 to 11 five bits each.
    jpeg += segment(0xc4, std::string("\x00\x01\x00\x00\x00\x0b", 6) + std::string(11, '\0') +
                              std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b", 12));
    // AC: the runs of ends of block EOB0 to EOB14, four bits each (EOBn is n).
    std::string runs;
    for (int n = 0; n <= 14; ++n) runs += char(n << 4);
    jpeg += segment(0xc4, std::string("\x10\x00\x00\x00\x0f", 5) + std::string(12, '\0') + runs);

    // One colour: each component's DC coefficient is 8 x (value - 128).
    const double r = red, g = green, b = blue;
    const int values[3] = {int(0.299 * r + 0.587 * g + 0.114 * b + 0.5),
                           int(128 - 0.168736 * r - 0.331264 * g + 0.5 * b + 0.5),
                           int(128 + 0.5 * r - 0.418688 * g - 0.081312 * b + 0.5)};
    const std::uint64_t blocks = std::uint64_t((width + 7) / 8) * ((height + 7) / 8);

    jpeg += segment(0xda, std::string("\x03\x01\x00\x02\x00\x03\x00\x00\x00\x00", 10));
    {
        KXTestJpegBits bits(jpeg);
        for (const int value : values) {
            // The first block's difference from 0; each later one's is 0.
            const int dc = 8 * (std::clamp(value, 0, 255) - 128);
            int category = 0;
            for (int magnitude = dc < 0 ? -dc : dc; magnitude != 0; magnitude >>= 1) ++category;
            if (category == 0) {
                bits.put(0, 1);
            } else {
                bits.put(0x10 + std::uint32_t(category) - 1, 5);
                bits.put(std::uint32_t(dc > 0 ? dc : dc + (1 << category) - 1), category);
            }
        }
        // The other blocks of every component, interleaved: category 0.
        for (std::uint64_t block = 1; block < blocks; ++block) bits.put(0, 3);
        bits.finish();
    }
    // A scan of one band of a component: runs of ends of block over every
    // block.
    const auto bandScan = [&](int component, int first, int last) {
        jpeg += segment(0xda, std::string{'\x01', char(component), '\0', char(first), char(last), '\0'});
        KXTestJpegBits bits(jpeg);
        for (std::uint64_t left = blocks; left != 0;) {
            const std::uint32_t run = std::uint32_t(std::min<std::uint64_t>(left, 32767));
            int n = 0;
            while ((run >> (n + 1)) != 0) ++n;
            bits.put(std::uint32_t(n), 4);
            bits.put(run - (1u << n), n);
            left -= run;
        }
        bits.finish();
    };
    for (int component = 1; component <= 3; ++component)
        for (int band = 0; band < bands; ++band) bandScan(component, 1 + band * 63 / bands, (band + 1) * 63 / bands);
    if (emptyScans != 0) {
        // Each the same few bytes: written once, then repeated.
        const std::size_t start = jpeg.size();
        bandScan(1, 1 + (bands - 1) * 63 / bands, 63);
        const std::string one = jpeg.substr(start);
        jpeg.reserve(jpeg.size() + one.size() * emptyScans + 2);
        for (std::uint64_t scan = 1; scan < emptyScans; ++scan) jpeg += one;
    }
    return jpeg + "\xff\xd9";
}

}  // namespace kxtest
