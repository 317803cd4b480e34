/*
 * Sends outgoing messages by two paths and ties received ones to one shared slot. One-to-one sends
 * find or make the peer's session and hand it the content. Group and discussion sends build their
 * stanza here and give it to XmppToolkit, file messages directly and text lines by way of
 * CurlProxy's lane. Sessions made here and sessions announced by the stream both pass through
 * equip, so either kind reports to the same slot and is detached from it again on destruction. The
 * client is held weakly, so a stanza is built only after locking it, and nothing is sent once it
 * is gone.
 */
#include "core/handlers/im_message.h"

#include "core/bridge/globalconfig.h"
#include "core/bridge/xmppclient.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/handlers/im_message_slot.h"
#include "core/handlers/offlinefileattributes.h"
#include "core/model/basenode.h"
#include "core/services/curlproxy.h"
#include "xmpp/im/chatstatefilter.h"
#include "xmpp/im/messageeventfilter.h"
#include "xmpp/stream/messagesession.h"
#include "xmpp/xml/jid.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/tag.h"

// The slot is built from the member m_client, not from the parameter, which has been moved from by
// then. This relies on m_client being declared before m_slot in the class.
im_message::im_message(std::weak_ptr<XmppClient> client, std::shared_ptr<SeenMessageIds> seen,
                       std::shared_ptr<LineReceipts> receipts)
    : m_client(std::move(client)),
      m_slot(std::make_unique<im_message_slot>(m_client, std::move(seen), std::move(receipts))) {}

im_message::~im_message() {
    // The sessions outlive this handler (the stream owns them, and nothing in
    // the core disposes of one before its stream goes), but the slot does
    // not: while the stream is still here, no session or filter may keep
    // pointing at it.
    if (auto client = m_client.lock()) resetSessionTable();
    // With the client gone the sessions may be gone too, so the entries are dropped here without
    // following their pointers.
    m_messageSessions.clear();
}

void im_message::equipSession(xmpp::MessageSession* session, xmpp::MessageEventFilter* eventFilter,
                              xmpp::ChatStateFilter* chatStateFilter) {
    // resetSessionTable follows all three pointers unchecked and relies on this test to keep
    // incomplete entries out.
    if (!session || !eventFilter || !chatStateFilter) return;
    m_messageSessions.push_back({session, eventFilter, chatStateFilter});
}

// Must run once per session: the table is not searched first, so a second call would attach
// another pair of filters and add a second entry.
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
        // The session's handler is cleared only if it is still our slot, so one that someone else
        // has set since stays in place. The filters were made in equip and are cleared without
        // asking.
        if (entry.session->messageHandler() == m_slot.get()) entry.session->clearMessageHandler();
    }
    m_messageSessions.clear();
}

xmpp::MessageSession* im_message::findSessionByPeer(const std::string& peer) const {
    for (const MessageSessionEntry& entry : m_messageSessions)
        if (entry.session && entry.session->peer().bare() == peer) return entry.session;
    return nullptr;
}

// The table is tried first, so repeated sends to a bare address share one session. A session made
// for "ann@host/pc" is found by a later send to "ann@host", because the table compares the bare
// form of the session's peer.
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
    // Only an early exit that spares the uploads; the pointer is dropped at once and
    // uploadPictures locks the client again for itself.
    if (!m_client.lock()) return;
    // Blocks the proxy queue for each upload.
    uploadPictures(pictures);
    xmpp::MessageSession* session = sessionForPeer(target);
    if (!session) return;
    // The server address is looked up only when there are pictures, so a plain text never waits
    // for that look-up.
    const std::string picserver = pictures.empty() ? std::string() : GlobalConfig::instance().picServerAddress();
    session->sendChat(body, std::string(), picserver, id);
}

void im_message::sendReceiveOverNotice(const std::string& id, const std::string& peer, const std::string& fileName) {
    // The subject is what marks this as a notice: a receiving slot compares it with the same
    // constant and passes the message to handleOfflineFileReceived instead of the chat reader.
    if (xmpp::MessageSession* session = sessionForPeer(peer))
        session->sendChat(fileName, im_message_slot::kReceiveOverSubject, std::string(), id);
}

