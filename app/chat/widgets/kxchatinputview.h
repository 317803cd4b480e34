#pragma once
// The input pane of the chat tab: a white pane with the input's three
// buttons (emoticons, screen capture, picture file) above the message
// input.
//
// For the chat pane: messageInputView() (its document() is the unsent
// text; setFocus() on it to type), inputText() and setinputHistroy() to
// park and restore the unsent text per session, clear(), insertEmoticon().
// Return reaches the typing logic through
// messageInputView()->setRichTextViewDelegate() as "insertNewline:".
#include <QTextDocument>
#include <QWidget>

#include <functional>
#include <memory>

#include "app/chat/widgets/kxemoticonviewcontroller.h"

class KXEmoticon;
class KXHoverImageButton;
class KXMessageInputView;

class KXChatInputView : public QWidget, public KXEmoticonViewControllerDelegate {
    Q_OBJECT
public:
    explicit KXChatInputView(QWidget* parent = nullptr);
    ~KXChatInputView() override;

    KXMessageInputView* messageInputView() const { return m_messageInputView; }
    // The emoticon button (the picker opens beside it), the capture button
    // and the picture-file button.
    KXHoverImageButton* firstButton() const { return m_firstButton; }
    KXHoverImageButton* captureButton() const { return m_captureButton; }
    KXHoverImageButton* imageFileButton() const { return m_imageFileButton; }

    // A copy of the whole unsent text (attachments included); the caller
    // owns it.
    std::unique_ptr<QTextDocument> inputText() const;
    // Replaces the input's text with a copy of history; null empties it.
    void setinputHistroy(const QTextDocument* history);
    void clear();
    void insertEmoticon(const KXEmoticon& emoticon);

    // The picker: opens it beside the emoticon button, or closes it when it
    // is open.
    void clickedEmoticon();
    // The picker's choice: inserted into the input; the picker closes.
    void emotionTable(KXEmoticonViewController* picker, const KXEmoticon& emoticon) override;
    // Starts a screen capture (the installed KXScreenCapture); its picture
    // is inserted into the input. Nothing happens without one.
    void clickScreenCapture();

    // The pane's own emoticon picker (null until setupPopover made it);
    // the emoticon button opens the shared one.
    KXEmoticonViewController* popover() const { return m_popover.get(); }
    // Makes the pane's own picker when it has none; nothing in the client
    // calls it.
    void setupPopover();

    // Replaces what the capture button does (the chat pane's hook); an
    // empty function restores clickScreenCapture.
    void setCaptureHandler(std::function<void()> handler) { m_captureHandler = std::move(handler); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    KXMessageInputView* m_messageInputView = nullptr;
    KXHoverImageButton* m_firstButton = nullptr;
    KXHoverImageButton* m_captureButton = nullptr;
    KXHoverImageButton* m_imageFileButton = nullptr;
    std::function<void()> m_captureHandler;
    std::unique_ptr<KXEmoticonViewController> m_popover;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
