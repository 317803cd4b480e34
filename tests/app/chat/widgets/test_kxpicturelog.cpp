// The chat log's pictures as they decode off the main thread: laid out at
// their header's sizes before any decode, a picture beyond the bounds never
// decoded, and one repaint (no layout) for each picture that arrives.
#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <fstream>

#include "app/chat/kxchatimagehelper.h"
#include "app/chat/kxmessagecontroller.h"
#include "app/chat/kxpictureloader.h"
#include "platform/testmainloop.h"
#include "tests/app/chat/kxmessagelogtestsupport.h"
#include "tests/support/hostilepictures.h"
#include "tests/support/temphome.h"

namespace {

class PictureLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The decoder is the process's: what earlier tests asked for ends
        // first, so the requests counted here are this log's.
        ASSERT_TRUE(KXPictureDecoder::shared().waitForIdle(10000));
        folder = QString::fromStdString(m_folder.path()) + "/";
        KXChatImageHelper::setAccountFolder(folder);
    }
    void TearDown() override { KXChatImageHelper::setAccountFolder(QString()); }

    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    TempFolder m_folder{"kx-picturelog"};
    QString folder;
};

TEST_F(PictureLogTest, TheLogShowsPicturesAsTheyDecodeWithoutLayingOutAgain) {
    KXMessageController controller;
    kxPinMessageLogClock(controller);
    const QString normal = "a0000000-0000-4000-8000-00000000000a";
    const QString canvas = "b0000000-0000-4000-8000-00000000000b";
    QImage red(300, 200, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(folder + normal + ".png", "PNG"));
    std::ofstream((folder + canvas + ".png").toStdString(), std::ios::binary) << kxtest::kxtestCanvasPng(64000, 64000);
    KXMessageData message;
    message.setMsgContent((normal + " " + canvas).toStdString());
    message.setPiclist({normal.toStdString(), canvas.toStdString()});
    message.setIsSendFromSelf(true);  // asks for no download
    controller.addMessage(message);
    QTextDocument& document = *controller.document();
    document.documentLayout()->documentSize();  // laid out

    auto formatOf = [&](const QString& id) {
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                if (format.stringProperty(KXMessageController::kAttachmentPictureId) == id)
                    return format.toImageFormat();
            }
        ADD_FAILURE() << "no picture " << id.toStdString();
        return QTextImageFormat();
    };
    const QTextImageFormat picture = formatOf(normal), tooLarge = formatOf(canvas);
    // Sized from their headers: laid out at their sizes before any decode.
    EXPECT_EQ(QSizeF(picture.width(), picture.height()), QSizeF(300, 200));
    EXPECT_EQ(QSizeF(tooLarge.width(), tooLarge.height()), QSizeF(KXChatImageHelper::tooLargeImage().size()));
    EXPECT_EQ(KXPictureDecoder::shared().pendingCount(), 0);

    QSignalSpy updates(document.documentLayout(), &QAbstractTextDocumentLayout::update);
    QSignalSpy resized(document.documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged);
    QSignalSpy changed(&document, &QTextDocument::contentsChange);
    // Painted: the too-large one shows its placeholder and is never decoded,
    // the other shows a surface until it has decoded on the decoder's thread.
    const QImage large = document.resource(QTextDocument::ImageResource, QUrl(tooLarge.name())).value<QImage>();
    EXPECT_EQ(large, KXChatImageHelper::tooLargeImage());
    EXPECT_EQ(KXPictureDecoder::shared().pendingCount(), 0);
    const QImage waiting = document.resource(QTextDocument::ImageResource, QUrl(picture.name())).value<QImage>();
    EXPECT_NE(waiting.size(), QSize(300, 200));
    document.resource(QTextDocument::ImageResource, QUrl(picture.name()));  // painted again meanwhile
    EXPECT_EQ(KXPictureDecoder::shared().pendingCount(), 1);
    ASSERT_TRUE(KXPictureDecoder::shared().waitForIdle(10000));
    const QImage shown = document.resource(QTextDocument::ImageResource, QUrl(picture.name())).value<QImage>();
    EXPECT_EQ(shown.size(), QSize(300, 200));
    EXPECT_EQ(QColor(shown.pixel(150, 100)), QColor(Qt::red));
    // One repaint for the one picture that arrived, and no layout.
    EXPECT_EQ(updates.size(), 1);
    EXPECT_EQ(resized.size(), 0);
    EXPECT_EQ(changed.size(), 0);
}

// A picture whose header says yes and whose decoder refuses it (its pixels
// damaged) shows why, "Picture could not be read", in the frame's place and
// at its size, in the log that asked and in any log built after; it never
// stays a placeholder. Before, it stayed the placeholder for good, stretched
// to the size its header gave.
TEST_F(PictureLogTest, APictureItsDecoderRefusesShowsWhyAtTheFramesSize) {
    const QString damaged = "c0000000-0000-4000-8000-00000000000c";
    const QString path = folder + damaged + ".png";
    std::string bytes = kxtest::pngHeader(640, 400, 8, 2);
    kxtest::pngAppendChunk(bytes, "IDAT", std::string(600, '\x5a'));
    kxtest::pngAppendChunk(bytes, "IEND", std::string());
    std::ofstream(path.toStdString(), std::ios::binary) << bytes;
    KXMessageData message;
    message.setMsgContent(damaged.toStdString());
    message.setPiclist({damaged.toStdString()});
    message.setIsSendFromSelf(true);  // asks for no download
    const auto sizeIn = [&](QTextDocument& document) {
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                if (format.stringProperty(KXMessageController::kAttachmentPictureId) == damaged)
                    return QSize(int(format.toImageFormat().width()), int(format.toImageFormat().height()));
            }
        return QSize();
    };
    const QUrl name = QUrl::fromLocalFile(path);

    KXMessageController first;
    kxPinMessageLogClock(first);
    first.addMessage(message);
    QTextDocument& document = *first.document();
    EXPECT_EQ(sizeIn(document), QSize(640, 400));  // from its header
    document.resource(QTextDocument::ImageResource, name);
    ASSERT_TRUE(KXPictureDecoder::shared().waitForIdle(10000));
    EXPECT_EQ(kxPictureInfo(path).state, KXPictureInfo::State::Unreadable);
    const QImage shown = document.resource(QTextDocument::ImageResource, name).value<QImage>();
    EXPECT_EQ(shown, KXChatImageHelper::unreadableImage());
    EXPECT_NE(shown, KXChatImageHelper::placeholderImage());
    // Laid out again at the frame's size once the paint is done.
    QCoreApplication::processEvents();
    EXPECT_EQ(sizeIn(document), KXChatImageHelper::unreadableImage().size());

    KXMessageController second;
    kxPinMessageLogClock(second);
    second.addMessage(message);
    EXPECT_EQ(sizeIn(*second.document()), KXChatImageHelper::unreadableImage().size());
    EXPECT_EQ(second.document()->resource(QTextDocument::ImageResource, name).value<QImage>(),
              KXChatImageHelper::unreadableImage());
    EXPECT_EQ(KXPictureDecoder::shared().pendingCount(), 0);  // not decoded again
}

}  // namespace
