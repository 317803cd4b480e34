// Received pictures the chat log shows as placeholders are asked for again:
// once per id while a request is out, never for the user's own messages or
// pictures already on disk, again later after a failure (virtual time), and
// at once when a parked log with the placeholder comes back.
#include <QImage>
#include <QSize>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/chat/kxchatimagehelper.h"
#include "app/chat/kxmessagecontroller.h"
#include "app/storage/services/kxservicecenter.h"
#include "core/bridge/globalconfig.h"
#include "core/services/curlproxy.h"
#include "core/utility/fontmarkup.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/testmainloop.h"
#include "tests/app/chat/kxmessagelogtestsupport.h"
#include "tests/support/temphome.h"

namespace {

using namespace std::chrono_literals;

class KxPictureDownloadsView : public KXMessageLogView {
public:
    void showDocument(QTextDocument*) override {}
    void scrollToPosition(int) override {}
    void clearSelectedImage() override {}
    bool isRefreshing() const override { return false; }
    void stopRefreshing() override {}
};

class ChatPictureDownloadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        account = QString::fromStdString(folder.path()) + "/account/";
        std::filesystem::create_directories(account.toStdString());
        KXChatImageHelper::setAccountFolder(account);
        savedJid = KXServiceCenter::defualtCenter().currentJID();
        KXServiceCenter::defualtCenter().setCurrentJID("me#corp@kx.test");
        downloads().clear();
        downloads().setQueue([this](const KXChatPictureDownloads::Request& r) {
            asked.push_back(r.uuid.toStdString() + " " + r.picServer.toStdString() + " " + r.sender.toStdString() +
                            ">" + r.receiver.toStdString());
        });
        controller.setChattingView(&view);
        kxPinMessageLogClock(controller);
    }
    void TearDown() override {
        downloads().setQueue([](const KXChatPictureDownloads::Request&) {});
        downloads().clear();
        KXServiceCenter::defualtCenter().setCurrentJID(savedJid);
        KXChatImageHelper::setAccountFolder(QString());
    }

    static KXChatPictureDownloads& downloads() { return KXChatPictureDownloads::shared(); }
    static KXMessageData received(std::vector<std::string> pictures, std::uint64_t chatType = 0,
                                  std::string picserver = "127.0.0.1:9") {
        KXMessageData message;
        std::string body;
        for (const auto& id : pictures) body += id + " ";
        message.setMsgContent(body);
        message.setPiclist(std::move(pictures));
        message.setChatType(chatType);
        message.setJid(std::string(chatType == 0 ? "bob#corp@kx.test" : "g1"));
        if (chatType != 0) message.setSenderjid(std::string("carol@kx.test"));
        message.setPicserver(picserver);
        return message;
    }
    void writePicture(const std::string& name) {
        QImage image(4, 3, QImage::Format_RGB32);
        image.fill(Qt::green);
        ASSERT_TRUE(image.save(account + QString::fromStdString(name), "PNG"));
    }
    static void answer(const std::string& uuid, const std::string& type, std::int64_t code = 0) {
        platform::post(platform::NotificationCenter::defaultCenter(), KXChatImageDidDownload{uuid, type, code});
    }
    // The image names of the attachments in the log, in order.
    std::vector<std::string> attachmentNames() const {
        std::vector<std::string> names;
        for (QTextBlock block = controller.document()->begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().isImageFormat())
                    names.push_back(it.fragment().charFormat().toImageFormat().name().toStdString());
        return names;
    }
    // The kinds of the attachments in the log, in order.
    std::vector<int> attachmentKinds() const {
        std::vector<int> kinds;
        for (QTextBlock block = controller.document()->begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().isImageFormat())
                    kinds.push_back(it.fragment().charFormat().intProperty(KXMessageController::kAttachmentKind));
        return kinds;
    }

    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    TempFolder folder{"kx-picturedownloads"};
    QString account;
    std::string savedJid;
    std::vector<std::string> asked;
    KxPictureDownloadsView view;
    KXMessageController controller;
};

