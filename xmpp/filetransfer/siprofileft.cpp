/*
 * Joins an SI manager, a SOCKS5 bytestream manager and one owner into a file-transfer endpoint. A
 * file offer arrives from the SI manager, is flattened into a SIFileOffer and left to the owner to
 * answer. Bytestream requests are accepted without asking the owner, who gets the ready stream
 * through onBytestreamReady whichever side started it. Managers passed in are borrowed and must
 * outlive the profile, while those made here are deleted with it.
 */
#include "xmpp/filetransfer/siprofileft.h"

#include "xmpp/filetransfer/socks5bytestreammanager.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

namespace xmpp {

SIProfileFT::SIProfileFT(ClientBase* client, SIProfileFTHandler* handler, SIManager* manager,
                         SOCKS5BytestreamManager* bytestreamManager)
    : m_client(client), m_manager(manager), m_handler(handler), m_bytestreamManager(bytestreamManager) {
    if (!m_manager) {
        m_manager = new SIManager(m_client, true);
        m_ownsManager = true;
    }
    m_manager->registerProfile(NS_SI_FILE_TRANSFER, this);
    if (!m_bytestreamManager) {
        // Only a manager made here is given this object as its handler. A borrowed one is not told
        // about the profile, so its events arrive only if the caller connects the two.
        m_bytestreamManager = new SOCKS5BytestreamManager(m_client, this);
        m_ownsBytestreamManager = true;
    }
}

SIProfileFT::~SIProfileFT() {
    // Comes before any deletion, because it needs the manager alive and a borrowed manager would
    // otherwise keep a pointer to this object.
    m_manager->removeProfile(NS_SI_FILE_TRANSFER);
    if (m_ownsManager) delete m_manager;
    if (m_ownsBytestreamManager) delete m_bytestreamManager;
}

// The id is that of the offer's iq, SIFileOffer::id, and not its sid.
void SIProfileFT::declineOffer(const JID& to, const std::string& id, int32_t reason, const std::string& text) {
    if (m_manager) m_manager->declineSI(to, id, reason, text);
}

void SIProfileFT::disposeBytestream(SOCKS5Bytestream* bytestream) {
    if (m_bytestreamManager && bytestream) m_bytestreamManager->disposeBytestream(bytestream);
}

void SIProfileFT::setStreamHosts(const StreamHostList& hosts) {
    if (m_bytestreamManager) m_bytestreamManager->setStreamHosts(hosts);
}

void SIProfileFT::addStreamHost(const JID& jid, const std::string& host, int port) {
    if (m_bytestreamManager) m_bytestreamManager->addStreamHost(jid, host, port);
}

void SIProfileFT::onSIRequest(const JID& from, const std::string& id, const std::string& profile, Tag* si,
                              Tag* profileChild, Tag* feature) {
    (void)feature;
    // An offer is passed on only if it has its file element and there is an owner to receive it.
    if (profile != NS_SI_FILE_TRANSFER || !profileChild || !si || !m_handler) return;
    SIFileOffer offer;
    offer.from = from;
    offer.id = id;
    offer.sid = si->attributeValue("id");
    offer.mimeType = si->attributeValue("mime-type");
    offer.name = profileChild->attributeValue("name");
    // Size, like the range values below, stays the peer's text; the owner has to parse and check
    // it.
    offer.size = profileChild->attributeValue("size");
    offer.hash = profileChild->attributeValue("hash");
    offer.date = profileChild->attributeValue("date");
    if (Tag* desc = profileChild->childNamed("desc")) offer.desc = desc->text();
    if (Tag* sdp = profileChild->childNamed("sdp")) offer.sdp = sdp->text();
    if (Tag* range = profileChild->childNamed("range")) {
        // Set apart from the values, so that a range element without offset or length can be told
        // from no range at all.
        offer.hasRange = true;
        offer.rangeOffset = range->attributeValue("offset");
        offer.rangeLength = range->attributeValue("length");
    }
    // Read, and left unanswered unless the owner answers it.
    m_handler->onFileOffer(offer);
}

// Required because SIHandler declares it pure virtual.
void SIProfileFT::onSIResult(const JID&, const std::string&, Tag*, Tag*, Tag*) {}

// Uses the same owner callback as onBytestreamError, so a refused offer and a failed bytestream
// look alike apart from the stanza and sid.
void SIProfileFT::onSIError(Stanza* stanza, const std::string& sid) {
    if (m_handler) m_handler->onTransferError(stanza, sid);
}

void SIProfileFT::onBytestreamRequest(const std::string& sid, const JID&) {
    if (m_bytestreamManager) m_bytestreamManager->acceptBytestream(sid);
}

void SIProfileFT::onIncomingBytestream(SOCKS5Bytestream* bytestream) {
    if (m_handler) m_handler->onBytestreamReady(bytestream);
}

void SIProfileFT::onOutgoingBytestream(SOCKS5Bytestream* bytestream) {
    if (m_handler) m_handler->onBytestreamReady(bytestream);
}

void SIProfileFT::onBytestreamError(Stanza* stanza, const std::string& sid) {
    if (m_handler) m_handler->onTransferError(stanza, sid);
}

}  // namespace xmpp
