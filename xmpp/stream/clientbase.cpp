#include "xmpp/stream/clientbase.h"

#include "xmpp/xml/base64.h"
#include "xmpp/stream/compressionbase.h"
#include "xmpp/stream/compressionzlib.h"
#include "xmpp/stream/connectionbase.h"
#include "xmpp/stream/connectionlistener.h"
#include "xmpp/stream/connectiontcpclient.h"
#include "xmpp/stream/digestmd5.h"
#include "xmpp/im/disco.h"
#include "xmpp/stream/iqhandler.h"
#include "xmpp/xml/leadingnumber.h"
#include "xmpp/im/messagehandler.h"
#include "xmpp/im/messagesession.h"
#include "xmpp/im/messagesessionhandler.h"
#include "xmpp/im/mucinvitationhandler.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/parser.h"
#include "xmpp/im/presencehandler.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/stream/statisticshandler.h"
#include "xmpp/im/subscriptionhandler.h"
#include "xmpp/xml/tag.h"
#include "xmpp/stream/tlsbase.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <iostream>

namespace xmpp {

namespace {

constexpr int kMechDigestMd5 = 0x100;
constexpr int kMechPlain = 0x200;
constexpr int kMechAnonymous = 0x400;
constexpr int kMechExternal = 0x800;
constexpr int kMechGssapi = 0x1000;

// The condition names of StreamError, in the enum's order from 1.
const char* const kStreamErrorNames[] = {
    "bad-format",           "bad-namespace-prefix",   "conflict",
    "connection-timeout",   "host-gone",              "host-unknown",
    "improper-addressing",  "internal-server-error",  "invalid-from",
    "invalid-id",           "invalid-namespace",      "invalid-xml",
    "not-authorized",       "policy-violation",       "remote-connection-failed",
    "resource-constraint",  "restricted-xml",         "see-other-host",
    "system-shutdown",      "undefined-condition",    "unsupported-encoding",
    "unsupported-stanza-type", "unsupported-version", "xml-not-well-formed",
};

StreamError streamErrorByName(const std::string& name)
{
    int value = 1;
    for (const char* known : kStreamErrorNames) {
        if (name == known)
            return static_cast<StreamError>(value);
        ++value;
    }
    return StreamErrorUndefined;
}

// The condition a "stream:error" element reports, by the rule of
// parseStreamError: a known condition counts once a child carries the
// streams namespace.
StreamError streamErrorCondition(const Tag* error)
{
    StreamError current = StreamErrorUndefined;
    StreamError result = StreamErrorUndefined;
    for (const Tag* child : error->childList()) {
        const StreamError condition = streamErrorByName(child->elementName());
        if (condition != StreamErrorUndefined)
            current = condition;
        if (current != StreamErrorUndefined && child->hasAttributeValue("xmlns", NS_XMPP_STREAMS))
            result = current;
    }
    return result;
}

// Replaces every text in the tree, so a log line can show an element's
// structure without its secrets.
void redactTexts(Tag* tag)
{
    if (!tag->text().empty())
        tag->setText("[redacted]");
    for (Tag* child : tag->childList())
        redactTexts(child);
}

} // namespace

// ---------------------------------------------------------------------------
// Construction and lifetime

ClientBase::ClientBase(const std::string& ns, const std::string& server, int port)
    : m_namespace(ns), m_server(server), m_port(port)
{
    init();
}

ClientBase::ClientBase(const std::string& ns, const std::string& password,
                       const std::string& server, int port)
    : m_namespace(ns), m_password(password), m_server(server), m_port(port)
{
    init();
}

ClientBase::~ClientBase()
{
    std::cout << "~ClientBase\n";
    restoreRawConnection();
    {
        MutexGuard guard(m_connectionMutex);
        m_previousConnection.reset();
    }
    m_encryptionActive.store(false);
    {
        MutexGuard guard(m_connectionMutex);
        m_previousEncryption.reset();
        m_encryption.reset();
    }
    m_compressionActive.store(false);
    {
        MutexGuard guard(m_connectionMutex);
        m_previousCompression.reset();
        m_compression.reset();
    }
    m_parser.reset();
    // The responder unregisters itself from the registries, which still exist.
    m_disco.reset();
    for (MessageSession* session : m_messageSessions)
        delete session;
    m_messageSessions.clear();
    m_presenceJidHandlers.clear();
}

void ClientBase::init()
{
    if (!m_disco) {
        m_disco = std::make_unique<Disco>(this);
        m_disco->setSoftwareVersion("based on xmpp", LIBRARY_VERSION, "");
    }
    m_streamError.store(StreamErrorUndefined);
    m_readStreamError.store(StreamErrorUndefined);
    m_blocking.store(false);
    {
        std::lock_guard<std::mutex> lock(m_statsMutex);
        m_stats = StreamStatistics();
    }
    resetState();
}

void ClientBase::resetState() {}

// ---------------------------------------------------------------------------
// Object access

std::shared_ptr<ConnectionBase> ClientBase::connectionRef() const
{
    MutexGuard guard(m_connectionMutex);
    return m_connection;
}

std::shared_ptr<CompressionBase> ClientBase::compressionRef() const
{
    MutexGuard guard(m_connectionMutex);
    return m_compression;
}

std::shared_ptr<TLSBase> ClientBase::encryptionRef() const
{
    MutexGuard guard(m_connectionMutex);
    return m_encryption;
}

ConnectionBase* ClientBase::connection() const { return connectionRef().get(); }
CompressionBase* ClientBase::compression() const { return compressionRef().get(); }
TLSBase* ClientBase::encryption() const { return encryptionRef().get(); }

Disco* ClientBase::disco() const { return m_disco.get(); }

std::string ClientBase::username() const { return m_jid.username(); }
std::string ClientBase::password() const { return m_password; }

const JID& ClientBase::ownJid() const { return m_authzid.hasServer() ? m_authzid : m_jid; }

int ClientBase::connectionState() const
{
    const auto conn = connectionRef();
    return conn ? conn->state() : ConnectionBase::StateDisconnected;
}

void ClientBase::setServer(const std::string& server)
{
    m_server = server;
    if (const auto conn = connectionRef())
        conn->setServer(server, -1);
}

void ClientBase::setClientCertificate(const std::string& clientKey, const std::string& clientCerts)
{
    m_clientKey = clientKey;
    m_clientCerts = clientCerts;
}

void ClientBase::setConnection(ConnectionBase* connection)
{
    std::shared_ptr<ConnectionBase> old;
    {
        MutexGuard guard(m_connectionMutex);
        old = std::move(m_connection);
        m_connection.reset(connection);
    }
}

void ClientBase::setEncryption(TLSBase* encryption)
{
    std::shared_ptr<TLSBase> old;
    {
        MutexGuard guard(m_connectionMutex);
        old = std::move(m_encryption);
        m_encryption.reset(encryption);
    }
}

void ClientBase::setCompression(CompressionBase* compression)
{
    std::shared_ptr<CompressionBase> old;
    {
        MutexGuard guard(m_connectionMutex);
        old = std::move(m_compression);
        m_compression.reset(compression);
    }
}

ConnectionBase* ClientBase::createDefaultConnection()
{
    return new ConnectionTCPClient(this, m_logInstance, m_server, m_port);
}

// ---------------------------------------------------------------------------
// Connecting and disconnecting

bool ClientBase::connect(bool block)
{
    if (m_server.empty())
        return false;
    if (!m_parser)
        m_parser = std::make_unique<Parser>(&m_readHook);
    return connectTransport(block);
}

bool ClientBase::reconnect(bool block)
{
    if (m_server.empty())
        return false;
    // A fresh parser: the reading thread may still be inside the old one, so
    // it is reset there before the next data rather than replaced here.
    if (!m_parser)
        m_parser = std::make_unique<Parser>(&m_readHook);
    else
        m_parserResetPending.store(true);
    if (connectionRef()) {
        disconnect(ConnReconnect);
        restoreRawConnection();
    }
    return connectTransport(block);
}

bool ClientBase::connectTransport(bool block)
{
    std::shared_ptr<ConnectionBase> conn = connectionRef();
    if (conn && conn->state() > ConnectionBase::StateDisconnected)
        return true;
    if (!conn) {
        ConnectionBase* created = createDefaultConnection();
        {
            MutexGuard guard(m_connectionMutex);
            if (!m_connection)
                m_connection.reset(created);
            else
                delete created;
            conn = m_connection;
        }
        if (!conn || conn->state() > ConnectionBase::StateDisconnected)
            return conn != nullptr;
    }

    m_encryptionActive.store(false);
    m_compressionActive.store(false);
    m_readStreamError.store(StreamErrorUndefined);
    m_streamErrorReported.store(false);

    std::shared_ptr<TLSBase> oldEncryption;
    std::shared_ptr<CompressionBase> oldCompression;
    {
        MutexGuard guard(m_connectionMutex);
        if (m_encryption) {
            oldEncryption = std::move(m_previousEncryption);
            m_previousEncryption = std::move(m_encryption);
        }
        // No TLS implementation exists, so no default encryption is made.
        if (m_compression) {
            oldCompression = std::move(m_previousCompression);
            m_previousCompression = std::move(m_compression);
        }
        if (m_compressionWanted.load())
            m_compression = std::make_shared<CompressionZlib>(this);
    }
    if (const auto enc = encryptionRef()) {
        enc->setCACertificates(m_cacerts);
        enc->setClientCertificate(m_clientKey, m_clientCerts);
    }

    m_logInstance.log(LogDebug, AreaStream, "This is xmpp " + LIBRARY_VERSION + ", connecting...");
    m_blocking.store(block);
    return conn->connect(true) == ConnNoError;
}

void ClientBase::restoreRawConnection()
{
    std::shared_ptr<ConnectionBase> old;
    {
        MutexGuard guard(m_connectionMutex);
        if (!m_connection)
            return;
        old = std::move(m_previousConnection);
        m_previousConnection = std::move(m_connection);
    }
    // old is released here, outside the lock.
}

void ClientBase::disconnect(ConnectionError reason)
{
    std::shared_ptr<ConnectionBase> conn;
    {
        std::lock_guard<std::mutex> lock(m_disconnectMutex);
        conn = connectionRef();
        if (!conn || conn->state() < ConnectionBase::StateConnecting || m_ending == conn.get())
            return;
        // From here on this call reports the end of this transport; a failed
        // write of the closing tag or the reading thread's own report is
        // dropped.
        m_ending = conn.get();
    }

    {
        // Nothing another thread sends may follow the closing tag.
        SendLock lock(*this);
        if (reason != ConnTlsFailed)
            sendRaw("</stream:stream>");
        conn->disconnect();
    }
    conn->cleanup();
    m_parserResetPending.store(true);
    m_encryptionActive.store(false);
    m_compressionActive.store(false);
    m_logInstance.log(LogDebug, AreaStream, "disconnect");

    try {
        notifyDisconnect(reason, true);
    } catch (...) {
    }
    try {
        restoreRawConnection();
    } catch (...) {
    }
    {
        std::lock_guard<std::mutex> lock(m_disconnectMutex);
        m_ending = nullptr;
    }
    // A failed write of the closing tag was left for later; this transport's
    // end has been told, so it only clears the record.
    runPendingDisconnect();
}

void ClientBase::handleDisconnect(const ConnectionBase* connection, ConnectionError reason,
                                  bool notify)
{
    // A write failing inside sendRaw: finish the send (and release the send
    // lock) before telling anyone.
    if (m_sendOwner.load() == std::this_thread::get_id()) {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        if (!m_pendingDisconnect) {
            m_pendingDisconnect = true;
            m_pendingConnection = connection;
            m_pendingReason = reason;
            m_pendingNotify = notify;
        }
        return;
    }
    handleDisconnectNow(connection, reason, notify);
}

void ClientBase::handleDisconnectNow(const ConnectionBase* connection, ConnectionError reason,
                                     bool notify)
{
    std::shared_ptr<ConnectionBase> conn;
    {
        std::lock_guard<std::mutex> lock(m_disconnectMutex);
        conn = connectionRef();
        // A transport that was already put aside, or whose end another path
        // is reporting: that disconnection has been (or is being) told.
        if (connection && conn.get() != connection)
            return;
        if (conn && m_ending == conn.get())
            return;
        m_ending = conn.get();
    }
    if (conn)
        conn->cleanup();
    // The server sent a stream error and closed: when the element waits to
    // be handled on another thread, the close is read first. Report the
    // stream error, as handling the element in order would have.
    if (reason == ConnStreamClosed) {
        const StreamError read = m_readStreamError.exchange(StreamErrorUndefined);
        if (read != StreamErrorUndefined) {
            m_streamError.store(read);
            m_streamErrorReported.store(true);
            reason = ConnStreamError;
        }
    }
    // The next stream must start with a clean parser and without the old
    // stream's compression or encryption.
    m_parserResetPending.store(true);
    m_encryptionActive.store(false);
    m_compressionActive.store(false);
    notifyDisconnect(reason, notify);
    restoreRawConnection();
    std::lock_guard<std::mutex> lock(m_disconnectMutex);
    m_ending = nullptr;
}

void ClientBase::runPendingDisconnect()
{
    if (m_sendOwner.load() == std::this_thread::get_id())
        return;
    const ConnectionBase* connection;
    ConnectionError reason;
    bool notify;
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        if (!m_pendingDisconnect)
            return;
        m_pendingDisconnect = false;
        connection = m_pendingConnection;
        reason = m_pendingReason;
        notify = m_pendingNotify;
    }
    handleDisconnectNow(connection, reason, notify);
}

