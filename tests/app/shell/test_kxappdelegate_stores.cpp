// The application delegate and the stores' faults, without a display: the
// alerts naming the folder, the main window's mark while messages cannot be
// saved, and the quit that asks while some are unsaved (on a real store
// whose commits are refused).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/common/kxshellmainwindow.h"
#include "app/shell/kxappdelegate.h"
#include "app/shell/kxappstorealerts.h"
#include "app/shell/kxshellnotices.h"
#include "app/storage/kxcoredatastorage.h"
#include "app/storage/services/kxservicecenter.h"
#include "app/storage/storagelog.h"
#include "core/services/picturenotices.h"
#include "kxavailabilitytestsupport.h"
#include "kxlogintestsupport.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/testmainloop.h"
#include "platform/userdefaults.h"
#include "tests/app/storage/storagetestsupport.h"
#include "tests/support/temphome.h"

namespace {

using namespace std::chrono_literals;
using kxshelltest::FakeAlerts;
using Kind = storage::Alert::Kind;
using Cause = storage::Alert::Cause;

class MarkedMainWindow : public KXShellMainWindow {
public:
    void showWindow() override {}
    void setSignedInName(const std::string&) override {}
    void setStoreWarning(const std::string& text) override { marks.push_back(text); }
    std::vector<std::string> marks;
};

class KXAppDelegateStoresTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults = std::make_unique<platform::UserDefaults>(home.root() + "/config/kx.plist");
        center = std::make_unique<KXServiceCenter>(*defaults);
        KXAppDelegate::Environment env;
        env.defaults = defaults.get();
        env.serviceCenter = center.get();
        env.alerts = &alerts;
        env.availabilityCore = availability;
        env.makeMainWindow = [this] {
            auto window = std::make_unique<MarkedMainWindow>();
            mainWindow = window.get();
            return window;
        };
        env.quitApplication = [this] { events.push_back("quit"); };
        env.releaseSingleInstance = [this] { events.push_back("release"); };
        delegate = std::make_unique<KXAppDelegate>(env);
        delegate->storeAlerts().installStoreAlerts();
    }
    void TearDown() override { delegate.reset(); }

    static storage::Alert alert(Kind kind, Cause cause, const std::string& store = "KXChatHistoryStorage") {
        storage::Alert made;
        made.kind = kind;
        made.cause = cause;
        made.store = store;
        made.folder = "/home/zs/.local/share/KX/zhangsan";
        made.path = made.folder + "/KXChatHistory.sqlite";
        made.detail = "disk I/O error";
        return made;
    }
    void signIn() {
        delegate->installUserEventAndNotification();
        platform::post(platform::NotificationCenter::defaultCenter(), KXLoginDidSucceed{});
        ASSERT_TRUE(mainWindow);
    }

    TempHomeFolder home{"kx-appdelegate-stores"};
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<KXServiceCenter> center;
    FakeAlerts alerts;
    KXAppAvailabilityCore* availability = nullptr;  // none: the default, signed out
    MarkedMainWindow* mainWindow = nullptr;
    std::vector<std::string> events;
    std::unique_ptr<KXAppDelegate> delegate;
};

}  // namespace

