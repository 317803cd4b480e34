// The private clipboard format of the chat's rich text and the reading
// rules of the message input.
#include "app/chat/kxattributestring.h"

#include <QBuffer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QMimeData>
#include <QSet>
#include <QTextDocumentFragment>
#include <QUrl>

#include "app/chat/kxemoticon.h"
#include "app/chat/kxpictureloader.h"
#include "platform/propertylist.h"
#include "platform/value.h"

namespace {

constexpr char kxElementTypeKey[] = "KXElementType";
constexpr char kxElementValueKey[] = "KXElementValue";
// Pictures larger than this (logical pixels, either side) are read scaled
// down: they are only shown, the file itself is what is sent.
constexpr int kxPictureReadSide = 4096;

// Strings go into the property list as UTF-8; fromStdString in kxReadAttributeString is the
// reverse step.
std::string kxElementString(const QString& text) { return text.toStdString(); }

}  // namespace

// The tests run from the most specific form to the most general: an attachment whose code is not
// in the dictionary can still travel as its file or its pixels. One that has none of the three is
// dropped, so the result may be shorter than the pieces.
std::vector<KXRichTextElement> kxRichTextElements(const std::vector<KXRichTextPiece>& pieces) {
    std::vector<KXRichTextElement> elements;
    for (const KXRichTextPiece& piece : pieces) {
        if (!piece.isAttachment) {
            // An empty run must not become an element: between a picture and its "\n" it would use
            // up the one-element memory of kxInsertElements, and the break would stay.
            if (!piece.text.isEmpty()) elements.push_back({KXRichTextElement::Text, piece.text, {}});
            continue;
        }
        const KXTextAttachment& attachment = piece.attachment;
        if (!attachment.code.isEmpty() && KXEmoticon::emoticonForCode(attachment.code)) {
            elements.push_back({KXRichTextElement::Emoticon, attachment.code, {}});
        } else if (!attachment.preferredFileName.isEmpty()) {
            elements.push_back({KXRichTextElement::PictureFile, attachment.preferredFileName, {}});
        } else if (!attachment.image.isNull()) {
            elements.push_back({KXRichTextElement::PictureData, QString(), attachment.pngData()});
        }
    }
    return elements;
}

QByteArray kxAttributeStringData(const std::vector<KXRichTextElement>& elements) {
    // Empty bytes are the signal by which kxMimeDataFromRichText leaves the private type out.
    if (elements.empty()) return QByteArray();
    platform::Array array;
    array.reserve(elements.size());
    for (const KXRichTextElement& element : elements) {
        platform::Dictionary dictionary;
        dictionary[kxElementTypeKey] = platform::Value(element.type);
        if (element.type == KXRichTextElement::PictureData) {
            dictionary[kxElementValueKey] = platform::Value(platform::Data(element.data.begin(), element.data.end()));
        } else {
            dictionary[kxElementValueKey] = platform::Value(kxElementString(element.text));
        }
        array.push_back(platform::Value(std::move(dictionary)));
    }
    const auto bytes = platform::writePropertyList(platform::Value(std::move(array)), platform::PlistFormat::Binary);
    // A failed write looks the same as no elements, so the clipboard then carries the plain text
    // alone.
    return bytes ? QByteArray::fromStdString(*bytes) : QByteArray();
}

