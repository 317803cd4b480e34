// A received vCard element, as the parser would deliver it, read into a card
// and written back. A card that has been through the writer once reads and
// writes again to the same form (the first pass may drop parts the writer
// cannot express, such as a photo with a type but no data).
#include "xmpp/im/vcard.h"
#include "xmpp/xml/tag.h"
#include "xmpp/xml/tagparse.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

std::unique_ptr<xmpp::Tag> rewrite(const xmpp::Tag* tag) {
    return std::unique_ptr<xmpp::Tag>(xmpp::VCard(tag).toTag());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    xmpp::TagParse parse(input);

    std::unique_ptr<xmpp::Tag> first = rewrite(parse.tag());
    std::unique_ptr<xmpp::Tag> second = rewrite(first.get());
    std::unique_ptr<xmpp::Tag> third = rewrite(second.get());
    if (second->toXml() != third->toXml()) std::abort();
    return 0;
}
