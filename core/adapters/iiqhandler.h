#pragma once
// IQ adapter with the default answers: every request is taken, no reply is.
#include "core/ihandler.h"
#include "xmpp/iqhandler.h"

class IIqHandler : public xmpp::IqHandler, public IHandler {
public:
    ~IIqHandler() override;
    bool onIq(xmpp::Stanza* stanza) override;
    bool onIqReply(xmpp::Stanza* stanza, int context) override;
};