void im_message::sendChatFileMessage(const TFileMessage& message) {
    xmpp::MessageSession* session = sessionForPeer(message.target);
    if (!session) return;
    // The body comes first and the id second here, while sendChat takes the id last.
    session->sendOfflineFileNotice(message.body, message.id, message.object, message.filename, message.filesize,
                                   message.datalen, message.address, message.filedomain, message.fileport,
                                   message.fileversion, message.filetype);
}

namespace {

// The group address of a group id.
std::string messageGroupAddress(const std::string& groupId) { return groupId + "@" + xmpp::GROUP_SERVICE_DOMAIN; }

// How the user appears as the sender of a group line: the group address,
// "/", the own display name, "::", the own node.
std::string messageGroupSender(const std::string& groupId, const std::string& ownBare) {
    const auto own = XmppToolkit::instance()->ownUserNode();
    // Without an own node or a display name the name part is empty, but the "/" and "::" stay.
    const std::string name = own ? own->showname().value_or(std::string()) : std::string();
    // Group "42", name "Ann" and own JID "ann@host" give "42@", the group service domain, then
    // "/Ann::ann". An own JID without "@" is used whole, since find then returns npos.
    return messageGroupAddress(groupId) + "/" + name + "::" + ownBare.substr(0, ownBare.find('@'));
}

void messageOfflineFile(xmpp::Tag* parent, const TFileMessage& message) {
    setOfflineFileAttributes(*new xmpp::Tag(parent, "offlinefile", "keepdata"), message);
}

}  // namespace

void im_message::uploadPictures(const std::vector<std::string>& pictures) const {
    auto client = m_client.lock();
    if (!client || pictures.empty()) return;
    const std::string uploader = client->ownJid().username();
    // On the calling thread, one after the other; each result is reported
    // by the upload itself and the message goes out either way.
    for (const std::string& picture : pictures) CurlProxy::instance().uploadPicture(picture, uploader, "", 1);
}

void im_message::sendDiscussFileMessage(const TFileMessage& message) {
    auto client = m_client.lock();
    if (!client) return;
    auto* stanza = new xmpp::Tag("message");
    stanza->setAttribute("from", client->ownJid().bare());
    stanza->setAttribute("to", xmpp::SERVICE_DOMAIN);
    stanza->setAttribute("type", "discussion");
    stanza->setAttribute("seq_id", message.id);
    new xmpp::Tag(stanza, "body", message.body);
    // The stanza is addressed to the service as a whole, so this child alone names the discussion.
    new xmpp::Tag(stanza, "guid", message.target);
    new xmpp::Tag(stanza, "resource", kGroupResource);
    messageOfflineFile(stanza, message);
    // sendTag takes over the raw pointer. The stanza is queued directly, not through the send
    // lane, so it can go ahead of a text line whose pictures are still uploading.
    XmppToolkit::instance()->sendTag(stanza);
}

void im_message::sendGroupFileMessage(const TFileMessage& message) {
    auto client = m_client.lock();
    if (!client) return;
    auto* stanza = new xmpp::Tag("message");
    stanza->setAttribute("from", messageGroupSender(message.target, client->ownJid().bare()));
    // The group id travels in the address, so no guid child is needed as for a discussion.
    stanza->setAttribute("to", messageGroupAddress(message.target));
    stanza->setAttribute("type", "groupchat");
    stanza->setAttribute("seq_id", message.id);
    new xmpp::Tag(stanza, "body", message.body);
    new xmpp::Tag(stanza, "resource", kGroupResource);
    messageOfflineFile(stanza, message);
    XmppToolkit::instance()->sendTag(stanza);
}