// Each alert is a system message naming the folder or the files; only
// writes that fail leave a mark, taken back with their sheet once they
// succeed.
TEST_F(KXAppDelegateStoresTest, StoreAlertsNameTheFolderAndMarkTheWindowWhileWritesFail) {
    const std::string folder = "/home/zs/.local/share/KX/zhangsan";
    struct Case {
        const char* name;
        storage::Alert alert;
        std::vector<std::string> inText;
        bool marks;
        std::vector<std::string> notInText = {};
    };
    auto aside = alert(Kind::SetAside, Cause::Damaged);
    aside.asidePath = aside.path + ".damaged-20240501-101500";
    auto copied = alert(Kind::SetAside, Cause::ReadOnly);
    copied.asidePath = copied.path + ".readonly-20240501-101500";
    copied.copied = true;
    auto recovered = aside;
    recovered.recovered = 37;
    auto noneRecovered = aside;
    noneRecovered.recovered = 0;
    auto replaced = alert(Kind::FileGone, Cause::Other);
    replaced.asidePath = replaced.path + ".replaced-20240501-101500";
    // Where the messages' writes held are: only in the running program, or
    // in a journal the next start takes in.
    const std::string held = "KX holds them while it runs";
    const std::string journal = "/home/zs/.config/KX/pending/KXChatHistory.sqlite-0123.pending";
    auto fullKept = alert(Kind::CannotWrite, Cause::DiskFull);
    fullKept.keptIn = journal;
    auto otherKept = alert(Kind::CannotWrite, Cause::Other);
    otherKept.keptIn = journal;
    const Case cases[] = {
        {"the accounts store read-only",
         alert(Kind::CannotWrite, Cause::ReadOnly, "KXUserStorage"),
         {"Remembered accounts", folder, "cannot be written"},
         true,
         {"Messages", "messages"}},
        {"the accounts store's disk full",
         alert(Kind::CannotWrite, Cause::DiskFull, "KXUserStorage"),
         {"Remembered accounts", folder, "full"},
         true,
         {"Messages", "messages"}},
        {"damaged, rows read back", recovered, {aside.path, aside.asidePath, "37 messages"}, false},
        {"damaged, nothing read back", noneRecovered, {aside.path, "none of its messages"}, false},
        {"replaced", replaced, {replaced.path, replaced.asidePath, "replaced"}, false},
        {"disk full", alert(Kind::CannotWrite, Cause::DiskFull), {folder, "disk", "full", held}, true},
        {"disk full, a journal keeps them", fullKept, {folder, "full", "kept in " + journal}, true},
        {"read-only", alert(Kind::CannotWrite, Cause::ReadOnly), {folder, "cannot be written", held}, true},
        {"another failure", alert(Kind::CannotWrite, Cause::Other), {folder, "disk I/O error", held}, true},
        {"another failure, a journal keeps them", otherKept, {folder, "disk I/O error", "kept in " + journal}, true},
        {"damaged, set aside", aside, {aside.path, aside.asidePath, "damaged"}, false},
        {"read-only, copied", copied, {copied.path, copied.asidePath, "copy"}, false},
        {"not ours",
         alert(Kind::FileUnusable, Cause::Other),
         {folder + "/KXChatHistory.sqlite", "disk I/O error"},
         false},
    };
    ASSERT_NO_FATAL_FAILURE(signIn());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.sheets.clear();
        alerts.withdrawn.clear();
        mainWindow->marks.clear();
        storage::postAlert(c.alert);
        EXPECT_TRUE(alerts.sheets.empty()) << "on the main loop";
        loop.runPending();
        ASSERT_EQ(alerts.sheets.size(), 1u);
        EXPECT_EQ(alerts.sheets[0].message, "System Message");
        EXPECT_TRUE(alerts.sheets[0].unasked) << "a store's fault comes while the person may be typing";
        for (const auto& part : c.inText)
            EXPECT_NE(alerts.sheets[0].informativeText.find(part), std::string::npos)
                << part << " in " << alerts.sheets[0].informativeText;
        for (const auto& part : c.notInText)
            EXPECT_EQ(alerts.sheets[0].informativeText.find(part), std::string::npos)
                << part << " in " << alerts.sheets[0].informativeText;
        // Nothing is said to be kept that no journal keeps.
        if (c.alert.kind == Kind::CannotWrite && c.alert.keptIn.empty()) {
            EXPECT_EQ(alerts.sheets[0].informativeText.find("kept"), std::string::npos)
                << alerts.sheets[0].informativeText;
        }
        if (!c.marks) {
            EXPECT_TRUE(mainWindow->marks.empty());
            EXPECT_EQ(delegate->storeAlerts().storeWarning(), "");
            continue;
        }
        ASSERT_EQ(mainWindow->marks.size(), 1u);
        EXPECT_NE(mainWindow->marks[0].find(folder), std::string::npos) << mainWindow->marks[0];
        for (const auto& part : c.notInText)
            EXPECT_EQ(mainWindow->marks[0].find(part), std::string::npos) << part << " in " << mainWindow->marks[0];
        EXPECT_EQ(delegate->storeAlerts().storeWarning(), mainWindow->marks[0]);
        storage::postAlert(alert(Kind::WritesAgain, Cause::Other, c.alert.store));
        loop.runPending();
        EXPECT_EQ(alerts.withdrawn, std::vector<std::size_t>{0});
        EXPECT_EQ(mainWindow->marks.back(), "");
        EXPECT_EQ(delegate->storeAlerts().storeWarning(), "");
    }
}

