#pragma once
// What Return does in the chat input: the typing logic sends the typed rich
// text through its delegate (the main window controller), or refuses with a
// tip line in the chat when the text is too long or the user is offline.
// Every other command goes back to the input, which performs it.
//
// The send step runs on a later main-loop turn, so the input finishes the
// key first; it reads the document as it stands then. It tests, in this
// order: longer than 2000 (UTF-16 units, each emoticon or picture one) ->
// the length tip, text kept; empty -> nothing; not connected -> the offline
// tip, text kept; else the delegate sends, and the input is emptied unless
// the delegate reports that nothing went out (a picture could not be
// stored: the text stays as it was).
//
// Main thread only.
#include <QPointer>
#include <QTextDocument>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/chat/kxrichtextcontent.h"
#include "app/chat/kxrichtextviewdelegate.h"

// The input's document as the composer reads it: text, emoticons by their
// codes (only codes of the emoticon table), picture files by their paths,
// pasted pictures as images.
class KXRichTextDocumentContent : public KXRichTextContent {
public:
    explicit KXRichTextDocumentContent(const QTextDocument& document) : m_document(document) {}
    std::vector<KXRichTextFragment> fragments() const override;

private:
    const QTextDocument& m_document;
};

class KXTypingLogicController : public KXRichTextViewDelegate {
public:
    static constexpr std::int64_t kMaxMessageLength = 2000;

    // isLoggedIn: whether the core is connected; empty: the core's proxy.
    explicit KXTypingLogicController(std::function<bool()> isLoggedIn = {});
    ~KXTypingLogicController() override;
    KXTypingLogicController(const KXTypingLogicController&) = delete;
    KXTypingLogicController& operator=(const KXTypingLogicController&) = delete;

    // Not owned; null: every outcome but emptying is skipped.
    KXTypingLogicDelegate* delegate() const { return m_delegate; }
    void setDelegate(KXTypingLogicDelegate* delegate) { m_delegate = delegate; }

    // "insertNewline:" queues the send step and answers true; any other
    // command answers false.
    bool onTextView(QTextDocument* textView, const std::string& doCommandBySelector) override;
    // Received messages change nothing here.
    void onReceiveMsg() {}

    // The length as the limit counts it.
    static std::int64_t messageLength(const QTextDocument& document);
    // The send step (run by onTextView on a later turn).
    void sendMessageOf(QTextDocument& document);

private:
    KXTypingLogicDelegate* m_delegate = nullptr;
    std::function<bool()> m_isLoggedIn;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
