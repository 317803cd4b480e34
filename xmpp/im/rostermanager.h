#pragma once

#include "xmpp/im/privatexmlhandler.h"
#include "xmpp/im/rosteritem.h"
#include "xmpp/im/rosterlistener.h"
#include "xmpp/stream/iqhandler.h"
#include "xmpp/stream/presencehandler.h"
#include "xmpp/stream/subscriptionhandler.h"
#include "xmpp/xml/jid.h"

#include <memory>
#include <string>

namespace xmpp {

class ClientBase;
class PrivateXML;
class Stanza;
class Tag;

// Keeps the account's roster: asks for it at the end of login, applies the
// service's pushes, follows every contact resource's presence, handles
// subscription presences and reports all of it to one listener. Also keeps
// the roster delimiter in private storage.
//
// Runs on the thread that dispatches the stream's stanzas; no locks.
class RosterManager : public IqHandler, public PresenceHandler, public SubscriptionHandler, public PrivateXMLHandler {
public:
    // client may be null: then nothing is registered or sent and there is
    // neither an own item nor private storage.
    explicit RosterManager(ClientBase* client);
    ~RosterManager() override;

    RosterManager(const RosterManager&) = delete;
    RosterManager& operator=(const RosterManager&) = delete;

    void setListener(RosterListener* listener, bool answerSubscriptions);
    void removeListener();
    void setDeleteItems(bool deleteItems) { m_deleteItems = deleteItems; }
    // The next roster result is applied without finishing the login.
    void setSkipLoginFinish(bool skip) { m_skipLoginFinish = skip; }

    Roster& roster() { return m_roster; }
    RosterItem* getRosterItem(const JID& jid) const;
    // Copies the pointers, not the items.
    void setRoster(const Roster& roster);
    void clearRoster();
    // The account itself (null without a client); never part of the roster.
    const RosterItem* ownItem() const { return m_self.get(); }
    const std::string& delimiter() const { return m_delimiter; }

    // Sends the roster request; its result (once) finishes the login.
    void requestRoster(const std::string& version);
    void add(const JID& jid, const std::string& name, const RosterGroupList& groups);
    void removeContact(const JID& jid);
    void subscribe(const JID& jid, const std::string& name, const RosterGroupList& groups, const std::string& message);
    void requestSubscription(const JID& jid, const std::string& message);
    void unsubscribe(const JID& jid, const std::string& message);
    void cancelSubscription(const JID& jid, const std::string& message);
    void ackSubscription(const JID& jid, bool accept);
    // Sends one roster set per changed item.
    void synchronize();
    void setDelimiter(const std::string& delimiter);
    // Merges the listener's cached snapshot into the roster.
    void loadCachedRoster(bool notify);

    // Applies the items of the "query" child of element (a result, a push or
    // a stored document).
    void parseItems(const Tag* element, bool push);

    bool onIq(Stanza* stanza) override;
    bool onIqReply(Stanza* stanza, int context) override;
    void onPresence(Stanza* stanza) override;
    void onSubscription(Stanza* stanza) override;
    void onPrivateXML(const std::string& name, const Tag* element) override;
    void onPrivateXMLResult(const std::string& id, PrivateXMLResult result) override;

private:
    void addItem(const JID& jid, const std::string& name, const RosterGroupList& groups,
                 const std::string& subscription, bool ask, const Tag& element);
    void sendPresence(const std::string& type, const JID& to, const std::string& message, bool withFrom);
    void send(Tag* tag);
    // The answer to the pending roster request (result or error)?
    bool isRosterReply(const Stanza& stanza) const;
    bool handleRosterResult(Stanza* stanza);
    void handleRosterError(Stanza* stanza);
    // A push counts only from the account's own bare JID, its server, or
    // without a sender (the server on the account's behalf).
    bool pushAllowed(const Stanza& stanza) const;
    static void updateResource(RosterItem& item, const std::string& resource, PresenceShow show, const Stanza& stanza);

    RosterListener* m_listener = nullptr;
    Roster m_roster;
    ClientBase* m_parent;
    std::unique_ptr<PrivateXML> m_privateXML;
    std::unique_ptr<RosterItem> m_self;
    std::string m_delimiter;
    // The id of the roster request still waiting for its answer; empty when none.
    std::string m_rosterRequestId;
    bool m_answerSubscriptions = false;
    bool m_deleteItems = true;
    bool m_skipLoginFinish = false;
};

}  // namespace xmpp
