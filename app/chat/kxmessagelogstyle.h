#pragma once
// The chat log's look: the formats of its paragraphs (bubbles, name lines,
// date and tip rows) and of the runs of a bubble (kxmessageruns.h), each
// made in one place by name, so that the log builder (kxmessagecontroller.h)
// only places them. Every format carries the paragraph kind
// (KXMessageController::kKindProperty); an attachment's image format also
// says what it is (kAttachmentKind and the names that go with it).
#include <QColor>
#include <QSize>
#include <QString>
#include <QTextFormat>

#include <cstdint>

struct KXMessageRun;

// The rows around the bubbles and the marks at their ends.
struct KXMessageLogStyle {
    // Date and tip rows: centred, grey, a little space below.
    static QTextBlockFormat rowParagraph();
    static QTextCharFormat dateRow();
    static QTextCharFormat tipRow();
    // The sender's name above others' bubbles in group and discussion
    // chats: small, grey, bold, 1.8 points between its lines where it
    // wraps.
    static QTextBlockFormat nameParagraph();
    static QTextCharFormat nameLine();
    // Beside the name line's, the formats of a line of chat text (12
    // points, black, 1.8 points between lines) and of a system line (10
    // points, italic, grey, 1 point between lines), each wrapping at words
    // with 1 point above and below; no paragraph kind. The log writes
    // neither.
    struct Attributes {
        QTextBlockFormat paragraph;
        QTextCharFormat text;
    };
    static Attributes chatMessageAttributes();
    static Attributes systemMessageAttributes();
    // "not sent yet" under an own bubble, and the mark of a cut body at the
    // end of a bubble of `kind`: small, grey, italic.
    static QTextCharFormat pendingMark();
    static QTextCharFormat cutMark(int kind);
    // A placeholder's format turned into the picture at `path`.
    static QTextImageFormat swappedPicture(QTextImageFormat placeholder, const QString& path);
    // A placeholder's format turned into the frame saying why the picture
    // was not fetched (KXChatImageHelper::notFetchedImage of `outcome`); it
    // stays a placeholder of the log (copied as text, never opened).
    static QTextImageFormat notFetchedPicture(QTextImageFormat placeholder, std::int64_t outcome);
    // A picture shows at `size` until a view fits it to its bubble.
    static void setPictureSize(QTextImageFormat& format, const QSize& size);
};

// A bubble paragraph's formats: own (KXMessageController::OwnBubble) or
// others', in a chat of `chatType` (0 two people: more space above).
class KXBubbleStyle {
public:
    KXBubbleStyle(int kind, std::uint64_t chatType);

    // Left to right, with the bubble's margins and line spacing.
    const QTextBlockFormat& paragraph() const { return m_paragraph; }
    // The message's characters (Text and Break runs).
    const QTextCharFormat& text() const { return m_text; }
    // A link's characters: the text's, blue, underlined, with its target.
    QTextCharFormat link(const QString& url) const;
    // The host a link opens, after a link whose text reads as another: the
    // text's, grey, italic, no target.
    QTextCharFormat linkHost() const;
    // Emoticons 16 pixels square; a picture at the size its file shows at;
    // a placeholder at the placeholder picture's size.
    QTextImageFormat emoticon(const QString& code, const QString& imageName) const;
    QTextImageFormat picture(const QString& path, const QString& pictureId) const;
    QTextImageFormat placeholder(const QString& pictureId) const;
    // The format of `run`.
    QTextCharFormat format(const KXMessageRun& run) const;

    // The colour of links in the log.
    static QColor linkColour() { return QColor(0x1a, 0x5f, 0xb4); }

private:
    QTextImageFormat attachment(int attachmentKind) const;

    int m_kind;
    QTextBlockFormat m_paragraph;
    QTextCharFormat m_text;
};
