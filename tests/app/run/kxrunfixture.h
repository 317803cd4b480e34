#pragma once
// The fixture of the journeys through the real kx program, as a person makes
// them: kx on a private X display with a window manager (openbox) and private
// D-Bus buses, signed in by its remembered account against a fake service of
// the test's own (by default the demo organisation of run.sh), driven with
// xdotool. What kx did is read from outside the process: what the service
// received (its log and HTTP log), the stores kx writes in its account folder
// (sessions, history deciphered), and screenshots of the display saved in the
// test's folder (paths printed; KEEP_TEST_TMP=1 keeps them).
//
// A journey derives from KXRunTest, changes m_start in its constructor when
// the defaults do not fit, scripts the service in seedService() (run after the
// service started, before kx), starts desktop services in prepareDesktop()
// (on the private buses, before kx), and then works through the helpers:
//
//     class ChatRunTest : public kxruntest::KXRunTest {};
//     TEST_F(ChatRunTest, ASentLineReachesTheService) {
//         openChat("lisi");
//         type("hello");
//         key({"Return"});
//         EXPECT_TRUE(waitForReceived("zhangsan", "hello"));
//         captureScreen("sent");
//     }
//
// Colleagues are kx_corepeer processes (colleague()), each a core of its own
// signed in to the same service. restartKx() ends kx the way a session manager
// does and starts it again on the same folders (it signs in by itself).
//
// Controls: a journey finds what it clicks as a person names it, by the
// accessible name (and role) kx gives the control, read over an
// accessibility bus of the journey's own (kxrunaccessible.h):
// clickControl("Settings", "push button"), waitForControl(), controlCentre(),
// controlText(); a failure lists the names kx showed. The layout constants
// below (side bar, title bar, left list, chat pane) remain for what has no
// name: a point or a region of a screenshot, a row of a list.
//
// How to wait (checked by scripts/test-waits):
//   - Never sleep so that something has happened: wait for it with
//     waitFor(condition, limit): the window shown or active, the row painted,
//     the service's log line, the store's row.
//   - A sleep stays only where time itself is the point (an idle span
//     measured, a person's pace, an absence nothing else can show), marked
//     "// Time itself: why"; a poll's pause is marked "// Pace of a poll:".
//   - A person's action is made once. If kx drops it, that is kx's fault.
//   - A limit catches a freeze a person would notice (a second or more, with
//     a wide margin, since CI runs the journeys on two loaded cores); precise
//     figures are measured in bench/, beside their peer.
#include <sqlite3.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <QColor>
#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/storage/kxstoredcipher.h"
#include "app/storage/kxuserstorage.h"
#include "app/storage/services/kxuserdbservice.h"
#include "core/handlers/linejournal.h"
#include "testing/corepeer/peerjson.h"
#include "tests/app/run/kxrunaccessible.h"
#include "tests/app/run/kxruntestsupport.h"
#include "tests/core/peers/corepeertest.h"
#include "tests/support/fakeservice.h"
#include "tests/support/jsonobject.h"
#include "tests/support/peerprocess.h"
#include "tests/support/privatebuses.h"
#include "tests/support/temphome.h"
#include "tests/support/xvfbdisplay.h"

namespace kxruntest {

using namespace std::chrono_literals;
using corepeer::Json;

// How many pixels of `image` are within `tolerance` of `colour` in each of
// red, green and blue.
inline int pixelsNear(const QImage& image, const QColor& colour, int tolerance) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            count += std::abs(p.red() - colour.red()) <= tolerance &&
                     std::abs(p.green() - colour.green()) <= tolerance &&
                     std::abs(p.blue() - colour.blue()) <= tolerance;
        }
    return count;
}

// One row of the session store kx keeps in its account folder.
struct KXRunSessionRow {
    std::string jid;
    std::int64_t type = -1;  // 0 one-to-one, 1 discussion, 2 group
    std::int64_t unread = -1;
    std::string content;
    std::string name;
    bool operator==(const KXRunSessionRow&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const KXRunSessionRow& row) {
    return out << "{" << row.jid << " type " << row.type << " unread " << row.unread << " \"" << row.content
               << "\" name \"" << row.name << "\"}";
}

// One message of the history store, its content deciphered.
struct KXRunHistoryRow {
    std::string msgid;
    std::string conversation;  // the peer's JID, or the group or discussion id
    std::string content;       // deciphered; "<undecipherable>" when it is not
    bool own = false;
    std::string picserver;
    std::string senderName;
    double date = 0;
    long long seq = 0;  // its place in its conversation: the order kx took it in
};

inline std::ostream& operator<<(std::ostream& out, const KXRunHistoryRow& row) {
    return out << "{" << row.msgid << " " << row.conversation << (row.own ? " own" : "") << " \"" << row.content
               << "\"}";
}

// The rows of a query over a store file opened read-only beside kx's own
// connection (the stores keep a WAL journal); nothing when the file is not
// there or the query fails.
inline std::vector<std::vector<std::string>> kxRunQuery(const std::string& path, const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    std::error_code ignored;
    if (!std::filesystem::exists(path, ignored)) return rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return rows;
    }
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                const unsigned char* value = sqlite3_column_text(statement, column);
                row.emplace_back(value ? reinterpret_cast<const char*>(value) : "");
            }
            rows.push_back(std::move(row));
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// The row of `image` where the chat's divider between log and input runs:
// the split view's line, drawn in its own colour across the chat pane from
// `left` to `right`, searched from `top` down; -1 when the image shows none.
inline int chatDividerRow(const QImage& image, int left, int right, int top) {
    const QColor divider(0xdc, 0xdd, 0xe0);
    right = std::min(right, image.width());
    if (left < 0 || left >= right) return -1;
    for (int y = std::max(top, 0); y < image.height(); ++y) {
        bool across = true;
        for (int x = left; x < right && across; x += 16) across = image.pixelColor(x, y) == divider;
        if (across) return y;
    }
    return -1;
}

// Chooses an item of a window's menu bar with the keyboard, as a person
// does: the bar's first menu opened with `openFirst` (a click on its title),
// then the menu `menu` (0: the application menu "KX", 1: the status menu,
// 2: Help) reached with Right (and back with Left for the first), which
// makes its first item current; Down `downs` times, then Return. `popups`
// lists the windows a menu may show in (kx's windows but the one with the
// bar), `press` presses keys. Succeeds once the menus have closed.
inline ::testing::AssertionResult chooseMenuBarItemByKeys(
    const std::function<std::vector<std::string>()>& popups, const std::function<bool()>& openFirst,
    const std::function<bool(const std::vector<std::string>&)>& press, int menu, int downs) {
    std::vector<std::string> menus;
    // Waits for a window that `action` made appear.
    const auto opens = [&](const std::function<bool()>& action) {
        const std::vector<std::string> before = popups();
        if (!action()) return false;
        return waitFor(
            [&] {
                for (const std::string& id : popups())
                    if (std::find(before.begin(), before.end(), id) == before.end()) {
                        menus.push_back(id);
                        return true;
                    }
                return false;
            },
            std::chrono::seconds(10));
    };
    if (!opens(openFirst)) return ::testing::AssertionFailure() << "the menu bar's first menu did not open";
    std::vector<std::string> moves(static_cast<std::size_t>(menu), "Right");
    if (menu == 0) moves = {"Right", "Left"};
    for (const std::string& move : moves)
        if (!opens([&] { return press({move}); })) return ::testing::AssertionFailure() << move << " opened no menu";
    std::vector<std::string> keys(static_cast<std::size_t>(downs), "Down");
    keys.push_back("Return");
    if (!press(keys)) return ::testing::AssertionFailure() << "the keys were not pressed";
    const bool closed = waitFor(
        [&] {
            for (const std::string& id : popups())
                if (std::find(menus.begin(), menus.end(), id) != menus.end()) return false;
            return true;
        },
        std::chrono::seconds(10));
    if (!closed) return ::testing::AssertionFailure() << "the menus stayed open";
    return ::testing::AssertionSuccess();
}

