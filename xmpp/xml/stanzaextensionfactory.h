#pragma once

namespace xmpp {

class StanzaExtension;
class Tag;

class StanzaExtensionFactory {
public:
    // The extension matching the element's name and "xmlns", owned by the
    // caller, or null (also for a null element). The element is only read.
    static StanzaExtension* create(const Tag* tag);
};

}  // namespace xmpp
