#pragma once
// One recent conversation of the session list. Six fields (jid, chatType,
// unreadnum, lastMsgdate, lastMessage, nickName) are kept in the session
// store; the others live only while the application runs. A plain value
// without locks, used on the main thread.
//
// The head image is a QImage (a null image: none); the chat log's text, the
// unsent input and the core node are held as opaque objects, for the window
// layer to put its own types there.
#include <QImage>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/storage/kxmessagedata.h"
#include "platform/object.h"
#include "platform/value.h"

class KXSessionItem {
public:
    using OptionalText = std::optional<std::string>;
    using OptionalDate = std::optional<platform::Date>;

    // The peer's JID, the discussion id or the group id.
    const OptionalText& jid() const { return m_jid; }
    void setJid(OptionalText value) { m_jid = std::move(value); }
    std::uint64_t unreadnum() const { return m_unreadnum; }
    void setUnreadnum(std::uint64_t value) { m_unreadnum = value; }
    // Messages waiting for the chat view: the first history page, then
    // whatever arrives.
    const std::vector<KXMessageData>& messageArray() const { return m_messageArray; }
    std::vector<KXMessageData>& messageArray() { return m_messageArray; }
    void setMessageArray(std::vector<KXMessageData> value) { m_messageArray = std::move(value); }
    const OptionalText& nickName() const { return m_nickName; }
    void setNickName(OptionalText value) { m_nickName = std::move(value); }
    // 0 one-to-one, 1 discussion, 2 group.
    std::uint64_t chatType() const { return m_chatType; }
    void setChatType(std::uint64_t value) { m_chatType = value; }
    const OptionalDate& lastMsgdate() const { return m_lastMsgdate; }
    void setLastMsgdate(OptionalDate value) { m_lastMsgdate = value; }
    // When the chat view last inserted a date line.
    const OptionalDate& lastShowMsgDate() const { return m_lastShowMsgDate; }
    void setLastShowMsgDate(OptionalDate value) { m_lastShowMsgDate = value; }
    const QImage& headImage() const { return m_headImage; }
    void setHeadImage(QImage value) { m_headImage = std::move(value); }
    const OptionalText& lastMessage() const { return m_lastMessage; }
    void setLastMessage(OptionalText value) { m_lastMessage = std::move(value); }
    const OptionalText& sign() const { return m_sign; }
    void setSign(OptionalText value) { m_sign = std::move(value); }
    // The contact's presence value.
    std::int64_t status() const { return m_status; }
    void setStatus(std::int64_t value) { m_status = value; }
    // The chat log's text, kept while another conversation is shown.
    const platform::ObjectRef& historyMessage() const { return m_historyMessage; }
    void setHistoryMessage(platform::ObjectRef value) { m_historyMessage = std::move(value); }
    // Unsent input, kept likewise.
    const platform::ObjectRef& inputHistory() const { return m_inputHistory; }
    void setInputHistory(platform::ObjectRef value) { m_inputHistory = std::move(value); }
    // Tip lines (file-transfer notices) waiting for the chat view.
    const platform::Array& tipsMessage() const { return m_tipsMessage; }
    platform::Array& tipsMessage() { return m_tipsMessage; }
    void setTipsMessage(platform::Array value) { m_tipsMessage = std::move(value); }
    // The contact, group or discussion node behind the conversation.
    const platform::ObjectRef& detilNode() const { return m_detilNode; }
    void setDetilNode(platform::ObjectRef value) { m_detilNode = std::move(value); }

private:
    OptionalText m_jid;
    std::uint64_t m_unreadnum = 0;
    std::vector<KXMessageData> m_messageArray;
    OptionalText m_nickName;
    std::uint64_t m_chatType = 0;
    OptionalDate m_lastMsgdate;
    OptionalDate m_lastShowMsgDate;
    QImage m_headImage;
    OptionalText m_lastMessage;
    OptionalText m_sign;
    std::int64_t m_status = 0;
    platform::ObjectRef m_historyMessage;
    platform::ObjectRef m_inputHistory;
    platform::Array m_tipsMessage;
    platform::ObjectRef m_detilNode;
};
