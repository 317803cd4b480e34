// kx's main window as a user sees it: kx on a private X display and private
// D-Bus buses, signed in by its remembered account against a fake service of
// the test's own. What kx shows is read from outside the process: the
// session store it writes (rows, their names, texts and unread counts), the
// launcher entry's "Update" signal on the session bus (the unread total the
// tray icon and the launcher show), what the service received (presence),
// and screenshots of the display saved in the test's folder (their paths
// are printed; KEEP_TEST_TMP=1 keeps them).
#include <sqlite3.h>
#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/kxtext.h"
#include "app/storage/kxuserstorage.h"
#include "app/storage/services/kxuserdbservice.h"
#include "tests/app/run/kxruntestsupport.h"
#include "tests/support/fakeservice.h"
#include "tests/support/jsonobject.h"
#include "tests/support/peerprocess.h"
#include "tests/support/privatebuses.h"
#include "tests/support/temphome.h"
#include "tests/support/xvfbdisplay.h"

namespace {

using namespace std::chrono_literals;
using kxtest::JsonObject;
using kxtest::PeerProcess;

// One row of the session store kx keeps in its account folder.
struct MainRunStoredSession {
    std::string jid;
    std::int64_t type = -1;  // 0 one-to-one, 1 discussion, 2 group
    std::int64_t unread = -1;
    std::string content;
    std::string name;
    bool operator==(const MainRunStoredSession&) const = default;
};

std::ostream& operator<<(std::ostream& out, const MainRunStoredSession& row) {
    return out << "{" << row.jid << " type " << row.type << " unread " << row.unread << " \"" << row.content
               << "\" name \"" << row.name << "\"}";
}

// The rows of every KXSession.sqlite under the application folder, by JID;
// read only, beside kx's own connection (the store keeps a WAL journal).
std::vector<MainRunStoredSession> mainRunStoredSessions(const std::string& applicationFolder) {
    std::vector<MainRunStoredSession> rows;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(applicationFolder, ignored)) {
        const std::string path = entry.path().string() + "/KXSession.sqlite";
        if (!std::filesystem::exists(path, ignored)) continue;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            continue;
        }
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(
                db, "SELECT jid, type, unreadmsg, content, name FROM SessionCoreDataStorageObject ORDER BY jid", -1,
                &statement, nullptr) == SQLITE_OK) {
            auto text = [statement](int column) {
                const unsigned char* value = sqlite3_column_text(statement, column);
                return value ? std::string(reinterpret_cast<const char*>(value)) : std::string();
            };
            while (sqlite3_step(statement) == SQLITE_ROW)
                rows.push_back({text(0), sqlite3_column_int64(statement, 1), sqlite3_column_int64(statement, 2),
                                text(3), text(4)});
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
    }
    return rows;
}

// The counts of the launcher entry's "Update" signals, as dbus-monitor
// prints them ("string \"count\"" and, on the next line, "variant int64 N").
class MainRunLauncherMonitor {
public:
    bool start(const std::string& busAddress, const std::string& errorFile) {
        PeerProcess::Launch launch;
        launch.argv = {"dbus-monitor", "--address", busAddress,
                       "type='signal',interface='com.canonical.Unity.LauncherEntry',member='Update'"};
        launch.captureStdout = true;
        launch.outputFile = errorFile;
        return m_monitor.start(launch);
    }
    const std::string& error() const { return m_monitor.error(); }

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
    bool m_countNext = false;
    std::optional<std::int64_t> m_last;
};

// alice's bound session on the service: its stream id and whether it has
// sent presence; nothing when she has none.
struct MainRunBoundSession {
    std::string id;
    bool available = false;
};

class MainWindowRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_service.start());
        m_domain = m_service.domain();
        // The real name the service reports at login is kx's signed-in user
        // (and its account folder's name): here each account's user name.
        for (const char* user : {"alice", "bob", "carol"})
            ASSERT_TRUE(control(JsonObject()
                                    .add("cmd", "add_account")
                                    .add("user", user)
                                    .add("password", std::string(user) + "pw1")
                                    .add("realname", user)
                                    .str()));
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

        const std::string runtime = m_home.root() + "/run";
        ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
        m_home.setVariable("XDG_RUNTIME_DIR", runtime);
        // alice remembered for auto-login.
        auto storage = KXUserStorage::openInFolder(m_home.bundleFolder() + "/cache");
        ASSERT_TRUE(storage);
        KXUserDBService accounts(storage.get());
        ASSERT_TRUE(accounts.addUserWithJID("alice", std::string("alicepw1"), 1, true));

        ASSERT_TRUE(m_display.start()) << m_display.error();
        ASSERT_TRUE(m_buses.start()) << m_buses.error();
        ASSERT_TRUE(m_launcher.start(m_buses.sessionAddress(), m_home.root() + "/dbus-monitor.err"))
            << m_launcher.error();

        PeerProcess::Launch launch;
        launch.argv = {KX_PROGRAM, "--server", "127.0.0.1:" + std::to_string(m_service.xmppPort())};
        launch.environment = m_display.environment();
        for (const auto& variable : m_buses.environment()) launch.environment.push_back(variable);
        launch.environment.emplace_back("QT_QPA_PLATFORM", "xcb");
        launch.environment.emplace_back("WAYLAND_DISPLAY", "");
        launch.outputFile = m_home.root() + "/kx.log";
        ASSERT_TRUE(m_kx.start(launch)) << m_kx.error();

        ASSERT_TRUE(kxruntest::waitFor([&] { return boundSession().has_value(); }, 20s))
            << "alice never signed in: " << m_service.control(R"({"cmd": "sessions"})");
        ASSERT_TRUE(kxruntest::waitFor([&] { return !(m_window = mainWindow()).empty(); }, 20s))
            << "no main window on " << m_display.display();
    }

    void TearDown() override {
        if (m_kx.started()) {
            // One SIGTERM, as a session manager sends it: kx's whole way out
            // runs and ends with 0 (PeerProcess::stop repeats the signal,
            // and one arriving after the quit handler is gone kills kx).
            ::kill(m_kx.pid(), SIGTERM);
            const auto status = m_kx.wait(10s);
            EXPECT_TRUE(status) << "kx did not end";
            if (status) {
                EXPECT_EQ(PeerProcess::exitCode(*status), 0) << "kx did not end cleanly";
            }
        }
        if (HasFailure()) std::cerr << "kx said:\n" << readWholeFile(m_home.root() + "/kx.log") << '\n';
    }

    bool control(const std::string& request) { return JsonObject::ok(m_service.control(request)); }
    std::string bob() const { return "bob@" + m_domain; }
    std::string carol() const { return "carol@" + m_domain; }

    // alice's session with a resource bound, if any.
    std::optional<MainRunBoundSession> boundSession() {
        const auto sessions = JsonObject::member(m_service.control(R"({"cmd": "sessions"})"), "sessions");
        if (!sessions) return std::nullopt;
        // The session objects are flat: each ends at its first closing brace.
        for (std::size_t start = sessions->find('{'); start != std::string::npos;
             start = sessions->find('{', start + 1)) {
            const std::string object = sessions->substr(start, sessions->find('}', start) - start + 1);
            const auto resource = JsonObject::stringMember(object, "resource");
            if (JsonObject::stringMember(object, "user") != "alice" || !resource || resource->empty()) continue;
            m_fullJid = JsonObject::stringMember(object, "jid").value_or("");
            const auto id = JsonObject::member(object, "id");
            return MainRunBoundSession{id.value_or(""), JsonObject::member(object, "available") == "true"};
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

    void push(const std::string& xml) {
        ASSERT_TRUE(control(JsonObject().add("cmd", "push").add("to", m_fullJid).add("xml", xml).str()));
    }
    void pushChat(const std::string& from, const std::string& id, const std::string& body,
                  const std::string& attributes = "") {
        push("<message type='chat' from='" + from + "/pc' to='" + m_fullJid + "' seq_id='" + id + "' " + attributes +
             "><body>" + body + "</body></message>");
    }

    std::optional<std::vector<std::string>> xdotool(const std::vector<std::string>& args) {
        return kxruntest::xdotool(m_display, args, m_home.root() + "/xdotool.err");
    }

    // The visible windows of kx, each with its width.
    struct Window {
        std::string id;
        int width = 0;
    };
    std::vector<Window> kxWindows() {
        std::vector<Window> found;
        const auto ids = xdotool({"search", "--onlyvisible", "--pid", std::to_string(m_kx.pid())});
        if (!ids) return found;
        for (const auto& id : *ids) {
            Window window{id};
            for (const auto& line :
                 xdotool({"getwindowgeometry", "--shell", id}).value_or(std::vector<std::string>{})) {
                if (line.rfind("WIDTH=", 0) == 0) window.width = std::stoi(line.substr(6));
            }
            found.push_back(window);
        }
        return found;
    }
    // The main window: kx's window named "KX" that is wider than the login
    // window; empty while there is none.
    std::string mainWindow() {
        const auto named = xdotool({"search", "--onlyvisible", "--name", "^KX$"});
        if (!named) return std::string();
        for (const Window& window : kxWindows())
            if (window.width >= 900 && std::find(named->begin(), named->end(), window.id) != named->end())
                return window.id;
        return std::string();
    }

    // A capture of the whole display in the test's folder; its path is
    // printed.
    void captureScreen(const std::string& name) {
        const auto capture = kxruntest::captureScreen(m_display, m_home.root(), name);
        ASSERT_TRUE(capture) << readWholeFile(m_home.root() + "/capture.err");
        EXPECT_TRUE(std::filesystem::exists(capture->path)) << capture->path;
        std::cout << "screenshot: " << capture->path << std::endl;
    }

    TempHomeFolder m_home{"kx-mainwindow-run"};
    kxtest::FakeService m_service;
    kxtest::XvfbDisplay m_display;
    kxtest::PrivateBuses m_buses;
    MainRunLauncherMonitor m_launcher;
    PeerProcess m_kx;
    std::string m_domain;
    std::string m_fullJid;
    std::string m_window;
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
    const std::string room = "901@group." + m_domain;
    push("<message type='groupchat' from='" + room + "/A::bob' to='" + room + "' fromnick='A' seq_id='g1'>" +
         "<body>hi</body></message>");
    push("<message type='discussion' from='" + bob() + "/pc' to='" + m_fullJid +
         "' fromnick='Bob Builder' seq_id='d1'><guid>d-77</guid><body>hello all</body></message>");
    // Bob's second line follows his card on the stream, so kx has read the
    // card when it stores his row again.
    ASSERT_TRUE(kxruntest::waitFor([&] { return sentToAlice("from='" + bob() + "'", "vcard-temp"); }, 10s))
        << "no card of Bob asked for";
    pushChat(bob(), "c3", "again");

    const std::vector<MainRunStoredSession> expected = {
        {"901", 2, 1, "A:hi", "Builders"},
        {bob(), 0, 2, "again", "Bob Builder"},
        {carol(), 0, 1, "look " + kxText("[picture]"), "Carol"},
        {"d-77", 1, 1, "Bob Builder:hello all", "Friday review"},
    };
    const std::string application = m_home.bundleFolder();
    EXPECT_TRUE(kxruntest::waitFor([&] { return mainRunStoredSessions(application) == expected; }, 15s))
        << ::testing::PrintToString(mainRunStoredSessions(application));
    EXPECT_TRUE(m_launcher.waitForCount(5, 10s))
        << "the launcher's last count: " << (m_launcher.last() ? std::to_string(*m_launcher.last()) : "none");

    // The rows and the session button's badge painted before the picture.
    std::this_thread::sleep_for(500ms);
    captureScreen("main-window-sessions");

    // Selecting the top row (below the menu bar and the 40-pixel bar) clears
    // its count, stored, and the total follows.
    ASSERT_TRUE(xdotool({"mousemove", "--window", m_window, "200", "90", "click", "1"}));
    std::vector<MainRunStoredSession> rows;
    EXPECT_TRUE(kxruntest::waitFor(
        [&] {
            rows = mainRunStoredSessions(application);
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
    ASSERT_TRUE(xdotool({"mousemove", "--window", m_window, "32", "105", "click", "1"}));
    ASSERT_TRUE(kxruntest::waitFor([&] { return kxWindows().size() > windowsBefore; }, 5s)) << "no presence menu";
    captureScreen("presence-menu");
    // Online, then Busy; the menu holds the keyboard while it is open.
    ASSERT_TRUE(xdotool({"key", "--delay", "100", "Down", "Down", "Return"}));
    ASSERT_TRUE(kxruntest::waitFor([&] { return received(busy) != "[]"; }, 5s)) << received("<presence");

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
    ASSERT_TRUE(kxruntest::waitFor([&] { return received(busy, after->id) != "[]"; }, 5s))
        << received("<presence", after->id);
    std::this_thread::sleep_for(1s);
    const std::string presences = received("<presence", after->id);
    const auto last = presences.rfind("<presence");
    ASSERT_NE(last, std::string::npos);
    EXPECT_NE(presences.find(busy, last), std::string::npos) << presences;
    captureScreen("main-window-after-reconnection");
}

}  // namespace
