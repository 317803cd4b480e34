// The transfer session over its work: status and count observed on the main
// thread, one start, the first final state, and the sessions the running
// client makes on the offline-file engine.
#include <fstream>

#include "app/filetransfer/kxfiletransfersession.h"
#include "app/storage/services/kxclientconfig.h"
#include "core/bridge/globalconfig.h"
#include "tests/app/filetransfer/kxtransferwindowtestsupport.h"

namespace {

using namespace kxtransfertest;

struct Report {
    KXFileTransferSession::Key key;
    std::uint64_t value;
    std::string speed;
    bool operator==(const Report&) const = default;
};

TEST(KXFileTransferSessionTest, ObserversSeeEveryChangeInOrderWithTheSpeedAlreadyCurrent) {
    const ScriptedSession made = makeSession(makeTransfer(true, 300, "a.txt"));
    std::vector<Report> reports;
    const auto token = made.session->addObserver([&](KXFileTransferSession::Key key, std::uint64_t value) {
        reports.push_back({key, value, made.session->speed().value_or("")});
    });
    EXPECT_EQ(made.session->status(), 1);
    EXPECT_FALSE(made.session->speed());
    made.session->start();
    made.progress(100, "1 KB/s");
    made.progress(100, "2 KB/s");  // the same count is reported again
    made.progress(300, "3 KB/s");
    made.completed();
    using Key = KXFileTransferSession::Key;
    EXPECT_EQ(reports, (std::vector<Report>{{Key::Status, 2, ""},
                                            {Key::TotalBytes, 100, "1 KB/s"},
                                            {Key::TotalBytes, 100, "2 KB/s"},
                                            {Key::TotalBytes, 300, "3 KB/s"},
                                            {Key::Status, 3, "3 KB/s"}}));
    made.session->removeObserver(token);
    made.session->cancel();
    EXPECT_EQ(reports.size(), 5u);
    EXPECT_EQ(made.session->status(), 3);
}

TEST(KXFileTransferSessionTest, CompletionBringsTheCountToThePacketSize) {
    const ScriptedSession made = makeSession(makeTransfer(false, 300, "a.txt"));
    made.session->start();
    made.progress(299);
    made.completed();
    EXPECT_EQ(made.session->totalBytes(), 300u);
    EXPECT_EQ(made.session->status(), KXFileTransferOfflineSession::kComplete);
}

TEST(KXFileTransferSessionTest, FinalStatesStandAndCancelWorksBeforeAStart) {
    struct Case {
        const char* name;
        std::function<void(const ScriptedSession&)> steps;
        std::int32_t status;
        int cancels;
    };
    const Case cases[] = {
        {"cancel before start", [](const ScriptedSession& s) { s.session->cancel(); }, 5, 0},
        {"cancel then start",
         [](const ScriptedSession& s) {
             s.session->cancel();
             s.session->start();
         },
         5, 0},
        {"failed then cancel",
         [](const ScriptedSession& s) {
             s.session->start();
             s.failed();
             s.session->cancel();
         },
         4, 0},
        {"cancel then failed",
         [](const ScriptedSession& s) {
             s.session->start();
             s.session->cancel();
             s.failed();
             s.completed();
         },
         5, 1},
        {"complete then failed",
         [](const ScriptedSession& s) {
             s.session->start();
             s.completed();
             s.failed();
             s.session->cancel();
         },
         3, 0},
        {"completion before a start is not one",
         [](const ScriptedSession& s) {
             s.session->start();
             s.session->cancel();
             s.completed();
         },
         5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScriptedSession made = makeSession(makeTransfer(true, 10, "a.txt"));
        c.steps(made);
        EXPECT_EQ(made.session->status(), c.status);
        EXPECT_EQ(made.log->cancels, c.cancels);
        EXPECT_LE(made.log->starts, 1);
    }
}

TEST(KXFileTransferSessionTest, ADestroyedSessionStopsItsWorkAndIgnoresLateReports) {
    auto log = std::make_shared<ScriptedWork::Log>();
    KXFileTransferWork::Reports reports;
    {
        KXFileTransferOfflineSession session(makeTransfer(true, 10, "a.txt"), std::make_unique<ScriptedWork>(log));
        session.start();
        reports = log->reports;
    }
    EXPECT_EQ(log->cancels, 1);
    reports.progress(5, "x");  // nobody left: nothing happens
    reports.failed(KXTransferFailure::of(KXTransferFailure::Kind::Other, "late"));
}

TEST(KXFileTransferSessionTest, TheManagerStartsWhatIsAddedAndCancelsWhatIsRemoved) {
    auto& manager = KXFileTransferSessionManager::defaultSessionManager();
    EXPECT_EQ(&manager, &KXFileTransferSessionManager::defaultSessionManager());
    const ScriptedSession made = makeSession(makeTransfer(false, 10, "a.txt"));
    const ScriptedSession other = makeSession(makeTransfer(false, 10, "b.txt"));
    manager.addSession(nullptr);
    manager.removeSession(other.session);  // never added: nothing
    EXPECT_EQ(other.session->status(), 1);
    manager.addSession(made.session);
    manager.addSession(made.session);
    EXPECT_EQ(made.log->starts, 1);
    EXPECT_EQ(manager.sessionCount(), 1u);
    manager.removeSession(made.session);
    EXPECT_EQ(made.session->status(), 5);
    EXPECT_EQ(manager.sessionCount(), 0u);
}

class KXFileTransferEngineSessionsTest : public TransferWindowTest {
protected:
    ~KXFileTransferEngineSessionsTest() override { KXFileTransferOfflineSession::installFactory(nullptr); }
};

TEST_F(KXFileTransferEngineSessionsTest, TheClientsSessionsFormUploadsAndPlaceDownloads) {
    GlobalConfig config;
    KXClientConfig clientConfig(config);
    KXFileTransferOfflineSession::installFactory(KXFileTransferEngineSessions::workMaker(*center, clientConfig));
    TempFolder files("kx-transfer-files");
    const std::string file = files.path() + "/report.txt";
    std::ofstream(file) << "twelve bytes";

    auto upload = makeTransfer(true, 0, "report.txt", {"file://" + file});
    upload->fileID.reset();
    auto session = KXFileTransferSession::createSessionWithTransfer(upload);
    ASSERT_TRUE(std::dynamic_pointer_cast<KXFileTransferOfflineSession>(session));
    EXPECT_EQ(session->status(), 1);
    EXPECT_TRUE(upload->fileID.has_value());
    EXPECT_GT(upload->filePacketSize, 0u);

    // An upload of several items, one of them gone, gets no session.
    auto gone = makeTransfer(true, 0, "report.txt", {"file://" + file, "file://" + files.path() + "/gone.txt"});
    EXPECT_FALSE(KXFileTransferSession::createSessionWithTransfer(gone));

    // A download is placed in the download folder under a safe name.
    center->setDownloadDir(files.path() + "/Downloads");
    auto download = makeTransfer(false, 12, "../../escape.txt");
    auto offered = KXFileTransferSession::createSessionWithTransfer(download);
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->status(), 1);
    EXPECT_EQ(std::filesystem::path(download->filePath.value_or("")).parent_path(),
              std::filesystem::path(files.path() + "/Downloads"));
    EXPECT_EQ(download->fileName, "escape.txt");
    EXPECT_EQ(KXFileTransferEngineSessions::partialRecordPath(*center),
              center->currentUserCacheDirectoryPath().value_or("?") + "/partialdownloads.text");
}

}  // namespace
