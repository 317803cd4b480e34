#pragma once

#include "xmpp/stream/autherror.h"
#include "xmpp/stream/certificateinfo.h"
#include "xmpp/stream/compressiondatahandler.h"
#include "xmpp/stream/connectiondatahandler.h"
#include "xmpp/stream/connectionerror.h"
#include "xmpp/stream/connectionlisteners.h"
#include "xmpp/stream/sasllogin.h"
#include "xmpp/stream/stanzadispatcher.h"
#include "xmpp/stream/streamcounters.h"
#include "xmpp/stream/streamerrorrecord.h"
#include "xmpp/stream/streamfeature.h"
#include "xmpp/stream/streamobjects.h"
#include "xmpp/stream/tlshandler.h"
#include "xmpp/xml/jid.h"
#include "xmpp/xml/logsink.h"
#include "xmpp/xml/mutex.h"
#include "xmpp/xml/taghandler.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace xmpp {

class CompressionBase;
class ConnectionBase;
class ConnectionListener;
class Disco;
class IqHandler;
class MUCInvitationHandler;
class MessageHandler;
class MessageSession;
class MessageSessionHandler;
class Parser;
class PresenceHandler;
class Stanza;
class StatisticsHandler;
class SubscriptionHandler;
class Tag;
class TLSBase;

// One XMPP stream: the transport, compression and parser chain, the stream
// header, sending of elements, ids and pings. Its other roles
// are objects it owns and forwards to: the transport, encryption and
// compression objects and their replacement (StreamObjects), the handler
// registries and the dispatch of incoming stanzas (StanzaDispatcher), the
// SASL login (SaslLogin), the connection listeners (ConnectionListeners),
// the statistics (StreamCounters) and the stream errors (StreamErrorRecord).
// The rest of the login is the subclass's (Client).
//
// Threads: one thread may read (recv and the incoming chain it drives, which
// on a syntax error also sends and disconnects) while another does everything
// else (connect, sends, dispatch, registrations). The registries are for the
// second thread only.
class ClientBase : public TagHandler, public ConnectionDataHandler, public CompressionDataHandler, public TLSHandler {
public:
    ClientBase(const std::string& ns, const std::string& server, int port = -1);
    ClientBase(const std::string& ns, const std::string& password, const std::string& server, int port = -1);
    ~ClientBase() override;

    ClientBase(const ClientBase&) = delete;
    ClientBase& operator=(const ClientBase&) = delete;

    // TagHandler: the parser's output.
    void handleTag(Tag* tag) override;
    void handleTagError(Tag* tag, const std::string& text) override;
    // An element past the parser's bounds, cut: said in the log, then taken
    // like any other element (handleTag), so on the thread that takes them.
    // The stanza made of it is cut too: a message goes to the message
    // handlers as one past the bounds (MessageHandler::handleOversizedMessage),
    // an iq that asks is answered "policy-violation", anything else is
    // dropped. The stream goes on.
    void handleOversizedTag(Tag* tag, size_t bytes) override;

    // Reads once; timeout in microseconds (-1 waits without limit).
    virtual ConnectionError recvOnce(int timeout);
    virtual ConnectionError recv(int timeout);

    // Serialises, sends (when connected), counts and deletes the element.
    virtual void send(Tag* tag);
    virtual void sendText(const std::string& text);
    // The last step of the outgoing chain.
    virtual bool sendData(const std::string& text);
    virtual bool sendToConnection(const std::string& text);

    virtual std::string username() const;
    virtual std::string password() const;
    virtual Disco* disco() const;

    virtual void processTag(Tag* tag);
    // processTag for an element the caller drops afterwards: the stanza takes
    // its children over instead of copying them, so the element is left
    // without children (an element that is not a stanza is still copied).
    void processTakenTag(Tag* tag);
    virtual void processTagError(Tag* tag, const std::string& text);

    // CompressionDataHandler.
    void handleCompressedData(const std::string& data) override;
    void handleDecompressedData(const std::string& data) override;
    // The incoming compressed stream is corrupt: the stream ends with ConnIoError.
    void handleCompressionError() override;

