// A received vCard element, as the parser would deliver it, read into a card
// and written back. A card that has been through the writer once reads and
// writes again to the same form (the first pass may drop parts the writer
// cannot express, such as a photo with a type but no data). Its pictures
// stay within the reader's bound, and what a contact node takes of its
// texts within the card field bounds, cut at a character.
#include "core/utility/cardfieldbounds.h"
#include "platform/utf8.h"
#include "xmpp/im/vcard.h"
#include "xmpp/xml/tag.h"
#include "xmpp/xml/tagparse.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

std::unique_ptr<xmpp::Tag> rewrite(const xmpp::Tag* tag) {
    return std::unique_ptr<xmpp::Tag>(xmpp::VCard(tag).toTag());
}

// A text within its field's bound; whole characters when it came whole.
void checkBounded(cardfieldbounds::Field field, const std::string& text) {
    const std::string cut = cardfieldbounds::bounded(field, text);
    if (cut.size() > cardfieldbounds::bytesOf(field)) std::abort();
    if (platform::isValidUtf8(text) && !platform::isValidUtf8(cut)) std::abort();
}

void checkBounds(const xmpp::VCard& card) {
    using cardfieldbounds::Field;
    for (const xmpp::VCardPhoto* picture : {&card.photo(), &card.logo()})
        if (picture->binval.size() > xmpp::VCard::kMaxPhotoBytes + 2) std::abort();
    checkBounded(Field::Name, card.formattedName());
    checkBounded(Field::Signature, card.desc());
    checkBounded(Field::Title, card.title());
    checkBounded(Field::Uid, card.uidAttribute());
    for (const xmpp::VCardTelephone& phone : card.telephones()) checkBounded(Field::Phone, phone.number);
    const std::vector<std::string> paths(card.org().paths.begin(), card.org().paths.end());
    const std::vector<std::string> kept = cardfieldbounds::boundedDepartments(paths);
    if (kept.size() > cardfieldbounds::kMaxDepartments) std::abort();
    for (const std::string& path : kept)
        if (path.size() > cardfieldbounds::bytesOf(Field::Department)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    xmpp::TagParse parse(input);
    checkBounds(xmpp::VCard(parse.tag()));

    std::unique_ptr<xmpp::Tag> first = rewrite(parse.tag());
    std::unique_ptr<xmpp::Tag> second = rewrite(first.get());
    std::unique_ptr<xmpp::Tag> third = rewrite(second.get());
    if (second->toXml() != third->toXml()) std::abort();
    return 0;
}
