#pragma once
// The chat pane as the main window uses it: the node whose chat is to be
// opened (item) and the session shown (chatItem). Until the chat pane comes
// it only keeps both.
#include <memory>
#include <string>

#include "platform/object.h"

class KXSessionItem;
class KXTypingLogicDelegate;

class KXChattingPane {
public:
    virtual ~KXChattingPane() = default;
    // A BaseNode, DiscussNode or GroupNode, or null.
    virtual void setItem(platform::ObjectRef item) { m_item = std::move(item); }
    const platform::ObjectRef& item() const { return m_item; }
    virtual void setChatItem(std::shared_ptr<KXSessionItem> session) { m_chatItem = std::move(session); }
    const std::shared_ptr<KXSessionItem>& chatItem() const { return m_chatItem; }
    // A tip line at the end of the chat log (nothing for an empty text), then
    // the log scrolled to its end.
    virtual void addMessagePropTips(const std::string& text) { (void)text; }
    // The chat log scrolled to its end.
    virtual void scrollToBottom() {}
    // A copy of what the chat input holds now (null: no input).
    virtual platform::ObjectRef inputText() { return nullptr; }
    // A line that was not sent goes back to the input of its conversation
    // `session`, in front of what that input holds: the input shown, or the
    // one parked in the session while another is shown. `text` is what
    // inputText() gave when it was sent (null: nothing).
    virtual void putBackInput(const std::shared_ptr<KXSessionItem>& session, const platform::ObjectRef& text) {
        (void)session;
        (void)text;
    }
    // Who hears Return in the chat input (the main window controller, once
    // its window has loaded; not owned).
    virtual void setTypingLogicDelegate(KXTypingLogicDelegate* delegate) { m_typingLogicDelegate = delegate; }
    KXTypingLogicDelegate* typingLogicDelegate() const { return m_typingLogicDelegate; }

private:
    platform::ObjectRef m_item;
    std::shared_ptr<KXSessionItem> m_chatItem;
    KXTypingLogicDelegate* m_typingLogicDelegate = nullptr;
};