    // ConnectionDataHandler.
    void handleReceivedData(const ConnectionBase* connection, const std::string& data) override;
    void handleConnect(const ConnectionBase* connection) override;
    void handleDisconnect(const ConnectionBase* connection, ConnectionError reason, bool notify) override;

    // TLSHandler.
    void handleEncryptedData(const TLSBase* tls, const std::string& data) override;
    void handleDecryptedData(const TLSBase* tls, const std::string& data) override;
    void handleHandshakeResult(const TLSBase* tls, bool success, const CertificateInfo& info) override;

    virtual void disconnect(ConnectionError reason);
    // Ends the stream the way the other side learns of it: the closing tag
    // goes out and nothing is sent after it, while reading goes on until
    // the other side closes the connection (the read reports
    // ConnStreamClosed) or disconnect() closes it. False without a
    // connected transport. The next connection starts afresh.
    bool endStream();
    bool streamEnded() const { return m_streamEnded.load(); }
    virtual bool checkStreamVersion(const std::string& version);
    // After the server's stream header.
    virtual void handleStreamStart() = 0;
    // The subclass's own element handling; true when it consumed the element.
    virtual bool handleElement(Stanza* stanza) = 0;
    virtual void finishLogin() = 0;
    // The roster request that completes the login was answered with an
    // error (the roster manager tells after its listener): without it
    // nothing signs in. Nothing here; the client ends its login.
    virtual void loginQueryRefused(const Stanza& answer) { (void)answer; }
    // Called at the end of every init (and so after every disconnection).
    virtual void resetState();

    // Connection control.
    bool connect(bool block = true);
    bool reconnect(bool block = true);
    void sendStreamHeader();
    void sendRaw(const std::string& text);
    void startTls();
    void sendWhitespace();
    void sendPing(const JID& to);
    std::string newId();

    // Like send, for an element that carries a secret (a password, a digest,
    // a SASL payload): the wire gets the element unchanged, the log line shows
    // every text inside it as "[redacted]".
    void sendSensitive(Tag* tag);

    // Settings.
    void setServer(const std::string& server);
    const std::string& server() const { return m_server; }
    void setPort(int port) { m_port = port; }
    int port() const { return m_port; }
    void setPassword(const std::string& password) { m_password = password; }
    void setCompressionEnabled(bool enabled) { m_compressionWanted.store(enabled); }
    void setClientCertificate(const std::string& clientKey, const std::string& clientCerts);
    void setSasl(bool wanted) { m_saslWanted = wanted; }
    void setTls(int policy) { m_tlsPolicy = policy; }
    void setSaslMechanisms(int mechanisms) { m_availableSaslMechs = mechanisms; }
    void setCACertificates(const std::list<std::string>& cacerts) { m_cacerts = cacerts; }
    void setXmlLang(const std::string& lang) { m_xmllang = lang; }

    // Installs a transport, compression or encryption object (owned from now
    // on); the current one of that kind is released. For tests and custom
    // transports: call before connect.
    void setConnection(ConnectionBase* connection);
    void setEncryption(TLSBase* encryption);
    void setCompression(CompressionBase* compression);