TEST_F(ChatPictureDownloadsTest, AMissingReceivedPictureIsAskedForOncePerIdAndNeverForOwnOrStoredOnes) {
    writePicture("stored.png");
    controller.loadHistoryMessage(received({"a1", "stored"}), "bob#corp@kx.test", 0);
    controller.addMessage(received({"a1"}));  // the same id again, its request still out
    KXMessageData own = received({"own"});
    own.setIsSendFromSelf(true);
    controller.addMessage(own);
    // A group line stored without a picture server: the configured one.
    controller.addMessage(received({"g1pic"}, 2, ""));
    controller.addMessage(received({"../escape"}));

    const std::string configured = GlobalConfig::instance().picServer();
    EXPECT_EQ(asked,
              (std::vector<std::string>{"a1 127.0.0.1:9 bob#corp>me#corp", "g1pic " + configured + " carol>me#corp"}));
    EXPECT_TRUE(downloads().isOutstanding("a1"));
    EXPECT_FALSE(downloads().isOutstanding("own"));
    EXPECT_FALSE(downloads().isOutstanding("stored"));
}

TEST_F(ChatPictureDownloadsTest, AFailedDownloadIsAskedForAgainLaterUntilThePictureArrives) {
    controller.addMessage(received({"late"}));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(attachmentKinds(), std::vector<int>{KXMessageController::Placeholder});

    // The worker gave up (a failed download names no type): asked again
    // 5 s later, then 10 s after the next failure.
    answer("late", "");
    EXPECT_FALSE(downloads().isOutstanding("late"));
    loop.advance(4900ms);
    EXPECT_EQ(asked.size(), 1u);
    loop.advance(100ms);
    EXPECT_EQ(asked.size(), 2u);
    answer("late", "");
    loop.advance(9900ms);
    EXPECT_EQ(asked.size(), 2u);
    loop.advance(100ms);
    ASSERT_EQ(asked.size(), 3u);

    // The service is back: the picture is swapped in and nothing more is asked.
    writePicture("late.png");
    answer("late", "png");
    EXPECT_EQ(attachmentKinds(), std::vector<int>{KXMessageController::PictureFile});
    EXPECT_FALSE(downloads().isOutstanding("late"));
    loop.advance(30min);
    EXPECT_EQ(asked.size(), 3u);
}

TEST_F(ChatPictureDownloadsTest, RetriesEndAfterTheirCountAndAShownLogAsksAgain) {
    controller.addMessage(received({"gone"}));
    for (int i = 0; i <= KXChatPictureDownloads::kRetries; ++i) {
        answer("gone", "");
        loop.advance(KXChatPictureDownloads::kLongestRetry);
    }
    EXPECT_EQ(asked.size(), 1u + KXChatPictureDownloads::kRetries);
    loop.advance(1h);
    EXPECT_EQ(asked.size(), 1u + KXChatPictureDownloads::kRetries);

    // The conversation is left and shown again: its placeholder is asked
    // for at once.
    auto parked = controller.parkLog();
    controller.unparkLog(parked);
    EXPECT_EQ(asked.size(), 2u + KXChatPictureDownloads::kRetries);
    EXPECT_TRUE(downloads().isOutstanding("gone"));
    // Another answer for an id nobody here asked for changes nothing.
    answer("stranger", "");
    loop.advance(1h);
    EXPECT_EQ(asked.size(), 2u + KXChatPictureDownloads::kRetries);
}