class KXRunTest : public ::testing::Test {
protected:
    // How the journey starts; a test's constructor may change it.
    struct Start {
        // The demo organisation of run.sh: the accounts zhangsan, lisi and
        // demo (password "123456"), 300 colleagues, two groups and a
        // discussion. Off: an empty service for seedService() to fill.
        bool demo = true;
        // With demo: an organisation of this many people around the same
        // accounts (the service's --demo-people; it takes longer to start
        // and to sign in to); 0: the demo's own 300.
        int demoPeople = 0;
        // With demoPeople: where the generated departments stand and how
        // the colleagues are named (the service's --demo-shape and
        // --demo-names); empty: the demo's own.
        std::string demoShape;
        std::string demoNames;
        // How long startKx() waits for the sign-in and then for the main
        // window.
        std::chrono::seconds signInWait{30};
        // How long stopKx() waits for kx to end after its SIGTERM: on its
        // way out kx writes the roster to its cache, some seconds of work
        // at tens of thousands of people.
        std::chrono::seconds stopWait{15};
        std::string user = "zhangsan";
        std::string password = "123456";
        // Remembered with automatic sign-in before kx starts; off: kx shows
        // its login window with no saved account.
        bool remembered = true;
        // SetUp waits for the main window (remembered accounts only).
        bool waitForMainWindow = true;
        bool windowManager = true;
        // Chat pictures go to the service's HTTP picture service, as in
        // run.sh's demo ("--picture-server"); off: kx keeps its own setting.
        bool pictureServer = true;
        // Further arguments of kx after "--server 127.0.0.1:<port>".
        std::vector<std::string> arguments;
        // A program kx is started through, with its arguments before kx's
        // path (a shell setting a limit, then exec "$@"); empty: none.
        std::vector<std::string> launcher;
        // Further variables of kx's environment; a variable the fixture
        // sets (DISPLAY, for one) is replaced.
        std::vector<std::pair<std::string, std::string>> environment;
        // How long the service may take to be ready (at least 4 ms a
        // person of demoPeople: a large generated organisation takes a
        // while).
        std::chrono::milliseconds serviceStartTimeout{30000};
        // A recording xdg-open first on kx's PATH, standing in for the
        // desktop's default programs: it appends its arguments as one line
        // to a file of the test's folder (openedUrls()) and ends with
        // openerStatus (0: opened; anything else: no program took it;
        // setOpenerStatus() changes it later).
        bool recordingOpener = false;
        int openerStatus = 0;
        // kx exposes its controls on an accessibility bus of the journey's
        // own (kxrunaccessible.h), where the helpers that find controls by
        // name (openChat, clickControl) read them. Off: kx runs without.
        bool accessibility = true;
    };
    Start m_start;

    // Control requests to the service before kx starts.
    virtual void seedService() {}
    // Desktop services on the private buses before kx starts (a
    // notification server: m_buses.startMock).
    virtual void prepareDesktop() {}

    // ---- the service kx signs in to ----
    // A journey against another server than the fake service (a real XMPP
    // server: kxrunrealserver.h) starts it here, gives its domain to
    // setServiceDomain() and names it in serverAddress(); it says when kx is
    // signed in (accountSignedIn) and when the server let kx's stream go
    // (accountStreamGone) without the fake service's sessions.
    virtual void startService() {
        kxtest::FakeService::Options options;
        if (m_start.demo) options.extraArgs.push_back("--demo");
        options.startTimeoutMs = static_cast<int>(m_start.serviceStartTimeout.count());
        if (m_start.demo && m_start.demoPeople > 0) {
            options.extraArgs.push_back("--demo-people");
            options.extraArgs.push_back(std::to_string(m_start.demoPeople));
            for (const auto& [option, value] :
                 {std::pair{"--demo-shape", m_start.demoShape}, std::pair{"--demo-names", m_start.demoNames}}) {
                if (value.empty()) continue;
                options.extraArgs.push_back(option);
                options.extraArgs.push_back(value);
            }
            // Some 20 s at 50,000 people on a quiet machine.
            options.startTimeoutMs = std::max(options.startTimeoutMs, m_start.demoPeople * 4);
        }
        ASSERT_TRUE(m_service.start(options));
        m_domain = m_service.domain();
        seedService();
    }
    void setServiceDomain(const std::string& domain) { m_domain = domain; }
    // "host:port" of the server kx is started with.
    virtual std::string serverAddress() { return "127.0.0.1:" + std::to_string(m_service.xmppPort()); }
    // Whether kx's account is signed in on the server: a stream of it has a
    // resource bound.
    virtual bool accountSignedIn() { return !fullJid().empty(); }
    // Whether the server has let the account's stream go.
    virtual bool accountStreamGone() { return fullJid().empty(); }
    // What the server says of its sessions, for a failure's message.
    virtual std::string describeSessions() { return m_service.control(R"({"cmd": "sessions"})"); }

    void SetUp() override {
        startService();
        if (HasFatalFailure()) return;

        const std::string runtime = m_home.root() + "/run";
        ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
        m_home.setVariable("XDG_RUNTIME_DIR", runtime);
        if (m_start.remembered) {
            auto storage = KXUserStorage::openInFolder(m_home.bundleFolder() + "/cache");
            ASSERT_TRUE(storage);
            KXUserDBService accounts(storage.get());
            ASSERT_TRUE(accounts.addUserWithJID(m_start.user, m_start.password, 1, true));
        }

        ASSERT_TRUE(m_display.start()) << m_display.error();
        if (m_start.windowManager) {
            ASSERT_NO_FATAL_FAILURE(startWindowManager());
        }
        ASSERT_TRUE(m_buses.start()) << m_buses.error();
        if (m_start.accessibility) {
            ASSERT_NO_FATAL_FAILURE(startAccessibilityBus());
        }
        if (m_start.recordingOpener) {
            ASSERT_TRUE(std::filesystem::create_directory(openerFolder()));
            ASSERT_NO_FATAL_FAILURE(setOpenerStatus(m_start.openerStatus));
        }
        prepareDesktop();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(startKx());
    }

    void TearDown() override {
        stopKx();
        m_accessible.reset();
        if (m_accessibilityBus) m_accessibilityBus->stop(std::chrono::seconds(3));
        if (HasFailure()) {
            std::cerr << "kx said:\n" << tail(readWholeFile(kxLogPath()), 12000) << '\n';
            std::cerr << "xdotool said:\n" << tail(readWholeFile(m_home.root() + "/xdotool.err"), 2000) << '\n';
        }
        if (m_windowManager) m_windowManager->stop(std::chrono::seconds(3));
    }

    // ---- kx ----

    // Starts kx and, when m_start asks for it, waits until it is signed in
    // with its main window shown.
    void startKx() {
        kxtest::PeerProcess::Launch launch;
        launch.argv = m_start.launcher;
        for (const std::string& argument : {std::string(KX_PROGRAM), std::string("--server"), serverAddress()})
            launch.argv.push_back(argument);
        if (m_start.pictureServer) {
            launch.argv.push_back("--picture-server");
            launch.argv.push_back(m_service.httpServer());
        }
        launch.argv.insert(launch.argv.end(), m_start.arguments.begin(), m_start.arguments.end());
        launch.environment = m_display.environment();
        for (const auto& variable : m_buses.environment()) launch.environment.push_back(variable);
        launch.environment.emplace_back("QT_QPA_PLATFORM", "xcb");
        launch.environment.emplace_back("WAYLAND_DISPLAY", "");
        // kx asks the launcher on the session bus for the accessibility
        // bus, as on a desktop, and exposes its controls with no screen
        // reader running.
        if (m_accessible) launch.environment.emplace_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        for (const auto& variable : m_start.environment) {
            std::erase_if(launch.environment, [&](const auto& set) { return set.first == variable.first; });
            launch.environment.push_back(variable);
        }
        if (m_start.recordingOpener) {
            const char* path = std::getenv("PATH");
            launch.environment.emplace_back("PATH", openerFolder() + ":" + (path ? path : "/usr/bin:/bin"));
        }
        launch.outputFile = kxLogPath();
        m_kx = std::make_unique<kxtest::PeerProcess>();
        m_mainWindow.clear();
        m_fullJid.clear();
        m_accessibleService.clear();
        ASSERT_TRUE(m_kx->start(launch)) << m_kx->error();
        if (!m_start.remembered || !m_start.waitForMainWindow) return;
        ASSERT_TRUE(waitFor([&] { return accountSignedIn(); }, m_start.signInWait))
            << m_start.user << " never signed in: " << describeSessions();
        ASSERT_TRUE(waitForMainWindow(m_start.signInWait)) << "no main window on " << m_display.display();
        // The window manager gives the new window the focus; the keys a
        // journey types go to it.
        activateMainWindow();
    }

