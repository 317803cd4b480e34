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

// One observer call: value is a status or a byte count depending on key, and speed is what the
// session returned during the call. The defaulted equality lets a whole run of reports be compared
// at once, so order, count and content are checked together.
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
        // The speed is read inside the callback, not afterwards. A session that reported a count
        // before storing its new speed would show here with the previous text, such as 100 beside
        // an empty string. No speed yet is recorded as "".
        reports.push_back({key, value, made.session->speed().value_or("")});
    });
    EXPECT_EQ(made.session->status(), 1);
    EXPECT_FALSE(made.session->speed());
    made.session->start();
    made.progress(100, "1 KB/s");
    // Equal counts must not be folded into one report, because the speed beside them has changed
    // and observers learn of it only through this call.
    made.progress(100, "2 KB/s");  // the same count is reported again
    made.progress(300, "3 KB/s");
    made.completed();
    using Key = KXFileTransferSession::Key;
    // The count already stood at 300 when completion came, so completion adds only the status
    // report and no second TotalBytes entry.
    EXPECT_EQ(reports, (std::vector<Report>{{Key::Status, 2, ""},
                                            {Key::TotalBytes, 100, "1 KB/s"},
                                            {Key::TotalBytes, 100, "2 KB/s"},
                                            {Key::TotalBytes, 300, "3 KB/s"},
                                            {Key::Status, 3, "3 KB/s"}}));
    made.session->removeObserver(token);
    // This cancel comes after the end, so two things are checked: the removed observer hears
    // nothing, and the status stays 3 instead of turning to 5.
    made.session->cancel();
    EXPECT_EQ(reports.size(), 5u);
    EXPECT_EQ(made.session->status(), 3);
}

// Progress stops one byte short, at 299 of 300, so the final 300 can only come from the completion
// itself.
TEST(KXFileTransferSessionTest, CompletionBringsTheCountToThePacketSize) {
    const ScriptedSession made = makeSession(makeTransfer(false, 300, "a.txt"));
    made.session->start();
    made.progress(299);
    made.completed();
    EXPECT_EQ(made.session->totalBytes(), 300u);
    EXPECT_EQ(made.session->status(), KXFileTransferOfflineSession::kComplete);
}

// Statuses run 1 ready, 2 transferring, 3 complete, 4 failed, 5 cancelled. Whichever of the last
// three is reached first must survive every later call or report.
TEST(KXFileTransferSessionTest, FinalStatesStandAndCancelWorksBeforeAStart) {
    struct Case {
        const char* name;
        std::function<void(const ScriptedSession&)> steps;
        std::int32_t status;
        // How often the session cancelled its work. It is 1 only where a cancel met a running
        // transfer; before a start or after an end there is nothing to stop, so it stays 0.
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
             // Work may still report after being cancelled. Neither a late failure nor a late
             // completion may replace the 5 already set.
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
        // An upper bound, not an exact count, because the table mixes sessions that were started
        // with ones cancelled before any start.
        EXPECT_LE(made.log->starts, 1);
    }
}

TEST(KXFileTransferSessionTest, ADestroyedSessionStopsItsWorkAndIgnoresLateReports) {
    // The log is shared with the scripted work, so its counts can still be read once the session
    // and its work are gone.
    auto log = std::make_shared<ScriptedWork::Log>();
    KXFileTransferWork::Reports reports;
    {
        KXFileTransferOfflineSession session(makeTransfer(true, 10, "a.txt"), std::make_unique<ScriptedWork>(log));
        session.start();
        // The callbacks are copied out while the session lives, to be called after its end. They
        // must therefore cope with a session that no longer exists.
        reports = log->reports;
    }
    EXPECT_EQ(log->cancels, 1);
    reports.progress(5, "x");  // nobody left: nothing happens
    reports.failed(KXTransferFailure::of(KXTransferFailure::Kind::Other, "late"));
}

// The manager is one object for the whole process, so the counts below hold only if it starts
// empty, and the test empties it again before it ends.
TEST(KXFileTransferSessionTest, TheManagerStartsWhatIsAddedAndCancelsWhatIsRemoved) {
    auto& manager = KXFileTransferSessionManager::defaultSessionManager();
    EXPECT_EQ(&manager, &KXFileTransferSessionManager::defaultSessionManager());
    const ScriptedSession made = makeSession(makeTransfer(false, 10, "a.txt"));
    const ScriptedSession other = makeSession(makeTransfer(false, 10, "b.txt"));
    manager.addSession(nullptr);
    manager.removeSession(other.session);  // never added: nothing
    // Still ready: removing a session the manager does not hold must not cancel it, though
    // removing a held one does.
    EXPECT_EQ(other.session->status(), 1);
    manager.addSession(made.session);
    // Adding the same session twice gives one start and one entry, so the single removal below
    // brings the count to 0.
    manager.addSession(made.session);
    EXPECT_EQ(made.log->starts, 1);
    EXPECT_EQ(manager.sessionCount(), 1u);
    manager.removeSession(made.session);
    EXPECT_EQ(made.session->status(), 5);
    EXPECT_EQ(manager.sessionCount(), 0u);
}

