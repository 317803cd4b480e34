// Journeys of the real kx when its stores' disk fails: the disk fills while
// a colleague sends lines (an alert within seconds, the warning line on the
// main window; a person's quit asks and keeps the unsaved lines; the next start
// with room stores every one); files found damaged at the start (a session
// store overwritten, a history cut short) set aside with new lines stored in
// new files; a history that can only be read set aside for a copy of it;
// the account folder removed while lines arrive (made again, no line lost);
// two damaged pages in the middle of the history (every line that still
// reads given back, and counted); a start with a damaged history as quick
// as one with a whole history; a damaged history of 20,000 lines read back
// while the disk fills, with a kill between, or found only once the full
// disk has room again (the reading completes by itself, counting every
// line); an accounts store that can only be read (the remembered account
// still signs in, the alert names the store).
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <thread>

#include "app/storage/kxchathistorystorage.h"
#include "tests/app/run/kxrunfixture.h"
#include "tests/app/storage/storagetestsupport.h"
#include "tests/support/smalldisk.h"

namespace {

using namespace std::chrono_literals;
using corepeer::Json;

class StoreFaultsRunTest : public kxruntest::KXRunTest {
protected:
    // The demo's accounts have their user as real name: zhangsan's folder.
    std::string account() const { return applicationFolder() + "/zhangsan"; }

    // Lines `from`..`to` from the colleague, 20 a second; the time of the
    // first.
    std::chrono::steady_clock::time_point sendLines(corepeertest::CorePeer& peer, int from, int to) {
        const auto first = std::chrono::steady_clock::now();
        for (int n = from; n <= to; ++n) {
            EXPECT_TRUE(peer.commandOk(
                Json::object().set("cmd", "send_chat").set("to", jidOf("zhangsan")).set("body", lineText(n))));
            // Time itself: a colleague's quick pace, so that lines keep
            // coming while the disk fills.
            std::this_thread::sleep_for(50ms);
        }
        return first;
    }
    static std::string lineText(int n) { return "line " + std::to_string(n) + " of the afternoon's figures"; }

    // The numbers of the colleague's lines in the history file.
    std::set<int> storedLines() const {
        std::set<int> numbers;
        for (const auto& row : storedHistory(HistoryKind::Chat)) {
            if (row.content.rfind("line ", 0) == 0) numbers.insert(std::atoi(row.content.c_str() + 5));
        }
        return numbers;
    }
    bool waitForLines(int from, int to, std::chrono::milliseconds timeout) {
        return waitFor(
            [&] {
                const auto stored = storedLines();
                for (int n = from; n <= to; ++n)
                    if (!stored.count(n)) return false;
                return true;
            },
            timeout);
    }
    static std::string missing(const std::set<int>& stored, int from, int to) {
        std::string text;
        for (int n = from; n <= to; ++n)
            if (!stored.count(n)) text += std::to_string(n) + " ";
        return text.empty() ? "none" : text;
    }