    // Ends kx with one SIGTERM, as a session manager does: its whole way out
    // runs and it ends with 0, within the start options' stopWait.
    void stopKx() {
        if (!m_kx || !m_kx->started()) return;
        ::kill(m_kx->pid(), SIGTERM);
        const auto status = m_kx->wait(m_start.stopWait);
        EXPECT_TRUE(status) << "kx did not end";
        if (status) {
            EXPECT_EQ(kxtest::PeerProcess::exitCode(*status), 0) << "kx did not end cleanly";
        }
        if (!status) m_kx->stop(std::chrono::seconds(2));
        m_kx.reset();
        m_mainWindow.clear();
    }

    // Waits for kx to end by itself (after a quit the test answered); its
    // wait status, or nothing when it still runs (it is then stopped).
    std::optional<int> waitForKxEnd(std::chrono::milliseconds timeout) {
        if (!m_kx || !m_kx->started()) return std::nullopt;
        const auto status = m_kx->wait(timeout);
        if (!status) m_kx->stop(std::chrono::seconds(2));
        m_kx.reset();
        m_mainWindow.clear();
        return status;
    }

    // Ends kx at once with SIGKILL, as a crash or a power cut does: nothing
    // of its way out runs.
    void killKx() {
        if (!m_kx || !m_kx->started()) return;
        ::kill(m_kx->pid(), SIGKILL);
        EXPECT_TRUE(m_kx->wait(std::chrono::seconds(10))) << "kx did not end on SIGKILL";
        m_kx.reset();
        m_mainWindow.clear();
    }

    // kx ended and started again on the same folders; it signs in by itself.
    void restartKx() {
        stopKx();
        // The service lets the old stream go before the new one binds.
        waitFor([&] { return accountStreamGone(); }, 10s);
        ASSERT_NO_FATAL_FAILURE(startKx());
    }

    pid_t kxPid() const { return m_kx ? m_kx->pid() : -1; }
    bool kxRunning() const { return m_kx && m_kx->alive(); }
    std::string kxLogPath() const { return m_home.root() + "/kx.log"; }
    std::string kxLog() const { return readWholeFile(kxLogPath()); }

    // ---- the recording opener (m_start.recordingOpener) ----

    // The arguments of each start of xdg-open, one line each, oldest first.
    std::vector<std::string> openedUrls() const {
        std::vector<std::string> lines;
        std::istringstream text(readWholeFile(testFolder() + "/opened.txt"));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
    }
    // Waits until xdg-open was started `count` times in all; the lines.
    std::vector<std::string> waitForOpened(std::size_t count, std::chrono::milliseconds timeout = 20s) const {
        std::vector<std::string> lines;
        waitFor(
            [&] {
                lines = openedUrls();
                return lines.size() >= count;
            },
            timeout);
        return lines;
    }
    // What the recording xdg-open ends with from its next start on.
    void setOpenerStatus(int status) {
        const std::string script = openerFolder() + "/xdg-open";
        const std::string next = script + ".next";
        {
            std::ofstream out(next, std::ios::trunc);
            out << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << testFolder() << "/opened.txt'\nexit " << status << "\n";
            ASSERT_TRUE(out.good()) << next;
        }
        ASSERT_EQ(::chmod(next.c_str(), 0755), 0);
        // Replaced whole: a start meanwhile runs the old script or the new.
        ASSERT_EQ(std::rename(next.c_str(), script.c_str()), 0);
    }

    // ---- the service ----

    std::string control(const std::string& request) { return m_service.control(request); }
    std::string control(const Json& request) { return m_service.control(request.dump()); }
    // The reply, parsed; a failure is a test failure.
    Json controlOk(const Json& request) {
        const std::string text = m_service.control(request.dump());
        auto reply = Json::parse(text);
        EXPECT_TRUE(reply && (*reply)["ok"].boolean()) << request.dump() << " -> " << text;
        return reply.value_or(Json());
    }
    const std::string& domain() const { return m_domain; }
    std::string jidOf(const std::string& user) const { return user + "@" + m_domain; }

    // The signed-in user's full JID on the service; empty while no stream of
    // that user has a resource bound.
    std::string fullJid() {
        const auto reply = Json::parse(m_service.control(R"({"cmd": "sessions"})"));
        if (!reply) return std::string();
        for (const Json& session : (*reply)["sessions"].items()) {
            if (session["user"].str() != m_start.user || session["resource"].str().empty()) continue;
            m_fullJid = session["jid"].str();
            return m_fullJid;
        }
        return std::string();
    }

    // Whether a stream of the signed-in user has sent its available
    // presence (the first one brings what the service kept for the user).
    bool kxAvailable() { return !availableStream().empty(); }
    // The service's id of that stream (a new one after each sign-in);
    // empty while there is none.
    std::string availableStream() {
        const auto reply = Json::parse(m_service.control(R"({"cmd": "sessions"})"));
        if (reply)
            for (const Json& session : (*reply)["sessions"].items())
                if (session["user"].str() == m_start.user && session["available"].boolean())
                    return session["id"].dump();
        return std::string();
    }

    // The stanzas the service received from `user` (or, with "out", sent to
    // them) holding `contains`, oldest first.
    std::vector<std::string> serviceLog(const std::string& user, const std::string& contains = {},
                                        const std::string& direction = {}) {
        Json request = Json::object().set("cmd", "log").set("user", user);
        if (!contains.empty()) request.set("contains", contains);
        if (!direction.empty()) request.set("direction", direction);
        std::vector<std::string> xml;
        const auto reply = Json::parse(m_service.control(request.dump()));
        if (reply)
            for (const Json& entry : (*reply)["log"].items()) xml.push_back(entry["xml"].str());
        return xml;
    }
    // Waits until the service received from `user` a stanza holding every
    // text; that stanza.
    std::optional<std::string> waitForReceived(const std::string& user, const std::vector<std::string>& texts,
                                               std::chrono::milliseconds timeout = 20s) {
        std::optional<std::string> found;
        waitFor(
            [&] {
                for (const auto& xml : serviceLog(user, texts.empty() ? std::string() : texts.front())) {
                    if (std::all_of(texts.begin(), texts.end(),
                                    [&](const std::string& text) { return xml.find(text) != std::string::npos; })) {
                        found = xml;
                        return true;
                    }
                }
                return false;
            },
            timeout);
        return found;
    }
    // Pushes a stanza to the signed-in user's stream.
    void pushToUser(const std::string& xml) {
        ASSERT_FALSE(fullJid().empty());
        controlOk(Json::object().set("cmd", "push").set("to", m_fullJid).set("xml", xml));
    }
    // ---- banners (a notification server started in prepareDesktop) ----