    LogSink& logInstance() { return m_logInstance; }
    // A new, unconnected transport of the current one's kind and settings,
    // owned by the caller; null without a transport.
    ConnectionBase* newConnectionInstance() const;
    // 0 disconnected, 1 connecting, 2 connected.
    int connectionState() const;
    // Whether the login's SASL or legacy authentication succeeded on this
    // connection (cleared on disconnect).
    bool isAuthenticated() const { return authed(); }
    const JID& ownJid() const;
    // Stream errors (StreamErrorRecord).
    StreamError streamError() const { return m_streamErrors.condition(); }
    AuthError authError() const { return m_sasl.authError(); }
    std::string streamErrorText(const std::string& lang = "default") const;
    // The "see-other-host" text of the last stream error.
    const std::string& redirect() const { return m_streamErrors.redirect(); }
    // A copy of the last unrecognised child of a stream error, or null.
    const Tag* streamErrorAppCondition() const { return m_streamErrors.appCondition(); }
    // Whether the current (or last) stream was ended because what the server
    // sent could not be read: XML that is not well formed (ConnParseError,
    // which the service's account refusal also gives; ConnIoError when the
    // stream error sent in answer cannot be written) or compressed data that
    // does not inflate (ConnIoError, which a failed socket also gives).
    // Cleared when the next stream starts.
    bool streamUnreadable() const { return m_streamUnreadable.load(); }
    // Statistics (StreamCounters).
    StreamStatistics getStatistics() const { return m_counters.snapshot(); }
    void setStatisticsHandler(StatisticsHandler* handler) { m_counters.setHandler(handler); }
    void clearStatisticsHandler() { m_counters.clearHandler(); }

    // Connection listeners (ConnectionListeners): called in registration
    // order, never owned.
    void addConnectionListener(ConnectionListener* listener) { m_connectionListeners.add(listener); }
    void removeConnectionListener(ConnectionListener* listener) { m_connectionListeners.remove(listener); }
    void notifyConnect() { m_connectionListeners.notifyConnect(); }
    void notifyBindError(ResourceBindError error) { m_connectionListeners.notifyBindError(error); }
    void notifySessionError(SessionCreateError error) { m_connectionListeners.notifySessionError(error); }
    void notifyStreamEvent(StreamEvent event) { m_connectionListeners.notifyStreamEvent(event); }
    void notifyRealName(const std::string& realname) { m_connectionListeners.notifyRealName(realname); }
    void notifyAccountInfo(const std::string& realname, const std::string& cid, const std::string& ctype) {
        m_connectionListeners.notifyAccountInfo(realname, cid, ctype);
    }
    // Also records the answer as the statistics' encryption flag.
    bool notifyCertificate(const CertificateInfo& info);

    // SASL (SaslLogin).
    // mechanism: one of the SaslMech bits of StreamFeature.
    void startSasl(int mechanism) { m_sasl.start(mechanism); }
    void answerSaslChallenge(const std::string& challenge) { m_sasl.answerChallenge(challenge); }
    void recordSaslFailure(const Tag* failure) { m_sasl.recordFailure(failure); }
    void setAuthError(AuthError error) { m_sasl.setAuthError(error); }
    int selectedSaslMech() const { return m_sasl.selectedMechanism(); }

    // Registries (StanzaDispatcher).
    void addIqHandler(IqHandler* handler, const std::string& xmlns) { m_dispatcher.addIqHandler(handler, xmlns); }
    void removeIqHandler(const std::string& xmlns) { m_dispatcher.removeIqHandler(xmlns); }
    void trackId(IqHandler* handler, const std::string& id, int context) { m_dispatcher.trackId(handler, id, context); }
    void forgetIdHandler(IqHandler* handler) { m_dispatcher.forgetIdHandler(handler); }
    void addMessageSession(MessageSession* session) { m_dispatcher.addMessageSession(session); }
    void disposeMessageSession(MessageSession* session) { m_dispatcher.disposeMessageSession(session); }
    void addMessageHandler(MessageHandler* handler) { m_dispatcher.addMessageHandler(handler); }
    void removeMessageHandler(MessageHandler* handler) { m_dispatcher.removeMessageHandler(handler); }
    void addPresenceHandler(PresenceHandler* handler) { m_dispatcher.addPresenceHandler(handler); }
    void removePresenceHandler(PresenceHandler* handler) { m_dispatcher.removePresenceHandler(handler); }
    void addJidPresenceHandler(const JID& jid, PresenceHandler* handler) {
        m_dispatcher.addJidPresenceHandler(jid, handler);
    }
    void removeJidPresenceHandler(const JID& jid, PresenceHandler* handler) {
        m_dispatcher.removeJidPresenceHandler(jid, handler);
    }
    void addSubscriptionHandler(SubscriptionHandler* handler) { m_dispatcher.addSubscriptionHandler(handler); }
    void removeSubscriptionHandler(SubscriptionHandler* handler) { m_dispatcher.removeSubscriptionHandler(handler); }
    void addTagHandler(TagHandler* handler, const std::string& tag, const std::string& xmlns) {
        m_dispatcher.addTagHandler(handler, tag, xmlns);
    }
    void removeTagHandler(TagHandler* handler, const std::string& tag, const std::string& xmlns) {
        m_dispatcher.removeTagHandler(handler, tag, xmlns);
    }
    // types: a mask of the message subtypes chat, normal, groupchat and
    // headline; 0 sets all four.
    void setMessageSessionHandler(MessageSessionHandler* handler, int types = 0) {
        m_dispatcher.setMessageSessionHandler(handler, types);
    }
    void removeMessageSessionHandler(MessageSessionHandler* handler) {
        m_dispatcher.removeMessageSessionHandler(handler);
    }
    // Also announces the group-chat protocol to the discovery responder.
    void setMucInvitationHandler(MUCInvitationHandler* handler) { m_dispatcher.setMucInvitationHandler(handler); }
    void clearMucInvitationHandler() { m_dispatcher.clearMucInvitationHandler(); }