    // Whether a label of kx's windows holds the text (an alert's words).
    bool shownTextHolds(const std::string& part) {
        for (const auto& control : shownControls())
            if (control.name.find(part) != std::string::npos) return true;
        return false;
    }
    // Whether the service's writers still send lines.
    bool linesStillSent() {
        return controlOk(Json::object().set("cmd", "line_report").set("user", m_start.user))["sending"].boolean();
    }
    // kx runs as "nobody" from its next start when the test runs as root
    // (root writes read-only files): its folders handed over and the
    // display's cookie readable.
    void startAsNobody() {
        if (::geteuid() != 0) return;
        constexpr uid_t kNobody = 65534;
        std::error_code ignored;
        ::lchown(testFolder().c_str(), kNobody, kNobody);
        for (auto it = std::filesystem::recursive_directory_iterator(testFolder(), ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
            ::lchown(it->path().c_str(), kNobody, kNobody);
        const std::string cookie = m_display.xauthority();
        ::chmod(std::filesystem::path(cookie).parent_path().c_str(), 0711);
        ::chmod(cookie.c_str(), 0644);
        m_start.launcher = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        std::cout << "kx runs as nobody: root would write the read-only files" << std::endl;
    }
    // Whether the main window shows the stores' warning line along its foot
    // (its pale amber).
    bool warningLineShown(const std::string& screenshot) {
        const QImage window = captureMainWindow(screenshot);
        if (window.isNull()) return false;
        int amber = 0;
        for (int y = std::max(0, window.height() - 40); y < window.height(); ++y)
            for (int x = kSideBarWidth; x < window.width(); x += 4)
                if (window.pixelColor(x, y) == QColor(255, 240, 196)) ++amber;
        return amber > 100;
    }
};

// ---- a disk that fills ----

class DiskFullRunTest : public StoreFaultsRunTest {
protected:
    void prepareDesktop() override {
        m_disk = std::make_unique<SmallDisk>(account(), 2 * 1024 * 1024);
        if (m_disk->mounted()) {
            std::cout << "the account folder is a 2 MiB tmpfs" << std::endl;
            return;
        }
        // Where no file system may be mounted, kx's files stop growing at
        // 256 KiB instead: the history's WAL reaches it while lines come.
        std::cout << "no tmpfs (" << m_disk->why() << "): kx runs with a 256 KiB file size limit" << std::endl;
        m_start.launcher = {"/bin/sh", "-c", "trap '' XFSZ; exec prlimit --fsize=262144 -- \"$@\"", "sh"};
    }
    std::unique_ptr<SmallDisk> m_disk;
};

TEST_F(DiskFullRunTest, TheAlertComesWithinSecondsAndEveryLineIsStoredAtTheNextStartWithRoom) {
    auto lisi = colleague("lisi");
    sendLines(*lisi, 1, 10);
    ASSERT_TRUE(waitForLines(1, 10, 30s)) << "missing " << missing(storedLines(), 1, 10);

    if (m_disk->mounted()) {
        ASSERT_TRUE(m_disk->fill());
    }
    const auto firstUnsaved = sendLines(*lisi, 11, 40);
    const std::string alert = waitForDialog(30s);
    ASSERT_FALSE(alert.empty()) << "no alert: " << tail(kxLog(), 3000);
    const auto shownAfter =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - firstUnsaved);
    std::cout << "the alert came " << shownAfter.count() << " ms after the first line the disk refused" << std::endl;
    // Within seconds (a wide margin for two loaded cores).
    EXPECT_LT(shownAfter, 15s);
    captureScreen("disk-full-alert");
    ASSERT_NO_FATAL_FAILURE(answer(alert, "Return"));
    EXPECT_TRUE(waitFor([&] { return warningLineShown("disk-full-mark"); }, 10s)) << "no warning line";

    // A person's quit asks (a quit signal asks nobody); Quit Anyway keeps
    // the lines for the next start. "Quit" from the application menu (below
    // Preferences… and Switch Account).
    ASSERT_NO_FATAL_FAILURE(chooseMenuBarItem(0, 2));
    const std::string sheet = waitForDialog(20s);
    ASSERT_FALSE(sheet.empty()) << "the quit did not ask: " << tail(kxLog(), 3000);
    captureScreen("quit-while-full");
    ASSERT_NO_FATAL_FAILURE(answer(sheet, "Escape"));
    const auto status = waitForKxEnd(30s);
    ASSERT_TRUE(status) << "kx did not end";
    EXPECT_EQ(kxtest::PeerProcess::exitCode(*status), 0);

    // Room again: every line is there.
    if (m_disk->mounted()) {
        m_disk->makeRoom();
    } else {
        m_start.launcher.clear();
    }
    ASSERT_NO_FATAL_FAILURE(startKx());
    EXPECT_TRUE(waitForLines(1, 40, 30s)) << "missing " << missing(storedLines(), 1, 40);
    EXPECT_FALSE(warningLineShown("started-with-room"));
    // Every line once.
    EXPECT_EQ(storedHistory(HistoryKind::Chat).size(), 40u);
    EXPECT_FALSE(std::filesystem::exists(m_home.root() + "/config/KX/pending") &&
                 !std::filesystem::is_empty(m_home.root() + "/config/KX/pending"))
        << "a journal was left behind";
}

// ---- files damaged while kx was not running ----

TEST_F(StoreFaultsRunTest, ADamagedSessionStoreAndATruncatedHistoryAreSetAsideAndNewLinesStored) {
    auto lisi = colleague("lisi");
    sendLines(*lisi, 1, 30);
    ASSERT_TRUE(waitForLines(1, 30, 30s)) << "missing " << missing(storedLines(), 1, 30);
    ASSERT_TRUE(waitForStoredSession(jidOf("lisi")));
    stopKx();

    // The session store overwritten, the history cut to half its size.
    const std::string sessions = account() + "/KXSession.sqlite";
    const std::string history = account() + "/KXChatHistory.sqlite";
    const std::string junk(8192, '\x5a');
    writeWholeFile(sessions, junk);
    const auto historySize = std::filesystem::file_size(history);
    std::filesystem::resize_file(history, historySize / 2);

    ASSERT_NO_FATAL_FAILURE(startKx());
    // The session store opens with the sign-in: its alert comes first.
    std::string alert = waitForDialog(20s);
    ASSERT_FALSE(alert.empty()) << "no alert for the session store: " << tail(kxLog(), 3000);
    captureScreen("session-store-set-aside");
    ASSERT_NO_FATAL_FAILURE(answer(alert, "Return"));
    // The history opens with the next line.
    sendLines(*lisi, 31, 35);
    alert = waitForDialog(20s);
    ASSERT_FALSE(alert.empty()) << "no alert for the history: " << tail(kxLog(), 3000);
    captureScreen("history-set-aside");
    ASSERT_NO_FATAL_FAILURE(answer(alert, "Return"));
    EXPECT_FALSE(warningLineShown("after-set-aside")) << "the new files take the lines";

    EXPECT_TRUE(waitForLines(31, 35, 30s)) << "missing " << missing(storedLines(), 31, 35);
    EXPECT_TRUE(waitForStoredSession(jidOf("lisi")));

    // The old files, kept beside the new ones as they were.
    const auto oldSessions = storagetest::setAsideFiles(account(), "KXSession.sqlite", "damaged");
    ASSERT_EQ(oldSessions.size(), 1u);
    EXPECT_EQ(readWholeFile(oldSessions[0]), junk);
    const auto oldHistory = storagetest::setAsideFiles(account(), "KXChatHistory.sqlite", "damaged");
    ASSERT_EQ(oldHistory.size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(oldHistory[0]), historySize / 2);
}

// ---- how long a start takes with a damaged history ----

// kx started on the same profile twice, its history whole and then cut to
// half its size: the main window of the start with the damaged history
// comes as soon as that of the start with the whole one (within a second;
// the limit here is wider for loaded cores), the alert with it, and the
// start is through (the window active, or the alert holding the focus) as
// soon after.
TEST_F(StoreFaultsRunTest, AStartWithADamagedHistoryShowsTheMainWindowAsSoonAsAWholeOne) {
    auto lisi = colleague("lisi");
    sendLines(*lisi, 1, 30);
    ASSERT_TRUE(waitForLines(1, 30, 30s)) << "missing " << missing(storedLines(), 1, 30);
    // From the launch: the main window on the screen, and the start's end.
    struct Timed {
        std::chrono::milliseconds window{0};
        std::chrono::milliseconds through{0};
    };
    const auto timedStart = [&](const char* what) {
        stopKx();
        waitFor([&] { return fullJid().empty(); }, 10s);
        m_start.waitForMainWindow = false;
        const auto launched = std::chrono::steady_clock::now();
        startKx();
        m_start.waitForMainWindow = true;
        const auto since = [&] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - launched);
        };
        Timed timed;
        EXPECT_TRUE(waitFor([&] { return !fullJid().empty(); }, m_start.signInWait)) << "never signed in";
        EXPECT_TRUE(waitForMainWindow(m_start.signInWait)) << "no main window";
        timed.window = since();
        activateMainWindow();
        timed.through = since();
        std::cout << "with " << what << " the main window came " << timed.window.count() << " ms after the launch, "
                  << "the start was through at " << timed.through.count() << " ms" << std::endl;
        return timed;
    };
    const Timed whole = timedStart("a whole history");