    void startNotificationServer() {
        ASSERT_TRUE(m_buses.startMock("notification_daemon", kxtest::PrivateBuses::Bus::Session,
                                      R"({"capabilities": "body body-markup actions inline-reply"})"))
            << m_buses.error();
    }
    // What the notification server was asked, as gdbus prints it.
    std::string notificationCalls() {
        std::string printed;
        EXPECT_TRUE(m_buses.call(kxtest::PrivateBuses::Bus::Session, "org.freedesktop.Notifications",
                                 "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock.GetCalls", {}, &printed))
            << m_buses.error();
        return printed;
    }
    // The banners delivered: their titles and texts, in order.
    std::vector<std::string> banners() {
        std::vector<std::string> shown;
        const std::string calls = notificationCalls();
        const std::string marker = "'Notify', [<'KX'>, <uint32 0>, <''>, <'";
        for (auto at = calls.find(marker); at != std::string::npos; at = calls.find(marker, at + 1)) {
            const auto start = at + marker.size();
            const auto end = calls.find("'>, <['", start);
            shown.push_back(calls.substr(start, end == std::string::npos ? 0 : end - start));
        }
        return shown;
    }

    // The HTTP requests of a kind ("upload", "download", "head", ...).
    std::vector<Json> httpLog(const std::string& kind) {
        std::vector<Json> entries;
        const auto reply =
            Json::parse(m_service.control(Json::object().set("cmd", "http_log").set("kind", kind).dump()));
        if (reply)
            for (const Json& entry : (*reply)["log"].items()) entries.push_back(entry);
        return entries;
    }

    // ---- lines a colleague writes (the service's send_lines) ----

    // What the service wrote to the user's streams and heard back (its
    // "line_report"), by seq_id: each line written (a line delivered again is
    // written again), each receipt, each line kept at a stream's end to be
    // delivered again (with the "receipts" knob, which the demo turns on).
    struct LineReport {
        std::vector<std::string> passed, receipted, kept;
    };
    LineReport lineReport() {
        const Json reply = controlOk(Json::object().set("cmd", "line_report").set("user", m_start.user));
        LineReport report;
        for (const Json& id : reply["passed"].items()) report.passed.push_back(id.str());
        for (const Json& id : reply["receipted"].items()) report.receipted.push_back(id.str());
        for (const Json& id : reply["kept"].items()) report.kept.push_back(id.str());
        return report;
    }
    // `colleague` writes `count` lines to the user, `rate` a second, in the
    // service's background (no stream of its own); their seq_ids in order.
    std::vector<std::string> sendLines(const std::string& colleague, int count, int rate) {
        const Json reply = controlOk(Json::object()
                                         .set("cmd", "send_lines")
                                         .set("from", colleague)
                                         .set("to", m_start.user)
                                         .set("count", count)
                                         .set("rate", rate));
        std::vector<std::string> ids;
        for (const Json& id : reply["ids"].items()) ids.push_back(id.str());
        return ids;
    }
    // The service's writers stop; how many lines they wrote in all.
    std::size_t stopSendingLines() {
        return static_cast<std::size_t>(
            controlOk(Json::object().set("cmd", "send_lines").set("stop", true))["sent"].integer());
    }
    // The message ids of the lines from `colleague` in kx's history (not
    // the user's own), and how many rows hold them (more than ids: a line
    // stored twice).
    std::set<std::string> storedLineIds(const std::string& colleague, std::size_t* rows = nullptr) const {
        std::set<std::string> ids;
        if (rows) *rows = 0;
        const std::string folder = accountFolder();
        if (folder.empty()) return ids;
        for (const auto& row : kxRunQuery(folder + "/KXChatHistory.sqlite",
                                          "SELECT msgid FROM ChatHistoryCoreDataStorageObject WHERE jid = '" +
                                              jidOf(colleague) + "' AND NOT ifnull(isSelfSender, 0)")) {
            ids.insert(row[0]);
            if (rows) ++*rows;
        }
        return ids;
    }
    // Every receipt the report holds names a line from `colleague` the
    // history holds.
    void expectReceiptsOnlyForStoredLines(const LineReport& report, const std::string& colleague,
                                          const std::string& when) const {
        const std::set<std::string> stored = storedLineIds(colleague);
        std::vector<std::string> unstored;
        for (const std::string& id : report.receipted)
            if (!stored.count(id)) unstored.push_back(id);
        EXPECT_TRUE(unstored.empty()) << when << ": " << unstored.size() << " receipts for lines not stored, e.g. "
                                      << unstored.front();
    }

    // ---- colleagues ----

    // A colleague signed in on a core of its own (a kx_corepeer process).
    std::unique_ptr<corepeertest::CorePeer> colleague(const std::string& user, const std::string& password = "123456") {
        auto peer = std::make_unique<corepeertest::CorePeer>(user);
        EXPECT_TRUE(peer->start(m_service.xmppPort()));
        EXPECT_TRUE(peer->login(user, password));
        return peer;
    }

    // ---- the display ----

    std::optional<std::vector<std::string>> xdotool(const std::vector<std::string>& args) {
        return kxruntest::xdotool(m_display, args, m_home.root() + "/xdotool.err");
    }
    // Keys by their X names ("Return", "ctrl+a", "Down"), 60 ms apart.
    bool key(const std::vector<std::string>& keys) {
        std::vector<std::string> args = {"key", "--clearmodifiers", "--delay", "60"};
        args.insert(args.end(), keys.begin(), keys.end());
        return xdotool(args).has_value();
    }
    // Types a text (any Unicode) into the window that has the focus. xdotool
    // types a character its keyboard lacks (Chinese) by mapping it onto a
    // spare key and taking the mapping back a moment later: kx, reading the
    // key after that moment on a loaded machine, lost the character. Such
    // characters get keys of their own first (kx_keymap_bind), kept for the
    // rest of the display's life.
    bool type(const std::string& text) {
        const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
        if (!ascii && !bindKeysFor(text)) return false;
        return xdotool({"type", "--delay", ascii ? "25" : "60", "--", text}).has_value();
    }
    bool bindKeysFor(const std::string& text) {
        kxtest::PeerProcess tool;
        kxtest::PeerProcess::Launch launch;
        launch.argv = {KX_KEYMAP_BIND, text};
        launch.environment = m_display.environment();
        launch.outputFile = m_home.root() + "/xdotool.err";
        if (!tool.start(launch)) return false;
        const auto status = tool.wait(std::chrono::seconds(10));
        return status && kxtest::PeerProcess::exitCode(*status) == 0;
    }
    // A click at a point of the main window's client area.
    bool click(int x, int y, int button = 1) {
        return xdotool({"mousemove", "--window", m_mainWindow, std::to_string(x), std::to_string(y), "click",
                        std::to_string(button)})
            .has_value();
    }
    // Wheel steps over a point of the main window (up or down), 40 ms apart.
    bool wheel(int x, int y, int steps, bool down) {
        return xdotool({"mousemove", "--window", m_mainWindow, std::to_string(x), std::to_string(y), "click",
                        "--repeat", std::to_string(steps), "--delay", "40", down ? "5" : "4"})
            .has_value();
    }

