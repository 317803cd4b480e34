/*
 * Sends group messages and subject changes to a room and hands what arrives from it directly to
 * the message handler. The two senders build their own stanzas and pass them to sendTag().
 */
#include "xmpp/im/mucmessagesession.h"

#include "xmpp/stream/messagehandler.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

#include <memory>

namespace xmpp {

MUCMessageSession::MUCMessageSession(ClientBase* stream, const JID& room)
    : MessageSession(stream, room, false,
                     SubtypeMessageChat | SubtypeMessageError | SubtypeMessageGroupchat | SubtypeMessageNormal) {}

MUCMessageSession::~MUCMessageSession() = default;

void MUCMessageSession::handleMessage(Stanza* message) {
    if (!message || !m_messageHandler) return;
    // Cut messages go to a separate callback, so a handler must implement both to see everything.
    if (message->isCut())
        m_messageHandler->handleOversizedMessage(message, nullptr);
    else
        m_messageHandler->handleMessage(message, nullptr);
}

void MUCMessageSession::sendGroupChat(const std::string& body, const std::string& extra, const std::string& seqId) {
    auto message = std::make_unique<Tag>("message", "type", "groupchat");
    new Tag(message.get(), "body", body);
    message->setAttribute("from", ownFullJid());
    message->setAttribute("to", m_peer.full());
    message->setAttribute("seq_id", seqId);

    std::string resource = extra;
    const auto dollar = extra.find('$');
    // For "a$b$c" the resource is "a" and picserver is "b$c". With "a$" the attribute is still
    // set, but empty; without a "$" it is left out.
    if (dollar != std::string::npos) {
        resource = extra.substr(0, dollar);
        message->setAttribute("picserver", extra.substr(dollar + 1));
    }
    // The element is added even when extra is empty.
    const Tag resourceTag("resource", resource);
    message->appendCopy(&resourceTag);

    sendTag(message.release());
}

void MUCMessageSession::setSubject(const std::string& subject) {
    auto message = std::make_unique<Tag>("message", "to", m_peer.bare());
    message->setAttribute("type", "groupchat");
    // An empty subject is still sent, as an empty element.
    new Tag(message.get(), "subject", subject);
    sendTag(message.release());
}

}  // namespace xmpp
