#include "core/handlers/im_transfile.h"

#include "core/bridge/xmppclient.h"

im_transfile::im_transfile(std::weak_ptr<XmppClient> client) : m_client(client.lock()) {
    if (m_client) m_profile = std::make_unique<xmpp::SIProfileFT>(m_client.get(), this);
}

im_transfile::~im_transfile() {
    // The profile and its managers leave the client's registries while the
    // client still exists.
    m_profile.reset();
}

void im_transfile::onFileOffer(const xmpp::SIFileOffer&) { ++m_fileOffers; }

void im_transfile::onFileOfferResult(const xmpp::JID&, const std::string&, std::int32_t, xmpp::Tag*, xmpp::Tag*) {}

void im_transfile::onTransferError(xmpp::Stanza*, const std::string&) {}

void im_transfile::onBytestreamReady(xmpp::SOCKS5Bytestream*) { ++m_bytestreams; }