// Damage is judged at two levels. A wrong outer structure gives nullopt, and kxReadMimeData goes
// on to its next rule; a dictionary with unusable content is only skipped, and even an empty
// result then counts as read.
std::optional<std::vector<KXRichTextElement>> kxReadAttributeString(const QByteArray& bytes) {
    const auto value = platform::readPropertyList(bytes.toStdString());
    if (!value || !value->asArray()) return std::nullopt;
    std::vector<KXRichTextElement> elements;
    for (const platform::Value& item : *value->asArray()) {
        const platform::Dictionary* dictionary = item.asDictionary();
        // One item that is no dictionary refuses the whole array, including the elements already
        // collected.
        if (!dictionary) return std::nullopt;
        const auto type = dictionary->find(kxElementTypeKey);
        const auto content = dictionary->find(kxElementValueKey);
        if (type == dictionary->end() || content == dictionary->end() || !type->second.isInteger()) continue;
        KXRichTextElement element;
        // Kept at 64 bits until it has matched a known kind, so the narrowing to int further down
        // loses nothing: 4294967297 would narrow to 1, a picture file, but here it matches no kind
        // and is skipped.
        const std::int64_t kind = type->second.toInteger();
        if (kind == KXRichTextElement::PictureData) {
            const platform::Data* data = content->second.asData();
            if (!data) continue;
            element.type = KXRichTextElement::PictureData;
            // Copies the bytes, because the parsed value they lie in ends with this function. The
            // explicit size keeps zero bytes inside the PNG.
            element.data = QByteArray(reinterpret_cast<const char*>(data->data()), qsizetype(data->size()));
        } else if (kind == KXRichTextElement::PictureFile || kind == KXRichTextElement::Emoticon ||
                   kind == KXRichTextElement::Text) {
            const std::string* text = content->second.asString();
            if (!text) continue;
            element.type = int(kind);
            element.text = QString::fromStdString(*text);
        } else {
            continue;
        }
        elements.push_back(std::move(element));
    }
    return elements;
}

// Attachments leave no trace in the plain text: "a", an emoticon and "b" give "ab". The text is
// set even when it is empty.
QMimeData* kxMimeDataFromRichText(const std::vector<KXRichTextPiece>& pieces) {
    auto* mimeData = new QMimeData;
    QString plain;
    for (const KXRichTextPiece& piece : pieces) {
        if (!piece.isAttachment) plain += piece.text;
    }
    mimeData->setText(plain);
    const QByteArray elements = kxAttributeStringData(kxRichTextElements(pieces));
    if (!elements.isEmpty()) mimeData->setData(QString::fromLatin1(kKXAttributeStringType), elements);
    return mimeData;
}

QImage kxDecodePicture(const QByteArray& bytes) {
    if (bytes.isEmpty()) return QImage();
    // The reader only borrows the buffer, so the buffer is declared first and destroyed last.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Within the chat's bounds: the size from the header first.
    const QSize size = reader.size();
    // Multiplied in 64 bits, since 50000 x 50000 is 2500000000 and would overflow an int. When the
    // format can't tell its size ahead, the size is invalid and the decision is left to read().
    if (size.isValid() && qint64(size.width()) * size.height() > KXPictureBounds::kMaxPixels) return QImage();
    return reader.read();
}

void kxInsertElements(const std::vector<KXRichTextElement>& elements, KXRichTextSink& sink) {
    // A picture brings its own line break: the one copied after it goes.
    bool afterPicture = false;
    for (const KXRichTextElement& element : elements) {
        const bool text = element.type == KXRichTextElement::Text;
        // Taken before the flag is cleared, so the memory of a picture lasts for exactly one
        // element. After a picture, "\n\nhello" goes in as "\nhello"; with an emoticon between
        // them, the text keeps both breaks.
        const bool dropBreak = afterPicture && text;
        afterPicture = false;
        switch (element.type) {
        // A refused file brought no line break of its own, so the text after it has to keep its
        // "\n".
        case KXRichTextElement::PictureFile: afterPicture = sink.insertPictureFile(element.text); break;
        case KXRichTextElement::Emoticon:
            // A code that is not in this client's dictionary inserts nothing, and the remaining
            // elements still follow.
            if (const auto emoticon = KXEmoticon::emoticonForCode(element.text)) sink.insertEmoticon(*emoticon);
            break;
        case KXRichTextElement::PictureData: {
            const QImage image = kxDecodePicture(element.data);
            if (!image.isNull()) {
                sink.insertPicture(image);
                afterPicture = true;
            }
            break;
        }
        case KXRichTextElement::Text: {
            QString characters = element.text;
            // Removed before the test for a leading break, so that a U+FFFC standing in front of
            // the "\n" does not hide it.
            characters.remove(QChar::ObjectReplacementCharacter);
            if (dropBreak && characters.startsWith(QLatin1Char('\n'))) characters.remove(0, 1);
            if (!characters.isEmpty()) sink.insertText(characters);
            break;
        }
        default: break;
        }
    }
}

