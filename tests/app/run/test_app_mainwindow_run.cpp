// kx's main window as a user sees it: kx on a private X display with a window
// manager and private D-Bus buses, signed in by its remembered account
// against a fake service of the test's own (the journey fixture). What kx shows is read from outside the process: the
// session store it writes (rows, their names, texts and unread counts), the
// launcher entry's "Update" signal on the session bus (the unread total the
// tray icon and the launcher show), what the service received (presence),
// and screenshots of the display saved in the test's folder (their paths
// are printed; KEEP_TEST_TMP=1 keeps them).
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>

#include "app/common/kxtext.h"
#include "tests/app/run/kxrunfixture.h"
#include "tests/support/jsonobject.h"
#include "tests/support/peerprocess.h"

namespace {

using namespace std::chrono_literals;
using corepeer::Json;
using kxtest::JsonObject;
using kxtest::PeerProcess;

// The counts of the launcher entry's "Update" signals, as dbus-monitor
// prints them ("string \"count\"" and, on the next line, "variant int64 N").
// A signal sent before the monitor listens is lost to it, as to a launcher
// that is not running yet: start() returns once the bus copies the monitor
// what it asked for.
class MainRunLauncherMonitor {
public:
    bool start(const std::string& busAddress, const std::string& errorFile, std::chrono::milliseconds timeout) {
        PeerProcess::Launch launch;
        launch.argv = {"dbus-monitor", "--address", busAddress,
                       "type='signal',interface='com.canonical.Unity.LauncherEntry',member='Update'"};
        launch.captureStdout = true;
        launch.outputFile = errorFile;
        if (!m_monitor.start(launch)) {
            m_error = m_monitor.error();
            return false;
        }
        // The bus takes the monitor's unique name away ("NameLost") once it
        // has made the connection a monitor with its rule.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            const auto line = left > 0ms ? m_monitor.readLine(left) : std::nullopt;
            if (!line) {
                m_error = "dbus-monitor did not become a monitor of the bus (see " + errorFile + ")";
                return false;
            }
            if (line->find("member=NameLost") != std::string::npos) return true;
        }
    }
    const std::string& error() const { return m_error; }

    // Reads what the monitor printed until the last count announced is
    // `expected`; false when it was not within the time.
    bool waitForCount(std::int64_t expected, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (m_last != expected) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) return false;
            const auto line = m_monitor.readLine(left);
            if (!line) return false;
            if (m_countNext) {
                const auto at = line->find("int64 ");
                if (at != std::string::npos) m_last = std::stoll(line->substr(at + 6));
            }
            m_countNext = line->find("string \"count\"") != std::string::npos;
        }
        return true;
    }
    std::optional<std::int64_t> last() const { return m_last; }

private:
    PeerProcess m_monitor;
    std::string m_error;
    bool m_countNext = false;
    std::optional<std::int64_t> m_last;
};

// alice's bound session on the service: its stream id and whether it has
// sent presence; nothing when she has none.
struct MainRunBoundSession {
    std::string id;
    bool available = false;
};

class MainWindowRunTest : public kxruntest::KXRunTest {
protected:
    MainWindowRunTest() {
        m_start.demo = false;
        m_start.user = "alice";
        m_start.password = "alicepw1";
    }

