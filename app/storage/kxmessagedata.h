#pragma once
// One chat message as the application passes it around: composed in the main
// window, built from a message the core delivers, or loaded from history.
// A plain value without locks: one thread fills it, then hands it on (the
// main thread for composed and received messages, the chat-history store's
// queue for loaded ones). Made empty and filled through the setters; a text
// or date never set stays absent, which differs from empty.
//
// msgContent is always the plain text; only the chat-history store keeps it
// enciphered. It is held immutable and shared: a copy of the record, the
// chat-history store's write and the core's message hold the same bytes, so a
// long body is never copied on its way to the log. thumbnailID, msgImageID,
// msgStatus, m_uiSendTime and toUsrName are carried but nothing fills them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/object.h"
#include "platform/value.h"

class KXMessageData {
public:
    // messageType values. Composed and received records carry Text; history
    // stores SentText or SentFile for what the user sent and hands them back.
    // TooLarge: a received line that went past the stream's bounds and was
    // dropped; its msgContent is kx's own words saying so, which the history
    // keeps and the chat log shows as a system line in the line's place.
    enum MessageType : std::uint32_t { Text = 0, Picture = 1, SentText = 3, SentFile = 4, TooLarge = 5 };
    // chatType values.
    enum ChatType : std::uint64_t { OneToOne = 0, Discussion = 1, Group = 2 };

    using OptionalText = std::optional<std::string>;
    using OptionalDate = std::optional<platform::Date>;
    using SharedText = std::shared_ptr<const OptionalText>;

    const OptionalText& thumbnailID() const { return m_thumbnailID; }
    void setThumbnailID(OptionalText value) { m_thumbnailID = std::move(value); }
    const OptionalText& msgImageID() const { return m_msgImageID; }
    void setMsgImageID(OptionalText value) { m_msgImageID = std::move(value); }
    std::uint32_t messageType() const { return m_messageType; }
    void setMessageType(std::uint32_t value) { m_messageType = value; }
    std::uint32_t msgStatus() const { return m_msgStatus; }
    void setMsgStatus(std::uint32_t value) { m_msgStatus = value; }
    // The text as the chat input produced it: emoticon codes and picture ids inline.
    const OptionalText& msgContent() const { return m_msgContent ? *m_msgContent : absentText(); }
    void setMsgContent(OptionalText value) {
        m_msgContent = value ? std::make_shared<const OptionalText>(std::move(value)) : nullptr;
    }
    // The same text without a copy; null when absent.
    const SharedText& sharedMsgContent() const { return m_msgContent; }
    void setMsgContent(SharedText value) { m_msgContent = value && *value ? std::move(value) : nullptr; }
    // A lower-case UUID text when sent, the stanza id when received.
    const OptionalText& msgID() const { return m_msgID; }
    void setMsgID(OptionalText value) { m_msgID = std::move(value); }
    const OptionalDate& msgCreateTime() const { return m_msgCreateTime; }
    void setMsgCreateTime(OptionalDate value) { m_msgCreateTime = value; }
    const OptionalDate& m_uiSendTime() const { return m_sendTime; }
    void setM_uiSendTime(OptionalDate value) { m_sendTime = value; }
    const OptionalText& fromUsrName() const { return m_fromUsrName; }
    void setFromUsrName(OptionalText value) { m_fromUsrName = std::move(value); }
    const OptionalText& toUsrName() const { return m_toUsrName; }
    void setToUsrName(OptionalText value) { m_toUsrName = std::move(value); }
    // The member who sent a group or discussion message; empty otherwise.
    const OptionalText& senderjid() const { return m_senderjid; }
    void setSenderjid(OptionalText value) { m_senderjid = std::move(value); }
    // The conversation: the peer's JID, the discussion id or the group id.
    const OptionalText& jid() const { return m_jid; }
    void setJid(OptionalText value) { m_jid = std::move(value); }
    // The picture server's host, as stored in history; empty in live records.
    const OptionalText& picserver() const { return m_picserver; }
    void setPicserver(OptionalText value) { m_picserver = std::move(value); }
    // The message's picture ids in order of appearance.
    const std::vector<std::string>& piclist() const { return m_piclist; }
    void setPiclist(std::vector<std::string> value) { m_piclist = std::move(value); }
    bool isSendFromSelf() const { return m_isSendFromSelf; }
    void setIsSendFromSelf(bool value) { m_isSendFromSelf = value; }
    std::uint64_t chatType() const { return m_chatType; }
    void setChatType(std::uint64_t value) { m_chatType = value; }
    // The attachment: a FileMessageObject for file messages, else none.
    const platform::ObjectRef& attObject() const { return m_attObject; }
    void setAttObject(platform::ObjectRef value) { m_attObject = std::move(value); }
    // "FileMessageObject" on a file message the user sends.
    const OptionalText& attClassName() const { return m_attClassName; }
    void setAttClassName(OptionalText value) { m_attClassName = std::move(value); }
    // A received line the service held while kx was away (its
    // "msg-offline"), dated with the service's time: it takes its place
    // among the conversation's lines by the service's order (kxlineplace.h)
    // instead of after them.
    bool isOffline() const { return m_isOffline; }
    void setIsOffline(bool value) { m_isOffline = value; }
    // The core's stream a received line came on (its connection's number,
    // growing with each); 0: not known.
    std::uint64_t stream() const { return m_stream; }
    void setStream(std::uint64_t value) { m_stream = value; }
    // Of a held line: the first line its stream brought live into the
    // conversation, which it goes above (set by the message service).
    const OptionalText& heldBefore() const { return m_heldBefore; }
    void setHeldBefore(OptionalText value) { m_heldBefore = std::move(value); }

private:
    static const OptionalText& absentText() {
        static const OptionalText absent;
        return absent;
    }

    OptionalText m_thumbnailID;
    OptionalText m_msgImageID;
    std::uint32_t m_messageType = Text;
    std::uint32_t m_msgStatus = 0;
    SharedText m_msgContent;
    OptionalText m_msgID;
    OptionalDate m_msgCreateTime;
    OptionalDate m_sendTime;
    OptionalText m_fromUsrName;
    OptionalText m_toUsrName;
    OptionalText m_senderjid;
    OptionalText m_jid;
    OptionalText m_picserver;
    std::vector<std::string> m_piclist;
    bool m_isSendFromSelf = false;
    std::uint64_t m_chatType = OneToOne;
    platform::ObjectRef m_attObject;
    OptionalText m_attClassName;
    bool m_isOffline = false;
    std::uint64_t m_stream = 0;
    OptionalText m_heldBefore;
};
