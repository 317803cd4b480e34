#pragma once
// The small tag markup other clients wrap message bodies in (font face, size,
// colour, bold, italic, underline, strike-through), and the picture ids a
// body names. Plain functions, no state, any thread.
#include <string>
#include <vector>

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
// Appends every picture id (a UUID text) found in the text, in order.
void extractPictureIds(const std::string& text, std::vector<std::string>& ids);
// True when the text is a UUID in its 8-4-4-4-12 form.
bool isUuidText(const std::string& text);
