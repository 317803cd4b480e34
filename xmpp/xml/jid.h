#pragma once

#include <string>

namespace xmpp {

// Per-part preparation hooks. They return their input unchanged; they exist so
// that every place that would normalise a part goes through one function.
std::string prepareNode(const std::string& node);
std::string prepareDomain(const std::string& domain);
std::string prepareResource(const std::string& resource);
std::string prepareHostName(const std::string& host);

// An XMPP address parsed by the service's own rules: every user lives on the
// one service domain (SERVICE_DOMAIN), so a text without "@" names a user there,
// an empty server defaults to it, and a mail-form account name ("u@other")
// without a resource is kept whole as the user name.
class JID {
public:
    JID() = default;
    explicit JID(const std::string& jid);

    // Parses text. Parts that the text does not assign keep their previous
    // values (the client's own JID is parsed again on binding).
    void setJid(const std::string& jid);
    void setUsername(const std::string& username);
    // No service-domain default here: an empty text leaves the JID without server.
    void setServer(const std::string& server);
    void setResource(const std::string& resource);

    const std::string& resource() const { return m_resource; }
    const std::string& username() const { return m_username; }
    const std::string& server() const { return m_server; }
    // The server text as last given, before preparation.
    const std::string& serverRaw() const { return m_serverRaw; }
    const std::string& bare() const { return m_bare; }
    const std::string& full() const { return m_full; }
    bool hasServer() const { return !m_server.empty(); }

    // Two JIDs are equal when their full texts are.
    bool operator==(const JID& other) const { return m_full == other.m_full; }
    bool operator!=(const JID& other) const { return !(*this == other); }

private:
    void rebuildBare();
    void rebuildFull();

    std::string m_resource;
    std::string m_username;
    std::string m_server;
    std::string m_serverRaw;
    std::string m_bare;
    std::string m_full;
};

}  // namespace xmpp
