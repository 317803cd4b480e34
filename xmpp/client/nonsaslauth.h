#pragma once

#include "xmpp/stream/autherror.h"
#include "xmpp/stream/iqhandler.h"

#include <string>

namespace xmpp {

class Client;
class Tag;

// The legacy "jabber:iq:auth" login: asks the server for its fields, then
// sends the user name, resource and a digest (or the plain password). On
// success the client is marked authenticated and completes its login; an
// error reply ends the stream with ConnAuthenticationFailed (ConnTryLater for
// an error of type "wait").
class NonSaslAuth : public IqHandler {
public:
    // Tracked request contexts.
    enum Context { ContextFields = 0, ContextLogin = 1 };

    // Registers for the auth namespace with the client (when not null).
    explicit NonSaslAuth(Client* client);
    ~NonSaslAuth() override;

    NonSaslAuth(const NonSaslAuth&) = delete;
    NonSaslAuth& operator=(const NonSaslAuth&) = delete;

    // Begins a login on the stream with this id (used by the digest).
    void start(const std::string& streamId);

    bool onIq(Stanza* stanza) override;
    bool onIqReply(Stanza* stanza, int context) override;

    // 40 lower-case hex digits of SHA-1 over the stream id and the password.
    static std::string digest(const std::string& streamId, const std::string& password);
    // The authentication error an iq error refusing the credentials says
    // (its "error" child; null or another condition: undefined).
    static AuthError refusalOf(const Tag* error);

private:
    void sendCredentials(const Stanza* fields);
    void handleError(const Stanza* stanza);

    Client* m_client;
    std::string m_sid;
};

}  // namespace xmpp
