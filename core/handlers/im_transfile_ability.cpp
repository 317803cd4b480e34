#include "core/handlers/im_transfile_ability.h"

#include "core/bridge/xmpptoolkit.h"
#include "xmpp/xml/jid.h"
#include "xmpp/xml/tag.h"

im_transfile_ability::im_transfile_ability(std::weak_ptr<XmppClient> client) : m_client(std::move(client)) {}

im_transfile_ability::~im_transfile_ability() = default;

void im_transfile_ability::queryAbility(const std::string& peerJid) {
    const xmpp::JID peer(peerJid);
    if (peer.bare().empty() || !m_client.lock()) return;
    auto* iq = new xmpp::Tag("iq");
    iq->setAttribute("type", "set");
    iq->setAttribute("to", peer.bare() + "/vudaz2008");
    iq->setAttribute("id", XmppToolkit::instance()->newStanzaId());
    new xmpp::Tag(iq, "query", "xmlns", kNamespace);
    XmppToolkit::instance()->sendTag(iq);
}

bool im_transfile_ability::onIq(xmpp::Stanza*) { return false; }

bool im_transfile_ability::onIqReply(xmpp::Stanza*, int) { return false; }
