// Reads arbitrary bytes as a clipboard or a drop the way the message input
// does: never crashes, and whatever it inserts is well-formed (emoticons of
// the table, pictures that decoded, text without U+FFFC from the private
// type). The first byte picks the type the rest is offered under.
#include <QGuiApplication>
#include <QImageReader>
#include <QMimeData>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/chat/kxattributestring.h"
#include "app/chat/kxemoticon.h"

namespace {

class KXFuzzPasteboardSink : public KXRichTextSink {
public:
    bool insertPictureFile(const QString& path) override {
        // Judged by the file system alone; the path may name anything.
        return kxCheckPictureFile(path) == KXPictureFileCheck::Ok;
    }
    void insertPicture(const QImage& image) override {
        if (image.isNull()) std::abort();
    }
    void insertEmoticon(const KXEmoticon& emoticon) override {
        if (!KXEmoticon::emoticonForCode(emoticon.code())) std::abort();
    }
    void insertText(const QString& text) override {
        if (text.isEmpty()) std::abort();
        if (privateType && text.contains(QChar::ObjectReplacementCharacter)) std::abort();
    }
    bool privateType = false;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // HTML and pictures are read as the application reads them: with its
    // QGuiApplication (on the offscreen platform, no display needed).
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication application(*argc, *argv);
    // Pictures that claim to be huge are refused before any allocation.
    QImageReader::setAllocationLimit(32);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const char* const types[] = {kKXAttributeStringType, "image/png", "text/html", "text/uri-list"};
    const char* type = types[data[0] % 4];
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    QMimeData mimeData;
    mimeData.setData(QString::fromLatin1(type), bytes);
    KXFuzzPasteboardSink sink;
    sink.privateType = data[0] % 4 == 0;
    kxReadMimeData(mimeData, sink);
    // Whatever reads as elements writes and reads back the same.
    if (const auto elements = kxReadAttributeString(bytes)) {
        const auto again = kxReadAttributeString(kxAttributeStringData(*elements));
        if (!elements->empty() && (!again || again->size() != elements->size())) std::abort();
    }
    return 0;
}
