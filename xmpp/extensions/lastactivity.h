#pragma once

#include "xmpp/extensions/lastactivitylistener.h"
#include "xmpp/stream/iqhandler.h"

#include <cstdint>

namespace xmpp {

class ClientBase;
class JID;

// Both sides of "jabber:iq:last": answers queries with the seconds since the
// owner last marked the user active, and asks others for theirs.
class LastActivity : public IqHandler {
public:
    // stream may be null: then nothing is announced, registered or sent.
    // Otherwise the object announces the feature and takes the namespace's
    // requests until it is destroyed.
    explicit LastActivity(ClientBase* stream);
    ~LastActivity() override;

    LastActivity(const LastActivity&) = delete;
    LastActivity& operator=(const LastActivity&) = delete;

    void markActive();
    void requestIdleTime(const JID& jid);

    void setListener(LastActivityListener* listener) { m_listener = listener; }
    void clearListener() { m_listener = nullptr; }

    // A get is answered with the seconds, a set refused; always true.
    bool onIq(Stanza* stanza) override;
    bool onIqReply(Stanza* stanza, int context) override;

private:
    LastActivityListener* m_listener = nullptr;
    ClientBase* m_stream;
    int64_t m_active;
};

}  // namespace xmpp
