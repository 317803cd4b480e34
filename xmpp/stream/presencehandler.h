#pragma once

namespace xmpp {

class Stanza;

// Receives presence stanzas (not subscriptions). The stanza lives only
// during the call.
class PresenceHandler {
public:
    virtual ~PresenceHandler() = default;
    virtual void onPresence(Stanza* stanza) = 0;
};

}  // namespace xmpp