    stopKx();
    const std::string history = account() + "/KXChatHistory.sqlite";
    std::filesystem::resize_file(history, std::filesystem::file_size(history) / 2);
    const Timed damaged = timedStart("a damaged history");
    // The start held by the alert took 10 s more; the margin leaves room for
    // the other journeys of a two-core machine between the two starts.
    EXPECT_LT(damaged.window, whole.window + 6s);
    EXPECT_LT(damaged.through, whole.through + 6s);
    const std::string alert = waitForDialog(20s);
    ASSERT_FALSE(alert.empty()) << "no alert for the history: " << tail(kxLog(), 3000);
    captureScreen("damaged-history-start");
    ASSERT_NO_FATAL_FAILURE(answer(alert, "Return"));
}

// ---- a history that can only be read ----

TEST_F(StoreFaultsRunTest, AReadOnlyHistoryIsSetAsideForACopyThatTakesTheNewLines) {
    auto lisi = colleague("lisi");
    sendLines(*lisi, 1, 10);
    ASSERT_TRUE(waitForLines(1, 10, 30s)) << "missing " << missing(storedLines(), 1, 10);
    stopKx();
    const std::string history = account() + "/KXChatHistory.sqlite";
    ASSERT_EQ(::chmod(history.c_str(), 0444), 0);
    startAsNobody();
    const std::string before = readWholeFile(history);
    ASSERT_NO_FATAL_FAILURE(startKx());

    // The history opens with the next line.
    sendLines(*lisi, 11, 15);
    const std::string alert = waitForDialog(20s);
    ASSERT_FALSE(alert.empty()) << "no alert: " << tail(kxLog(), 3000);
    captureScreen("read-only-history-set-aside");
    ASSERT_NO_FATAL_FAILURE(answer(alert, "Return"));
    EXPECT_FALSE(warningLineShown("after-read-only")) << "the copy takes the lines";
    // The old lines in the copy, the new ones after them.
    EXPECT_TRUE(waitForLines(1, 15, 30s)) << "missing " << missing(storedLines(), 1, 15);

    const auto kept = storagetest::setAsideFiles(account(), "KXChatHistory.sqlite", "readonly");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(readWholeFile(kept[0]), before);
    struct stat mode {};
    ASSERT_EQ(::stat(kept[0].c_str(), &mode), 0);
    EXPECT_EQ(mode.st_mode & 0777, 0444u);
}

