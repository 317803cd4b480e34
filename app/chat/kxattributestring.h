#pragma once
// The chat's private clipboard format and the rules by which the message
// input reads a clipboard or a drop.
//
// "application/x-KXAttributeStringType" holds a property list: an array of
// dictionaries, one per element in text order, each with "KXElementType"
// (integer) and "KXElementValue":
//   1  picture file   string: the picture file's full path
//   3  emoticon       string: the emoticon's code
//   5  picture data   data: the picture as PNG
//   11 text           string: the characters, unchanged (U+FFFC dropped on
//                     reading; no percent decoding)
// Beside it the writer always puts the plain text (text/plain).
//
// Reading (kxReadMimeData), the first rule that applies wins:
//  1. the private type, when it holds a well-formed element array;
//  2. local file URLs whose extension is a picture format QImageReader
//     knows (each such file through the picture-file rules);
//  3. a picture (Qt's image type or an image/* type that decodes);
//  4. non-empty text/plain;
//  5. HTML: its text only, never its markup, pictures or links.
#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "app/chat/kxtextattachment.h"

class QMimeData;
class KXEmoticon;

inline constexpr char kKXAttributeStringType[] = "application/x-KXAttributeStringType";

// The picture-file limit of the message input: 2 MiB, by the file's size in
// the file system (the file is never read to learn it).
inline constexpr std::int64_t kKXPictureFileSizeLimit = 2097152;

struct KXRichTextElement {
    enum Type { PictureFile = 1, Emoticon = 3, PictureData = 5, Text = 11 };
    int type = Text;
    QString text;     // kinds 1, 3, 11
    QByteArray data;  // kind 5
};

// Elements of rich text pieces, by the writer's rules: an emoticon whose
// code is in the dictionary gives 3, else a preferred file name gives 1,
// else a picture gives 5 (PNG); text gives 11.
std::vector<KXRichTextElement> kxRichTextElements(const std::vector<KXRichTextPiece>& pieces);
// The property list of the elements (binary form); empty for no elements.
QByteArray kxAttributeStringData(const std::vector<KXRichTextElement>& elements);
// The elements of the private type's bytes; nullopt when they are not an
// array of dictionaries (anything malformed). Dictionaries that lack a key
// or have a value of the wrong type are left out.
std::optional<std::vector<KXRichTextElement>> kxReadAttributeString(const QByteArray& bytes);
// Plain text and (for at least one element) the private type. The caller
// owns the result.
QMimeData* kxMimeDataFromRichText(const std::vector<KXRichTextPiece>& pieces);

// Decodes picture bytes through QImageReader within its allocation limit;
// a null image when they are no picture.
QImage kxDecodePicture(const QByteArray& bytes);

// Where the reader puts what it finds; the message input implements it.
class KXRichTextSink {
public:
    virtual ~KXRichTextSink() = default;
    // The picture-file rules (size limit, refusal); true when inserted.
    virtual bool insertPictureFile(const QString& path) = 0;
    virtual void insertPicture(const QImage& image) = 0;
    virtual void insertEmoticon(const KXEmoticon& emoticon) = 0;
    // Plain text in the input's own formatting.
    virtual void insertText(const QString& text) = 0;
};

// Applies the reading rules; true when a rule applied (something was, or
// for the private type could have been, inserted), false when nothing did.
bool kxReadMimeData(const QMimeData& mimeData, KXRichTextSink& sink);
// Inserts well-formed elements in order (rule 1): 1 through the picture-file
// rules, 3 when the code is in the dictionary, 5 when the data decodes, 11
// without its U+FFFC characters. The input puts a line break after every
// picture it inserts, so a text element right after an inserted picture
// loses one leading "\n" (the copied picture's own): a copy pasted back
// comes out as it was.
void kxInsertElements(const std::vector<KXRichTextElement>& elements, KXRichTextSink& sink);

// What a picture file is, by the file system alone.
enum class KXPictureFileCheck { Ok, TooLarge, Missing };
KXPictureFileCheck kxCheckPictureFile(const QString& path);
// Whether the path's extension names a picture format QImageReader reads.
bool kxIsPictureFileName(const QString& path);
// The picture of a picture file, read through QImageReader (large pictures
// are read scaled down); a null image when it does not decode.
QImage kxReadPictureFile(const QString& path);
