// The transfer window with the client's own sessions on the offline-file
// engine, against a local offline-file server: an upload ends Finished with
// the server holding the file, an offer waits Ready and ends Finished with
// the file in the download folder, a cut upload ends Failed once, a cut
// download says why and goes on from its bytes, also after a restart; ended
// transfers leave no thread or descriptor behind, a stalled download stops
// at once, and a restored upload whose file changed size ends Failed.
#include <dirent.h>

#include <fstream>
#include <iterator>

#include "app/common/kxtext.h"
#include "app/filetransfer/kxfilemanager.h"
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
    // Lists an offer of `bytes` that the server holds under `fid`; it waits Ready.
    std::shared_ptr<KXFileTransferSession> offer(const std::string& fid, const std::string& name,
                                                 const std::string& bytes) {
        server.setHeld(fid, bytes);
        auto transfer = std::make_shared<KXFileTransfer>();
        transfer->fileName = name;
        transfer->fileID = fid;
        transfer->filePacketSize = bytes.size();
        transfer->urlString = "http://127.0.0.1:" + server.portText() +
                              "/?ver=1&check=" + kxtest::OfflineFileServer::checkFor(fid, server.password()) +
                              "&fid=" + fid;
        auto download = KXFileTransferSession::createSessionWithTransfer(transfer);
        if (!download) return nullptr;
        controller->startFiletransfer(download);
        loop.runPending();
        return download;
    }
    // Entries of a /proc/self folder ("task": threads, "fd": descriptors).
    static std::size_t countOfSelf(const char* folder) {
        std::size_t count = 0;
        if (DIR* dir = ::opendir((std::string("/proc/self/") + folder).c_str())) {
            while (const dirent* entry = ::readdir(dir))
                if (entry->d_name[0] != '.') ++count;
            ::closedir(dir);
        }
        return count - (std::string(folder) == "fd" ? 1 : 0);  // the listing's own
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
    auto download = offer("fid-offer", "offer.txt", offered);
    ASSERT_TRUE(download);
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

// A cut download stays listed with its reason, nothing under its name; the
// run ends and the next one lists it again, and its button asks the server
// for the rest of the bytes on disk.
TEST_F(TransferWindowEngineTest, ACutDownloadSaysWhyAndGoesOnFromItsBytesAfterARestart) {
    makeController();
    kxtest::OfflineFileServer::Knobs knobs;
    knobs.closeAfterBytes = 400000;
    server.setKnobs(knobs);
    std::string offered(1000000, '\0');
    for (std::size_t i = 0; i < offered.size(); ++i) offered[i] = static_cast<char>(i * 131 + i / 997);
    ASSERT_TRUE(offer("fid-cut", "cut.bin", offered));
    controller->mainAction(0);
    ASSERT_TRUE(runUntilRowFinal(0));
    ASSERT_EQ(rowStatus(0), KXFileTransferRecord::kFailed);
    EXPECT_EQ(KXFileTransferRecord::reasonText(controller->files()[0]), kxText("download failed connection lost"));
    const std::string downloads = files.path() + "/Downloads";
    EXPECT_FALSE(std::filesystem::exists(downloads + "/cut.bin"));
    const auto kept = std::filesystem::file_size(downloads + "/cut.bin.part");
    EXPECT_GT(kept, 0u);
    EXPECT_EQ(KXFileTransferRecord::completed(controller->files()[0]), kept);
    EXPECT_EQ(posted, std::vector<std::string>{"downloadErrorNotification"});
    EXPECT_EQ(postedReasons, std::vector<std::string>{kxText("download failed connection lost")})
        << "the conversation's tip says why";

    // The next run.
    center->save();
    controller.reset();
    center = std::make_unique<KXServiceCenter>(*defaults);
    center->setCurrentLoginUserName("alice");
    center->setDownloadDir(downloads);
    KXFileTransferOfflineSession::installFactory(KXFileTransferEngineSessions::workMaker(*center, clientConfig));
    makeController();
    ASSERT_EQ(controller->files().size(), 1u);
    EXPECT_EQ(rowStatus(0), KXFileTransferRecord::kFailed);
    EXPECT_EQ(KXFileTransferRecord::reasonText(controller->files()[0]), kxText("download failed connection lost"));
    EXPECT_EQ(controller->sessionArray()[0]->totalBytes(), kept);
    server.setKnobs({});
    server.clearLog();
    controller->mainAction(0);
    ASSERT_TRUE(runUntilRowFinal(0));
    EXPECT_EQ(rowStatus(0), KXFileTransferRecord::kFinished);
    ASSERT_EQ(server.log().size(), 1u);
    EXPECT_EQ(server.log()[0].range, "bytes=" + std::to_string(kept) + "-");
    EXPECT_TRUE(read(downloads + "/cut.bin") == offered);
    EXPECT_FALSE(std::filesystem::exists(downloads + "/cut.bin.part"));
    // Its failure left the recent list when it went on.
    ASSERT_EQ(controller->recentFiles().size(), 1u);
    EXPECT_EQ(KXFileTransferRecord::status(controller->recentFiles()[0]), KXFileTransferRecord::kFinished);
}

// Twenty transfers run to Finished and stay listed (nobody opened the
// recent list): their workers, connections and the download folder's
// descriptor went with their end.
TEST_F(TransferWindowEngineTest, EndedTransfersLeaveNoThreadOrDescriptorBehind) {
    makeController();
    const std::size_t threads = countOfSelf("task");
    const std::size_t descriptors = countOfSelf("fd");
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const std::string name = "up" + std::to_string(i) + ".bin";
        write(name, 1000 + i);
        ASSERT_TRUE(upload(name));
        ASSERT_TRUE(offer("fid-down" + std::to_string(i), "down" + std::to_string(i) + ".txt", std::string(2000, 'd')));
        controller->mainAction(0);
        ASSERT_TRUE(runUntilRowFinal(0));
        ASSERT_TRUE(runUntilRowFinal(1));
        EXPECT_EQ(rowStatus(0), KXFileTransferRecord::kFinished);
        EXPECT_EQ(rowStatus(1), KXFileTransferRecord::kFinished);
    }
    ASSERT_EQ(controller->files().size(), 20u);
    // Threads end and sockets close a moment after the last report.
    EXPECT_TRUE(loop.runUntil([&] { return countOfSelf("task") <= threads && countOfSelf("fd") <= descriptors; }, 5s))
        << "threads " << countOfSelf("task") << " (were " << threads << "), descriptors " << countOfSelf("fd")
        << " (were " << descriptors << ")";
    for (const auto& session : controller->sessionArray()) {
        auto offline = std::dynamic_pointer_cast<KXFileTransferOfflineSession>(session);
        ASSERT_TRUE(offline);
        EXPECT_FALSE(offline->holdsWork());
    }
}

