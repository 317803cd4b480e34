// im_message_slot: the dispatch of received messages, the server's
// confirmations and the receipt. The one-to-one readers are in
// im_message_slot_readers.cpp, the discussion and group readers in
// im_message_slot_discuss.cpp and im_message_slot_group.cpp, the held lines
// in im_message_slot_held.cpp, the delivered-id set in
// im_message_slot_seenids.cpp.
#include "core/handlers/im_message_slot.h"

#include <syslog.h>

#include <array>
#include <string_view>

#include "core/bridge/globalconfig.h"
#include "core/bridge/imxmppdelegatecenter.h"
#include "core/bridge/kxcoremanager.h"
#include "core/bridge/xmppclient.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/handlers/linereceipts.h"
#include "core/utility/stringbridges.h"
#include "xmpp/stream/connectionbase.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

namespace {

// Subjects of the service's own notices (text messages, their reports,
// office pushes, the sender's side of an offline file): nothing to show.
constexpr std::array<std::string_view, 4> kSlotNoticeSubjects = {
    "IM/SMS",
    "IM/SMSREPORT",
    "IM/OAPUSH",
    "VUDAZ2008/IM/SENDOFFILNEFILE",
};

std::string slotChildText(const xmpp::Tag& parent, const std::string& name) {
    const xmpp::Tag* child = parent.childNamed(name);
    return child ? child->text() : std::string();
}

}  // namespace

im_message_slot::im_message_slot(std::weak_ptr<XmppClient> client, std::shared_ptr<SeenMessageIds> seen,
                                 std::shared_ptr<LineReceipts> receipts)
    : m_client(std::move(client)),
      m_seenMessageIds(seen ? std::move(seen) : std::make_shared<SeenMessageIds>()),
      m_receipts(std::move(receipts)) {}

im_message_slot::~im_message_slot() = default;

bool im_message_slot::fromMailService(const std::string& from, const std::string& ownBare) {
    if (from.empty()) return true;
    if (!ownBare.empty() && from == ownBare) return true;
    const std::string domain = textBefore(from, "/");
    if (domain.find('@') != std::string::npos) return false;
    const std::string& service = xmpp::SERVICE_DOMAIN;
    return domain == service || (domain.size() > service.size() + 1 && domain.ends_with("." + service));
}

bool im_message_slot::isErrorMessage(const xmpp::Stanza& stanza) { return stanza.attributeValue("type") == "error"; }

void im_message_slot::handleMessage(xmpp::Stanza* stanza, xmpp::MessageSession* session) {
    if (!stanza || isErrorMessage(*stanza)) return;

    // A push of the mail service: consumed whatever it carries, and read
    // only from the service (a colleague could otherwise raise mail banners
    // and the mail count).
    if (const xmpp::Tag* push = stanza->childNamed("Push")) {
        if (push->text() != "mail") return;
        if (!fromMailService(stanza->attributeValue("from"), XmppToolkit::instance()->ownBareJid())) return;
        auto* center = imXmppDelegateCenter::instance();
        if (center->messageDelegate() && center->respondsTo(RVEvent::OnMailRecved))
            center->OnMailRecved(toNSString(slotChildText(*stanza, "From")), toNSString(stanza->subjectText("default")),
                                 toNSString(slotChildText(*stanza, "Uidl")));
        return;
    }

    const xmpp::Tag* subject = stanza->childNamed("subject");
    const std::string subjectText = subject ? subject->text() : std::string();
    if (subject)
        for (std::string_view notice : kSlotNoticeSubjects)
            if (subjectText == notice) return;

    const std::string type = stanza->attributeValue("type");
    if (type == "yunapp" || type == "call") return;
    if (type == "discussion") {
        handleDiscussMessage(stanza, true);
        return;
    }
    if (type == "groupchat") {
        handleGroupMessage(stanza, true);
        return;
    }

    // A cut line says nothing of a received file: it shows as dropped.
    if (subject && subjectText == kReceiveOverSubject && !stanza->isCut()) {
        handleOfflineFileReceived(stanza, session);
        return;
    }
    handleChatMessage(stanza, session);
}

void im_message_slot::handleOversizedMessage(xmpp::Stanza* stanza, xmpp::MessageSession* session) {
    if (!stanza || !stanza->isCut()) return;
    syslog(LOG_NOTICE, "%s",
           ("a message from " + loggedText(stanza->attributeValue("from")) + " (seq_id " +
            loggedText(stanza->attributeValue("seq_id")) + ") went past the stream's bounds: shown as dropped")
               .c_str());
    // Its type and attributes route it as they would the whole line; what
    // children it kept are whole.
    handleMessage(stanza, session);
}

