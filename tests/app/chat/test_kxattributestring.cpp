// Rich-text attachments, the private clipboard format and the reading
// rules, without widgets.
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <gtest/gtest.h>

#include <random>

#include "app/chat/kxattributestring.h"
#include "app/chat/kxemoticon.h"
#include "app/chat/kxtextattachment.h"
#include "platform/propertylist.h"
#include "tests/app/chat/kxrichtexttestsupport.h"
#include "tests/support/temphome.h"

namespace {

// Records what the reader inserts, one line per call.
class KXPasteTestRecordingSink : public KXRichTextSink {
public:
    // The path is recorded before the file is checked, so a refused file still shows up in calls.
    // The result comes from the real check, so the reader gets the same yes or no here as from the
    // document sink below.
    bool insertPictureFile(const QString& path) override {
        calls.push_back(QStringLiteral("file:") + path);
        return kxCheckPictureFile(path) == KXPictureFileCheck::Ok;
    }
    void insertPicture(const QImage& image) override {
        calls.push_back(QStringLiteral("picture:%1x%2").arg(image.width()).arg(image.height()));
    }
    void insertEmoticon(const KXEmoticon& emoticon) override {
        calls.push_back(QStringLiteral("emoticon:") + emoticon.code());
    }
    void insertText(const QString& text) override { calls.push_back(QStringLiteral("text:") + text); }
    // Holds the calls in the order they came, as "kind:detail" strings, so one vector compare
    // checks kind, content and order together.
    std::vector<QString> calls;
};

// Inserts into a document the way the message input does.
class KXPasteTestDocumentSink : public KXRichTextSink {
public:
    // The cursor starts at the beginning of the document and moves on with each insertion, so the
    // pieces end up in the order the reader hands them over.
    explicit KXPasteTestDocumentSink(QTextDocument& document) : m_cursor(&document) {}
    // The check comes first, so a missing or oversized file is neither read nor inserted: the
    // document stays as it was and the caller learns of it from the false.
    bool insertPictureFile(const QString& path) override {
        if (kxCheckPictureFile(path) != KXPictureFileCheck::Ok) return false;
        kxInsertAttachment(m_cursor, KXTextAttachment::pictureFile(path, kxReadPictureFile(path)));
        return true;
    }
    void insertPicture(const QImage& image) override {
        kxInsertAttachment(m_cursor, KXTextAttachment::pictureData(image));
    }
    void insertEmoticon(const KXEmoticon& emoticon) override {
        kxInsertAttachment(m_cursor,
                           KXTextAttachment::emoticon(emoticon.code(), emoticon.imageName(), emoticon.image()));
    }
    // The explicit empty format makes the text plain wherever it lands. Without it the text would
    // take on the cursor's current character format.
    void insertText(const QString& text) override { m_cursor.insertText(text, QTextCharFormat()); }

private:
    QTextCursor m_cursor;
};

// Fills the picture with one colour except for the top-left pixel. With that odd pixel an image
// compare also notices a mirrored or turned copy, which a plain fill would hide.
QImage kxPasteTestPicture(int width, int height, QRgb colour) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    image.setPixel(0, 0, qRgba(1, 2, 3, 255));
    return image;
}

