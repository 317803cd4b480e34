// XmppMessage: construction, the peer's session, the one-to-one senders,
// receipts and confirmations, and the one-to-one receivers with the readers
// that the discussion and group receivers share.
#include <string>
#include <vector>

#include "core/adapters/xmppmessageinfo.h"
#include "core/bridge/globalconfig.h"
#include "core/bridge/imxmppdelegatecenter.h"
#include "core/legacy/xmppmessage.h"
#include "core/legacy/xmppmessagesession.h"
#include "core/model/chatmessage.h"
#include "core/model/filemessageobject.h"
#include "core/services/curlproxy.h"
#include "core/utility/stringbridges.h"
#include "xmpp/client/client.h"
#include "xmpp/stream/messagesession.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

XmppMessage::XmppMessage(std::shared_ptr<XmppToolkit> toolkit) : m_toolkit(std::move(toolkit)) {}

XmppMessage::~XmppMessage() = default;

// Resolved again at each call when no toolkit was given, so two calls in one method could meet
// different singletons if it were replaced between them. The returned shared pointer keeps the
// toolkit alive for as long as the caller holds it.
std::shared_ptr<XmppToolkit> XmppMessage::toolkit() const { return m_toolkit ? m_toolkit : XmppToolkit::instance(); }

std::string XmppMessage::textBefore(const std::string& text, const std::string& separator) const {
    return toolkit()->textBefore(text, separator);
}

std::string XmppMessage::textAfter(const std::string& text, const std::string& separator) const {
    return toolkit()->textAfter(text, separator);
}

XmppToolkit::MessageSessionRef XmppMessage::sessionFor(const std::string& jid) {
    if (jid.empty()) return nullptr;
    const auto kit = toolkit();
    // Sessions are keyed without the resource, so "ann@host/pc" and "ann@host/phone" share the one
    // for "ann@host".
    const std::string bare = kit->bareOf(jid);
    // The lookup comes before the client test: a session already in the map is returned even
    // without a client, and a client is needed just to open a new one.
    if (auto found = kit->findMessageSession(bare)) return found;
    if (!kit->hasClient()) return nullptr;
    // Found or opened in one step under the map's mutex.
    return kit->openMessageSession(bare);
}

bool XmppMessage::queueCopy(const xmpp::Tag& message) { return toolkit()->sendTag(message.deepCopy()); }

xmpp::MessageSession* XmppMessage::chatSessionFor(const std::string& jid) {
    if (!toolkit()->hasClient()) return nullptr;
    const auto session = sessionFor(jid);
    // The library session sits two steps down, in the info object of the toolkit's session, and
    // either step can be null. The senders take null as "queue nothing".
    if (!session || !session->info() || !session->info()->m_session) return nullptr;
    xmpp::MessageSession* library = session->info()->m_session;
    // Done before the pointer is handed out, because sendChat and sendChatText write threadId()
    // into their stanza.
    library->ensureThread();
    return library;
}

namespace {

// The head every one-to-one message shares, attributes in their order.
std::unique_ptr<xmpp::Tag> xmppMessageChatHead(const std::string& from, const std::string& id, const std::string& to,
                                               const std::string& seqId, const std::string& subject) {
    auto message = std::make_unique<xmpp::Tag>("message");
    message->setAttribute("type", "chat");
    message->setAttribute("from", from);
    message->setAttribute("id", id);
    message->setAttribute("to", to);
    message->setAttribute("seq_id", seqId);
    // An empty subject leaves the element out altogether. The parent passed to the constructor
    // receives the new element, so the pointer is not kept here.
    if (!subject.empty()) new xmpp::Tag(message.get(), "subject", subject);
    return message;
}

}  // namespace

