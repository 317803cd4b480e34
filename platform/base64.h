#pragma once
// Base64 with the standard alphabet and "=" padding, the one codec of the
// tree: the XMPP library's payloads, the property lists' data, the ciphers'
// texts and the stores' enciphered bodies all go through it.
//
// Encoding never inserts line breaks. Each reader of Base64 keeps the reading
// its texts need (Base64Reading); they agree on every well-formed text and
// differ on white space, padding and characters outside the alphabet.
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// An empty input gives an empty text.
std::string base64Encode(std::string_view bytes);
// The same appended to `out`; a long text may be encoded piece by piece when
// every piece but the last is a multiple of three bytes long.
void base64Append(std::string& out, std::string_view bytes);

enum class Base64Reading {
    // Nothing but a well-formed text: no white space, a length that is a
    // multiple of four, "=" only as the last one or two characters; anything
    // else is refused.
    Strict,
    // Text wrapped in lines: space, tab, CR and LF are skipped; the padding
    // may be left out, but once a "=" has come only "=" may follow.
    Wrapped,
    // Texts written by earlier versions of the stores: space, tab, CR, LF,
    // VT and FF are skipped and "=" is ignored wherever it stands.
    Lenient,
    // Never refuses (what a peer sends is decoded as far as it goes): space,
    // tab, CR and LF are skipped; a "=" in the third or fourth place of a
    // group of four ends the data and nothing after it is read; any other
    // character outside the alphabet, "=" in the first two places included,
    // counts as the value 255 within its group.
    Tolerant,
};

// The bytes of a Base64 text; nullopt when the reading refuses it. Under every
// reading a final group of two or three characters gives one or two bytes
// (their spare low bits are not looked at); a lone final character is refused,
// except by Tolerant, which drops it.
std::optional<std::string> base64Decode(std::string_view text, Base64Reading reading = Base64Reading::Strict);

}  // namespace platform
