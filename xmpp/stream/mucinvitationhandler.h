#pragma once

#include <string>

namespace xmpp {

class JID;

// Told about an invitation to a group chat room carried by a message.
class MUCInvitationHandler {
public:
    virtual ~MUCInvitationHandler() = default;

    // cont is true when the invitation continues a one-to-one conversation.
    virtual void handleMUCInvitation(const JID& room, const JID& from, const std::string& reason,
                                     const std::string& body, const std::string& password, bool cont) = 0;
};

}  // namespace xmpp
