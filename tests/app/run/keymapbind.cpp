// Gives each character of its arguments (UTF-8) a key of its own in the
// display's keyboard map, on a key code the map leaves empty, unless some key
// already types it. xdotool types a character its keyboard lacks by mapping
// it onto a spare key, pressing it and taking the mapping back a moment
// later: a program that reads the key after that moment (kx on a loaded
// machine) finds nothing there and the character is lost. Bound here once,
// the character stays, and xdotool types it as any other key.
// Exits 1 when the display is not there or no empty key code is left.
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

// The code points of a UTF-8 text; a malformed byte stands for itself.
std::vector<std::uint32_t> keymapBindCodePoints(const std::string& text) {
    std::vector<std::uint32_t> points;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
        if (at + length > text.size()) length = 1;
        std::uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
        for (int i = 1; i < length; ++i) point = (point << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
        points.push_back(point);
        at += static_cast<std::size_t>(length);
    }
    return points;
}

// The key symbol of a code point: Latin-1 as itself, the rest by the
// Unicode form of key symbols.
KeySym keymapBindSymbol(std::uint32_t point) { return point < 0x100 ? point : 0x01000000 | point; }

}  // namespace

int main(int argc, char** argv) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    int minCode = 0, maxCode = 0;
    XDisplayKeycodes(display, &minCode, &maxCode);
    int perCode = 0;
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
    std::vector<bool> empty(static_cast<std::size_t>(maxCode - minCode + 1), false);
    for (int code = minCode; code <= maxCode; ++code) {
        bool none = true;
        for (int level = 0; level < perCode; ++level)
            if (map[(code - minCode) * perCode + level] != NoSymbol) none = false;
        empty[static_cast<std::size_t>(code - minCode)] = none;
    }
    XFree(map);
    // Taken from the top down, two left for xdotool's own spare key.
    auto left = std::count(empty.begin(), empty.end(), true);
    int next = maxCode;
    int status = 0;
    // This connection's lookups see the map as it was opened.
    std::set<KeySym> bound;
    for (int i = 1; i < argc && status == 0; ++i) {
        for (const std::uint32_t point : keymapBindCodePoints(argv[i])) {
            KeySym symbol = keymapBindSymbol(point);
            if (bound.count(symbol) || XKeysymToKeycode(display, symbol) != 0) continue;
            while (next >= minCode && !empty[static_cast<std::size_t>(next - minCode)]) --next;
            if (left <= 2) {
                std::fprintf(stderr, "no empty key code left for U+%04X\n", static_cast<unsigned>(point));
                status = 1;
                break;
            }
            KeySym both[2] = {symbol, symbol};
            XChangeKeyboardMapping(display, next, 2, both, 1);
            empty[static_cast<std::size_t>(next - minCode)] = false;
            --left;
            bound.insert(symbol);
        }
    }
    XSync(display, False);
    XCloseDisplay(display);
    return status;
}
