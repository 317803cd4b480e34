/*
 * Negotiates SOCKS5 bytestreams through iq stanzas and owns the bytestreams that result. An
 * incoming offer is kept in m_pending under its sid until the handler accepts or refuses it;
 * accepting makes a bytestream, whose result comes back through confirmStreamHost and is sent to
 * the peer. An own request takes the other way: requestBytestream records it, onIqReply turns the
 * peer's choice of host into a bytestream, and for a host other than the own server an activation
 * iq follows, whose answer opens the stream. The maps are joined by sid, while m_requestIds leads
 * from a stanza id back to the sid. State is stored before a stanza is sent or the handler is
 * called, since either may lead straight back into the manager.
 */
#include "xmpp/filetransfer/socks5bytestreammanager.h"

#include "xmpp/filetransfer/bytestreamerror.h"
#include "xmpp/filetransfer/filetransferhosts.h"
#include "xmpp/filetransfer/socks5bytestream.h"
#include "xmpp/filetransfer/socks5bytestreamhandler.h"
#include "xmpp/filetransfer/socks5bytestreamserver.h"
#include "xmpp/stream/clientbase.h"
#include "xmpp/stream/connectionbase.h"
#include "xmpp/xml/leadingnumber.h"
#include "xmpp/xml/logsink.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/sha.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

#include <algorithm>

