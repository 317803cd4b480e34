#pragma once

#include "xmpp/stream/clientbase.h"
#include "xmpp/stream/streamfeature.h"
#include "xmpp/xml/stanza.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace xmpp {

class NonSaslAuth;
class RosterManager;
class StanzaExtension;
class Tag;

// The client side of the stream: reads the server's features, authenticates
// (SASL or the legacy login), negotiates compression, binds the resource,
// opens the session and requests the roster; the roster result completes the
// login. It also recognises the service's own login refusals and account
// attributes, and sends the client's presence.
//
// Threads: the element handling, the login steps and the presence run on the
// thread that dispatches the stream; disconnect may also come from the
// reading thread, so the login state it clears is atomic.
class Client : public ClientBase {
public:
    // Host and port come from the service record; no credentials until
    // setUsername.
    explicit Client(const std::string& server);
    Client(const JID& jid, const std::string& password, int port = -1);
    Client(const std::string& username, const std::string& password, const std::string& server,
           const std::string& resource, int port = -1);
    ~Client() override;

    void setUsername(const std::string& username);
    void setResource(const std::string& resource);

    RosterManager* rosterManager() const { return m_rosterManager.get(); }
    void disableRoster();
    void disableRosterRequest() { m_requestRosterOnLogin = false; }
    void setRosterVersion(const std::string& version) { m_rosterVersion = version; }

    // Starts authentication by the offered features alone; true when a
    // mechanism or the legacy login was started.
    bool login();
    void disconnectByUser();

    // Stores the values (priority limited to -128..127) and sends them.
    void setPresence(PresenceShow presence, int priority, const std::string& status);
    // Sends the stored presence while connected; PresenceNone sends nothing.
    void sendPresence();
    // Takes ownership; every later presence carries the extension's element.
    void addPresenceExtension(StanzaExtension* extension);
    void clearPresenceExtensions();

    PresenceShow presence() const { return m_presence; }
    int priority() const { return m_priority; }
    const std::string& status() const { return m_status; }
    int streamFeatures() const { return m_streamFeatures.load(); }
    // Whether this stream has authenticated.
    using ClientBase::authed;
    bool resourceBound() const { return m_resourceBound.load(); }

    // Feature parsing: the StreamFeature bits of a "stream:features" element
    // (0 for any other element), of its "mechanisms" and its "compression"
    // child.
    static int parseFeatures(const Tag* tag);
    static int parseMechanisms(const Tag* tag);
    static int parseCompressionMethods(const Tag* tag);

    // ClientBase.
    void disconnect(ConnectionError reason) override;
    void handleStreamStart() override;
    bool handleElement(Stanza* stanza) override;
    void finishLogin() override;
    void loginQueryRefused(const Stanza& answer) override;
    void resetState() override;

protected:
    void setAuthenticated(bool authenticated);
    // Ends an authenticated login with the roster request, or at once.
    void completeLogin();

private:
    friend class NonSaslAuth;

    void commonInit();
    void decideOnFeatures();
    bool compressionPossible() const;
    bool noLoginWithoutTls(int features) const;
    void nonSaslLogin();
    // Starts the SASL exchange; the login waits for its success or failure.
    void beginSasl(int mechanism);
    // The server refused the sign-in (the credentials, the binding, the
    // session or the roster): the error is recorded and the stream ended
    // with `reason`, or with ConnTryLater when the stanza error given is of
    // type "wait" (the server asks for a later attempt, not a refusal).
    void refuseLogin(AuthError error, ConnectionError reason = ConnAuthenticationFailed,
                     const Tag* stanzaError = nullptr);
    void requestCompression(int method);
    void bindResource();
    void createSession();
    void handleBindResult(Stanza* stanza);
    void handleSessionResult(Stanza* stanza);
    void handleSaslSuccess(Stanza* stanza);
    void handleBindRefusal(Stanza* stanza);
    void handleAccountRefusal();
    void handleOfflineCondition(Stanza* stanza, const Tag* offline);
    void logClient(int level, const std::string& text);

    std::unique_ptr<RosterManager> m_rosterManager;
    std::unique_ptr<NonSaslAuth> m_nonSaslAuth;
    std::vector<std::unique_ptr<StanzaExtension>> m_presenceExtensions;
    PresenceShow m_presence = PresenceAvailable;
    std::string m_status;
    std::atomic<bool> m_resourceBound{false};
    bool m_forceNonSasl = false;
    bool m_manageRoster = true;
    bool m_doAuth = false;
    std::atomic<int32_t> m_streamFeatures{0};
    int m_priority = 0;
    bool m_requestRosterOnLogin = true;
    std::string m_rosterVersion;
    // Answers with the fixed ids "bind" and "session" are taken only while
    // their request is unanswered; so is an iq error in place of the SASL
    // success.
    std::atomic<bool> m_saslPending{false};
    std::atomic<bool> m_bindPending{false};
    std::atomic<bool> m_sessionPending{false};
};

}  // namespace xmpp
