// The cleaning of received text on arbitrary bytes: what comes out is
// well-formed UTF-8 of XML characters, text that needed nothing is left byte
// for byte, a second cleaning changes nothing, every byte is kept or replaced
// (the output is never more than three bytes per input byte), and the
// serialiser writes the cleaned text as it is (it replaces the same bytes).
#include "xmpp/xml/tag.h"
#include "xmpp/xml/utf8.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);
    std::string text = in;
    const bool changed = xmpp::cleanXmlText(text);
    if (changed != (xmpp::firstUncleanXmlText(in) != in.size())) std::abort();
    if (!changed && text != in) std::abort();
    if (xmpp::firstUncleanXmlText(text) != text.size()) std::abort();
    if (text.size() > 3 * in.size()) std::abort();
    std::string again = text;
    if (xmpp::cleanXmlText(again) || again != text) std::abort();
    // The serialiser's replacement is the same: cleaned text is written as
    // the raw text is, apart from its escapes.
    xmpp::Tag raw("b", in), clean("b", text);
    if (raw.toXml() != clean.toXml()) std::abort();
    return 0;
}
