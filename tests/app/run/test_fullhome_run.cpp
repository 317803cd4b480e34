// Journeys of the real kx with its whole home on a full disk: HOME and the
// data, configuration and cache folders each a small tmpfs of their own,
// filled once kx runs. A line typed then is sent only once kx's journal of
// lines keeps it; one the disk refuses never leaves and stays in the input,
// with a tip in the chat saying why. kx killed 30 to 80 ms after Return, six
// times, loses no line from its history that reached the colleague (the next
// start with room stores it). SIGTERM, with the disk-full alert up or with
// the quit's question up, ends kx within the quit's bound, and nothing the
// colleague wrote meanwhile is lost (the service delivers again what kx
// could not store, since kx receipts only what its history holds).
#include <sys/types.h>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/kxquitsignals.h"
#include "core/bridge/xmppproxy.h"
#include "core/handlers/linejournal.h"
#include "tests/app/run/kxrunfixture.h"
#include "tests/support/smalldisk.h"

namespace {

using namespace std::chrono_literals;
using corepeer::Json;

class FullHomeRunTest : public kxruntest::KXRunTest {
protected:
    // The quit's bound: the stream's end, then the backstop's span for the
    // rest of the way out.
    static constexpr std::chrono::milliseconds kQuitBound =
        std::chrono::duration_cast<std::chrono::milliseconds>(XmppProxy::kStreamEndTimeout) + KXQuitSignals::kBackstop;

    // Each folder of the home on a tmpfs of its own, what it held copied
    // onto it (the remembered account).
    void prepareDesktop() override {
        namespace fs = std::filesystem;
        for (const char* name : {"home", "data", "config", "cache"}) {
            const std::string folder = testFolder() + "/" + name;
            const std::string before = folder + ".before";
            std::error_code ignored;
            fs::create_directories(folder, ignored);
            fs::rename(folder, before, ignored);
            auto disk = std::make_unique<SmallDisk>(folder, 16 * 1024 * 1024);
            const bool mounted = disk->mounted();
            if (mounted) {
                fs::copy(before, folder, fs::copy_options::recursive, ignored);
                fs::remove_all(before, ignored);
            } else {
                m_why = disk->why();
                disk.reset();
                fs::remove_all(folder, ignored);
                fs::rename(before, folder, ignored);
            }
            if (!mounted) return;
            m_disks.push_back(std::move(disk));
        }
        std::cout << "the home's four folders are each a 16 MiB tmpfs" << std::endl;
    }
    bool homeOnSmallDisks() const { return m_disks.size() == 4; }
    // Once kx's journal of lines holds none (its file is emptied then): a
    // full disk has no room left in it for the next line either.
    bool journalEmpty() const {
        std::error_code error;
        const auto size = std::filesystem::file_size(accountFolder() + "/" + LineJournal::kFileName, error);
        return !error && size == 0;
    }
    void fillHome() {
        for (const auto& disk : m_disks) ASSERT_TRUE(disk->fill()) << disk->folder() << " did not fill";
    }
    void makeRoom() {
        for (const auto& disk : m_disks) disk->makeRoom();
    }

    // Typed into the open chat and sent with Return; the X event for
    // Return is out when this returns.
    void sendLine(const std::string& text) {
        ASSERT_TRUE(type(text));
        ASSERT_TRUE(xdotool({"key", "Return"}).has_value());
    }
    // Lines with this text the service took from kx.
    std::size_t atService(const std::string& text) { return serviceLog(m_start.user, ">" + text + "<").size(); }
    // kx's own stored lines to lisi, by text.
    std::map<std::string, int> ownStored() const {
        std::map<std::string, int> stored;
        for (const auto& row : storedHistory(HistoryKind::Chat))
            if (row.own && row.conversation == jidOf("lisi")) ++stored[row.content];
        return stored;
    }

    // Lines `from`..`to` from lisi, 20 a second.
    void colleagueWrites(corepeertest::CorePeer& lisi, int from, int to) {
        for (int n = from; n <= to; ++n) {
            EXPECT_TRUE(lisi.commandOk(
                Json::object().set("cmd", "send_chat").set("to", jidOf(m_start.user)).set("body", colleagueLine(n))));
            // Time itself: a colleague's quick pace.
            std::this_thread::sleep_for(50ms);
        }
    }
    static std::string colleagueLine(int n) { return "figure " + std::to_string(n) + " of the afternoon"; }
    std::string missingColleagueLines(int from, int to) const {
        std::set<std::string> stored;
        for (const auto& row : storedHistory(HistoryKind::Chat))
            if (!row.own) stored.insert(row.content);
        std::string missing;
        for (int n = from; n <= to; ++n)
            if (!stored.count(colleagueLine(n))) missing += std::to_string(n) + " ";
        return missing;
    }

