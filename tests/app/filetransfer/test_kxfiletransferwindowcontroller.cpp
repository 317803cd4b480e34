// The transfer window's controller in virtual time: listing and starting,
// progress into rows, the seven notifications, the first final state, a
// failed download that says why and goes on, removals, the menus, stopping
// everything for the quit and for going offline, and the lists across a
// restart.
#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "app/common/kxformat.h"
#include "app/common/kxnotificationobjects.h"
#include "app/common/kxtext.h"
#include "app/filetransfer/kxfiletransfercellview.h"
#include "app/filetransfer/kxfiletransfernotices.h"
#include "app/filetransfer/kxfiletransferwindowcontroller_model.h"
#include "platform/notice.h"
#include "tests/app/filetransfer/kxtransferwindowtestsupport.h"

namespace {

using namespace kxtransfertest;

TEST_F(TransferWindowTest, AnUploadIsListedReadyAndStartsHalfASecondAfterTheWindowShows) {
    makeController(false);
    QAbstractItemModelTester tester(&controller->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    const ScriptedSession upload = makeSession(makeTransfer(true, 1000, "a.txt"));
    controller->startFiletransfer(upload.session);
    ASSERT_EQ(controller->files().size(), 1u);
    ASSERT_EQ(controller->sessionArray().size(), 1u);
    EXPECT_EQ(rowStatus(0), KXFileTransferRecord::kReady);
    EXPECT_EQ(controller->model().rowCount(), 1);
    EXPECT_EQ(window.selectedItems, std::vector<std::string>{"currentTransfer"});
    EXPECT_EQ(window.shows, 0);  // on a later turn
    loop.runPending();
    EXPECT_EQ(window.shows, 1);
    EXPECT_TRUE(controller->isWindowLoaded());
    loop.advance(499ms);
    EXPECT_EQ(upload.log->starts, 0);
    loop.advance(1ms);
    EXPECT_EQ(upload.log->starts, 1);
    EXPECT_EQ(rowStatus(0), KXFileTransferRecord::kTransferring);
    EXPECT_EQ(upload.session->status(), 2);
    // A second start does nothing.
    upload.session->start();
    EXPECT_EQ(upload.log->starts, 1);
}

TEST_F(TransferWindowTest, ProgressFillsTheRowAndTheLastByteFinishesItOnce) {
    makeController();
    QAbstractItemModelTester tester(&controller->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    const ScriptedSession upload = makeSession(makeTransfer(true, 1000, "a.txt"));
    list(upload);
    loop.advance(500ms);
    upload.progress(400, "1.2 KB/s");
    loop.runPending();
    EXPECT_EQ(KXFileTransferRecord::completed(controller->files()[0]), 400u);
    EXPECT_EQ(KXFileTransferRecord::speed(controller->files()[0]), "1.2 KB/s");
    EXPECT_EQ(rowStatus(0), KXFileTransferRecord::kTransferring);
    upload.progress(1000);
    upload.completed();
    loop.runPending();
    EXPECT_EQ(rowStatus(0), KXFileTransferRecord::kFinished);
    EXPECT_EQ(upload.session->status(), KXFileTransferOfflineSession::kComplete);
    ASSERT_EQ(posted, std::vector<std::string>{"uploadFinishedNotification"});
    EXPECT_EQ(postedObjects[0], upload.session->fileTransfer());
    ASSERT_EQ(controller->recentFiles().size(), 1u);
    EXPECT_EQ(KXFileTransferRecord::status(controller->recentFiles()[0]), KXFileTransferRecord::kFinished);
    // The same count again changes nothing further.
    upload.progress(1000);
    loop.runPending();
    EXPECT_EQ(posted.size(), 1u);
    EXPECT_EQ(controller->recentFiles().size(), 1u);
}

// A complete transfer is no longer running: going offline, quitting or
// clearing the list does not turn it into a cancelled one.
TEST_F(TransferWindowTest, AFinishedTransferStaysFinishedWhenEverythingIsStopped) {
    makeController();
    const ScriptedSession upload = makeSession(makeTransfer(true, 1000, "a.txt"));
    list(upload);
    loop.advance(500ms);
    upload.progress(1000);
    upload.completed();
    loop.runPending();
    ASSERT_EQ(posted, std::vector<std::string>{"uploadFinishedNotification"});

    const struct {
        const char* name;
        std::function<void()> stop;
    } stops[] = {
        {"offline", [&] { platform::post(notes, KXCancelAllFileTransfers{false}); }},
        {"quit", [&] { platform::post(notes, KXCancelAllFileTransfers{true}); }},
        {"cancel", [&] { upload.session->cancel(); }},
        {"removeAllList", [&] { controller->removeAllList(); }},
    };
    for (const auto& stop : stops) {
        SCOPED_TRACE(stop.name);
        stop.stop();
        loop.runPending();
        EXPECT_EQ(upload.session->status(), KXFileTransferOfflineSession::kComplete);
        EXPECT_EQ(upload.log->cancels, 0);
        EXPECT_EQ(controller->recentFiles().size(), 1u);
        EXPECT_EQ(KXFileTransferRecord::status(controller->recentFiles()[0]), KXFileTransferRecord::kFinished);
    }
    loop.advance(3s);
    EXPECT_EQ(posted, (std::vector<std::string>{"uploadFinishedNotification", "stopAllTransferFinished"}));
}

TEST_F(TransferWindowTest, AReportRepaintsOnlyItsOwnRow) {
    makeController();
    const ScriptedSession lower = makeSession(makeTransfer(true, 1000, "lower.txt"));
    const ScriptedSession upper = makeSession(makeTransfer(true, 1000, "upper.txt"));
    list(lower);
    list(upper);
    loop.advance(500ms);
    QSignalSpy changed(&controller->model(), &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&controller->model(), &QAbstractItemModel::modelReset);
    lower.progress(10);
    loop.runPending();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 1);
    EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), 1);
    EXPECT_EQ(reset.count(), 0);
}

