#include "xmpp/xml/jid.h"

#include "xmpp/xml/servicedomain.h"

namespace xmpp {

std::string prepareNode(const std::string& node) { return node; }
std::string prepareDomain(const std::string& domain) { return domain; }
std::string prepareResource(const std::string& resource) { return resource; }
std::string prepareHostName(const std::string& host) { return host; }

JID::JID(const std::string& jid) { setJid(jid); }

void JID::setJid(const std::string& jid) {
    if (jid.empty()) {
        m_resource.clear();
        m_username.clear();
        m_server.clear();
        m_serverRaw.clear();
        m_bare.clear();
        m_full.clear();
        return;
    }

    // The resource is everything after the first "/", whatever it holds
    // ("@" included); the address rules apply only to the text before it.
    const size_t slash = jid.find('/');
    const size_t at = jid.find('@');
    if (slash != std::string::npos) {
        m_resource = prepareResource(jid.substr(slash + 1));
        if (at != std::string::npos && at < slash) {
            // With a resource a foreign server stays in the JID.
            m_username = prepareNode(jid.substr(0, at));
            m_serverRaw = jid.substr(at + 1, slash - at - 1);
        } else {
            m_username = prepareNode(jid.substr(0, slash));
        }
    } else if (at != std::string::npos) {
        // A mail-form account name on another domain is one user name on ours.
        if (jid.compare(at + 1, std::string::npos, SERVICE_DOMAIN) == 0)
            m_username = prepareNode(jid.substr(0, at));
        else
            m_username = jid;
    } else if (jid != SERVICE_DOMAIN) {
        m_username = jid;
    }

    m_server = m_serverRaw.empty() ? SERVICE_DOMAIN : prepareDomain(m_serverRaw);
    rebuildBare();
    rebuildFull();
}

void JID::setUsername(const std::string& username) {
    m_username = prepareNode(username);
    rebuildBare();
    rebuildFull();
}

void JID::setServer(const std::string& server) {
    m_serverRaw = server;
    m_server = prepareDomain(m_serverRaw);
    rebuildBare();
    rebuildFull();
}

void JID::setResource(const std::string& resource) {
    m_resource = prepareResource(resource);
    rebuildFull();
}

void JID::rebuildBare() {
    m_bare.clear();
    if (!m_username.empty()) {
        m_bare = m_username;
        m_bare += '@';
    }
    m_bare += m_server;
}

void JID::rebuildFull() {
    m_full = m_bare;
    if (!m_resource.empty()) {
        m_full += '/';
        m_full += m_resource;
    }
}

}  // namespace xmpp
