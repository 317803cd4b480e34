#pragma once
// The chat log (KXMessageController) as the chat pane uses it. A session
// left parks the log's document itself; coming back brings that document
// back, so nothing is copied or rebuilt. An older page goes above the
// shown text in place.
#include "app/chat/kxchatpanes.h"

class KXMessageController;

class KXMessageLogPane : public KXChatLogPane {
public:
    explicit KXMessageLogPane(KXMessageController& log) : m_log(log) {}

    KXMessageController& messageController() { return m_log; }

    platform::ObjectRef saveCacheMessage() override;
    std::optional<platform::Date> lastMessageDate() const override;
    void clearAllMessage() override;
    void setChatWithjid(const std::optional<std::string>& jid) override;
    void setChatType(std::uint64_t chatType) override;
    void insertHistoryMessage(const platform::ObjectRef& cached) override;
    void setLastMessageDate(const std::optional<platform::Date>& date) override;
    void loadHistoryMessage(const KXMessageData& message, const std::optional<std::string>& jid,
                            std::uint64_t chatType) override;
    void loadPendingMessages(const std::vector<KXMessageData>& messages, const std::optional<std::string>& jid,
                             std::uint64_t chatType) override;
    void addMessageProptips(const std::string& tip) override;
    void scrollToBottom() override;
    bool insertOlderPage(const std::vector<KXMessageData>& page, const std::optional<std::string>& jid,
                         std::uint64_t chatType) override;

private:
    KXMessageController& m_log;
};
