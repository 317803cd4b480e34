// Saves the whole screen of the display it runs on as FOLDER/NAME.png and
// prints "<path> <width>x<height> <pixels that are not black>" (the tests'
// display has a black root window, so the last number counts what windows
// drew). Exits 1 when nothing could be saved.
//
// The journeys take hundreds of these, so it stays small: no toolkit (linking
// one and starting it cost more than the capture itself), the root window's
// pixels asked of the X server a band of rows at a time into one buffer, and
// a PNG written as it is compressed (zlib's fastest level, no row filters: a
// screenshot of flat colours packs nearly as well). Holding the whole screen
// two or three times over, as pixels, as rows and as compressed bytes, cost
// more in fresh pages than the compression did.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Rows asked of the server at a time.
constexpr int kScreenCaptureBand = 32;
// Compressed bytes per IDAT chunk.
constexpr std::size_t kScreenCaptureChunk = 64 * 1024;

// One channel of the visual: where its mask lies, worked out once.
struct ScreenCaptureChannel {
    unsigned long mask = 0;
    int shift = 0;
    unsigned long top = 0;  // the channel's largest value

    explicit ScreenCaptureChannel(unsigned long channelMask) : mask(channelMask) {
        if (!mask) return;
        while (!((mask >> shift) & 1)) ++shift;
        top = mask >> shift;
    }
    // A pixel's 8-bit value of this channel.
    unsigned of(unsigned long pixel) const {
        return top ? static_cast<unsigned>(((pixel & mask) >> shift) * 255 / top) : 0;
    }
};

// A PNG file written a chunk at a time.
class ScreenCapturePng {
public:
    explicit ScreenCapturePng(const std::string& path) : m_file(std::fopen(path.c_str(), "wb")) {
        static const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        write(signature, sizeof signature);
    }
    ~ScreenCapturePng() {
        if (m_file) std::fclose(m_file);
    }
    ScreenCapturePng(const ScreenCapturePng&) = delete;
    ScreenCapturePng& operator=(const ScreenCapturePng&) = delete;

    // One chunk: length, type, data, and the CRC of type and data.
    void chunk(const char* type, const unsigned char* data, std::size_t size) {
        unsigned char length[4];
        bigEndian(length, static_cast<std::uint32_t>(size));
        write(length, 4);
        write(type, 4);
        write(data, size);
        uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type), 4);
        // (zlib takes no data as asking for the initial value.)
        if (size > 0) crc = crc32(crc, data, static_cast<uInt>(size));
        unsigned char sum[4];
        bigEndian(sum, static_cast<std::uint32_t>(crc));
        write(sum, 4);
    }
    // Whether every byte reached the file.
    bool close() {
        if (!m_file) return false;
        const bool closed = std::fclose(m_file) == 0;
        m_file = nullptr;
        return closed && m_good;
    }

    static void bigEndian(unsigned char* out, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
    }