void ClientBase::notifyDisconnect(ConnectionError reason, bool notify)
{
    if (notify) {
        for (ConnectionListener* listener : listeners())
            listener->onDisconnect(reason);
    }
    init();
}

void ClientBase::handleConnect(const ConnectionBase* connection)
{
    (void)connection;
    sendStreamHeader();
    if (!m_blocking.load())
        return;
    if (const auto conn = connectionRef()) {
        const ConnectionError result = conn->receive();
        if (result != ConnNoError) {
            char line[64];
            std::snprintf(line, sizeof line, "handleConnect receive failed, error code is  %d",
                          static_cast<int>(result));
            m_logInstance.log(LogError, AreaStream, line);
        }
    }
}

// ---------------------------------------------------------------------------
// Outgoing chain

void ClientBase::sendStreamHeader()
{
    std::string head = "<?xml version='1.0' ?>";
    head += "<stream:stream to='";
    head += m_jid.server();
    head += "' xmlns='";
    head += m_namespace;
    head += "' ";
    head += "xmlns:stream='http://etherx.jabber.org/streams'  xml:lang='";
    head += m_xmllang;
    head += "' ";
    head += "version='";
    head += STREAM_VERSION_MAJOR;
    head += ".";
    head += STREAM_VERSION_MINOR;
    head += "'>";
    sendRaw(head);
}