bool XmppMessage::sendChat(const OutgoingMessage& out, FontRecord& font, const PictureRecord& pictures) {
    xmpp::MessageSession* session = chatSessionFor(out.to);
    // Leaving here means the font record is unchanged, no picture has been uploaded and nothing is
    // queued.
    if (!session) return false;
    auto message = xmppMessageChatHead(out.from, toolkit()->newStanzaId(), out.to, out.seqId, out.subject);
    if (font.text.empty()) font.text = out.body;
    message->adoptChild(makeBody(font).release());
    new xmpp::Tag(message.get(), "thread", session->threadId());
    // Must come before the deep copy, or the queued stanza would lack the picserver attribute. The
    // uploads therefore run before the message is queued, and they are not taken back if sendTag
    // returns false.
    attachPictures(*message, pictures);
    xmpp::Tag* copy = message->deepCopy();
    // The session adds its own elements to the copy that is sent, leaving the local message as
    // built. After sendTag the copy is no longer touched here.
    session->decorate(copy);
    return toolkit()->sendTag(copy);
}

bool XmppMessage::sendOfflineFile(const OutgoingMessage& out, FontRecord& font, const OfflineFileRecord& file) {
    // The session serves as a gate here: without one nothing is sent, but unlike sendChat this
    // message carries no thread element and is not decorated by the session.
    if (!chatSessionFor(out.to)) return false;
    auto message = xmppMessageChatHead(out.from, toolkit()->newStanzaId(), out.to, out.seqId, out.subject);
    if (font.text.empty()) font.text = out.body;
    message->adoptChild(makeBody(font).release());
    // A null element means a required file field was empty; the message is then queued with its
    // body alone.
    if (auto element = makeOfflineFileElement(file)) message->adoptChild(element.release());
    return queueCopy(*message);
}

bool XmppMessage::sendChatText(const std::string& seqId, const std::string& jid, const std::string& subject,
                               const std::string& body) {
    // The receivers drop a message that has no seq_id, so one is required before anything is
    // built.
    if (seqId.empty() || jid.empty()) return false;
    xmpp::MessageSession* session = chatSessionFor(jid);
    if (!session) return false;
    const auto kit = toolkit();
    auto message = xmppMessageChatHead(kit->ownFullJid(), kit->newStanzaId(), jid, seqId, subject);
    // The text goes out as given, without FontMarkup, and an empty one becomes a single space, as
    // in makeBody.
    new xmpp::Tag(message.get(), "body", body.empty() ? std::string(" ") : body);
    new xmpp::Tag(message.get(), "thread", session->threadId());
    xmpp::Tag* copy = message->deepCopy();
    session->decorate(copy);
    return kit->sendTag(copy);
}

// The notice is an ordinary chat message told apart by its subject. On the receiving side
// handleReceiveOverNotice hands its body on together with the sender's bare JID.
bool XmppMessage::sendReceiveOverNotice(const std::string& seqId, const std::string& jid, const std::string& body) {
    return sendChatText(seqId, jid, kReceiveOverSubject, body);
}

void XmppMessage::attachPictures(xmpp::Tag& message, const PictureRecord& pictures) {
    // Without pictures the picserver attribute stays off, and readPictureIds takes a missing
    // picserver to mean that the text need not be scanned for ids.
    if (pictures.pictureIds.empty()) return;
    message.setAttribute("picserver", pictures.picserver);
    uploadPictures(pictures);
}

bool XmppMessage::uploadPictures(const PictureRecord& pictures) {
    if (pictures.pictureIds.empty()) return false;
    const std::string uploader = toolkit()->ownDisplayName();
    for (const std::string& picture : pictures.pictureIds)
        CurlProxy::instance().uploadPicture(picture, uploader, std::string(), 1);
    // True says that there were pictures to hand over; the outcome of the single uploads is not
    // looked at.
    return true;
}

// ---- receipts ------------------------------------------------------------------

void XmppMessage::confirmReceived(const xmpp::Stanza* stanza) {
    if (!stanza) return;
    const std::string seqId = stanza->attributeValue("seq_id");
    if (seqId.empty()) return;
    // Answers the full JID, so the receipt goes to the resource that sent the message and not just
    // to the account.
    sendReceipt(seqId, stanza->from().full());
}

