// Quitting with the transfer window and the application delegate together,
// in virtual time: a running transfer makes the quit ask; confirmed, the
// transfers stop and the process ends 2.0 s later with the lists saved;
// with only ended or waiting transfers it ends at once; a quit signal asks
// nobody (and takes back the sheet a quit left up) and ends it all the same.
#include "app/shell/kxappdelegate.h"
#include "tests/app/filetransfer/kxtransferwindowtestsupport.h"
#include "tests/app/shell/kxlogintestsupport.h"

namespace {

using namespace kxtransfertest;

class TransferWindowQuitTest : public TransferWindowTest {
protected:
    // The delegate and the window on the process's notification centre, as
    // in the application.
    void makeDelegateAndWindow() {
        KXAppDelegate::Environment env;
        env.defaults = defaults.get();
        env.serviceCenter = center.get();
        env.alerts = &alerts;
        env.quitApplication = [this] { events.push_back("quit"); };
        env.releaseSingleInstance = [this] { events.push_back("release"); };
        delegate = std::make_unique<KXAppDelegate>(env);
        delegate->installUserEventAndNotification();
        KXFiletransferWindowController::Environment windowEnv;
        windowEnv.serviceCenter = center.get();
        windowEnv.trace = [](const std::string&) {};
        controller = std::make_unique<KXFiletransferWindowController>(std::move(windowEnv));
        controller->loadData();
    }
    ~TransferWindowQuitTest() override {
        controller.reset();
        delegate.reset();
    }
    std::string accountFile(const char* name) const {
        return center->currentUserCacheDirectoryPath().value_or("/nonexistent") + "/" + name;
    }

    kxshelltest::FakeAlerts alerts;
    std::vector<std::string> events;
    std::unique_ptr<KXAppDelegate> delegate;
};

TEST_F(TransferWindowQuitTest, ARunningTransferMakesTheQuitAskAndConfirmedItEndsTwoSecondsLater) {
    makeDelegateAndWindow();
    const ScriptedSession running = makeSession(makeTransfer(true, 100, "running.txt"));
    const ScriptedSession offered = makeSession(makeTransfer(false, 100, "offered.txt"));
    controller->startFiletransfer(running.session);
    controller->startFiletransfer(offered.session);
    loop.runPending();
    loop.advance(500ms);
    ASSERT_EQ(running.session->status(), 2);

    delegate->terminate();
    loop.runPending();
    ASSERT_EQ(alerts.sheets.size(), 1u);
    alerts.sheets[0].completion(1);  // do not quit
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(running.session->status(), 2);

    delegate->terminate();
    loop.runPending();
    ASSERT_EQ(alerts.sheets.size(), 2u);
    alerts.sheets[1].completion(0);  // quit anyway
    loop.runPending();
    EXPECT_EQ(running.session->status(), 5);
    EXPECT_EQ(rowStatus(1), KXFileTransferRecord::kCancelled);
    EXPECT_EQ(rowStatus(0), KXFileTransferRecord::kReady);
    loop.advance(1999ms);
    EXPECT_TRUE(events.empty());
    loop.advance(1ms);
    loop.runPending();
    EXPECT_EQ(events, (std::vector<std::string>{"release", "quit"}));
    // The lists were saved: both rows, the offer's description beside them.
    EXPECT_TRUE(std::filesystem::exists(accountFile("current.text")));
    EXPECT_TRUE(std::filesystem::exists(accountFile("recent.text")));
    EXPECT_TRUE(std::filesystem::exists(accountFile("session.text")));
}

TEST_F(TransferWindowQuitTest, WithOnlyEndedOrWaitingTransfersTheQuitDoesNotAsk) {
    makeDelegateAndWindow();
    const ScriptedSession finished = makeSession(makeTransfer(true, 100, "finished.txt"));
    const ScriptedSession offered = makeSession(makeTransfer(false, 100, "offered.txt"));
    controller->startFiletransfer(finished.session);
    controller->startFiletransfer(offered.session);
    loop.runPending();
    loop.advance(500ms);
    finished.progress(100);
    finished.completed();
    loop.runPending();
    ASSERT_EQ(rowStatus(1), KXFileTransferRecord::kFinished);

    delegate->terminate();
    loop.runPending();
    EXPECT_TRUE(alerts.sheets.empty());
    EXPECT_EQ(events, (std::vector<std::string>{"release", "quit"}));
    EXPECT_EQ(finished.session->status(), 3);
}

// A quit signal, with the sheet up or without one, stops the running
// transfer as the sheet's "True" does and ends the process: nobody may be
// there to answer.
TEST_F(TransferWindowQuitTest, AQuitSignalStopsTheRunningTransferAndEndsWithoutAsking) {
    for (const bool sheetUp : {true, false}) {
        SCOPED_TRACE(sheetUp ? "with the sheet up" : "without a sheet");
        makeDelegateAndWindow();
        const ScriptedSession running = makeSession(makeTransfer(true, 100, "running.txt"));
        controller->startFiletransfer(running.session);
        loop.runPending();
        loop.advance(500ms);
        ASSERT_EQ(running.session->status(), 2);
        alerts.sheets.clear();
        alerts.withdrawn.clear();
        events.clear();
        if (sheetUp) {
            delegate->terminate();
            loop.runPending();
            ASSERT_EQ(alerts.sheets.size(), 1u);
        }
        delegate->terminateBySignal();
        loop.runPending();
        if (sheetUp) {
            EXPECT_EQ(alerts.withdrawn, std::vector<std::size_t>{0});
        }
        EXPECT_EQ(alerts.sheets.size(), sheetUp ? 1u : 0u) << "nothing more asked";
        EXPECT_EQ(running.session->status(), 5);
        loop.advance(2000ms);
        loop.runPending();
        EXPECT_EQ(events, (std::vector<std::string>{"release", "quit"}));
        controller.reset();
        delegate.reset();
    }
}

}  // namespace
