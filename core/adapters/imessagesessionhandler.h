/*
 * Joins the library's session callback with the reserved-word base, so a subclass can override the
 * callback or leave new sessions ignored.
 */
#pragma once
// Message-session adapter that takes no session.
#include "core/adapters/ihandler.h"
#include "xmpp/stream/messagesessionhandler.h"

class IMessageSessionHandler : public xmpp::MessageSessionHandler, public IHandler {
public:
    ~IMessageSessionHandler() override;
    void handleMessageSession(xmpp::MessageSession* session) override;
};
