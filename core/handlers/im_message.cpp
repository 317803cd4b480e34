#include "core/handlers/im_message.h"

#include "core/bridge/globalconfig.h"
#include "core/bridge/xmppclient.h"
#include "core/handlers/im_message_slot.h"
#include "core/services/curlproxy.h"
#include "xmpp/im/chatstatefilter.h"
#include "xmpp/im/messageeventfilter.h"
#include "xmpp/im/messagesession.h"
#include "xmpp/xml/jid.h"

im_message::im_message(std::weak_ptr<XmppClient> client)
    : m_client(std::move(client)), m_slot(std::make_unique<im_message_slot>(m_client)) {}

im_message::~im_message() {
    // The sessions outlive this handler (the stream owns them, and nothing in
    // the core disposes of one before its stream goes), but the slot does
    // not: while the stream is still here, no session or filter may keep
    // pointing at it.
    if (auto client = m_client.lock()) resetSessionTable();
    m_messageSessions.clear();
}

void im_message::equipSession(xmpp::MessageSession* session, xmpp::MessageEventFilter* eventFilter,
                              xmpp::ChatStateFilter* chatStateFilter) {
    if (!session || !eventFilter || !chatStateFilter) return;
    m_messageSessions.push_back({session, eventFilter, chatStateFilter});
}

void im_message::equip(xmpp::MessageSession* session) {
    // Each filter attaches itself to the session, which deletes it.
    auto* eventFilter = new xmpp::MessageEventFilter(session, kDefaultMessageEvents);
    auto* chatStateFilter = new xmpp::ChatStateFilter(session);
    equipSession(session, eventFilter, chatStateFilter);
    session->setMessageHandler(m_slot.get());
    eventFilter->setEventHandler(m_slot.get());
    chatStateFilter->setChatStateHandler(m_slot.get());
}

void im_message::resetSessionTable() {
    for (const MessageSessionEntry& entry : m_messageSessions) {
        entry.chatStateFilter->clearChatStateHandler();
        entry.eventFilter->clearEventHandler();
        if (entry.session->messageHandler() == m_slot.get()) entry.session->clearMessageHandler();
    }
    m_messageSessions.clear();
}

xmpp::MessageSession* im_message::findSessionByPeer(const std::string& peer) const {
    for (const MessageSessionEntry& entry : m_messageSessions)
        if (entry.session && entry.session->peer().bare() == peer) return entry.session;
    return nullptr;
}

xmpp::MessageSession* im_message::sessionForPeer(const std::string& peer) {
    if (xmpp::MessageSession* found = findSessionByPeer(peer)) return found;
    auto client = m_client.lock();
    if (!client) return nullptr;
    // Registers itself with the stream, which owns it from here on.
    auto* session = new xmpp::MessageSession(client.get(), xmpp::JID(peer), true, 0);
    equip(session);
    return session;
}

void im_message::handleMessageSession(xmpp::MessageSession* session) {
    if (session) equip(session);
}

void im_message::sendChatMessage(const std::string& id, const std::string& target, const std::string& body,
                                 const std::string&, const std::string&, const std::string&, const std::string&,
                                 const std::string&, const std::vector<std::string>& pictures) {
    auto client = m_client.lock();
    if (!client) return;
    if (!pictures.empty()) {
        const std::string uploader = client->ownJid().username();
        // Blocks the proxy queue for each upload; the result is reported by
        // the upload itself and the message goes out either way.
        for (const std::string& picture : pictures) CurlProxy::instance().uploadPicture(picture, uploader, "", 1);
    }
    xmpp::MessageSession* session = sessionForPeer(target);
    if (!session) return;
    const std::string picserver = pictures.empty() ? std::string() : GlobalConfig::instance().picServerAddress();
    session->sendChat(body, std::string(), picserver, id);
}

void im_message::sendReceiveOverNotice(const std::string& id, const std::string& peer, const std::string& fileName) {
    if (xmpp::MessageSession* session = sessionForPeer(peer))
        session->sendChat(fileName, im_message_slot::kReceiveOverSubject, std::string(), id);
}

void im_message::sendChatFileMessage(const TFileMessage& message) {
    xmpp::MessageSession* session = sessionForPeer(message.target);
    if (!session) return;
    session->sendOfflineFileNotice(message.body, message.id, message.object, message.filename, message.filesize,
                                   message.datalen, message.address, message.filedomain, message.fileport,
                                   message.fileversion, message.filetype);
}

void im_message::sendDiscussFileMessage(const TFileMessage&) {}

void im_message::sendGroupFileMessage(const TFileMessage&) {}

void im_message::sendDiscussMessage(const std::string&, const std::string&, const std::string&, const std::string&,
                                    const std::string&, const std::string&, const std::string&, const std::string&,
                                    const std::vector<std::string>&) {}

void im_message::sendGroupMessage(const std::string&, const std::string&, const std::string&, const std::string&,
                                  const std::string&, const std::string&, const std::string&, const std::string&,
                                  const std::vector<std::string>&) {}

void im_message::replayDiscussMessages(const std::string&) {}

void im_message::replayGroupMessages(const std::string&) {}

void im_message::requestConfigForHeldGroups() {}
