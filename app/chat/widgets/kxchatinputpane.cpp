#include "app/chat/widgets/kxchatinputpane.h"

#include "app/chat/widgets/kxchatinputview.h"
#include "app/chat/widgets/kxmessageinputview.h"

platform::ObjectRef KXChatInputViewPane::inputText() { return std::make_shared<KXParkedInput>(m_input.inputText()); }

void KXChatInputViewPane::setinputHistroy(const platform::ObjectRef& text) {
    const auto parked = std::dynamic_pointer_cast<KXParkedInput>(text);
    m_input.setinputHistroy(parked ? parked->text() : nullptr);
}

void KXChatInputViewPane::focusMessageInputView() {
    if (m_input.messageInputView()) m_input.messageInputView()->setFocus();
}