void ClientBase::sendRaw(const std::string& text) { sendRawLogged(text, text); }

void ClientBase::sendRawLogged(const std::string& text, const std::string& logText)
{
    const auto conn = connectionRef();
    if (!conn || conn->state() != ConnectionBase::StateConnected)
        return;
    {
        SendLock lock(*this);
        const auto comp = compressionRef();
        const auto enc = encryptionRef();
        if (comp && m_compressionActive.load())
            comp->compress(text);
        else if (enc && m_encryptionActive.load())
            enc->encrypt(text);
        else
            sendData(text);
    }
    m_logInstance.log(LogDebug, AreaXmlOutgoing, logText);
    runPendingDisconnect();
}

ClientBase::SendLock::SendLock(ClientBase& base) : m_base(base)
{
    m_base.m_sendMutex.lock();
    if (m_base.m_sendDepth++ == 0)
        m_base.m_sendOwner.store(std::this_thread::get_id());
}

ClientBase::SendLock::~SendLock()
{
    if (--m_base.m_sendDepth == 0)
        m_base.m_sendOwner.store(std::thread::id());
    m_base.m_sendMutex.unlock();
}

void ClientBase::sendText(const std::string& text) { sendRaw(text); }

bool ClientBase::sendData(const std::string& text) { return sendToConnection(text); }

bool ClientBase::sendToConnection(const std::string& text)
{
    const auto conn = connectionRef();
    if (!conn || conn->state() == ConnectionBase::StateDisconnected)
        return false;
    return conn->send(text, nullptr);
}

