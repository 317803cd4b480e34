// The real kx on a standard XMPP server with an ordinary client as the
// colleague (kxrunrealserver.h): such a server confirms no line, so kx takes
// a line as delivered once the server answered a request sent after it.
// Six lines through three quits and starts within a minute reach the
// colleague once each (on Prosody and on ejabberd); kx killed right after
// Return, five times, loses no line it kept and sends none more than twice;
// a line of the ordinary client, which stamps no seq_id, is stored and
// shown once. What reached the colleague is what his client printed; what
// kx kept is read from its history and its journal of lines not yet sent.
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/run/kxrunrealserver.h"

namespace {

using namespace std::chrono_literals;
using kxtest::RealServer;

class StandardServerRunTest : public kxruntest::KXRealServerRunTest {
protected:
    // kx's own stored lines to bob.
    std::vector<kxruntest::KXRunHistoryRow> ownRows() const {
        std::vector<kxruntest::KXRunHistoryRow> rows;
        for (auto& row : storedHistory(HistoryKind::Chat))
            if (row.own && row.conversation == jidOf("bob")) rows.push_back(std::move(row));
        return rows;
    }
    // The own lines the history still holds as not confirmed.
    std::size_t unconfirmedRows() const {
        const auto rows = kxruntest::kxRunQuery(accountFolder() + "/KXChatHistory.sqlite",
                                                "SELECT count(*) FROM ChatHistoryCoreDataStorageObject WHERE "
                                                "ifnull(isSelfSender, 0) AND ifnull(unconfirmed, 0)");
        return rows.empty() || rows.front().empty() ? 0 : std::stoul(rows.front().front());
    }
    // A line typed into the open chat and sent with Return; the X event
    // for Return is out when this returns.
    void sendLine(const std::string& text) {
        ASSERT_TRUE(type(text));
        ASSERT_TRUE(xdotool({"key", "Return"}).has_value());
    }
    // Waits until bob's client printed `body`.
    ::testing::AssertionResult waitForBob(const std::string& body, std::chrono::milliseconds timeout = 30s) {
        if (waitFor([&] { return m_bob.times(body) > 0; }, timeout)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "bob never got \"" << body << "\"";
    }
};

class StandardServersRunTest : public StandardServerRunTest, public ::testing::WithParamInterface<RealServer::Kind> {
protected:
    RealServer::Kind serverKind() const override { return GetParam(); }
};

// Two lines before each of three quits (SIGTERM, the way out a session
// manager takes), each quit as soon as the history shows the lines, and
// kx started again: every line reaches bob once, none is left unconfirmed in
// the history or waiting in the journal, and none goes again at a start
// (a last line, typed after the third start, reaches bob behind anything a
// start sent).
TEST_P(StandardServersRunTest, SixLinesThroughThreeQuitsAndStartsReachTheColleagueOnce) {
    std::vector<std::string> typed;
    const auto began = std::chrono::steady_clock::now();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_NO_FATAL_FAILURE(openChatFromOrganisation("Bob"));
        for (int n = 0; n < 2; ++n) {
            typed.push_back("quit round " + std::to_string(round) + " line " + std::to_string(n));
            ASSERT_NO_FATAL_FAILURE(sendLine(typed.back()));
        }
        ASSERT_TRUE(waitFor([&] { return ownRows().size() == typed.size(); }, 10s))
            << ownRows().size() << " of " << typed.size() << " lines in the history";
        ASSERT_NO_FATAL_FAILURE(restartKx());
    }
    const auto quits = std::chrono::steady_clock::now() - began;
    ASSERT_NO_FATAL_FAILURE(openChatFromOrganisation("Bob"));
    const std::string last = "the last line";
    ASSERT_NO_FATAL_FAILURE(sendLine(last));
    ASSERT_TRUE(waitForBob(last));
    captureScreen("quits-after");

