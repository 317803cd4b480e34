#pragma once
// What the composer reads of a typed message: its pieces in text order.
// The chat input's document is adapted to it by the chat views (the typing
// logic hands it to the main window), so the main window needs nothing of
// the document itself.
//
// The producer decides the kind of each attachment: an emoticon only when
// its code is one of the emoticon table's, a picture file when it names a
// source file (its preferred file name, else its file name: the full path),
// picture data otherwise (a pasted picture or a capture; a null image when
// the attachment carries none).
#include <QImage>

#include <string>
#include <vector>

struct KXRichTextFragment {
    enum class Kind { Text, Emoticon, PictureFile, PictureData };

    Kind kind = Kind::Text;
    // Text: the characters (UTF-8); Emoticon: its code; PictureFile: the
    // full path of the source file. Empty for PictureData.
    std::string text;
    // PictureData: the picture.
    QImage image;

    static KXRichTextFragment plainText(std::string characters) { return {Kind::Text, std::move(characters), {}}; }
    static KXRichTextFragment emoticon(std::string code) { return {Kind::Emoticon, std::move(code), {}}; }
    static KXRichTextFragment pictureFile(std::string path) { return {Kind::PictureFile, std::move(path), {}}; }
    static KXRichTextFragment pictureData(QImage picture) { return {Kind::PictureData, {}, std::move(picture)}; }
};

class KXRichTextContent {
public:
    virtual ~KXRichTextContent() = default;
    // The pieces in text order; paragraph breaks come as "\n" in text.
    virtual std::vector<KXRichTextFragment> fragments() const = 0;
};

// A content given whole as its list of pieces.
class KXRichTextFragmentList : public KXRichTextContent {
public:
    KXRichTextFragmentList() = default;
    explicit KXRichTextFragmentList(std::vector<KXRichTextFragment> pieces) : m_pieces(std::move(pieces)) {}
    std::vector<KXRichTextFragment> fragments() const override { return m_pieces; }

private:
    std::vector<KXRichTextFragment> m_pieces;
};

// The typing logic's delegate (the main window controller). A delegate that
// does not override an operation skips that outcome.
class KXTypingLogicDelegate {
public:
    virtual ~KXTypingLogicDelegate() = default;
    // Converts and sends `text` before returning. False when nothing was
    // sent (a picture could not be stored, no conversation is shown): the
    // input then keeps its text. A delegate that does not send lets the
    // input be emptied, as no delegate does.
    virtual bool onSendMessage(const KXRichTextContent& text) {
        (void)text;
        return true;
    }
    // A tip line in the shown chat.
    virtual void onshowMessageTips(const std::string& text) { (void)text; }
};