void ClientBase::handleCompressedData(const std::string& data)
{
    const auto enc = encryptionRef();
    if (enc && m_encryptionActive.load())
        enc->encrypt(data);
    else if (connectionRef())
        sendData(data);
    else
        m_logInstance.log(LogError, AreaStream, "Compression finished, but chain broken");
}

void ClientBase::handleEncryptedData(const TLSBase* tls, const std::string& data)
{
    (void)tls;
    if (connectionRef())
        sendData(data);
    else
        m_logInstance.log(LogError, AreaStream, "Encryption finished, but chain broken");
}

void ClientBase::send(Tag* tag) { sendElement(tag, false); }

void ClientBase::sendSensitive(Tag* tag) { sendElement(tag, true); }

void ClientBase::sendElement(Tag* tag, bool sensitive)
{
    if (!tag)
        return;
    const std::string xml = tag->toXml();
    if (sensitive) {
        std::unique_ptr<Tag> shown(tag->deepCopy());
        redactTexts(shown.get());
        sendRawLogged(xml, shown->toXml());
    } else {
        sendRaw(xml);
    }
    countSent(tag->stanzaKind());
    delete tag;
    reportStatistics();
}

void ClientBase::countSent(int kind)
{
    std::lock_guard<std::mutex> lock(m_statsMutex);
    switch (kind) {
    case StanzaKindIq:
        ++m_stats.iqStanzasSent;
        break;
    case StanzaKindMessage:
        ++m_stats.messageStanzasSent;
        break;
    case StanzaKindSubscription:
        ++m_stats.s10nStanzasSent;
        break;
    case StanzaKindPresence:
        ++m_stats.presenceStanzasSent;
        break;
    default:
        break;
    }
    ++m_stats.totalStanzasSent;
}

void ClientBase::reportStatistics()
{
    if (StatisticsHandler* handler = m_statisticsHandler.load())
        handler->handleStatistics(getStatistics());
}

StreamStatistics ClientBase::getStatistics() const
{
    std::lock_guard<std::mutex> lock(m_statsMutex);
    return m_stats;
}

void ClientBase::setStatisticsHandler(StatisticsHandler* handler)
{
    if (handler)
        m_statisticsHandler.store(handler);
}

void ClientBase::clearStatisticsHandler() { m_statisticsHandler.store(nullptr); }

void ClientBase::startTls() { send(new Tag("starttls", "xmlns", NS_XMPP_TLS)); }

void ClientBase::sendWhitespace() { sendRaw(" "); }

void ClientBase::sendPing(const JID& to)
{
    const std::string id = newId();
    Tag* iq = new Tag("iq");
    iq->setAttribute("to", to.full());
    iq->setAttribute("id", id);
    iq->setAttribute("type", "get");
    new Tag(iq, "ping", "xmlns", NS_PING);
    send(iq);
}

std::string ClientBase::newId()
{
    const int32_t value = m_idCount.fetch_add(1) + 1;
    return m_jid.username() + std::to_string(value);
}

// ---------------------------------------------------------------------------
// Incoming chain

ConnectionError ClientBase::recvOnce(int timeout) { return recv(timeout); }

ConnectionError ClientBase::recv(int timeout)
{
    const auto conn = connectionRef();
    if (!conn || conn->state() == ConnectionBase::StateDisconnected)
        return ConnNotConnected;
    return conn->recvWithTimeout(timeout);
}

void ClientBase::handleReceivedData(const ConnectionBase* connection, const std::string& data)
{
    (void)connection;
    const auto enc = encryptionRef();
    const auto comp = compressionRef();
    if (enc && m_encryptionActive.load())
        enc->decrypt(data);
    else if (comp && m_compressionActive.load())
        comp->decompress(data);
    else if (m_parser)
        parseData(data);
    else
        m_logInstance.log(LogError, AreaStream, "Received data, but chain broken");
}

void ClientBase::handleDecryptedData(const TLSBase* tls, const std::string& data)
{
    (void)tls;
    const auto comp = compressionRef();
    if (comp && m_compressionActive.load())
        comp->decompress(data);
    else if (m_parser)
        parseData(data);
    else
        m_logInstance.log(LogError, AreaStream, "Decryption finished, but chain broken");
}

void ClientBase::handleDecompressedData(const std::string& data)
{
    if (m_parser)
        parseData(data);
    else
        m_logInstance.log(LogError, AreaStream, "Decompression finished, but chain broken");
}

void ClientBase::handleCompressionError()
{
    m_logInstance.log(LogError, AreaStream, "decompression failed, stream unreadable");
    disconnect(ConnIoError);
}

void ClientBase::parseData(const std::string& data)
{
    if (!m_parser)
        return;
    if (m_parserResetPending.exchange(false))
        m_parser->cleanup();
    if (m_parser->feed(data))
        return;

    m_logInstance.log(LogError, AreaStream, "parse error: " + data);
    Tag* error = new Tag("stream:error");
    new Tag(error, "restricted-xml", "xmlns", NS_XMPP_STREAMS);
    send(error);
    std::cout << "parse xml error, code 108!" << std::endl;
    disconnect(ConnParseError);
}

void ClientBase::handleTag(Tag* tag) { processTag(tag); }

void ClientBase::ReadSideHook::handleTag(Tag* tag)
{
    if (tag && tag->elementName() == "stream:error") {
        const StreamError condition = streamErrorCondition(tag);
        if (condition != StreamErrorUndefined)
            m_base.m_readStreamError.store(condition);
    }
    m_base.handleTag(tag);
}

void ClientBase::ReadSideHook::handleTagError(Tag* tag, const std::string& text)
{
    m_base.handleTagError(tag, text);
}

void ClientBase::handleTagError(Tag* tag, const std::string& text) { processTagError(tag, text); }

