// XmppMessage: FontMarkup (writing, reading, the escaping under both), the
// body and offline-file elements, and the picture-id scan of a plain text.
#include <string_view>

#include "core/bridge/kxcoremanager.h"
#include "core/handlers/offlinefileattributes.h"
#include "core/legacy/xmppmessage.h"
#include "xmpp/xml/tag.h"

namespace {

// The markers whose values the reader takes, in the order it takes them.
struct XmppMessageMarkupValue {
    const char* marker;
    const char* closer;
};
// The order is tied to the outputs array in decodeFontMarkup: colour, size, face. Changing one
// without the other would put values into the wrong strings.
constexpr XmppMessageMarkupValue kXmppMessageMarkupValues[] = {
    {"<Color>", "</Color>"}, {"<Size>", "</Size>"}, {"<FontFamily>", "</FontFamily>"}};
constexpr std::string_view kXmppMessageParam = "<param>";
constexpr std::string_view kXmppMessageParamEnd = "</param>";

}  // namespace

void XmppMessage::replaceAll(std::string& text, const std::string& needle, const std::string& replacement) {
    // An empty needle matches everywhere without using up any text, so with a non-empty
    // replacement the loop below would never end.
    if (text.empty() || needle.empty() || needle == replacement) return;
    std::string::size_type position = 0;
    while (position < text.size()) {
        const auto found = text.find(needle, position);
        if (found == std::string::npos) break;
        text.replace(found, needle.size(), replacement);
        position = found + replacement.size();  // the inserted text is not searched again
    }
}

// Works in place, and unescaping removes exactly one layer: "&amp;lt;" becomes "&lt;", not "<",
// because the output is not scanned again.
void XmppMessage::escapeText(std::string& text, bool escape) {
    // One pass each way; the result is that of replacing "&" first when
    // escaping and "&amp;" last when unescaping.
    if (text.empty()) return;
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    if (escape) {
        for (const char c : text) {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\'': out += "&apos;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
            }
        }
    } else {
        static constexpr struct {
            std::string_view entity;
            char c;
        } kEntities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}, {"&quot;", '"'}, {"&amp;", '&'}};
        const std::string_view in(text);
        std::size_t i = 0;
        while (i < in.size()) {
            const auto amp = in.find('&', i);
            if (amp == std::string_view::npos) {
                out.append(in.substr(i));
                break;
            }
            out.append(in.substr(i, amp - i));
            bool matched = false;
            for (const auto& e : kEntities) {
                // substr stops at the end of the text, so a cut-off entity such as "&am" simply
                // fails to match.
                if (in.substr(amp, e.entity.size()) == e.entity) {
                    out += e.c;
                    i = amp + e.entity.size();
                    matched = true;
                    break;
                }
            }
            // A bare "&" or an entity outside the table, such as "&nbsp;", is kept as it stands.
            // Moving on by one character keeps the loop advancing.
            if (!matched) {
                out += '&';
                i = amp + 1;
            }
        }
    }
    text.swap(out);
}

// Wraps the text in nested markers, with Nofill outermost and Color innermost. Face, size and
// colour are each written as a "<param>" value directly after their marker, which is where
// decodeFontMarkup looks for them.
void XmppMessage::encodeFontMarkup(const std::string& text, const std::string& face, const std::string& style,
                                   const std::string& decoration, const std::string& color, const std::string& size,
                                   std::string& output) {
    // Output stays as it was; makeBody relies on this to notice an empty text.
    if (text.empty()) return;
    // Each flag is a capital letter found anywhere in its string, so style "BI" gives bold and
    // italic. decodeFontMarkup returns the same letters.
    const bool bold = style.find('B') != std::string::npos;
    const bool italic = style.find('I') != std::string::npos;
    const bool underline = decoration.find('U') != std::string::npos;
    const bool strike = decoration.find('T') != std::string::npos;

    std::string out;
    out.reserve(text.size() + face.size() + size.size() + color.size() + 200);
    out += "<Nofill>";
    if (strike) out += "<Strike>";
    if (underline) out += "<Underline>";
    if (italic) out += "<Italic>";
    if (bold) out += "<Bold>";
    out +=
        "<FontFamily><param>" + face + "</param><Size><param>" + size + "</param><Color><param>" + color + "</param>";
    out += text;
    out += "</Color></Size></FontFamily>";
    // Closed in the reverse order of opening, to keep the markers properly nested.
    if (bold) out += "</Bold>";
    if (italic) out += "</Italic>";
    if (underline) out += "</Underline>";
    if (strike) out += "</Strike>";
    out += "</Nofill>";
    // Written as it is: the stanza's serialiser escapes the body once, which
    // is the form the live reader and the peers' readers take apart. (A body
    // escaped here as well would reach them with its markers as text.)
    output = std::move(out);
}