    // SIGTERM ends kx within the quit's bound, its log naming what could
    // not be kept; started again with room, kx holds the colleague's ten
    // lines.
    void expectSigtermEndsKxAndTheLinesAreStoredWithRoom() {
        const auto took = terminateAndTime();
        ASSERT_TRUE(took) << "kx still runs " << (2 * kQuitBound).count()
                          << " ms after SIGTERM: " << tail(kxLog(), 3000);
        std::cout << "kx ended " << took->count() << " ms after SIGTERM" << std::endl;
        EXPECT_LT(*took, kQuitBound);
        EXPECT_NE(kxLog().find("at quit"), std::string::npos)
            << "the log names nothing unsaved: " << tail(kxLog(), 3000);

        makeRoom();
        ASSERT_NO_FATAL_FAILURE(startKx());
        EXPECT_TRUE(waitFor([&] { return missingColleagueLines(1, 10).empty(); }, 30s))
            << "missing " << missingColleagueLines(1, 10);
    }
    // SIGTERM, then how long kx took to end (nothing when it did not end
    // within twice the bound; it is stopped then).
    std::optional<std::chrono::milliseconds> terminateAndTime() {
        const auto sent = std::chrono::steady_clock::now();
        ::kill(kxPid(), SIGTERM);
        const auto status = waitForKxEnd(2 * kQuitBound);
        if (!status) return std::nullopt;
        EXPECT_EQ(kxtest::PeerProcess::exitCode(*status), 0) << "kx did not end cleanly";
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    }

