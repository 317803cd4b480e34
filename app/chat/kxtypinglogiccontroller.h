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
// A Return refused because the user is offline still ends the line typed:
// a line break (U+2028, as Shift+Return makes) goes where Return was
// pressed, before anything typed since, and the caret standing there moves
// past it, so the next line starts on a line of its own and a later send
// holds the lines as typed. A Return at the start of a line adds none (a
// person pressing it again and again gets no empty lines). The break the
// last refusal left at the very end of the text, with nothing typed after
// it, is not sent: it was no line of the person's.
//
// Main thread only.
#include <QTextCursor>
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
    bool onTextView(const QTextCursor& caret, const std::string& doCommandBySelector) override;
    // Received messages change nothing here.
    void onReceiveMsg() {}

    // The length as the limit counts it.
    static std::int64_t messageLength(const QTextDocument& document);
    // The send step for a Return pressed at `returnedAt`, a cursor in the
    // input's document that stays before what is typed at its place (run by
    // onTextView on a later turn).
    void sendMessageOf(const QTextCursor& returnedAt);

private:
    // Ends the refused line at `returnedAt` with a line break, unless a line
    // starts there.
    void breakRefusedLine(const QTextCursor& returnedAt);
    // Takes away the break the last refusal made when it ends the text.
    void dropTrailingRefusalBreak(QTextDocument& document);

    KXTypingLogicDelegate* m_delegate = nullptr;
    std::function<bool()> m_isLoggedIn;
    // Before the line break the last offline refusal made; null when none.
    QTextCursor m_refusalBreak;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
