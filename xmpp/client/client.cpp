/*
 * Drives an XMPP login from the server's feature list to the connected notification. Elements
 * enter at handleElement; a feature list becomes bits in m_streamFeatures, and decideOnFeatures
 * takes at most one next step from them: TLS, authentication, compression or binding. The server's
 * answer comes back through handleElement, which starts the step after it, and a stream restarted
 * after compression or SASL success brings a new list and a new decision. The pending flags say
 * which request may still be answered, and disconnect clears them together with the features.
 * Presence is stored separately and sent on request.
 */
#include "xmpp/client/client.h"

#include "xmpp/client/nonsaslauth.h"
#include "xmpp/im/rostermanager.h"
#include "xmpp/stream/compressionbase.h"
#include "xmpp/stream/disco.h"
#include "xmpp/stream/tlsbase.h"
#include "xmpp/xml/logsink.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/stanzaextension.h"
#include "xmpp/xml/tag.h"

#include <algorithm>
#include <iostream>

namespace xmpp {

namespace {

bool hasXmlns(const Tag* tag, const std::string& ns) { return tag->hasAttributeValue("xmlns", ns); }

// A child with that name carrying the stanza-error namespace.
bool hasStanzaCondition(const Tag* error, const std::string& name) {
    return error->hasChildWithAttribute(name, "xmlns", NS_XMPP_STANZAS);
}

}  // namespace

// Leaves m_doAuth false, so until setUsername is called decideOnFeatures starts no login on a
// stream that wants SASL and reports it finished without credentials.
Client::Client(const std::string& server) : ClientBase(NS_CLIENT, server, -1) {
    jid().setServer(server);
    commonInit();
}

Client::Client(const JID& ownJid, const std::string& password, int port)
    : ClientBase(NS_CLIENT, password, std::string(), port) {
    jid() = ownJid;
    // The base was built with an empty server name, so the host has to be taken from the address
    // here.
    setServer(ownJid.serverRaw());
    m_doAuth = true;
    commonInit();
}

Client::Client(const std::string& username, const std::string& password, const std::string& server,
               const std::string& resource, int port)
    : ClientBase(NS_CLIENT, password, server, port) {
    jid().setUsername(username);
    jid().setServer(server);
    jid().setResource(resource);
    m_doAuth = true;
    commonInit();
}

// Shared by the three constructors and run from their bodies, because the roster manager is given
// a pointer to this client and the stream core must be constructed by then.
void Client::commonInit() {
    m_rosterManager = std::make_unique<RosterManager>(this);
    if (Disco* d = disco()) d->setClientIdentity("client", "bot");
}

Client::~Client() {
    std::cout << "~Client" << std::endl;
    m_presenceExtensions.clear();
    // Both unregister from the stream core, which is still whole here.
    m_rosterManager.reset();
    m_nonSaslAuth.reset();
}

// Also turns a client built from a server name alone into one that signs in: every SASL start in
// decideOnFeatures, the anonymous one included, requires m_doAuth.
void Client::setUsername(const std::string& username) {
    jid().setUsername(username);
    m_doAuth = true;
}

void Client::setResource(const std::string& resource) { jid().setResource(resource); }

// From here on rosterManager() returns null, and completeLogin finishes an authenticated login at
// once instead of waiting for a roster.
void Client::disableRoster() {
    m_manageRoster = false;
    m_rosterManager.reset();
}

void Client::logClient(int level, const std::string& text) { logInstance().log(level, AreaClient, text); }

// Tries DIGEST-MD5, then PLAIN, then the legacy login, each only if offered, and the SASL ones
// only if also allowed locally. With PLAIN alone offered and both allowed, the first test fails
// and PLAIN starts. Unlike decideOnFeatures it looks neither at the TLS policy nor at whether
// credentials are set.
bool Client::login() {
    const int f = m_streamFeatures.load();
    const int allowed = availableSaslMechs();
    notifyStreamEvent(StreamEventAuthentication);
    if ((f & SaslMechDigestMd5) && (allowed & SaslMechDigestMd5) && !m_forceNonSasl) {
        beginSasl(SaslMechDigestMd5);
        return true;
    }
    if ((f & SaslMechPlain) && (allowed & SaslMechPlain) && !m_forceNonSasl) {
        beginSasl(SaslMechPlain);
        return true;
    }
    if ((f & StreamFeatureIqAuth) || m_forceNonSasl) {
        nonSaslLogin();
        return true;
    }
    return false;
}

void Client::disconnectByUser() { disconnect(ConnUserDisconnected); }

void Client::disconnect(ConnectionError reason) {
    // The login state goes down before the base closes the stream, so a late answer with the id
    // "bind" or "session" no longer matches a pending request, and the next stream cannot be
    // judged by this one's features.
    m_resourceBound = false;
    m_saslPending = false;
    m_bindPending = false;
    m_sessionPending = false;
    setAuthed(false);
    m_streamFeatures = 0;
    ClientBase::disconnect(reason);
}

// Clears the same login state as disconnect but closes nothing. The credentials switch, roster
// settings and stored presence are kept for the next stream.
void Client::resetState() {
    setAuthed(false);
    m_resourceBound = false;
    m_saslPending = false;
    m_bindPending = false;
    m_sessionPending = false;
    m_streamFeatures = 0;
}

void Client::handleStreamStart() {}

void Client::setAuthenticated(bool authenticated) { setAuthed(authenticated); }

void Client::beginSasl(int mechanism) {
    // Raised before the exchange starts, so a refusal that arrives right after the first message
    // already finds the login pending.
    m_saslPending = true;
    startSasl(mechanism);
}

void Client::refuseLogin(AuthError error, ConnectionError reason, const Tag* stanzaError) {
    // Recorded before the listeners are told: they read it to say what was
    // refused, and an earlier attempt's value is not this refusal's.
    setAuthError(error);
    // Type "wait" overrides the caller's reason: a session refused with it ends with ConnTryLater,
    // not ConnSessionRefused. The auth error recorded above stays as given.
    if (stanzaError && stanzaError->hasAttributeValue("type", "wait")) {
        logClient(LogError, "the server asks for a later sign-in");
        disconnect(ConnTryLater);
        return;
    }
    disconnect(reason);
}

// ---------------------------------------------------------------------------
// Element dispatch. The order of the tests matters: the first that matches
// decides.

bool Client::handleElement(Stanza* stanza) {
    if (!stanza) return false;
    const std::string& name = stanza->elementName();

    // The list is stored before the decision because compressionPossible and handleBindResult read
    // the member. It replaces the old value whole, so features offered before encryption do not
    // carry over to the list that follows it.
    if (name == "stream:features") {
        m_streamFeatures = parseFeatures(stanza);
        decideOnFeatures();
        return true;
    }
    if (name == "proceed" && hasXmlns(stanza, NS_XMPP_TLS)) {
        logClient(LogDebug, "starting TLS handshake...");
        if (TLSBase* tls = encryption()) {
            // Once this is set, decideOnFeatures passes both of its TLS tests on the next feature
            // list and moves on to the login.
            setEncryptionActive(true);
            const bool ok = tls->handshake();
            logClient(LogDebug, ok ? "starting TLS handshake... yes" : "starting TLS handshake... no");
        }
        return true;
    }
    // TLS, compression and SASL all report trouble with an element named "failure"; the namespace
    // alone tells which step failed and so which reason the disconnect carries.
    if (name == "failure" && hasXmlns(stanza, NS_XMPP_TLS)) {
        logClient(LogError, "TLS handshake failed (server-side)!");
        disconnect(ConnTlsFailed);
        return true;
    }
    if (name == "failure" && hasXmlns(stanza, NS_COMPRESSION)) {
        logClient(LogError, "stream compression init failed!");
        disconnect(ConnCompressionFailed);
        return true;
    }
    if (name == "compressed" && hasXmlns(stanza, NS_COMPRESSION)) {
        logClient(LogDebug, "stream compression inited");
        // Compression is switched on before the new stream header goes out, since the restarted
        // stream is compressed from its first byte. The flag also makes compressionPossible false,
        // so the next feature list leads on to binding.
        setCompressionActive(true);
        sendStreamHeader();
        return true;
    }
    if (name == "challenge" && hasXmlns(stanza, NS_XMPP_SASL)) {
        logClient(LogDebug, "processing SASL challenge");
        answerSaslChallenge(stanza->text());
        return true;
    }
    if (name == "failure" && hasXmlns(stanza, NS_XMPP_SASL)) {
        logClient(LogError, "SASL authentication failed!");
        // The exchange is over, so the flag drops first, and the failure is recorded before the
        // disconnect that ends the login because of it.
        m_saslPending = false;
        recordSaslFailure(stanza);
        // A server that takes credentials only over an encrypted stream; one
        // that fails for now and asks for a later attempt.
        if (stanza->childNamed("encryption-required"))
            disconnect(ConnTlsNotAvailable);
        else if (stanza->childNamed("temporary-auth-failure"))
            disconnect(ConnTryLater);
        else
            disconnect(ConnAuthenticationFailed);
        return true;
    }

    // The refusals and the bind and session answers are stanzas a contact
    // could send too; only the server (or the account itself) may end or
    // steer the login with them.
    const bool trusted = fromServerOrSelf(*stanza);

    // Tested ahead of the iq branches, so an error whose stanza carries the bind namespace goes to
    // handleBindRefusal and does not reach handleBindResult. It counts as handled even when no
    // condition listed there matches.
    if (trusted && stanza->childNamed("error") && stanza->xmlns() == NS_XMPP_BIND) {
        handleBindRefusal(stanza);
        return true;
    }
    if (name == "success" && hasXmlns(stanza, NS_XMPP_SASL)) {
        handleSaslSuccess(stanza);
        return true;
    }
    // A prefix is part of the name compared, as with "stream:features" above, so "stream:error"
    // does not match here.
    if (name == "error") {
        handleAccountRefusal();
        return true;
    }
    if (trusted) {
        // An "offline" child settles the matter for the dispatch: the stanza is consumed even if
        // its condition is unknown and the stream stays up.
        if (const Tag* query = stanza->childNamed("query")) {
            if (const Tag* offline = query->childNamed("offline")) {
                handleOfflineCondition(stanza, offline);
                return true;
            }
        }
    }
    // The service answers the credentials with an iq in place of the SASL
    // success when it refuses them (the offline conditions above); an iq
    // error there is a refusal of the sign-in as well, said as the legacy
    // login's are. The SASL login itself sends no iq.
    if (trusted && m_saslPending && name == "iq" && stanza->subtype() == SubtypeIqError) {
        logClient(LogError, "sign-in refused with an iq error");
        const Tag* error = stanza->childNamed("error");
        refuseLogin(NonSaslAuth::refusalOf(error), ConnAuthenticationFailed, error);
        return true;
    }
    if (trusted && name == "iq") {
        const std::string id = stanza->attributeValue("id");
        // The id is fixed, so the flag is what tells an expected answer from a repeated one. After
        // the first result or error has lowered it, a second "bind" answer falls through to the
        // end.
        if (id == "bind" && m_bindPending) {
            handleBindResult(stanza);
            return true;
        }
        if (id == "session" && m_sessionPending) {
            handleSessionResult(stanza);
            return true;
        }
    }
    // Replies to the legacy login leave this way: their ids come from newId and no SASL exchange
    // is pending, so none of the tests above claims them, and they reach NonSaslAuth by the id it
    // tracked.
    return false;
}

// ---------------------------------------------------------------------------
// Features.

int Client::parseFeatures(const Tag* tag) {
    // SASL mechanisms and stream features share one integer: "starttls" plus a PLAIN mechanism
    // gives StreamFeatureStartTls | SaslMechPlain. The legacy fallback applies only to a total of
    // 0, so a list with just an unknown mechanism gets StreamFeatureIqAuth, while the same list
    // with "bind" stays at StreamFeatureBind.
    if (!tag || tag->elementName() != "stream:features") return 0;
    int features = 0;
    if (tag->hasChildWithAttribute("starttls", "xmlns", NS_XMPP_TLS)) features |= StreamFeatureStartTls;
    if (const Tag* mechs = tag->childWithAttribute("mechanisms", "xmlns", NS_XMPP_SASL))
        features |= parseMechanisms(mechs);
    if (tag->hasChildWithAttribute("bind", "xmlns", NS_XMPP_BIND)) features |= StreamFeatureBind;
    if (tag->hasChildWithAttribute("session", "xmlns", NS_XMPP_SESSION)) features |= StreamFeatureSession;
    if (tag->hasChildWithAttribute("auth", "xmlns", NS_FEATURE_IQ_AUTH)) features |= StreamFeatureIqAuth;
    if (tag->hasChildWithAttribute("register", "xmlns", NS_FEATURE_IQ_REGISTER)) features |= StreamFeatureIqRegister;
    if (const Tag* comp = tag->childWithAttribute("compression", "xmlns", NS_FEATURE_COMPRESS))
        features |= parseCompressionMethods(comp);
    // A server that names nothing we know gets the legacy login.
    if (features == 0) features = StreamFeatureIqAuth;
    return features;
}

int Client::parseMechanisms(const Tag* tag) {
    if (!tag) return 0;
    int mechs = 0;
    // A mechanism without an entry in kSaslMechNames adds no bit, so supporting another one starts
    // with that table.
    for (const SaslMechName& entry : kSaslMechNames) {
        if (tag->hasChildWithText("mechanism", entry.name)) mechs |= entry.mechanism;
    }
    return mechs;
}

int Client::parseCompressionMethods(const Tag* tag) {
    if (!tag) return 0;
    int methods = 0;
    if (tag->hasChildWithText("method", "zlib")) methods |= StreamFeatureCompressZlib;
    // The bit is kept for lzw too, but compressionPossible asks for zlib alone, so a server
    // offering only lzw is used uncompressed.
    if (tag->hasChildWithText("method", "lzw")) methods |= StreamFeatureCompressDclz;
    return methods;
}

bool Client::compressionPossible() const {
    // A compressor that failed to set itself up would garble the stream the
    // moment the server switches; such a stream goes on uncompressed.
    const CompressionBase* comp = compression();
    return compressionWanted() && comp && comp->isValid() && !compressionActive() &&
           (m_streamFeatures.load() & StreamFeatureCompressZlib);
}

void Client::decideOnFeatures() {
    // Works on one snapshot of the features, because a disconnect from the reading thread may zero
    // the member meanwhile. Each pass starts at most one step and returns; the next feature list
    // brings the method back here.
    const int f = m_streamFeatures.load();
    const int allowed = availableSaslMechs();
    TLSBase* tls = encryption();

    // Policy 2 makes TLS a condition, while any other positive value uses it when it can. Without
    // "starttls" on offer, policy 1 goes on unencrypted and policy 2 ends here.
    if (tlsPolicy() == 2 && !encryptionActive() && (!tls || !(f & StreamFeatureStartTls))) {
        logClient(LogError,
                  "Client is configured to require TLS but either the server didn't "
                  "offer TLS or TLS support is not compiled in.");
        disconnect(ConnTlsNotAvailable);
        return;
    }
    // Encryption comes before any login step, so the credentials are not sent on a stream that is
    // about to be encrypted.
    if (tlsPolicy() > 0 && tls && !encryptionActive() && (f & StreamFeatureStartTls)) {
        notifyStreamEvent(StreamEventEncryption);
        startTls();
        return;
    }

    if (saslWanted()) {
        // After SASL success the server lists its features again. With both zlib and "bind"
        // offered, this pass asks for compression, and the pass after the restart, with
        // compression active, binds the resource.
        if (authed()) {
            if (compressionPossible()) {
                notifyStreamEvent(StreamEventCompression);
                requestCompression(StreamFeatureCompressZlib);
            } else if (f & StreamFeatureBind) {
                notifyStreamEvent(StreamEventResourceBinding);
                bindResource();
            }
            return;
        }
        // DIGEST-MD5 goes before PLAIN because it proves the password without sending it. An empty
        // user name or password skips this block and leaves the certificate and anonymous logins.
        if (m_doAuth && !username().empty() && !password().empty()) {
            if ((f & SaslMechDigestMd5) && (allowed & SaslMechDigestMd5) && !m_forceNonSasl) {
                notifyStreamEvent(StreamEventAuthentication);
                beginSasl(SaslMechDigestMd5);
            } else if ((f & SaslMechPlain) && (allowed & SaslMechPlain) && !m_forceNonSasl) {
                notifyStreamEvent(StreamEventAuthentication);
                beginSasl(SaslMechPlain);
            } else if ((f & StreamFeatureIqAuth) || m_forceNonSasl) {
                notifyStreamEvent(StreamEventAuthentication);
                nonSaslLogin();
            } else {
                logClient(LogError, "the server doesn't support any auth mechanisms we know about");
                // With "starttls" and an unknown mechanism offered under policy 0, the reason is
                // ConnTlsNotAvailable; with "bind" in place of "starttls" it is
                // ConnNoSupportedAuth.
                disconnect(noLoginWithoutTls(f) ? ConnTlsNotAvailable : ConnNoSupportedAuth);
            }
            return;
        }
        // EXTERNAL needs both the certificate and its key; without either, anonymous is tried if
        // offered and allowed.
        if (m_doAuth && !clientCertificate().empty() && !clientKey().empty() && (f & SaslMechExternal) &&
            (allowed & SaslMechExternal)) {
            notifyStreamEvent(StreamEventAuthentication);
            beginSasl(SaslMechExternal);
        } else if (m_doAuth && (f & SaslMechAnonymous) && (allowed & SaslMechAnonymous)) {
            notifyStreamEvent(StreamEventAuthentication);
            beginSasl(SaslMechAnonymous);
        } else {
            // completeLogin reports the finish itself for a stream without
            // credentials; telling it here as well would report it twice.
            completeLogin();
        }
        return;
    }

    // Without SASL, compression still comes first: its restart brings another feature list, and
    // that pass then reaches the legacy login.
    if (compressionPossible()) {
        notifyStreamEvent(StreamEventCompression);
        requestCompression(StreamFeatureCompressZlib);
    } else if (f & StreamFeatureIqAuth) {
        notifyStreamEvent(StreamEventAuthentication);
        nonSaslLogin();
    } else {
        logClient(LogError, "fallback: the server doesn't support any auth mechanisms we know about");
        disconnect(noLoginWithoutTls(f) ? ConnTlsNotAvailable : ConnNoSupportedAuth);
    }
}

bool Client::noLoginWithoutTls(int features) const {
    // A server that offers an encrypted stream and no login we can use on
    // this one wants the encryption first; without it there is no login.
    return (features & StreamFeatureStartTls) && !encryptionActive();
}

void Client::nonSaslLogin() {
    // The object is kept for later attempts, but each start gets the current stream id, since the
    // digest is computed over it.
    if (!m_nonSaslAuth) m_nonSaslAuth = std::make_unique<NonSaslAuth>(this);
    m_nonSaslAuth->start(streamId());
}

// The answer comes back to handleElement as "compressed" or as a "failure" in the compression
// namespace. Tags built with a parent attach themselves to it, which is why their pointers are not
// kept.
void Client::requestCompression(int method) {
    Tag* compress = new Tag("compress", "xmlns", NS_COMPRESSION);
    if (method == StreamFeatureCompressZlib)
        new Tag(compress, "method", "zlib");
    else if (method == StreamFeatureCompressDclz)
        new Tag(compress, "method", "lzw");
    send(compress);
}

// ---------------------------------------------------------------------------
// Binding, session and completion.

void Client::bindResource() {
    // A further feature list on a bound stream must not ask for a second resource.
    if (m_resourceBound) return;
    Tag* iq = new Tag("iq");
    iq->setAttribute("type", "set");
    iq->setAttribute("id", "bind");
    Tag* bind = new Tag(iq, "bind", "xmlns", NS_XMPP_BIND);
    // Without this child the server chooses the resource, and handleBindResult learns the choice
    // from the answer.
    if (!jid().resource().empty()) new Tag(bind, "resource", jid().resource());
    // Raised before sending, so an answer handled on its heels is already expected.
    m_bindPending = true;
    send(iq);
}

void Client::handleBindResult(Stanza* stanza) {
    switch (stanza->subtype()) {
    case SubtypeIqResult: {
        m_bindPending = false;
        const Tag* bind = stanza->childNamed("bind");
        const Tag* jidTag = bind ? bind->childNamed("jid") : nullptr;
        // A result that does not say which address was bound cannot be used.
        if (!jidTag) return;
        // The server's address replaces the one we asked for, as it may differ: a request for
        // "home" can come back bound as "home2".
        jid().setJid(jidTag->text());
        m_resourceBound = true;
        // A session is opened only if the current feature list offered one; otherwise binding was
        // the last step before the roster.
        if (m_streamFeatures.load() & StreamFeatureSession)
            createSession();
        else
            completeLogin();
        break;
    }
    case SubtypeIqError: {
        m_bindPending = false;
        const Tag* error = stanza->childNamed("error");
        const std::string type = error ? error->attributeValue("type") : std::string();
        // Stays in force when the error child is missing or nothing below matches. The error type
        // picks the branch before the condition is read, so "not-allowed" gives RbErrorNotAllowed
        // only under type "cancel", while the disconnect tests further down look at the condition
        // whatever the type.
        ResourceBindError code = RbErrorUnknownError;
        if (error && type == "modify" && hasStanzaCondition(error, "bad-request")) {
            code = RbErrorBadRequest;
        } else if (error && type == "cancel") {
            if (hasStanzaCondition(error, "not-allowed"))
                code = RbErrorNotAllowed;
            else if (error->childNamed("conflict"))
                code = RbErrorConflict;
        } else if (error && error->hasAttributeValue("code", "405")) {
            code = RbErrorCode405;
        } else if (error && hasStanzaCondition(error, "forbidden")) {
            code = RbErrorForbidden;
        }
        // Listeners get the binding error while the stream is still up; the disconnect that
        // follows carries the broader reason.
        notifyBindError(code);
        // Nothing is signed in without a resource: every refused binding ends
        // the login. Code 405 is the numeric form of "not-allowed".
        if (error && (error->hasAttributeValue("code", "405") || hasStanzaCondition(error, "not-allowed")))
            disconnect(ConnBindNotAllowed);
        else if (error && hasStanzaCondition(error, "forbidden"))
            disconnect(ConnBindForbidden);
        else
            refuseLogin(AuthErrorUndefined, ConnBindRefused, error);
        break;
    }
    // A subtype that is neither result nor error leaves the request pending.
    default: break;
    }
}

void Client::createSession() {
    notifyStreamEvent(StreamEventSessionCreation);
    Tag* iq = new Tag("iq");
    iq->setAttribute("type", "set");
    iq->setAttribute("id", "session");
    new Tag(iq, "session", "xmlns", NS_XMPP_SESSION);
    // As with binding, the flag is up before the request leaves, and handleElement takes the id
    // "session" only while it is.
    m_sessionPending = true;
    send(iq);
}

void Client::handleSessionResult(Stanza* stanza) {
    switch (stanza->subtype()) {
    case SubtypeIqResult:
        m_sessionPending = false;
        completeLogin();
        break;
    case SubtypeIqError: {
        m_sessionPending = false;
        const Tag* error = stanza->childNamed("error");
        const std::string type = error ? error->attributeValue("type") : std::string();
        // Only the notification depends on this mapping; the login ends either way. Type "wait"
        // with "internal-server-error" reports ScErrorInternalServerError, and refuseLogin then
        // closes with ConnTryLater because of the same type.
        if (!error)
            notifySessionError(ScErrorUnknownError);
        else if (type == "wait" && hasStanzaCondition(error, "internal-server-error"))
            notifySessionError(ScErrorInternalServerError);
        else if (type == "auth" && error->childNamed("forbidden"))
            notifySessionError(ScErrorForbidden);
        else if (type == "cancel" && error->childNamed("conflict"))
            notifySessionError(ScErrorConflict);
        else
            notifySessionError(ScErrorUnknownError);
        // Without its session the stream is not signed in.
        refuseLogin(AuthErrorUndefined, ConnSessionRefused, error);
        break;
    }
    default: break;
    }
}

void Client::completeLogin() {
    // Reached from decideOnFeatures when there was nothing to sign in with. No roster is requested
    // for such a stream, so it is finished at once.
    if (!authed()) {
        notifyStreamEvent(StreamEventFinished);
        notifyConnect();
        return;
    }
    if (m_manageRoster && m_requestRosterOnLogin && m_rosterManager) {
        notifyStreamEvent(StreamEventRoster);
        // The login stays open after this request: finishLogin reports the end once the roster has
        // arrived, or loginQueryRefused closes the stream.
        m_rosterManager->requestRoster(m_rosterVersion);
        return;
    }
    finishLogin();
}

void Client::finishLogin() {
    notifyStreamEvent(StreamEventFinished);
    notifyConnect();
}

void Client::loginQueryRefused(const Stanza& answer) {
    // A refusal that comes in any other connection state is ignored, so it does not end a stream
    // that is already going down.
    if (connectionState() != 2) return;
    logClient(LogError, "the roster request was refused");
    refuseLogin(AuthErrorUndefined, ConnRosterRefused, answer.childNamed("error"));
}

// ---------------------------------------------------------------------------
// The service's account attributes and refusals.

void Client::handleSaslSuccess(Stanza* stanza) {
    logClient(LogDebug, "SASL authentication successful");
    m_saslPending = false;
    const std::string realname = stanza->attributeValue("realname");
    const std::string cid = stanza->attributeValue("cid");
    const std::string ctype = stanza->attributeValue("ctype");
    // The account attributes are optional. A name alone goes to notifyRealName, a name with just a
    // cid goes to notifyAccountInfo with an empty ctype, and without a name the other two are not
    // reported.
    if (!realname.empty()) {
        if (cid.empty() && ctype.empty())
            notifyRealName(realname);
        else
            notifyAccountInfo(realname, cid, ctype);
    }
    // Must precede the new stream header: the features that follow it reach decideOnFeatures,
    // which would start another SASL login if the stream did not count as authenticated.
    setAuthenticated(true);
    sendStreamHeader();
}

void Client::handleBindRefusal(Stanza* stanza) {
    const Tag* error = stanza->childNamed("error");
    if (!error) return;
    // Each test stands on its own; after the first disconnection the later
    // ones still log and record, but the stream is already down.
    if (error->childNamed("not-allowed")) {
        logClient(LogError, "KX not allowed");
        // Recorded before the disconnect, here and in the branches below, so the cause is in place
        // when the stream ends.
        recordSaslFailure(stanza);
        disconnect(ConnClientNotAllowed);
    }
    if (error->childNamed("item-not-found")) {
        logClient(LogError, "User not found");
        recordSaslFailure(stanza);
        disconnect(ConnUserNotFound);
    }
    if (error->childNamed("ip-limit")) {
        logClient(LogError, "IP bind failed!");
        recordSaslFailure(stanza);
        disconnect(ConnIpLimit);
    }
    if (error->childNamed("del-domain")) {
        logClient(LogError, "Region Delete");
        recordSaslFailure(stanza);
        disconnect(ConnDomainDeleted);
    }
    if (error->childNamed("forbidden")) {
        logClient(LogError, "forbidden");
        recordSaslFailure(stanza);
        disconnect(ConnForbidden);
    }
}

// Takes no stanza: the element's name alone leads here, and the log text and the reason are the
// same whatever it contains.
void Client::handleAccountRefusal() {
    logClient(LogError, "error 404 item-not-found!");
    std::cout << "error 404 item-not-found, code 108!" << std::endl;
    disconnect(ConnParseError);
}

void Client::handleOfflineCondition(Stanza* stanza, const Tag* offline) {
    const Tag* condition = offline->childNamed("condition");
    // Without a condition there is nothing to act on, and the stream stays up.
    if (!condition) return;
    const std::string& text = condition->text();
    struct Refusal {
        const char* condition;
        const char* log;
        ConnectionError reason;
    };
    // Another condition needs only a row here. "1" and "4" share their reasons with "forbidden"
    // and "del-domain" in handleBindRefusal.
    static const Refusal refusals[] = {
        {"1", "MA forbid", ConnForbidden},
        {"2", "MA modify the code", ConnOffline2},
        {"3", "MA Admin Delete", ConnOffline3},
        {"4", "Region forbid KX", ConnDomainDeleted},
    };
    for (const Refusal& r : refusals) {
        // The whole text must match: "2" ends the stream with ConnOffline2, while "5" matches no
        // row and changes nothing.
        if (text == r.condition) {
            logClient(LogError, r.log);
            recordSaslFailure(stanza);
            disconnect(r.reason);
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// Presence.

void Client::setPresence(PresenceShow presence, int priority, const std::string& status) {
    m_presence = presence;
    m_status = status;
    // XMPP limits the priority to one signed byte, so 200 is stored as 127 and -300 as -128. The
    // values are kept even when sendPresence cannot send yet, and its next call uses them.
    m_priority = std::clamp(priority, -128, 127);
    sendPresence();
}

void Client::sendPresence() {
    if (m_presence == PresenceNone || connectionState() < 2) return;
    Stanza* p = Stanza::buildPresence(JID(), m_status, m_presence, std::string());
    if (!p) return;
    new Tag(p, "priority", std::to_string(m_priority));
    for (const auto& ext : m_presenceExtensions) {
        // An extension may return null when it has nothing to add.
        if (Tag* t = ext->tag()) p->adoptChild(t);
    }
    send(p);
}

// The raw pointer goes straight into a unique_ptr, so it must come from new and must not be added
// twice, or it would be deleted twice.
void Client::addPresenceExtension(StanzaExtension* extension) {
    if (extension) m_presenceExtensions.emplace_back(extension);
}

// Destroys the extensions, so pointers to them kept elsewhere are invalid afterwards. Presence
// already sent is not repeated without them.
void Client::clearPresenceExtensions() { m_presenceExtensions.clear(); }

}  // namespace xmpp
