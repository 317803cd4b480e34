#pragma once

#include "xmpp/xml/jid.h"

#include <cstdint>

namespace xmpp {

// Message events as bits; cancel is the absence of any event element.
enum MessageEventType : int32_t {
    MessageEventCancel = 0,
    MessageEventOffline = 1,
    MessageEventDelivered = 2,
    MessageEventDisplayed = 4,
    MessageEventComposing = 8,
};

// Receives the message events that a MessageEventFilter reads from its
// session's incoming event notices.
class MessageEventHandler {
public:
    virtual ~MessageEventHandler() = default;
    virtual void handleMessageEvent(const JID& sender, MessageEventType event) = 0;
};

}  // namespace xmpp
