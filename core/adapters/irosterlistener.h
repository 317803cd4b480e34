#pragma once
// The roster adapter: every roster event goes to the toolkit that owns the
// adapter (the process's toolkit when it has no owner). The roster snapshot
// pair is answered here: nothing is cached or stored by the library.
#include <memory>

#include "core/adapters/ihandler.h"
#include "xmpp/im/rosterlistener.h"

class XmppToolkit;

class IRosterListener : public xmpp::RosterListener, public IHandler {
public:
    // owner: the toolkit to forward to, or null for XmppToolkit::instance().
    explicit IRosterListener(XmppToolkit* owner = nullptr) : m_owner(owner) {}
    ~IRosterListener() override;

    void onContactAdded(const xmpp::JID& jid) override;
    void onContactSubscribed(const xmpp::JID& jid) override;
    void onContactRemoved(const xmpp::JID& jid) override;
    void onContactUpdated(const xmpp::JID& jid) override;
    void onContactUnsubscribed(const xmpp::JID& jid) override;
    void onRosterReceived(const xmpp::Roster& roster, const xmpp::RosterSnapshot& snapshot) override;
    void onContactPresence(const xmpp::RosterItem& item, const std::string& resource, xmpp::PresenceShow presence,
                           const std::string& status, const std::string& priority, const std::string& version,
                           const std::string& signature) override;
    void onOwnPresence(const xmpp::RosterItem& item, const std::string& resource, xmpp::PresenceShow presence,
                       const std::string& status) override;
    bool onSubscriptionRequest(const xmpp::JID& jid, const std::string& message) override;
    bool onUnsubscriptionRequest(const xmpp::JID& jid, const std::string& message) override;
    void onStrangerPresence(const xmpp::Stanza& stanza) override;
    void onRosterRequestError(const xmpp::Stanza& stanza) override;
    xmpp::RosterSnapshot cachedRoster() override;
    void storeRoster(const xmpp::RosterSnapshot& snapshot) override;

    virtual bool approve(const void* argument);

private:
    std::shared_ptr<XmppToolkit> target() const;

    XmppToolkit* m_owner;
};
