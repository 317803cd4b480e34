#pragma once

namespace xmpp {

class Stanza;

// Receives iq stanzas: those carrying a registered payload namespace
// (ClientBase::addIqHandler) and replies to tracked ids (ClientBase::trackId).
// The stanza belongs to the stream and lives only during the call.
class IqHandler {
public:
    virtual ~IqHandler() = default;

    // An iq with a child in the registered namespace; true means handled.
    virtual bool onIq(Stanza* stanza) = 0;

    // An iq whose id was tracked; context is the value given to trackId.
    // True means handled.
    virtual bool onIqReply(Stanza* stanza, int context) = 0;
};

}  // namespace xmpp
