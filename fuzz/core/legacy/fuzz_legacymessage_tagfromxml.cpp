// The element of a kept XML text, as the earlier message handler rebuilds
// a held-back line: any bytes give an element or nothing, and an element's
// own serialisation gives an element again.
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
    if (!again) std::abort();
    // Handled as a held line would be.
    const xmpp::Stanza stanza(again.get());
    (void)stanza.attributeValue("seq_id");
    return 0;
}
