#pragma once
// The input pane (KXChatInputView) as the chat pane uses it: the unsent
// text parks as a copy of its document.
#include <QTextDocument>

#include <memory>

#include "app/chat/kxchatpanes.h"

class KXChatInputView;

// A session's unsent input while another session is shown.
class KXParkedInput : public platform::Object {
public:
    explicit KXParkedInput(std::unique_ptr<QTextDocument> text) : m_text(std::move(text)) {}
    const QTextDocument* text() const { return m_text.get(); }

private:
    std::unique_ptr<QTextDocument> m_text;
};

class KXChatInputViewPane : public KXChatInputPane {
public:
    explicit KXChatInputViewPane(KXChatInputView& input) : m_input(input) {}
    platform::ObjectRef inputText() override;
    void setinputHistroy(const platform::ObjectRef& text) override;
    // The two documents one after the other, the second from a new
    // paragraph; an empty one leaves the other as it is.
    platform::ObjectRef joinedInput(const platform::ObjectRef& front, const platform::ObjectRef& back) override;
    void focusMessageInputView() override;

private:
    KXChatInputView& m_input;
};