// A fault before the main window exists is marked on it when it is made;
// two stores of one folder failing make one sheet, and the mark and the
// sheet stay until both write.
TEST_F(KXAppDelegateStoresTest, TheMarkWaitsForTheMainWindowAndForEveryStore) {
    storage::postAlert(alert(Kind::CannotWrite, Cause::DiskFull, "KXChatHistoryStorage"));
    storage::postAlert(alert(Kind::CannotWrite, Cause::DiskFull, "KXSessionStorage"));
    loop.runPending();
    EXPECT_EQ(alerts.sheets.size(), 1u);
    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_EQ(mainWindow->marks.size(), 1u);
    EXPECT_NE(mainWindow->marks[0], "");
    storage::postAlert(alert(Kind::WritesAgain, Cause::Other, "KXSessionStorage"));
    loop.runPending();
    EXPECT_NE(mainWindow->marks.back(), "");
    EXPECT_TRUE(alerts.withdrawn.empty());
    storage::postAlert(alert(Kind::WritesAgain, Cause::Other, "KXChatHistoryStorage"));
    loop.runPending();
    EXPECT_EQ(mainWindow->marks.back(), "");
    EXPECT_EQ(alerts.withdrawn, std::vector<std::size_t>{0});
}

// A damaged history read back: the mark says so, sheetless, until the count
// of the reading comes; writes that fail meanwhile take the mark, and once
// they go through it says the reading again.
TEST_F(KXAppDelegateStoresTest, TheMarkSaysTheHistoryIsReadBackUntilItsCountComes) {
    ASSERT_NO_FATAL_FAILURE(signIn());
    auto reading = alert(Kind::ReadingBack, Cause::Damaged);
    reading.asidePath = reading.path + ".damaged-20240501-101500";
    storage::postAlert(reading);
    loop.runPending();
    EXPECT_TRUE(alerts.sheets.empty());
    const std::string readingMark = mainWindow->marks.back();
    EXPECT_NE(readingMark.find("Reading back"), std::string::npos) << readingMark;
    EXPECT_NE(readingMark.find(reading.asidePath), std::string::npos) << readingMark;

    storage::postAlert(alert(Kind::CannotWrite, Cause::DiskFull));
    loop.runPending();
    EXPECT_NE(mainWindow->marks.back().find("is full"), std::string::npos) << mainWindow->marks.back();
    storage::postAlert(alert(Kind::WritesAgain, Cause::Other));
    loop.runPending();
    EXPECT_EQ(mainWindow->marks.back(), readingMark);

    auto done = alert(Kind::SetAside, Cause::Damaged);
    done.asidePath = reading.asidePath;
    done.recovered = 19976;
    storage::postAlert(done);
    loop.runPending();
    EXPECT_EQ(mainWindow->marks.back(), "");
    ASSERT_EQ(alerts.sheets.size(), 2u);
    EXPECT_NE(alerts.sheets[1].informativeText.find("19976 messages"), std::string::npos)
        << alerts.sheets[1].informativeText;
}

// The files of a folder made again after it was removed: one sheet for the
// folder however many stores made theirs, and a later removal is said
// again once it was answered.
TEST_F(KXAppDelegateStoresTest, FilesMadeAgainAreSaidOncePerFolder) {
    ASSERT_NO_FATAL_FAILURE(signIn());
    storage::postAlert(alert(Kind::FileGone, Cause::Other, "KXChatHistoryStorage"));
    storage::postAlert(alert(Kind::FileGone, Cause::Other, "KXSessionStorage"));
    loop.runPending();
    ASSERT_EQ(alerts.sheets.size(), 1u);
    EXPECT_TRUE(alerts.sheets[0].unasked);
    const std::string& text = alerts.sheets[0].informativeText;
    EXPECT_NE(text.find("/home/zs/.local/share/KX/zhangsan"), std::string::npos) << text;
    EXPECT_NE(text.find("made again"), std::string::npos) << text;
    EXPECT_EQ(delegate->storeAlerts().storeWarning(), "") << "nothing waits: no mark";
    alerts.sheets[0].completion(1);
    storage::postAlert(alert(Kind::FileGone, Cause::Other, "KXChatHistoryStorage"));
    loop.runPending();
    EXPECT_EQ(alerts.sheets.size(), 2u);
}

