// Journeys of the real kx when its stores' disk fails: the disk fills while
// a colleague sends lines (an alert within seconds, the warning line on the
// main window; the quit asks and keeps the unsaved lines; the next start
// with room stores every one); files found damaged at the start (a session
// store overwritten, a history cut short) set aside with new lines stored in
// new files; a history that can only be read set aside for a copy of it.
#include <sys/stat.h>

#include <set>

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

    // A window of kx other than the main window (an alert or a sheet);
    // empty when none came in time.
    std::string waitForDialog(std::chrono::milliseconds timeout) {
        std::string found;
        waitFor(
            [&] {
                for (const auto& window : otherWindows())
                    if (window.width > 100 && window.height > 60) found = window.id;
                return !found.empty();
            },
            timeout);
        return found;
    }
    // Answers a dialog with a key (Return: its default button, Escape: its
    // other one) and waits for it to go.
    void answer(const std::string& dialog, const std::string& keyName) {
        ASSERT_TRUE(activateWindow(dialog));
        ASSERT_TRUE(key({keyName}));
        ASSERT_TRUE(waitFor(
            [&] {
                for (const auto& window : otherWindows())
                    if (window.id == dialog) return false;
                return true;
            },
            10s))
            << "the dialog stayed";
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

    // The quit asks; Quit Anyway keeps the lines for the next start.
    ::kill(kxPid(), SIGTERM);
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

// ---- a history that can only be read ----

TEST_F(StoreFaultsRunTest, AReadOnlyHistoryIsSetAsideForACopyThatTakesTheNewLines) {
    auto lisi = colleague("lisi");
    sendLines(*lisi, 1, 10);
    ASSERT_TRUE(waitForLines(1, 10, 30s)) << "missing " << missing(storedLines(), 1, 10);
    stopKx();
    const std::string history = account() + "/KXChatHistory.sqlite";
    ASSERT_EQ(::chmod(history.c_str(), 0444), 0);
    if (::geteuid() == 0) {
        // Root writes read-only files: kx runs as "nobody" from here, its
        // folders handed over and the display's cookie readable.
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
        std::cout << "kx runs as nobody: root would write the read-only file" << std::endl;
    }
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

}  // namespace
