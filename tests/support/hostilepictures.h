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
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>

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

// The zlib stream of `rows` equal rows of `row` bytes (filter byte included),
// repeated blocks of them deflated once.
inline std::string pngRepeatedRows(const std::string& row, std::uint64_t rows) {
    const std::uint64_t perBlock = std::max<std::uint64_t>(1, (std::uint64_t(1) << 20) / row.size());
    std::string block;
    for (std::uint64_t i = 0; i < perBlock && i < rows; ++i) block += row;
    const std::uint64_t blocks = rows / perBlock;
    std::string rest;
    for (std::uint64_t i = 0; i < rows % perBlock; ++i) rest += row;
    const std::string deflatedBlock = pngDeflateRaw(block, 9, Z_FULL_FLUSH);
    std::string stream("\x78\xda", 2);
    uLong adler = adler32(0, nullptr, 0);
    const uLong blockAdler = adler32(1, reinterpret_cast<const Bytef*>(block.data()), uInt(block.size()));
    for (std::uint64_t i = 0; i < blocks; ++i) {
        stream += deflatedBlock;
        adler = adler32_combine(adler, blockAdler, z_off_t(block.size()));
    }
    stream += pngDeflateRaw(rest, 9, Z_FINISH);
    adler = adler32_combine(adler, adler32(1, reinterpret_cast<const Bytef*>(rest.data()), uInt(rest.size())),
                            z_off_t(rest.size()));
    pngAppend32(stream, std::uint32_t(adler));
    return stream;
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

}  // namespace kxtest