TEST_F(TransferWindowTest, TheFirstFinalStateOfASessionAndOfARowStands) {
    makeController();
    const ScriptedSession download = makeSession(makeTransfer(false, 1000, "b.txt"));
    list(download);
    controller->mainAction(0);
    loop.runPending();
    download.failed();
    download.session->cancel();  // a failed transfer is not cancelled afterwards
    download.completed();
    loop.runPending();
    EXPECT_EQ(download.session->status(), KXFileTransferOfflineSession::kFailed);
    EXPECT_EQ(rowStatus(0), KXFileTransferRecord::kFailed);
    EXPECT_EQ(posted, std::vector<std::string>{"downloadErrorNotification"});
    EXPECT_EQ(controller->recentFiles().size(), 1u);

    // A cancelled one does not fail later, and its late progress is dropped.
    const ScriptedSession upload = makeSession(makeTransfer(true, 1000, "c.txt"));
    list(upload);
    loop.advance(500ms);
    upload.session->cancel();
    upload.failed();
    upload.progress(1000);
    loop.runPending();
    EXPECT_EQ(upload.session->status(), KXFileTransferOfflineSession::kCancelled);
    EXPECT_EQ(rowStatus(0), KXFileTransferRecord::kCancelled);
    EXPECT_EQ(KXFileTransferRecord::completed(controller->files()[0]), 0u);
    EXPECT_EQ(posted, (std::vector<std::string>{"downloadErrorNotification", "uploadCancelNotification"}));
    EXPECT_EQ(controller->recentFiles().size(), 2u);
}

