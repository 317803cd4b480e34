#pragma once

#include "xmpp/im/chatstatehandler.h"
#include "xmpp/stream/messagefilter.h"

namespace xmpp {

// Chat states: marks outgoing chat messages "active" while the peer seems to
// understand chat states, reports the states the peer sends and sends our own.
class ChatStateFilter : public MessageFilter {
public:
    explicit ChatStateFilter(MessageSession* session);
    ~ChatStateFilter() override;

    void setChatStateHandler(ChatStateHandler* handler) { m_chatStateHandler = handler; }
    void clearChatStateHandler() { m_chatStateHandler = nullptr; }

    // Sends a notice of state unless chat states are off or state was the last
    // one sent.
    void setChatState(ChatState state);

    void decorate(Tag* message) override;
    void filter(Stanza* message) override;

    bool enabled() const { return m_enableChatStates; }
    ChatState lastSent() const { return m_lastSent; }

private:
    ChatStateHandler* m_chatStateHandler = nullptr;
    ChatState m_lastSent = ChatStateGone;
    bool m_enableChatStates = true;
};

}  // namespace xmpp
