// The element of a kept XML text, as the earlier message handler rebuilds
// a held-back line: any bytes give an element or nothing, without a fault.
// An element's own serialisation is read again too; it need not give an
// element back (the parser takes names that the serialiser writes as they
// are, such as one holding "&"), which the handler treats as a line that
// does not parse: it is dropped at the replay. Attribute values need not
// come back byte for byte either (control characters, white space).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/legacy/xmppmessagebase.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto tag = XmppMessageBase::tagFromXml(input);
    if (!tag) return 0;
    const std::string xml = tag->toXml();
    const auto again = XmppMessageBase::tagFromXml(xml);
    if (!again) return 0;
    // Handled as a held line would be.
    const xmpp::Stanza stanza(again.get());
    (void)stanza.attributeValue("seq_id");
    return 0;
}
