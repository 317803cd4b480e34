/*
 * Negotiates in-band bytestreams over one client, in both directions. An incoming open builds a
 * stream that is accepted into m_streams, refused and deleted, or, when decisions are
 * asynchronous, parked in m_waiting until acceptStream or rejectStream settles it. An own open is
 * kept in m_requests under its iq id until onIqReply matches the answer and, on a result, makes
 * the stream. Each stream points back to its manager, and that pointer is cleared before the
 * manager deletes the stream, so that destruction does not re-enter the maps.
 */
#include "xmpp/filetransfer/inbandbytestreammanager.h"

#include "xmpp/filetransfer/bytestreamerror.h"
#include "xmpp/filetransfer/inbandbytestream.h"
#include "xmpp/stream/clientbase.h"
#include "xmpp/stream/disco.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/tag.h"

namespace xmpp {

namespace {

// The tracking context of an own open request.
constexpr int kInBandOpenContext = 0;

}  // namespace

InBandBytestreamManager::InBandBytestreamManager(ClientBase* client) : m_client(client) {
    if (!m_client) return;
    m_client->addIqHandler(this, NS_IBB);
    if (Disco* disco = m_client->disco()) disco->announceFeature(NS_IBB);
}

InBandBytestreamManager::~InBandBytestreamManager() {
    if (m_client) {
        if (Disco* disco = m_client->disco()) disco->withdrawFeature(NS_IBB);
        m_client->removeIqHandler(NS_IBB);
        m_client->forgetIdHandler(this);
    }
    // Take the maps first: each dying stream reports back through forgetStream.
    std::map<std::string, InBandBytestream*> streams;
    streams.swap(m_streams);
    std::map<std::string, Waiting> waiting;
    waiting.swap(m_waiting);
    for (auto& [sid, stream] : streams) {
        stream->m_manager = nullptr;
        delete stream;
    }
    for (auto& [sid, entry] : waiting) {
        entry.stream->m_manager = nullptr;
        delete entry.stream;
    }
}

// The sid is not returned; the owner learns it from the stream passed to onOutgoingIbb. The
// handler is stored with the request, so clearRequestHandler does not affect it and it must stay
// valid until the reply arrives.
bool InBandBytestreamManager::requestStream(const JID& to, IbbRequestHandler* handler, const std::string& sid) {
    if (!m_client || !handler) return false;
    // Two separate ids: streamId names the bytestream for its whole life, while id names this one
    // iq and only serves to match its reply.
    const std::string streamId = sid.empty() ? m_client->newId() : sid;
    const std::string id = m_client->newId();
    auto* iq = new Tag("iq");
    iq->setAttribute("type", "set");
    iq->setAttribute("to", to.full());
    iq->setAttribute("id", id);
    auto* open = new Tag(iq, "open", "sid", streamId);
    open->setAttributeNumber("block-size", m_blockSize);
    open->setAttribute("xmlns", NS_IBB);
    // Recorded before sending, so that the reply finds its request however soon it comes.
    m_requests[id] = Request{streamId, handler};
    m_client->trackId(this, id, kInBandOpenContext);
    m_client->send(iq);
    return true;
}

// The new stream is in no map yet: the caller must file it or delete it, or it leaks.
InBandBytestream* InBandBytestreamManager::makeStream(const std::string& sid) {
    auto* stream = new InBandBytestream(nullptr, m_client);
    stream->setSid(sid);
    stream->m_manager = this;
    return stream;
}

// Handles only a set that carries an open, or a close with a sid, in the in-band namespace;
// everything else returns false. True means the request was answered or is waiting for the owner's
// decision.
bool InBandBytestreamManager::onIq(Stanza* stanza) {
    if (!stanza) return false;
    if (stanza->subtype() != SubtypeIqSet) return false;
    if (Tag* open = stanza->childWithAttribute("open", "xmlns", NS_IBB)) {
        const std::string sid = open->attributeValue("sid");
        // A second open for a stream that exists or awaits a decision would
        // orphan the first: refuse it.
        if (m_streams.count(sid) || m_waiting.count(sid)) {
            answerError(stanza->from(), stanza->id(), "501", "cancel", "feature-not-implemented");
            return true;
        }
        InBandBytestream* stream = makeStream(sid);
        if (!m_handler) {
            refuse(stream, stanza->from(), stanza->id());
            return true;
        }
        // Filed before the handler runs, because the handler may call acceptStream or rejectStream
        // from inside onIncomingIbb and both look the stream up here. The handler's return value
        // counts only for synchronous decisions.
        if (!m_synchronous) m_waiting[sid] = Waiting{stream, stanza->from(), stanza->id()};
        const bool accepted = m_handler->onIncomingIbb(stanza->from(), stream);
        if (m_synchronous) {
            if (accepted)
                accept(stream, stanza->from(), stanza->id());
            else
                refuse(stream, stanza->from(), stanza->id());
        }
        return true;
    }
    Tag* close = stanza->childWithAttribute("close", "xmlns", NS_IBB);
    if (close && close->hasAttributeValue("sid")) {
        auto it = m_streams.find(close->attributeValue("sid"));
        if (it == m_streams.end()) {
            // The closer would otherwise wait for ever.
            answerError(stanza->from(), stanza->id(), "404", "cancel", "item-not-found");
            return true;
        }
        // Sender and id are copied first, so the answer depends on neither the stanza nor the
        // iterator once closed() has run.
        const JID from = stanza->from();
        const std::string id = stanza->id();
        it->second->closed();
        answerEmpty(from, id);
        return true;
    }
    return false;
}

// The stream is filed before the result goes out, since the peer may start sending as soon as it
// sees the answer.
void InBandBytestreamManager::accept(InBandBytestream* stream, const JID& from, const std::string& id) {
    m_streams[stream->sid()] = stream;
    answerEmpty(from, id);
}

// Ends the stream's life, so a pointer the owner kept from onIncomingIbb is invalid afterwards.
void InBandBytestreamManager::refuse(InBandBytestream* stream, const JID& from, const std::string& id) {
    stream->m_manager = nullptr;
    delete stream;
    answerError(from, id, "501", "cancel", "feature-not-implemented");
}

void InBandBytestreamManager::acceptStream(InBandBytestream* stream) {
    if (m_synchronous || !stream) return;
    auto it = m_waiting.find(stream->sid());
    // The sid alone is not enough: the entry must hold this very stream, otherwise another stream
    // with the same sid would be accepted.
    if (it == m_waiting.end() || it->second.stream != stream) return;
    // Copied because erase destroys the entry whose sender and id the answer still needs.
    Waiting entry = it->second;
    m_waiting.erase(it);
    accept(entry.stream, entry.from, entry.id);
}

// When the stream is found waiting it is deleted, so the caller must not use the pointer after
// this call.
void InBandBytestreamManager::rejectStream(InBandBytestream* stream) {
    if (m_synchronous || !stream) return;
    auto it = m_waiting.find(stream->sid());
    if (it == m_waiting.end() || it->second.stream != stream) return;
    Waiting entry = it->second;
    m_waiting.erase(it);
    refuse(entry.stream, entry.from, entry.id);
}

// Looks only among accepted streams; one still awaiting a decision gives false and has to go
// through rejectStream. The caller's pointer must still be alive, as its sid is read.
bool InBandBytestreamManager::disposeStream(InBandBytestream* stream) {
    if (!stream) return false;
    auto it = m_streams.find(stream->sid());
    if (it == m_streams.end() || it->second != stream) return false;
    m_streams.erase(it);
    stream->m_manager = nullptr;
    delete stream;
    return true;
}

bool InBandBytestreamManager::onIqReply(Stanza* stanza, int context) {
    if (!stanza || context != kInBandOpenContext) return false;
    auto it = m_requests.find(stanza->id());
    if (it == m_requests.end()) return false;
    // Copied and erased before any callback, so the handler can start a new request at once. A
    // reply that is neither result nor error just ends the request without a callback.
    const Request request = it->second;
    m_requests.erase(it);
    if (stanza->subtype() == SubtypeIqResult) {
        InBandBytestream* stream = makeStream(request.sid);
        stream->setBlockSize(m_blockSize);
        auto old = m_streams.find(request.sid);
        // Can happen because requestStream does not check a given sid. If "a" is requested twice
        // and both are accepted, the second result deletes the first stream, and pointers to it
        // become invalid.
        if (old != m_streams.end()) {
            // A stream under the same id would be orphaned.
            InBandBytestream* replaced = old->second;
            m_streams.erase(old);
            replaced->m_manager = nullptr;
            delete replaced;
        }
        // Filed before the callback, so the handler can already look the stream up or dispose of
        // it.
        m_streams[request.sid] = stream;
        request.handler->onOutgoingIbb(stanza->from(), stream);
    } else if (stanza->subtype() == SubtypeIqError) {
        request.handler->onIbbRequestError(stanza->from(), stanza->errorCondition());
    }
    return false;
}

InBandBytestream* InBandBytestreamManager::stream(const std::string& sid) const {
    auto it = m_streams.find(sid);
    return it == m_streams.end() ? nullptr : it->second;
}

// Compares pointers instead of looking up the sid, and deletes nothing, since the stream is
// already being destroyed by its caller. The loops stop at the match because erasing invalidates
// the iterator.
void InBandBytestreamManager::forgetStream(InBandBytestream* stream) {
    for (auto it = m_streams.begin(); it != m_streams.end(); ++it) {
        if (it->second == stream) {
            m_streams.erase(it);
            break;
        }
    }
    for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
        if (it->second.stream == stream) {
            m_waiting.erase(it);
            break;
        }
    }
}

void InBandBytestreamManager::answerEmpty(const JID& to, const std::string& id) {
    if (!m_client) return;
    auto* iq = new Tag("iq");
    iq->setAttribute("type", "result");
    iq->setAttribute("to", to.full());
    iq->setAttribute("id", id);
    m_client->send(iq);
}

void InBandBytestreamManager::answerError(const JID& to, const std::string& id, const std::string& code,
                                          const std::string& type, const std::string& condition) {
    if (!m_client) return;
    m_client->send(newBytestreamErrorIq(to, id, code, type, condition));
}

}  // namespace xmpp
