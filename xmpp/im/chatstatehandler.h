#pragma once

#include "xmpp/xml/jid.h"

#include <cstdint>

namespace xmpp {

// Chat states as bits; each has an element of the same name in the chat-state
// namespace.
enum ChatState : int32_t {
    ChatStateActive = 1,
    ChatStateComposing = 2,
    ChatStatePaused = 4,
    ChatStateInactive = 8,
    ChatStateGone = 16,
};

// Receives the chat states that a ChatStateFilter reads from its session's
// incoming notices.
class ChatStateHandler {
public:
    virtual ~ChatStateHandler() = default;
    virtual void handleChatState(const JID& sender, ChatState state) = 0;
};

}  // namespace xmpp
