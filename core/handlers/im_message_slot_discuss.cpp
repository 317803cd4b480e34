// im_message_slot: the reader of discussion lines.
#include <string>
#include <vector>

#include "core/bridge/globalconfig.h"
#include "core/bridge/imxmppdelegatecenter.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/handlers/im_message_slot.h"
#include "core/model/chatmessage.h"
#include "core/model/discussnode.h"
#include "core/services/curlproxy.h"
#include "core/utility/stringbridges.h"
#include "xmpp/xml/jid.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

namespace {

std::string discussChildText(const xmpp::Tag& parent, const std::string& name) {
    const xmpp::Tag* child = parent.childNamed(name);
    return child ? child->text() : std::string();
}

}  // namespace

bool im_message_slot::fromDiscussMember(const DiscussNode& discussion, const std::string& from,
                                        const std::string& ownBare) {
    const std::string bare = xmpp::JID(from).bare();
    if (bare.empty()) return false;
    if (bare == ownBare || discussion.member(bare)) return true;
    // The service may list a member in another spelling of the same address
    // (an account name without the domain).
    for (const auto& [jid, member] : discussion.memberlist())
        if (xmpp::JID(jid).bare() == bare) return true;
    return false;
}

void im_message_slot::handleDiscussMessage(xmpp::Stanza* stanza, bool sendReceipt) {
    if (stanza) readDiscussMessage(*stanza, sendReceipt, false);
}

void im_message_slot::readDiscussMessage(const xmpp::Stanza& stanza, bool sendReceipt, bool deliverNow) {
    const std::string seqId = seqIdOf(stanza);
    const xmpp::JID& from = stanza.from();
    // Also without an id (the receipt then carries none), before the line is
    // held or found a duplicate.
    if (sendReceipt) receiptOnArrival(seqId, from.full());

    const std::string discussId = discussChildText(stanza, "guid");
    const auto toolkit = XmppToolkit::instance();
    const auto discussion = toolkit->findDiscussion(discussId);
    const bool membersKnown = discussion && discussion->hasMembers();
    if (!deliverNow && !membersKnown) {
        hold(HeldKind::Discuss, discussId, stanza);
        return;
    }
    // Anyone may write type "discussion" with any discussion's id: a line
    // from someone who is not a member is not shown (nor kept).
    if (membersKnown && !fromDiscussMember(*discussion, stanza.attributeValue("from"), toolkit->ownBareJid())) {
        receiptNotKept(seqId);
        return;
    }
    if (!firstDelivery(seqId)) return;

    const std::string picserver = stanza.attributeValue("picserver");
    auto message = ChatMessage::init();
    message->setFileObject(fileObjectOf(stanza));
    message->setGuid(seqId);
    message->setFromgid(toNSString(from.bare()));
    message->setFromgidfull(toNSString(from.full()));
    message->setResource(toNSString(from.resource()));
    message->setFromnick(toNSString(stanza.attributeValue("fromnick")));
    message->setPicserver(toNSString(picserver));
    message->setDiscussid(toNSString(discussId));
    message->setVersion(toNSString(discussChildText(stanza, "version")));
    const std::vector<std::string> pictures = readLineText(*message, stanza, picserver);

    auto* center = imXmppDelegateCenter::instance();
    if (center->messageDelegate() && center->respondsTo(RVEvent::OnDiscussMsgRecved))
        center->OnDiscussMsgRecved(message);
    else
        receiptNotKept(seqId);

    if (pictures.empty()) return;
    const std::string folder = GlobalConfig::instance().userCachePath();
    const std::string uploader = from.username();
    const std::string downloader = stanza.to().username();
    for (const std::string& picture : pictures)
        CurlProxy::instance().requestPicture(picture, folder, picserver, uploader, downloader, seqId);
}