    // True when the stanza comes from the stream's own server or account: no
    // "from", the own JID's server, or the own bare JID (any resource). Login
    // steps act only on such elements.
    bool fromServerOrSelf(const Stanza& stanza) const;

protected:
    void init();
    void restoreRawConnection();
    void notifyDisconnect(ConnectionError reason, bool notify);
    void parseData(const std::string& data);
    void parseStreamError(Stanza* stanza);

    void dispatchIq(Stanza* stanza) { m_dispatcher.dispatchIq(stanza); }
    void dispatchMessage(Stanza* stanza) { m_dispatcher.dispatchMessage(stanza); }
    void dispatchPresence(Stanza* stanza) { m_dispatcher.dispatchPresence(stanza); }
    void dispatchSubscription(Stanza* stanza) { m_dispatcher.dispatchSubscription(stanza); }
    void dispatchTag(Tag* tag) { m_dispatcher.dispatchTag(tag); }

    // State the login subclass reads and writes.
    JID& jid() { return m_jid; }
    const JID& jid() const { return m_jid; }
    const JID& authzid() const { return m_authzid; }
    const std::string& streamId() const { return m_sid; }
    const std::string& clientCertificate() const { return m_clientCerts; }
    const std::string& clientKey() const { return m_clientKey; }
    const std::string& namespaceText() const { return m_namespace; }
    bool compressionActive() const { return m_compressionActive.load(); }
    void setCompressionActive(bool active) { m_compressionActive.store(active); }
    bool encryptionActive() const { return m_encryptionActive.load(); }
    void setEncryptionActive(bool active) { m_encryptionActive.store(active); }
    bool compressionWanted() const { return m_compressionWanted.load(); }
    bool authed() const { return m_authed.load(); }
    void setAuthed(bool authed) { m_authed.store(authed); }
    bool saslWanted() const { return m_saslWanted; }
    int tlsPolicy() const { return m_tlsPolicy; }
    int availableSaslMechs() const { return m_availableSaslMechs; }
    bool blocking() const { return m_blocking; }
    // The current objects (null when absent); valid until the next replacement.
    ConnectionBase* connection() const;
    CompressionBase* compression() const;
    TLSBase* encryption() const;

    // The transport connect makes when there is none: a ConnectionTCPClient
    // for the server and port. Tests and other transports override it.
    virtual ConnectionBase* createDefaultConnection();

private:
    // processTag's work once the stanza is made; tag is the element it was made of.
    void processStanza(Tag* tag, std::unique_ptr<Stanza> stanza);

