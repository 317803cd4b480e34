#pragma once

#include "xmpp/xml/jid.h"

namespace xmpp {

// Receives the answers to last-activity queries.
class LastActivityListener {
public:
    virtual ~LastActivityListener() = default;

    // The entity's idle time (or uptime, for a server).
    virtual void onIdleTime(const JID& from, int seconds) = 0;
    // error: the reply's StanzaErrorCondition.
    virtual void onError(const JID& from, int error) = 0;
};

}  // namespace xmpp
