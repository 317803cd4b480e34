#pragma once

#include "xmpp/xml/stanzaextension.h"

#include <string>

namespace xmpp {

// Out-of-band data: "x" in "jabber:x:oob", or the iq form "query" in "jabber:iq:oob".
class OOB : public StanzaExtension {
public:
    // Valid exactly when url is not empty.
    OOB(const std::string& url, const std::string& desc, bool iqForm);
    // Valid when the element is one of the two forms and has a "url" child; the
    // description is read either way.
    explicit OOB(const Tag* element);

    Tag* tag() const override;

    const std::string& url() const { return m_url; }
    const std::string& desc() const { return m_desc; }
    bool iqForm() const { return m_iqForm; }
    bool valid() const { return m_valid; }

private:
    std::string m_url;
    std::string m_desc;
    bool m_iqForm = false;
    bool m_valid = false;
};

}  // namespace xmpp