void ClientBase::processTag(Tag* tag)
{
    if (!tag) {
        m_logInstance.log(LogDebug, AreaStream, "stream closed");
        disconnect(ConnStreamClosed);
        return;
    }

    std::unique_ptr<Stanza> stanza(new Stanza(tag));
    m_logInstance.logStanza(LogDebug, AreaXmlIncoming, stanza->toXml(), stanza->stanzaKind(),
                            stanza->elementName());
    {
        std::lock_guard<std::mutex> lock(m_statsMutex);
        ++m_stats.totalStanzasReceived;
    }

    const std::string& name = stanza->elementName();
    if (name == "stream:stream") {
        if (!checkStreamVersion(stanza->attributeValue("version"))) {
            m_logInstance.log(LogDebug, AreaStream,
                              "This server is not XMPP-compliant (it does not send a 'version' "
                              "attribute). Please fix it or try another one.\n");
            disconnect(ConnStreamVersionError);
        }
        m_sid = stanza->attributeValue("id");
        handleStreamStart();
    } else if (name == "stream:error") {
        // Already reported with the close that followed it.
        if (m_streamErrorReported.exchange(false))
            return;
        parseStreamError(stanza.get());
        disconnect(ConnStreamError);
    } else if (!handleElement(stanza.get())) {
        int32_t StreamStatistics::*counter = nullptr;
        switch (stanza->stanzaKind()) {
        case StanzaKindIq:
            dispatchIq(stanza.get());
            counter = &StreamStatistics::iqStanzasReceived;
            break;
        case StanzaKindMessage:
            dispatchMessage(stanza.get());
            counter = &StreamStatistics::messageStanzasReceived;
            break;
        case StanzaKindSubscription:
            dispatchSubscription(stanza.get());
            counter = &StreamStatistics::s10nStanzasReceived;
            break;
        case StanzaKindPresence:
            dispatchPresence(stanza.get());
            counter = &StreamStatistics::presenceStanzasReceived;
            break;
        default:
            dispatchTag(tag);
            break;
        }
        if (counter) {
            std::lock_guard<std::mutex> lock(m_statsMutex);
            ++(m_stats.*counter);
        }
    }
    reportStatistics();
}

bool ClientBase::checkStreamVersion(const std::string& version)
{
    if (version.empty())
        return false;
    long major = 0;
    const size_t dot = version.find('.');
    if (dot != std::string::npos && dot != 0)
        major = leadingNumber(version.substr(0, dot));
    return leadingNumber(STREAM_VERSION_MAJOR) >= major;
}

void ClientBase::parseStreamError(Stanza* stanza)
{
    StreamError current = StreamErrorUndefined;
    for (const Tag* child : stanza->childList()) {
        const std::string& name = child->elementName();
        const StreamError condition = streamErrorByName(name);
        if (condition != StreamErrorUndefined) {
            current = condition;
            if (condition == StreamErrorSeeOtherHost) {
                const Tag* host = stanza->childNamed("see-other-host");
                m_redirect = host ? host->text() : std::string();
            }
        } else if (name == "text") {
            std::string lang = child->attributeValue("xml:lang");
            if (lang.empty())
                lang = "default";
            m_streamErrorText[lang] = child->text();
        } else {
            // A copy: the element goes with the stanza when processTag ends.
            m_streamErrorAppCondition.reset(child->deepCopy());
        }
        if (current != StreamErrorUndefined && child->hasAttributeValue("xmlns", NS_XMPP_STREAMS))
            m_streamError.store(current);
    }
}

std::string ClientBase::streamErrorText(const std::string& lang) const
{
    const auto it = m_streamErrorText.find(lang);
    return it == m_streamErrorText.end() ? std::string() : it->second;
}

void ClientBase::processTagError(Tag* tag, const std::string& text)
{
    if (!tag)
        return;
    const Tag* query = tag->childNamed("query");
    const std::string ns = query ? query->attributeValue("xmlns") : std::string();
    for (ConnectionListener* listener : listeners())
        listener->onParseError(1, ns, text);
}

void ClientBase::handleHandshakeResult(const TLSBase* tls, bool success,
                                       const CertificateInfo& info)
{
    (void)tls;
    if (!success) {
        m_logInstance.log(LogError, AreaStream, "TLS handshake failed!");
        disconnect(ConnTlsFailed);
    } else if (notifyCertificate(info)) {
        m_logInstance.log(LogDebug, AreaStream, "connection encryption active");
        sendStreamHeader();
    } else {
        m_logInstance.log(LogError, AreaStream, "Server's certificate rejected!");
        disconnect(ConnTlsFailed);
    }
}

bool ClientBase::fromServerOrSelf(const Stanza& stanza) const
{
    const std::string from = stanza.attributeValue("from");
    if (from.empty())
        return true;
    if (from == m_jid.server() || from == m_jid.serverRaw())
        return true;
    const std::string bare = from.substr(0, from.find('/'));
    return !m_jid.bare().empty() && bare == m_jid.bare();
}

// ---------------------------------------------------------------------------
// Connection listeners

std::vector<ConnectionListener*> ClientBase::listeners() const
{
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    return m_connectionListeners;
}

void ClientBase::addConnectionListener(ConnectionListener* listener)
{
    if (!listener)
        return;
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    m_connectionListeners.push_back(listener);
}

void ClientBase::removeConnectionListener(ConnectionListener* listener)
{
    if (!listener)
        return;
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    std::erase(m_connectionListeners, listener);
}

void ClientBase::notifyConnect()
{
    for (ConnectionListener* listener : listeners())
        listener->onConnect();
}