// ---- the account folder removed while kx runs ----

// The colleague writes 20 lines a second through the service (which keeps
// a line kx did not receipt); the account folder goes while they come. kx
// says so within seconds, makes its files again from what it holds, and
// every line sent is in the history, then and after a restart; no receipt
// went out for a line the history does not hold.
TEST_F(StoreFaultsRunTest, TheAccountFolderRemovedWhileLinesArriveIsSaidAndLosesNoLine) {
    std::vector<std::string> ids = KXRunTest::sendLines("lisi", 300, 20);
    ASSERT_TRUE(waitFor([&] { return storedLineIds("lisi").size() >= 60; }, 30s));
    // Taken away at once (renamed out of its parent, then removed), as
    // kx goes on writing in it.
    const auto removed = std::chrono::steady_clock::now();
    const std::string away = testFolder() + "/removed-account";
    std::filesystem::rename(account(), away);
    std::filesystem::remove_all(away);
    const std::string alert = waitForDialog(30s);
    ASSERT_FALSE(alert.empty()) << "nothing said: " << tail(kxLog(), 3000);
    const auto saidAfter =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - removed);
    std::cout << "said " << saidAfter.count() << " ms after the folder went" << std::endl;
    EXPECT_LT(saidAfter, 15s);
    EXPECT_TRUE(shownTextHolds("made again")) << "the alert does not say what happened";
    captureScreen("account-folder-made-again");
    ASSERT_NO_FATAL_FAILURE(answer(alert, "Return"));

    ASSERT_TRUE(waitFor([&] { return !linesStillSent(); }, 60s)) << "the colleague is still writing";
    ids.resize(std::min(ids.size(), stopSendingLines()));
    const auto missingOf = [&](const std::set<std::string>& stored) {
        std::vector<std::size_t> lost;
        for (std::size_t n = 0; n < ids.size(); ++n)
            if (!stored.count(ids[n])) lost.push_back(n + 1);
        return lost;
    };
    std::set<std::string> stored;
    EXPECT_TRUE(waitFor(
        [&] {
            stored = storedLineIds("lisi");
            return missingOf(stored).empty();
        },
        30s))
        << missingOf(stored).size() << " of " << ids.size() << " lines missing";
    expectReceiptsOnlyForStoredLines(lineReport(), "lisi", "before the restart");
    EXPECT_FALSE(warningLineShown("after-folder-made-again")) << "the new files take the lines";

    ASSERT_NO_FATAL_FAILURE(restartKx());
    std::size_t rows = 0;
    stored = storedLineIds("lisi", &rows);
    const auto lost = missingOf(stored);
    EXPECT_TRUE(lost.empty()) << lost.size() << " of " << ids.size()
                              << " lines lost after the restart, the first: line " << lost.front();
    EXPECT_EQ(rows, stored.size()) << "a line stored twice";
    EXPECT_TRUE(waitForDialog(3s).empty()) << "something said at the next start";
}