// The quit with a store whose commits are refused: the sheet says how many
// wait and where they are kept; Retry asks again while they still fail and
// quits once they are written; Quit Anyway leaves them in the journal that
// the next start takes in.
TEST_F(KXAppDelegateStoresTest, QuitWithUnsavedMessagesAsksToRetryOrQuitAnyway) {
    for (const bool quitAnyway : {false, true}) {
        SCOPED_TRACE(quitAnyway ? "quit anyway" : "retry until written");
        const std::string folder = home.root() + (quitAnyway ? "/anyway" : "/retry");
        events.clear();
        alerts.sheets.clear();
        std::atomic<bool> refuse{true};
        {
            auto store = storagetest::RowsStorage::make(folder);
            ASSERT_TRUE(store && store->isAvailable());
            store->setCommitFilter([&] { return !refuse.load(); });
            for (int n = 1; n <= 3; ++n) store->insertRecord(n);

            delegate->terminate();
            EXPECT_TRUE(delegate->quitSequence().terminationPending());
            loop.runPending();
            ASSERT_EQ(alerts.sheets.size(), 1u);
            EXPECT_EQ(alerts.sheets[0].defaultButton, "Retry");
            EXPECT_EQ(alerts.sheets[0].alternateButton, "Quit Anyway");
            EXPECT_FALSE(alerts.sheets[0].unasked) << "the person's quit asks it";
            const std::string& text = alerts.sheets[0].informativeText;
            EXPECT_NE(text.find("3 changes"), std::string::npos) << text;
            EXPECT_NE(text.find(folder), std::string::npos) << text;
            EXPECT_NE(text.find("kept in " + folder), std::string::npos) << text;
            alerts.sheets[0].completion(1);  // Retry, still refused
            loop.runPending();
            ASSERT_EQ(alerts.sheets.size(), 2u);
            EXPECT_TRUE(events.empty());
            if (quitAnyway) {
                alerts.sheets[1].completion(0);
                EXPECT_EQ(events, (std::vector<std::string>{"release", "quit"}));
                EXPECT_TRUE(std::filesystem::exists(folder + "/KXTestRows.sqlite.pending"));
            } else {
                refuse = false;
                alerts.sheets[1].completion(1);
                EXPECT_EQ(events, (std::vector<std::string>{"release", "quit"}));
                EXPECT_EQ(store->numbers(), (std::vector<std::int64_t>{1, 2, 3}));
            }
        }
        auto next = storagetest::RowsStorage::make(folder);
        EXPECT_EQ(next->numbers(), (std::vector<std::int64_t>{1, 2, 3}));
        // The next quit of this test's delegate is a new one.
        delegate.reset();
        SetUp();
    }
}

// Signed in: the stream is ended first (the stores flushed before and
// after), and only then, with writes still unstored, the sheet asks.
TEST_F(KXAppDelegateStoresTest, QuitWhileSignedInEndsTheStreamBeforeItAsksAboutUnsavedMessages) {
    kxshelltest::FakeAvailabilityCore core;
    core.holdStreamEnd = true;
    availability = &core;
    delegate.reset();
    SetUp();
    std::atomic<bool> refuse{true};
    auto store = storagetest::RowsStorage::make(home.root() + "/signedin");
    ASSERT_TRUE(store && store->isAvailable());
    store->setCommitFilter([&] { return !refuse.load(); });
    for (int n = 1; n <= 2; ++n) store->insertRecord(n);

    delegate->terminate();
    EXPECT_EQ(core.calls, std::vector<std::string>{"endStream"});
    loop.runPending();
    EXPECT_TRUE(alerts.sheets.empty()) << "the stream ends before anything is asked";
    ASSERT_TRUE(core.streamEndDone);
    std::thread(core.streamEndDone).join();
    loop.runPending();
    ASSERT_EQ(alerts.sheets.size(), 1u);
    EXPECT_EQ(alerts.sheets[0].defaultButton, "Retry");
    EXPECT_TRUE(events.empty()) << "the quit waits for the answer";
    refuse = false;
    alerts.sheets[0].completion(1);
    EXPECT_EQ(events, (std::vector<std::string>{"release", "quit"}));
    EXPECT_EQ(store->numbers(), (std::vector<std::int64_t>{1, 2}));
    delegate.reset();
}

// A quit by a signal asks nobody: the writes the store could not save are
// logged with the journal that keeps them, or as lost where no journal
// could be written (each place a journal may go is taken by a folder), and
// the process ends.
TEST_F(KXAppDelegateStoresTest, AQuitBySignalAsksNothingAndLogsWhereTheUnsavedWritesAre) {
    for (const bool journalRefused : {false, true}) {
        SCOPED_TRACE(journalRefused ? "no journal can be written" : "a journal keeps them");
        const std::string folder = home.root() + (journalRefused ? "/lost" : "/kept");
        std::vector<std::string> lines;
        std::mutex linesMutex;
        storage::setLogSink([&](const std::string& line) {
            std::lock_guard lock(linesMutex);
            lines.push_back(line);
        });
        {
            auto store = storagetest::RowsStorage::make(folder);
            ASSERT_TRUE(store && store->isAvailable());
            if (journalRefused)
                for (const auto& path : KXCoreDataStorage::journalPaths(folder + "/KXTestRows.sqlite"))
                    std::filesystem::create_directories(path);
            store->setCommitFilter([] { return false; });
            for (int n = 1; n <= 3; ++n) store->insertRecord(n);

            delegate->terminateBySignal();
            loop.runPending();
            EXPECT_TRUE(alerts.sheets.empty()) << "nobody is asked";
            EXPECT_EQ(events, (std::vector<std::string>{"release", "quit"}));
        }
        storage::setLogSink({});
        std::string said;
        for (const auto& line : lines)
            if (line.find("at quit") != std::string::npos) said += line + "\n";
        EXPECT_NE(said.find("3 writes not saved in " + folder), std::string::npos) << said;
        if (journalRefused) {
            EXPECT_NE(said.find("no journal, 3 lost"), std::string::npos) << said;
        } else {
            EXPECT_NE(said.find("3 of them kept in " + folder + "/KXTestRows.sqlite.pending, 0 lost"),
                      std::string::npos)
                << said;
            auto next = storagetest::RowsStorage::make(folder);
            EXPECT_EQ(next->numbers(), (std::vector<std::int64_t>{1, 2, 3})) << "taken in at the next start";
        }
        events.clear();
        delegate.reset();
        SetUp();
    }
}