// The name is the first item's last path component with percent escapes decoded:
// "report%20final.pdf" becomes "report final.pdf". A trailing slash or a localhost host makes no
// difference, a bare path works too, and the root, having no component, is named "/".
TEST(KXFileTransferSessionTest, AnUploadSessionOfChosenFilesIsAPlainOneNamedAfterTheFirstItem) {
    const struct {
        std::vector<std::string> files;
        std::string name;
    } cases[] = {
        {{"file:///home/alice/report%20final.pdf", "file:///home/alice/notes.txt"}, "report final.pdf"},
        {{"file:///home/alice/Project/"}, "Project"},
        {{"file://localhost/home/alice/a.bin"}, "a.bin"},
        {{"/home/alice/plain.txt"}, "plain.txt"},
        {{"file:///"}, "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files.front());
        const std::shared_ptr<KXFileTransferSession> session =
            KXFileTransferOfflineSession::createUploadSessionWithFiles(c.files);
        ASSERT_TRUE(session);
        const std::shared_ptr<KXFileTransfer>& transfer = session->fileTransfer();
        ASSERT_TRUE(transfer);
        EXPECT_EQ(transfer->fileName, c.name);
        // The list itself is kept as given, still escaped; only the name is decoded.
        EXPECT_EQ(transfer->files, c.files);
        EXPECT_TRUE(transfer->isUpload);
        // No identity formed, nothing counted.
        EXPECT_FALSE(transfer->fileID);
        EXPECT_EQ(transfer->filePacketSize, 0u);
        EXPECT_FALSE(transfer->filePath);
        EXPECT_EQ(session->status(), 0);
        EXPECT_FALSE(session->speed());
        // The plain session: it moves nothing, so starting it changes nothing.
        EXPECT_FALSE(std::dynamic_pointer_cast<KXFileTransferOfflineSession>(session));
        session->start();
        EXPECT_EQ(session->status(), 0);
    }
    // With no first item to name it after, no session is made.
    EXPECT_FALSE(KXFileTransferOfflineSession::createUploadSessionWithFiles({}));
}

// What handleUploadfileFailed does to a session in each state: the count
// and status its observers see, the work's cancels, and the notice on the
// process's centre with the object given.
class KXUploadfileFailedTest : public ::testing::Test {
protected:
    KXUploadfileFailedTest() {
        // The observer captures this fixture while the centre belongs to the process, so the
        // destructor has to remove it or a later notice would reach a dead object.
        token = platform::observe<KXUploadfileFailed>(platform::NotificationCenter::defaultCenter(),
                                                      [this](const KXUploadfileFailed& notice) {
                                                          events.push_back("notice");
                                                          objects.push_back(notice.object);
                                                      });
    }
    ~KXUploadfileFailedTest() override { platform::NotificationCenter::defaultCenter().removeObserver(token); }

    // Records each report of the session as "count N" or "status N".
    void watch(const ScriptedSession& made) {
        // The observer's token is dropped, so it stays for the session's life. Call this after the
        // set-up steps, or their own reports land in events too.
        made.session->addObserver([this](KXFileTransferSession::Key key, std::uint64_t value) {
            events.push_back((key == KXFileTransferSession::Key::Status ? "status " : "count ") +
                             std::to_string(value));
        });
    }

    platform::TestMainLoop loop;
    // Declared after loop because it refers to it; members are destroyed in reverse, so the scope
    // ends first.
    platform::TestMainLoop::Scope scope{loop, true};
    platform::NotificationCenter::ObserverToken token = 0;
    std::vector<std::string> events;
    std::vector<platform::ObjectRef> objects;
};

TEST_F(KXUploadfileFailedTest, ARunningUploadStopsItsRequestsAtOnceAndEndsFailedAfterTheNotice) {
    const ScriptedSession made = makeSession(makeTransfer(true, 300, "a.txt"));
    made.session->start();
    made.progress(120);
    watch(made);
    const auto said = std::make_shared<platform::Object>();
    made.session->handleUploadfileFailed(said);
    // At once: the requests stop; the rest waits for the main loop's turn.
    EXPECT_EQ(made.log->cancels, 1);
    // Nothing has been reported yet, although the work is already cancelled. Observers hear of the
    // failure only from the main loop.
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(made.session->status(), KXFileTransferOfflineSession::kTransferring);
    loop.runPending();
    EXPECT_EQ(events, (std::vector<std::string>{"count 0", "notice", "status 4"}));
    ASSERT_EQ(objects.size(), 1u);
    // The very object passed in travels with the notice.
    EXPECT_EQ(objects[0], said);
    EXPECT_EQ(made.session->status(), KXFileTransferOfflineSession::kFailed);
    EXPECT_TRUE(made.session->error());
    // The work goes with the failure, and a late report of it reaches no one.
    loop.runPending();
    EXPECT_FALSE(made.session->holdsWork());
    EXPECT_TRUE(made.log->destroyed);
    made.progress(300);
    EXPECT_EQ(made.session->totalBytes(), 0u);
    EXPECT_EQ(events.size(), 3u);
}

// The notice is posted in every case. The count drops to 0 only if the session has not ended by
// the turn, and an ended one keeps count and status: 300 when complete, 50 when it failed or was
// cancelled midway.
TEST_F(KXUploadfileFailedTest, OnlyARunningUploadHasRequestsToStopAndAnEndedSessionKeepsItsEnd) {
    enum class State { NotStarted, Running, Complete, Failed };
    struct Case {
        const char* name;
        bool upload;
        State state;
        bool cancelBeforeTheTurn;
        std::vector<std::string> events;
        int cancels;
        std::int32_t status;
        std::uint64_t count;
    };
    using Session = KXFileTransferOfflineSession;
    const Case cases[] = {
        {"an upload not started", true, State::NotStarted, false, {"count 0", "notice"}, 0, Session::kReady, 0},
        {"a running download", false, State::Running, false, {"count 0", "notice"}, 0, Session::kTransferring, 0},
        {"a complete upload", true, State::Complete, false, {"notice"}, 0, Session::kComplete, 300},
        {"an upload that had failed", true, State::Failed, false, {"notice"}, 0, Session::kFailed, 50},
        {"cancelled before the turn", true, State::Running, true, {"status 5", "notice"}, 1, Session::kCancelled, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        const ScriptedSession made = makeSession(makeTransfer(c.upload, 300, "a.txt"));
        if (c.state != State::NotStarted) {
            made.session->start();
            made.progress(50);
        }
        if (c.state == State::Complete) made.completed();
        if (c.state == State::Failed) made.failed();
        watch(made);
        made.session->handleUploadfileFailed(nullptr);
        // The requests were already stopped by the call above, so this cancel only sets the
        // status. The work's cancels stay at 1, and "status 5" precedes the notice because it is
        // reported at once.
        if (c.cancelBeforeTheTurn) made.session->cancel();
        // Run within each case; a notice left pending would be counted among the next case's
        // events.
        loop.runPending();
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(made.log->cancels, c.cancels);
        EXPECT_EQ(made.session->status(), c.status);
        EXPECT_EQ(made.session->totalBytes(), c.count);
    }
}

TEST_F(KXUploadfileFailedTest, TheNoticeIsPostedAlsoWhenTheSessionWentBeforeTheTurn) {
    auto log = std::make_shared<ScriptedWork::Log>();
    {
        auto session = std::make_shared<KXFileTransferOfflineSession>(makeTransfer(true, 10, "a.txt"),
                                                                      std::make_unique<ScriptedWork>(log));
        session->start();
        session->handleUploadfileFailed(nullptr);
    }
    loop.runPending();
    EXPECT_EQ(events, std::vector<std::string>{"notice"});
    // The failure had already cancelled the work, so destroying the session does not cancel it a
    // second time.
    EXPECT_EQ(log->cancels, 1);
}

class KXFileTransferEngineSessionsTest : public TransferWindowTest {
protected:
    // The factory is static. Without this reset, a maker built on this test's centre and
    // configuration would stay installed for later tests.
    ~KXFileTransferEngineSessionsTest() override { KXFileTransferOfflineSession::installFactory(nullptr); }
};

TEST_F(KXFileTransferEngineSessionsTest, TheClientsSessionsFormUploadsAndPlaceDownloads) {
    GlobalConfig config;
    KXClientConfig clientConfig(config);
    KXFileTransferOfflineSession::installFactory(KXFileTransferEngineSessions::workMaker(*center, clientConfig));
    TempFolder files("kx-transfer-files");
    const std::string file = files.path() + "/report.txt";
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // session looks at the file.
    std::ofstream(file) << "twelve bytes";

    auto upload = makeTransfer(true, 0, "report.txt", {"file://" + file});
    // Cleared first, so that an identity found afterwards must have been formed while the session
    // was made.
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
    // The session writes the path back into the transfer. Comparing its parent shows that the
    // "../../" did not lead out of the folder, and a missing path fails the comparison instead of
    // throwing.
    EXPECT_EQ(std::filesystem::path(download->filePath.value_or("")).parent_path(),
              std::filesystem::path(files.path() + "/Downloads"));
    EXPECT_EQ(download->fileName, "escape.txt");
    EXPECT_EQ(KXFileTransferEngineSessions::partialRecordPath(*center),
              center->currentUserCacheDirectoryPath().value_or("?") + "/partialdownloads.text");
}

}  // namespace