    for (const std::string& line : typed) EXPECT_EQ(m_bob.times(line), 1) << line;
    EXPECT_EQ(m_bob.times(last), 1);
    EXPECT_EQ(m_bob.received().size(), typed.size() + 1);
    EXPECT_TRUE(waitFor([&] { return unconfirmedRows() == 0; }, 10s))
        << unconfirmedRows() << " lines the history holds as not confirmed";
    EXPECT_TRUE(waitFor([&] { return heldLines().empty(); }, 10s)) << heldLines().size() << " lines in the journal";
    std::cout << typed.size() << " lines through three quits and starts in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(quits).count() << " ms, "
              << m_bob.received().size() << " deliveries" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Servers, StandardServersRunTest,
                         ::testing::Values(RealServer::Kind::Prosody, RealServer::Kind::Ejabberd),
                         [](const auto& info) { return std::string(RealServer::kindName(info.param)); });

// Five rounds: a line, and kx killed (SIGKILL) 20 to 40 ms after its
// Return, then started again. A line kx kept (its history or its journal
// holds it after the kill) may have reached the server or not: it reaches
// bob, once or, sent again at the next start, twice; a line kx never kept
// reaches him not at all.
TEST_F(StandardServerRunTest, KillsRightAfterReturnDeliverEveryLineKeptAtMostTwice) {
    const unsigned seed = std::random_device{}();
    std::cout << "kill moments seeded with " << seed << std::endl;
    std::mt19937 random(seed);
    std::map<std::string, std::string> kept;  // seq_id -> text
    std::vector<std::string> typed;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (!kxRunning()) {
            ASSERT_NO_FATAL_FAILURE(startKx());
        }
        ASSERT_NO_FATAL_FAILURE(openChatFromOrganisation("Bob"));
        typed.push_back("kill round " + std::to_string(round));
        ASSERT_NO_FATAL_FAILURE(sendLine(typed.back()));
        // Time itself: the kill's moment right after Return.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 40)(random)));
        killKx();
        for (const auto& row : ownRows()) kept[row.msgid] = row.content;
        for (const auto& id : heldLines())
            if (!kept.count(id)) kept[id] = "";  // in the journal, not yet in the history
    }
    ASSERT_NO_FATAL_FAILURE(startKx());
    ASSERT_NO_FATAL_FAILURE(openChatFromOrganisation("Bob"));
    const std::string last = "the last line";
    ASSERT_NO_FATAL_FAILURE(sendLine(last));
    ASSERT_TRUE(waitForBob(last));
    captureScreen("kills-after");

    // The texts of the lines kept only in the journal, now in the history.
    for (const auto& row : ownRows())
        if (kept.count(row.msgid)) kept[row.msgid] = row.content;
    int twice = 0;
    std::set<std::string> keptTexts;
    for (const auto& [id, text] : kept) {
        ASSERT_FALSE(text.empty()) << id << " was kept and is not in the history";
        keptTexts.insert(text);
        const int times = m_bob.times(text);
        EXPECT_GE(times, 1) << text << " never reached bob";
        EXPECT_LE(times, 2) << text;
        twice += times == 2;
    }
    for (const std::string& line : typed) {
        if (!keptTexts.count(line)) {
            EXPECT_EQ(m_bob.times(line), 0) << line << " reached bob, kx never kept it";
        }
    }
    EXPECT_EQ(m_bob.times(last), 1);
    EXPECT_TRUE(waitFor([&] { return unconfirmedRows() == 0; }, 10s))
        << unconfirmedRows() << " lines the history holds as not confirmed";
    std::cout << typed.size() << " lines typed, " << kept.size() << " kept, " << twice << " delivered twice, "
              << m_bob.received().size() << " deliveries in all" << std::endl;
}

// bob's client stamps no seq_id: kx takes his line under an id of its own,
// stores it once and shows it in the open chat; a second line is a line of
// its own.
TEST_F(StandardServerRunTest, ALineOfAnOrdinaryClientIsStoredAndShownOnce) {
    ASSERT_NO_FATAL_FAILURE(openChatFromOrganisation("Bob"));
    const std::vector<std::string> lines = {"a line from an ordinary client", "and a second one"};
    for (const std::string& text : lines) ASSERT_TRUE(m_bob.send(jidOf(m_start.user), text));
    const auto fromBob = [&] {
        std::vector<kxruntest::KXRunHistoryRow> rows;
        for (auto& row : storedHistory(HistoryKind::Chat))
            if (!row.own && row.conversation == jidOf("bob")) rows.push_back(std::move(row));
        return rows;
    };
    ASSERT_TRUE(waitFor([&] { return fromBob().size() >= lines.size(); }, 20s))
        << fromBob().size() << " of bob's lines stored";
    std::string log;
    const bool shown = waitFor(
        [&] {
            log = controlText(kMessageLog, "text").value_or("");
            return std::all_of(lines.begin(), lines.end(),
                               [&](const std::string& text) { return log.find(text) != std::string::npos; });
        },
        10s);
    captureScreen("ordinary-client-line");
    EXPECT_TRUE(shown) << "the chat shows: " << log;
    const auto rows = fromBob();
    ASSERT_EQ(rows.size(), lines.size());
    std::set<std::string> ids;
    for (std::size_t n = 0; n < rows.size(); ++n) {
        EXPECT_EQ(rows[n].content, lines[n]);
        EXPECT_FALSE(rows[n].msgid.empty());
        ids.insert(rows[n].msgid);
    }
    EXPECT_EQ(ids.size(), lines.size()) << "two lines under one id";
    for (const std::string& text : lines) EXPECT_EQ(log.find(text), log.rfind(text)) << text << " shown twice";
}

}  // namespace