void XmppMessage::sendReceipt(const std::string& seqId, const std::string& to) {
    const auto kit = toolkit();
    xmpp::Tag receipt("message");
    receipt.setAttribute("from", kit->ownBareJid());
    receipt.setAttribute("id", kit->newStanzaId());
    receipt.setAttribute("to", to);
    // seq_id names the message being confirmed, while id is a fresh one for the receipt stanza
    // itself. isConfirmation relies on this pair: a non-empty seq_id and a confirm child.
    receipt.setAttribute("seq_id", seqId);
    new xmpp::Tag(&receipt, "confirm", "xmlns", kReceiptNamespace);
    // The receipt lives on the stack, so the queue must be given a heap copy.
    kit->sendTag(receipt.deepCopy());
}

bool XmppMessage::isConfirmation(const xmpp::Stanza* stanza) {
    if (!stanza || stanza->attributeValue("seq_id").empty()) return false;
    return stanza->childNamed("confirm") != nullptr;
}

// ---- one-to-one receivers --------------------------------------------------------

void XmppMessage::requestPictures(const xmpp::Stanza& stanza, const ChatMessage& message,
                                  const std::vector<std::string>& ids) const {
    if (ids.empty()) return;
    const std::string folder = GlobalConfig::instance().userCachePath();
    // Read from the message, not the stanza, so readPictureIds must have stored it first, as
    // readAttachments arranges.
    const std::string picserver = message.picserver().value_or(std::string());
    const std::string uploader = stanza.from().username();
    const std::string downloader = stanza.to().username();
    for (const std::string& id : ids) CurlProxy::instance().requestPicture(id, folder, picserver, uploader, downloader);
}

std::shared_ptr<ChatMessage> XmppMessage::acceptChatMessage(const xmpp::Stanza* stanza) {
    if (!stanza || stanza->errorCondition() != xmpp::StanzaErrorNone) return nullptr;
    const std::string seqId = stanza->attributeValue("seq_id");
    if (seqId.empty()) return nullptr;
    // The receipt goes before the duplicate test: a repeat is receipted again.
    confirmReceived(stanza);
    // False means the id was seen before. Both one-to-one handlers come through here and share the
    // received set, so a stanza passed to both is delivered by the first alone.
    if (!markReceived(seqId, stanza->toXml())) return nullptr;

    auto message = ChatMessage::init();
    readServerTime(stanza, message.get());
    readCommonFields(stanza, message.get());
    readBody(stanza, message.get());
    return message;
}

// The stanza must not be null, which acceptChatMessage has ensured for handleChatMessage. The body
// must already be in the message, because the picture ids are scanned from it.
void XmppMessage::readAttachments(const xmpp::Stanza* stanza, ChatMessage& message) const {
    if (stanza->childNamed("offlinefile")) {
        auto file = FileMessageObject::init();
        readFileObject(stanza, file.get());
        message.setFileObject(file);
    }
    std::vector<std::string> ids;
    readPictureIds(stanza, &message, ids);
    requestPictures(*stanza, message, ids);
}

void XmppMessage::handleChatMessage(const xmpp::Stanza* stanza) {
    auto message = acceptChatMessage(stanza);
    if (!message) return;
    // Pictures are requested before the event is raised, whether or not a delegate is set.
    readAttachments(stanza, *message);
    auto* center = imXmppDelegateCenter::instance();
    if (center->messageDelegate()) center->OnMessageRecved(std::move(message));
}

void XmppMessage::handleReceiveOverNotice(const xmpp::Stanza* stanza) {
    const auto message = acceptChatMessage(stanza);
    if (!message) return;
    auto* center = imXmppDelegateCenter::instance();
    // Just the bare sender and the decoded text are passed on; attachments are not read for a
    // notice.
    if (center->messageDelegate()) center->OnOfflinefileRecved(message->fromgid(), message->messagebody());
}

// ---- readers -----------------------------------------------------------------