// Returns the full path even when saving fails. The failure is only an EXPECT because gtest's
// fatal assertions can't be used in a function that returns a value.
QString kxPasteTestWritePicture(const TempFolder& folder, const char* name, const QImage& image) {
    const QString path = QString::fromStdString(folder.path() + "/") + QString::fromLatin1(name);
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

// Builds a document with each kind of attachment and two kinds of line break, then reads it back
// whole and in part.
TEST(KXRichTextAttachmentTest, PiecesKeepTextAndAttachmentsInOrder) {
    TempFolder folder("kx-attach");
    const QString path = kxPasteTestWritePicture(folder, "a.png", kxPasteTestPicture(40, 30, qRgb(200, 0, 0)));
    QTextDocument document;
    QTextCursor cursor(&document);
    cursor.insertText(QStringLiteral("Hi "));
    const auto smile = KXEmoticon::emoticonForCode(QStringLiteral(":)"));
    kxInsertAttachment(cursor, KXTextAttachment::emoticon(smile->code(), smile->imageName(), smile->image()));
    // In document positions "Hi " is 0 to 2, the emoticon 3, this line separator 4, then a, U+FFFC
    // and b at 5 to 7. The part read from 3 to 5 below therefore holds the emoticon and the
    // separator; the end position is left out.
    cursor.insertText(QString(QChar::LineSeparator) + QStringLiteral("a\uFFFCb"));
    cursor.insertBlock();
    kxInsertAttachment(cursor, KXTextAttachment::pictureFile(path, kxReadPictureFile(path)));
    // Directly after the other picture, so the expected pieces have no empty text between the two.
    kxInsertAttachment(cursor, KXTextAttachment::pictureData(kxPasteTestPicture(7, 5, qRgb(0, 0, 255))));

    // A U+FFFC typed as text stays text; attachments are told by format.
    EXPECT_EQ(kxRichTextTestDescribe(kxRichTextPieces(document)),
              QStringLiteral("text:Hi |emoticon::)|text:\na\uFFFCb\n|file:") + path + QStringLiteral("|picture:7x5"));
    // A part of it: from the emoticon to the first picture.
    EXPECT_EQ(kxRichTextTestDescribe(kxRichTextPieces(document, 3, 5)), QStringLiteral("emoticon::)|text:\n"));

    // Every attachment has its own resource name, and the document shows its
    // picture under it.
    QStringList names;
    for (const auto& piece : kxRichTextPieces(document)) {
        if (!piece.isAttachment) continue;
        names << piece.attachment.resourceName;
        EXPECT_TRUE(document.resource(QTextDocument::ImageResource, QUrl(piece.attachment.resourceName)).isValid());
    }
    EXPECT_EQ(names.size(), 3);
    // removeDuplicates returns how many entries it took out, so 0 means that the three names all
    // differ. Two attachments sharing a name would show the same picture.
    EXPECT_EQ(names.removeDuplicates(), 0);
}

// A document's text holds only the names of its pictures; the pictures themselves are resources of
// that one document. Copying the text alone would leave the name in the target with nothing behind
// it.
TEST(KXRichTextAttachmentTest, CopiedTextBringsItsPicturesAlong) {
    QTextDocument source;
    QTextCursor cursor(&source);
    cursor.insertText(QStringLiteral("x"));
    kxInsertAttachment(cursor, KXTextAttachment::pictureData(kxPasteTestPicture(9, 9, qRgb(0, 255, 0))));
    QTextDocument target;
    kxCopyRichText(source, target);
    const auto pieces = kxRichTextPieces(target);
    // Fatal, because the lines below index the second piece and would read past the end of a
    // shorter list.
    ASSERT_EQ(pieces.size(), 2u);
    ASSERT_TRUE(pieces[1].isAttachment);
    EXPECT_TRUE(target.resource(QTextDocument::ImageResource, QUrl(pieces[1].attachment.resourceName)).isValid());
    EXPECT_EQ(pieces[1].attachment.image, kxPasteTestPicture(9, 9, qRgb(0, 255, 0)));
}

TEST(KXRichTextAttachmentTest, PicturesScaleDownToFitAndNeverUp) {
    QTextDocument document;
    QTextCursor cursor(&document);
    // 600 wide against a limit of 300 gives a factor of 0.5, so it shows as 300x100.
    kxInsertAttachment(cursor, KXTextAttachment::pictureData(kxPasteTestPicture(600, 200, qRgb(1, 1, 1))), 300);
    QImage retina = kxPasteTestPicture(200, 100, qRgb(1, 1, 1));
    // At a ratio of 2 the 200x100 pixels count as 100x50 in the document's units. That is below
    // 300, so the size stays; measured in raw pixels it would come out at twice that.
    retina.setDevicePixelRatio(2);
    kxInsertAttachment(cursor, KXTextAttachment::pictureData(retina), 300);
    // Reads the width and height from each fragment's image format in the first block. The two
    // pictures stand side by side without text, yet give two fragments because their formats
    // differ.
    const auto shownSizes = [&] {
        std::vector<QSizeF> sizes;
        for (QTextBlock::iterator it = document.begin().begin(); !it.atEnd(); ++it) {
            const QTextImageFormat format = it.fragment().charFormat().toImageFormat();
            sizes.emplace_back(format.width(), format.height());
        }
        return sizes;
    };
    EXPECT_EQ(shownSizes(), (std::vector<QSizeF>{QSizeF(300, 100), QSizeF(100, 50)}));
    // Fitting starts from a picture's own size, not from the size it shows at: the first one grows
    // back from 300 to 600 but no further, though 1000 would allow it. The result is true because
    // a size changed.
    EXPECT_TRUE(kxFitAttachments(document, 1000));
    EXPECT_EQ(shownSizes(), (std::vector<QSizeF>{QSizeF(600, 200), QSizeF(100, 50)}));
    // Now both are too wide: 600x200 is divided by 12, giving 50 by 16.67, and 100x50 is halved to
    // 50x25.
    EXPECT_TRUE(kxFitAttachments(document, 50));
    EXPECT_EQ(shownSizes(), (std::vector<QSizeF>{QSizeF(50, 50.0 / 3), QSizeF(50, 25)}));
    // The same width a second time changes nothing, and the result says so.
    EXPECT_FALSE(kxFitAttachments(document, 50));
}

TEST(KXAttributeStringTest, RoundTripThroughThePrivateType) {
    TempFolder folder("kx-attach");
    const QString path = kxPasteTestWritePicture(folder, "b.png", kxPasteTestPicture(40, 30, qRgb(200, 0, 0)));
    QTextDocument document;
    QTextCursor cursor(&document);
    // Percent signs, tags and entities must come back letter for letter; a step that decoded
    // percents or read the text as HTML would change them.
    cursor.insertText(QStringLiteral("100%20 <b>&amp;</b> "));
    // Two emoticons in a row must stay two elements; the kinds below show this as 3, 3.
    for (const char* code : {"(H)", "/o\\"}) {
        const auto emoticon = KXEmoticon::emoticonForCode(QString::fromLatin1(code));
        kxInsertAttachment(cursor,
                           KXTextAttachment::emoticon(emoticon->code(), emoticon->imageName(), emoticon->image()));
    }
    cursor.insertBlock();
    kxInsertAttachment(cursor, KXTextAttachment::pictureFile(path, kxReadPictureFile(path)));
    kxInsertAttachment(cursor, KXTextAttachment::pictureData(kxPasteTestPicture(7, 5, qRgb(0, 0, 255))));
    cursor.insertText(QStringLiteral("end"));

    const auto pieces = kxRichTextPieces(document);
    std::unique_ptr<QMimeData> mimeData(kxMimeDataFromRichText(pieces));
    // The plain text for other programs leaves the attachments out but keeps the paragraph break,
    // hence the space, the newline and then "end".
    EXPECT_EQ(mimeData->text(), QStringLiteral("100%20 <b>&amp;</b> \nend"));
    ASSERT_TRUE(mimeData->hasFormat(QString::fromLatin1(kKXAttributeStringType)));

    // The elements as the format holds them: kind 5 carries PNG bytes.
    const auto elements = kxReadAttributeString(mimeData->data(QString::fromLatin1(kKXAttributeStringType)));
    ASSERT_TRUE(elements);
    std::vector<int> kinds;
    for (const auto& element : *elements) kinds.push_back(element.type);
    // In order: the text (11), two emoticons (3, 3), the paragraph break as text of its own (11),
    // the picture file (1), the picture data (5) and "end" (11). Index 5 in the next check is thus
    // the picture data.
    EXPECT_EQ(kinds, (std::vector<int>{11, 3, 3, 11, 1, 5, 11}));
    EXPECT_TRUE((*elements)[5].data.startsWith("\x89PNG"));

    QTextDocument pasted;
    KXPasteTestDocumentSink sink(pasted);
    // The mime data also carries plain text; the comparison below would fail if that were read in
    // place of the private type or in addition to it.
    EXPECT_TRUE(kxReadMimeData(*mimeData, sink));
    EXPECT_EQ(kxRichTextTestDescribe(kxRichTextPieces(pasted)), kxRichTextTestDescribe(pieces));
    EXPECT_EQ(kxRichTextPieces(pasted).back().text, QStringLiteral("end"));
    const auto pastedPieces = kxRichTextPieces(pasted);
    // Image comparison is false for different pixel formats, and a decoded PNG needn't come back
    // in the one it was saved from, so it is converted first.
    EXPECT_EQ(pastedPieces[5].attachment.image.convertToFormat(QImage::Format_ARGB32),
              kxPasteTestPicture(7, 5, qRgb(0, 0, 255)));
}

TEST(KXAttributeStringTest, ReadingRulesTakeTheFirstThatApplies) {
    TempFolder folder("kx-paste");
    const QString png = kxPasteTestWritePicture(folder, "c.png", kxPasteTestPicture(4, 3, qRgb(9, 9, 9)));
    const QString text = QString::fromStdString(folder.path() + "/notes.txt");
    // Opening for writing creates the file and the temporary closes it again at once. It exists
    // but is empty, so it is passed over for its kind and not for being missing.
    QFile(text).open(QIODevice::WriteOnly);
    QByteArray pngBytes;
    {
        QFile file(png);
        file.open(QIODevice::ReadOnly);
        pngBytes = file.readAll();
    }
    // The code ":D" occurs in no other flavour, so seeing it in calls proves the private type was
    // the one read.
    const QByteArray privateBytes = kxAttributeStringData({{KXRichTextElement::Emoticon, QStringLiteral(":D"), {}}});

    struct Case {
        const char* name;
        // A function fills the data because QMimeData, being a QObject, can't be copied into a
        // table.
        std::function<void(QMimeData&)> fill;
        bool result;
        std::vector<QString> calls;
    };
    const std::vector<Case> cases = {
        {"private type before everything",
         [&](QMimeData& m) {
             // All three flavours are offered, but one call is expected: the first rule that
             // applies ends the reading, and the others add nothing.
             m.setData(QString::fromLatin1(kKXAttributeStringType), privateBytes);
             m.setUrls({QUrl::fromLocalFile(png)});
             m.setText(QStringLiteral("plain"));
         },
         true,
         {QStringLiteral("emoticon::D")}},
        {"malformed private type falls through",
         [&](QMimeData& m) {
             // The bytes begin with the header of a binary property list but hold no valid one, so
             // the format is present and still unreadable.
             m.setData(QString::fromLatin1(kKXAttributeStringType), QByteArray("bplist00garbage"));
             m.setText(QStringLiteral("plain"));
         },
         true,
         {QStringLiteral("text:plain")}},
        {"picture file URL",
         [&](QMimeData& m) {
             // The text file comes first in the list and is skipped, so the search goes on to
             // later URLs before turning to the text.
             m.setUrls({QUrl::fromLocalFile(text), QUrl::fromLocalFile(png)});
             m.setText(QStringLiteral("plain"));
         },
         true,
         {QStringLiteral("file:") + png}},
        {"other file URL passed over for the text",
         [&](QMimeData& m) {
             m.setUrls({QUrl::fromLocalFile(text)});
             m.setText(QStringLiteral("plain"));
         },
         true,
         {QStringLiteral("text:plain")}},
        {"remote URL is text",
         [&](QMimeData& m) { m.setUrls({QUrl(QStringLiteral("http://127.0.0.1/x.png"))}); },
         true,
         {QStringLiteral("text:http://127.0.0.1/x.png")}},
        {"image before text",
         [&](QMimeData& m) {
             m.setImageData(kxPasteTestPicture(6, 2, qRgb(1, 1, 1)));
             m.setText(QStringLiteral("plain"));
         },
         true,
         {QStringLiteral("picture:6x2")}},
        {"PNG bytes",
         [&](QMimeData& m) { m.setData(QStringLiteral("image/png"), pngBytes); },
         true,
         {QStringLiteral("picture:4x3")}},
        {"PNG type that does not decode",
         [&](QMimeData& m) { m.setData(QStringLiteral("image/png"), "nope"); },
         false,
         {}},
        {"empty text", [&](QMimeData& m) { m.setText(QString()); }, false, {}},
        {"nothing", [&](QMimeData&) {}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMimeData mimeData;
        c.fill(mimeData);
        // A new sink for each case, so that calls from one row can't leak into the next.
        KXPasteTestRecordingSink sink;
        EXPECT_EQ(kxReadMimeData(mimeData, sink), c.result);
        EXPECT_EQ(sink.calls, c.calls);
    }
}

TEST(KXAttributeStringTest, ElementsOfTheWrongShapeAreLeftOut) {
    platform::Array array;
    // An absent value leaves its key out of the dictionary altogether, which is how the entry
    // without a type is made below.
    const auto element = [](platform::Value type, platform::Value value) {
        platform::Dictionary dictionary;
        if (!type.isAbsent()) dictionary["KXElementType"] = std::move(type);
        if (!value.isAbsent()) dictionary["KXElementValue"] = std::move(value);
        return platform::Value(std::move(dictionary));
    };
    // The first three bytes after the "a" are U+FFFC in UTF-8. "%41" would be "A" if percents were
    // decoded, but it is expected back as it stands.
    array.push_back(element(11, "a\xEF\xBF\xBC%41"));            // U+FFFC dropped, no percent decoding
    array.push_back(element(3, "(nope)"));                       // not in the dictionary
    array.push_back(element(3, platform::Data{1, 2}));           // wrong value type
    array.push_back(element(5, platform::Data{1, 2, 3}));        // no picture
    array.push_back(element(5, "text"));                         // wrong value type
    array.push_back(element(7, "unknown kind"));                 //
    array.push_back(element("11", "type as text"));              //
    array.push_back(element(platform::Value(), "no type"));      //
    // This one has the right shape, so it reaches the sink, which records the path and then
    // refuses the file. Judging the file is the sink's task, and its refusal doesn't stop the
    // reading.
    array.push_back(element(1, "/nonexistent/kx/picture.png"));  // missing file
    array.push_back(element(11, "\xEF\xBF\xBC"));                // nothing left
    // A good element at the very end shows that the bad ones before it are skipped one by one and
    // don't end the reading.
    array.push_back(element(3, ";)"));
    const auto bytes = platform::writePropertyList(platform::Value(array), platform::PlistFormat::Xml);
    ASSERT_TRUE(bytes);
    QMimeData mimeData;
    mimeData.setData(QString::fromLatin1(kKXAttributeStringType), QByteArray::fromStdString(*bytes));
    KXPasteTestRecordingSink sink;
    // True although only three of the eleven elements reach the sink: dropping some doesn't make
    // the whole unreadable.
    EXPECT_TRUE(kxReadMimeData(mimeData, sink));
    EXPECT_EQ(sink.calls,
              (std::vector<QString>{QStringLiteral("text:a%41"), QStringLiteral("file:/nonexistent/kx/picture.png"),
                                    QStringLiteral("emoticon:;)")}));

    // Not an array of dictionaries at all.
    for (const platform::Value& value :
         {platform::Value("text"), platform::Value(platform::Array{platform::Value(1)})}) {
        // Here the outer shape is wrong, once at the root and once in the array's item, so there
        // is no result at all, unlike a list with bad elements left out.
        EXPECT_FALSE(kxReadAttributeString(
            QByteArray::fromStdString(*platform::writePropertyList(value, platform::PlistFormat::Binary))));
    }
}

TEST(KXAttributeStringTest, ArbitraryBytesNeverInsertWhatIsNotThere) {
    // The fixed seed gives the same bytes on each run, so a failing round can be repeated.
    std::mt19937 random(17);
    const QByteArray valid = kxAttributeStringData({{KXRichTextElement::Text, QStringLiteral("hello"), {}},
                                                    {KXRichTextElement::Emoticon, QStringLiteral(":)"), {}}});
    // Odd rounds use 0 to 199 wholly random bytes. Even rounds damage valid data, which gets
    // further into the parser than noise that fails at the header.
    for (int round = 0; round < 2000; ++round) {
        QByteArray bytes = valid;
        if (round % 2) {
            bytes = QByteArray(int(random() % 200), '\0');
            for (char& b : bytes) b = char(random());
        } else {
            for (int flips = 0; flips < 3; ++flips) bytes[int(random() % bytes.size())] = char(random());
            // The new length is anything from 0 to the full size; the + 1 lets the whole length
            // stay, so some rounds test changed bytes alone.
            bytes.truncate(int(random() % (bytes.size() + 1)));
        }
        QMimeData mimeData;
        mimeData.setData(QString::fromLatin1(kKXAttributeStringType), bytes);
        KXPasteTestRecordingSink sink;
        const bool read = kxReadMimeData(mimeData, sink);
        // Only a failed read is checked, as it must have inserted nothing. Damaged data may still
        // hold readable elements, so a true result is no error here.
        if (!read) {
            EXPECT_TRUE(sink.calls.empty());
        }
    }
}

TEST(KXAttributeStringTest, PictureFilesAreJudgedBySizeAlone) {
    TempFolder folder("kx-size");
    // Gives a file of the wanted length without any content, so even the 8 GiB case needs hardly
    // any disk space.
    const auto makeFile = [&](const char* name, qint64 size) {
        const QString path = QString::fromStdString(folder.path() + "/") + QString::fromLatin1(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_TRUE(file.resize(size));  // sparse: nothing is written
        return path;
    };
    struct Case {
        QString path;
        KXPictureFileCheck check;
    };
    // The limit itself is still allowed and one byte more is not. 8 GiB is 2 to the power 33,
    // which cut to 32 bits would be 0 and look small enough. A folder and an empty path count as
    // missing, like a file that isn't there.
    const Case cases[] = {
        {makeFile("limit.png", kKXPictureFileSizeLimit), KXPictureFileCheck::Ok},
        {makeFile("over.png", kKXPictureFileSizeLimit + 1), KXPictureFileCheck::TooLarge},
        {makeFile("huge.png", qint64(8) << 30), KXPictureFileCheck::TooLarge},
        {QString::fromStdString(folder.path() + "/missing.png"), KXPictureFileCheck::Missing},
        {QString::fromStdString(folder.path()), KXPictureFileCheck::Missing},
        {QString(), KXPictureFileCheck::Missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(kxCheckPictureFile(c.path), c.check);
    }
    // A file of the right name that holds no picture reads as none.
    EXPECT_TRUE(kxReadPictureFile(cases[0].path).isNull());
    // The ending is compared without regard to case, and only the name matters: no such file
    // exists.
    EXPECT_TRUE(kxIsPictureFileName(QStringLiteral("/a/b.PNG")));
    EXPECT_TRUE(kxIsPictureFileName(QStringLiteral("b.jpeg")));
    EXPECT_FALSE(kxIsPictureFileName(QStringLiteral("b.txt")));
    // Without a dot "png" is the name itself and not an ending.
    EXPECT_FALSE(kxIsPictureFileName(QStringLiteral("png")));
}

}  // namespace
