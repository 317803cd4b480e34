/*
 * Carries one conversation in both directions over a stream. Outgoing chats are built as tags,
 * handed to the filters and passed to sendTag, which gives them to the stream. Incoming stanzas
 * first settle the peer's resource and the thread id, then pass through the filters and end at the
 * handler. Both directions share the thread id and the flag that says it is fixed, so whichever
 * message comes first decides it.
 */
#include "xmpp/stream/messagesession.h"

#include "xmpp/stream/clientbase.h"
#include "xmpp/stream/messagefilter.h"
#include "xmpp/stream/messagehandler.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

#include <algorithm>
#include <memory>

namespace xmpp {

MessageSession::MessageSession(ClientBase* stream, const JID& peer, bool resourceAdoption, int subtypeMask)
    : m_parent(stream), m_peer(peer), m_types(subtypeMask), m_wantResourceTracking(resourceAdoption) {
    // Runs after the initialisers, so the stream receives a session whose peer and type mask are
    // already set.
    if (m_parent) m_parent->addMessageSession(this);
}

MessageSession::~MessageSession() {
    // Take the list first: a dying filter detaches itself from its session,
    // and a filter added twice must still be deleted only once.
    std::vector<MessageFilter*> filters;
    filters.swap(m_filters);
    // Holds addresses that are already freed; they are only compared, never dereferenced.
    std::vector<MessageFilter*> deleted;
    deleted.reserve(filters.size());
    for (MessageFilter* filter : filters) {
        if (!filter || std::find(deleted.begin(), deleted.end(), filter) != deleted.end()) continue;
        deleted.push_back(filter);
        delete filter;
    }
}

void MessageSession::addFilter(MessageFilter* filter) { m_filters.push_back(filter); }

// Also called from a filter's destructor, so it may compare the pointer but must not call into the
// filter. The order of the remaining filters is kept, and an unknown filter changes nothing.
void MessageSession::removeFilter(MessageFilter* filter) {
    m_filters.erase(std::remove(m_filters.begin(), m_filters.end(), filter), m_filters.end());
}

void MessageSession::disposeFilter(MessageFilter* filter) {
    // Unlisting comes first so that no entry points to a deleted filter; the removal that the
    // filter's own destructor asks for then finds nothing.
    removeFilter(filter);
    delete filter;
}

void MessageSession::resetPeerResource() {
    // Turns adoption on even for a session constructed without it.
    m_wantResourceTracking = true;
    m_peer.setResource(std::string());
}

std::string MessageSession::newStreamId() const { return m_parent ? m_parent->newId() : std::string(); }

std::string MessageSession::ownFullJid() const { return m_parent ? m_parent->ownJid().full() : std::string(); }

void MessageSession::ensureThread() {
    // The flag is also set by the first incoming message, so a thread id taken from the peer is
    // not replaced here.
    if (m_hadMessages) return;
    m_thread = "xmpp" + newStreamId();
    m_hadMessages = true;
}

void MessageSession::decorate(Tag* message) {
    // By index: a filter may attach further filters while decorating.
    for (size_t i = 0; i < m_filters.size(); ++i) {
        if (m_filters[i]) m_filters[i]->decorate(message);
    }
}

void MessageSession::sendChat(const std::string& body, const std::string& subject, const std::string& picserver,
                              const std::string& seqId) {
    ensureThread();

    auto message = std::make_unique<Tag>("message", "type", "chat");
    new Tag(message.get(), "body", body);
    if (!subject.empty()) new Tag(message.get(), "subject", subject);
    message->setAttribute("from", ownFullJid());
    // Uses the adopted resource if there is one, so a reply goes to the address the peer last had
    // adopted, otherwise to the peer as given.
    message->setAttribute("to", m_peer.full());
    message->setAttribute("id", newStreamId());
    message->setAttribute("seq_id", seqId);
    message->setAttribute("picserver", picserver);
    new Tag(message.get(), "thread", m_thread);

    // Comes after the session's own children are in place, so filters see the complete message and
    // their additions follow the thread.
    decorate(message.get());
    sendTag(message.release());
}

void MessageSession::sendOfflineFileNotice(const std::string& body, const std::string& seqId, const std::string& object,
                                           const std::string& filename, const std::string& filesize,
                                           const std::string& datalen, const std::string& address,
                                           const std::string& filedomain, const std::string& fileport,
                                           const std::string& fileversion, const std::string& filetype) {
    ensureThread();

    auto message = std::make_unique<Tag>("message", "type", "chat");
    message->setAttribute("from", ownFullJid());
    message->setAttribute("to", m_peer.full());
    message->setAttribute("seq_id", seqId);
    new Tag(message.get(), "body", body);

    Tag* file = new Tag(message.get(), "offlinefile", "keepdata");
    file->setAttribute("object", object);
    file->setAttribute("filetype", filetype);
    file->setAttribute("filename", filename);
    file->setAttribute("filesize", filesize);
    file->setAttribute("datalen", datalen);
    file->setAttribute("address", address);
    file->setAttribute("filedomain", filedomain);
    file->setAttribute("fileport", fileport);
    file->setAttribute("fileversion", fileversion);

    sendTag(message.release());
}

void MessageSession::handleMessage(Stanza* message) {
    if (!message) return;

    if (m_wantResourceTracking && message->from().bare() == m_peer.full())
        m_peer.setResource(message->from().resource());

    // Only the first message settles the thread; a different thread in a later one is ignored. A
    // generated id is also written into the stanza, so filters and handler see the same value the
    // session keeps.
    if (!m_hadMessages) {
        m_hadMessages = true;
        if (message->thread().empty()) {
            m_thread = "xmpp" + newStreamId();
            message->setThread(m_thread);
        } else {
            m_thread = message->thread();
        }
    }

    // Cut at the stream's bounds, it holds nothing the filters read: the
    // handler is told what it is.
    if (message->isCut()) {
        if (m_messageHandler) m_messageHandler->handleOversizedMessage(message, this);
        return;
    }

    // By index: a filter's handler may attach further filters.
    for (size_t i = 0; i < m_filters.size(); ++i) {
        if (m_filters[i]) m_filters[i]->filter(message);
    }

    // Checked only after the filters, which therefore run even when no handler is set.
    if (!m_messageHandler) return;
    if (message->bodyText("default").empty())
        m_messageHandler->handleMessageWithoutBody(message, this);
    else
        m_messageHandler->handleMessage(message, this);
}

void MessageSession::sendTag(Tag* element) {
    if (!element) return;
    if (m_parent)
        m_parent->send(element);
    else
        delete element;
}

}  // namespace xmpp
