#pragma once
// Message adapter over the message, message-event and chat-state interfaces:
// every event is ignored; handleMessageWithoutBody stays abstract.
#include "core/adapters/ihandler.h"
#include "xmpp/im/chatstatehandler.h"
#include "xmpp/im/messageeventhandler.h"
#include "xmpp/stream/messagehandler.h"

class IMessageHandler : public xmpp::MessageHandler,
                        public xmpp::MessageEventHandler,
                        public xmpp::ChatStateHandler,
                        public IHandler {
public:
    ~IMessageHandler() override;
    void handleMessage(xmpp::Stanza* stanza, xmpp::MessageSession* session) override;
    void handleChatState(const xmpp::JID& sender, xmpp::ChatState state) override;
    void handleMessageEvent(const xmpp::JID& sender, xmpp::MessageEventType event) override;
};
