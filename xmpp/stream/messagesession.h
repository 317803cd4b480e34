#pragma once

#include "xmpp/xml/jid.h"

#include <cstdint>
#include <string>
#include <vector>

namespace xmpp {

class ClientBase;
class MessageFilter;
class MessageHandler;
class Stanza;
class Tag;

// One conversation with one peer on one stream: adopts the peer's resource
// when asked to, keeps the conversation's thread id, runs its filters over
// every incoming message before its handler sees it, and builds the service's
// outgoing one-to-one messages. The stream owns every session made with it
// and deletes it through ClientBase::disposeMessageSession.
class MessageSession {
public:
    // Registers the session with stream (when not null). subtypeMask is a set
    // of message StanzaSubtype bits the stream routes here; 0 means all.
    MessageSession(ClientBase* stream, const JID& peer, bool resourceAdoption = true, int subtypeMask = 0);
    MessageSession(const MessageSession&) = delete;
    MessageSession& operator=(const MessageSession&) = delete;
    // Deletes the filters; does not unregister from the stream.
    virtual ~MessageSession();

    const JID& peer() const { return m_peer; }
    const std::string& threadId() const { return m_thread; }
    int subtypeMask() const { return m_types; }
    bool resourceAdoption() const { return m_wantResourceTracking; }
    MessageHandler* messageHandler() const { return m_messageHandler; }
    const std::vector<MessageFilter*>& filters() const { return m_filters; }

    void setMessageHandler(MessageHandler* handler) { m_messageHandler = handler; }
    void clearMessageHandler() { m_messageHandler = nullptr; }

    // Appends filter (the session then owns it); a filter added twice is held twice.
    void addFilter(MessageFilter* filter);
    // Removes every occurrence of filter without deleting it.
    void removeFilter(MessageFilter* filter);
    // Removes every occurrence of filter and deletes it.
    void disposeFilter(MessageFilter* filter);

    // Forgets the peer's resource and adopts the next one the peer writes from.
    void resetPeerResource();
    // Makes the thread id ("xmpp" and a new stream id) when there is none yet.
    void ensureThread();

    // Lets every filter, in attachment order, add its children to message.
    virtual void decorate(Tag* message);
    virtual void sendChat(const std::string& body, const std::string& subject, const std::string& picserver,
                          const std::string& seqId);
    // The service's notice of a file left on the offline-file server. filetype
    // comes last among the arguments but is written second.
    virtual void sendOfflineFileNotice(const std::string& body, const std::string& seqId, const std::string& object,
                                       const std::string& filename, const std::string& filesize,
                                       const std::string& datalen, const std::string& address,
                                       const std::string& filedomain, const std::string& fileport,
                                       const std::string& fileversion, const std::string& filetype);
    // Called by the stream for every message routed to this session.
    virtual void handleMessage(Stanza* message);
    // Hands element to the stream, which sends and deletes it.
    virtual void sendTag(Tag* element);

protected:
    // A new stream id, or an empty text without a stream.
    std::string newStreamId() const;
    // The stream's own full JID, or an empty text without a stream.
    std::string ownFullJid() const;

    ClientBase* m_parent = nullptr;
    JID m_peer;
    MessageHandler* m_messageHandler = nullptr;
    std::vector<MessageFilter*> m_filters;
    std::string m_thread;
    int m_types = 0;
    bool m_wantResourceTracking = true;
    bool m_hadMessages = false;
};

}  // namespace xmpp