// Takes the markup apart and leaves the plain text. Colour, size and face are set only if a value
// is found, while style and decoration are appended to, so the caller should pass them in empty.
// An empty body changes nothing.
void XmppMessage::decodeFontMarkup(const std::string& body, std::string& face, std::string& style,
                                   std::string& decoration, std::string& color, std::string& size, std::string& text) {
    if (body.empty()) return;
    std::string plain = body;
    // One layer of escaping is removed first, so a body whose markers arrive as "&lt;Bold&gt;" is
    // read like one with plain markers.
    escapeText(plain, false);
    replaceAll(plain, "<Nofill>", "");
    replaceAll(plain, "</Nofill>", "");

    // Same order as kXmppMessageMarkupValues, which the loop reads by the same index.
    std::string* const outputs[] = {&color, &size, &face};
    for (std::size_t k = 0; k < 3; ++k) {
        const std::string marker = kXmppMessageMarkupValues[k].marker;
        const auto at = plain.find(marker);
        if (at != std::string::npos) {
            const auto end = plain.find(kXmppMessageParamEnd, at);
            // With "<Size><param>12</param>" at 0, start is 6 + 7 = 13 and end is 15, giving "12".
            // The erase then begins at 6 and takes 17 characters, the value with both its param
            // markers.
            const auto start = at + marker.size() + kXmppMessageParam.size();
            // A "</param>" that closes before the value could start leaves no value.
            if (end != std::string::npos && end >= start) {
                *outputs[k] = plain.substr(start, end - start);
                // The value goes with its "<param>" and "</param>".
                plain.erase(start - kXmppMessageParam.size(),
                            end + kXmppMessageParamEnd.size() - (start - kXmppMessageParam.size()));
            }
        }
        // Runs whether or not a value was found, so the markers never show up in the text. It must
        // follow the extraction, which finds the value by its marker.
        replaceAll(plain, marker, "");
        replaceAll(plain, kXmppMessageMarkupValues[k].closer, "");
    }
    if (plain.empty()) {
        text.clear();
        return;
    }

    static constexpr struct {
        const char* open;
        const char* close;
        char letter;
        bool isStyle;
    } kLetters[] = {{"<Bold>", "</Bold>", 'B', true},
                    {"<Italic>", "</Italic>", 'I', true},
                    {"<Underline>", "</Underline>", 'U', false},
                    {"<Strike>", "</Strike>", 'T', false}};
    // One opening marker anywhere sets the letter for the whole text, once, however often it
    // occurs. A closing marker without an opening one stays as text.
    for (const auto& l : kLetters) {
        if (plain.find(l.open) == std::string::npos) continue;
        (l.isStyle ? style : decoration) += l.letter;
        replaceAll(plain, l.open, "");
        replaceAll(plain, l.close, "");
    }
    // Clears param markers left where no value was taken. Doing this earlier would remove what the
    // value loop searches for.
    replaceAll(plain, std::string(kXmppMessageParam), "");
    replaceAll(plain, std::string(kXmppMessageParamEnd), "");
    text = std::move(plain);
}

// ---- elements ------------------------------------------------------------------

