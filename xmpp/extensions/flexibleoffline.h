#pragma once

#include "xmpp/extensions/flexibleofflinelistener.h"
#include "xmpp/stream/discohandler.h"
#include "xmpp/stream/iqhandler.h"

#include <list>
#include <string>

namespace xmpp {

class ClientBase;

// Flexible offline message retrieval ("http://jabber.org/protocol/offline"):
// asks the own server whether it offers the feature, how many messages it
// holds and their headers, and asks it to send or remove stored messages.
// The messages themselves arrive as ordinary messages.
class FlexibleOffline : public DiscoHandler, public IqHandler {
public:
    // stream: required.
    explicit FlexibleOffline(ClientBase* stream);
    // Forgets the tracked ids and the pending discovery queries, so a late
    // reply reaches nothing.
    ~FlexibleOffline() override;

    FlexibleOffline(const FlexibleOffline&) = delete;
    FlexibleOffline& operator=(const FlexibleOffline&) = delete;

    // Asks the server's domain.
    void checkSupport();
    // These two ask the own bare JID, where the servers answer them.
    void requestMessageCount();
    void requestHeaders();
    // An empty list asks for every message.
    void fetchMessages(const std::list<std::string>& nodes);
    void removeMessages(const std::list<std::string>& nodes);

    void setListener(FlexibleOfflineListener* listener) { m_listener = listener; }
    void clearListener() { m_listener = nullptr; }

    void onDiscoInfo(Stanza* stanza, int context) override;
    void onDiscoItems(Stanza* stanza, int context) override;
    void onDiscoError(Stanza* stanza, int context) override;
    bool onIqReply(Stanza* stanza, int context) override;
    bool onIq(Stanza* stanza) override;

private:
    enum Context { ContextSupport = 0, ContextCount = 1, ContextHeaders = 2, ContextFetch = 3, ContextRemove = 4 };

    void sendItems(const std::list<std::string>& nodes, bool fetch);

    ClientBase* m_stream;
    FlexibleOfflineListener* m_listener = nullptr;
};

}  // namespace xmpp
