// Sending as a person meets it when things go wrong, in the real kx with the
// colleague lisi on a core of his own: kx killed (SIGKILL) ten times at
// random moments (20 to 40 ms after Return, in a burst of lines, during the
// sign-in) while lisi writes 20 lines a second loses no line either way,
// shows none as sent that never left and receipts none it did not store; the
// service stopped (SIGSTOP) while lines are typed: kx shows itself offline
// within its keep-alive's bound (also when no line of the session was
// confirmed yet: the first line is then marked "Not sent yet" at 10 s) and
// the lines arrive once when the service runs again; six lines the service
// drops on a stream that stays up are marked "Not sent yet" at 10 s, and six
// it never confirmed reach the colleague after a kill and a start, once each
// and in the order typed, whatever became of kx's journal (damaged, cut to
// half, written while its folder had been removed, replaced by a folder, left
// unwritable), and an older copy of the journal put back sends none of its
// lines a second time. What happened is read from the service's log, kx's history
// store, kx's journal of lines not yet sent (the core's file, deciphered
// with the core's own reader), lisi's core and the screen (screenshots in
// the test's folder, paths printed).
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include "core/handlers/linejournal.h"
#include "tests/app/run/kxrunfixture.h"
#include "tests/app/run/kxruntestsupport.h"
#include "tests/support/unwritablefile.h"

namespace {

using namespace std::chrono_literals;
using corepeer::Json;

class SendingRunTest : public kxruntest::KXRunTest {
protected:
    // seq_id -> how many times the service received that line from kx.
    std::map<std::string, int> linesAtService() {
        std::map<std::string, int> seen;
        for (const auto& xml : serviceLog(m_start.user, "<body")) {
            const auto at = xml.find("seq_id=");
            if (at == std::string::npos || at + 8 >= xml.size()) continue;
            const char quote = xml[at + 7];
            const auto end = xml.find(quote, at + 8);
            if (end != std::string::npos) ++seen[xml.substr(at + 8, end - at - 8)];
        }
        return seen;
    }
    // kx's own stored lines to lisi.
    std::vector<kxruntest::KXRunHistoryRow> ownRows() const {
        std::vector<kxruntest::KXRunHistoryRow> rows;
        for (auto& row : storedHistory(HistoryKind::Chat))
            if (row.own && row.conversation == "lisi@" + m_service.domain()) rows.push_back(std::move(row));
        return rows;
    }
    // seq_id -> how many times lisi's core showed it.
    static std::map<std::string, int> shownBy(const corepeertest::CorePeer& peer) {
        std::map<std::string, int> shown;
        for (const auto& event : peer.events("OnMessageRecved")) ++shown[event["message"]["guid"].str()];
        return shown;
    }
    // A line typed into the open chat and sent with Return; the X event
    // for Return is out when this returns.
    void sendLine(const std::string& text) {
        ASSERT_TRUE(type(text));
        ASSERT_TRUE(xdotool({"key", "Return"}).has_value());
    }
    // How colourful the own picture at the top of the side bar is: the mean
    // spread between a pixel's strongest and weakest channel (0: grey, as
    // kx shows it offline).
    double ownPictureColour(const std::string& name) {
        const QImage window = captureMainWindow(name);
        if (window.isNull()) return -1;
        const QImage head = window.copy(8, kMenuBarHeight + 8, kSideBarWidth - 16, kSideBarWidth - 16)
                                .convertToFormat(QImage::Format_RGB32);
        double spread = 0;
        for (int y = 0; y < head.height(); ++y)
            for (int x = 0; x < head.width(); ++x) {
                const QColor c = head.pixelColor(x, y);
                spread += std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()});
            }
        return spread / std::max(1, head.width() * head.height());
    }
};

// ---- kx killed at random moments ----

class KillRunTest : public SendingRunTest {
protected:
    static constexpr int kLinesPerSecond = 20;
};

