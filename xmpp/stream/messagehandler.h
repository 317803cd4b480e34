#pragma once

namespace xmpp {

class MessageSession;
class Stanza;

// Receives message stanzas, either from the stream's dispatch (session null)
// or from a message session. The stanza lives only during the call.
class MessageHandler {
public:
    virtual ~MessageHandler() = default;

    virtual void handleMessage(Stanza* stanza, MessageSession* session) = 0;

    // Called by message sessions for messages without a default body; the
    // stream's dispatch never calls it.
    virtual void handleMessageWithoutBody(Stanza* stanza, MessageSession* session) = 0;

    // A message that went past the stream parser's bounds (Stanza::isCut):
    // its attributes and at most its first few children came, never its
    // body. Dropped by default.
    virtual void handleOversizedMessage(Stanza* stanza, MessageSession* session) {
        (void)stanza;
        (void)session;
    }
};

}  // namespace xmpp
