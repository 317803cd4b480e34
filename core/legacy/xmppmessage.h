#pragma once
// The earlier generation of the message handler: builds one-to-one,
// discussion and group message stanzas and queues them on the proxy's stanza
// list (XmppToolkit::sendTag); turns received ones into ChatMessage records
// and the event centre's events, with receipts, duplicate suppression (the
// received-id set of XmppMessageBase) and group and discussion messages held
// back until their group or discussion is known. Rich text travels as
// FontMarkup: the plain text wrapped in tag-like markers inside the body's
// text (escaped once, by the stanza's serialiser, as the live core writes it).
//
// Nothing in the running client makes one; tests hand it stanzas. It keeps
// no state of its own beyond its base's stores, takes no lock of its own,
// and reaches the toolkit given at construction (the singleton by default).
// Receivers run on their caller's thread; handing one stanza to two threads
// at once is not supported, the same id on two stanzas on two threads is
// delivered once.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/bridge/xmpptoolkit.h"
#include "core/legacy/xmppmessagebase.h"

class ChatMessage;
class FileMessageObject;
class GroupMember;
class GroupNode;

namespace xmpp {
class Stanza;
class Tag;
}  // namespace xmpp

// A one-to-one message to send; `first` and `sixth` are not read.
struct OutgoingMessage {
    std::string first;
    std::string to;
    std::string from;  // written as given
    std::string seqId;
    std::string body;
    std::string sixth;
    std::string subject;
};

// The text of a message with its font settings: style letters "B" and "I",
// decoration letters "U" and "T".
struct XmppMessageText {
    std::string text;
    std::string face;
    std::string style;
    std::string decoration;
    std::string color;
    std::string size;
};
using FontRecord = XmppMessageText;

// The picture server and the picture ids that stand in the text, in order.
struct XmppPictureList {
    std::string picserver;
    std::vector<std::string> pictureIds;
};
using PictureRecord = XmppPictureList;

// A file waiting on the offline-file server, as texts passed through. Filled
// and read by name.
struct XmppFileFields {
    std::string object;
    std::string filetype;
    std::string filename;
    std::string filesize;
    std::string datalen;
    std::string address;
    std::string filedomain;
    std::string fileport;
    std::string fileversion;
};
using OfflineFileRecord = XmppFileFields;

// One outgoing discussion or group message, filled by the makers.
struct XmppMessageFields {
    std::string type;
    std::string to;
    std::string from;
    std::string seqId;
    std::string bodyText;        // sent when the message text carries none
    std::string spareText;       // kept, not read
    std::string conversationId;  // discussion or group id
    std::string subject;         // the caller's
};

class XmppMessage : public XmppMessageBase {
public:
    static constexpr const char* kResource = "vudaz2008";
    static constexpr const char* kReceiptNamespace = "netvela:confirm:message";
    static constexpr const char* kReceiveOverSubject = "VUDAZ2008/IM/OFFLINEFILE/RECEIVEOVER";
    static constexpr const char* kDefaultColor = "0x000000";

    // A null toolkit means XmppToolkit::instance() at every use.
    explicit XmppMessage(std::shared_ptr<XmppToolkit> toolkit = nullptr);
    ~XmppMessage() override;

    std::string textBefore(const std::string& text, const std::string& separator) const;
    std::string textAfter(const std::string& text, const std::string& separator) const;

    // The peer's session (by its bare JID), found or opened; null for the
    // empty text or without a client.
    XmppToolkit::MessageSessionRef sessionFor(const std::string& jid);

    // ---- one-to-one senders (false when nothing was queued, else whether
    // the stream was up) ----
    // An empty font text takes the message's body (the caller's record changes).
    bool sendChat(const OutgoingMessage& message, FontRecord& font, const PictureRecord& pictures);
    bool sendOfflineFile(const OutgoingMessage& message, FontRecord& font, const OfflineFileRecord& file);
    bool sendChatText(const std::string& seqId, const std::string& jid, const std::string& subject,
                      const std::string& body);
    bool sendReceiveOverNotice(const std::string& seqId, const std::string& jid, const std::string& body);

