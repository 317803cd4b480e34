#pragma once
// What the chat pane controller needs of the parts it hosts: the chat log,
// the message input and the pane's own view. The widgets implement them;
// tests replace them with small fakes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/storage/kxmessagedata.h"
#include "platform/object.h"
#include "platform/value.h"

// The chat log. The cached text handed out by saveCacheMessage and taken
// back by insertHistoryMessage is the log's own business: a copy of its
// text, or the document itself when the log then goes on with a fresh one.
class KXChatLogPane {
public:
    virtual ~KXChatLogPane() = default;
    virtual platform::ObjectRef saveCacheMessage() = 0;
    // The date-row anchor: the latest message time a date row was written for.
    virtual std::optional<platform::Date> lastMessageDate() const = 0;
    // Empties the log and forgets the anchor.
    virtual void clearAllMessage() = 0;
    virtual void setChatWithjid(const std::optional<std::string>& jid) = 0;
    virtual void setChatType(std::uint64_t chatType) = 0;
    // Appends a cached text at the end of the log.
    virtual void insertHistoryMessage(const platform::ObjectRef& cached) = 0;
    virtual void setLastMessageDate(const std::optional<platform::Date>& date) = 0;
    // Appends one message with its date row.
    virtual void loadHistoryMessage(const KXMessageData& message, const std::optional<std::string>& jid,
                                    std::uint64_t chatType) = 0;
    // Appends the messages that wait for the log (oldest first). A log that
    // bounds what one open builds builds only the newest of them and the
    // others as the log is scrolled up.
    virtual void loadPendingMessages(const std::vector<KXMessageData>& messages, const std::optional<std::string>& jid,
                                     std::uint64_t chatType) {
        for (const KXMessageData& message : messages) loadHistoryMessage(message, jid, chatType);
    }
    virtual void addMessageProptips(const std::string& tip) = 0;
    virtual void scrollToBottom() = 0;
    // Puts an older page (oldest first) above the shown text with the same
    // outcome as rebuilding the log from the page and the cached text: the
    // same text and date rows, the anchor kept, the view resting at the end
    // of the older messages. A log that cannot answers false and the pane
    // rebuilds it.
    virtual bool insertOlderPage(const std::vector<KXMessageData>& page, const std::optional<std::string>& jid,
                                 std::uint64_t chatType) {
        (void)page;
        (void)jid;
        (void)chatType;
        return false;
    }
};

// The message input.
class KXChatInputPane {
public:
    virtual ~KXChatInputPane() = default;
    // A copy of the input's text (null or any object the input made).
    virtual platform::ObjectRef inputText() = 0;
    // Replaces the input's text; null empties it.
    virtual void setinputHistroy(const platform::ObjectRef& text) = 0;
    // One text of two the input made (inputText()): `front`, then `back`
    // (each may be null or empty).
    virtual platform::ObjectRef joinedInput(const platform::ObjectRef& front, const platform::ObjectRef& back) = 0;
    // Gives the message input view the keyboard focus.
    virtual void focusMessageInputView() = 0;
};

// The pane's view: its tabs.
class KXChattingWindow {
public:
    virtual ~KXChattingWindow() = default;
    // Adds the member tab after the chat tab when it is not there.
    virtual void showMemberTab() = 0;
    // Removes the member tab when it is there.
    virtual void removeMemberTab() = 0;
    virtual bool hasMemberTab() const = 0;
};
