#pragma once
// Send-packet adapter. The library offers no send-packet interface (nothing
// would call one), so this adapter stands on IHandler alone with its two
// empty operations over two object references each.
#include "core/adapters/ihandler.h"

namespace xmpp {
class Tag;
}

class ISendPacketHandler : public IHandler {
public:
    ~ISendPacketHandler() override;
    virtual void handleSendPacket(const xmpp::Tag* packet, const void* context);
    virtual void handleSendPacketResult(const xmpp::Tag* packet, const void* context);
};