void ClientBase::notifyBindError(ResourceBindError error)
{
    for (ConnectionListener* listener : listeners())
        listener->onBindError(error);
}

void ClientBase::notifySessionError(SessionCreateError error)
{
    for (ConnectionListener* listener : listeners())
        listener->onSessionError(error);
}

void ClientBase::notifyStreamEvent(StreamEvent event)
{
    for (ConnectionListener* listener : listeners())
        listener->onStreamEvent(event);
}

void ClientBase::notifyRealName(const std::string& realname)
{
    for (ConnectionListener* listener : listeners())
        listener->onRealName(realname);
}

void ClientBase::notifyAccountInfo(const std::string& realname, const std::string& cid,
                                   const std::string& ctype)
{
    for (ConnectionListener* listener : listeners())
        listener->onAccountInfo(realname, cid, ctype);
}

bool ClientBase::notifyCertificate(const CertificateInfo& info)
{
    bool accepted = true;
    for (ConnectionListener* listener : listeners()) {
        if (!listener->onCertificate(info)) {
            accepted = false;
            break;
        }
    }
    std::lock_guard<std::mutex> lock(m_statsMutex);
    m_stats.encryption = accepted;
    return accepted;
}

// ---------------------------------------------------------------------------
// SASL

void ClientBase::startSasl(int mechanism)
{
    m_selectedSaslMech = mechanism;
    Tag* auth = new Tag("auth", "xmlns", NS_XMPP_SASL);
    bool sensitive = false;
    switch (mechanism) {
    case kMechDigestMd5:
        auth->setAttribute("mechanism", "DIGEST-MD5");
        break;
    case kMechPlain: {
        auth->setAttribute("mechanism", "PLAIN");
        std::string payload;
        if (m_authzid.hasServer())
            payload += m_authzid.bare();
        payload += '\0';
        payload += m_jid.username() + "@" + m_jid.server();
        payload += '\0';
        payload += m_password;
        auth->setText(Base64::encode(payload));
        sensitive = true;
        break;
    }
    case kMechAnonymous:
        auth->setAttribute("mechanism", "ANONYMOUS");
        auth->setText(newId());
        break;
    case kMechExternal:
        auth->setAttribute("mechanism", "EXTERNAL");
        auth->setText(Base64::encode(m_authzid.hasServer() ? m_authzid.bare() : m_jid.bare()));
        break;
    case kMechGssapi:
        m_logInstance.log(LogError, AreaStream,
                          "GSSAPI is not supported on this platform. You should never see this.");
        break;
    default:
        break;
    }
    sendElement(auth, sensitive);
}

void ClientBase::answerSaslChallenge(const std::string& challenge)
{
    std::unique_ptr<Tag> response(new Tag("response", "xmlns", NS_XMPP_SASL));
    const std::string decoded = Base64::decode(challenge);

    switch (m_selectedSaslMech) {
    case kMechDigestMd5: {
        const DigestMD5::Challenge parsed = DigestMD5::parseChallenge(decoded);
        if (decoded.compare(0, 7, "rspauth") == 0 || (parsed.rspauth && !parsed.hasNonce)) {
            send(response.release());
            return;
        }
        // Without a (single) nonce there is nothing to answer; the server
        // decides what follows.
        if (!parsed.hasNonce)
            return;
        const std::string& user = m_jid.username();
        const std::string realm = parsed.hasRealm ? parsed.realm : m_jid.server();
        const std::string cnonce = DigestMD5::makeCnonce();
        const std::string digestUri = "xmpp/" + m_jid.server();
        const std::string authzid = m_authzid.hasServer() ? m_authzid.bare() : std::string();
        const std::string digest =
            DigestMD5::response(user, realm, m_password, parsed.nonce, cnonce, digestUri, authzid);

        std::string text = "username=\"" + DigestMD5::quoteValue(user) + "\"";
        text += ",realm=\"" + DigestMD5::quoteValue(realm) + "\"";
        text += ",nonce=\"" + DigestMD5::quoteValue(parsed.nonce) + "\"";
        text += ",cnonce=\"" + cnonce + "\"";
        text += ",nc=00000001";
        text += ",qop=auth";
        text += ",digest-uri=\"" + DigestMD5::quoteValue(digestUri) + "\"";
        text += ",response=" + digest;
        text += ",charset=utf-8";
        if (!authzid.empty())
            text += ",authzid=\"" + DigestMD5::quoteValue(authzid) + "\"";
        response->setText(Base64::encode(text));
        sendElement(response.release(), true);
        return;
    }
    case kMechGssapi:
        m_logInstance.log(LogError, AreaStream,
                          "Huh, received GSSAPI challenge?! This should have never happened!");
        send(response.release());
        return;
    default:
        send(response.release());
        return;
    }
}