// Ten SIGKILLs: 20 to 40 ms after Return (a line stored and shown before
// it reached the socket was the fault), in a burst of lines, and during the
// sign-in (while the lines left over are taken in and sent again, and the
// lines the service kept come in). All the while lisi writes 20 lines a
// second to kx (the service's writer, its "receipts" knob on: a line kx did
// not receipt before its stream ended is delivered again at its next
// sign-in). After each kill, every line the history shows as sent is at the
// service or in the journal kx sends again at its next sign-in, and every
// receipt kx sent names a line its history holds; at the end every line kx
// took arrives at lisi exactly once and is stored once, and every line lisi
// wrote is stored exactly once and receipted.
TEST_F(KillRunTest, TenKillsLoseNoLineAndShowNoneAsSentThatNeverLeft) {
    auto lisi = colleague("lisi");
    std::vector<std::string> received = sendLines("lisi", 5000, kLinesPerSecond);
    std::size_t passedBefore = 0, receiptedBefore = 0, keptBefore = 0;
    long keptStoredAlready = 0;  // kept lines kx had stored but not receipted before its kill
    const unsigned seed = std::random_device{}();
    std::cout << "kill moments seeded with " << seed << std::endl;
    std::mt19937 random(seed);
    const auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    // AtBinding: within a second of the stream's binding, while the lines
    // kx left over go out again; AsLinesArrive: within 300 ms of kx's first
    // presence, which brings the lines the service kept for it at once.
    enum class Moment { AfterReturn, InABurst, DuringSignIn, AtBinding, AsLinesArrive };
    const Moment moments[] = {Moment::AfterReturn, Moment::InABurst,     Moment::AfterReturn, Moment::DuringSignIn,
                              Moment::AfterReturn, Moment::InABurst,     Moment::AtBinding,   Moment::AfterReturn,
                              Moment::InABurst,    Moment::AsLinesArrive};
    std::set<std::string> taken;  // seq_ids kx stored or held at some check
    int storedNotYetSent = 0;     // rows at a kill that had not reached the service (held)
    int heldNotStored = 0;        // held lines the history did not have yet
    int typed = 0;

    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Moment moment = moments[round];
        if (moment == Moment::DuringSignIn || moment == Moment::AtBinding || moment == Moment::AsLinesArrive) {
            m_start.waitForMainWindow = false;
            ASSERT_NO_FATAL_FAILURE(startKx());
            m_start.waitForMainWindow = true;
            if (moment == Moment::AtBinding) {
                ASSERT_TRUE(waitFor([&] { return !fullJid().empty(); }, m_start.signInWait)) << "kx never signed in";
                // Time itself: the kill's random moment after the binding.
                std::this_thread::sleep_for(std::chrono::milliseconds(between(0, 1000)));
            } else if (moment == Moment::AsLinesArrive) {
                ASSERT_TRUE(waitFor([&] { return kxAvailable(); }, m_start.signInWait))
                    << "kx never said it is available";
                // Time itself: the kill's random moment after the presence.
                std::this_thread::sleep_for(std::chrono::milliseconds(between(0, 300)));
            } else {
                // Time itself: the kill's random moment in the sign-in.
                std::this_thread::sleep_for(std::chrono::milliseconds(between(100, 2500)));
            }
        } else {
            if (!kxRunning()) {
                ASSERT_NO_FATAL_FAILURE(startKx());
            }
            ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
            const int lines = moment == Moment::InABurst ? 4 : 1;
            for (int i = 0; i < lines; ++i, ++typed)
                ASSERT_NO_FATAL_FAILURE(sendLine("round " + std::to_string(round) + " line " + std::to_string(i)));
            // Time itself: the kill's random moment after the last Return.
            std::this_thread::sleep_for(
                std::chrono::milliseconds(moment == Moment::AfterReturn ? between(20, 40) : between(0, 300)));
        }
        killKx();
        // The service read what kx wrote before it died (receipts too) and
        // kept what kx did not receipt.
        ASSERT_TRUE(waitFor([&] { return fullJid().empty(); }, 10s)) << "the service still has kx's stream";

        const LineReport report = lineReport();
        expectReceiptsOnlyForStoredLines(report, "lisi", "after kill " + std::to_string(round));
        const std::set<std::string> storedReceived = storedLineIds("lisi");
        const auto keptStored =
            std::count_if(report.kept.begin() + static_cast<std::ptrdiff_t>(keptBefore), report.kept.end(),
                          [&](const std::string& id) { return storedReceived.count(id) > 0; });
        std::cout << "round " << round << ": " << report.passed.size() - passedBefore
                  << " of lisi's lines written to kx, " << report.receipted.size() - receiptedBefore << " receipted, "
                  << report.kept.size() - keptBefore << " kept for delivery again (" << keptStored
                  << " of them stored already), " << storedReceived.size() << " stored in all" << std::endl;
        keptStoredAlready += keptStored;
        passedBefore = report.passed.size();
        receiptedBefore = report.receipted.size();
        keptBefore = report.kept.size();

        // What the history shows as sent has left, or waits to leave.
        const auto atService = linesAtService();
        const auto held = heldLines();
        std::set<std::string> stored;
        for (const auto& row : ownRows()) {
            stored.insert(row.msgid);
            const bool left = atService.count(row.msgid) > 0;
            EXPECT_TRUE(left || held.count(row.msgid)) << row << " is shown as sent, never left and is not held";
            storedNotYetSent += !left && held.count(row.msgid);
        }
        for (const auto& id : held) heldNotStored += !stored.count(id);
        taken.insert(stored.begin(), stored.end());
        taken.insert(held.begin(), held.end());
    }

    ASSERT_NO_FATAL_FAILURE(startKx());
    ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
    const auto allShownOnce = [&] {
        const auto shown = shownBy(*lisi);
        return std::all_of(taken.begin(), taken.end(), [&](const std::string& id) { return shown.count(id); });
    };
    EXPECT_TRUE(waitFor(allShownOnce, 60s)) << "a line kx took never reached lisi";
    EXPECT_TRUE(waitFor([&] { return heldLines().empty(); }, 30s)) << "lines still wait for their confirmation";
    // lisi stops; every line he wrote reaches the history and is receipted.
    const std::size_t sent = stopSendingLines();
    ASSERT_LE(sent, received.size());
    received.resize(sent);
    const auto allReceived = [&] {
        const std::set<std::string> stored = storedLineIds("lisi");
        const auto receipted = lineReport().receipted;
        const std::set<std::string> receiptedIds(receipted.begin(), receipted.end());
        return std::all_of(received.begin(), received.end(),
                           [&](const std::string& id) { return stored.count(id) && receiptedIds.count(id); });
    };
    EXPECT_TRUE(waitFor(allReceived, 30s)) << "a line lisi wrote is not stored or not receipted";
    // A last line, typed once every other has left: kx's lines pass the
    // service to lisi in order, so once lisi shows it, a line of kx's
    // delivered twice has been shown twice.
    const std::string last = "the last line";
    ASSERT_NO_FATAL_FAILURE(sendLine(last));
    std::string lastId;
    EXPECT_TRUE(waitFor(
        [&] {
            for (const auto& row : ownRows())
                if (row.content == last) lastId = row.msgid;
            return !lastId.empty() && shownBy(*lisi).count(lastId);
        },
        30s))
        << "lisi never showed the last line";
    taken.insert(lastId);
    captureScreen("kills-after");

    const auto shown = shownBy(*lisi);
    for (const auto& [id, times] : shown) EXPECT_EQ(times, 1) << id << " shown " << times << " times by lisi";
    std::map<std::string, int> stored;
    for (const auto& row : ownRows()) ++stored[row.msgid];
    for (const auto& id : taken) {
        EXPECT_EQ(shown.count(id) ? shown.at(id) : 0, 1) << id;
        EXPECT_EQ(stored.count(id) ? stored.at(id) : 0, 1) << id << " stored";
    }
    for (const auto& [id, times] : shown) EXPECT_TRUE(taken.count(id)) << id << " reached lisi, kx never stored it";
    std::size_t rows = 0;
    const std::set<std::string> storedReceived = storedLineIds("lisi", &rows);
    std::vector<std::size_t> lost;
    for (std::size_t n = 0; n < received.size(); ++n)
        if (!storedReceived.count(received[n])) lost.push_back(n + 1);
    EXPECT_TRUE(lost.empty()) << lost.size() << " of lisi's " << sent << " lines lost, the first: line "
                              << lost.front();
    EXPECT_EQ(rows, storedReceived.size()) << "a line of lisi's stored twice";
    EXPECT_EQ(storedReceived.size(), received.size()) << "kx stored lines lisi never wrote";
    const LineReport report = lineReport();
    expectReceiptsOnlyForStoredLines(report, "lisi", "at the end");
    std::cout << sent << " lines written by lisi, " << report.passed.size() << " written to kx's streams, "
              << report.receipted.size() << " receipts, " << report.kept.size() << " kept and delivered again ("
              << keptStoredAlready << " stored already), " << storedReceived.size() << " stored in " << rows
              << " rows, " << lost.size() << " lost" << std::endl;
    std::cout << typed << " lines typed, " << taken.size() << " taken by kx before its kill, " << storedNotYetSent
              << " stored and not yet at the service at a kill (held), " << heldNotStored << " held and not yet stored"
              << std::endl;
}

