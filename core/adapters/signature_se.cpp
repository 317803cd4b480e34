/*
 * Holds the signature text, moved in at construction, and builds a separate XML element from it on
 * every toTag() call.
 */
#include "core/adapters/signature_se.h"

#include <utility>

#include "xmpp/xml/tag.h"

signature_se::signature_se(std::string signature)
    : StanzaExtension(xmpp::ExtSignature), m_signature(std::move(signature)) {}

signature_se::~signature_se() = default;

xmpp::Tag* signature_se::toTag() const {
    auto* tag = new xmpp::Tag("x", "xmlns", "jabber:x:signature");
    tag->setText(m_signature);
    return tag;
}