void ClientBase::recordSaslFailure(const Tag* failure)
{
    if (!failure)
        return;
    static const char* const conditions[] = {
        "aborted",           "incorrect-encoding", "invalid-authzid",       "invalid-mechanism",
        "mechanism-too-weak", "not-authorized",    "temporary-auth-failure",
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
        if (error->childNamed("ip-limit"))
            m_authError.store(AuthIpLimit);
        if (error->childNamed("not-allowed"))
            m_authError.store(AuthClientNotAllowed);
        return;
    }
    if (const Tag* query = failure->childNamed("query")) {
        if (const Tag* offline = query->childNamed("offline")) {
            if (const Tag* condition = offline->childNamed("condition")) {
                if (condition->text() == "1")
                    m_authError.store(AuthOffline1);
                else if (condition->text() == "2")
                    m_authError.store(AuthOffline2);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Registries

void ClientBase::addIqHandler(IqHandler* handler, const std::string& xmlns)
{
    if (!handler || xmlns.empty())
        return;
    m_iqNSHandlers[xmlns] = handler;
}

void ClientBase::removeIqHandler(const std::string& xmlns)
{
    if (xmlns.empty())
        return;
    m_iqNSHandlers.erase(xmlns);
}

void ClientBase::trackId(IqHandler* handler, const std::string& id, int context)
{
    if (!handler || id.empty())
        return;
    m_iqIDHandlers[id] = TrackedId{handler, context};
}

void ClientBase::forgetIdHandler(IqHandler* handler)
{
    std::erase_if(m_iqIDHandlers, [handler](const auto& entry) {
        return entry.second.handler == handler;
    });
}

void ClientBase::addMessageSession(MessageSession* session)
{
    if (session)
        m_messageSessions.push_back(session);
}

void ClientBase::disposeMessageSession(MessageSession* session)
{
    if (!session)
        return;
    const auto it = std::find(m_messageSessions.begin(), m_messageSessions.end(), session);
    if (it == m_messageSessions.end())
        return;
    m_messageSessions.erase(it);
    delete session;
}

void ClientBase::addMessageHandler(MessageHandler* handler)
{
    if (handler)
        m_messageHandlers.push_back(handler);
}

void ClientBase::removeMessageHandler(MessageHandler* handler)
{
    if (handler)
        std::erase(m_messageHandlers, handler);
}

void ClientBase::addPresenceHandler(PresenceHandler* handler)
{
    if (handler)
        m_presenceHandlers.push_back(handler);
}

void ClientBase::removePresenceHandler(PresenceHandler* handler)
{
    if (handler)
        std::erase(m_presenceHandlers, handler);
}

void ClientBase::addJidPresenceHandler(const JID& jid, PresenceHandler* handler)
{
    if (!handler || !jid.hasServer())
        return;
    // A copy without the resource, not a JID parsed again from the bare text:
    // parsing "user@other.domain" without a resource gives a different address
    // under the service's rules, and the entry would never match.
    auto bare = std::make_unique<JID>(jid);
    bare->setResource(std::string());
    m_presenceJidHandlers.push_back(JidPresenceHandler{std::move(bare), handler});
}

void ClientBase::removeJidPresenceHandler(const JID& jid, PresenceHandler* handler)
{
    const std::string& bare = jid.bare();
    std::erase_if(m_presenceJidHandlers, [&](const JidPresenceHandler& entry) {
        return entry.jid->bare() == bare && (!handler || entry.handler == handler);
    });
}

void ClientBase::addSubscriptionHandler(SubscriptionHandler* handler)
{
    if (handler)
        m_subscriptionHandlers.push_back(handler);
}

void ClientBase::removeSubscriptionHandler(SubscriptionHandler* handler)
{
    if (handler)
        std::erase(m_subscriptionHandlers, handler);
}

void ClientBase::addTagHandler(TagHandler* handler, const std::string& tag,
                               const std::string& xmlns)
{
    if (!handler || tag.empty())
        return;
    m_tagHandlers.push_back(TagHandlerEntry{handler, xmlns, tag});
}

void ClientBase::removeTagHandler(TagHandler* handler, const std::string& tag,
                                  const std::string& xmlns)
{
    if (!handler)
        return;
    std::erase_if(m_tagHandlers, [&](const TagHandlerEntry& entry) {
        return entry.handler == handler && entry.tag == tag && entry.xmlns == xmlns;
    });
}

void ClientBase::setMessageSessionHandler(MessageSessionHandler* handler, int types)
{
    if (types == 0 || (types & SubtypeMessageChat))
        m_messageSessionHandlerChat = handler;
    if (types == 0 || (types & SubtypeMessageNormal))
        m_messageSessionHandlerNormal = handler;
    if (types == 0 || (types & SubtypeMessageGroupchat))
        m_messageSessionHandlerGroupchat = handler;
    if (types == 0 || (types & SubtypeMessageHeadline))
        m_messageSessionHandlerHeadline = handler;
}

void ClientBase::removeMessageSessionHandler(MessageSessionHandler* handler)
{
    for (MessageSessionHandler** slot :
         {&m_messageSessionHandlerChat, &m_messageSessionHandlerNormal,
          &m_messageSessionHandlerGroupchat, &m_messageSessionHandlerHeadline}) {
        if (!handler || *slot == handler)
            *slot = nullptr;
    }
}

void ClientBase::setMucInvitationHandler(MUCInvitationHandler* handler)
{
    if (!handler)
        return;
    m_mucInvitationHandler = handler;
    if (m_disco)
        m_disco->announceFeature(NS_MUC);
}

void ClientBase::clearMucInvitationHandler()
{
    m_mucInvitationHandler = nullptr;
    if (m_disco)
        m_disco->withdrawFeature(NS_MUC);
}

// ---------------------------------------------------------------------------
// Dispatch
//
// Handlers may register and remove handlers while they are called, so the
// loops below walk by index (or over a snapshot of keys) and never hold an
// iterator across a handler call.

void ClientBase::dispatchIq(Stanza* stanza)
{
    bool handled = false;

    std::vector<std::string> namespaces;
    namespaces.reserve(m_iqNSHandlers.size());
    for (const auto& entry : m_iqNSHandlers)
        namespaces.push_back(entry.first);
    for (const std::string& ns : namespaces) {
        const auto it = m_iqNSHandlers.find(ns);
        if (it == m_iqNSHandlers.end() || !stanza->hasChildByAttribute("xmlns", ns))
            continue;
        if (it->second->onIq(stanza))
            handled = true;
    }

    const std::string id = stanza->id();
    const auto tracked = m_iqIDHandlers.find(id);
    if (tracked != m_iqIDHandlers.end()) {
        const TrackedId record = tracked->second;
        if (record.handler->onIqReply(stanza, record.context))
            handled = true;
        if (stanza->subtype() != SubtypeIqSet)
            m_iqIDHandlers.erase(id);
    }

    if (handled)
        return;
    const StanzaSubtype subtype = stanza->subtype();
    if (subtype != SubtypeIqGet && subtype != SubtypeIqSet)
        return;
    Tag* reply = new Tag("iq");
    reply->setAttribute("type", "error");
    reply->setAttribute("id", stanza->id());
    reply->setAttribute("to", stanza->from().full());
    Tag* error = new Tag(reply, "error", "type", "cancel");
    new Tag(error, "service-unavailable", "xmlns", NS_XMPP_STANZAS);
    send(reply);
}

void ClientBase::dispatchMessage(Stanza* stanza)
{
    if (m_mucInvitationHandler) {
        const Tag* x = stanza->childWithAttribute("x", "xmlns", NS_MUC_USER);
        if (x && x->childNamed("invite")) {
            const Tag* invite = x->childNamed("invite");
            const JID inviter(invite->attributeValue("from"));
            const Tag* reasonTag = invite->childNamed("reason");
            const Tag* passwordTag = x->childNamed("password");
            const std::string reason = reasonTag ? reasonTag->text() : std::string();
            const std::string password = passwordTag ? passwordTag->text() : std::string();
            const std::string body = stanza->bodyText("default");
            const bool cont = invite->childNamed("continue") != nullptr;
            m_mucInvitationHandler->handleMUCInvitation(stanza->from(), inviter, reason, body,
                                                        password, cont);
            return;
        }
    }

    const std::string type = stanza->attributeValue("type");
    const int subtype = stanza->subtype();
    const JID& from = stanza->from();
    auto threadMatches = [stanza](const MessageSession* session) {
        return stanza->thread().empty() || stanza->thread() == session->threadId();
    };
    auto maskMatches = [subtype](const MessageSession* session) {
        return session->subtypeMask() == 0 || (session->subtypeMask() & subtype) != 0;
    };

    MessageSession* target = nullptr;
    for (MessageSession* session : m_messageSessions) {
        if ((session->peer().full() == from.full() && threadMatches(session) &&
             maskMatches(session)) ||
            type == "error") {
            target = session;
            break;
        }
    }
    if (!target) {
        for (MessageSession* session : m_messageSessions) {
            if (session->peer().bare() == from.bare() && threadMatches(session) &&
                maskMatches(session)) {
                target = session;
                break;
            }
        }
    }
    if (target) {
        target->handleMessage(stanza);
        return;
    }

    if (const Tag* typeChild = stanza->childNamed("type"); typeChild && typeChild->text() == "groupchat")
        return;

    MessageSessionHandler* handler = nullptr;
    switch (subtype) {
    case SubtypeMessageChat:
        handler = m_messageSessionHandlerChat;
        break;
    case SubtypeMessageGroupchat:
        handler = m_messageSessionHandlerGroupchat;
        break;
    case SubtypeMessageHeadline:
        handler = m_messageSessionHandlerHeadline;
        break;
    case SubtypeMessageNormal:
        handler = m_messageSessionHandlerNormal;
        break;
    default:
        break;
    }
    if (handler) {
        // Registers itself with this stream, which owns it from now on.
        auto* session = new MessageSession(this, from, true, subtype);
        handler->handleMessageSession(session);
        // The handler may have disposed of the session already.
        if (std::find(m_messageSessions.begin(), m_messageSessions.end(), session) !=
            m_messageSessions.end())
            session->handleMessage(stanza);
        return;
    }

    for (size_t i = 0; i < m_messageHandlers.size(); ++i)
        m_messageHandlers[i]->handleMessage(stanza, nullptr);
}

void ClientBase::dispatchPresence(Stanza* stanza)
{
    bool handled = false;
    const std::string& bare = stanza->from().bare();
    for (size_t i = 0; i < m_presenceJidHandlers.size(); ++i) {
        const JidPresenceHandler& entry = m_presenceJidHandlers[i];
        if (entry.handler && entry.jid->bare() == bare) {
            PresenceHandler* handler = entry.handler;
            handler->onPresence(stanza);
            handled = true;
        }
    }
    if (handled)
        return;
    for (size_t i = 0; i < m_presenceHandlers.size(); ++i) {
        if (m_presenceHandlers[i])
            m_presenceHandlers[i]->onPresence(stanza);
    }
}

void ClientBase::dispatchSubscription(Stanza* stanza)
{
    for (size_t i = 0; i < m_subscriptionHandlers.size(); ++i)
        m_subscriptionHandlers[i]->onSubscription(stanza);
}

void ClientBase::dispatchTag(Tag* tag)
{
    const bool hasNamespace = tag->hasAttributeValue("xmlns", "");
    const std::string xmlns = hasNamespace ? tag->attributeValue("xmlns") : std::string();
    for (size_t i = 0; i < m_tagHandlers.size(); ++i) {
        const TagHandlerEntry& entry = m_tagHandlers[i];
        if (entry.tag != tag->elementName())
            continue;
        if (hasNamespace && entry.xmlns != xmlns)
            continue;
        TagHandler* handler = entry.handler;
        handler->handleTag(tag);
    }
}

} // namespace xmpp
