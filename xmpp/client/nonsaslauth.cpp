/*
 * Signs in with the legacy iq login in two round trips. start asks which fields the server wants,
 * and onIqReply tells the two replies apart by the context tracked with each id: the first leads
 * to sendCredentials, the second completes the login in the client. The stream id saved by start
 * goes into the digest. An error at either step refuses the login through the client.
 */
#include "xmpp/client/nonsaslauth.h"

#include "xmpp/client/client.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/sha.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

namespace xmpp {

NonSaslAuth::NonSaslAuth(Client* client) : m_client(client) {
    if (m_client) m_client->addIqHandler(this, NS_AUTH);
}

NonSaslAuth::~NonSaslAuth() {
    if (m_client) {
        // The client holds this object as a handler and for unanswered ids, so both ties are cut
        // before it goes.
        m_client->removeIqHandler(NS_AUTH);
        m_client->forgetIdHandler(this);
    }
}

// The order matters, as the server hashes the same string: id "ab" and password "cd" hash as
// "abcd".
std::string NonSaslAuth::digest(const std::string& streamId, const std::string& password) {
    SHA sha;
    sha.feed(streamId);
    sha.feed(password);
    return sha.hexDigest();
}

void NonSaslAuth::start(const std::string& streamId) {
    m_sid = streamId;
    if (!m_client) return;
    const std::string id = m_client->newId();
    Tag* iq = new Tag("iq");
    iq->setAttribute("to", m_client->ownJid().server());
    iq->setAttribute("id", id);
    iq->setAttribute("type", "get");
    Tag* query = new Tag(iq, "query", "xmlns", NS_AUTH);
    new Tag(query, "username", m_client->username());
    // Tracked before sending, so the reply finds its context.
    m_client->trackId(this, id, ContextFields);
    m_client->send(iq);
}

bool NonSaslAuth::onIq(Stanza* stanza) {
    (void)stanza;
    return false;
}

bool NonSaslAuth::onIqReply(Stanza* stanza, int context) {
    if (!m_client || !stanza) return false;
    switch (stanza->subtype()) {
    case SubtypeIqResult:
        if (context == ContextFields) {
            sendCredentials(stanza);
        } else if (context == ContextLogin) {
            // Must come first: completeLogin skips the roster on a stream that is not
            // authenticated.
            m_client->setAuthenticated(true);
            m_client->completeLogin();
        }
        break;
    case SubtypeIqError: handleError(stanza); break;
    default: break;
    }
    return false;
}

void NonSaslAuth::sendCredentials(const Stanza* fields) {
    const JID& own = m_client->ownJid();
    const std::string id = m_client->newId();
    Tag* iq = new Tag("iq");
    iq->setAttribute("id", id);
    iq->setAttribute("type", "set");
    Tag* query = new Tag(iq, "query", "xmlns", NS_AUTH);
    new Tag(query, "username", own.username());
    new Tag(query, "resource", own.resource());
    // A reply without a "query" offers no digest: the plain password goes.
    const Tag* offered = fields->childNamed("query");
    if (offered && offered->childNamed("digest") && !m_sid.empty())
        new Tag(query, "digest", digest(m_sid, m_client->password()));
    else
        new Tag(query, "password", m_client->password());
    m_client->trackId(this, id, ContextLogin);
    // The secret must reach the wire but never the log.
    m_client->sendSensitive(iq);
}

AuthError NonSaslAuth::refusalOf(const Tag* error) {
    // Client also uses this mapping for an iq error during SASL. Condition or numeric code is
    // enough: code "401" alone gives NonSaslNotAuthorized.
    if (!error) return AuthErrorUndefined;
    if (error->childNamed("conflict") || error->hasAttributeValue("code", "409")) return NonSaslConflict;
    if (error->childNamed("not-acceptable") || error->hasAttributeValue("code", "406")) return NonSaslNotAcceptable;
    if (error->childNamed("not-authorized") || error->hasAttributeValue("code", "401")) return NonSaslNotAuthorized;
    return AuthErrorUndefined;
}

void NonSaslAuth::handleError(const Stanza* stanza) {
    m_client->setAuthenticated(false);
    // The listeners tell a wrong password from other refusals by the error
    // recorded, also when the condition is none of the three: an earlier
    // attempt's value is not this refusal's.
    const Tag* error = stanza->childNamed("error");
    m_client->refuseLogin(refusalOf(error), ConnAuthenticationFailed, error);
}

}  // namespace xmpp