// ---- the service stops answering ----

class SilentServiceRunTest : public SendingRunTest {
protected:
    // The keep-alive shortened so the journey stays short: a ping after 8 s
    // of quiet, 4 s for its answer (bench_kxrun runs the real 40 s and 20 s
    // against a two-minute stop).
    static constexpr auto kInterval = 8s;
    static constexpr auto kTimeout = 4s;
    SilentServiceRunTest() { m_start.environment.emplace_back("KX_KEEPALIVE_SECONDS", "8,4"); }
    void TearDown() override {
        if (m_stopped) ::kill(m_service.pid(), SIGCONT);
        SendingRunTest::TearDown();
    }
    bool m_stopped = false;
};

// The service stops (SIGSTOP) just after a line and two more are typed into
// its dead connection: kx shows itself offline (its own picture greyed)
// within the keep-alive's bound, marks the lines as not yet sent, and once
// the service runs again signs in by itself and sends them; lisi shows each
// once and kx stores each once.
TEST_F(SilentServiceRunTest, AStoppedServiceIsNoticedAndTheLinesTypedMeanwhileArriveOnce) {
    auto lisi = colleague("lisi");
    ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
    ASSERT_NO_FATAL_FAILURE(sendLine("before the service stopped"));
    ASSERT_TRUE(waitFor([&] { return shownBy(*lisi).size() == 1; }, 20s));
    const double online = ownPictureColour("silent-before");

    ASSERT_EQ(::kill(m_service.pid(), SIGSTOP), 0);
    m_stopped = true;
    const auto stopped = std::chrono::steady_clock::now();
    const std::string offline = "Handledisconnect";
    const auto logBefore = kxLog().size();
    for (const char* text : {"typed while it was silent", "and a second one"}) ASSERT_NO_FATAL_FAILURE(sendLine(text));
    // The bound with lines waiting is kPromptPing (5 s) and the answer's
    // time; idle it is the interval and the answer's time. Wide margin for
    // a loaded machine.
    ASSERT_TRUE(
        waitFor([&] { return kxLog().find(offline, logBefore) != std::string::npos; }, kInterval + kTimeout + 20s))
        << "kx never noticed the silent service";
    const auto noticed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped);
    std::cout << "offline " << noticed.count() << " ms after the service stopped" << std::endl;
    EXPECT_LT(noticed, kInterval + kTimeout + 10s);
    // The picture greys with the next repaint.
    double shownOffline = -1;
    EXPECT_TRUE(waitFor([&] { return (shownOffline = ownPictureColour("silent-offline")) < online / 4; }, 20s, 500ms))
        << "kx does not show itself offline (" << online << " -> " << shownOffline << ")";

    // Time itself: the service stays stopped 20 s in all, past the 10 s
    // after which kx marks the lines typed into the dead connection (the
    // picture shows the marks).
    std::this_thread::sleep_until(stopped + 20s);
    captureScreen("silent-marked");
    ASSERT_EQ(::kill(m_service.pid(), SIGCONT), 0);
    m_stopped = false;
    EXPECT_TRUE(waitFor([&] { return kxAvailable(); }, 90s)) << "kx did not sign in again by itself";
    EXPECT_TRUE(waitFor([&] { return shownBy(*lisi).size() == 3; }, 30s)) << "lisi is missing a line";
    EXPECT_TRUE(waitFor([&] { return heldLines().empty(); }, 30s)) << "lines still wait for their confirmation";
    // Dialogs a reconnection left are answered ("OK"), and a last line is
    // typed into the chat: kx's lines pass the service to lisi in order, so
    // once lisi shows it, a line delivered twice has been shown twice.
    for (const auto& window : otherWindows())
        if (activateWindow(window.id)) key({"Escape"});
    activateMainWindow();
    const auto [inputX, inputY] = inputPoint();
    ASSERT_TRUE(click(inputX, inputY));
    ASSERT_NO_FATAL_FAILURE(sendLine("once it was back"));
    EXPECT_TRUE(waitFor([&] { return shownBy(*lisi).size() == 4; }, 30s)) << "lisi never showed the last line";
    for (const auto& [id, times] : shownBy(*lisi)) EXPECT_EQ(times, 1) << id;
    EXPECT_EQ(shownBy(*lisi).size(), 4u);
    // kx's history stores the last line apart from its sending, and on two
    // loaded cores took it after lisi had shown it.
    std::map<std::string, int> stored;
    EXPECT_TRUE(waitFor(
        [&] {
            stored.clear();
            for (const auto& row : ownRows()) ++stored[row.content];
            return stored.count("once it was back") > 0;
        },
        30s))
        << "kx's history never took the last line";
    for (const char* text :
         {"before the service stopped", "typed while it was silent", "and a second one", "once it was back"})
        EXPECT_EQ(stored[text], 1) << text;
    EXPECT_GT(ownPictureColour("silent-back"), online / 2) << "kx still shows itself offline";
}