    // Holds the send mutex and records this thread as its holder.
    class SendLock {
    public:
        explicit SendLock(ClientBase& base);
        ~SendLock();
        SendLock(const SendLock&) = delete;
        SendLock& operator=(const SendLock&) = delete;

    private:
        ClientBase& m_base;
    };

    bool connectTransport(bool block);
    void sendRawLogged(const std::string& text, const std::string& logText);
    // Compresses or encrypts as the stream does and writes; under SendLock.
    void writeLocked(const std::string& text);
    void sendElement(Tag* tag, bool sensitive);
    void runPendingDisconnect();
    void handleDisconnectNow(const ConnectionBase* connection, ConnectionError reason, bool notify);

    JID m_jid;
    JID m_authzid;

    // The transport, encryption and compression objects and their
    // replacement.
    StreamObjects m_objects;

    std::unique_ptr<Disco> m_disco;

    std::string m_clientCerts;
    std::string m_clientKey;
    std::string m_namespace;
    std::string m_password;
    std::string m_xmllang = "en";
    std::string m_server;
    std::string m_sid;

    std::atomic<bool> m_compressionActive{false};
    std::atomic<bool> m_encryptionActive{false};
    std::atomic<bool> m_compressionWanted{true};
    std::atomic<bool> m_authed{false};
    std::atomic<bool> m_blocking{false};
    bool m_saslWanted = true;
    int m_tlsPolicy = 1;
    int m_port = -1;
    int m_availableSaslMechs = SaslMechAll;

    ConnectionListeners m_connectionListeners;

    // The registries and the dispatch (dispatch thread only).
    StanzaDispatcher m_dispatcher;
    std::list<std::string> m_cacerts;

    // Sees every element on the reading thread before the (overridable)
    // handleTag does: a server that sends a stream error and closes at once
    // is then reported with the error even when the element itself is
    // handled later on another thread, after the close was read.
    class ReadSideHook : public TagHandler {
    public:
        explicit ReadSideHook(ClientBase& base) : m_base(base) {}
        void handleTag(Tag* tag) override;
        void handleTagError(Tag* tag, const std::string& text) override;
        void handleOversizedTag(Tag* tag, size_t bytes) override;

    private:
        ClientBase& m_base;
    };
    ReadSideHook m_readHook{*this};

    std::unique_ptr<Parser> m_parser;
    // Set by every disconnection; the reading thread resets the parser before
    // it feeds the next data, so a new stream never continues a broken element.
    std::atomic<bool> m_parserResetPending{false};
    // streamUnreadable(): set on the reading thread before the disconnection
    // it explains, so the listeners told of it read it.
    std::atomic<bool> m_streamUnreadable{false};

    LogSink m_logInstance;

    // The SASL login and the authentication error.
    SaslLogin m_sasl;
    // The stream errors the server sent, and the one read ahead.
    StreamErrorRecord m_streamErrors;

    StreamCounters m_counters;

    std::atomic<int32_t> m_idCount{0};

    // The transport whose end is being reported: the first path to claim it
    // (disconnect, or the transport's own report) tells the listeners; the
    // others return. Only compared, never dereferenced.
    std::mutex m_disconnectMutex;
    const ConnectionBase* m_ending = nullptr;

    // Keeps compression and the write of one text together, so texts leave in
    // the order they were compressed. Recursive: the compression object calls
    // back into handleCompressedData on the same thread.
    std::recursive_mutex m_sendMutex;
    // Set under m_sendMutex once the closing tag went out (endStream);
    // cleared by init.
    std::atomic<bool> m_streamEnded{false};
    // The thread holding m_sendMutex and how deep; a disconnection the
    // transport reports from inside a send is run once the mutex is released,
    // so no listener is called under it.
    std::atomic<std::thread::id> m_sendOwner{};
    int m_sendDepth = 0;
    std::mutex m_pendingMutex;
    bool m_pendingDisconnect = false;
    const ConnectionBase* m_pendingConnection = nullptr;
    ConnectionError m_pendingReason = ConnNoError;
    bool m_pendingNotify = false;
};

}  // namespace xmpp
