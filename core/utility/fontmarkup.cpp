// The FontMarkup reader and writer, and the picture ids of a body.
//
// While the reader takes the tags out, it holds each "<<" pair of the text
// (an escaped "<") as one marker byte, a control character that the body
// does not contain, so that no text of the body can be mistaken for a pair.
// No XML text carries such a character (the serialiser writes U+FFFD for
// them), so for every received body the marker is "\x01"; only a body holding
// every candidate (made in this process) would have its "\x01" read as "<".
#include "core/utility/fontmarkup.h"

#include <boost/uuid/string_generator.hpp>

#include <cstddef>
#include <exception>
#include <string_view>

#include "core/utility/stringextensions.h"

namespace {

void removeEvery(std::string& text, std::string_view what) { replaceEvery(text, what, std::string_view()); }

// A control byte the body does not hold (TAB, LF and CR are not used).
char markerFor(const std::string& body) {
    bool present[0x20] = {};
    for (const char c : body) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) present[byte] = true;
    }
    for (char c = 1; c < 0x20; ++c) {
        if (c != '\t' && c != '\n' && c != '\r' && !present[static_cast<unsigned char>(c)]) return c;
    }
    return '\x01';
}

// The value of the first `open` tag: written between "<param>" and the first
// "</param>" at or after the tag. Found (and taken out of the text) when that
// "</param>" is there; a "</param>" that begins before the end of the opening
// tag plus "<param>" gives the empty value and takes nothing out. Then every
// `open` and `close` tag is removed.
bool takeValue(std::string& text, std::string_view open, std::string_view close, std::string& value) {
    bool found = false;
    const size_t tag = text.find(open);
    if (tag != std::string::npos) {
        const size_t end = text.find("</param>", tag);
        if (end != std::string::npos) {
            found = true;
            const size_t begin = tag + open.size() + std::string_view("<param>").size();
            if (end >= begin) {
                value.assign(text, begin, end - begin);
                text.erase(begin, end - begin);
            } else {
                value.clear();
            }
        }
    }
    removeEvery(text, open);
    removeEvery(text, close);
    return found;
}

// The letter of a tag pair, appended once when the opening tag occurs; every
// tag of the pair is removed.
void takeLetter(std::string& text, std::string_view open, std::string_view close, char letter, std::string& letters) {
    if (text.find(open) == std::string::npos) return;
    letters += letter;
    removeEvery(text, open);
    removeEvery(text, close);
}

}  // namespace

void parseFontMarkup(const std::string& body, std::string& face, std::string& style, std::string& decoration,
                     std::string& color, std::string& size, std::string& text) {
    if (body.empty()) return;
    // Worked on apart from the outputs: a caller may pass the body as one.
    const char marker = markerFor(body);
    const std::string_view markerText(&marker, 1);
    std::string plain = body;
    replaceEvery(plain, "<<", markerText);
    removeEvery(plain, "<Nofill>");
    removeEvery(plain, "</Nofill>");

    std::string faceValue, colorValue, sizeValue, styleLetters, decorationLetters;
    const bool hasFace = takeValue(plain, "<FontFamily>", "</FontFamily>", faceValue);
    const bool hasColor = takeValue(plain, "<Color>", "</Color>", colorValue);
    const bool hasSize = takeValue(plain, "<Size>", "</Size>", sizeValue);
    takeLetter(plain, "<Bold>", "</Bold>", 'B', styleLetters);
    takeLetter(plain, "<Italic>", "</Italic>", 'I', styleLetters);
    takeLetter(plain, "<Underline>", "</Underline>", 'U', decorationLetters);
    takeLetter(plain, "<Strike>", "</Strike>", 'T', decorationLetters);
    removeEvery(plain, "<param>");
    removeEvery(plain, "</param>");
    replaceEvery(plain, markerText, "<");

    // A value is given as written: its "<<" pairs stay pairs (the writer puts
    // values in unescaped).
    if (hasFace) {
        replaceEvery(faceValue, markerText, "<<");
        face = std::move(faceValue);
    }
    if (hasColor) {
        replaceEvery(colorValue, markerText, "<<");
        color = std::move(colorValue);
    }
    if (hasSize) {
        replaceEvery(sizeValue, markerText, "<<");
        size = std::move(sizeValue);
    }
    style += styleLetters;
    decoration += decorationLetters;
    text = std::move(plain);
}

void buildFontMarkup(const std::string& face, const std::string& style, const std::string& decoration,
                     const std::string& color, const std::string& size, std::string& text) {
    std::string body =
        "<FontFamily><param>" + face + "</param><Size><param>" + size + "</param><Color><param>" + color + "</param>";
    std::string escaped = text;
    escapeFontMarkup(escaped, true);
    body += escaped;
    body += "</Color></Size></FontFamily>";
    const auto wrap = [&body](const char* open, const char* close) { body = open + body + close; };
    if (style.find('B') != std::string::npos) wrap("<Bold>", "</Bold>");
    if (style.find('I') != std::string::npos) wrap("<Italic>", "</Italic>");
    if (decoration.find('U') != std::string::npos) wrap("<Underline>", "</Underline>");
    if (decoration.find('T') != std::string::npos) wrap("<Strike>", "</Strike>");
    wrap("<Nofill>", "</Nofill>");
    text = std::move(body);
}

void escapeFontMarkup(std::string& text, bool flag) {
    if (flag) replaceEvery(text, "<", "<<");
}

namespace {

// The byte length of the text's first `units` UTF-16 units, never cutting a
// character (one of four bytes counts two units).
size_t shownBytes(const std::string& text, size_t units) {
    size_t counted = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if ((byte & 0xC0) == 0x80) continue;
        counted += byte >= 0xF0 ? 2 : 1;
        if (counted > units) return at;
    }
    return text.size();
}

}  // namespace

void extractPictureIds(const std::string& text, std::vector<std::string>& ids) {
    constexpr size_t kIdLength = 36;  // 8-4-4-4-12 with four dashes
    constexpr size_t kBeforeDash = 8;
    // Only what the log shows: a body may be megabytes long.
    const std::string_view shown(text.data(), shownBytes(text, kPictureIdShownUnits));
    size_t taken = 0;
    size_t start = 0;
    while (taken < kMostPictureIds) {
        const size_t dash = shown.find('-', start);
        if (dash == std::string_view::npos || shown.size() - dash < kIdLength - kBeforeDash) return;
        if (dash < kBeforeDash) {
            start = dash + 1;
            continue;
        }
        const size_t begin = dash - kBeforeDash;
        // The other three dashes must be in place for the parser to accept a
        // text with a dash in the ninth place: a quick look saves it the
        // exception of most failures.
        const bool shaped = text[begin + 13] == '-' && text[begin + 18] == '-' && text[begin + 23] == '-';
        if (shaped) {
            std::string candidate = text.substr(begin, kIdLength);
            if (isUuidText(candidate)) {
                ids.push_back(std::move(candidate));
                ++taken;
                start = dash + kIdLength;
                continue;
            }
        }
        start = dash + 1;
    }
}

bool isUuidText(const std::string& text) {
    try {
        boost::uuids::string_generator()(text);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