    std::vector<std::unique_ptr<SmallDisk>> m_disks;
    std::string m_why;
};

// First, with the home full and kx left running: the line typed stays in the
// input with a tip that says the disk is full, and the service never gets
// it. Then six rounds of a start with room, the home filled, a line typed
// and kx killed 30 to 80 ms after Return. After each kill a line is either
// at the service, and then in the history once kx starts with room, or it
// never left; in no round does a line reach lisi that kx's history lacks.
TEST_F(FullHomeRunTest, ALineTheFullHomeCannotKeepNeverLeavesAndKillsLoseNoLineThatLeft) {
    if (!homeOnSmallDisks()) GTEST_SKIP() << "no tmpfs may be mounted here: " << m_why;
    auto lisi = colleague("lisi");
    const auto shownByLisi = [&](const std::string& text) {
        int n = 0;
        for (const auto& event : lisi->events("OnMessageRecved")) n += event["message"]["messagebody"].str() == text;
        return n;
    };
    ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
    ASSERT_NO_FATAL_FAILURE(sendLine("with room"));
    ASSERT_TRUE(waitFor([&] { return shownByLisi("with room") == 1; }, 20s)) << "a line with room never arrived";
    ASSERT_TRUE(waitFor([&] { return journalEmpty(); }, 20s)) << "the line with room stays in the journal";

    ASSERT_NO_FATAL_FAILURE(fillHome());
    const std::string refused = "typed on a full disk";
    ASSERT_NO_FATAL_FAILURE(sendLine(refused));
    std::string log;
    EXPECT_TRUE(waitFor(
        [&] {
            log = controlText(kMessageLog, "text").value_or("");
            return log.find("was not sent") != std::string::npos;
        },
        10s))
        << "no tip in the chat: " << tail(log, 500);
    EXPECT_NE(log.find("is full"), std::string::npos) << tail(log, 500);
    EXPECT_EQ(controlText(kMessageInput, "text").value_or("<none>"), refused) << "the line is not in the input";
    captureScreen("full-home-line-stays-in-the-input");
    EXPECT_EQ(atService(refused), 0u) << "a line no disk keeps went out";

    const unsigned seed = std::random_device{}();
    std::cout << "kill moments seeded with " << seed << std::endl;
    std::mt19937 random(seed);
    std::map<std::string, bool> left;  // each round's line: did it reach the service
    for (int round = 1; round <= 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        killKx();
        ASSERT_TRUE(waitFor([&] { return fullJid().empty(); }, 10s)) << "the service still has kx's stream";
        makeRoom();
        ASSERT_NO_FATAL_FAILURE(startKx());
        ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
        ASSERT_TRUE(waitFor([&] { return journalEmpty(); }, 20s)) << "lines stay in the journal";
        ASSERT_NO_FATAL_FAILURE(fillHome());
        const std::string line = "round " + std::to_string(round) + " on a full disk";
        ASSERT_NO_FATAL_FAILURE(sendLine(line));
        // Time itself: the kill's moment after Return.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(30, 80)(random)));
        killKx();
        ASSERT_TRUE(waitFor([&] { return fullJid().empty(); }, 10s)) << "the service still has kx's stream";
        left[line] = atService(line) > 0;
        std::cout << "round " << round << ": the line " << (left[line] ? "reached" : "never reached") << " the service"
                  << std::endl;
    }

    // A start with room: what left is in the history; lisi showed nothing
    // else of kx's.
    makeRoom();
    ASSERT_NO_FATAL_FAILURE(startKx());
    ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
    std::map<std::string, int> stored;
    const bool allStored = waitFor(
        [&] {
            stored = ownStored();
            for (const auto& [line, reached] : left)
                if (reached && stored[line] != 1) return false;
            return true;
        },
        30s);
    EXPECT_TRUE(allStored) << "a line that reached the service is not in the history once";
    captureScreen("full-home-after-kills");
    int reachedCount = 0;
    for (const auto& [line, reached] : left) {
        reachedCount += reached;
        if (!reached) {
            EXPECT_EQ(stored[line], 0) << line << " is stored as sent and never left";
            EXPECT_EQ(shownByLisi(line), 0) << line;
        }
    }
    EXPECT_EQ(stored[refused], 0);
    EXPECT_EQ(shownByLisi(refused), 0);
    std::cout << reachedCount << " of 6 lines typed on the full disk reached the service" << std::endl;
}

// The disk-full alert up (the colleague's lines cannot be stored): SIGTERM
// ends kx within the quit's bound, cleanly, with no question asked; the log
// names what could not be kept. Started with room, kx stores every line.
TEST_F(FullHomeRunTest, SigtermWithTheDiskFullAlertUpEndsKxWithinTheQuitsBound) {
    if (!homeOnSmallDisks()) GTEST_SKIP() << "no tmpfs may be mounted here: " << m_why;
    auto lisi = colleague("lisi");
    ASSERT_NO_FATAL_FAILURE(fillHome());
    colleagueWrites(*lisi, 1, 10);
    const std::string alert = waitForDialog(30s);
    ASSERT_FALSE(alert.empty()) << "no alert: " << tail(kxLog(), 3000);
    captureScreen("full-home-alert");

    ASSERT_NO_FATAL_FAILURE(expectSigtermEndsKxAndTheLinesAreStoredWithRoom());
}

// A person's quit asks while the colleague's lines cannot be stored
// (Retry / Quit Anyway); SIGTERM then takes the question back and ends kx
// within the quit's bound. Started with room, kx stores every line.
TEST_F(FullHomeRunTest, SigtermWithTheQuitQuestionUpEndsKxWithinTheQuitsBound) {
    if (!homeOnSmallDisks()) GTEST_SKIP() << "no tmpfs may be mounted here: " << m_why;
    auto lisi = colleague("lisi");
    ASSERT_NO_FATAL_FAILURE(fillHome());
    colleagueWrites(*lisi, 1, 10);
    std::string alert = waitForDialog(30s);
    ASSERT_FALSE(alert.empty()) << "no alert: " << tail(kxLog(), 3000);
    // One alert for each folder whose stores cannot write (the account's,
    // the shared cache's), each answered as it comes.
    for (int answered = 0; !alert.empty(); ++answered) {
        ASSERT_LT(answered, 5) << "alerts keep coming: " << tail(kxLog(), 3000);
        ASSERT_NO_FATAL_FAILURE(answer(alert, "Return"));
        alert = waitForDialog(3s);
    }
    // "Quit" from the application menu (below Preferences… and Switch
    // Account).
    ASSERT_NO_FATAL_FAILURE(chooseMenuBarItem(0, 2));
    const std::string question = waitForDialog(20s);
    ASSERT_FALSE(question.empty()) << "the quit did not ask: " << tail(kxLog(), 3000);
    captureScreen("full-home-quit-question");

    ASSERT_NO_FATAL_FAILURE(expectSigtermEndsKxAndTheLinesAreStoredWithRoom());
}

}  // namespace
