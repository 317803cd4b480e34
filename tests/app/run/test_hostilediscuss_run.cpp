// Lines for a discussion nobody confirmed, in the real kx (the demo
// organisation, zhangsan signed in): a stranger's client sends 1,001 lines
// for a made-up discussion id, pushed by the service as it would pass them
// on, beside an ordinary line of a colleague's. kx holds them and asks the
// service for the discussion's details. The service refuses them: every line
// goes unshown and is receipted (the service would otherwise deliver them
// again at every sign-in), but one dropped beyond the thousand held before
// the answer came, which nothing decided. Then the service says nothing
// about a second made-up id: the oldest line beyond the thousand held goes
// at once, the rest a minute later, none of them receipted. Either way the
// session list keeps the colleague's row alone, its badge the only one,
// nothing of the discussion is stored, kx's log names each drop, the window
// answers the window manager's pings all along and kx's memory stays bounded.
// Screenshots hostilediscuss-*.png in the test's folder.
#include <QColor>
#include <QImage>
#include <QUuid>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/app/run/kxrunfixture.h"
#include "tests/app/run/kxrunping.h"

namespace {

using corepeer::Json;
using kxruntest::KXRunSessionRow;
using kxruntest::WindowPings;
using namespace std::chrono_literals;

constexpr int kHostileDiscussLines = 1001;

class HostileDiscussRunTest : public kxruntest::KXRunTest {
protected:
    // A window a person sees hang, with a wide margin for two loaded cores.
    static constexpr double kFreezeMs = 1000;

    void seedService() override {
        // A colleague not in zhangsan's roster.
        controlOk(Json::object().set("cmd", "add_account").set("user", "mallory").set("password", "123456"));
    }

