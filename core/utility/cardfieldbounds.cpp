// The bounds of a card's fields and the cut that keeps them.
#include "core/utility/cardfieldbounds.h"

namespace cardfieldbounds {

namespace {

constexpr std::string_view kMark = "\xE2\x80\xA6";  // "…"

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

const std::vector<Bound>& table() {
    static const std::vector<Bound> bounds = {
        {Field::Name, "name", 256},   {Field::Signature, "signature", 1024},
        {Field::Title, "title", 256}, {Field::Department, "department", 512},
        {Field::Phone, "phone", 64},  {Field::Uid, "uid", 128},
    };
    return bounds;
}

std::size_t bytesOf(Field field) {
    for (const Bound& bound : table())
        if (bound.field == field) return bound.bytes;
    return 0;
}

std::string bounded(Field field, std::string_view text) {
    const std::size_t limit = bytesOf(field);
    if (text.size() <= limit) return std::string(text);
    std::size_t cut = limit - kMark.size();
    // Back to the first byte of a character (at most three steps for UTF-8;
    // invalid text was replaced where it entered).
    for (int step = 0; step < 3 && cut > 0 && isContinuation(static_cast<unsigned char>(text[cut])); ++step) --cut;
    std::string out(text.substr(0, cut));
    out += kMark;
    return out;
}

std::vector<std::string> boundedDepartments(std::vector<std::string> paths) {
    if (paths.size() > kMaxDepartments) paths.resize(kMaxDepartments);
    for (std::string& path : paths)
        if (path.size() > bytesOf(Field::Department)) path = bounded(Field::Department, path);
    return paths;
}

}  // namespace cardfieldbounds