private:
    void write(const void* data, std::size_t size) {
        m_good = m_good && m_file && std::fwrite(data, 1, size, m_file) == size;
    }

    std::FILE* m_file;
    bool m_good = true;
};

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FOLDER NAME\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const int width = DisplayWidth(display, screen);
    const int height = DisplayHeight(display, screen);
    // A band of the screen, filled again for each band (XGetSubImage).
    // (The server's shared memory would spare the socket's copies, but
    // attaching a fresh segment costs the server more than they do.)
    XImage* band = XGetImage(display, root, 0, 0, static_cast<unsigned>(width),
                             static_cast<unsigned>(std::min(kScreenCaptureBand, height)), AllPlanes, ZPixmap);
    if (!band) {
        std::fprintf(stderr, "no screen capture\n");
        XCloseDisplay(display);
        return 1;
    }
    // The server's own order when it is the machine's (as Xvfb's is):
    // words read straight, rather than through XGetPixel.
    const std::uint16_t probe = 1;
    const bool littleEndian = *reinterpret_cast<const unsigned char*>(&probe) == 1;
    const bool words = band->bits_per_pixel == 32 && band->byte_order == (littleEndian ? LSBFirst : MSBFirst);

    const std::string path = std::string(argv[1]) + "/" + argv[2] + ".png";
    ScreenCapturePng png(path);
    unsigned char header[13];
    ScreenCapturePng::bigEndian(header, static_cast<std::uint32_t>(width));
    ScreenCapturePng::bigEndian(header + 4, static_cast<std::uint32_t>(height));
    // 8 bits a channel, truecolour, deflate, adaptive filtering, no interlace.
    const unsigned char format[] = {8, 2, 0, 0, 0};
    std::copy(format, format + 5, header + 8);
    png.chunk("IHDR", header, sizeof header);

    z_stream stream{};
    if (deflateInit(&stream, Z_BEST_SPEED) != Z_OK) {
        std::fprintf(stderr, "cannot compress the capture\n");
        return 1;
    }
    const std::unique_ptr<unsigned char[]> packed(new unsigned char[kScreenCaptureChunk]);
    stream.next_out = packed.get();
    stream.avail_out = kScreenCaptureChunk;
    // Compresses `size` bytes (none: the end), writing each full chunk.
    const auto pack = [&](unsigned char* data, std::size_t size, int flush) {
        stream.next_in = data;
        stream.avail_in = static_cast<uInt>(size);
        for (;;) {
            const int result = deflate(&stream, flush);
            if (stream.avail_out == 0 || (flush == Z_FINISH && result == Z_STREAM_END)) {
                png.chunk("IDAT", packed.get(), kScreenCaptureChunk - stream.avail_out);
                stream.next_out = packed.get();
                stream.avail_out = kScreenCaptureChunk;
            }
            if (flush == Z_FINISH ? result == Z_STREAM_END : stream.avail_in == 0 && stream.avail_out > 0) return;
            if (result == Z_STREAM_ERROR) return;
        }
    };

    // A row as PNG wants it before compression: a filter byte (none), then
    // red, green and blue per pixel.
    std::vector<unsigned char> row(1 + 3 * static_cast<std::size_t>(width));
    const ScreenCaptureChannel redChannel(band->red_mask), greenChannel(band->green_mask), blueChannel(band->blue_mask);
    long long painted = 0;
    bool grabbed = true;
    for (int top = 0; top < height && grabbed; top += kScreenCaptureBand) {
        const int rows = std::min(kScreenCaptureBand, height - top);
        if (top > 0)
            grabbed = XGetSubImage(display, root, 0, top, static_cast<unsigned>(width), static_cast<unsigned>(rows),
                                   AllPlanes, ZPixmap, band, 0, 0) != nullptr;
        for (int y = 0; y < rows && grabbed; ++y) {
            unsigned char* out = row.data();
            *out++ = 0;
            const auto* line = reinterpret_cast<const std::uint32_t*>(band->data + y * band->bytes_per_line);
            for (int x = 0; x < width; ++x) {
                const unsigned long pixel = words ? line[x] : XGetPixel(band, x, y);
                const unsigned red = redChannel.of(pixel);
                const unsigned green = greenChannel.of(pixel);
                const unsigned blue = blueChannel.of(pixel);
                *out++ = static_cast<unsigned char>(red);
                *out++ = static_cast<unsigned char>(green);
                *out++ = static_cast<unsigned char>(blue);
                if (red || green || blue) ++painted;
            }
            pack(row.data(), row.size(), Z_NO_FLUSH);
        }
    }
    XDestroyImage(band);
    XCloseDisplay(display);
    pack(nullptr, 0, Z_FINISH);
    deflateEnd(&stream);
    png.chunk("IEND", nullptr, 0);
    if (!grabbed) {
        std::fprintf(stderr, "no screen capture\n");
        return 1;
    }
    if (!png.close()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    std::printf("%s %dx%d %lld\n", path.c_str(), width, height, painted);
    return 0;
}