// The service stops answering before any line of the session was
// confirmed, with the real keep-alive (a ping after 40 s of quiet, 20 s for
// its answer): the first line typed into the silent stream is marked "Not
// sent yet" 10 s after Return while the stream is still up, the ping that
// line brings at 5 s goes unanswered and the stream is given up 25 s after
// Return; once the service runs again the line arrives once.
class SilentFirstLineRunTest : public SendingRunTest {
protected:
    void TearDown() override {
        if (m_stopped) ::kill(m_service.pid(), SIGCONT);
        SendingRunTest::TearDown();
    }
    // Whether the open chat's log shows an own line as not yet sent.
    bool logShowsNotSent() {
        const auto text = controlText(kMessageLog, "text");
        return text && text->find("Not sent yet") != std::string::npos;
    }
    bool m_stopped = false;
};

TEST_F(SilentFirstLineRunTest, TheFirstLineIsMarkedAtTenSecondsAndTheStreamGivenUpWithinTheBound) {
    auto lisi = colleague("lisi");
    ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
    ASSERT_TRUE(linesAtService().empty()) << "a line went before the first one";
    ASSERT_EQ(::kill(m_service.pid(), SIGSTOP), 0);
    m_stopped = true;
    const std::string offline = "Handledisconnect";
    const auto logBefore = kxLog().size();
    ASSERT_NO_FATAL_FAILURE(sendLine("the first line of the session"));
    const auto typed = std::chrono::steady_clock::now();
    const auto since = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - typed);
    };

    ASSERT_TRUE(waitFor([&] { return logShowsNotSent(); }, 30s, 200ms)) << "the line was never marked";
    const auto marked = since();
    const bool upWhenMarked = kxLog().find(offline, logBefore) == std::string::npos;
    captureScreen("silent-first-line-marked");
    std::cout << "marked " << marked.count() << " ms after Return" << std::endl;
    EXPECT_GE(marked, 10s) << "marked before the line had its time";
    EXPECT_LT(marked, 20s);
    EXPECT_TRUE(upWhenMarked) << "marked only once the stream was given up";

    // The bound: kPromptPing (5 s) and the ping's 20 s; without the early
    // ping it was the 40 s interval and the 20 s. Margin for a loaded machine.
    ASSERT_TRUE(waitFor([&] { return kxLog().find(offline, logBefore) != std::string::npos; }, 60s))
        << "kx never noticed the silent service";
    const auto noticed = since();
    std::cout << "offline " << noticed.count() << " ms after Return" << std::endl;
    EXPECT_LT(noticed, 25s + 8s);
    EXPECT_TRUE(logShowsNotSent()) << "the mark went with the stream";

    ASSERT_EQ(::kill(m_service.pid(), SIGCONT), 0);
    m_stopped = false;
    EXPECT_TRUE(waitFor([&] { return kxAvailable(); }, 90s)) << "kx did not sign in again by itself";
    EXPECT_TRUE(waitFor([&] { return shownBy(*lisi).size() == 1; }, 30s)) << "lisi never showed the line";
    EXPECT_TRUE(waitFor([&] { return heldLines().empty(); }, 30s)) << "the line still waits for its confirmation";
    EXPECT_TRUE(waitFor([&] { return !logShowsNotSent(); }, 30s)) << "the line is still marked";
    captureScreen("silent-first-line-sent");
    for (const auto& [id, times] : shownBy(*lisi)) EXPECT_EQ(times, 1) << id;
}

