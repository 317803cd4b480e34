#include "core/adapters/ivcardhandler.h"

#include <memory>

#include "core/bridge/xmpptoolkit.h"

IVCardHandler::~IVCardHandler() = default;

// The owner outlives its adapter; the process's toolkit is held for the call.
std::shared_ptr<XmppToolkit> IVCardHandler::target() const {
    return m_owner ? std::shared_ptr<XmppToolkit>(std::shared_ptr<XmppToolkit>(), m_owner) : XmppToolkit::instance();
}

void IVCardHandler::onVCard(const xmpp::JID& jid, xmpp::VCard* card) {
    // The library hands the card over; the toolkit copies what it keeps.
    std::unique_ptr<xmpp::VCard> owned(card);
    target()->handleVCard(jid, owned.get());
}

void IVCardHandler::onVCardResult(std::int32_t context, const xmpp::JID& jid, std::int32_t error) {
    target()->handleVCardError(context, jid, error);
}
