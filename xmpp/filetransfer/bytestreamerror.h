#pragma once
// The error answer both bytestream managers send:
// <iq type='error' to='…' id='…'><error code='…' type='…'><condition
// xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>, in that
// attribute order. The caller sends it (and may add children first).
#include <string>

#include "xmpp/xml/jid.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/tag.h"

namespace xmpp {

inline Tag* newBytestreamErrorIq(const JID& to, const std::string& id, const std::string& code, const std::string& type,
                                 const std::string& condition) {
    auto* iq = new Tag("iq");
    iq->setAttribute("type", "error");
    iq->setAttribute("to", to.full());
    iq->setAttribute("id", id);
    auto* error = new Tag(iq, "error", "code", code);
    error->setAttribute("type", type);
    new Tag(error, condition, "xmlns", NS_XMPP_STANZAS);
    return iq;
}

}  // namespace xmpp