    // ---- element builders ----
    // The body: the plain text when face and size are both empty, else its
    // FontMarkup (color "0x000000" when none); " " when that comes out empty.
    static std::unique_ptr<xmpp::Tag> makeBody(const FontRecord& font);
    static bool makeBody(const std::string& text, const std::string& face, const std::string& style,
                         const std::string& decoration, const std::string& color, const std::string& size,
                         std::unique_ptr<xmpp::Tag>* out);
    // False, record untouched, for an empty object.
    static bool setOfflineFileRecord(OfflineFileRecord& record, const std::string& object, const std::string& filename,
                                     const std::string& filesize, const std::string& datalen,
                                     const std::string& address, const std::string& filedomain,
                                     const std::string& fileport, const std::string& fileversion,
                                     const std::string& filetype);
    // Null when object, filename, filesize, datalen, address, filedomain or
    // fileport is empty.
    static std::unique_ptr<xmpp::Tag> makeOfflineFileElement(const OfflineFileRecord& file);
    static bool makeOfflineFileElement(const std::string& object, const std::string& filename,
                                       const std::string& filesize, const std::string& datalen,
                                       const std::string& address, const std::string& filedomain,
                                       const std::string& fileport, const std::string& fileversion,
                                       const std::string& filetype, std::unique_ptr<xmpp::Tag>* out);
    // Uploads each picture at once on this thread; false for no pictures.
    bool uploadPictures(const PictureRecord& pictures);

    // ---- receipts ----
    void confirmReceived(const xmpp::Stanza* stanza);
    void sendReceipt(const std::string& seqId, const std::string& to);
    static bool isConfirmation(const xmpp::Stanza* stanza);

    // ---- one-to-one receivers ----
    void handleChatMessage(const xmpp::Stanza* stanza);
    void handleReceiveOverNotice(const xmpp::Stanza* stanza);

    // ---- readers (nothing for a null stanza or record) ----
    static void readServerTime(const xmpp::Stanza* stanza, ChatMessage* message);
    static void readCommonFields(const xmpp::Stanza* stanza, ChatMessage* message);
    static std::string readBody(const xmpp::Stanza* stanza, ChatMessage* message);
    static void readPictureIds(const xmpp::Stanza* stanza, ChatMessage* message, std::vector<std::string>& ids);
    static void readFileObject(const xmpp::Stanza* stanza, FileMessageObject* file);
    // The picture ids (lower-case UUID texts) of a plain text, appended in order.
    static void scanPictureIds(const std::string& text, std::vector<std::string>& ids);

    // ---- FontMarkup ----
    static void replaceAll(std::string& text, const std::string& needle, const std::string& replacement);
    // true escapes the five XML characters, false undoes it ("&amp;" last).
    static void escapeText(std::string& text, bool escape);
    // Nothing for an empty text. The markup is not escaped here (see above);
    // the reader still unescapes once, so bodies escaped by earlier writers
    // read the same.
    static void encodeFontMarkup(const std::string& text, const std::string& face, const std::string& style,
                                 const std::string& decoration, const std::string& color, const std::string& size,
                                 std::string& output);
    // Nothing for an empty body; style and decoration letters are appended.
    static void decodeFontMarkup(const std::string& body, std::string& face, std::string& style,
                                 std::string& decoration, std::string& color, std::string& size, std::string& text);

    // ---- discussions ----
    // True when filled; false, fields untouched, for an empty discussion id or peer text.
    bool makeDiscussMessage(XmppMessageFields& fields, const std::string& discussId, const std::string& peer,
                            const std::string& seqId, const std::string& bodyText, const std::string& spareText);
    bool sendDiscussMessage(const XmppMessageFields& fields, XmppMessageText& text, const XmppPictureList& pictures);
    bool sendDiscussFileMessage(const XmppMessageFields& fields, XmppMessageText& text, const XmppFileFields& file);
    void onDiscussMessage(const xmpp::Stanza* stanza);
    void handleDiscussMessage(const xmpp::Stanza* stanza);
    void processDiscussMessage(const xmpp::Stanza* stanza, bool receipt);
    bool replayDiscussMessages(const std::string& discussId);
    void replayHeldDiscussMessages(const std::string& discussId);

