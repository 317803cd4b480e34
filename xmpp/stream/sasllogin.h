#pragma once

#include "xmpp/stream/autherror.h"

#include <atomic>
#include <functional>
#include <string>

namespace xmpp {

class JID;
class LogSink;
class Tag;

// The SASL side of a login: the "auth" element of the chosen mechanism, the
// answers to the server's challenges, and the authentication error a failure
// (or the legacy login) leaves behind. ClientBase owns one and forwards
// startSasl, answerSaslChallenge, recordSaslFailure and the authentication
// error to it.
//
// Threads: the login runs on the thread that dispatches the stream; the
// authentication error may be read on any thread.
class SaslLogin {
public:
    // What the login uses of its stream.
    struct Environment {
        // The login address, the authorization address (used when it has a
        // server) and the password.
        std::function<const JID&()> jid;
        std::function<const JID&()> authzid;
        std::function<const std::string&()> password;
        // A new stanza id.
        std::function<std::string()> newId;
        // Sends an element; sensitive: the log line shows its texts redacted.
        std::function<void(Tag* tag, bool sensitive)> sendElement;
        // The stream's send (an element without a secret).
        std::function<void(Tag* tag)> send;
        // The stream's log sink.
        LogSink* log = nullptr;
    };

    explicit SaslLogin(Environment environment);
    SaslLogin(const SaslLogin&) = delete;
    SaslLogin& operator=(const SaslLogin&) = delete;

    // mechanism: one of the SaslMech bits of StreamFeature.
    void start(int mechanism);
    void answerChallenge(const std::string& challenge);
    void recordFailure(const Tag* failure);
    int selectedMechanism() const { return m_selectedSaslMech; }
    AuthError authError() const { return m_authError.load(); }
    void setAuthError(AuthError error) { m_authError.store(error); }

private:
    Environment m_env;
    std::atomic<AuthError> m_authError{AuthErrorUndefined};
    int m_selectedSaslMech = 0;
};

}  // namespace xmpp
