#pragma once
// IQ adapter with the default answers: every request is taken, no reply is.
#include "core/adapters/ihandler.h"
#include "xmpp/stream/iqhandler.h"

class IIqHandler : public xmpp::IqHandler, public IHandler {
public:
    ~IIqHandler() override;
    bool onIq(xmpp::Stanza* stanza) override;
    bool onIqReply(xmpp::Stanza* stanza, int context) override;
};
