// im_message_slot: the readers of one-to-one chat messages (with or without
// an offline-file offer) and of the peer's notice that it received a file.
#include <string>
#include <vector>

#include "core/bridge/globalconfig.h"
#include "core/bridge/imxmppdelegatecenter.h"
#include "core/bridge/xmppclient.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/handlers/im_message_slot.h"
#include "core/model/basenode.h"
#include "core/model/chatmessage.h"
#include "core/model/filemessageobject.h"
#include "core/services/curlproxy.h"
#include "core/utility/fontmarkup.h"
#include "core/utility/stringbridges.h"
#include "core/utility/uuidtext.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

namespace {

bool readerFromOwnAccount(const std::string& senderBare) {
    const auto own = XmppToolkit::instance()->ownUserNode();
    if (!own) return false;
    const auto jid = own->jid();
    return jid && *jid == senderBare;
}

}  // namespace

std::shared_ptr<FileMessageObject> im_message_slot::fileObjectOf(const xmpp::Stanza& line) {
    const xmpp::Tag* found = line.isCut() ? nullptr : line.childNamed("offlinefile");
    if (!found) return nullptr;
    const xmpp::Tag& offlinefile = *found;
    auto file = FileMessageObject::init();
    // A missing attribute gives an empty text, not an absent one.
    file->setFilename(toNSString(offlinefile.attributeValue("filename")));
    file->setFileSize(toNSString(offlinefile.attributeValue("filesize")));
    file->setFileid(toNSString(offlinefile.attributeValue("object")));
    file->setAddress(toNSString(offlinefile.attributeValue("address")));
    file->setFilePacksize(toNSString(offlinefile.attributeValue("datalen")));
    file->setType(toNSString(offlinefile.attributeValue("filetype")));
    file->setFileVer(toNSString(offlinefile.attributeValue("fileversion")));
    return file;
}

std::vector<std::string> im_message_slot::readLineText(ChatMessage& message, const xmpp::Stanza& stanza,
                                                       const std::string& picserver) const {
    if (const xmpp::Tag* time = stanza.childNamed("systime"))
        message.setSystime(toNSString(time->text()));
    else if (const xmpp::Tag* date = stanza.childNamed("datetime"))
        message.setSystime(toNSString(date->text()));
    message.setIsOffline(stanza.childNamed("msg-offline") != nullptr);
    // The service hands over what it held after the first lines of a new
    // stream: the application tells them apart by the stream.
    if (const auto client = m_client.lock()) message.setStream(client->stream());
    // Past the stream's bounds its text never came whole (a short body
    // ahead of what went past them is no more the line than none): no text,
    // no pictures, and the application shows that it was dropped.
    if (stanza.isCut()) {
        message.setMessageType(ChatMessage::kTooLargeKind);
        message.setMessagebody(std::string());
        return {};
    }

    std::string face, style, decoration, color, size, text;
    parseFontMarkup(stanza.bodyText("default"), face, style, decoration, color, size, text);
    message.setFace(toNSString(face));
    message.setStyle(toNSString(style));
    message.setDecoration(toNSString(decoration));
    message.setColor(toNSString(color));
    message.setSize(toNSString(size));
    message.setMessagebody(toNSString(text));

    std::vector<std::string> pictures;
    if (!picserver.empty()) extractPictureIds(text, pictures);
    for (const std::string& picture : pictures) message.addPicgid(toNSString(picture));
    return pictures;
}

std::string im_message_slot::ownLineId(const xmpp::Stanza& stanza) {
    const std::string id = stanza.id();
    if (id.empty()) return randomUuidText();
    return nameUuidText("line\n" + stanza.from().bare() + "\n" + id);
}

bool im_message_slot::firstChatDelivery(const xmpp::Stanza* stanza, std::string& seqId, bool& stamped) {
    if (!stanza || stanza->errorCondition() != xmpp::StanzaErrorNone) return false;
    seqId = seqIdOf(*stanza);
    stamped = !seqId.empty();
    if (!stamped) {
        // The organisation's service stamps every line: one without a stamp
        // is not its own. A standard server's users' clients stamp none.
        // Until the service is known (its answers to the sign-in's queries
        // come before the lines it held), the line is read: only a known
        // sign drops it, and a standard server never gives it.
        if (!m_serviceConfirms || m_serviceConfirms()) return false;
        seqId = ownLineId(*stanza);
    }
    if (m_seenMessageIds->insert(seqId)) return true;
    // The sender may have missed the first receipt.
    if (stamped) receiptAgain(seqId, stanza->from().full());
    return false;
}

void im_message_slot::handleChatMessage(xmpp::Stanza* stanza, xmpp::MessageSession*) {
    std::string seqId;
    bool stamped = false;
    if (!firstChatDelivery(stanza, seqId, stamped)) return;
    const xmpp::JID& from = stanza->from();

    auto message = ChatMessage::init();
    message->setGuid(seqId);
    message->setFromgid(toNSString(from.bare()));
    message->setFromgidfull(toNSString(from.full()));
    message->setFromnick(toNSString(stanza->attributeValue("fromnick")));
    message->setResource(toNSString(from.resource()));
    message->setFileObject(fileObjectOf(*stanza));
    const std::string picserver = stanza->attributeValue("picserver");
    message->setPicserver(toNSString(picserver));

    // Written by the user's own account from another resource: receipted and
    // recorded, never shown.
    if (readerFromOwnAccount(from.bare())) {
        if (stamped) sendMessageReceipt(seqId, std::string(), from.full());
        return;
    }

    const std::vector<std::string> pictures = readLineText(*message, *stanza, picserver);
    if (!pictures.empty()) {
        const std::string folder = GlobalConfig::instance().userCachePath();
        const std::string uploader = from.username();
        const std::string downloader = stanza->to().username();
        // Queued before the event, so the application never waits on a
        // download that was not asked for yet.
        for (const std::string& picture : pictures)
            CurlProxy::instance().requestPicture(picture, folder, picserver, uploader, downloader, seqId);
    }

    auto* center = imXmppDelegateCenter::instance();
    // A line without a seq_id asked for no receipt: its sender does not
    // speak the service's receipts.
    if (center->messageDelegate() && center->respondsTo(RVEvent::OnMessageRecved)) {
        // Waiting before the application can answer for the line.
        if (stamped) receiptWhenStored(seqId, from.full());
        center->OnMessageRecved(std::move(message));
    } else if (stamped) {
        sendMessageReceipt(seqId, std::string(), from.full());
    }
}

void im_message_slot::handleOfflineFileReceived(xmpp::Stanza* stanza, xmpp::MessageSession*) {
    std::string seqId;
    bool stamped = false;
    if (!firstChatDelivery(stanza, seqId, stamped)) return;
    const xmpp::JID& from = stanza->from();
    // The history keeps no such notice: receipted now.
    if (stamped) sendMessageReceipt(seqId, std::string(), from.full());

    std::string face, style, decoration, color, size, fileName;
    parseFontMarkup(stanza->bodyText("default"), face, style, decoration, color, size, fileName);
    auto* center = imXmppDelegateCenter::instance();
    if (center->messageDelegate() && center->respondsTo(RVEvent::OnOfflinefileRecved))
        center->OnOfflinefileRecved(toNSString(from.bare()), toNSString(fileName));
}