// ---- lines the service never confirmed ----

class UnconfirmedRunTest : public SendingRunTest {
protected:
    // How many times the open chat's log shows the mark of a line not yet
    // sent.
    std::size_t marksShown() {
        const auto text = controlText(kMessageLog, "text");
        std::size_t marks = 0;
        for (auto at = text ? text->find("Not sent") : std::string::npos; at != std::string::npos;
             at = text->find("Not sent", at + 1))
            ++marks;
        return marks;
    }
    // Six lines typed into the open chat with lisi while the service drops
    // them (its "lose" knob: read, neither passed on nor confirmed; the
    // stream stays up and answers pings). Their ids once the history holds
    // all six and the service has read them.
    std::vector<std::string> sixDroppedLines(const std::string& name) {
        controlOk(Json::object().set("cmd", "routing").set("lose", 6));
        for (int n = 1; n <= 6; ++n) {
            sendLine(name + " " + std::to_string(n));
            if (HasFatalFailure()) return {};
        }
        std::vector<std::string> ids;
        const bool taken = waitFor(
            [&] {
                ids.clear();
                for (const auto& row : ownRows())
                    if (row.content.rfind(name + " ", 0) == 0) ids.push_back(row.msgid);
                if (ids.size() != 6) return false;
                // Read (and dropped) by the service: its knob is spent.
                const auto atService = linesAtService();
                return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return atService.count(id); });
            },
            30s);
        EXPECT_TRUE(taken) << ids.size() << " of the six lines stored";
        return ids;
    }
};