void XmppMessage::readServerTime(const xmpp::Stanza* stanza, ChatMessage* message) {
    if (!stanza || !message) return;
    // systime wins over datetime when both are present, even if its text is empty. With neither,
    // the message keeps the time it had. The text is stored unparsed.
    if (const xmpp::Tag* time = stanza->childNamed("systime"))
        message->setSystime(toNSString(time->text()));
    else if (const xmpp::Tag* date = stanza->childNamed("datetime"))
        message->setSystime(toNSString(date->text()));
}

void XmppMessage::readCommonFields(const xmpp::Stanza* stanza, ChatMessage* message) {
    if (!stanza || !message) return;
    const xmpp::JID& from = stanza->from();
    message->setGuid(toNSString(stanza->attributeValue("seq_id")));
    // From "ann@host/pc" the message gets "ann@host" here, the whole address as the full form, and
    // "pc" as the resource.
    message->setFromgid(toNSString(from.bare()));
    message->setFromgidfull(toNSString(from.full()));
    message->setFromnick(toNSString(stanza->attributeValue("fromnick")));
    message->setResource(toNSString(from.resource()));
    message->setPicserver(toNSString(stanza->attributeValue("picserver")));
    // The mere presence of the element marks the message as offline; its content is not read.
    message->setIsOffline(stanza->childNamed("msg-offline") != nullptr);
}

std::string XmppMessage::readBody(const xmpp::Stanza* stanza, ChatMessage* message) {
    if (!stanza || !message) return std::string();
    // These must start empty, because decodeFontMarkup appends the style and decoration letters
    // and does nothing for an empty body, in which case empty settings and text are stored.
    std::string face, style, decoration, color, size, text;
    decodeFontMarkup(stanza->bodyText("default"), face, style, decoration, color, size, text);
    message->setFace(toNSString(face));
    message->setStyle(toNSString(style));
    message->setDecoration(toNSString(decoration));
    message->setColor(toNSString(color));
    message->setSize(toNSString(size));
    message->setMessagebody(toNSString(text));
    return text;
}

void XmppMessage::readPictureIds(const xmpp::Stanza* stanza, ChatMessage* message, std::vector<std::string>& ids) {
    if (!stanza || !message) return;
    const std::string picserver = stanza->attributeValue("picserver");
    message->setPicserver(toNSString(picserver));
    if (picserver.empty()) return;
    // Works on the decoded text, so readBody has to run first; otherwise there is nothing to scan.
    const std::string text = message->messagebody().value_or(std::string());
    if (text.empty()) return;
    // The caller's list may already hold ids, and just the new ones go to the message: with two
    // there and three found, the loop covers indexes 2 to 4.
    const std::size_t first = ids.size();
    scanPictureIds(text, ids);
    for (std::size_t i = first; i < ids.size(); ++i) message->addPicgid(ids[i]);
}

void XmppMessage::readFileObject(const xmpp::Stanza* stanza, FileMessageObject* file) {
    if (!stanza || !file) return;
    const xmpp::Tag* element = stanza->childNamed("offlinefile");
    // Without the element the file object keeps its values. Otherwise the attributes are copied as
    // text, with no check that sizes or port are numbers.
    if (!element) return;
    file->setFileid(toNSString(element->attributeValue("object")));
    file->setType(toNSString(element->attributeValue("filetype")));
    file->setFileSize(toNSString(element->attributeValue("filesize")));
    file->setFilename(toNSString(element->attributeValue("filename")));
    // The legacy reader keeps the file domain where the live one keeps a URL.
    file->setUrllink(toNSString(element->attributeValue("filedomain")));
    file->setUrlport(toNSString(element->attributeValue("fileport")));
    file->setAddress(toNSString(element->attributeValue("address")));
    // datalen is stored as the pack size, apart from filesize, which is the file's size above.
    file->setFilePacksize(toNSString(element->attributeValue("datalen")));
    file->setFileVer(toNSString(element->attributeValue("fileversion")));
}