// The account folder removed while the person types in a chat: the first
// line's commit finds it gone and the alert comes while the next lines are
// typed, at once, at 0.7 s and at 2.5 s from each other. The alert takes
// none of their keys: every line reaches the colleague and the history (or
// waits in the input), and the alert is there to be read afterwards.
TEST_F(StoreFaultsRunTest, AnAlertThatComesWhileThePersonTypesTakesNoneOfTheirLines) {
    auto lisi = colleague("lisi");
    const auto atLisi = [&] {
        std::set<std::string> lines;
        for (const auto& event : lisi->events("OnMessageRecved")) lines.insert(event["message"]["messagebody"].str());
        return lines;
    };
    const auto ownStored = [&] {
        std::set<std::string> lines;
        for (const auto& row : storedHistory(HistoryKind::Chat))
            if (row.own && row.conversation == jidOf("lisi")) lines.insert(row.content);
        return lines;
    };
    ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
    const std::chrono::milliseconds gaps[] = {0ms, 700ms, 2500ms};
    for (std::size_t round = 0; round < std::size(gaps); ++round) {
        SCOPED_TRACE("lines " + std::to_string(gaps[round].count()) + " ms apart");
        std::filesystem::rename(account(), testFolder() + "/removed-account");
        std::filesystem::remove_all(testFolder() + "/removed-account");
        std::vector<std::string> typed;
        for (int n = 1; n <= 10; ++n) {
            typed.push_back("round " + std::to_string(round + 1) + " line " + std::to_string(n) + " of the notes");
            ASSERT_TRUE(type(typed.back()));
            ASSERT_TRUE(xdotool({"key", "Return"}).has_value());
            // Time itself: the person's pace between two lines.
            std::this_thread::sleep_for(gaps[round]);
        }
        const std::string input = controlText(kMessageInput, "text").value_or("");
        std::vector<std::string> lost;
        EXPECT_TRUE(waitFor(
            [&] {
                const auto sent = atLisi(), stored = ownStored();
                lost.clear();
                for (const auto& line : typed)
                    if ((!sent.count(line) || !stored.count(line)) && input.find(line) == std::string::npos)
                        lost.push_back(line);
                return lost.empty();
            },
            30s))
            << lost.size() << " of 10 lines neither sent and stored nor in the input, the first \"" << lost.front()
            << "\"; the input holds \"" << input << "\"";
        std::cout << "lines in the input: " << (input.empty() ? "none" : input) << std::endl;

        // The alert waited to be read.
        const std::string alert = waitForDialog(30s);
        ASSERT_FALSE(alert.empty()) << "no alert, or one a key answered: " << tail(kxLog(), 3000);
        EXPECT_TRUE(shownTextHolds("made again")) << "the alert does not say what happened";
        captureScreen("alert-after-lines-" + std::to_string(gaps[round].count()) + "ms-apart");
        ASSERT_NO_FATAL_FAILURE(answer(alert, "Return"));
        activateMainWindow();
        ASSERT_TRUE(clickControl(kMessageInput, "text"));
    }
}

// ---- damage in the middle of the history ----