// Six lines the service drops, on a stream that stays up (the pings the
// lines bring are answered), in the session's first minute, before any line
// was confirmed: each is marked "Not sent yet" about 10 s after its Return,
// and none reaches lisi.
TEST_F(UnconfirmedRunTest, LinesDroppedOnALiveStreamAreMarkedAtTenSeconds) {
    auto lisi = colleague("lisi");
    ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
    const auto typed = std::chrono::steady_clock::now();
    const auto ids = sixDroppedLines("dropped");
    ASSERT_EQ(ids.size(), 6u);
    const bool marked = waitFor([&] { return marksShown() == 6; }, 40s, 200ms);
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - typed);
    captureScreen("dropped-lines-marked");
    std::cout << marksShown() << " of 6 dropped lines marked, " << after.count() << " ms after the first Return"
              << std::endl;
    EXPECT_TRUE(marked) << "lines the service never confirmed look sent";
    EXPECT_LT(after, 30s);
    EXPECT_TRUE(shownBy(*lisi).empty());
    EXPECT_NE(fullJid(), "") << "the stream should have stayed up";
}

// Six lines the service drops, then kx killed, its journal of lines not yet
// sent (a) damaged in its middle, (b) cut to half, (c) written while its
// account folder had been removed, (d) replaced by a folder, or (e) left
// whole but not writable: at the next start every line reaches lisi once,
// in the order typed (the history holds each as not yet confirmed, and the
// lines of both go in one order, wherever each was kept; the journal
// follows its removed folder). Where the journal cannot be opened, the
// chat says that the lines went without it and why, and a line typed then
// is not sent and stays in the input with the same reason.
TEST_F(UnconfirmedRunTest, LinesNeverConfirmedGoAtTheNextStartInOrderWhateverBecameOfTheJournal) {
    auto lisi = colleague("lisi");
    const std::string journal = applicationFolder() + "/" + m_start.user + "/" + LineJournal::kFileName;
    enum class Fault { Damaged, Cut, FolderRemoved, AFolderInItsPlace, Unwritable };
    struct Case {
        const char* name;
        Fault fault;
    };
    int reachedInAll = 0;
    for (const Case c :
         {Case{"damaged", Fault::Damaged}, Case{"cut", Fault::Cut}, Case{"folder-removed", Fault::FolderRemoved},
          Case{"a-folder-in-its-place", Fault::AFolderInItsPlace}, Case{"unwritable", Fault::Unwritable}}) {
        SCOPED_TRACE(c.name);
        if (!kxRunning()) {
            ASSERT_NO_FATAL_FAILURE(startKx());
        }
        ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
        if (c.fault == Fault::FolderRemoved) {
            // Taken away at once while kx runs; a line from lisi makes the
            // history notice (and say so), then the lines are typed.
            const std::string away = testFolder() + "/removed-account";
            std::filesystem::rename(applicationFolder() + "/" + m_start.user, away);
            std::filesystem::remove_all(away);
            ASSERT_TRUE(lisi->commandOk(Json::object()
                                            .set("cmd", "send_chat")
                                            .set("to", m_start.user + "@" + m_service.domain())
                                            .set("body", "while the folder is gone")));
            const std::string alert = waitForDialog(30s);
            ASSERT_FALSE(alert.empty()) << "the removed folder was not noticed";
            ASSERT_NO_FATAL_FAILURE(answer(alert, "Return"));
            activateMainWindow();
            const auto [inputX, inputY] = inputPoint();
            ASSERT_TRUE(click(inputX, inputY));
        }
        const auto ids = sixDroppedLines(c.name);
        ASSERT_EQ(ids.size(), 6u);
        ASSERT_TRUE(waitFor([&] { return heldLines().size() == 6 || c.fault == Fault::FolderRemoved; }, 10s));
        killKx();
        ASSERT_TRUE(waitFor([&] { return fullJid().empty(); }, 10s)) << "the service still has kx's stream";
        std::error_code ignored;
        const auto size = std::filesystem::file_size(journal, ignored);
        std::unique_ptr<UnwritableFile> unwritable;
        if (c.fault == Fault::Damaged && size > 400) {
            // 300 bytes of damage in the middle of the file.
            std::string bytes = readWholeFile(journal);
            for (std::size_t i = 0; i < 300; ++i) bytes[size / 2 - 150 + i] = static_cast<char>('A' + i % 26);
            writeWholeFile(journal, bytes);
        } else if (c.fault == Fault::Cut) {
            std::filesystem::resize_file(journal, size / 2, ignored);
        } else if (c.fault == Fault::AFolderInItsPlace) {
            std::filesystem::remove(journal);
            std::filesystem::create_directory(journal);
        } else if (c.fault == Fault::Unwritable) {
            unwritable = std::make_unique<UnwritableFile>(journal);
            ASSERT_TRUE(unwritable->applied()) << unwritable->why();
        }
        std::cout << c.name << ": the journal holds " << heldLines().size() << " of the six lines at the start"
                  << std::endl;

        ASSERT_NO_FATAL_FAILURE(startKx());
        if (c.fault == Fault::Damaged) {
            // The log says what the damaged record held.
            const std::string log = kxLog();
            const auto said = log.find("does not check");
            EXPECT_NE(said, std::string::npos) << "the damaged record went unsaid";
            if (said != std::string::npos)
                std::cout << log.substr(log.rfind('\n', said) + 1, log.find('\n', said) - log.rfind('\n', said))
                          << std::endl;
        }
        ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
        // The order lisi showed them in, each the first time.
        const auto shownInOrder = [&] {
            std::vector<std::string> order;
            for (const auto& event : lisi->events("OnMessageRecved")) {
                const std::string id = event["message"]["guid"].str();
                if (std::count(ids.begin(), ids.end(), id) && !std::count(order.begin(), order.end(), id))
                    order.push_back(id);
            }
            return order;
        };
        const bool all = waitFor([&] { return shownInOrder().size() == 6; }, 60s);
        captureScreen(std::string("unconfirmed-") + c.name + "-after-start");
        const auto arrived = shownInOrder().size();
        reachedInAll += static_cast<int>(arrived);
        std::cout << c.name << ": " << arrived << " of 6 lines reached lisi after the start, " << marksShown()
                  << " marked as not sent" << std::endl;
        EXPECT_TRUE(all) << 6 - arrived << " lines never reached lisi (" << marksShown() << " shown as not sent)";
        EXPECT_EQ(shownInOrder(), ids) << "not in the order typed";
        for (const auto& [id, times] : shownBy(*lisi)) EXPECT_EQ(times, 1) << id << " shown twice";

        if (c.fault == Fault::AFolderInItsPlace || c.fault == Fault::Unwritable) {
            // The chat says why the lines went without the journal, and a
            // line typed now is not sent, with the same reason.
            std::string log;
            const auto tipShown = [&](const std::string& tip) {
                return waitFor(
                    [&] {
                        log = controlText(kMessageLog, "text").value_or("");
                        const auto said = log.find(tip);
                        return said != std::string::npos && log.find("could not be kept", said) != std::string::npos;
                    },
                    10s);
            };
            EXPECT_TRUE(tipShown("6 messages that had not left before were sent again, but for each"))
                << "nothing said of the journal: " << tail(log, 500);
            const std::string typed = c.name + std::string(" typed now");
            ASSERT_NO_FATAL_FAILURE(sendLine(typed));
            EXPECT_TRUE(tipShown("This message was not sent:")) << "no tip for the line typed: " << tail(log, 500);
            EXPECT_EQ(controlText(kMessageInput, "text").value_or("<none>"), typed) << "the line is not in the input";
            captureScreen(std::string("unconfirmed-") + c.name + "-tips");
            EXPECT_TRUE(serviceLog(m_start.user, typed).empty()) << "a line no journal keeps went out";
            killKx();
            ASSERT_TRUE(waitFor([&] { return fullJid().empty(); }, 10s));
            unwritable.reset();
            if (c.fault == Fault::AFolderInItsPlace) std::filesystem::remove_all(journal);
        }
    }
    std::cout << reachedInAll << " of 30 lines reached lisi" << std::endl;
}