// Works through the formats from the richest to the poorest and returns at the first that applies,
// because one copy often offers the same content in several formats and must go in once.
bool kxReadMimeData(const QMimeData& mimeData, KXRichTextSink& sink) {
    const QString privateType = QString::fromLatin1(kKXAttributeStringType);
    if (mimeData.hasFormat(privateType)) {
        if (const auto elements = kxReadAttributeString(mimeData.data(privateType))) {
            // Ends the search even if no element could be inserted. Only bytes that
            // kxReadAttributeString refuses as a whole let the later rules run.
            kxInsertElements(*elements, sink);
            return true;
        }
    }
    if (mimeData.hasUrls()) {
        bool found = false;
        for (const QUrl& url : mimeData.urls()) {
            if (!url.isLocalFile() || !kxIsPictureFileName(url.toLocalFile())) continue;
            sink.insertPictureFile(url.toLocalFile());
            // Set whatever the sink answers: a picture file it refuses, for example for its size,
            // still settles the rule, and no text form of the same files is inserted in its place.
            // Other files in the list are passed over.
            found = true;
        }
        if (found) return true;
    }
    if (mimeData.hasImage()) {
        const QImage image = qvariant_cast<QImage>(mimeData.imageData());
        if (!image.isNull()) {
            sink.insertPicture(image);
            return true;
        }
    }
    // The same picture may be offered in several encodings, so the first that decodes is inserted
    // and the rest are not looked at.
    for (const QString& format : mimeData.formats()) {
        if (!format.startsWith(QLatin1String("image/"))) continue;
        const QImage image = kxDecodePicture(mimeData.data(format));
        if (!image.isNull()) {
            sink.insertPicture(image);
            return true;
        }
    }
    if (mimeData.hasText()) {
        const QString text = mimeData.text();
        if (!text.isEmpty()) {
            sink.insertText(text);
            return true;
        }
    }
    // Qt's HTML reader needs the GUI application (the one the input lives
    // in); without it HTML is not read.
    if (mimeData.hasHtml() && qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Another program's markup: its text only.
        // Its pictures would stand as U+FFFC: they go.
        QString text = QTextDocumentFragment::fromHtml(mimeData.html()).toPlainText();
        text.remove(QChar::ObjectReplacementCharacter);
        if (!text.isEmpty()) {
            sink.insertText(text);
            return true;
        }
    }
    return false;
}

// A directory counts as Missing, as does an empty path. The limit itself is allowed: 2097152 bytes
// are Ok, 2097153 are TooLarge.
KXPictureFileCheck kxCheckPictureFile(const QString& path) {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile()) return KXPictureFileCheck::Missing;
    if (info.size() > kKXPictureFileSizeLimit) return KXPictureFileCheck::TooLarge;
    return KXPictureFileCheck::Ok;
}

bool kxIsPictureFileName(const QString& path) {
    // Built on the first call and kept, as the list of formats is asked of Qt's plugins. Both
    // sides are in lower case, so "photo.JPG" is looked up as "jpg". Only the name is judged; the
    // file need not exist.
    static const QSet<QString> formats = [] {
        QSet<QString> all;
        for (const QByteArray& format : QImageReader::supportedImageFormats()) {
            all.insert(QString::fromLatin1(format).toLower());
        }
        return all;
    }();
    const QString suffix = QFileInfo(path).suffix().toLower();
    return !suffix.isEmpty() && formats.contains(suffix);
}

QImage kxReadPictureFile(const QString& path) {
    QImageReader reader(path);
    // Applies the orientation stored in the file. size() reports the size before that turn, which
    // does no harm below: the pixel count and the square limit are the same for a picture lying on
    // its side.
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // A picture beyond the chat's bounds is not read (a copied picture of the
    // log may be one a colleague sent).
    if (size.isValid() && qint64(size.width()) * size.height() > KXPictureBounds::kMaxPixels) return QImage();
    if (size.isValid() && (size.width() > kxPictureReadSide || size.height() > kxPictureReadSide)) {
        // Has to be set before read(). A picture of 8000 x 2000, if the pixel bound admits it, is
        // read as 4096 x 1024; smaller pictures are never enlarged.
        reader.setScaledSize(size.scaled(kxPictureReadSide, kxPictureReadSide, Qt::KeepAspectRatio));
    }
    return reader.read();
}