void im_message_slot::handleMessageWithoutBody(xmpp::Stanza* stanza, xmpp::MessageSession*) {
    if (stanza) handleServerConfirm(*stanza);
}

void im_message_slot::handleMessageEvent(const xmpp::JID&, xmpp::MessageEventType) {}

void im_message_slot::handleChatState(const xmpp::JID&, xmpp::ChatState) {}

bool im_message_slot::handleServerConfirm(const xmpp::Stanza& stanza) {
    if (!stanza.childNamed("confirm")) return false;
    ConfirmRecord record;
    record.seqId = stanza.attributeValue("seq_id");
    record.systime = slotChildText(stanza, "systime");
    record.kind = kConfirmKind;
    record.from = stanza.from().full();
    if (m_confirmListener) m_confirmListener(record.seqId, record, kConfirmKind);
    return true;
}

std::unique_ptr<xmpp::Tag> im_message_slot::makeReceipt(const std::string& seqId, const std::string& to) const {
    auto client = m_client.lock();
    if (!client) return nullptr;
    auto receipt = std::make_unique<xmpp::Tag>("message");
    receipt->setAttribute("from", client->ownJid().bare());
    receipt->setAttribute("id", client->newId());
    receipt->setAttribute("to", to);
    receipt->setAttribute("seq_id", seqId);
    new xmpp::Tag(receipt.get(), "confirm", "xmlns", kReceiptNamespace);
    return receipt;
}

void im_message_slot::sendMessageReceipt(const std::string& seqId, const std::string&, const std::string& to) {
    if (auto receipt = makeReceipt(seqId, to)) sendReceipt(std::move(receipt));
}

void im_message_slot::sendReceipt(std::unique_ptr<xmpp::Tag> receipt) {
    // Read on the proxy queue from a stream that is up, the receipt leaves
    // with the read that brought its line, as the library's own answers do.
    // Queued, it waited for the stanza lane's three a heartbeat: a colleague
    // sending more than 60 lines a second left a waiting receipt (some 0.8
    // KB) per line, 200,000 lines close to an hour of them.
    const auto client = m_client.lock();
    const auto proxy = KXCoreManager::sharedInstance()->proxyQueue();
    if (client && proxy && proxy->isCallOnDispatchQueue() &&
        client->connectionState() == xmpp::ConnectionBase::StateConnected) {
        client->send(receipt.release());
        return;
    }
    XmppToolkit::instance()->sendTag(receipt.release());
}

void im_message_slot::receiptWhenStored(const std::string& seqId, const std::string& to) {
    if (!m_receipts || seqId.empty()) {
        sendMessageReceipt(seqId, std::string(), to);
        return;
    }
    if (auto receipt = makeReceipt(seqId, to)) m_receipts->wait(seqId, std::move(receipt));
}

void im_message_slot::receiptAgain(const std::string& seqId, const std::string& to) {
    if (m_receipts && (m_receipts->waits(seqId) || m_receipts->refused(seqId))) return;
    sendMessageReceipt(seqId, std::string(), to);
}

void im_message_slot::receiptOnArrival(const std::string& seqId, const std::string& to) {
    if (!m_receipts || seqId.empty()) {
        sendMessageReceipt(seqId, std::string(), to);
        return;
    }
    if (m_seenMessageIds->contains(seqId)) {
        receiptAgain(seqId, to);
        return;
    }
    // A copy of a line that is still held gets none: the first one waits.
    receiptWhenStored(seqId, to);
}

void im_message_slot::receiptNotKept(const std::string& seqId) {
    if (!m_receipts || seqId.empty()) return;
    for (auto& receipt : m_receipts->stored({seqId})) sendReceipt(std::move(receipt));
}

std::string im_message_slot::loggedText(const std::string& text) {
    constexpr std::size_t kShown = 64;
    std::string shown = text.substr(0, kShown);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return "\"" + shown + (text.size() > kShown ? "...\"" : "\"");
}

std::string im_message_slot::textBefore(const std::string& text, const std::string& separator) {
    return GlobalConfig::textBefore(text, separator);
}

std::string im_message_slot::textAfter(const std::string& text, const std::string& separator) {
    return GlobalConfig::textAfter(text, separator);
}

std::string im_message_slot::seqIdOf(const xmpp::Stanza& stanza) {
    // An id that reads as empty as a platform string (one that starts with a
    // NUL byte) counts as no id at all.
    return toNSString(stanza.attributeValue("seq_id"));
}

bool im_message_slot::firstDelivery(const std::string& seqId) {
    return seqId.empty() || m_seenMessageIds->insert(seqId);
}