// The user stops a download the server went silent on: the stop takes
// effect at once (no wait on the silent connection), the row ends
// Cancelled, and the session goes with its row while nothing of it remains
// to report.
TEST_F(TransferWindowEngineTest, AStoppedDownloadOfASilentServerEndsAtOnceAndGoesWithItsRow) {
    makeController();
    kxtest::OfflineFileServer::Knobs knobs;
    knobs.stallAfterBytes = 100000;
    server.setKnobs(knobs);
    std::weak_ptr<KXFileTransferSession> weak = offer("fid-silent", "silent.bin", std::string(1000000, 's'));
    ASSERT_FALSE(weak.expired());
    controller->mainAction(0);
    ASSERT_TRUE(loop.runUntil([&] { return KXFileTransferRecord::completed(controller->files()[0]) > 0; }));
    loop.runUntil([] { return false; }, 300ms);  // the server has gone silent since
    // The click comes on its own, past the double-click interval.
    loop.advance(KXFiletransferWindowController::kDoubleClickInterval);
    const auto stopped = std::chrono::steady_clock::now();
    controller->mainAction(0);  // the running row's button stops it
    loop.runPending();
    controller->showRecent();
    loop.runPending();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 100ms);
    EXPECT_TRUE(weak.expired());
    ASSERT_EQ(controller->recentFiles().size(), 1u);
    EXPECT_EQ(KXFileTransferRecord::status(controller->recentFiles()[0]), KXFileTransferRecord::kCancelled);
    loop.runUntil([] { return false; }, 300ms);  // whatever the worker still had on its way
    EXPECT_EQ(posted, std::vector<std::string>{"downloadCancelNotification"});
}

