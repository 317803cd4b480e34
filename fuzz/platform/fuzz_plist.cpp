// Reads arbitrary bytes as a property list (either format). What is accepted
// must write back and read again to the same bytes in the binary form (and in
// XML when it has an XML form), and must survive the keyed-archive decoder.
#include "platform/keyedarchiver.h"
#include "platform/propertylist.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// Decodes a few keys, so the archive decoder walks whatever the input holds
// under an object's entry. It keeps nothing: held references could form
// cycles, which a real class avoids with weak back links.
class AnyObject : public platform::Codable {
public:
    std::string codingClassName() const override { return "AnyObject"; }
    void encodeWithCoder(platform::KeyedArchiver&) const override {}
    void initWithCoder(platform::KeyedUnarchiver& coder) override {
        for (const char* key : {"name", "children", "parent", "extra"}) (void)coder.decode(key);
    }
};

// Byte-wise comparison through the writer: NaN-safe, unlike Value's ==.
void checkStable(const platform::Value& v, platform::PlistFormat format) {
    const auto first = platform::writePropertyList(v, format);
    if (!first) {
        // Only XML may lack a form (dates beyond four-digit years).
        check(format == platform::PlistFormat::Xml);
        return;
    }
    const auto back = platform::readPropertyList(*first);
    check(back.has_value());
    const auto second = platform::writePropertyList(*back, format);
    check(second && *second == *first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool registered = [] {
        platform::KeyedUnarchiver::registerClass("AnyObject", [] { return std::make_shared<AnyObject>(); });
        return true;
    }();
    (void)registered;

    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto value = platform::readPropertyList(bytes, &error);
    if (!value) {
        check(!error.empty());
        return 0;
    }
    checkStable(*value, platform::PlistFormat::Binary);
    checkStable(*value, platform::PlistFormat::Xml);
    (void)platform::KeyedUnarchiver::unarchiveObject(*value);
    return 0;
}
