#pragma once

namespace xmpp {

class Stanza;

// Receives the answers to discovery queries sent through Disco::queryInfo and
// Disco::queryItems, and may take discovery set requests.
class DiscoHandler {
public:
    virtual ~DiscoHandler() = default;

    virtual void onDiscoInfo(Stanza* stanza, int context) = 0;
    virtual void onDiscoItems(Stanza* stanza, int context) = 0;
    virtual void onDiscoError(Stanza* stanza, int context) = 0;
    // True when the handler took the request.
    virtual bool onDiscoSet(Stanza* stanza) {
        (void)stanza;
        return false;
    }
};

}  // namespace xmpp