// 8 KB of garbage over two of the history's table pages in the middle of
// the file, written while kx is not running: at the next start kx finds
// them by itself, sets the file aside, takes every line that can still be
// read into the new file and says how many; the conversation shows them,
// after a restart too.
TEST_F(StoreFaultsRunTest, DamageInTheMiddleOfTheHistoryGivesBackEveryLineThatCanBeRead) {
    const std::vector<std::string> ids = KXRunTest::sendLines("lisi", 400, 50);
    ASSERT_TRUE(waitFor([&] { return storedLineIds("lisi").size() == ids.size(); }, 60s))
        << storedLineIds("lisi").size() << " of " << ids.size() << " stored";
    stopKx();

    const std::string history = account() + "/KXChatHistory.sqlite";
    const auto leaves =
        kxruntest::kxRunQuery(history,
                              "SELECT pageno FROM dbstat WHERE name = "
                              "'ChatHistoryCoreDataStorageObject' AND pagetype = 'leaf' ORDER BY pageno");
    ASSERT_GE(leaves.size(), 6u);
    const long page = std::stol(leaves[leaves.size() / 2][0]);
    {
        std::fstream file(history, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(page - 1) * 4096);
        const std::string junk(8192, '\x5a');
        file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    // What a look-up of each row by its row id still reads.
    std::set<std::string> readable;
    for (std::size_t id = 1; id <= ids.size(); ++id)
        for (const auto& row : kxruntest::kxRunQuery(
                 history, "SELECT msgid FROM ChatHistoryCoreDataStorageObject WHERE id = " + std::to_string(id)))
            readable.insert(row[0]);
    std::cout << readable.size() << " of " << ids.size() << " lines still read" << std::endl;
    ASSERT_LT(readable.size(), ids.size()) << "the garbage missed the lines";
    ASSERT_GT(readable.size(), ids.size() / 2);

    ASSERT_NO_FATAL_FAILURE(startKx());
    const std::string alert = waitForDialog(30s);
    ASSERT_FALSE(alert.empty()) << "nothing said: " << tail(kxLog(), 3000);
    EXPECT_TRUE(shownTextHolds(std::to_string(readable.size()) + " messages"))
        << "the alert does not count the " << readable.size() << " lines read back";
    captureScreen("damaged-history-read-back");
    ASSERT_NO_FATAL_FAILURE(answer(alert, "Return"));
    std::size_t rows = 0;
    EXPECT_EQ(storedLineIds("lisi", &rows), readable);
    EXPECT_EQ(rows, readable.size()) << "a line stored twice";
    ASSERT_EQ(storagetest::setAsideFiles(account(), "KXChatHistory.sqlite", "damaged").size(), 1u);

    // The conversation from the new file alone: the newest lines are back.
    ASSERT_NO_FATAL_FAILURE(restartKx());
    EXPECT_TRUE(waitForDialog(3s).empty()) << "something said at the next start";
    ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
    EXPECT_TRUE(waitFor(
        [&] {
            const auto log = controlText(kMessageLog, "text");
            return log && log->find("line " + std::to_string(ids.size())) != std::string::npos;
        },
        10s))
        << controlText(kMessageLog, "text").value_or("<no log>");
    captureScreen("read-back-lines-shown");
    EXPECT_EQ(storedLineIds("lisi"), readable);
}

// ---- a damaged history read back on a disk that fills ----

// The account folder a tmpfs of its own, holding a history of 20,000 lines
// from lisi with two damaged pages in its middle, written while kx was not
// running, and room on the disk for about a third of it. kx starts: it
// finds the damage, reads the history back into a new file, and the disk
// fills on the way.
class ReadBackRunTest : public StoreFaultsRunTest {
protected:
    static constexpr int kLines = 20000;

    void prepareDesktop() override {
        m_disk = std::make_unique<SmallDisk>(account(), 64 * 1024 * 1024);
        if (!m_disk->mounted()) return;
        const std::string history = account() + "/KXChatHistory.sqlite";
        {
            auto store = KXChatHistoryStorage::openInFolder(account());
            ASSERT_TRUE(store && store->isAvailable());
            for (int n = 1; n <= kLines; ++n) {
                KXChatHistoryRecord line;
                char id[16];
                std::snprintf(id, sizeof id, "rb-%05d", n);
                line.msgid = id;
                line.jid = jidOf("lisi");
                line.date = platform::Date{1000.0 + n};
                line.content = lineText(n) + " " + std::string(120, 'x');
                store->insertInChatMessage(line);
            }
            store->flush();
        }
        const auto leaves =
            kxruntest::kxRunQuery(history,
                                  "SELECT pageno FROM dbstat WHERE name = "
                                  "'ChatHistoryCoreDataStorageObject' AND pagetype = 'leaf' ORDER BY pageno");
        ASSERT_GE(leaves.size(), 6u);
        {
            std::fstream file(history, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(static_cast<std::streamoff>(std::stol(leaves[leaves.size() / 2][0]) - 1) * 4096);
            const std::string junk(8192, '\x5a');
            file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
        }
        // What a look-up of each row by its row id still reads.
        {
            auto reader = storage::Database::openForReading(history);
            for (int id = 1; id <= kLines; ++id) {
                try {
                    auto row = reader->prepare("SELECT msgid FROM ChatHistoryCoreDataStorageObject WHERE id = ?");
                    row.bindAll(std::int64_t{id});
                    if (row.step()) m_readable.insert(row.text(0));
                } catch (const storage::SqliteError&) {
                }
            }
        }
        std::error_code ignored;
        std::filesystem::remove(history + "-wal", ignored);
        std::filesystem::remove(history + "-shm", ignored);
        std::cout << m_readable.size() << " of " << kLines << " lines still read" << std::endl;
        ASSERT_LT(m_readable.size(), static_cast<std::size_t>(kLines));
        const auto size = std::filesystem::file_size(history);
        ASSERT_TRUE(m_disk->fill());
        if (m_roomLeft) {
            ASSERT_TRUE(m_disk->leaveRoom(size / 3));
        }
    }
    // Room again, and nobody writes a line: the reading completes within a
    // minute, its count is every line that still reads, and the mark goes.
    void expectTheReadingToCompleteWithRoom() {
        const auto room = std::chrono::steady_clock::now();
        m_disk->makeRoom();
        std::string done;
        bool readingSaid = false;
        waitFor(
            [&] {
                readingSaid = readingSaid || shownTextHolds("Reading back");
                return !(done = shownDialog()).empty();
            },
            60s);
        ASSERT_FALSE(done.empty()) << "the reading did not complete within a minute of the room: "
                                   << tail(kxLog(), 3000);
        std::cout
            << "the reading completed "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - room).count()
            << " ms after the room came back" << (readingSaid ? ", the mark saying it was read back" : "") << std::endl;
        EXPECT_TRUE(shownTextHolds(std::to_string(m_readable.size()) + " messages"))
            << "the count is not the whole reading's " << m_readable.size() << ": "
            << describeControls(shownControls());
        captureScreen("read-back-complete");
        ASSERT_NO_FATAL_FAILURE(answer(done, "Return"));
        EXPECT_TRUE(waitFor([&] { return !warningLineShown("read-back-mark-gone"); }, 10s)) << "the mark stays";
        EXPECT_EQ(storedLineIds("lisi"), m_readable);
        EXPECT_EQ(readingMarkers(), 0u);
    }
    // The markers of readings not done yet.
    std::size_t readingMarkers() const {
        std::size_t found = 0;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(account(), ignored))
            found += entry.path().filename().string().ends_with(".salvage") ? 1 : 0;
        return found;
    }

    std::unique_ptr<SmallDisk> m_disk;
    std::set<std::string> m_readable;
    // Room for about a third of the history; none: the disk is full when
    // kx starts.
    bool m_roomLeft = true;
};

