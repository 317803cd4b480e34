// SaslLogin: the auth element per mechanism, challenges, failures.
#include "xmpp/stream/sasllogin.h"

#include "xmpp/stream/digestmd5.h"
#include "xmpp/stream/streamfeature.h"
#include "xmpp/xml/base64.h"
#include "xmpp/xml/jid.h"
#include "xmpp/xml/logsink.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/tag.h"

#include <memory>
#include <utility>

namespace xmpp {

SaslLogin::SaslLogin(Environment environment) : m_env(std::move(environment)) {}

void SaslLogin::start(int mechanism) {
    const JID& jid = m_env.jid();
    const JID& authzid = m_env.authzid();
    // Kept because answerChallenge picks the form of its reply by this value, so it has to be set
    // before the element goes out.
    m_selectedSaslMech = mechanism;
    Tag* auth = new Tag("auth", "xmlns", NS_XMPP_SASL);
    bool sensitive = false;
    switch (mechanism) {
    case SaslMechDigestMd5: auth->setAttribute("mechanism", saslMechName(SaslMechDigestMd5)); break;
    case SaslMechPlain: {
        auth->setAttribute("mechanism", saslMechName(SaslMechPlain));
        std::string payload;
        if (authzid.hasServer()) payload += authzid.bare();
        payload += '\0';
        payload += jid.username() + "@" + jid.server();
        payload += '\0';
        payload += m_env.password();
        auth->setText(Base64::encode(payload));
        // The text is only Base64 and holds the password, so the log line must redact it.
        sensitive = true;
        break;
    }
    case SaslMechAnonymous:
        auth->setAttribute("mechanism", saslMechName(SaslMechAnonymous));
        auth->setText(m_env.newId());
        break;
    case SaslMechExternal:
        auth->setAttribute("mechanism", saslMechName(SaslMechExternal));
        auth->setText(Base64::encode(authzid.hasServer() ? authzid.bare() : jid.bare()));
        break;
    case SaslMechGssapi:
        m_env.log->log(LogError, AreaStream, "GSSAPI is not supported on this platform. You should never see this.");
        break;
    default: break;
    }
    m_env.sendElement(auth, sensitive);
}

void SaslLogin::answerChallenge(const std::string& challenge) {
    // Owned here until released, so the return for a missing nonce frees the element unsent.
    std::unique_ptr<Tag> response(new Tag("response", "xmlns", NS_XMPP_SASL));
    const std::string decoded = Base64::decode(challenge);

    switch (m_selectedSaslMech) {
    case SaslMechDigestMd5: {
        const DigestMD5::Challenge parsed = DigestMD5::parseChallenge(decoded);
        // The server's closing step carries rspauth instead of a new nonce and is acknowledged
        // with an empty response. The comparison also works on text shorter than seven characters,
        // which simply does not match.
        if (decoded.compare(0, 7, "rspauth") == 0 || (parsed.rspauth && !parsed.hasNonce)) {
            m_env.send(response.release());
            return;
        }
        // Without a (single) nonce there is nothing to answer; the server
        // decides what follows.
        if (!parsed.hasNonce) return;
        const JID& jid = m_env.jid();
        const JID& authzidJid = m_env.authzid();
        const std::string& user = jid.username();
        // The login's server stands in when the challenge names no realm; the digest and the text
        // below must use the same choice.
        const std::string realm = parsed.hasRealm ? parsed.realm : jid.server();
        const std::string cnonce = DigestMD5::makeCnonce();
        const std::string digestUri = "xmpp/" + jid.server();
        const std::string authzid = authzidJid.hasServer() ? authzidJid.bare() : std::string();
        // Computed from the raw values; quoting is applied only when they are written into the
        // text. The same cnonce has to appear in both, or the server arrives at a different
        // digest.
        const std::string digest =
            DigestMD5::response(user, realm, m_env.password(), parsed.nonce, cnonce, digestUri, authzid);

        std::string text = "username=\"" + DigestMD5::quoteValue(user) + "\"";
        text += ",realm=\"" + DigestMD5::quoteValue(realm) + "\"";
        text += ",nonce=\"" + DigestMD5::quoteValue(parsed.nonce) + "\"";
        text += ",cnonce=\"" + cnonce + "\"";
        // The count is fixed at one because each answer is made with a fresh cnonce. The digest
        // call takes neither nc nor qop, so these two values must agree with what it hashes.
        text += ",nc=00000001";
        text += ",qop=auth";
        text += ",digest-uri=\"" + DigestMD5::quoteValue(digestUri) + "\"";
        text += ",response=" + digest;
        text += ",charset=utf-8";
        // Written only when the digest was given a non-empty authzid, so both sides hash the same
        // fields.
        if (!authzid.empty()) text += ",authzid=\"" + DigestMD5::quoteValue(authzid) + "\"";
        response->setText(Base64::encode(text));
        m_env.sendElement(response.release(), true);
        return;
    }
    case SaslMechGssapi:
        m_env.log->log(LogError, AreaStream, "Huh, received GSSAPI challenge?! This should have never happened!");
        m_env.send(response.release());
        return;
    default: m_env.send(response.release()); return;
    }
}

// Stores the first reason it recognises, trying standard conditions, then an error child, then a
// query child. A null or unrecognised failure leaves the earlier error in place.
void SaslLogin::recordFailure(const Tag* failure) {
    if (!failure) return;
    // The order must match the AuthError values counting up from SaslAborted, since the position
    // is the result: "not-authorized" at index 5 gives SaslAborted + 5.
    static const char* const conditions[] = {
        "aborted",        "incorrect-encoding",     "invalid-authzid", "invalid-mechanism", "mechanism-too-weak",
        "not-authorized", "temporary-auth-failure",
    };
    int value = SaslAborted;
    for (const char* condition : conditions) {
        if (failure->childNamed(condition)) {
            m_authError.store(static_cast<AuthError>(value));
            return;
        }
        ++value;
    }
    if (const Tag* error = failure->childNamed("error")) {
        // Both children are tested, so not-allowed wins when both are present. An error child ends
        // the search even if neither matches, and the query is then not looked at.
        if (error->childNamed("ip-limit")) m_authError.store(AuthIpLimit);
        if (error->childNamed("not-allowed")) m_authError.store(AuthClientNotAllowed);
        return;
    }
    if (const Tag* query = failure->childNamed("query")) {
        if (const Tag* offline = query->childNamed("offline")) {
            if (const Tag* condition = offline->childNamed("condition")) {
                // Other condition texts store nothing.
                if (condition->text() == "1")
                    m_authError.store(AuthOffline1);
                else if (condition->text() == "2")
                    m_authError.store(AuthOffline2);
            }
        }
    }
}

}  // namespace xmpp