    // The main window: kx's visible window whose title ends with "KX" (it
    // reads "(3) KX" with unread messages and no tray) at least 900 pixels
    // wide (the login window is narrower); empty while there is none.
    const std::string& mainWindow() const { return m_mainWindow; }
    std::string findMainWindow() {
        if (!m_kx) return std::string();
        const auto named = xdotool({"search", "--onlyvisible", "--name", "KX$"});
        if (!named) return std::string();
        for (const auto& window : kxWindows())
            if (window.width >= 900 && std::find(named->begin(), named->end(), window.id) != named->end())
                return window.id;
        return std::string();
    }
    // The login window: kx's visible window named "KX" narrower than the
    // main window; empty while there is none.
    std::string findLoginWindow() {
        const auto named = xdotool({"search", "--onlyvisible", "--pid", std::to_string(kxPid()), "--name", "^KX$"});
        if (!named) return std::string();
        for (const auto& window : kxWindows())
            if (window.width < 900 && std::find(named->begin(), named->end(), window.id) != named->end())
                return window.id;
        return std::string();
    }
    // A click at a point of a window's client area (root coordinates from
    // xwininfo, so the window manager's frame does not count).
    bool clickIn(const std::string& window, int x, int y) {
        const auto area = geometry(window);
        if (!area) return false;
        return xdotool({"mousemove", std::to_string(area->x + x), std::to_string(area->y + y), "click", "1"})
            .has_value();
    }
    // Waits for the main window (after a sign-in made in the login window);
    // the helpers that click in it use it from then on.
    bool waitForMainWindow(std::chrono::milliseconds timeout) {
        return waitFor([&] { return !(m_mainWindow = findMainWindow()).empty(); }, timeout);
    }
    // The window manager makes the main window active, unless an alert of
    // kx is up: an application-modal one keeps the main window from being
    // activated, and waiting for it (windowactivate --sync) took the tool's
    // whole ten seconds after each start that raised an alert.
    void activateMainWindow() {
        if (m_mainWindow.empty()) return;
        xdotool({"windowactivate", m_mainWindow});
        waitFor([&] { return windowIsActive(m_mainWindow) || !shownDialog().empty(); }, 10s);
    }
    // Whether the window manager has made `id` the active window: keys sent
    // before that go to the window that had the focus.
    bool windowIsActive(const std::string& id) {
        const auto active = xdotool({"getactivewindow"});
        return active && !active->empty() && active->front() == id;
    }
    bool activateWindow(const std::string& id) {
        xdotool({"windowactivate", "--sync", id});
        return waitFor([&] { return windowIsActive(id); }, 10s);
    }