// A failed download names its reason and stays in the current list, its
// work kept; its button goes on with it (the failure leaves the recent
// list), and it may end once more. A failed upload, whose work cannot go
// on, keeps the rules of an ended row.
TEST_F(TransferWindowTest, AFailedDownloadSaysWhyStaysListedAndItsButtonGoesOn) {
    makeController();
    QAbstractItemModelTester tester(&controller->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    ScriptedSession download = makeSession(makeTransfer(false, 1000, "big.bin"));
    download.log->retryable = true;
    const ScriptedSession upload = makeSession(makeTransfer(true, 1000, "sent.bin"));
    list(download);
    list(upload);  // row 0
    loop.advance(500ms);
    controller->mainAction(1);
    download.progress(400);
    download.failed(KXTransferFailure::Kind::NoSpace, "No space left on device");
    upload.failed(KXTransferFailure::Kind::ConnectionLost);
    loop.runPending();
    ASSERT_EQ(rowStatus(1), KXFileTransferRecord::kFailed);
    const platform::Value& failedRow = controller->files()[1];
    EXPECT_EQ(KXFileTransferRecord::reasonText(failedRow), kxText("download failed no space"));
    EXPECT_EQ(KXFileTransferRecord::completed(failedRow), 400u);
    EXPECT_TRUE(download.session->holdsWork());
    EXPECT_FALSE(upload.session->holdsWork());
    // Uploads name no reason (yet).
    EXPECT_EQ(KXFileTransferRecord::reasonText(controller->files()[0]), "");
    ASSERT_EQ(controller->recentFiles().size(), 2u);
    EXPECT_EQ(posted, (std::vector<std::string>{"downloadErrorNotification", "uploadErrorNotification"}));

    // A look at the recent list takes the failed upload out, not the download.
    controller->showRecent();
    EXPECT_EQ(KXFileTransferRecord::reasonText(controller->recentFiles()[1]), kxText("download failed no space"));
    controller->showCurrent();
    ASSERT_EQ(controller->files().size(), 1u);
    ASSERT_EQ(controller->sessionArray()[0], download.session);
    controller->rightMouseUp(0);
    ASSERT_FALSE(window.menus.empty());
    EXPECT_TRUE(window.menus.back().removeFromeList);
    EXPECT_FALSE(window.menus.back().stop);

    // The button goes on with it.
    controller->mainAction(0);
    loop.runPending();
    EXPECT_EQ(download.log->retries, 1);
    EXPECT_EQ(download.session->status(), KXFileTransferOfflineSession::kTransferring);
    EXPECT_EQ(rowStatus(0), KXFileTransferRecord::kTransferring);
    EXPECT_EQ(KXFileTransferRecord::reasonText(controller->files()[0]), "");
    ASSERT_EQ(controller->recentFiles().size(), 1u);
    EXPECT_EQ(KXFileTransferRecord::name(controller->recentFiles()[0]), "sent.bin");
    // Running again, its button stops it no longer retries.
    controller->rightMouseUp(0);
    EXPECT_TRUE(window.menus.back().stop);
    download.progress(1000);
    download.completed();
    loop.runPending();
    EXPECT_EQ(rowStatus(0), KXFileTransferRecord::kFinished);
    EXPECT_EQ(posted, (std::vector<std::string>{"downloadErrorNotification", "uploadErrorNotification",
                                                "downloadFinishedNotification"}));
    ASSERT_EQ(controller->recentFiles().size(), 2u);
    EXPECT_EQ(KXFileTransferRecord::status(controller->recentFiles()[0]), KXFileTransferRecord::kFinished);
    controller->mainAction(0);
    EXPECT_EQ(download.log->retries, 1);

    // Failed again, then the list cleared: it goes with the other ended rows.
    ScriptedSession again = makeSession(makeTransfer(false, 1000, "again.bin"));
    again.log->retryable = true;
    list(again);
    controller->mainAction(0);
    again.failed(KXTransferFailure::Kind::Refused, "503");
    loop.runPending();
    EXPECT_EQ(KXFileTransferRecord::reasonText(controller->files()[0]),
              KXFormat::format(kxText("download failed refused %@"), {"503"}));
    controller->removeAllList();
    loop.advance(1500ms);
    EXPECT_TRUE(controller->files().empty());
    EXPECT_TRUE(controller->sessionArray().empty());
}

// A failed upload's line showed a "cancel" button that did nothing. A line
// offers the action button after its transfer ended only where the button
// acts, as the retry of a failed download whose session can go on; a failed
// upload's finder button shows the file that was being sent.
TEST_F(TransferWindowTest, AFailedRowOffersOnlyTheButtonsThatAct) {
    makeController();
    ScriptedSession goesOn = makeSession(makeTransfer(false, 1000, "goes-on.bin"));
    goesOn.log->retryable = true;
    const ScriptedSession stuck = makeSession(makeTransfer(false, 1000, "stuck.bin"));
    const ScriptedSession upload = makeSession(makeTransfer(true, 1000, "sent.bin"));
    list(goesOn);
    list(stuck);
    list(upload);  // rows: 0 sent.bin, 1 stuck.bin, 2 goes-on.bin
    loop.advance(500ms);
    controller->mainAction(1);
    controller->mainAction(2);
    upload.progress(300);
    stuck.progress(200);
    goesOn.progress(400);
    upload.failed(KXTransferFailure::Kind::ConnectionLost);
    stuck.failed(KXTransferFailure::Kind::ConnectionLost);
    goesOn.failed(KXTransferFailure::Kind::ConnectionLost);
    loop.runPending();
    const struct {
        const char* name;
        bool retry;
        bool finder;
    } shown[] = {{"sent.bin", false, true}, {"stuck.bin", false, false}, {"goes-on.bin", true, false}};
    for (std::size_t i = 0; i < std::size(shown); ++i) {
        SCOPED_TRACE(shown[i].name);
        ASSERT_EQ(KXFileTransferRecord::name(controller->files()[i]), shown[i].name);
        EXPECT_EQ(rowStatus(i), KXFileTransferRecord::kFailed);
        EXPECT_EQ(controller->offersRetry(static_cast<std::int64_t>(i)), shown[i].retry);
        const auto content = KXFileTransferCellView::setContent(controller->files()[i],
                                                                controller->offersRetry(static_cast<std::int64_t>(i)));
        EXPECT_EQ(content.actionVisible, shown[i].retry);
        EXPECT_EQ(content.finderVisible, shown[i].finder);
    }
    // What is offered acts: the failed upload's file is shown, the download
    // that can go on goes on. What is not offered would have done nothing.
    controller->showFileInFinder(0);
    EXPECT_EQ(revealed, std::vector<std::string>{"/tmp/kx-transfer-test/sent.bin"});
    controller->mainAction(2);
    EXPECT_EQ(goesOn.log->retries, 1);
    EXPECT_EQ(rowStatus(2), KXFileTransferRecord::kTransferring);
    controller->mainAction(0);
    controller->mainAction(1);
    EXPECT_EQ(upload.log->starts, 1);
    EXPECT_EQ(upload.log->cancels, 0);
    EXPECT_EQ(stuck.log->retries, 0);
    EXPECT_EQ(rowStatus(0), KXFileTransferRecord::kFailed);
    EXPECT_EQ(rowStatus(1), KXFileTransferRecord::kFailed);
    // The recent list's rows have no session to go on with.
    controller->showRecent();
    ASSERT_FALSE(controller->recentFiles().empty());
    for (std::size_t i = 0; i < controller->recentFiles().size(); ++i)
        EXPECT_FALSE(controller->offersRetry(static_cast<std::int64_t>(i)));
    EXPECT_FALSE(controller->offersRetry(-1));
}

TEST_F(TransferWindowTest, AnOfferedDownloadWaitsForTheUserWhoStartsOrDeclinesIt) {
    makeController();
    const ScriptedSession kept = makeSession(makeTransfer(false, 10, "kept.txt"));
    const ScriptedSession declined = makeSession(makeTransfer(false, 10, "declined.txt"));
    list(kept);
    list(declined);  // row 0
    loop.advance(10s);
    EXPECT_EQ(kept.log->starts + declined.log->starts, 0);
    EXPECT_EQ(rowStatus(0), KXFileTransferRecord::kReady);
    EXPECT_EQ(rowStatus(1), KXFileTransferRecord::kReady);

    controller->showFileInFinder(0);  // the finder button of a Ready download declines it
    loop.runPending();
    EXPECT_EQ(declined.session->status(), KXFileTransferOfflineSession::kCancelled);
    EXPECT_EQ(declined.log->starts, 0);
    EXPECT_EQ(rowStatus(0), KXFileTransferRecord::kCancelled);
    EXPECT_EQ(posted, std::vector<std::string>{"downloadCancelNotification"});
    EXPECT_TRUE(revealed.empty());

    controller->mainAction(1);  // the action button starts it
    loop.runPending();
    EXPECT_EQ(kept.log->starts, 1);
    EXPECT_EQ(rowStatus(1), KXFileTransferRecord::kTransferring);
    kept.progress(10);
    kept.completed();
    loop.runPending();
    EXPECT_EQ(rowStatus(1), KXFileTransferRecord::kFinished);
    controller->showFileInFinder(1);  // now it reveals the file
    EXPECT_EQ(revealed, std::vector<std::string>{"/tmp/kx-transfer-test/kept.txt"});
    // The action button of an ended row does nothing; that of a running one cancels.
    controller->mainAction(1);
    EXPECT_EQ(kept.log->starts, 1);
}

// A double click on "download": the first click started the download and
// turned the button into "cancel" under the pointer, the second cancelled
// it, and a cancelled download offers no retry. Within the desktop's
// double-click interval after the button turned, a click on it cancels
// nothing; from then on it cancels, and the menu's "stop" always does.
TEST_F(TransferWindowTest, TheButtonThatJustTurnedToCancelIgnoresTheRestOfADoubleClick) {
    constexpr auto kInterval = 250ms;
    struct Case {
        const char* name;
        bool upload;
        // How the button turned: the user started it (or retried it after
        // a failure), or the window started the upload by itself.
        enum { Started, Retried, StartedByTheWindow } how;
    };
    const Case cases[] = {
        {"download started", false, Case::Started},
        {"download retried", false, Case::Retried},
        {"upload started by the window", true, Case::StartedByTheWindow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeController();
        controller->setDoubleClickInterval([&] { return kInterval; });
        ScriptedSession made = makeSession(makeTransfer(c.upload, 1000, "file.bin"));
        made.log->retryable = true;
        list(made);
        if (c.how == Case::StartedByTheWindow) {
            loop.advance(KXFiletransferWindowController::kUploadStartDelay);
        } else {
            controller->mainAction(0);
        }
        if (c.how == Case::Retried) {
            made.progress(100);
            made.failed(KXTransferFailure::Kind::ConnectionLost);
            loop.runPending();
            ASSERT_EQ(rowStatus(0), KXFileTransferRecord::kFailed);
            loop.advance(kInterval);
            controller->mainAction(0);
            ASSERT_EQ(made.log->retries, 1);
        }
        made.progress(10);
        loop.runPending();
        ASSERT_EQ(made.session->status(), KXFileTransferOfflineSession::kTransferring);
        ASSERT_EQ(KXFileTransferCellView::setContent(controller->files()[0]).actionImage, "cancel");

        // The second click, at once and at the interval's last moment.
        controller->mainAction(0);
        loop.advance(kInterval - 1ms);
        controller->mainAction(0);
        loop.runPending();
        EXPECT_EQ(made.log->cancels, 0);
        EXPECT_EQ(rowStatus(0), KXFileTransferRecord::kTransferring);
        EXPECT_TRUE(posted.empty() || c.how == Case::Retried) << ::testing::PrintToString(posted);

        // A click once the interval passed is one of its own: it cancels.
        loop.advance(1ms);
        controller->mainAction(0);
        loop.runPending();
        EXPECT_EQ(made.log->cancels, 1);
        EXPECT_EQ(rowStatus(0), KXFileTransferRecord::kCancelled);
        posted.clear();
    }

    // The menu's "stop" is no click on the button: it stops at once.
    makeController();
    controller->setDoubleClickInterval([&] { return kInterval; });
    const ScriptedSession download = makeSession(makeTransfer(false, 1000, "stopped.bin"));
    list(download);
    controller->mainAction(0);
    controller->rightMouseUp(0);
    controller->stopTransfer(KXFiletransferWindowController::Sender::MenuItem);
    loop.runPending();
    EXPECT_EQ(download.log->cancels, 1);
    EXPECT_EQ(rowStatus(0), KXFileTransferRecord::kCancelled);
}

TEST_F(TransferWindowTest, AnUploadWhoseItemsAreGoneTurnsFileMissingAndIsNotStarted) {
    makeController();
    TempFolder files("kx-transfer-files");
    const std::string present = files.path() + "/here.txt";
    std::ofstream(present) << "x";
    const ScriptedSession upload = makeSession(
        makeTransfer(true, 10, "here.txt", {"file://" + present, "file://" + files.path() + "/gone%20now.txt"}));
    controller->startFiletransfer(upload.session);
    controller->removeFromeList();  // nothing selected: nothing removed
    EXPECT_EQ(controller->files().size(), 1u);
    // Started by hand before the delayed step (the row's action button).
    controller->mainAction(0);
    loop.runPending();
    EXPECT_EQ(rowStatus(0), KXFileTransferRecord::kFileMissing);
    EXPECT_EQ(upload.session->status(), KXFileTransferOfflineSession::kReady);
    EXPECT_EQ(posted, std::vector<std::string>{"uploadErrorFileNotExistNotification"});
    // The delayed start finds the row ended and leaves the session alone.
    loop.advance(1s);
    EXPECT_EQ(upload.log->starts, 0);
    EXPECT_EQ(KXFileTransferRecord::name(controller->files()[0]), "Multiple Files/here.txt");
}

TEST_F(TransferWindowTest, AnUploadRemovedOrCancelledWithinHalfASecondNeverStarts) {
    makeController();
    const ScriptedSession removed = makeSession(makeTransfer(true, 10, "removed.txt"));
    list(removed);
    controller->rightMouseUp(0);
    ASSERT_EQ(window.menus.size(), 1u);
    EXPECT_TRUE(window.menus[0].removeFromeList);
    controller->removeFromeList();
    EXPECT_TRUE(controller->files().empty());
    EXPECT_TRUE(controller->sessionArray().empty());
    EXPECT_EQ(removed.session->observerCount(), 0u);

    const ScriptedSession cancelled = makeSession(makeTransfer(true, 10, "cancelled.txt"));
    list(cancelled);
    cancelled.session->cancel();
    loop.advance(1s);
    EXPECT_EQ(removed.log->starts, 0);
    EXPECT_EQ(cancelled.log->starts, 0);
    EXPECT_EQ(rowStatus(0), KXFileTransferRecord::kCancelled);
    EXPECT_EQ(posted, std::vector<std::string>{"uploadCancelNotification"});
}

TEST_F(TransferWindowTest, RemoveAllListStopsTheRunningAndClearsEndedRowsAfterOneAndAHalfSeconds) {
    makeController();
    QAbstractItemModelTester tester(&controller->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    const ScriptedSession running = makeSession(makeTransfer(true, 100, "running.txt"));
    const ScriptedSession failed = makeSession(makeTransfer(true, 100, "failed.txt"));
    const ScriptedSession ready = makeSession(makeTransfer(false, 100, "ready.txt"));
    list(running);
    list(failed);
    loop.advance(500ms);
    failed.failed();
    list(ready);
    loop.runPending();
    ASSERT_EQ(controller->files().size(), 3u);

    controller->removeAllList();
    loop.runPending();
    EXPECT_EQ(running.session->status(), KXFileTransferOfflineSession::kCancelled);
    EXPECT_EQ(controller->files().size(), 3u);
    loop.advance(1499ms);
    EXPECT_EQ(controller->files().size(), 3u);
    loop.advance(1ms);
    ASSERT_EQ(controller->files().size(), 1u);
    EXPECT_EQ(controller->sessionArray().size(), 1u);
    EXPECT_EQ(controller->sessionArray()[0], ready.session);
    EXPECT_EQ(controller->recentFiles().size(), 2u);

    // In the recent list it empties the list at once.
    controller->showRecent();
    EXPECT_EQ(window.toolbarCurrent.back(), false);
    EXPECT_EQ(controller->model().rowCount(), 2);
    controller->removeAllList();
    EXPECT_TRUE(controller->recentFiles().empty());
    EXPECT_EQ(controller->model().rowCount(), 0);
    controller->showCurrent();
    EXPECT_EQ(controller->model().rowCount(), 1);
}

TEST_F(TransferWindowTest, EachRowOffersTheMenuItemsItsStateAllows) {
    makeController();
    struct Case {
        const char* name;
        bool upload;
        std::int64_t status;
        bool recent;
        bool open, stop, remove;
    };
    const Case cases[] = {
        {"ready upload", true, 0, false, true, false, true},
        {"running upload", true, 1, false, true, true, false},
        {"finished upload", true, 2, false, true, false, true},
        {"ready download", false, 0, false, false, false, true},
        {"running download", false, 1, false, false, true, false},
        {"finished download", false, 2, false, true, false, true},
        {"failed download", false, 5, false, false, false, true},
        {"recent finished download", false, 2, true, true, false, true},
        {"recent cancelled download", false, 3, true, false, false, true},
        {"recent cancelled upload", true, 3, true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Value row = KXFileTransferRecord::makeRow(*makeTransfer(c.upload, 10, "x.txt"));
        KXFileTransferRecord::setStatus(row, c.status);
        if (c.recent) {
            center->setFileTransferRecentList({row});
            center->setFileTransferList({});
            center->setFileTransferSessionList({});
        } else {
            center->setFileTransferList({row});
            center->setFileTransferSessionList({makeSession(makeTransfer(c.upload, 10, "x.txt")).session});
        }
        // A fresh controller on the lists; ended rows are kept for this table.
        KXFiletransferWindowController::Environment env;
        env.serviceCenter = center.get();
        env.notificationCenter = &notes;
        KXFiletransferWindowController menuController(env);
        menuController.setWindow(&window);
        if (c.recent) menuController.showRecent();
        window.menus.clear();
        menuController.rightMouseUp(0);
        ASSERT_EQ(window.menus.size(), 1u);
        const auto& menu = window.menus[0];
        EXPECT_EQ(menu.menu, c.recent ? KXFiletransferWindow::Menu::Session : KXFiletransferWindow::Menu::Current);
        EXPECT_EQ(menu.open, c.open);
        EXPECT_EQ(menu.showInFinder, c.open);
        EXPECT_EQ(menu.stop, c.stop);
        EXPECT_EQ(menu.removeFromeList, c.remove);
        EXPECT_TRUE(menu.removeAllList);
        // A right click below the rows shows nothing and selects nothing.
        window.menus.clear();
        menuController.rightMouseUp(-1);
        EXPECT_TRUE(window.menus.empty());
        EXPECT_EQ(menuController.selectedRow(), -1);
        menuController.openFile();
        EXPECT_TRUE(opened.empty());
    }
}

TEST_F(TransferWindowTest, StoppingForTheQuitCancelsTheRunningAndReportsTwoSecondsLater) {
    makeController();
    const ScriptedSession running = makeSession(makeTransfer(true, 100, "running.txt"));
    const ScriptedSession waiting = makeSession(makeTransfer(false, 100, "waiting.txt"));
    list(running);
    loop.advance(500ms);
    list(waiting);

    const struct {
        const char* name;
        KXCancelAllFileTransfers notice;
        bool reports;
    } cases[] = {
        {"going offline", KXCancelAllFileTransfers{false}, false},
        {"no flag", KXCancelAllFileTransfers{}, false},
        {"the quit", KXCancelAllFileTransfers{true}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        posted.clear();
        platform::post(notes, c.notice);
        loop.advance(1999ms);
        EXPECT_TRUE(posted.empty() || posted == std::vector<std::string>{"uploadCancelNotification"});
        loop.advance(1ms);
        EXPECT_EQ(posted.size() && posted.back() == "stopAllTransferFinished", c.reports);
    }
    EXPECT_EQ(running.session->status(), KXFileTransferOfflineSession::kCancelled);
    EXPECT_EQ(running.log->cancels, 1);
    EXPECT_EQ(waiting.session->status(), KXFileTransferOfflineSession::kReady);
}

TEST_F(TransferWindowTest, TheCancelRequestIsHeardOnlyOnceTheWindowWasShown) {
    makeController(false);
    EXPECT_EQ(notes.observerCount(), std::size(kNotifications));
    controller->showWindow();
    EXPECT_EQ(notes.observerCount(), std::size(kNotifications) + 1);
    controller.reset();
    EXPECT_EQ(notes.observerCount(), std::size(kNotifications));
}

TEST_F(TransferWindowTest, RowsAndSessionsThatCannotBePairedAreDropped) {
    platform::Value row = KXFileTransferRecord::makeRow(*makeTransfer(true, 10, "x.txt"));
    center->setFileTransferList({row, row});
    center->setFileTransferSessionList({makeSession(makeTransfer(true, 10, "x.txt")).session});
    makeController();
    EXPECT_TRUE(controller->files().empty());
    EXPECT_TRUE(controller->sessionArray().empty());
}

// Quit with the offers waiting and a transfer running, and start again: the
// offers come back Ready beside the row whose file is gone, which ends
// Failed in the recent list instead of taking the other offers with it.
TEST_F(TransferWindowTest, ARestartRestoresReadyOffersBesideAnUnrestorableRow) {
    TempFolder files("kx-transfer-files");
    const std::string doomed = files.path() + "/doomed.txt";
    std::ofstream(doomed) << "bytes";
    // Sessions as the factory makes them: none for an upload whose items are gone.
    KXFileTransferOfflineSession::installFactory(
        [](const std::shared_ptr<KXFileTransfer>& transfer) -> std::unique_ptr<KXFileTransferWork> {
            for (const std::string& url : transfer->files)
                if (!std::filesystem::exists(url.substr(std::string("file://").size()))) return nullptr;
            return std::make_unique<ScriptedWork>(std::make_shared<ScriptedWork::Log>());
        });
    struct FactoryReset {
        ~FactoryReset() { KXFileTransferOfflineSession::installFactory(nullptr); }
    } factoryReset;

    makeController();
    const ScriptedSession first = makeSession(makeTransfer(false, 10, "first.txt"));
    const ScriptedSession upload = makeSession(makeTransfer(true, 5, "doomed.txt", {"file://" + doomed}));
    const ScriptedSession last = makeSession(makeTransfer(false, 10, "last.txt"));
    const ScriptedSession running = makeSession(makeTransfer(false, 10, "running.txt"));
    list(first);
    list(running);
    controller->mainAction(0);
    list(upload);
    list(last);
    // The quit saves before the upload's start; its file goes before the next run.
    center->save();
    std::filesystem::remove(doomed);

    controller.reset();
    center = std::make_unique<KXServiceCenter>(*defaults);
    center->setCurrentLoginUserName("alice");
    makeController();
    // last, running (Ready again), first; the upload ended Failed.
    ASSERT_EQ(controller->files().size(), 3u);
    ASSERT_EQ(controller->sessionArray().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(controller->sessionArray()[i]);
        EXPECT_EQ(controller->sessionArray()[i]->status(), 1);
        EXPECT_EQ(rowStatus(i), KXFileTransferRecord::kReady);
    }
    EXPECT_EQ(KXFileTransferRecord::name(controller->files()[0]), "last.txt");
    EXPECT_EQ(KXFileTransferRecord::name(controller->files()[1]), "running.txt");
    EXPECT_EQ(KXFileTransferRecord::name(controller->files()[2]), "first.txt");
    ASSERT_EQ(controller->recentFiles().size(), 1u);
    EXPECT_EQ(KXFileTransferRecord::name(controller->recentFiles()[0]), "doomed.txt");
    EXPECT_EQ(KXFileTransferRecord::status(controller->recentFiles()[0]), KXFileTransferRecord::kFailed);
    // Nothing restored starts by itself.
    loop.advance(2s);
    for (const auto& session : controller->sessionArray()) EXPECT_EQ(session->status(), 1);
}

}  // namespace