std::unique_ptr<xmpp::Tag> XmppMessage::makeBody(const FontRecord& font) {
    std::string body;
    // Without both face and size the text goes out unmarked, and style, decoration and colour are
    // not sent. One of the two is enough for full markup, with kDefaultColor standing in for an
    // empty colour.
    if (font.face.empty() && font.size.empty()) {
        body = font.text;
    } else {
        encodeFontMarkup(font.text, font.face, font.style, font.decoration,
                         font.color.empty() ? std::string(kDefaultColor) : font.color, font.size, body);
    }
    // Reached empty when the text is empty, with or without a font, so the body element always has
    // at least one character.
    if (body.empty()) body.push_back(' ');  // not `= " "`: g++ 12 warns falsely there
    return std::make_unique<xmpp::Tag>("body", body);
}

// False only for a null out. The braces fill FontRecord by position, so the arguments must keep
// the order of its fields.
bool XmppMessage::makeBody(const std::string& text, const std::string& face, const std::string& style,
                           const std::string& decoration, const std::string& color, const std::string& size,
                           std::unique_ptr<xmpp::Tag>* out) {
    if (!out) return false;
    *out = makeBody(FontRecord{text, face, style, decoration, color, size});
    return true;
}

// Only the object is required here; with an empty one the record is left unchanged. The other
// fields are checked when the element is made.
bool XmppMessage::setOfflineFileRecord(OfflineFileRecord& record, const std::string& object,
                                       const std::string& filename, const std::string& filesize,
                                       const std::string& datalen, const std::string& address,
                                       const std::string& filedomain, const std::string& fileport,
                                       const std::string& fileversion, const std::string& filetype) {
    if (object.empty()) return false;
    record.object = object;
    record.filename = filename;
    record.filesize = filesize;
    record.datalen = datalen;
    record.address = address;
    record.filedomain = filedomain;
    record.fileport = fileport;
    record.fileversion = fileversion;
    record.filetype = filetype;
    return true;
}

// Returns null if any of the seven listed fields is empty. The file version and file type may be
// empty.
std::unique_ptr<xmpp::Tag> XmppMessage::makeOfflineFileElement(const OfflineFileRecord& file) {
    for (const std::string* required :
         {&file.object, &file.filename, &file.filesize, &file.datalen, &file.address, &file.filedomain, &file.fileport})
        if (required->empty()) return nullptr;
    auto element = std::make_unique<xmpp::Tag>("offlinefile", "keepdata");
    setOfflineFileAttributes(*element, file);
    return element;
}

bool XmppMessage::makeOfflineFileElement(const std::string& object, const std::string& filename,
                                         const std::string& filesize, const std::string& datalen,
                                         const std::string& address, const std::string& filedomain,
                                         const std::string& fileport, const std::string& fileversion,
                                         const std::string& filetype, std::unique_ptr<xmpp::Tag>* out) {
    if (!out) return false;
    OfflineFileRecord file;
    // The result need not be tested: an empty object leaves the new record empty, and
    // makeOfflineFileElement then returns null. On failure *out keeps its old content.
    setOfflineFileRecord(file, object, filename, filesize, datalen, address, filedomain, fileport, fileversion,
                         filetype);
    auto element = makeOfflineFileElement(file);
    if (!element) return false;
    *out = std::move(element);
    return true;
}

// Treats each hyphen as the possible first one of a 36-character UUID, which has eight characters
// before it. Ids are appended in text order, repeats included, and the vector is not cleared
// first.
void XmppMessage::scanPictureIds(const std::string& text, std::vector<std::string>& ids) {
    std::size_t position = 0;
    while (position < text.size()) {
        const auto d = text.find('-', position);
        if (d == std::string::npos) break;
        // 8 characters before the hyphen and 28 from it onward make 36. In "my-photo" the hyphen
        // at 2 has too few before it, so the search moves on to the next one.
        if (d < 8 || text.size() - d < 28) {
            position = d + 1;
            continue;
        }
        std::string candidate = text.substr(d - 8, 36);
        if (candidate.size() == 36 && KXCoreManager::stringIsGenerateUUID(candidate)) {
            ids.push_back(std::move(candidate));
            // The id ends at d + 27, so the first hyphen of a following id can be no earlier than
            // d + 36; starting at d + 29 misses none.
            position = d + 29;
        } else {
            position = d + 1;
        }
    }
}