// A picture the core does not fetch for good (larger than kx shows, its
// line's share taken) shows why in its placeholder's place, at the notice's
// size, and is not asked for again until a log shows it again. The core's
// word that a sender's unwatched share is taken answers the reader's
// request, not the log's: that placeholder stays, its request out.
TEST_F(ChatPictureDownloadsTest, APictureNotFetchedForGoodShowsWhyAndIsAskedForOnlyWhenShownAgain) {
    controller.addMessage(received({"large", "full", "unwatched"}));
    ASSERT_EQ(asked.size(), 3u);
    answer("large", "", CurlProxy::PictureTooLarge);
    answer("full", "", CurlProxy::PictureLineFull);
    answer("unwatched", "", CurlProxy::PictureSenderFull);
    const std::string placeholder = attachmentNames().back();
    EXPECT_EQ(attachmentNames(), (std::vector<std::string>{"kxnotfetched:-4", "kxnotfetched:-2", placeholder}));
    EXPECT_EQ(attachmentKinds(), std::vector<int>(3, KXMessageController::Placeholder)) << "copied as text";
    const QTextImageFormat first = [&] {
        for (QTextBlock block = controller.document()->begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().isImageFormat()) return it.fragment().charFormat().toImageFormat();
        return QTextImageFormat();
    }();
    EXPECT_EQ(QSize(int(first.width()), int(first.height())), KXChatImageHelper::notFetchedImage(-4).size());
    EXPECT_FALSE(downloads().isOutstanding("large"));
    EXPECT_FALSE(downloads().isOutstanding("full"));
    EXPECT_TRUE(downloads().isOutstanding("unwatched"));
    loop.advance(1h);
    EXPECT_EQ(asked.size(), 3u) << "not asked again by itself";

    // Shown again in another log: asked again (the core answers at once).
    controller.addMessage(received({"large"}));
    EXPECT_EQ(asked.size(), 4u);
    EXPECT_TRUE(KXChatImageHelper::notFetchedImage(CurlProxy::PictureFetched).isNull());
    EXPECT_TRUE(KXChatImageHelper::notFetchedImage(CurlProxy::PictureFailed).isNull());
    EXPECT_TRUE(KXChatImageHelper::notFetchedImage(CurlProxy::PictureSenderFull).isNull());
}

}  // namespace

namespace {

// A line naming 5,000 pictures asks for the hundred of the part shown, and
// the log looked at hands its placeholders to the picture worker once per
// build, to be fetched first; a parked log's go back when it is shown again.
TEST_F(ChatPictureDownloadsTest, OnlyTheShownPicturesOfALineAreAskedForAndTheLookedAtLogsFirst) {
    std::vector<std::vector<std::string>> lookedAt;
    downloads().setLookAt([&](const std::vector<std::string>& names) { lookedAt.push_back(names); });
    std::vector<std::string> ids;
    std::set<std::string> first;
    for (int i = 0; i < 5000; ++i) {
        ids.push_back("p" + std::to_string(i));
        if (i < int(kMostPictureIds)) first.insert(ids.back());
    }
    controller.addMessage(received(ids));
    controller.addMessage(received({"another"}));
    ASSERT_EQ(asked.size(), kMostPictureIds + 1);
    EXPECT_EQ(asked.front(), "p0 127.0.0.1:9 bob#corp>me#corp");
    EXPECT_EQ(asked.back(), "another 127.0.0.1:9 bob#corp>me#corp");
    loop.runPending();
    ASSERT_EQ(lookedAt.size(), 1u) << "one hand-over for the build";
    std::set<std::string> handed(lookedAt.back().begin(), lookedAt.back().end());
    first.insert("another");
    EXPECT_EQ(handed, first);

    auto parked = controller.parkLog();
    loop.runPending();
    ASSERT_EQ(lookedAt.size(), 2u);
    EXPECT_TRUE(lookedAt.back().empty()) << "the log left is no longer looked at";
    controller.unparkLog(parked);
    loop.runPending();
    ASSERT_EQ(lookedAt.size(), 3u);
    EXPECT_EQ(std::set<std::string>(lookedAt.back().begin(), lookedAt.back().end()), first);
    downloads().setLookAt({});
}

}  // namespace
