#pragma once

#include "xmpp/stream/iqhandler.h"
#include "xmpp/xml/jid.h"

#include <list>
#include <map>
#include <string>

namespace xmpp {

class ClientBase;
class DiscoHandler;
class DiscoNodeHandler;
class Stanza;

// Answers disco#info, disco#items and software-version queries about this
// entity, keeps the announced features and sends discovery queries to others.
// One per stream; the stream core creates and owns it.
class Disco : public IqHandler {
public:
    // parent may be null: then nothing is registered or sent.
    explicit Disco(ClientBase* parent);
    ~Disco() override;

    Disco(const Disco&) = delete;
    Disco& operator=(const Disco&) = delete;

    bool onIq(Stanza* stanza) override;
    bool onIqReply(Stanza* stanza, int context) override;

    // Features stay in announcement order; duplicates are kept.
    void announceFeature(const std::string& feature);
    // Announced features stay for the responder's life, so this does nothing.
    void withdrawFeature(const std::string& feature);

    void setSoftwareVersion(const std::string& name, const std::string& version, const std::string& os = std::string());
    void setClientIdentity(const std::string& category, const std::string& type);

    void addDiscoHandler(DiscoHandler* handler);
    void removeDiscoHandler(DiscoHandler* handler);
    // Drops every query still waiting for a reply on behalf of handler, so a
    // late reply reaches no one; an object that queried calls this before it
    // goes away.
    void forgetPendingQueries(DiscoHandler* handler);
    void attachNodeHandler(DiscoNodeHandler* handler, const std::string& node);
    void detachNodeHandler(DiscoNodeHandler* handler, const std::string& node);

    // An empty id asks the parent for a new one.
    void queryInfo(const JID& to, const std::string& node, DiscoHandler* handler, int context,
                   const std::string& id = std::string());
    void queryItems(const JID& to, const std::string& node, DiscoHandler* handler, int context,
                    const std::string& id = std::string());

    const std::list<std::string>& features() const { return m_features; }
    const std::string& versionName() const { return m_versionName; }
    const std::string& version() const { return m_version; }
    const std::string& os() const { return m_os; }
    const std::string& identityCategory() const { return m_identityCategory; }
    const std::string& identityType() const { return m_identityType; }

private:
    struct PendingQuery {
        DiscoHandler* handler = nullptr;
        int context = 0;
    };

    enum QueryKind { QueryInfo = 0, QueryItems = 1 };

    void sendQuery(const JID& to, const std::string& node, DiscoHandler* handler, int context, const std::string& id,
                   QueryKind kind);
    bool answerVersion(const Stanza* stanza);
    bool answerInfo(const Stanza* stanza);
    bool answerItems(const Stanza* stanza);
    std::string ownJid() const;

    ClientBase* m_parent;
    std::list<DiscoHandler*> m_discoHandlers;
    std::map<std::string, std::list<DiscoNodeHandler*>> m_nodeHandlers;
    std::map<std::string, PendingQuery> m_pending;
    std::list<std::string> m_features;
    std::string m_versionName;
    std::string m_version;
    std::string m_os;
    std::string m_identityCategory;
    std::string m_identityType;
};

}  // namespace xmpp
