#pragma once

#include "xmpp/im/messageeventhandler.h"
#include "xmpp/stream/messagefilter.h"

#include <string>

namespace xmpp {

// Message events: requests the default events on every outgoing chat message,
// remembers which events the peer requested on its last message, reports the
// events the peer sends and sends our own. A peer that answers with
// "feature-not-implemented" switches the filter off for good.
class MessageEventFilter : public MessageFilter {
public:
    MessageEventFilter(MessageSession* session, int defaultEvents);
    ~MessageEventFilter() override;

    void setEventHandler(MessageEventHandler* handler) { m_messageEventHandler = handler; }
    void clearEventHandler() { m_messageEventHandler = nullptr; }

    // Sends event to the peer when it asked for it (cancel always goes).
    void raiseMessageEvent(MessageEventType event);

    void decorate(Tag* message) override;
    void filter(Stanza* message) override;

    const std::string& lastRequestId() const { return m_lastID; }
    int requestedEvents() const { return m_requestedEvents; }
    int defaultEvents() const { return m_defaultEvents; }
    int lastSent() const { return m_lastSent; }
    bool disabled() const { return m_disable; }

private:
    MessageEventHandler* m_messageEventHandler = nullptr;
    std::string m_lastID;
    int m_requestedEvents = 0;
    int m_defaultEvents = 0;
    int m_lastSent = 0;
    bool m_disable = false;
};

}  // namespace xmpp
