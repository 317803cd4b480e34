// ClientBase: the outgoing and incoming chains, sending elements, ids, pings, and the stream errors it reads.
#include "xmpp/stream/clientbase.h"

#include "xmpp/stream/compressionbase.h"
#include "xmpp/stream/connectionbase.h"
#include "xmpp/stream/tlsbase.h"
#include "xmpp/xml/leadingnumber.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/parser.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

#include <iostream>

namespace xmpp {

namespace {

// An element's start tag for a log line, its attributes cut short after a
// few hundred characters.
std::string startTagText(const Tag& tag) {
    // Applies to the element name and to each attribute's name and value, and it stops the loop
    // once the text has reached it. The check comes before an attribute is added, so 299
    // characters plus one long attribute (604 more) can still give 903.
    constexpr size_t kShown = 300;
    std::string text = "<" + tag.elementName().substr(0, kShown);
    for (const auto& [name, value] : tag.attributeList()) {
        if (text.size() >= kShown) {
            text += " ...";
            break;
        }
        text += " " + name.substr(0, kShown) + "='" + value.substr(0, kShown) + "'";
    }
    return text + ">";
}

// Replaces every text in the tree, so a log line can show an element's
// structure without its secrets.
void redactTexts(Tag* tag) {
    // Only text goes; element names and attributes stay readable. Empty texts are left alone, so
    // the log still shows which elements carried none.
    if (!tag->text().empty()) tag->setText("[redacted]");
    for (Tag* child : tag->childList()) redactTexts(child);
}

}  // namespace

// ---------------------------------------------------------------------------
// Outgoing chain

void ClientBase::sendStreamHeader() {
    // Built by hand, not from a Tag, because the element has to stay open for the whole stream.
    // Its end tag is written separately by endStream.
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

// Writes one string and logs another, so sendElement can keep secrets out of the log. Without a
// connection in the connected state the text is dropped, and neither written nor logged.
void ClientBase::sendRawLogged(const std::string& text, const std::string& logText) {
    const auto conn = m_objects.connection();
    if (!conn || conn->state() != ConnectionBase::StateConnected) return;
    {
        // endStream sets m_streamEnded under this same lock, so no text can slip in between the
        // check and the write and land behind the closing tag. The scope ends before the log call,
        // so log handlers run without this hold on the lock.
        SendLock lock(*this);
        // Nothing follows the stream's end.
        if (m_streamEnded.load()) return;
        writeLocked(text);
    }
    m_logInstance.log(LogDebug, AreaXmlOutgoing, logText);
    runPendingDisconnect();
}

// The caller holds a SendLock. Text enters at the first active layer: compress hands its output to
// handleCompressedData, which encrypts it if TLS is active, and handleEncryptedData passes the
// result to the connection. Compression has to come before encryption, since encrypted bytes
// hardly shrink. A layer may exist before it is in use, hence the test of both the object and its
// flag.
void ClientBase::writeLocked(const std::string& text) {
    const auto comp = m_objects.compression();
    const auto enc = m_objects.encryption();
    if (comp && m_compressionActive.load())
        comp->compress(text);
    else if (enc && m_encryptionActive.load())
        enc->encrypt(text);
    else
        sendData(text);
}

// False means there was no connected connection to write to; true means the end tag has been
// written, by this call or an earlier one.
bool ClientBase::endStream() {
    const auto conn = m_objects.connection();
    if (!conn || conn->state() != ConnectionBase::StateConnected) return false;
    {
        SendLock lock(*this);
        // The exchange sets the flag and reads its old value in one step, so only the first caller
        // writes the end tag. The flag is already set while that write runs.
        if (m_streamEnded.exchange(true)) return true;
        writeLocked("</stream:stream>");
    }
    m_logInstance.log(LogDebug, AreaXmlOutgoing, "</stream:stream>");
    runPendingDisconnect();
    return true;
}

ClientBase::SendLock::SendLock(ClientBase& base) : m_base(base) {
    m_base.m_sendMutex.lock();
    // The depth is touched only while the mutex is held. The owner is stored at the outermost
    // level alone, so a nested lock on the same thread leaves it as it is.
    if (m_base.m_sendDepth++ == 0) m_base.m_sendOwner.store(std::this_thread::get_id());
}

ClientBase::SendLock::~SendLock() {
    // The owner is cleared before the unlock. The other way round, the next thread could store its
    // id first and have it wiped here.
    if (--m_base.m_sendDepth == 0) m_base.m_sendOwner.store(std::thread::id());
    m_base.m_sendMutex.unlock();
}

void ClientBase::sendText(const std::string& text) { sendRaw(text); }

bool ClientBase::sendData(const std::string& text) { return sendToConnection(text); }

// Less strict than sendRawLogged: any state but disconnected will do, so output of the TLS and
// compression layers can pass before the connection counts as connected.
bool ClientBase::sendToConnection(const std::string& text) {
    const auto conn = m_objects.connection();
    if (!conn || conn->state() == ConnectionBase::StateDisconnected) return false;
    return conn->send(text, nullptr);
}

// Second step of the outgoing chain, fed by the compression layer. Compressed bytes still go
// through TLS when it is active, and straight to the connection otherwise.
void ClientBase::handleCompressedData(const std::string& data) {
    const auto enc = m_objects.encryption();
    if (enc && m_encryptionActive.load())
        enc->encrypt(data);
    else if (m_objects.connection())
        sendData(data);
    else
        m_logInstance.log(LogError, AreaStream, "Compression finished, but chain broken");
}

void ClientBase::handleEncryptedData(const TLSBase* tls, const std::string& data) {
    (void)tls;
    if (m_objects.connection())
        sendData(data);
    else
        m_logInstance.log(LogError, AreaStream, "Encryption finished, but chain broken");
}

void ClientBase::send(Tag* tag) { sendElement(tag, false); }

void ClientBase::sendSensitive(Tag* tag) { sendElement(tag, true); }

// Takes ownership of the tag and deletes it, so callers must not touch it after send or
// sendSensitive. Null is ignored.
void ClientBase::sendElement(Tag* tag, bool sensitive) {
    if (!tag) return;
    const std::string xml = tag->toXml();
    if (sensitive) {
        // The redaction works on a copy, because it overwrites the texts in place and the caller's
        // tag should keep its own.
        std::unique_ptr<Tag> shown(tag->deepCopy());
        redactTexts(shown.get());
        sendRawLogged(xml, shown->toXml());
    } else {
        sendRaw(xml);
    }
    // Has to come before the delete, as the kind is read from the tag.
    m_counters.countSent(tag->stanzaKind());
    delete tag;
    m_counters.report();
}

void ClientBase::startTls() { send(new Tag("starttls", "xmlns", NS_XMPP_TLS)); }

// Whitespace between top-level elements carries no meaning in XMPP, so a single space puts traffic
// on the connection without sending a stanza.
void ClientBase::sendWhitespace() { sendRaw(" "); }

void ClientBase::sendPing(const JID& to) {
    const std::string id = newId();
    Tag* iq = new Tag("iq");
    iq->setAttribute("to", to.full());
    iq->setAttribute("id", id);
    iq->setAttribute("type", "get");
    // The new tag attaches itself to the iq, which then owns it; send deletes both.
    new Tag(iq, "ping", "xmlns", NS_PING);
    send(iq);
}

std::string ClientBase::newId() {
    // fetch_add returns the value before the addition, so a counter at 0 gives 1, and the user
    // name "alice" gives "alice1". Being atomic, it hands threads that ask at the same time
    // different numbers.
    const int32_t value = m_idCount.fetch_add(1) + 1;
    return m_jid.username() + std::to_string(value);
}

// ---------------------------------------------------------------------------
// Incoming chain

ConnectionError ClientBase::recvOnce(int timeout) { return recv(timeout); }

// Returns only a status; the bytes read come in through handleReceivedData.
ConnectionError ClientBase::recv(int timeout) {
    const auto conn = m_objects.connection();
    if (!conn || conn->state() == ConnectionBase::StateDisconnected) return ConnNotConnected;
    return conn->recvWithTimeout(timeout);
}

// The outgoing order reversed: decrypt first, then decompress, then parse. The TLS layer passes
// its plain text to handleDecryptedData, which makes the remaining choice between decompressing
// and parsing.
void ClientBase::handleReceivedData(const ConnectionBase* connection, const std::string& data) {
    (void)connection;
    const auto enc = m_objects.encryption();
    const auto comp = m_objects.compression();
    if (enc && m_encryptionActive.load())
        enc->decrypt(data);
    else if (comp && m_compressionActive.load())
        comp->decompress(data);
    else if (m_parser)
        parseData(data);
    else
        m_logInstance.log(LogError, AreaStream, "Received data, but chain broken");
}

void ClientBase::handleDecryptedData(const TLSBase* tls, const std::string& data) {
    (void)tls;
    const auto comp = m_objects.compression();
    if (comp && m_compressionActive.load())
        comp->decompress(data);
    else if (m_parser)
        parseData(data);
    else
        m_logInstance.log(LogError, AreaStream, "Decryption finished, but chain broken");
}

void ClientBase::handleDecompressedData(const std::string& data) {
    // A read is inflated in pieces: once the stream has ended (a syntax
    // error in an earlier piece), the rest of it is not the next stream's.
    if (!m_compressionActive.load()) return;
    if (m_parser)
        parseData(data);
    else
        m_logInstance.log(LogError, AreaStream, "Decompression finished, but chain broken");
}

void ClientBase::handleCompressionError() {
    m_logInstance.log(LogError, AreaStream, "decompression failed, stream unreadable");
    m_streamUnreadable.store(true);
    disconnect(ConnIoError);
}

void ClientBase::parseData(const std::string& data) {
    if (!m_parser) return;
    // The reset is only flagged elsewhere and carried out here, between two feeds, so it does not
    // clear the parser while a feed is running. The exchange makes one request cause one cleanup.
    if (m_parserResetPending.exchange(false)) m_parser->cleanup();
    if (m_parser->feed(data)) return;

    m_logInstance.log(LogError, AreaStream, "parse error: " + data);
    // Before the error goes out: a write that fails (a peer that closed
    // after its last words) reports the end first.
    m_streamUnreadable.store(true);
    // Sent before the disconnect, since sendRawLogged drops text once the connection is no longer
    // connected.
    Tag* error = new Tag("stream:error");
    new Tag(error, "restricted-xml", "xmlns", NS_XMPP_STREAMS);
    send(error);
    std::cout << "parse xml error, code 108!" << std::endl;
    disconnect(ConnParseError);
}

void ClientBase::handleTag(Tag* tag) { processTag(tag); }

// The stream error record sees each tag before it is processed, so what it noted is in place when
// processStanza asks takeReported. The tag may be null, which stands for the end of the stream.
void ClientBase::ReadSideHook::handleTag(Tag* tag) {
    m_base.m_streamErrors.noteRead(tag);
    m_base.handleTag(tag);
}

void ClientBase::ReadSideHook::handleTagError(Tag* tag, const std::string& text) { m_base.handleTagError(tag, text); }

void ClientBase::ReadSideHook::handleOversizedTag(Tag* tag, size_t bytes) { m_base.handleOversizedTag(tag, bytes); }

void ClientBase::handleOversizedTag(Tag* tag, size_t bytes) {
    if (!tag) return;
    m_logInstance.log(LogWarning, AreaStream,
                      "an element of " + std::to_string(bytes) +
                          " bytes went past the parser's bounds, read to its end and cut: " + startTagText(*tag));
    // From here it takes the path of a whole element; processStanza tells it apart by isCut.
    handleTag(tag);
}

void ClientBase::handleTagError(Tag* tag, const std::string& text) { processTagError(tag, text); }

void ClientBase::processTag(Tag* tag) {
    if (!tag) {
        m_logInstance.log(LogDebug, AreaStream, "stream closed");
        disconnect(ConnStreamClosed);
        return;
    }

    processStanza(tag, std::make_unique<Stanza>(tag));
}

// Like processTag, but the stanza takes the children over instead of leaving the tag whole, which
// spares large stanzas a copy.
void ClientBase::processTakenTag(Tag* tag) {
    if (!tag) {
        processTag(tag);
        return;
    }
    // Only these names make a stanza of a known kind; any other element is
    // handed to the element handlers as it is, so it keeps its children.
    const std::string& name = tag->elementName();
    if (name != "iq" && name != "message" && name != "presence") {
        processTag(tag);
        return;
    }
    // The tag has lost its children after this. That is harmless further on, because only elements
    // of no known kind are passed on as the tag itself.
    processStanza(tag, std::make_unique<Stanza>(*tag, Stanza::TakeChildren{}));
}

void ClientBase::processStanza(Tag* tag, std::unique_ptr<Stanza> stanza) {
    // Written out only for a handler that takes it: a roster result is megabytes.
    if (m_logInstance.wants(LogDebug, AreaXmlIncoming))
        m_logInstance.logStanza(LogDebug, AreaXmlIncoming, stanza->toXml(), stanza->stanzaKind(),
                                stanza->elementName());
    // Counts whatever arrives, including stream headers, errors and cut elements. The counters per
    // kind below cover fewer, so they need not add up to this total.
    m_counters.increment(&StreamStatistics::totalStanzasReceived);

    const std::string& name = stanza->elementName();
    if (stanza->isCut()) {
        // Past the parser's bounds: no login step and no handler of whole
        // elements reads it; a message is told as one cut, an iq that asks
        // gets its answer.
        if (stanza->stanzaKind() == StanzaKindMessage) {
            dispatchMessage(stanza.get());
            m_counters.increment(&StreamStatistics::messageStanzasReceived);
        } else if (stanza->stanzaKind() == StanzaKindIq) {
            m_dispatcher.refuseIq(*stanza, "modify", "policy-violation");
            m_counters.increment(&StreamStatistics::iqStanzasReceived);
        }
    } else if (name == "stream:stream") {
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
        if (m_streamErrors.takeReported()) return;
        // Parsed before the disconnect, so the error's details are already stored when the close
        // is handled.
        parseStreamError(stanza.get());
        // handleElement gets the first look. When it returns true the element is finished: no
        // dispatch follows and no counter per kind goes up.
        disconnect(ConnStreamError);
    } else if (!handleElement(stanza.get())) {
        // Points to the statistics field to raise after the dispatch. It stays null for elements
        // of no known kind, which count only in the total.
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
        default: dispatchTag(tag); break;
        }
        if (counter) m_counters.increment(counter);
    }
    m_counters.report();
}

// Compares major numbers only. "1.0" gives 1, and "2.0" passes only if our own major is at least
// 2. An empty version fails, while one with no dot, or with nothing before it, keeps major 0.
bool ClientBase::checkStreamVersion(const std::string& version) {
    if (version.empty()) return false;
    long major = 0;
    const size_t dot = version.find('.');
    if (dot != std::string::npos && dot != 0) major = leadingNumber(version.substr(0, dot));
    return leadingNumber(STREAM_VERSION_MAJOR) >= major;
}

void ClientBase::parseStreamError(Stanza* stanza) { m_streamErrors.parse(stanza); }

std::string ClientBase::streamErrorText(const std::string& lang) const { return m_streamErrors.text(lang); }

void ClientBase::processTagError(Tag* tag, const std::string& text) {
    if (!tag) return;
    const Tag* query = tag->childNamed("query");
    // Stays empty when the element has no query child, so listeners are still told of the error.
    const std::string ns = query ? query->attributeValue("xmlns") : std::string();
    m_connectionListeners.notifyParseError(1, ns, text);
}

void ClientBase::handleHandshakeResult(const TLSBase* tls, bool success, const CertificateInfo& info) {
    (void)tls;
    if (!success) {
        m_logInstance.log(LogError, AreaStream, "TLS handshake failed!");
        disconnect(ConnTlsFailed);
    } else if (notifyCertificate(info)) {
        m_logInstance.log(LogDebug, AreaStream, "connection encryption active");
        // XMPP starts a new stream once TLS is up, so the header is sent again. It waits for
        // notifyCertificate to accept the certificate; a refusal ends with the same ConnTlsFailed
        // as a failed handshake.
        sendStreamHeader();
    } else {
        m_logInstance.log(LogError, AreaStream, "Server's certificate rejected!");
        disconnect(ConnTlsFailed);
    }
}

// True for a stanza from our own server or any resource of our own account. A missing sender
// counts as the server's, as XMPP has it.
bool ClientBase::fromServerOrSelf(const Stanza& stanza) const {
    const std::string from = stanza.attributeValue("from");
    if (from.empty()) return true;
    if (from == m_jid.server() || from == m_jid.serverRaw()) return true;
    const std::string bare = from.substr(0, from.find('/'));
    // The empty check matters before our own address is known: a sender such as "/x" is cut to an
    // empty string, which would otherwise equal an empty bare address.
    return !m_jid.bare().empty() && bare == m_jid.bare();
}

}  // namespace xmpp
