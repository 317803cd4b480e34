// Feeds arbitrary bytes (stanza texts) through the string crossings, the
// account-name conversions and the text helpers, and checks what they promise:
// decoded text is always valid UTF-8 and loses no byte, valid text survives
// the round trip, account names come back from their JIDs, trimming only
// removes from the ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/bridge/globalconfig.h"
#include "core/utility/processinfo.h"
#include "core/utility/stringbridges.h"
#include "core/utility/stringextensions.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string upToNul = bytes.substr(0, bytes.find('\0'));

    const std::string text = toNSString(bytes);
    check(toNSString(text) == text);  // the result is valid UTF-8
    check(text.size() >= upToNul.size());
    if (text.size() == upToNul.size()) check(text == upToNul);
    check(toStdString(platform::Value(text)) == text);
    check(toStringList(platform::Value(toNSArray({bytes, upToNul})))[0] == text);

    if (upToNul.find('#') == std::string::npos)
        check(GlobalConfig::jidToUser(GlobalConfig::userToJid(upToNul)) == upToNul);
    const std::string shortName = GlobalConfig::shortUserName(bytes);
    check(bytes.compare(0, shortName.size(), shortName) == 0);
    const std::string half = bytes.substr(0, size / 2);
    const std::string after = GlobalConfig::textAfter(bytes, half);
    check(after.size() <= bytes.size());

    const std::string trimmed = StringTrim::trimWhitespaceAndNewline(bytes);
    check(bytes.find(trimmed) != std::string::npos);
    check(StringTrim::trimWhitespaceAndNewline(trimmed) == trimmed);
    const std::string left = StringTrim::trimLeftWhitespace(bytes);
    check(bytes.size() >= left.size() && bytes.compare(bytes.size() - left.size(), left.size(), left) == 0);
    const auto set = StringTrim::CharacterSet::characterSetWithCharactersInString(half);
    check(bytes.find(StringTrim::trim(bytes, set)) != std::string::npos);
    (void)isContainsString(bytes, half);

    (void)ProcessInfo::parseOperatingSystemVersion(bytes);
    return 0;
}