class ReadBackOnAFullDiskRunTest : public ReadBackRunTest {
protected:
    ReadBackOnAFullDiskRunTest() { m_roomLeft = false; }
};

// The disk full while the history is read back, and kx killed then: started
// again on the full disk it says so; once there is room, with no new line,
// the reading completes within a minute, the mark on the main window goes,
// and the count said is every line read back, those of the killed run with
// them.
TEST_F(ReadBackRunTest, AReadingBackCutByAFullDiskAndAKillCompletesWithRoomAndCountsEveryLine) {
    if (!m_disk || !m_disk->mounted()) GTEST_SKIP() << "no tmpfs may be mounted here";
    // The conversation opened: the history is read.
    ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
    std::string alert = waitForDialog(60s);
    ASSERT_FALSE(alert.empty()) << "the full disk was not said: " << tail(kxLog(), 3000);
    EXPECT_TRUE(shownTextHolds("is full")) << describeControls(shownControls());
    ASSERT_NO_FATAL_FAILURE(answer(alert, "Return"));
    const std::size_t taken = storedLineIds("lisi").size();
    std::cout << taken << " of " << m_readable.size() << " lines read back when the disk filled" << std::endl;
    EXPECT_GT(taken, 0u);
    EXPECT_LT(taken, m_readable.size());
    EXPECT_EQ(readingMarkers(), 1u) << "the reading is not marked to go on";

    killKx();
    ASSERT_TRUE(waitFor([&] { return fullJid().empty(); }, 10s)) << "the service still has kx's stream";
    // The sign-in's writes meet the full disk first (one alert for the
    // folder); the conversation opened then reads the history.
    ASSERT_NO_FATAL_FAILURE(startKx());
    alert = waitForDialog(60s);
    ASSERT_FALSE(alert.empty()) << "the full disk was not said again: " << tail(kxLog(), 3000);
    ASSERT_NO_FATAL_FAILURE(answer(alert, "Return"));
    ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
    EXPECT_TRUE(waitFor([&] { return warningLineShown("read-back-disk-full"); }, 10s)) << "no mark";

    ASSERT_NO_FATAL_FAILURE(expectTheReadingToCompleteWithRoom());
}

