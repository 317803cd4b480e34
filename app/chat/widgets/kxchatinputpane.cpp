/*
 * Lets a session's unsent input be taken out of the input view, kept as an opaque object and put
 * back later. The text travels as a KXParkedInput that owns its own document, so typing on in the
 * view does not change what was parked. Two parked texts can also be merged into one.
 */
#include "app/chat/widgets/kxchatinputpane.h"

#include <QTextCursor>
#include <QTextDocumentFragment>

#include "app/chat/kxtextattachment.h"
#include "app/chat/widgets/kxchatinputview.h"
#include "app/chat/widgets/kxmessageinputview.h"

platform::ObjectRef KXChatInputViewPane::inputText() { return std::make_shared<KXParkedInput>(m_input.inputText()); }

// A null reference, or an object that is not a KXParkedInput, ends up as a null document, which
// empties the input.
void KXChatInputViewPane::setinputHistroy(const platform::ObjectRef& text) {
    const auto parked = std::dynamic_pointer_cast<KXParkedInput>(text);
    m_input.setinputHistroy(parked ? parked->text() : nullptr);
}

platform::ObjectRef KXChatInputViewPane::joinedInput(const platform::ObjectRef& front,
                                                     const platform::ObjectRef& back) {
    const auto empty = [](const std::shared_ptr<KXParkedInput>& parked) {
        return !parked || !parked->text() || parked->text()->isEmpty();
    };
    const auto first = std::dynamic_pointer_cast<KXParkedInput>(front);
    const auto second = std::dynamic_pointer_cast<KXParkedInput>(back);
    // With one side empty the other object is handed back itself, not a copy; with both empty the
    // result is front, which may be null.
    if (empty(second)) return front;
    if (empty(first)) return back;
    auto joined = std::make_unique<QTextDocument>();
    kxCopyRichText(*first->text(), *joined);
    QTextCursor cursor(joined.get());
    cursor.movePosition(QTextCursor::End);
    cursor.insertFragment(QTextDocumentFragment(second->text()));
    // Runs last so that it covers the attachments of both parts.
    kxRestoreAttachmentResources(*joined);
    return std::make_shared<KXParkedInput>(std::move(joined));
}

void KXChatInputViewPane::focusMessageInputView() {
    if (m_input.messageInputView()) m_input.messageInputView()->setFocus();
}