// An older copy of the journal put back (as a restored backup of the home
// would) after its lines reached lisi: the next start sends none of them a
// second time, because the history holds them as confirmed, and the
// journal lets them go.
TEST_F(UnconfirmedRunTest, AnOlderJournalPutBackSendsNoLineASecondTime) {
    auto lisi = colleague("lisi");
    const std::string journal = applicationFolder() + "/" + m_start.user + "/" + LineJournal::kFileName;
    ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
    const auto ids = sixDroppedLines("backed-up");
    ASSERT_EQ(ids.size(), 6u);
    ASSERT_TRUE(waitFor([&] { return heldLines().size() == 6; }, 10s));
    const std::string older = readWholeFile(journal);
    restartKx();
    ASSERT_TRUE(waitFor([&] { return shownBy(*lisi).size() == 6; }, 60s)) << "the lines never reached lisi";
    ASSERT_TRUE(waitFor([&] { return heldLines().empty(); }, 30s)) << "the lines stay in the journal";
    stopKx();
    ASSERT_TRUE(waitFor([&] { return fullJid().empty(); }, 10s));
    writeWholeFile(journal, older);
    ASSERT_EQ(heldLines().size(), 6u);

    ASSERT_NO_FATAL_FAILURE(startKx());
    ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
    EXPECT_TRUE(waitFor([&] { return heldLines().empty(); }, 30s)) << "the older lines stay in the journal";
    EXPECT_TRUE(
        waitFor([&] { return kxLog().find("confirmed in the history: not sent again") != std::string::npos; }, 30s))
        << tail(kxLog(), 2000);
    captureScreen("older-journal-after-start");
    const auto atService = linesAtService();
    for (const auto& id : ids) {
        const auto found = atService.find(id);
        EXPECT_EQ(found == atService.end() ? 0 : found->second, 2) << id << ": dropped once, sent again once";
    }
    EXPECT_EQ(marksShown(), 0u) << "a line the history holds as confirmed is shown as not sent";
}

}  // namespace
