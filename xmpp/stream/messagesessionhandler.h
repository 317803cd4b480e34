#pragma once

namespace xmpp {

class MessageSession;

// Told about a message session the stream has just made for a new sender.
// The session stays owned by the stream (ClientBase::disposeMessageSession).
class MessageSessionHandler {
public:
    virtual ~MessageSessionHandler() = default;
    virtual void handleMessageSession(MessageSession* session) = 0;
};

}  // namespace xmpp
