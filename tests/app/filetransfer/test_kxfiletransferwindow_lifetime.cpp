// The transfer window's rows as they come and go, in virtual time: a new
// transfer is shown even when the recent list was, a transfer of no bytes
// finishes, and a session (with its work) lives no longer than its row.
#include <QAbstractItemModelTester>

#include "app/common/kxnotificationobjects.h"
#include "app/filetransfer/kxfiletransferwindowcontroller_model.h"
#include "tests/app/filetransfer/kxtransferwindowtestsupport.h"

namespace {

using namespace kxtransfertest;

TEST_F(TransferWindowTest, ATransferArrivingWhileTheRecentListIsShownBringsTheCurrentListBack) {
    makeController();
    QAbstractItemModelTester tester(&controller->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    const ScriptedSession done = makeSession(makeTransfer(false, 10, "done.txt"));
    list(done);
    controller->mainAction(0);
    done.progress(10);
    done.completed();
    loop.runPending();
    controller->showRecent();
    ASSERT_TRUE(controller->isRecent());
    ASSERT_EQ(controller->model().rowCount(), 1);

    for (const char* name : {"first.txt", "second.txt"}) {
        SCOPED_TRACE(name);
        const ScriptedSession offer = makeSession(makeTransfer(false, 10, name));
        const int shownBefore = window.shows;
        controller->startFiletransfer(offer.session);
        // At once the table holds the current list with the offer on top.
        EXPECT_FALSE(controller->isRecent());
        ASSERT_EQ(controller->model().rowCount(), static_cast<int>(controller->files().size()));
        EXPECT_EQ(controller->model().data(controller->model().index(0, 0)).toString().toStdString(), name);
        EXPECT_EQ(window.toolbarCurrent.back(), true);
        EXPECT_EQ(window.selectedItems.back(), "currentTransfer");
        loop.advance(5s);
        EXPECT_EQ(window.shows, shownBefore + 1);
        EXPECT_EQ(rowStatus(0), KXFileTransferRecord::kReady);
        EXPECT_EQ(offer.log->starts, 0);
    }
    // The recent list kept its row.
    controller->showRecent();
    EXPECT_EQ(controller->model().rowCount(), 1);
}

// Nothing to move, so the completion is the only report: it finishes the
// row, once, with its notification.
TEST_F(TransferWindowTest, ATransferOfNoBytesEndsFinishedAtItsOnlyReport) {
    for (const bool upload : {false, true}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        posted.clear();
        makeController();
        const ScriptedSession empty = makeSession(makeTransfer(upload, 0, "empty.txt"));
        std::vector<std::uint64_t> counts;
        empty.session->addObserver([&](KXFileTransferSession::Key key, std::uint64_t value) {
            if (key == KXFileTransferSession::Key::TotalBytes) counts.push_back(value);
        });
        list(empty);
        if (upload)
            loop.advance(500ms);
        else
            controller->mainAction(0);
        loop.runPending();
        ASSERT_EQ(rowStatus(0), KXFileTransferRecord::kTransferring);
        empty.completed();
        loop.runPending();
        EXPECT_EQ(counts, std::vector<std::uint64_t>{0});
        EXPECT_EQ(rowStatus(0), KXFileTransferRecord::kFinished);
        EXPECT_EQ(posted,
                  std::vector<std::string>{upload ? "uploadFinishedNotification" : "downloadFinishedNotification"});
        EXPECT_EQ(controller->recentFiles().size(), 1u);
        controller.reset();
        center->setFileTransferList({});
        center->setFileTransferSessionList({});
        center->setFileTransferRecentList({});
    }
}

// Every way a row leaves the current list lets its session go, and an ended
// session lets go of its work at once, while its row still stands.
TEST_F(TransferWindowTest, ASessionLivesAsLongAsItsRowAndItsWorkNoLongerThanTheTransfer) {
    struct Case {
        const char* name;
        bool upload;
        // Brings the listed row 0 to its end, or leaves it waiting.
        std::function<void(const ScriptedSession&)> end;
        // Takes the row out of the current list.
        std::function<void()> remove;
    };
    const Case cases[] = {
        {"finished, then the recent list shown", false,
         [&](const ScriptedSession& made) {
             controller->mainAction(0);
             made.progress(10);
             made.completed();
         },
         [&] { controller->showRecent(); }},
        {"failed, then the list cleared", true, [&](const ScriptedSession& made) { made.failed(); },
         [&] {
             controller->removeAllList();
             loop.advance(1500ms);
         }},
        {"cancelled on its button, then the recent list shown", true,
         [&](const ScriptedSession&) {
             // A click of its own, not the rest of a double click.
             loop.advance(KXFiletransferWindowController::kDoubleClickInterval);
             controller->mainAction(0);
         },
         [&] { controller->showRecent(); }},
        {"declined offer, then the list cleared", false,
         [&](const ScriptedSession&) { controller->showFileInFinder(0); },
         [&] {
             controller->removeAllList();
             loop.advance(1500ms);
         }},
        {"running, stopped by the list's clearing", true, [&](const ScriptedSession&) { controller->removeAllList(); },
         [&] { loop.advance(1500ms); }},
        {"ready offer removed from the list", false, [](const ScriptedSession&) {},
         [&] {
             controller->rightMouseUp(0);
             controller->removeFromeList();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeController();
        ScriptedSession made = makeSession(makeTransfer(c.upload, 10, "a.txt"));
        const std::weak_ptr<KXFileTransferSession> weak = made.session;
        list(made);
        made.session.reset();  // the window's alone now
        if (c.upload) loop.advance(500ms);
        c.end(made);
        loop.runPending();
        const auto session = std::dynamic_pointer_cast<KXFileTransferOfflineSession>(weak.lock());
        ASSERT_TRUE(session);
        const bool ended = session->isEnded();
        EXPECT_EQ(session->holdsWork(), !ended);
        EXPECT_EQ(made.log->destroyed, ended);
        ASSERT_EQ(controller->files().size(), 1u);  // the row stands until it is moved out
        c.remove();
        loop.runPending();
        EXPECT_TRUE(controller->files().empty());
        EXPECT_TRUE(controller->sessionArray().empty());
        EXPECT_FALSE(session.use_count() > 1) << "still held by " << session.use_count() - 1;
        EXPECT_EQ(controller->startedSessions().size(), 1u);  // remembered, not kept
        controller.reset();
        center->setFileTransferRecentList({});
    }
}

// The work reports from its own call stack: letting it go waits for the
// next turn, and whatever it still reports reaches an ended session.
TEST_F(TransferWindowTest, AWorkThatReportsItsEndIsLetGoOnlyAfterItsReportReturned) {
    makeController();
    ScriptedSession made = makeSession(makeTransfer(false, 10, "a.txt"));
    list(made);
    controller->mainAction(0);
    made.completed();
    EXPECT_FALSE(made.log->destroyed);
    EXPECT_TRUE(made.session->holdsWork());
    loop.runPending();
    EXPECT_TRUE(made.log->destroyed);
    // Late reports of the gone work change nothing.
    made.progress(3);
    made.failed();
    loop.runPending();
    EXPECT_EQ(made.session->status(), KXFileTransferOfflineSession::kComplete);
    EXPECT_EQ(made.session->totalBytes(), 10u);
    EXPECT_EQ(rowStatus(0), KXFileTransferRecord::kFinished);
    EXPECT_EQ(posted, std::vector<std::string>{"downloadFinishedNotification"});
}

}  // namespace
