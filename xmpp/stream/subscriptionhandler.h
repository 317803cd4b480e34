#pragma once

namespace xmpp {

class Stanza;

// Receives subscription stanzas (subscribe, subscribed, unsubscribe,
// unsubscribed). The stanza lives only during the call.
class SubscriptionHandler {
public:
    virtual ~SubscriptionHandler() = default;
    virtual void onSubscription(Stanza* stanza) = 0;
};

}  // namespace xmpp
