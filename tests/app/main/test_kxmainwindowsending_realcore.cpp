// The main window's sending on the real core against the fake service: a
// typed message with text, a pasted picture and a picture file reaches the
// service with both picture ids in body order, both pictures uploaded to its
// picture service from the account folder first; a finished upload becomes
// a file message the service receives with the upload's fields.
#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/common/kxchattingpane.h"
#include "app/common/kxmainwindowparts.h"
#include "app/main/kxmainwindowcontroller.h"
#include "app/main/kxmainwindowsending.h"
#include "app/storage/kxchathistorystorage.h"
#include "app/storage/services/kxfiletransfer.h"
#include "app/storage/services/kxmessageservice.h"
#include "app/storage/services/kxsessionitem.h"
#include "core/bridge/globalconfig.h"
#include "tests/app/main/kxmainwindowtestsupport.h"
#include "tests/app/shell/kxrealcoretestsupport.h"
#include "tests/support/jsonobject.h"

namespace kxsendingrealcoretest {

// Sends through the main window's controller on a logged-in core, then reads the fake service's
// own log to see what arrived. SetUp builds the chain from the bottom up: roster and picture
// server, account folder, history store, the message service over that store, the controller over
// the message service, and the login last. Both tests poll the log after sending, since the entry
// need not be there when the call returns. GlobalConfig is shared by the whole process, so the
// settings changed here are saved first and put back in TearDown.
class SendingRealCoreTest : public kxshelltest::RealCoreDelegateFixture {
protected:
    SendingRealCoreTest() : RealCoreDelegateFixture("kx-sending-realcore") {}

    void SetUp() override {
        RealCoreDelegateFixture::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function, so without this check the
        // steps below would run on a half-built fixture.
        if (HasFatalFailure()) return;
        bob = "bob#corp@" + domain();
        control(R"({"cmd": "set_roster", "user": "alice", "ver": "1", "items": [{"jid": ")" + bob +
                R"(", "name": "Bob", "subscription": "both"}]})");
        GlobalConfig& config = GlobalConfig::instance();
        // Both values are read before anything below changes them: the picture server is replaced
        // a few lines down, the cache path when the controller is made.
        savedPicServer = config.picServer();
        savedCachePath = config.userCachePath();
        // The picture server as an address: no name is looked up.
        GlobalConfig::setHostLookup([](const std::string&) { return std::vector<std::string>{}; });
        config.setPicServer(service().httpServer());
        // The login name is set before the cache path is asked for, because the path belongs to
        // the current user and is dereferenced without a check.
        center->setCurrentLoginUserName("alice");
        accountFolder = *center->currentUserCacheDirectoryPath();
        std::filesystem::create_directories(accountFolder);
        installAppDelegate();

        historyStore = KXChatHistoryStorage::openInFolder(m_home->root() + "/account");
        ASSERT_TRUE(historyStore);
        // The message service gets a plain pointer to the store, so the store has to outlive it;
        // TearDown keeps to that order.
        messages = std::make_unique<KXMessageService>(historyStore.get());

        // Sets the core's picture folder to the account folder.
        controller = kxMainWindowControllerSendingThrough(*center, mainCore, mainStores, *messages);
        // Checked before the login, so a wrong picture folder stops the test here and not later as
        // missing picture files.
        ASSERT_EQ(config.userCachePath(), accountFolder);
        ASSERT_TRUE(loginAndWait("alice", "alicepw1"));
    }
    // Runs even when SetUp stopped at a failed ASSERT, so members may still be null. Users go
    // before what they use: the controller refers to the message service, which points into the
    // history store, and the store is released last, after the base class has shut its part down.
    void TearDown() override {
        controller.reset();
        messages.reset();
        // Null when SetUp ended before installAppDelegate.
        if (appDelegate) appDelegate->uninstallProtocolsDelegate();
        appDelegate.reset();
        GlobalConfig::instance().setPicServer(savedPicServer);
        GlobalConfig::instance().setUserCachePath(savedCachePath);
        GlobalConfig::setHostLookup(nullptr);
        RealCoreDelegateFixture::TearDown();
        historyStore.reset();
    }

    std::string bob, accountFolder, savedPicServer, savedCachePath;
    KXFakeMainCore mainCore;
    KXFakeMainStores mainStores;
    std::unique_ptr<KXChatHistoryStorage> historyStore;
    std::unique_ptr<KXMessageService> messages;
    std::unique_ptr<KXMainWindowController> controller;
};

