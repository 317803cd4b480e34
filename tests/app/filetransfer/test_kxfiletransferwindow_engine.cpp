// The transfer window with the client's own sessions on the offline-file
// engine, against a local offline-file server: an upload ends Finished with
// the server holding the file, an offer waits Ready and ends Finished with
// the file in the download folder, a cut upload ends Failed once.
#include <fstream>
#include <iterator>

#include "app/storage/services/kxclientconfig.h"
#include "core/bridge/globalconfig.h"
#include "tests/app/filetransfer/kxtransferwindowtestsupport.h"
#include "tests/app/filetransfer/offlinefileserver.h"

namespace {

using namespace kxtransfertest;

class TransferWindowEngineTest : public TransferWindowTest {
protected:
    TransferWindowEngineTest() {
        config.setOfflineFileServer("127.0.0.1:" + server.portText());
        config.setOfflineFilePassword(server.password());
        KXFileTransferOfflineSession::installFactory(KXFileTransferEngineSessions::workMaker(*center, clientConfig));
        center->setDownloadDir(files.path() + "/Downloads");
    }
    ~TransferWindowEngineTest() override { KXFileTransferOfflineSession::installFactory(nullptr); }

    std::string write(const std::string& name, std::size_t length) {
        std::string bytes(length, '\0');
        for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
        std::ofstream(files.path() + "/" + name, std::ios::binary) << bytes;
        return bytes;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Lists an upload of the file and runs it to a final row.
    std::shared_ptr<KXFileTransferSession> upload(const std::string& name) {
        auto transfer = std::make_shared<KXFileTransfer>();
        transfer->isUpload = true;
        transfer->fileName = name;
        transfer->filePath = files.path() + "/" + name;
        transfer->files = {"file://" + files.path() + "/" + name};
        transfer->userName = "Bob";
        transfer->jid = "bob#x";
        auto session = KXFileTransferSession::createSessionWithTransfer(transfer);
        if (!session) return nullptr;
        controller->startFiletransfer(session);
        loop.runPending();
        loop.advance(500ms);
        return session;
    }
    bool runUntilRowFinal(std::size_t row) {
        return loop.runUntil([&] { return KXFileTransferRecord::isFinal(rowStatus(row)); }, 8s);
    }

    kxtest::OfflineFileServer server;
    GlobalConfig config;
    KXClientConfig clientConfig{config};
    TempFolder files{"kx-transfer-engine"};
};

TEST_F(TransferWindowEngineTest, AnUploadAndAnOfferRunThroughTheWindowToFinished) {
    makeController();
    const std::string sent = write("report.bin", 300000);
    auto session = upload("report.bin");
    ASSERT_TRUE(session);
    ASSERT_TRUE(runUntilRowFinal(0));
    EXPECT_EQ(rowStatus(0), KXFileTransferRecord::kFinished);
    EXPECT_EQ(session->status(), 3);
    ASSERT_EQ(posted, std::vector<std::string>{"uploadFinishedNotification"});
    const std::string fid = session->fileTransfer()->fileID.value_or("");
    EXPECT_EQ(server.held(fid), sent);
    EXPECT_EQ(session->fileTransfer()->host, "127.0.0.1");
    EXPECT_EQ(session->fileTransfer()->port, server.portText());

    // The peer offers a file back: it waits for the user, then arrives.
    const std::string offered(123457, 'z');
    server.setHeld("fid-offer", offered);
    auto transfer = std::make_shared<KXFileTransfer>();
    transfer->fileName = "offer.txt";
    transfer->fileID = "fid-offer";
    transfer->filePacketSize = offered.size();
    transfer->urlString = "http://127.0.0.1:" + server.portText() +
                          "/?ver=1&check=" + kxtest::OfflineFileServer::checkFor("fid-offer", server.password()) +
                          "&fid=fid-offer&suffix=txt";
    auto download = KXFileTransferSession::createSessionWithTransfer(transfer);
    ASSERT_TRUE(download);
    controller->startFiletransfer(download);
    loop.runPending();
    loop.advance(5s);
    EXPECT_EQ(rowStatus(0), KXFileTransferRecord::kReady);
    EXPECT_EQ(download->status(), 1);
    controller->mainAction(0);
    ASSERT_TRUE(runUntilRowFinal(0));
    EXPECT_EQ(rowStatus(0), KXFileTransferRecord::kFinished);
    EXPECT_EQ(read(files.path() + "/Downloads/offer.txt"), offered);
    EXPECT_EQ(posted, (std::vector<std::string>{"uploadFinishedNotification", "downloadFinishedNotification"}));
    EXPECT_EQ(controller->recentFiles().size(), 2u);
}

TEST_F(TransferWindowEngineTest, ACutUploadEndsFailedOnce) {
    makeController();
    write("cut.bin", 600000);
    kxtest::OfflineFileServer::Knobs knobs;
    knobs.closeAfterBytes = 250000;
    server.setKnobs(knobs);
    auto session = upload("cut.bin");
    ASSERT_TRUE(session);
    ASSERT_TRUE(runUntilRowFinal(0));
    EXPECT_EQ(rowStatus(0), KXFileTransferRecord::kFailed);
    EXPECT_EQ(session->status(), 4);
    loop.runUntil([] { return false; }, 300ms);  // late reports, if any
    EXPECT_EQ(posted, std::vector<std::string>{"uploadErrorNotification"});
    EXPECT_LT(KXFileTransferRecord::completed(controller->files()[0]), 600000u);
}

}  // namespace