    // ---- groups ----
    static std::string groupAddressOf(const std::string& groupId, const std::string& peer);
    std::string groupSenderAddressOf(const std::string& groupId, const std::string& ownBareJid,
                                     const std::string& displayName) const;
    bool makeGroupMessage(XmppMessageFields& fields, const std::string& groupId, const std::string& peer,
                          const std::string& seqId, const std::string& bodyText, const std::string& spareText);
    bool sendGroupMessage(const XmppMessageFields& fields, XmppMessageText& text, const XmppPictureList& pictures);
    bool sendGroupFileMessage(const XmppMessageFields& fields, XmppMessageText& text, const XmppFileFields& file);
    void onGroupMessage(xmpp::Stanza* stanza);
    void handleGroupMessage(xmpp::Stanza* stanza);
    void processGroupMessage(xmpp::Stanza* stanza, bool receipt);
    void fillGroupMessage(const xmpp::Stanza* stanza, ChatMessage* message) const;
    bool replayGroupMessages(const std::string& groupId);
    void replayHeldGroupMessages(const std::string& groupId);

    // The group service's notifications ("GROUP/JOIN", "GROUP/INFO",
    // "GROUP/USER") applied to the cached group and its members.
    void handleGroupNotification(const xmpp::Stanza* stanza, const ChatMessage* message);
    static std::string itemFieldValue(const xmpp::Stanza* stanza, const std::string& var);

    // The message id, stamped (a new UUID) when the stanza has none.
    static std::string ensureSeqId(xmpp::Stanza* stanza);
    std::string groupIdOf(const xmpp::Stanza* stanza) const;

private:
    std::shared_ptr<XmppToolkit> toolkit() const;
    // Queues a deep copy of the message, the local one stays the caller's.
    bool queueCopy(const xmpp::Tag& message);
    // The start every one-to-one sender shares: the peer's library session.
    xmpp::MessageSession* chatSessionFor(const std::string& jid);
    bool discussionReady(const std::string& discussId) const;
    void requestPictures(const xmpp::Stanza& stanza, const ChatMessage& message,
                         const std::vector<std::string>& ids) const;
    void buildDiscussHead(xmpp::Tag& message, const XmppMessageFields& fields, XmppMessageText& text, bool groupat);
    void buildGroupHead(xmpp::Tag& message, const XmppMessageFields& fields, XmppMessageText& text);
    // The picture server on the message and the pictures uploaded, when it has any.
    void attachPictures(xmpp::Tag& message, const PictureRecord& pictures);
    // A "discussion" or "groupchat" message sent with its pictures or its file
    // (at most one of the two).
    bool sendConversationMessage(const char* type, const XmppMessageFields& fields, XmppMessageText& text,
                                 const XmppPictureList* pictures, const XmppFileFields* file);
    // A one-to-one message receipted and not yet seen, read up to its body;
    // null for an error, a missing seq_id or a duplicate.
    std::shared_ptr<ChatMessage> acceptChatMessage(const xmpp::Stanza* stanza);
    // The offline file and the pictures of a received message (pictures requested).
    void readAttachments(const xmpp::Stanza* stanza, ChatMessage& message) const;
    // Replays the messages held for a discussion or a group, each removed after.
    void replayHeldMessages(bool discussion, const std::string& key);
    // A group's member, by JID, and the member entered (or the one there).
    std::shared_ptr<GroupMember> groupMember(const std::string& groupId, const std::string& jid) const;
    std::shared_ptr<GroupMember> enterGroupMember(const std::string& groupId, const std::string& jid,
                                                  const std::string& nick, const std::string& role) const;
    // Member JID (bare) and nick of a "group/nick::jid" address.
    void memberAddress(const std::string& address, std::string& jid, std::string& nick) const;

    std::shared_ptr<XmppToolkit> m_toolkit;
};