void im_message::sendDiscussMessage(const std::string& id, const std::string& discussId, const std::string& body,
                                    const std::string&, const std::string&, const std::string&, const std::string&,
                                    const std::string&, const std::vector<std::string>& pictures) {
    auto client = m_client.lock();
    if (!client) return;
    auto stanza = std::make_unique<xmpp::Tag>("message");
    stanza->setAttribute("from", client->ownJid().bare());
    stanza->setAttribute("to", xmpp::SERVICE_DOMAIN);
    stanza->setAttribute("type", "discussion");
    stanza->setAttribute("seq_id", id);
    // Placed before the body because a line cut at a stream's size bounds keeps only its first
    // children, and a receiving slot needs the id to tell which discussion the cut line belongs
    // to.
    new xmpp::Tag(stanza.get(), "guid", discussId);
    new xmpp::Tag(stanza.get(), "resource", kGroupResource);
    new xmpp::Tag(stanza.get(), "body", body);
    new xmpp::Tag(stanza.get(), "subject", std::string());
    new xmpp::Tag(stanza.get(), "groupat", std::string());
    // The user name is read now, on the calling thread, so the lane's task does not need the
    // client.
    sendAfterUploads(client->ownJid().username(), pictures, std::move(stanza));
}

void im_message::sendGroupMessage(const std::string& id, const std::string& groupId, const std::string& body,
                                  const std::string&, const std::string&, const std::string&, const std::string&,
                                  const std::string&, const std::vector<std::string>& pictures) {
    auto client = m_client.lock();
    if (!client) return;
    auto stanza = std::make_unique<xmpp::Tag>("message");
    stanza->setAttribute("from", messageGroupSender(groupId, client->ownJid().bare()));
    stanza->setAttribute("to", messageGroupAddress(groupId));
    stanza->setAttribute("type", "groupchat");
    stanza->setAttribute("seq_id", id);
    new xmpp::Tag(stanza.get(), "resource", kGroupResource);
    new xmpp::Tag(stanza.get(), "body", body);
    new xmpp::Tag(stanza.get(), "subject", std::string());
    sendAfterUploads(client->ownJid().username(), pictures, std::move(stanza));
}

void im_message::sendAfterUploads(const std::string& uploader, const std::vector<std::string>& pictures,
                                  std::unique_ptr<xmpp::Tag> stanza) {
    // Shared: the lane's task is a copyable closure.
    std::shared_ptr<xmpp::Tag> message(std::move(stanza));
    // Taken before the call so that the task carries one flag instead of a copy of the list.
    const bool withPictures = !pictures.empty();
    CurlProxy::instance().sendAfterUploads(pictures, uploader, [message, withPictures] {
        // The look-up of the picture server may block too: on the lane. The
        // attribute still follows seq_id, the last one set before.
        if (withPictures) message->setAttribute("picserver", GlobalConfig::instance().picServerAddress());
        // sendTag takes ownership of what it gets, while the shared pointer still owns the
        // original; passing the original itself would have it deleted twice.
        XmppToolkit::instance()->sendTag(message->deepCopy());
    });
}

void im_message::replayDiscussMessages(const std::string& discussId) { m_slot->replayDiscussMessages(discussId); }

void im_message::replayGroupMessages(const std::string& groupId) { m_slot->replayGroupMessages(groupId); }

void im_message::refuseDiscussMessages(const std::string& discussId) { m_slot->refuseDiscussMessages(discussId); }

void im_message::requestConfigForHeldGroups() { m_slot->requestConfigForHeldGroups(); }

// Must be called before this handler is destroyed if held group lines are to be delivered: neither
// this destructor nor the slot's releases them, and they would vanish with the slot.
void im_message::releaseHeldMessages() { m_slot->releaseHeldMessages(); }

void im_message::onHeartBeat() { m_slot->expireHeldMessages(); }

// Callable off the proxy queue because m_slot is set once in the constructor and the slot answers
// from an atomic due time, not from its unlocked maps. The handler itself must stay alive during
// the call.
bool im_message::heartBeatDue(std::chrono::steady_clock::time_point now) const { return m_slot->heldMessagesDue(now); }
