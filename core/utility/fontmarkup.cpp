// Placeholder until the markup reader lands: bodies pass through as plain text.
#include "core/utility/fontmarkup.h"

void parseFontMarkup(const std::string& body, std::string&, std::string&, std::string&, std::string&, std::string&,
                     std::string& text) {
    if (!body.empty()) text = body;
}
void buildFontMarkup(const std::string&, const std::string&, const std::string&, const std::string&,
                     const std::string&, std::string&) {}
void escapeFontMarkup(std::string&, bool) {}
void extractPictureIds(const std::string&, std::vector<std::string>&) {}
bool isUuidText(const std::string&) { return false; }