// A signal while the question about unsaved writes is up takes it back
// (nobody answers it) and quits as Quit Anyway does, the writes in the
// journal; a signal while the stream ends lets it end and then asks nothing.
TEST_F(KXAppDelegateStoresTest, ASignalWithTheQuestionUpOrWhileTheStreamEndsQuitsWithoutAsking) {
    {
        const std::string folder = home.root() + "/asked";
        auto store = storagetest::RowsStorage::make(folder);
        ASSERT_TRUE(store && store->isAvailable());
        store->setCommitFilter([] { return false; });
        for (int n = 1; n <= 2; ++n) store->insertRecord(n);
        delegate->terminate();
        loop.runPending();
        ASSERT_EQ(alerts.sheets.size(), 1u);
        EXPECT_EQ(alerts.sheets[0].alternateButton, "Quit Anyway");
        EXPECT_TRUE(events.empty());
        delegate->terminateBySignal();
        EXPECT_EQ(alerts.withdrawn, std::vector<std::size_t>{0});
        EXPECT_EQ(events, (std::vector<std::string>{"release", "quit"}));
        EXPECT_TRUE(std::filesystem::exists(folder + "/KXTestRows.sqlite.pending"));
        loop.runPending();
        EXPECT_EQ(alerts.sheets.size(), 1u) << "nothing asked again";
    }
    events.clear();
    alerts.sheets.clear();
    alerts.withdrawn.clear();

    kxshelltest::FakeAvailabilityCore core;
    core.holdStreamEnd = true;
    availability = &core;
    delegate.reset();
    SetUp();
    auto store = storagetest::RowsStorage::make(home.root() + "/ending");
    ASSERT_TRUE(store && store->isAvailable());
    store->setCommitFilter([] { return false; });
    store->insertRecord(1);
    delegate->terminateBySignal();
    EXPECT_EQ(core.calls, std::vector<std::string>{"endStream"});
    delegate->terminateBySignal();
    EXPECT_EQ(core.calls, std::vector<std::string>{"endStream"}) << "one end of the stream";
    ASSERT_TRUE(core.streamEndDone);
    std::thread(core.streamEndDone).join();
    loop.runPending();
    EXPECT_TRUE(alerts.sheets.empty());
    EXPECT_EQ(events, (std::vector<std::string>{"release", "quit"}));
    delegate.reset();
}

// The core's word that chat pictures wait for room on the account's disk:
// one sheet while they wait, unasked (it takes no key of someone typing),
// naming the folder and the free space kept; taken back once they are
// fetched again, and told anew if they wait again.
TEST_F(KXAppDelegateStoresTest, PicturesWaitingForRoomAreToldOnceAndTheSheetGoesOnceTheyCome) {
    const auto tell = [](bool low) {
        platform::post(platform::NotificationCenter::defaultCenter(),
                       KXPictureDiskLow{low, "/home/zs/.local/share/KX/zhangsan/", std::uint64_t(1) << 30});
    };
    tell(true);
    tell(true);
    ASSERT_EQ(alerts.sheets.size(), 1u) << "told once";
    EXPECT_TRUE(alerts.sheets[0].unasked);
    EXPECT_NE(alerts.sheets[0].informativeText.find("/home/zs/.local/share/KX/zhangsan has less than 1 GB free"),
              std::string::npos)
        << alerts.sheets[0].informativeText;
    tell(false);
    EXPECT_EQ(alerts.withdrawn, std::vector<std::size_t>{0});
    tell(false);
    EXPECT_EQ(alerts.withdrawn.size(), 1u);
    tell(true);
    EXPECT_EQ(alerts.sheets.size(), 2u) << "waiting again";
}
