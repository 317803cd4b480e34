// Saves the whole screen of the display it runs on as FOLDER/NAME.png and
// prints "<path> <width>x<height> <pixels that are not black>" (the tests'
// display has a black root window, so the last number counts what windows
// drew). Exits 1 when nothing could be saved.
//
// The journeys take hundreds of these, so it stays small: the root window's
// pixels straight from the X server and a PNG written with zlib's fastest
// level and no row filters. No toolkit: linking one and starting it cost
// more than the capture itself, and a screenshot of flat colours packs
// nearly as well this way.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A pixel's 8-bit channel through the visual's mask.
unsigned screenCaptureChannel(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    return static_cast<unsigned>(((pixel & mask) >> shift) * 255 / (mask >> shift));
}

void screenCaptureBigEndian(std::vector<unsigned char>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(value >> shift));
}

// One PNG chunk: length, type, data, and the CRC of type and data.
void screenCaptureChunk(std::vector<unsigned char>& out, const char* type, const std::vector<unsigned char>& data) {
    screenCaptureBigEndian(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0L, out.data() + typeAt, static_cast<uInt>(out.size() - typeAt));
    screenCaptureBigEndian(out, static_cast<std::uint32_t>(crc));
}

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
    const int width = DisplayWidth(display, screen);
    const int height = DisplayHeight(display, screen);
    // (The server's shared memory would spare the socket's copies, but
    // attaching a fresh segment costs the server more than they do.)
    XImage* shot = XGetImage(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                             static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!shot) {
        std::fprintf(stderr, "no screen capture\n");
        XCloseDisplay(display);
        return 1;
    }

    // The rows as PNG wants them before compression: a filter byte (none),
    // then red, green and blue per pixel.
    const std::size_t rowBytes = 1 + 3 * static_cast<std::size_t>(width);
    std::vector<unsigned char> raw(rowBytes * static_cast<std::size_t>(height));
    // The server's own order when it is the machine's (as Xvfb's is):
    // words read straight, rather than through XGetPixel.
    const std::uint16_t probe = 1;
    const bool littleEndian = *reinterpret_cast<const unsigned char*>(&probe) == 1;
    const bool words = shot->bits_per_pixel == 32 && shot->byte_order == (littleEndian ? LSBFirst : MSBFirst);
    long long painted = 0;
    for (int y = 0; y < height; ++y) {
        unsigned char* row = raw.data() + rowBytes * static_cast<std::size_t>(y);
        *row++ = 0;
        const auto* line = reinterpret_cast<const std::uint32_t*>(shot->data + y * shot->bytes_per_line);
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = words ? line[x] : XGetPixel(shot, x, y);
            const unsigned red = screenCaptureChannel(pixel, shot->red_mask);
            const unsigned green = screenCaptureChannel(pixel, shot->green_mask);
            const unsigned blue = screenCaptureChannel(pixel, shot->blue_mask);
            *row++ = static_cast<unsigned char>(red);
            *row++ = static_cast<unsigned char>(green);
            *row++ = static_cast<unsigned char>(blue);
            if (red || green || blue) ++painted;
        }
    }
    XDestroyImage(shot);
    XCloseDisplay(display);

    std::vector<unsigned char> packed(compressBound(static_cast<uLong>(raw.size())));
    uLongf packedSize = static_cast<uLongf>(packed.size());
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_SPEED) != Z_OK) {
        std::fprintf(stderr, "cannot compress the capture\n");
        return 1;
    }
    packed.resize(packedSize);

    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<unsigned char> header;
    screenCaptureBigEndian(header, static_cast<std::uint32_t>(width));
    screenCaptureBigEndian(header, static_cast<std::uint32_t>(height));
    // 8 bits a channel, truecolour, deflate, adaptive filtering, no interlace.
    header.insert(header.end(), {8, 2, 0, 0, 0});
    screenCaptureChunk(png, "IHDR", header);
    screenCaptureChunk(png, "IDAT", packed);
    screenCaptureChunk(png, "IEND", {});

    const std::string path = std::string(argv[1]) + "/" + argv[2] + ".png";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    const bool written = file && std::fwrite(png.data(), 1, png.size(), file) == png.size();
    if (file && std::fclose(file) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    if (!written) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    std::printf("%s %dx%d %lld\n", path.c_str(), width, height, painted);
    return 0;
}