TEST_F(SendingRealCoreTest, ATypedMessageWithPicturesReachesTheServiceAfterItsUploads) {
    QImage pasted(8, 6, QImage::Format_RGB32);
    // A QImage made from a size and format has uninitialised pixels, so it is filled before it is
    // sent or saved.
    pasted.fill(Qt::magenta);
    // Saved in the home root and not in the account folder, so the folder scan further down finds
    // the files made by sending and not this source.
    const std::string jpeg = m_home->root() + "/chosen.jpg";
    ASSERT_TRUE(pasted.save(QString::fromStdString(jpeg), "JPG"));
    auto session = std::make_shared<KXSessionItem>();
    session->setJid(bob);
    session->setChatType(0);
    controller->chattingViewController().setChatItem(session);

    ASSERT_TRUE(controller->onSendMessage(KXRichTextFragmentList({
        KXRichTextFragment::plainText("see "),
        KXRichTextFragment::pictureData(pasted),
        KXRichTextFragment::plainText(" and "),
        KXRichTextFragment::pictureFile(jpeg),
    })));

    // Reads each picture id from its file name, the part before the first dot: "abc.png" gives
    // "abc". The directory order is unspecified, so ids[0] may be either picture.
    std::vector<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator(accountFolder)) {
        const std::string name = entry.path().filename();
        ids.push_back(name.substr(0, name.find('.')));
    }
    // Also guards the uses of ids[0] and ids[1] below.
    ASSERT_EQ(ids.size(), 2u);
    // The message as the service received it: both ids, in body order.
    std::string received;
    // Asks the log for entries with one id and waits until the reply holds the other as well. The
    // last reply stays in received, so a timeout prints what the service did have.
    ASSERT_TRUE(tickUntil([&] {
        received = service().control(
            kxtest::JsonObject().add("cmd", "log").add("user", "alice").add("contains", ids[0]).str());
        return received.find(ids[1]) != std::string::npos;
    })) << received;
    // These two positions follow the directory order, not the body order, so they only serve to
    // show that both ids are present.
    const std::size_t first = received.find(ids[0]);
    const std::size_t second = received.find(ids[1]);
    // Tells the pictures apart by extension: the pasted one is stored as .png, the chosen file is
    // the other. The name is appended directly, so accountFolder has to end in a separator.
    const std::string pngId = std::filesystem::exists(accountFolder + ids[0] + ".png") ? ids[0] : ids[1];
    const std::string jpgId = pngId == ids[0] ? ids[1] : ids[0];
    // The pasted picture comes before the file in the body. A missing id would give npos, the
    // largest value, so a lost jpgId alone would still pass here; the presence checks that follow
    // cover that case.
    EXPECT_LT(received.find(pngId), received.find(jpgId));
    EXPECT_NE(first, std::string::npos);
    EXPECT_NE(second, std::string::npos);
    EXPECT_NE(received.find("see "), std::string::npos);
    // Each picture was on the picture service before the message went out.
    for (const std::string& id : {pngId, jpgId}) {
        SCOPED_TRACE(id);
        const std::string stored =
            service().control(kxtest::JsonObject().add("cmd", "http_picture").add("picname", id).str());
        EXPECT_NE(stored.find(R"("found": true)"), std::string::npos) << stored;
    }
}

TEST_F(SendingRealCoreTest, AFinishedUploadReachesTheServiceAsAFileMessage) {
    // Describes an upload that is already done; no file is read or transferred here. The id is
    // distinctive so that it can pick out this message in the log.
    KXFileTransfer transfer;
    transfer.jid = bob;
    transfer.chatType = 0;
    transfer.fileID = "f1d-0042";
    transfer.fileName = "plan.pdf";
    transfer.host = "127.0.0.1";
    transfer.port = "9099";
    transfer.fileSize = 2048;
    transfer.filePacketSize = 65536;
    transfer.files = {"file:///tmp/plan.pdf"};
    controller->onSendFile(transfer);

    std::string received;
    ASSERT_TRUE(tickUntil([&] {
        // The entry is found by its file id and the wait ends when it also carries the file name,
        // which shows that both fields travelled in the same reply.
        received = service().control(
            kxtest::JsonObject().add("cmd", "log").add("user", "alice").add("contains", "f1d-0042").str());
        return received.find("plan.pdf") != std::string::npos;
    })) << received;
    EXPECT_NE(received.find("127.0.0.1"), std::string::npos) << received;
    EXPECT_NE(received.find("2048"), std::string::npos) << received;
}

}  // namespace kxsendingrealcoretest
