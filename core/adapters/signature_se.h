#pragma once
// The presence extension that carries the user's signature:
// <x xmlns="jabber:x:signature">signature</x>.
#include <string>

#include "xmpp/xml/stanzaextension.h"

class signature_se : public xmpp::StanzaExtension {
public:
    explicit signature_se(std::string signature);
    ~signature_se() override;

    const std::string& signature() const { return m_signature; }
    // A new element, owned by the caller.
    xmpp::Tag* toTag() const;
    xmpp::Tag* tag() const override { return toTag(); }

private:
    std::string m_signature;
};