// The disk full before the damaged history is found: it is read as it is,
// the damage not reached. Once there is room, with no new line, the
// history is opened for writing again, its damage found and the reading
// done within a minute with its whole count.
TEST_F(ReadBackOnAFullDiskRunTest, AReadingBackThatFindsTheDiskFullBeginsWithRoomWithoutANewLine) {
    if (!m_disk || !m_disk->mounted()) GTEST_SKIP() << "no tmpfs may be mounted here";
    // The conversations' store writes at the sign-in: the full disk is said
    // first for it (one alert for the folder).
    const std::string alert = waitForDialog(60s);
    ASSERT_FALSE(alert.empty()) << "the full disk was not said: " << tail(kxLog(), 3000);
    EXPECT_TRUE(shownTextHolds("is full")) << describeControls(shownControls());
    ASSERT_NO_FATAL_FAILURE(answer(alert, "Return"));
    ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
    EXPECT_TRUE(waitFor([&] { return warningLineShown("full-before-read-back"); }, 10s)) << "no mark";
    ASSERT_NO_FATAL_FAILURE(expectTheReadingToCompleteWithRoom());
}

// ---- an accounts store that can only be read ----

class ReadOnlyAccountsRunTest : public StoreFaultsRunTest {
protected:
    // The remembered account with its automatic sign-in is in the store;
    // then the folder of the store can only be read: a read-only tmpfs
    // holding the store's file where the test may mount one. Else a folder
    // of no write permission reached through a link (kx makes its own
    // folders private again at the start, which would make it writable),
    // kx running as nobody when the test runs as root: off the journey's
    // buses, so the alert's words cannot be read then.
    void prepareDesktop() override {
        const std::string cache = m_home.bundleFolder() + "/cache";
        const std::string accounts = readWholeFile(cache + "/KXUser.sqlite");
        ASSERT_FALSE(accounts.empty());
        m_disk = std::make_unique<SmallDisk>(cache, 1024 * 1024);
        if (m_disk->mounted()) {
            writeWholeFile(cache + "/KXUser.sqlite", accounts);
            ASSERT_TRUE(m_disk->remount(1024 * 1024, true));
            std::cout << "the global cache folder is a read-only tmpfs" << std::endl;
            return;
        }
        std::cout << "no tmpfs (" << m_disk->why() << "): a folder of no write permission" << std::endl;
        const std::string elsewhere = testFolder() + "/read-only-cache";
        std::filesystem::rename(cache, elsewhere);
        std::filesystem::create_directory_symlink(elsewhere, cache);
        for (const auto& entry : std::filesystem::directory_iterator(elsewhere))
            ASSERT_EQ(::chmod(entry.path().c_str(), 0444), 0);
        ASSERT_EQ(::chmod(elsewhere.c_str(), 0555), 0);
        startAsNobody();
        m_wordsReadable = ::geteuid() != 0;
    }
    std::unique_ptr<SmallDisk> m_disk;
    bool m_wordsReadable = true;
};

TEST_F(ReadOnlyAccountsRunTest, TheRememberedAccountStillSignsInAndTheAlertNamesTheAccountsStore) {
    // The start waited for the automatic sign-in and the main window.
    EXPECT_FALSE(fullJid().empty());
    const std::string alert = waitForDialog(20s);
    ASSERT_FALSE(alert.empty()) << "nothing said: " << tail(kxLog(), 3000);
    if (m_wordsReadable) {
        EXPECT_TRUE(shownTextHolds("Remembered accounts cannot be saved"))
            << "the alert names another store: " << describeControls(shownControls());
        EXPECT_FALSE(shownTextHolds("Messages cannot be saved"));
    }
    captureScreen("read-only-accounts");
    ASSERT_NO_FATAL_FAILURE(answer(alert, "Return"));

    // The quit: what could not be saved is asked about, and kx ends.
    ::kill(kxPid(), SIGTERM);
    std::string sheet;
    waitFor(
        [&] {
            for (const auto& window : otherWindows())
                if (window.width > 100 && window.height > 60) sheet = window.id;
            return !sheet.empty() || !kxRunning();
        },
        20s);
    if (!sheet.empty()) {
        ASSERT_NO_FATAL_FAILURE(answer(sheet, "Escape"));
    }
    const auto status = waitForKxEnd(30s);
    ASSERT_TRUE(status) << "kx did not end";
    EXPECT_EQ(kxtest::PeerProcess::exitCode(*status), 0);
}

}  // namespace
