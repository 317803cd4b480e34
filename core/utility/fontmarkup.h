#pragma once
// The small tag markup other clients wrap message bodies in (font face, size,
// colour, bold, italic, underline, strike-through), and the picture ids a
// body names. Plain functions, no state, any thread.
#include <cstddef>
#include <string>
#include <vector>

// The part of a line the chat log shows, in UTF-16 units: picture ids are
// taken from it only, as a picture past it would never be shown.
inline constexpr std::size_t kPictureIdShownUnits = 20000;
// The most picture ids taken from one line. The service's own clients send
// at most 2000 characters, room for some 54 ids; a line naming more is not
// one a person wrote.
inline constexpr std::size_t kMostPictureIds = 100;

// Splits a received body into its settings and the plain text. The style and
// decoration letters are appended to, the other outputs replaced; an empty
// body leaves every output as it was.
void parseFontMarkup(const std::string& body, std::string& face, std::string& style, std::string& decoration,
                     std::string& color, std::string& size, std::string& text);
// Turns text into its canonical markup.
void buildFontMarkup(const std::string& face, const std::string& style, const std::string& decoration,
                     const std::string& color, const std::string& size, std::string& text);
// With the flag set, writes every "<" of the text as "<<".
void escapeFontMarkup(std::string& text, bool flag);
// Appends the picture ids (UUID texts) found in the text, in order: those
// that lie whole within its first kPictureIdShownUnits UTF-16 units, at most
// kMostPictureIds of them.
void extractPictureIds(const std::string& text, std::vector<std::string>& ids);
// True when the text is a UUID in its 8-4-4-4-12 form.
bool isUuidText(const std::string& text);
