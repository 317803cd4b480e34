#pragma once
// How much of a colleague's card and presence the contact nodes take: each
// text field the application shows is cut to its bound (at a character
// boundary, with "…" as the mark), the organisation paths to their count.
// A card comes from whoever holds the account; what the lists, headers and
// info views lay out on the main thread stays this small whatever it holds.
//
//   field        bytes   what
//   name         256     FN, the name shown everywhere
//   signature    1024    DESC of the card and the presence's signature
//   title        256     TITLE
//   department   512     each organisation path, at most 32 paths
//   phone        64      each of telephone, mobile and fax
//   uid          128     the card's uid attribute
//
// The card's photo is bounded where it is read (xmpp::VCard::kMaxPhotoBytes).
// Texts within their bound are returned unchanged.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace cardfieldbounds {

enum class Field { Name, Signature, Title, Department, Phone, Uid };

struct Bound {
    Field field;
    const char* name;
    std::size_t bytes;
};

// Every bound, in the order of the table above.
const std::vector<Bound>& table();
std::size_t bytesOf(Field field);
// The organisation paths a card may give.
constexpr std::size_t kMaxDepartments = 32;

// `text` within `field`'s bound: whole when it fits, else its longest
// prefix of whole characters that leaves room for the mark, then "…".
std::string bounded(Field field, std::string_view text);
// The same for a list of departments: the first kMaxDepartments, each bounded.
std::vector<std::string> boundedDepartments(std::vector<std::string> paths);

}  // namespace cardfieldbounds
