#pragma once

#include "xmpp/stream/messagesession.h"

#include <string>

namespace xmpp {

// The group-chat variant of a session: sends to a room and passes every
// message from it straight to the handler.
class MUCMessageSession : public MessageSession {
public:
    // No resource adoption; routes chat, error, groupchat and normal messages
    // (not headlines).
    MUCMessageSession(ClientBase* stream, const JID& room);
    ~MUCMessageSession() override;

    // Delivers message to the handler without a session, whatever its body;
    // no resource adoption, thread or filters.
    void handleMessage(Stanza* message) override;
    // extra is "resource$picserver": split at its first "$"; without one it is
    // all resource.
    virtual void sendGroupChat(const std::string& body, const std::string& extra, const std::string& seqId);
    // Changes the subject of the room (addressed by its bare JID).
    virtual void setSubject(const std::string& subject);
};

}  // namespace xmpp