    struct Window {
        std::string id;
        int x = 0, y = 0, width = 0, height = 0;
    };
    // kx's visible windows with their geometry (root coordinates of the
    // client area).
    std::vector<Window> kxWindows() {
        std::vector<Window> found;
        if (!m_kx) return found;
        const auto ids = xdotool({"search", "--onlyvisible", "--pid", std::to_string(m_kx->pid())});
        if (!ids) return found;
        for (const auto& id : *ids)
            if (auto window = geometry(id)) found.push_back(*window);
        return found;
    }
    // kx's visible windows other than the main window (dialogs, sheets,
    // alerts, cards).
    std::vector<Window> otherWindows() {
        std::vector<Window> others;
        for (const Window& window : kxWindows())
            if (window.id != mainWindow()) others.push_back(window);
        return others;
    }
    // Whether the window manager stacks window `upper` above window
    // `lower` (both shown; ids as xdotool gives them), read from the
    // root's stacking list, bottom to top.
    bool stackedAbove(const std::string& upper, const std::string& lower) {
        const std::string text = displayToolOutput({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}, "xprop");
        std::vector<std::string> ids;
        for (std::size_t at = text.find("0x"); at != std::string::npos; at = text.find("0x", at + 2))
            ids.push_back(std::to_string(std::stoul(text.substr(at), nullptr, 16)));
        const auto upperAt = std::find(ids.begin(), ids.end(), upper),
                   lowerAt = std::find(ids.begin(), ids.end(), lower);
        return upperAt != ids.end() && lowerAt != ids.end() && lowerAt < upperAt;
    }
    // A window of kx other than the main window (an alert or a sheet);
    // empty when none came in time.
    std::string waitForDialog(std::chrono::milliseconds timeout) {
        std::string found;
        waitFor([&] { return !(found = shownDialog()).empty(); }, timeout);
        return found;
    }
    // A window of kx other than the main window that is large enough for an
    // alert or a sheet (not a menu or a tip); empty when none is up.
    std::string shownDialog() {
        std::string found;
        for (const auto& window : otherWindows())
            if (window.width > 100 && window.height > 60) found = window.id;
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
    // Chooses an item of the main window's menu bar with the keyboard, as a
    // person does (chooseMenuBarItemByKeys); returns once the menus have
    // closed.
    void chooseMenuBarItem(int menu, int downs) {
        activateMainWindow();
        const auto popups = [&] {
            std::vector<std::string> ids;
            for (const Window& window : otherWindows()) ids.push_back(window.id);
            return ids;
        };
        ASSERT_TRUE(chooseMenuBarItemByKeys(
            popups, [&] { return static_cast<bool>(clickControl("KX", "menu item")); },
            [&](const std::vector<std::string>& keys) { return key(keys); }, menu, downs));
    }
    // What PROGRAM ARGS... run on the display prints, one line each (its
    // errors in the test's folder as NAME.err); empty when it failed.
    std::string displayToolOutput(const std::vector<std::string>& argv, const std::string& name) {
        kxtest::PeerProcess tool;
        kxtest::PeerProcess::Launch launch;
        launch.argv = argv;
        launch.environment = m_display.environment();
        launch.captureStdout = true;
        launch.outputFile = testFolder() + "/" + name + ".err";
        if (!tool.start(launch)) return std::string();
        std::string text;
        while (auto line = tool.readLine(std::chrono::seconds(10))) text += *line + "\n";
        tool.wait(std::chrono::seconds(10));
        return text;
    }
    // The text on the display's clipboard; empty when there is none. With
    // `clear`, empties it instead.
    std::string clipboardText(bool clear = false) {
        std::vector<std::string> argv = {KX_CLIPBOARD_TEXT};
        if (clear) argv.push_back("--clear");
        return displayToolOutput(argv, "clipboard");
    }
    // Copies the selectable text of a window that holds `expected`, as a
    // person does: a click on it, all of it selected and copied. The texts
    // lie down the window's middle; places are tried from the centre
    // outwards, 5 pixels apart. The text copied last.
    std::string copySelectableText(const Window& window, const std::string& expected) {
        std::string copied;
        const int centre = window.height / 2;
        for (int step = 0; step < window.height * 4 / 5 / 5; ++step) {
            const int y = centre + (step % 2 ? -1 : 1) * ((step + 1) / 2) * 5;
            xdotool({"mousemove", "--window", window.id, std::to_string(window.width / 2), std::to_string(y), "click",
                     "1"});
            clipboardText(true);
            key({"ctrl+a", "ctrl+c"});
            const std::string text = clipboardText();
            if (!text.empty()) copied = text;
            if (copied.find(expected) != std::string::npos) break;
        }
        return copied;
    }

    // A window's client area in root coordinates, by xwininfo: xdotool's
    // getwindowgeometry counts the offset of a window inside the window
    // manager's frame twice (1 and 20 pixels under openbox).
    std::optional<Window> geometry(const std::string& id) {
        kxtest::PeerProcess tool;
        kxtest::PeerProcess::Launch launch;
        launch.argv = {"xwininfo", "-id", id};
        launch.environment = m_display.environment();
        launch.captureStdout = true;
        launch.outputFile = m_home.root() + "/xwininfo.err";
        if (!tool.start(launch)) return std::nullopt;
        Window window{id};
        int found = 0;
        while (auto line = tool.readLine(std::chrono::seconds(5))) {
            const auto colon = line->find(':');
            if (colon == std::string::npos) continue;
            std::string name = line->substr(0, colon);
            name.erase(0, name.find_first_not_of(' '));
            const int value = std::atoi(line->c_str() + colon + 1);
            int* field = name == "Absolute upper-left X"   ? &window.x
                         : name == "Absolute upper-left Y" ? &window.y
                         : name == "Width"                 ? &window.width
                         : name == "Height"                ? &window.height
                                                           : nullptr;
            if (field) {
                *field = value;
                ++found;
            }
        }
        const auto status = tool.wait(std::chrono::seconds(5));
        if (!status || kxtest::PeerProcess::exitCode(*status) != 0 || found != 4) return std::nullopt;
        return window;
    }

    // ---- kx's controls by name (the accessibility bus, kxrunaccessible.h) ----

    // Every control kx's windows show, parents first (the rows of item views
    // left out); empty while kx is not on the accessibility bus.
    std::vector<AccessibleControl> shownControls() {
        if (!m_accessible || !m_kx) return {};
        // A kx that ran itself again in its process (Switch Account) is on
        // the bus under a new connection: looked up again once the old one
        // shows nothing.
        for (int lookup = 0; lookup < 2; ++lookup) {
            if (m_accessibleService.empty()) m_accessibleService = m_accessible->serviceOf(m_kx->pid());
            if (m_accessibleService.empty()) return {};
            std::vector<AccessibleControl> controls = m_accessible->controls(m_accessibleService);
            if (!controls.empty()) return controls;
            m_accessibleService.clear();
        }
        return {};
    }
    // The shown control named `name` (of `role`, "push button", "text",
    // "label", ..., unless empty), located on the screen; the first of a
    // walk when several are.
    std::optional<AccessibleControl> findControl(const std::string& name, const std::string& role = {}) {
        std::vector<AccessibleControl> seen;
        return findControlIn(name, role, seen);
    }
    // Every shown control named `name` (of `role`, unless empty), located on
    // the screen, in the walk's order: where two controls share a name (the
    // side bar's "Mail" and a chat header's), a journey tells them by place.
    std::vector<AccessibleControl> findControls(const std::string& name, const std::string& role = {}) {
        std::vector<AccessibleControl> found;
        for (AccessibleControl& control : shownControls())
            if (locatedAs(control, name, role)) found.push_back(control);
        return found;
    }
    // Waits until kx shows the control; its failure lists the controls seen
    // last (the names a person would read).
    ::testing::AssertionResult waitForControl(const std::string& name, const std::string& role = {},
                                              std::chrono::milliseconds timeout = 10s,
                                              AccessibleControl* control = nullptr) {
        std::vector<AccessibleControl> seen;
        std::optional<AccessibleControl> found;
        waitFor([&] { return (found = findControlIn(name, role, seen)).has_value(); }, timeout, 50ms);
        if (!found) {
            captureScreen("no-control");
            return ::testing::AssertionFailure() << "no " << (role.empty() ? "control" : role) << " named \"" << name
                                                 << "\" shown; seen: " << describeControls(seen);
        }
        if (control) *control = *found;
        return ::testing::AssertionSuccess();
    }
    // The centre of a shown control in the main window's client area (the
    // coordinates of click()); nothing when kx shows none within 10 s.
    std::optional<std::pair<int, int>> controlCentre(const std::string& name, const std::string& role = {}) {
        AccessibleControl control;
        const auto window = geometry(m_mainWindow);
        EXPECT_TRUE(window) << "no main window";
        const auto shown = waitForControl(name, role, 10s, &control);
        EXPECT_TRUE(shown);
        if (!shown || !window) return std::nullopt;
        return std::make_pair(control.centre().first - window->x, control.centre().second - window->y);
    }
    // A click on the centre of a shown control (in any of kx's windows);
    // the control clicked in `clicked`, if given.
    ::testing::AssertionResult clickControl(const std::string& name, const std::string& role = {},
                                            AccessibleControl* clicked = nullptr) {
        AccessibleControl control;
        if (auto shown = waitForControl(name, role, 10s, &control); !shown) return shown;
        if (clicked) *clicked = control;
        const auto [x, y] = control.centre();
        if (!xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}))
            return ::testing::AssertionFailure() << "xdotool did not click " << control;
        return ::testing::AssertionSuccess();
    }
    // The text a shown field or label holds (a label's is its name).
    std::optional<std::string> controlText(const std::string& name, const std::string& role = {}) {
        AccessibleControl control;
        if (!waitForControl(name, role, 10s, &control)) return std::nullopt;
        if (auto text = m_accessible->text(control)) return text;
        return control.name;
    }
    // The names of the first `count` rows of a shown item view.
    std::vector<std::string> rowNames(const AccessibleControl& view, int count) const {
        return m_accessible ? m_accessible->rows(view, count) : std::vector<std::string>();
    }
    // The first `count` rows of a shown item view, named and located.
    std::vector<AccessibleControl> rowControls(const AccessibleControl& view, int count) const {
        return m_accessible ? m_accessible->rowControls(view, count) : std::vector<AccessibleControl>();
    }
    // Where the caret stands in a shown field, in characters from its start.
    std::optional<int> controlCaret(const std::string& name, const std::string& role = {}) {
        AccessibleControl control;
        if (!waitForControl(name, role, 10s, &control)) return std::nullopt;
        return m_accessible->caretOffset(control);
    }
    // The controls one per line, indented by their depth, for a failure or
    // a look at what kx exposes.
    static std::string describeControls(const std::vector<AccessibleControl>& controls) {
        std::ostringstream out;
        const std::function<void(int)> describe = [&](int parent) {
            for (std::size_t at = 0; at < controls.size(); ++at) {
                const AccessibleControl& control = controls[at];
                if (control.parent != parent) continue;
                out << '\n' << std::string(static_cast<std::size_t>(control.depth) * 2, ' ') << control;
                if (!control.description.empty()) out << " (" << control.description << ")";
                describe(static_cast<int>(at));
            }
        };
        describe(-1);
        return out.str();
    }

    // ---- the main window's layout ----
    // The client area as kx lays it out: a menu bar, then the side bar on
    // the left; right of it the title bar with the search field above the
    // left list and the chat pane.
    static constexpr int kMenuBarHeight = 19;
    static constexpr int kSideBarWidth = 64;
    static constexpr int kLeftPaneWidth = 280;
    static constexpr int kTitleBarHeight = 40;
    static constexpr int kChatPaneLeft = kSideBarWidth + kLeftPaneWidth;
    // The input's tool buttons in their row below the divider: the
    // emoticons, the screen capture, the picture; a button's centre in the
    // client area.
    enum class ToolButton { Emoticons, ScreenCapture, Picture };
    static constexpr int kToolRowBelowDivider = 16;
    static constexpr int toolButtonX(ToolButton button) { return kChatPaneLeft + 23 + 32 * static_cast<int>(button); }

    // The names of the main window's controls a journey looks for: what
    // kx shows or gives a screen reader (kxText's texts).
    static constexpr const char* kSearchField = "search";
    static constexpr const char* kSearchResults = "Search Results";
    static constexpr const char* kMessageLog = "Messages";
    static constexpr const char* kMessageInput = "Message";

    // Opens the chat with the first person, group or discussion that search
    // finds for `query` (as a person does: the search field, the query,
    // Return) and returns once the chat shows them, named in its header, with
    // the keyboard focus in its message input.
    void openChat(const std::string& query) {
        ASSERT_FALSE(m_mainWindow.empty());
        activateMainWindow();
        ASSERT_TRUE(clickControl(kSearchField, "text"));
        ASSERT_TRUE(key({"ctrl+a", "BackSpace"}));
        ASSERT_TRUE(type(query));
        // Search answers as the field's text changes: once the field holds
        // the whole query, the list shows what it found.
        std::vector<AccessibleControl> seen;
        std::string field, first;
        const bool answered = waitFor(
            [&] {
                seen = shownControls();
                const auto named = [&](const char* name) {
                    return std::find_if(seen.begin(), seen.end(),
                                        [&](const auto& control) { return control.name == name; });
                };
                const auto search = named(kSearchField), results = named(kSearchResults);
                if (search == seen.end() || results == seen.end()) return false;
                field = m_accessible->text(*search).value_or("");
                const std::vector<std::string> rows = m_accessible->rows(*results, 1);
                first = rows.empty() ? std::string() : rows.front();
                return field == query && !first.empty();
            },
            10s, 50ms);
        ASSERT_TRUE(answered) << "search did not answer \"" << query << "\": the field holds \"" << field
                              << "\", the first row \"" << first << "\"; seen: " << describeControls(seen);
        ASSERT_TRUE(key({"Return"}));
        ASSERT_TRUE(waitForChatWith(first));
    }
    // Waits until the chat with `name` shows, named in its header, with the
    // keyboard focus in its message input.
    ::testing::AssertionResult waitForChatWith(const std::string& name) {
        std::vector<AccessibleControl> seen;
        const bool shown = waitFor(
            [&] {
                seen = shownControls();
                const auto has = [&](const std::string& control, const std::string& role, bool focused) {
                    return std::any_of(seen.begin(), seen.end(), [&](const auto& c) {
                        return c.name == control && c.role == role && (!focused || c.focused);
                    });
                };
                return has(name, "label", false) && has(kMessageInput, "text", true);
            },
            10s, 50ms);
        if (shown) return ::testing::AssertionSuccess();
        captureScreen("no-chat");
        return ::testing::AssertionFailure()
               << "no chat with \"" << name << "\" shown with its input focused; seen: " << describeControls(seen);
    }
    // The divider between the open chat's log and its input, as a row of
    // the main window's client area `client`; -1 when it shows none.
    static int chatDivider(const QImage& client) {
        return chatDividerRow(client, kChatPaneLeft + 4, client.width() - 4, kMenuBarHeight + kTitleBarHeight + 60);
    }
    // The divider as the main window shows it once it shows one; -1 when it
    // did not within 10 s.
    int waitForChatDivider() {
        int row = -1;
        waitFor(
            [&] {
                const auto capture = kxruntest::captureScreen(m_display, testFolder(), "layout");
                const auto window = geometry(m_mainWindow);
                if (!capture || !window) return false;
                const QImage client = QImage(QString::fromStdString(capture->path))
                                          .copy(window->x, window->y, window->width, window->height);
                return (row = chatDivider(client)) >= 0;
            },
            10s);
        if (row < 0) captureScreen("no-divider");
        return row;
    }
    // A click on a tool button of the open chat's input, found by its name.
    bool clickToolButton(ToolButton button) {
        static constexpr const char* kNames[] = {"Emoticons", "Screen Capture", "Send Picture"};
        const auto clicked = clickControl(kNames[static_cast<int>(button)], "push button");
        EXPECT_TRUE(clicked);
        return clicked;
    }

    // The centre of the open chat's log and of its input in the client area
    // (a failure when no chat is open).
    std::pair<int, int> logPoint() { return controlCentre(kMessageLog, "text").value_or(std::make_pair(0, 0)); }
    std::pair<int, int> inputPoint() { return controlCentre(kMessageInput, "text").value_or(std::make_pair(0, 0)); }

    // The lowest line the chat's log shows, as a person finds it: the line
    // between log and input found in a capture of the window (a row of its
    // colour across the pane), the lowest text above it once a click there
    // has let go of any selection (grey or darker pixels; a short log's text
    // stands at its top), then a triple click on that text selects its
    // paragraph, copied. Empty when there is none.
    std::string lowestLogLine(const std::string& name) {
        const QImage window = captureMainWindow(name);
        const int left = kSideBarWidth + kLeftPaneWidth + 20;
        const auto isHandle = [&](int y) {
            for (int x = left; x < left + 200; ++x) {
                const QColor p = window.pixelColor(x, y);
                if (std::abs(p.red() - 0xdc) > 3 || std::abs(p.green() - 0xdd) > 3 || std::abs(p.blue() - 0xe0) > 3)
                    return false;
            }
            return true;
        };
        int handle = logPoint().second;
        while (handle < window.height() && !(left + 200 <= window.width() && isHandle(handle))) ++handle;
        EXPECT_LT(handle, window.height()) << "no line between log and input in " << name;
        if (handle >= window.height()) return std::string();
        // A click below the text lets go of what an earlier copy selected.
        xdotool({"mousemove", "--window", mainWindow(), std::to_string(left + 40), std::to_string(handle - 6), "click",
                 "1"});
        const QImage shown = captureMainWindow(name + "-unselected");
        const auto hasText = [&](int y) {
            for (int x = left; x < shown.width() - 30; ++x) {
                const QColor p = shown.pixelColor(x, y);
                const int high = std::max({p.red(), p.green(), p.blue()});
                if (high < 200 && high - std::min({p.red(), p.green(), p.blue()}) < 40) return true;
            }
            return false;
        };
        int lowest = handle - 4;
        while (lowest > 0 && !hasText(lowest)) --lowest;
        // On the text; every few pixels upwards.
        for (int y = lowest - 3; y > lowest - 160 && y > 0; y -= 6) {
            displayToolOutput({KX_CLIPBOARD_TEXT, "--clear"}, name + "-clear");
            xdotool({"mousemove", "--window", mainWindow(), std::to_string(left + 40), std::to_string(y), "click",
                     "--repeat", "3", "--delay", "80", "1"});
            key({"ctrl+c"});
            const std::string text = displayToolOutput({KX_CLIPBOARD_TEXT}, name);
            if (text.find_first_not_of(" \n") != std::string::npos) return text;
        }
        return std::string();
    }

    // A capture of the whole display as FOLDER/NAME.png; its path (printed),
    // empty when none was made.
    std::string captureScreen(const std::string& name) {
        const auto capture = kxruntest::captureScreen(m_display, m_home.root(), name);
        EXPECT_TRUE(capture) << readWholeFile(m_home.root() + "/capture.err");
        if (!capture) return std::string();
        std::cout << "screenshot: " << capture->path << std::endl;
        return capture->path;
    }
    // The capture, cut to the main window's client area.
    QImage captureMainWindow(const std::string& name) {
        const std::string path = captureScreen(name);
        const auto window = geometry(m_mainWindow);
        if (path.empty() || !window) return QImage();
        return QImage(QString::fromStdString(path)).copy(window->x, window->y, window->width, window->height);
    }

    // ---- kx's folders and stores ----

    std::string applicationFolder() const { return m_home.bundleFolder(); }
    // The bytes of the files under the account folder.
    std::uint64_t accountFolderBytes() const {
        std::uint64_t bytes = 0;
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(accountFolder(), error);
             it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (error) break;
            if (it->is_regular_file(error)) bytes += it->file_size(error);
        }
        return bytes;
    }
    // The signed-in account's folder (the one holding its session store);
    // empty before kx made it.
    std::string accountFolder() const {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(applicationFolder(), ignored))
            if (std::filesystem::exists(entry.path() / "KXSession.sqlite", ignored)) return entry.path().string();
        return std::string();
    }

    // The seq_ids of the user's lines kx holds as not yet sent: its core's
    // journal in the account folder.
    std::set<std::string> heldLines() const {
        std::set<std::string> ids;
        const std::string path = applicationFolder() + "/" + m_start.user + "/" + LineJournal::kFileName;
        for (const auto& line : LineJournal::readLines(path, m_start.user, jidOf(m_start.user)))
            ids.insert(line.seqId());
        return ids;
    }

    // How many lines from `from` the history holds (their contents not read).
    std::size_t storedLines(const std::string& from) const {
        const std::string folder = accountFolder();
        if (folder.empty()) return 0;
        const auto rows =
            kxRunQuery(folder + "/KXChatHistory.sqlite",
                       "SELECT count(*) FROM ChatHistoryCoreDataStorageObject WHERE jid = '" + jidOf(from) + "'");
        return rows.empty() || rows.front().empty() ? 0 : std::stoul(rows.front().front());
    }

    std::vector<KXRunSessionRow> storedSessions() const {
        std::vector<KXRunSessionRow> rows;
        const std::string folder = accountFolder();
        if (folder.empty()) return rows;
        for (const auto& row : kxRunQuery(folder + "/KXSession.sqlite",
                                          "SELECT jid, type, unreadmsg, content, name FROM "
                                          "SessionCoreDataStorageObject ORDER BY jid"))
            rows.push_back({row[0], std::atoll(row[1].c_str()), std::atoll(row[2].c_str()), row[3], row[4]});
        return rows;
    }
    // Whether the session store lists a session with `jid` within
    // `timeout`; the rows read last are printed when it does not.
    ::testing::AssertionResult waitForStoredSession(const std::string& jid,
                                                    std::chrono::milliseconds timeout = 10s) const {
        std::vector<KXRunSessionRow> rows;
        const bool listed = waitFor(
            [&] {
                rows = storedSessions();
                return std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return row.jid == jid; });
            },
            timeout);
        if (listed) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no session " << jid << " in " << ::testing::PrintToString(rows);
    }

    enum class HistoryKind { Chat, Group, Discussion };
    // The stored messages of one kind, oldest first, their content
    // deciphered with the signed-in account's history key.
    std::vector<KXRunHistoryRow> storedHistory(HistoryKind kind) const {
        std::vector<KXRunHistoryRow> rows;
        const std::string folder = accountFolder();
        if (folder.empty()) return rows;
        const char* table = kind == HistoryKind::Chat    ? "ChatHistoryCoreDataStorageObject"
                            : kind == HistoryKind::Group ? "GroupChatHistoryCoreDataStorageObject"
                                                         : "DissGroupChatHistoryCoreDataStorageObject";
        const char* conversation = kind == HistoryKind::Chat ? "jid" : "groupid";
        const std::string sql =
            std::string("SELECT msgid, ") + conversation +
            ", content, isSelfSender, ifnull(picserver, ''), ifnull(senderName, ''), date, seq FROM " + table +
            " ORDER BY date, id";
        const std::string key = KXStoredCipher::historyKeyText(m_start.user);
        for (const auto& row : kxRunQuery(folder + "/KXChatHistory.sqlite", sql)) {
            KXRunHistoryRow message{row[0],
                                    row[1],
                                    "",
                                    row[3] == "1",
                                    row[4],
                                    row[5],
                                    std::atof(row[6].c_str()),
                                    std::atoll(row[7].c_str())};
            message.content = KXStoredCipher::decipherWithPrefix(row[2], key).value_or("<undecipherable>");
            rows.push_back(std::move(message));
        }
        return rows;
    }

    // ---- small things ----

    template <typename Condition>
    static bool waitFor(Condition condition, std::chrono::milliseconds timeout,
                        std::chrono::milliseconds every = std::chrono::milliseconds(20)) {
        return kxruntest::waitFor(condition, timeout, every);
    }
    static std::string tail(const std::string& text, std::size_t size) {
        return text.size() > size ? text.substr(text.size() - size) : text;
    }
    const std::string& testFolder() const { return m_home.root(); }

    TempHomeFolder m_home{"kx-run"};
    kxtest::FakeService m_service;
    kxtest::XvfbDisplay m_display;
    kxtest::PrivateBuses m_buses;