namespace xmpp {

// Both pointers are kept, not owned. With a null client the object can still be called, but
// requests return false and errors are not sent.
SOCKS5BytestreamManager::SOCKS5BytestreamManager(ClientBase* client, SOCKS5BytestreamHandler* handler)
    : m_client(client), m_handler(handler) {
    if (m_client) m_client->addIqHandler(this, NS_BYTESTREAMS);
}

// The client must let go of this object first, both as namespace handler and as receiver of
// tracked ids, or a later stanza would reach a deleted manager. The bytestreams hold a pointer
// back to the manager, so they are cleared here, while its other members still exist.
SOCKS5BytestreamManager::~SOCKS5BytestreamManager() {
    if (m_client) {
        m_client->removeIqHandler(NS_BYTESTREAMS);
        m_client->forgetIdHandler(this);
    }
    m_streams.clear();
}

void SOCKS5BytestreamManager::log(const std::string& message) const {
    if (m_client) m_client->logInstance().log(LogWarning, AreaSocks5, message);
}

void SOCKS5BytestreamManager::addStreamHost(const JID& jid, const std::string& host, int port) {
    m_streamHosts.push_back(StreamHost{jid, host, port});
}

// Replaces the whole list, unlike addStreamHost, which appends without looking for duplicates.
// Requests already sent keep the copy of the list they were made with.
void SOCKS5BytestreamManager::setStreamHosts(const StreamHostList& hosts) { m_streamHosts = hosts; }

// True means the request was recorded and passed to the client, not that the peer agreed; the
// outcome arrives later in onIqReply. Without a client or any stream host nothing is recorded or
// sent.
bool SOCKS5BytestreamManager::requestBytestream(const JID& to, const std::string& sid, const std::string& fileKey,
                                                std::string* streamId) {
    if (!m_client) return false;
    if (m_streamHosts.empty()) {
        log("No stream hosts set, cannot request bytestream, sid is " + sid);
        return false;
    }
    log("requestSOCKS5Bytestream func start, sid is " + sid);

    // Two ids are in play: streamSid names the bytestream for its whole life, while id names only
    // this iq and leads the reply back to streamSid.
    const std::string streamSid = sid.empty() ? m_client->newId() : sid;
    const std::string id = m_client->newId();
    if (streamId) *streamId = streamSid;

    const bool offline = to.server() == OFFLINE_FILE_SERVER_HOST;
    Tag* iq = new Tag("iq");
    iq->setAttribute("type", "set");
    iq->setAttribute("to", to.full());
    iq->setAttribute("id", id);
    Tag* query = new Tag(iq, "query", "xmlns", NS_BYTESTREAMS);
    query->setAttribute("sid", streamSid);
    query->setAttribute("mode", "tcp");
    if (offline) {
        query->setAttribute("file_key", fileKey);
        for (const StreamHost& host : m_streamHosts) {
            if (host.jid.bare() != OFFLINE_FILE_SERVER_HOST) continue;
            // The address becomes the resource of the advertised JID, so hosts sharing one bare
            // JID stay distinct: a host entry "h1" is offered as the bare JID followed by "/h1".
            Tag* s = new Tag(query, "streamhost", "jid", host.jid.bare() + "/" + host.host);
            s->setAttribute("host", host.host);
            s->setAttributeNumber("port", static_cast<int32_t>(host.port));
        }
    } else {
        for (const StreamHost& host : m_streamHosts) {
            Tag* s = new Tag(query, "streamhost", "jid", host.jid.full());
            s->setAttribute("host", host.host);
            s->setAttributeNumber("port", static_cast<int32_t>(host.port));
        }
    }

    // Registered before the request leaves, because the peer may connect to the local server as
    // soon as it has read the offer, and the server refuses a hash it does not know. The order is
    // sid, initiator (the own JID), target.
    if (m_server && !offline)
        m_server->registerHash(SOCKS5Bytestream::destinationHash(streamSid, m_client->ownJid(), to));

    PendingBytestream entry;
    entry.peer = to;
    entry.id = id;
    // A copy, so that the peer's answer is checked against the hosts this request was made with,
    // even if the list is changed meanwhile.
    entry.hosts = m_streamHosts;
    entry.incoming = false;
    m_pending[streamSid] = std::move(entry);
    // A reply is resolved in two steps, stanza id to sid here and then sid to the pending entry,
    // so both must be in place before the send below.
    m_requestIds[id] = streamSid;
    m_client->trackId(this, id, ContextRequest);

    // Requests to the offline-file server go out like any other.
    m_client->send(iq);

    log("requestSOCKS5Bytestream func end, sid is " + sid);
    return true;
}

// Takes ownership. Pointers handed out earlier for the same sid dangle once the new bytestream is
// in place.
void SOCKS5BytestreamManager::storeStream(std::unique_ptr<SOCKS5Bytestream> bytestream) {
    const std::string sid = bytestream->sid();
    // A bytestream it replaces is deleted, not left without an owner.
    m_streams[sid] = std::move(bytestream);
}

// Sends nothing to the peer yet. The offer stays in m_pending because confirmStreamHost needs its
// peer and stanza id to answer once a host has been reached or all have failed. An unknown sid is
// ignored.
void SOCKS5BytestreamManager::acceptBytestream(const std::string& sid) {
    const auto it = m_pending.find(sid);
    if (it == m_pending.end() || !m_handler) return;
    const PendingBytestream& entry = it->second;

    ConnectionBase* connection = m_client ? m_client->newConnectionInstance() : nullptr;
    // The bytestream keeps a reference to its log sink, so the fallback has to outlive it; a plain
    // local would be gone when this method returns.
    static const LogSink noLog;
    const LogSink& logSink = m_client ? m_client->logInstance() : noLog;
    const JID own = m_client ? m_client->ownJid() : JID();
    // For an offer the peer is the initiator and the own JID the target, the reverse of onIqReply.
    // The destination hash depends on this order, so swapping the two would ask the stream host
    // for a different hash.
    auto bytestream = std::make_unique<SOCKS5Bytestream>(this, connection, logSink, entry.peer, own, sid);
    bytestream->setStreamHosts(entry.hosts);
    SOCKS5Bytestream* made = bytestream.get();
    storeStream(std::move(bytestream));
    // Comes last because the handler may dispose of the bytestream inside this call; neither made
    // nor entry is used afterwards.
    m_handler->onIncomingBytestream(made);
}

// Removes every trace of the sid without telling the peer. The sid is used until the last line, so
// it must not refer to text inside one of the containers changed here or inside the bytestream
// deleted here; the callers pass their own copies.
void SOCKS5BytestreamManager::dropOffer(const std::string& sid) {
    m_pending.erase(sid);
    m_fileInfo.erase(sid);
    m_streams.erase(sid);
    m_incomingOrder.erase(std::remove(m_incomingOrder.begin(), m_incomingOrder.end(), sid), m_incomingOrder.end());
}

void SOCKS5BytestreamManager::rejectBytestream(const std::string& sid) {
    const auto it = m_pending.find(sid);
    if (it == m_pending.end()) return;
    // Reason 9 has no case of its own in sendError and takes the default, 406 not-acceptable. It
    // is sent before the erase because the peer and id are read from the entry.
    sendError(it->second.peer, it->second.id, 9);
    m_pending.erase(it);
    m_incomingOrder.erase(std::remove(m_incomingOrder.begin(), m_incomingOrder.end(), sid), m_incomingOrder.end());
}

// What is sent depends on who made the offer. For a peer's offer this is the delayed answer to its
// iq, carrying the original stanza id. For an own request it is a new iq asking the chosen host to
// activate the stream.
void SOCKS5BytestreamManager::confirmStreamHost(bool success, const JID& hostJid, const std::string& sid) {
    const auto it = m_pending.find(sid);
    if (it == m_pending.end() || !m_client) return;
    const PendingBytestream& entry = it->second;

    if (entry.incoming) {
        Tag* iq = new Tag("iq");
        iq->setAttribute("to", entry.peer.full());
        iq->setAttribute("id", entry.id);
        if (success) {
            iq->setAttribute("type", "result");
            Tag* query = new Tag(iq, "query", "xmlns", NS_BYTESTREAMS);
            // Present only if the offer carried both a file key and an offset. They are returned
            // once and then forgotten.
            const auto info = m_fileInfo.find(sid);
            if (info != m_fileInfo.end()) {
                query->setAttribute("sid", sid);
                query->setAttribute("file_key", info->second.first);
                query->setAttribute("offset", info->second.second);
                m_fileInfo.erase(info);
            }
            new Tag(query, "streamhost-used", "jid", hostJid.full());
        } else {
            iq->setAttribute("type", "error");
            Tag* error = new Tag(iq, "error", "code", "404");
            error->setAttribute("type", "cancel");
            new Tag(error, "item-not-found", "xmlns", NS_XMPP_STANZAS);
        }
        m_client->send(iq);
        return;
    }

    // A failed own request sends nothing: the peer has already answered, and there is no host to
    // activate.
    if (!success) return;
    const std::string id = m_client->newId();
    Tag* iq = new Tag("iq");
    iq->setAttribute("to", hostJid.full());
    iq->setAttribute("id", id);
    iq->setAttribute("type", "set");
    Tag* query = new Tag(iq, "query", "xmlns", NS_BYTESTREAMS);
    query->setAttribute("sid", sid);
    // The activation goes to the stream host and names the party to connect, normally the peer of
    // the request. On the offline-file server the host itself is that party, so its own JID is
    // named.
    const std::string target = hostJid.server() == OFFLINE_FILE_SERVER_HOST ? hostJid.full() : entry.peer.full();
    new Tag(query, "activate", target);
    // Tracked before it goes out: the answer may come from another thread at once.
    m_requestIds[id] = sid;
    m_client->trackId(this, id, ContextActivate);
    m_client->send(iq);
}

// The pointer must still be valid, since its sid is read before the lookup. Comparing addresses
// keeps a bytestream that does not belong to this manager from removing another one stored under
// the same sid. Returns false when nothing was deleted.
bool SOCKS5BytestreamManager::disposeBytestream(SOCKS5Bytestream* bytestream) {
    if (!bytestream) return false;
    // A copy, because the bytestream holding the original is deleted while dropOffer still needs
    // the sid.
    const std::string sid = bytestream->sid();
    const auto it = m_streams.find(sid);
    if (it == m_streams.end() || it->second.get() != bytestream) return false;
    const auto pending = m_pending.find(sid);
    if (pending != m_pending.end() && pending->second.incoming) {
        // The offer it served is done with too.
        dropOffer(sid);
    } else {
        m_streams.erase(it);
    }
    return true;
}

bool SOCKS5BytestreamManager::hasStreamWith(const JID& jid) const {
    return std::any_of(m_streams.begin(), m_streams.end(),
                       [&jid](const auto& entry) { return entry.second->target().full() == jid.full(); });
}

SOCKS5Bytestream* SOCKS5BytestreamManager::bytestream(const std::string& sid) const {
    const auto it = m_streams.find(sid);
    return it == m_streams.end() ? nullptr : it->second.get();
}

// The pointer leads into the map and stays valid only until the entry is erased; a new offer or
// request with the same sid overwrites what it shows.
const PendingBytestream* SOCKS5BytestreamManager::pending(const std::string& sid) const {
    const auto it = m_pending.find(sid);
    return it == m_pending.end() ? nullptr : &it->second;
}

// Maps a reason number to the code, type and condition of the error. Reason 4 gives 403, auth,
// forbidden with an empty query added; a number without a case, such as the 9 used in this file,
// gives 406, auth, not-acceptable without one.
void SOCKS5BytestreamManager::sendError(const JID& to, const std::string& id, int reason) {
    if (!m_client) return;
    const char* code = "406";
    const char* type = "auth";
    const char* condition = "not-acceptable";
    bool withQuery = false;
    switch (reason) {
    case 3:
        code = "404";
        type = "cancel";
        condition = "item-not-found";
        break;
    case 4:
        code = "403";
        type = "auth";
        condition = "forbidden";
        withQuery = true;
        break;
    case 10:
        code = "405";
        type = "cancel";
        condition = "not-allowed";
        withQuery = true;
        break;
    default: break;
    }
    Tag* iq = newBytestreamErrorIq(to, id, code, type, condition);
    if (withQuery) new Tag(iq, "query", "xmlns", NS_BYTESTREAMS);
    m_client->send(iq);
}

// Returns a host only if the answer comes from the full JID the request went to and names a host
// that was offered, so a reply cannot direct the stream elsewhere. The result points into the
// pending entry and lives no longer than it does.
const StreamHost* SOCKS5BytestreamManager::findStreamHost(const JID& peer, const std::string& hostJidText,
                                                          const std::string& sid) const {
    const auto it = m_pending.find(sid);
    if (it == m_pending.end() || it->second.peer.full() != peer.full()) return nullptr;
    // Offers received in onIq pass their host JIDs through the same conversion, so the text is
    // converted here too before the full JIDs are compared.
    const JID wanted = streamHostJid(hostJidText);
    for (const StreamHost& host : it->second.hosts) {
        if (host.jid.full() == wanted.full()) return &host;
    }
    return nullptr;
}

bool SOCKS5BytestreamManager::onIq(Stanza* stanza) {
    if (!stanza) return false;
    const Tag* query = stanza->childWithAttribute("query", "xmlns", NS_BYTESTREAMS);
    if (!query || !m_handler) return false;

    // The id belongs to an own request still waiting for its answer. Such a stanza is declined
    // here, leaving the entry for onIqReply.
    if (m_requestIds.count(stanza->id())) {
        log("stanza is already exist" + stanza->id());
        return false;
    }

    switch (stanza->subtype()) {
    case SubtypeIqSet: {
        const std::string sid = query->attributeValue("sid");
        const std::string mode = query->attributeValue("mode");
        // Only "udp" is refused; a missing mode or any other value passes. True is returned
        // because the error sent here already answers the stanza.
        if (sid.empty() || mode == "udp") {
            sendError(stanza->from(), stanza->id(), 9);
            return true;
        }
        // Both values are needed. Otherwise whatever an earlier offer with this sid left behind is
        // cleared, so that it cannot end up in the answer to this one.
        if (query->hasAttributeValue("file_key") && query->hasAttributeValue("offset"))
            m_fileInfo[sid] = {query->attributeValue("file_key"), query->attributeValue("offset")};
        else
            m_fileInfo.erase(sid);

        PendingBytestream entry;
        for (const Tag* child : query->childList()) {
            // An incomplete host is skipped rather than failing the offer, so the handler may be
            // asked about an offer whose host list is empty.
            if (child->elementName() != "streamhost" || !child->hasAttributeValue("jid") ||
                !child->hasAttributeValue("host") || !child->hasAttributeValue("port"))
                continue;
            entry.hosts.push_back(StreamHost{streamHostJid(child->attributeValue("jid")), child->attributeValue("host"),
                                             leadingNumber(child->attributeValue("port"))});
        }
        entry.id = stanza->id();
        entry.peer = stanza->from();
        entry.incoming = true;

        // A repeated sid replaces the earlier offer and its bytestream.
        if (m_pending.count(sid)) {
            m_streams.erase(sid);
            // Taking the sid out before it is appended again keeps it in the queue once and makes
            // the repeated offer count as the newest.
            m_incomingOrder.erase(std::remove(m_incomingOrder.begin(), m_incomingOrder.end(), sid),
                                  m_incomingOrder.end());
        }
        m_pending[sid] = std::move(entry);
        m_incomingOrder.push_back(sid);
        // Any peer may send offers: keep a bounded number, the oldest goes.
        while (m_incomingOrder.size() > kMaxIncomingOffers) {
            // Copied because dropOffer removes this element from the queue while still using the
            // sid. With 32 offers held, a 33rd raises the size to 33 and the front one goes; the
            // new offer sits at the back and survives.
            const std::string oldest = m_incomingOrder.front();
            dropOffer(oldest);
        }
        // Called once the offer is fully stored, so the handler may accept or reject it from
        // inside this call.
        m_handler->onBytestreamRequest(sid, stanza->from());
        return true;
    }
    case SubtypeIqError: m_handler->onBytestreamError(stanza, std::string()); return true;
    case SubtypeIqGet:
        // Nothing is served on a get: declined, so the dispatcher answers
        // service-unavailable.
        return false;
    default: return true;
    }
}

// Handles the answers to tracked ids: a request's result becomes a bytestream, an activation's
// result opens one, and an error of either kind goes to the handler with the sid.
bool SOCKS5BytestreamManager::onIqReply(Stanza* stanza, int context) {
    // A peer's set or get that reuses a tracked id is no reply: it must not
    // end the tracking of the own request.
    if (!stanza || (stanza->subtype() != SubtypeIqResult && stanza->subtype() != SubtypeIqError)) return false;
    const auto found = m_requestIds.find(stanza->id());
    if (found == m_requestIds.end()) {
        log("handleIqID return false, can not find the sid info, sid is " + stanza->id());
        return false;
    }
    const std::string sid = found->second;

    if (context == ContextRequest) {
        if (stanza->subtype() == SubtypeIqResult) {
            const Tag* query = stanza->childWithAttribute("query", "xmlns", NS_BYTESTREAMS);
            if (!query || !m_handler) return false;
            const Tag* used = query->childNamed("streamhost-used");
            if (!used || !used->hasAttributeValue("jid")) return false;
            // Null for a host that was not offered or an answer from another JID: then no
            // bytestream is made, but the request still ends below.
            const StreamHost* host = findStreamHost(stanza->from(), used->attributeValue("jid"), sid);
            if (host && m_client) {
                const JID own = m_client->ownJid();
                std::unique_ptr<SOCKS5Bytestream> bytestream;
                // The peer named the own JID as host, meaning it connected to the attached local
                // server. The connection then already exists and is fetched from the server
                // instead of being opened.
                const bool ownMachine = used->attributeValue("jid") == own.full() && m_server;
                if (ownMachine) {
                    // Has to give the same text as the hash requestBytestream registered: sid,
                    // then own JID, then peer. A different order would find no connection.
                    SHA sha;
                    sha.feed(sid);
                    sha.feed(own.full());
                    sha.feed(stanza->from().full());
                    const std::string hash = sha.hexDigest();
                    log("new SOCKS5Bytestream, hash is " + hash);
                    std::string early;
                    // Ownership of the connection moves from the server to the new bytestream.
                    // Bytes the peer sent after the grant come along in early, so the start of the
                    // stream is not lost.
                    ConnectionBase* connection = m_server->takeConnection(hash, &early);
                    bytestream = std::make_unique<SOCKS5Bytestream>(this, connection, m_client->logInstance(), own,
                                                                    stanza->from(), sid);
                    if (connection) bytestream->takeGrantedConnection(early);
                } else {
                    bytestream = std::make_unique<SOCKS5Bytestream>(this, m_client->newConnectionInstance(),
                                                                    m_client->logInstance(), own, stanza->from(), sid);
                    // Only the host the peer chose is set, because both sides have to meet at the
                    // same one.
                    bytestream->setStreamHosts(StreamHostList{*host});
                }
                SOCKS5Bytestream* made = bytestream.get();
                storeStream(std::move(bytestream));
                // Runs before activation on the own server, which gives the handler a chance to
                // attach its data handler first.
                m_handler->onOutgoingBytestream(made);
                if (ownMachine) {
                    // Unless the handler disposed of it meanwhile.
                    const auto again = m_streams.find(sid);
                    if (again != m_streams.end() && again->second.get() == made) made->activate();
                }
            }
        } else if (stanza->subtype() == SubtypeIqError) {
            if (m_handler) m_handler->onBytestreamError(stanza, sid);
        }
    } else if (context == ContextActivate) {
        if (stanza->subtype() == SubtypeIqResult) {
            const auto it = m_streams.find(sid);
            // The host confirmed the activation. The bytestream may have been disposed of while
            // the answer was on its way, hence the lookup.
            if (it != m_streams.end()) it->second->activate();
        } else if (stanza->subtype() == SubtypeIqError) {
            if (m_handler) m_handler->onBytestreamError(stanza, sid);
        }
    }
    // One answer ends the request, so a second stanza with the same id is not found above.
    m_requestIds.erase(stanza->id());
    return false;
}

}  // namespace xmpp
