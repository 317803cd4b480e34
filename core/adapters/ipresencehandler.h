#pragma once
// Presence adapter that ignores every presence.
#include "core/adapters/ihandler.h"
#include "xmpp/stream/presencehandler.h"

class IPresenceHandler : public xmpp::PresenceHandler, public IHandler {
public:
    ~IPresenceHandler() override;
    void onPresence(xmpp::Stanza* stanza) override;
};