    void seedService() override {
        // The real name the service reports at login is kx's signed-in user
        // (and its account folder's name): here each account's user name.
        for (const char* user : {"alice", "bob", "carol"})
            controlOk(Json::object()
                          .set("cmd", "add_account")
                          .set("user", user)
                          .set("password", std::string(user) + "pw1")
                          .set("realname", user));
        ASSERT_TRUE(control(R"({"cmd": "set_roster", "user": "alice", "ver": "1", "items": [)"
                            R"({"jid": ")" +
                            bob() +
                            R"(", "name": "Bob Builder", "subscription": "both"},)"
                            R"({"jid": ")" +
                            carol() + R"(", "name": "Carol", "subscription": "both"}]})"));
        ASSERT_TRUE(control(R"({"cmd": "group_set", "id": "901", "name": "Builders", "members": [)"
                            R"({"user": "bob", "role": "owner"}, {"user": "alice", "role": "member"}]})"));
        ASSERT_TRUE(control(
            R"({"cmd": "discussion_set", "id": "d-77", "topic": "Friday review", "members": ["alice", "bob"]})"));
    }

    // The launcher's stand-in listens before kx starts, as a desktop's
    // launcher runs before the programs it shows.
    void prepareDesktop() override {
        ASSERT_TRUE(m_launcher.start(m_buses.sessionAddress(), testFolder() + "/dbus-monitor.err", 20s))
            << m_launcher.error();
    }

    bool control(const std::string& request) { return JsonObject::ok(KXRunTest::control(request)); }
    std::string bob() const { return jidOf("bob"); }
    std::string carol() const { return jidOf("carol"); }

    // alice's session with a resource bound, if any.
    std::optional<MainRunBoundSession> boundSession() {
        const auto reply = Json::parse(m_service.control(R"({"cmd": "sessions"})"));
        if (!reply) return std::nullopt;
        for (const Json& session : (*reply)["sessions"].items()) {
            if (session["user"].str() != "alice" || session["resource"].str().empty()) continue;
            return MainRunBoundSession{session["id"].dump(), session["available"].boolean()};
        }
        return std::nullopt;
    }

    // What the service received from alice holding `contains`, as the raw
    // "log" member of the reply (oldest first); "[]" when nothing.
    std::string received(const std::string& contains, const std::string& session = std::string()) {
        JsonObject request;
        request.add("cmd", "log").add("user", "alice").add("contains", contains);
        if (!session.empty()) request.addRaw("session", session);
        return JsonObject::member(m_service.control(request.str()), "log").value_or("[]");
    }

    // Whether the service sent alice a stanza holding both texts.
    bool sentToAlice(const std::string& first, const std::string& second) {
        const std::string reply = m_service.control(
            JsonObject().add("cmd", "log").add("direction", "out").add("user", "alice").add("contains", first).str());
        return reply.find(second) != std::string::npos;
    }

    void push(const std::string& xml) { ASSERT_NO_FATAL_FAILURE(pushToUser(xml)); }
    void pushChat(const std::string& from, const std::string& id, const std::string& body,
                  const std::string& attributes = "") {
        push("<message type='chat' from='" + from + "/pc' to='" + fullJid() + "' seq_id='" + id + "' " + attributes +
             "><body>" + body + "</body></message>");
    }

    // Whether the main window's client area shows a red badge on each of
    // the list's first `rows` rows (at the picture's upper right) and on
    // the side bar's sessions button.
    static bool badgesShown(const QImage& client, int rows) {
        const auto red = [&](const QRect& area) {
            int count = 0;
            for (int y = std::max(0, area.top()); y <= std::min(client.height() - 1, area.bottom()); ++y)
                for (int x = std::max(0, area.left()); x <= std::min(client.width() - 1, area.right()); ++x) {
                    const QColor pixel = client.pixelColor(x, y);
                    if (pixel.red() > 200 && pixel.green() < 110 && pixel.blue() < 110) ++count;
                }
            return count;
        };
        constexpr int kListTop = kMenuBarHeight + kTitleBarHeight, kRowHeight = 62;
        if (client.isNull() || red(QRect(0, kListTop + 80, kSideBarWidth, 60)) < 10) return false;
        for (int row = 0; row < rows; ++row)
            if (red(QRect(kSideBarWidth + 30, kListTop + row * kRowHeight, 40, 30)) < 20) return false;
        return true;
    }

    MainRunLauncherMonitor m_launcher;
};