private:
    // The accessibility bus launcher on the session bus, its bus started at
    // once; the address of that bus, and the test's connection to it.
    void startAccessibilityBus() {
        static int connections = 0;
        const std::string suffix = std::to_string(::getpid()) + "-" + std::to_string(++connections);
        m_accessibilityBus = std::make_unique<kxtest::PeerProcess>();
        kxtest::PeerProcess::Launch launch;
        launch.argv = {"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"};
        launch.environment = m_display.environment();
        for (const auto& variable : m_buses.environment()) launch.environment.push_back(variable);
        launch.environment.emplace_back("GSETTINGS_BACKEND", "memory");
        launch.outputFile = m_home.root() + "/accessibility-bus.log";
        ASSERT_TRUE(m_accessibilityBus->start(launch)) << m_accessibilityBus->error();
        // Asked only once the launcher owns its name: the session bus could
        // start another one to answer.
        const QString sessionName = QString::fromStdString("kx-run-session-" + suffix);
        QDBusConnection session =
            QDBusConnection::connectToBus(QString::fromStdString(m_buses.sessionAddress()), sessionName);
        const bool answered = waitFor(
            [&] {
                QDBusMessage owned = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                                    "org.freedesktop.DBus", "NameHasOwner");
                owned << QStringLiteral("org.a11y.Bus");
                const QDBusMessage reply = session.call(owned);
                if (reply.type() != QDBusMessage::ReplyMessage || !reply.arguments().value(0).toBool()) return false;
                const QDBusMessage address = session.call(
                    QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"));
                if (address.type() != QDBusMessage::ReplyMessage) return false;
                m_accessibilityAddress = address.arguments().value(0).toString().toStdString();
                return !m_accessibilityAddress.empty();
            },
            20s, 50ms);
        QDBusConnection::disconnectFromBus(sessionName);
        ASSERT_TRUE(answered) << "the accessibility bus did not start: "
                              << readWholeFile(m_home.root() + "/accessibility-bus.log");
        m_accessible = std::make_unique<AccessibleTree>(m_accessibilityAddress, "kx-run-a11y-" + suffix);
        ASSERT_TRUE(m_accessible->connected()) << "no connection to " << m_accessibilityAddress;
    }
    std::optional<AccessibleControl> findControlIn(const std::string& name, const std::string& role,
                                                   std::vector<AccessibleControl>& seen) {
        seen = shownControls();
        for (AccessibleControl& control : seen)
            if (locatedAs(control, name, role)) return control;
        return std::nullopt;
    }
    // Whether `control` has the name and role (any, if empty), and is found
    // on the screen with an area (its place then filled in).
    bool locatedAs(AccessibleControl& control, const std::string& name, const std::string& role) const {
        return control.name == name && (role.empty() || control.role == role) && m_accessible->locate(control) &&
               control.width > 0 && control.height > 0;
    }

    // openbox on the display, ready once it has claimed the screen (the
    // EWMH check window on the root).
    std::string openerFolder() const { return testFolder() + "/opener"; }

    void startWindowManager() {
        m_windowManager = std::make_unique<kxtest::PeerProcess>();
        kxtest::PeerProcess::Launch launch;
        launch.argv = {"openbox", "--sm-disable"};
        launch.environment = m_display.environment();
        launch.outputFile = m_home.root() + "/openbox.log";
        ASSERT_TRUE(m_windowManager->start(launch)) << m_windowManager->error();
        ASSERT_TRUE(waitFor([&] { return xdotool({"get_desktop"}).has_value(); }, 20s))
            << "openbox did not start: " << readWholeFile(m_home.root() + "/openbox.log");
        ASSERT_NO_FATAL_FAILURE(keyboardTakenIn());
    }
    // The first key sent on a display (xdotool's, through XTEST) switches
    // the display's keyboard to XTEST's keymap; openbox then lets go of its
    // key bindings and takes them again, and a chord pressed in between
    // (Alt+F4) reaches the focused window instead. A key is sent here,
    // before kx starts, and the change is seen through: openbox handles a
    // change of the number of desktops only after the keyboard's.
    void keyboardTakenIn() {
        ASSERT_TRUE(key({"shift"}));
        const auto desktops = [&] {
            const std::string said = displayToolOutput({"xprop", "-root", "_NET_NUMBER_OF_DESKTOPS"}, "xprop");
            const auto at = said.find("= ");
            return at == std::string::npos ? -1 : std::atoi(said.c_str() + at + 2);
        };
        const int count = desktops();
        ASSERT_GT(count, 0) << "the window manager shows no desktops";
        for (const int wanted : {count + 1, count}) {
            ASSERT_TRUE(xdotool({"set_num_desktops", std::to_string(wanted)}));
            ASSERT_TRUE(waitFor([&] { return desktops() == wanted; }, 10s)) << "the desktops stayed " << desktops();
        }
    }

    std::unique_ptr<kxtest::PeerProcess> m_windowManager;
    std::unique_ptr<kxtest::PeerProcess> m_accessibilityBus;
    std::unique_ptr<AccessibleTree> m_accessible;
    std::string m_accessibilityAddress;
    std::string m_accessibleService;
    std::unique_ptr<kxtest::PeerProcess> m_kx;
    std::string m_domain;
    std::string m_fullJid;
    std::string m_mainWindow;
};

}  // namespace kxruntest