// An upload listed in an earlier run comes back Ready; its file changed in
// between. A changed size cannot be what the row describes: it ends Failed
// when started, and nothing reaches the server. Other bytes of the same
// size are a new file to the server, sent whole.
TEST_F(TransferWindowEngineTest, ARestoredUploadWhoseFileChangedSizeEndsFailedWhenStarted) {
    struct Case {
        const char* name;
        std::size_t length;  // now
        bool otherBytes;
        std::int64_t status;
    };
    const Case cases[] = {
        {"grown by a byte", 300001, false, KXFileTransferRecord::kFailed},
        {"cut short", 1000, false, KXFileTransferRecord::kFailed},
        {"other bytes of the same size", 300000, true, KXFileTransferRecord::kFinished},
        {"unchanged", 300000, false, KXFileTransferRecord::kFinished},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        posted.clear();
        // The earlier run: the upload listed, saved at the quit.
        write("kept.bin", 300000);
        auto transfer = std::make_shared<KXFileTransfer>();
        transfer->isUpload = true;
        transfer->fileName = "kept.bin";
        transfer->filePath = files.path() + "/kept.bin";
        transfer->files = {"file://" + files.path() + "/kept.bin"};
        transfer->jid = "bob#x";
        ASSERT_TRUE(KXFileManager::getfileidWithFileTransfer(*transfer));
        platform::Value row = KXFileTransferRecord::makeRow(*transfer);
        KXFileTransferRecord::setStatus(row, KXFileTransferRecord::kTransferring);
        center->setFileTransferList({row});
        center->setFileTransferSessionList({std::make_shared<KXFileTransferSession>(transfer)});
        center->setFileTransferRecentList({});
        center->save();

        std::string now = write("kept.bin", c.length);
        if (c.otherBytes) {
            std::reverse(now.begin(), now.end());
            std::ofstream(files.path() + "/kept.bin", std::ios::binary) << now;
        }
        // The next run.
        controller.reset();
        center = std::make_unique<KXServiceCenter>(*defaults);
        center->setCurrentLoginUserName("alice");
        KXFileTransferOfflineSession::installFactory(KXFileTransferEngineSessions::workMaker(*center, clientConfig));
        makeController();
        ASSERT_EQ(controller->files().size(), 1u);
        EXPECT_EQ(rowStatus(0), KXFileTransferRecord::kReady);
        const std::size_t requests = server.log().size();
        controller->mainAction(0);
        ASSERT_TRUE(runUntilRowFinal(0));
        EXPECT_EQ(rowStatus(0), c.status);
        EXPECT_EQ(controller->recentFiles().size(), 1u);
        const std::shared_ptr<KXFileTransfer> sent = controller->sessionArray()[0]->fileTransfer();
        if (c.status == KXFileTransferRecord::kFailed) {
            EXPECT_EQ(posted, std::vector<std::string>{"uploadErrorNotification"});
            EXPECT_EQ(server.log().size(), requests) << "no byte of the changed file is sent";
            // The transfer keeps what it listed.
            EXPECT_EQ(sent->filePacketSize, transfer->filePacketSize);
            EXPECT_EQ(sent->fileID, transfer->fileID);
        } else {
            EXPECT_EQ(posted, std::vector<std::string>{"uploadFinishedNotification"});
            EXPECT_EQ(server.held(sent->fileID.value_or("")), now);
        }
    }
}

}  // namespace