// One-to-one lines (one with a picture), a group line and a discussion line
// pushed by the service: each makes a row with its name, text and unread
// count in the store, and the total reaches the launcher; selecting a row
// clears its count. The people's
// directory cards are empty (no formatted name): their rows keep the names
// of alice's roster.
TEST_F(MainWindowRunTest, PushedMessagesMakeRowsWithBadgesAndTheirTotal) {
    pushChat(bob(), "c1", "hi");
    const std::string picture = "0a1b2c3d-1111-2222-3333-444455556666";
    pushChat(carol(), "c2", "look " + picture, "picserver='" + m_service.httpServer() + "'");
    const std::string room = "901@group." + domain();
    push("<message type='groupchat' from='" + room + "/A::bob' to='" + room + "' fromnick='A' seq_id='g1'>" +
         "<body>hi</body></message>");
    push("<message type='discussion' from='" + bob() + "/pc' to='" + fullJid() +
         "' fromnick='Bob Builder' seq_id='d1'><guid>d-77</guid><body>hello all</body></message>");
    // Bob's second line follows his card on the stream, so kx has read the
    // card when it stores his row again.
    ASSERT_TRUE(kxruntest::waitFor([&] { return sentToAlice("from='" + bob() + "'", "vcard-temp"); }, 10s))
        << "no card of Bob asked for";
    pushChat(bob(), "c3", "again");

    const std::vector<kxruntest::KXRunSessionRow> expected = {
        {"901", 2, 1, "Bob Builder:hi", "Builders"},  // a contact, whatever nick the line carries
        {bob(), 0, 2, "again", "Bob Builder"},
        {carol(), 0, 1, "look " + kxText("[picture]"), "Carol"},
        {"d-77", 1, 1, "Bob Builder:hello all", "Friday review"},
    };
    EXPECT_TRUE(kxruntest::waitFor([&] { return storedSessions() == expected; }, 15s))
        << ::testing::PrintToString(storedSessions());
    EXPECT_TRUE(m_launcher.waitForCount(5, 10s))
        << "the launcher's last count: " << (m_launcher.last() ? std::to_string(*m_launcher.last()) : "none");

    // The rows' badges and the sessions button's mark painted, in the
    // picture.
    EXPECT_TRUE(kxruntest::waitFor([&] { return badgesShown(captureMainWindow("main-window-sessions"), 4); }, 10s))
        << "the badges were not painted";

    // Selecting the top row (below the menu bar and the 40-pixel bar) clears
    // its count, stored, and the total follows.
    ASSERT_TRUE(xdotool({"mousemove", "--window", mainWindow(), "200", "90", "click", "1"}));
    std::vector<kxruntest::KXRunSessionRow> rows;
    EXPECT_TRUE(kxruntest::waitFor(
        [&] {
            rows = storedSessions();
            return std::count_if(rows.begin(), rows.end(), [](const auto& row) { return row.unread == 0; }) == 1;
        },
        10s))
        << ::testing::PrintToString(rows);
    std::int64_t left = 0;
    for (const auto& row : rows) left += row.unread;
    EXPECT_LT(left, 5);
    EXPECT_TRUE(m_launcher.waitForCount(left, 10s))
        << "the launcher's last count: " << (m_launcher.last() ? std::to_string(*m_launcher.last()) : "none");
    captureScreen("main-window-selected");
}

// Busy chosen in the presence menu; the service drops the stream; kx binds
// again a little later by itself and says busy again.
TEST_F(MainWindowRunTest, ADroppedStreamReconnectsWithTheChosenPresence) {
    const std::string busy = "<show>dnd</show>";
    ASSERT_TRUE(kxruntest::waitFor([&] { return boundSession() && boundSession()->available; }, 10s));
    ASSERT_EQ(received(busy), "[]");

    // The presence button is the second button of the side bar, below the
    // picture of the user (the menu bar above it is about 20 pixels high).
    const std::size_t windowsBefore = kxWindows().size();
    ASSERT_TRUE(xdotool({"mousemove", "--window", mainWindow(), "32", "105", "click", "1"}));
    ASSERT_TRUE(kxruntest::waitFor([&] { return kxWindows().size() > windowsBefore; }, 10s)) << "no presence menu";
    captureScreen("presence-menu");
    // Online, then Busy; the menu holds the keyboard while it is open.
    ASSERT_TRUE(xdotool({"key", "--delay", "100", "Down", "Down", "Return"}));
    ASSERT_TRUE(kxruntest::waitFor([&] { return received(busy) != "[]"; }, 10s)) << received("<presence");

    const auto before = boundSession();
    ASSERT_TRUE(before);
    ASSERT_TRUE(control(JsonObject().add("cmd", "log").add("clear", true).str()));
    ASSERT_TRUE(control(JsonObject().add("cmd", "fault").add("to", before->id).add("close", true).str()));
    const auto dropped = std::chrono::steady_clock::now();

    std::optional<MainRunBoundSession> after;
    ASSERT_TRUE(kxruntest::waitFor(
        [&] {
            after = boundSession();
            return after && after->id != before->id && after->available;
        },
        20s))
        << "not bound again: " << m_service.control(R"({"cmd": "sessions"})");
    const auto delay =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - dropped);
    std::cout << "bound again after " << delay.count() << " ms" << std::endl;
    EXPECT_GE(delay, 1s) << "reconnected at once";
    EXPECT_LE(delay, 10s);

    // The new stream's presence says busy, the last one sent included.
    ASSERT_TRUE(kxruntest::waitFor([&] { return received(busy, after->id) != "[]"; }, 10s))
        << received("<presence", after->id);
    // Time itself: a later presence saying otherwise (the presence asked
    // for again after the sign-in) would come within a second; no stanza
    // of kx marks that none is coming.
    std::this_thread::sleep_for(1s);
    const std::string presences = received("<presence", after->id);
    const auto last = presences.rfind("<presence");
    ASSERT_NE(last, std::string::npos);
    EXPECT_NE(presences.find(busy, last), std::string::npos) << presences;
    captureScreen("main-window-after-reconnection");
}

}  // namespace
