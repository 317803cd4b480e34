/*
 * Passes roster events from the library to an XmppToolkit within the same call, and hands back the
 * toolkit's answer where one is asked for. Each forwarding method goes through target(), which
 * chooses the toolkit anew every time; the temporary pointer it returns lasts until the forwarded
 * call is over. The two snapshot methods are answered here and don't touch the toolkit.
 */
#include "core/adapters/irosterlistener.h"

#include <memory>

#include "core/bridge/xmpptoolkit.h"

IRosterListener::~IRosterListener() = default;

// The owner outlives its adapter; the process's toolkit is held for the call.
std::shared_ptr<XmppToolkit> IRosterListener::target() const {
    // The aliasing constructor pairs an empty shared_ptr with the raw owner, so the result has no
    // control block, counts no reference and deletes nothing. It therefore can't extend the
    // owner's life.
    return m_owner ? std::shared_ptr<XmppToolkit>(std::shared_ptr<XmppToolkit>(), m_owner) : XmppToolkit::instance();
}

void IRosterListener::onContactAdded(const xmpp::JID& jid) { target()->onContactAdded(jid); }
void IRosterListener::onContactSubscribed(const xmpp::JID& jid) { target()->onContactSubscribed(jid); }
void IRosterListener::onContactRemoved(const xmpp::JID& jid) { target()->onContactRemoved(jid); }
void IRosterListener::onContactUpdated(const xmpp::JID& jid) { target()->onContactUpdated(jid); }
void IRosterListener::onContactUnsubscribed(const xmpp::JID& jid) { target()->onContactUnsubscribed(jid); }

void IRosterListener::onRosterReceived(const xmpp::Roster& roster, const xmpp::RosterSnapshot& snapshot) {
    // Of the snapshot only the version goes on; its other contents are not forwarded.
    target()->handleRoster(roster, snapshot.version);
}

void IRosterListener::onContactPresence(const xmpp::RosterItem& item, const std::string& resource,
                                        xmpp::PresenceShow presence, const std::string& status,
                                        const std::string& priority, const std::string& version,
                                        const std::string& signature) {
    target()->handleRosterPresence(item, resource, presence, status, priority, version, signature);
}

void IRosterListener::onOwnPresence(const xmpp::RosterItem& item, const std::string& resource,
                                    xmpp::PresenceShow presence, const std::string& status) {
    target()->onOwnPresence(item, resource, presence, status);
}

bool IRosterListener::onSubscriptionRequest(const xmpp::JID& jid, const std::string& message) {
    return target()->onSubscriptionRequest(jid, message);
}

bool IRosterListener::onUnsubscriptionRequest(const xmpp::JID& jid, const std::string& message) {
    return target()->onUnsubscriptionRequest(jid, message);
}

void IRosterListener::onStrangerPresence(const xmpp::Stanza& stanza) { target()->onStrangerPresence(stanza); }
// The error stanza goes by address and still belongs to the caller.
void IRosterListener::onRosterRequestError(const xmpp::Stanza& stanza) { target()->restoreCachedRoster(&stanza); }

// Returns a value-initialised snapshot every time, whatever storeRoster() was given before.
xmpp::RosterSnapshot IRosterListener::cachedRoster() { return {}; }
void IRosterListener::storeRoster(const xmpp::RosterSnapshot&) {}

bool IRosterListener::approve(const void* argument) { return target()->approve(argument); }