    // kx's resident memory in MiB.
    double residentMiB() const {
        std::ifstream status("/proc/" + std::to_string(kxPid()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
        return -1;
    }

    // The stranger's lines for `discussId`, pushed in one go; their seq_ids.
    std::vector<std::string> pushLines(const std::string& discussId, const std::string& prefix) {
        std::vector<std::string> ids;
        std::string xml;
        // A line of a report's length, as a flood would send.
        const std::string body(2000, 'x');
        for (int i = 0; i < kHostileDiscussLines; ++i) {
            ids.push_back(prefix + "-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
            xml += "<message type='discussion' from='" + jidOf("mallory") + "/pc' to='" + fullJid() +
                   "' fromnick='IT desk' seq_id='" + ids.back() + "'><guid>" + discussId + "</guid><body>line " +
                   std::to_string(i) + " " + body + "</body></message>";
        }
        const std::string reply =
            m_service.control(Json::object().set("cmd", "push").set("to", fullJid()).set("xml", xml).dump(), 120000);
        EXPECT_NE(reply.find("\"ok\": true"), std::string::npos) << reply.substr(0, 300);
        return ids;
    }

    // The receipts kx sent for lines whose seq_id starts with `prefix`.
    std::size_t receiptsFor(const std::string& prefix) {
        std::size_t count = 0;
        for (const std::string& xml : serviceLog(m_start.user, "netvela:confirm:message"))
            if (xml.find("seq_id='" + prefix + "-") != std::string::npos ||
                xml.find("seq_id=\"" + prefix + "-") != std::string::npos)
                ++count;
        return count;
    }

    // The lines kx's log holds about the discussion, and the sum of the
    // lines they say were dropped for `reason`.
    std::size_t droppedInLog(const std::string& discussId, const std::string& reason) const {
        std::size_t dropped = 0;
        const std::string log = kxLog();
        const std::regex count(" ([0-9]+) held line\\(s\\) dropped unshown");
        for (std::size_t at = 0;
             (at = log.find("discussion \"" + discussId + "\": " + reason, at)) != std::string::npos; ++at) {
            const std::string line = log.substr(at, log.find('\n', at) - at);
            std::smatch match;
            if (std::regex_search(line, match, count)) dropped += std::stoul(match[1]);
        }
        return dropped;
    }

    // Red badge pixels in the session list, and the list's rows, as shown.
    int badgePixels(const std::string& name) {
        const QImage shot = captureMainWindow(name);
        int count = 0;
        for (int y = kMenuBarHeight + kTitleBarHeight; y < shot.height(); ++y)
            for (int x = kSideBarWidth; x < std::min(shot.width(), kChatPaneLeft); ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (c.red() > 200 && c.green() < 100 && c.blue() < 100) ++count;
            }
        return count;
    }

    // Nothing of the made-up discussion in the stores: no session row, no
    // stored line.
    void expectNothingStoredFor(const std::string& discussId) {
        for (const KXRunSessionRow& row : storedSessions()) EXPECT_NE(row.jid, discussId) << row;
        for (const auto& row : storedHistory(HistoryKind::Discussion))
            EXPECT_NE(row.conversation, discussId) << row.content.substr(0, 40);
    }

    // Pings the main window every 50 ms over `span` while `steps` run; the
    // longest wait for an answer, every ping answered.
    template <class Steps>
    double pingedWhile(const std::string& step, std::chrono::milliseconds span, Steps&& steps) {
        WindowPings pings(m_display, mainWindow(), span, testFolder() + "/windowping-" + step + ".err", 50ms);
        EXPECT_TRUE(pings.started()) << step;
        EXPECT_TRUE(pings.firstAnswered()) << step << ": the window did not answer before the step";
        steps();
        const auto answers = pings.answers();
        EXPECT_TRUE(answers) << step << ": " << readWholeFile(testFolder() + "/windowping-" + step + ".err");
        if (!answers) return 1e9;
        std::cout << step << ": window ping " << pings.line() << "; resident " << residentMiB() << " MiB" << std::endl;
        EXPECT_GT(answers->sent, span.count() / 100) << step;
        EXPECT_EQ(answers->answered, answers->sent) << step << ": pings left unanswered";
        return answers->longest;
    }
};

TEST_F(HostileDiscussRunTest, LinesForAMadeUpDiscussionAreNeverShownWhetherTheServiceRefusesOrSaysNothing) {
    // A colleague's ordinary line: its row and unread badge are what the
    // session list shows, then and at the end.
    pushToUser("<message type='chat' from='" + jidOf("lisi") + "/pc' to='" + fullJid() +
               "' seq_id='ordinary-1'><body>the review is at three</body></message>");
    ASSERT_TRUE(waitFor([&] { return storedSessions().size() == 1 && storedSessions()[0].unread == 1; }, 20s))
        << "the colleague's line made no row";
    int badgeBefore = 0;
    ASSERT_TRUE(waitFor([&] { return (badgeBefore = badgePixels("hostilediscuss-before")) > 20; }, 10s))
        << "the colleague's row shows no unread badge";
    const std::vector<KXRunSessionRow> rowsBefore = storedSessions();
    const double residentBefore = residentMiB();

    // ---- the service refuses the details ----
    const double refusedMs = pingedWhile("refused", 20s, [&] {
        pushLines("made-up-refused", "refused");
        // The lines receipted: held ones at the refusal, later ones at once.
        EXPECT_TRUE(waitFor([&] { return receiptsFor("refused") >= std::size_t(kHostileDiscussLines - 1); }, 15s))
            << receiptsFor("refused") << " of " << kHostileDiscussLines << " lines receipted";
    });
    EXPECT_LT(refusedMs, kFreezeMs) << "the window froze while the lines came";
    EXPECT_GE(droppedInLog("made-up-refused", "the service refused its details"), 1u)
        << "kx's log does not name the drop: " << tail(kxLog(), 2000);
    // All of them, or all but the one dropped beyond the bound before the
    // refusal came (read before the request went, which it does on the next
    // heartbeat): the service delivers that one again, and the next answer
    // decides it.
    const bool overflowed =
        kxLog().find("discussion \"made-up-refused\": its oldest held line dropped unshown") != std::string::npos;
    EXPECT_EQ(receiptsFor("refused"), std::size_t(overflowed ? kHostileDiscussLines - 1 : kHostileDiscussLines));
    // The details were asked for once: lines that came after the refusal
    // went without asking again.
    EXPECT_EQ(serviceLog(m_start.user, "<guid>made-up-refused</guid>").size(), 1u);
    expectNothingStoredFor("made-up-refused");

    // ---- the service says nothing ----
    controlOk(Json::object().set("cmd", "group_knobs").set("never", Json::strings({"netvela:discussion:detail"})));
    double heldMiB = 0;
    const double silentMs = pingedWhile("silent", 70s, [&] {
        pushLines("made-up-silent", "silent");
        // The oldest beyond the thousand held goes at once.
        EXPECT_TRUE(waitFor(
            [&] {
                return kxLog().find("discussion \"made-up-silent\": its oldest held line dropped unshown") !=
                       std::string::npos;
            },
            20s))
            << "kx's log does not name the drop beyond the bound: " << tail(kxLog(), 2000);
        heldMiB = residentMiB();
        captureScreen("hostilediscuss-held");
        // The rest a minute after they came.
        EXPECT_TRUE(waitFor(
            [&] { return droppedInLog("made-up-silent", "no details came") >= std::size_t(kHostileDiscussLines - 1); },
            90s))
            << droppedInLog("made-up-silent", "no details came")
            << " lines dropped after their wait: " << tail(kxLog(), 2000);
    });
    EXPECT_LT(silentMs, kFreezeMs) << "the window froze while lines were held and dropped";
    EXPECT_EQ(droppedInLog("made-up-silent", "no details came"), static_cast<std::size_t>(kHostileDiscussLines - 1));
    EXPECT_EQ(receiptsFor("silent"), 0u) << "a line dropped undecided was receipted";
    // Asked on the first line and again while lines waited.
    const std::size_t asked = serviceLog(m_start.user, "<guid>made-up-silent</guid>").size();
    EXPECT_GE(asked, 2u);
    EXPECT_LE(asked, 3u);
    expectNothingStoredFor("made-up-silent");

    // ---- what the window shows ----
    EXPECT_EQ(storedSessions(), rowsBefore) << "the session rows changed";
    EXPECT_EQ(badgePixels("hostilediscuss-after"), badgeBefore) << "an unread badge appeared";
    const double residentAfter = residentMiB();
    std::cout << "resident: " << residentBefore << " MiB before, " << heldMiB << " MiB with the lines held, "
              << residentAfter << " MiB after" << std::endl;
    EXPECT_LT(residentAfter - residentBefore, 64) << "kx kept the memory of the dropped lines";
}

}  // namespace
