// Connecting as a person meets it in the real kx: the service stopping for a
// minute and coming back (one reconnect dialog at most, one more for each
// "Reconnect" that fails, signed in again by itself, no dialog left), lines
// typed fast through a short stop (they reach the colleague as typed),
// "Switch Account" from a --server start (the same process and server; the
// next start signs in by itself), a refused sign-in (typing goes to the
// password field; the service's own refusals say what they are), a service
// that does not name the account (its chats kept across a restart) and the
// login window's presence button. What kx did is read from the service (its
// sessions and the presence it received), from /proc, from kx's stores and
// from the screen (screenshots in the test's folder, paths printed; an
// alert's text copied from it), and the saved-account picker showing the
// account's head picture.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include "app/common/kxtext.h"
#include "tests/app/run/kxrunfixture.h"
#include "tests/app/run/kxruntestsupport.h"
#include "tests/support/peerprocess.h"
#include "tests/support/temphome.h"
#include "tests/support/xvfbdisplay.h"

namespace {

using namespace std::chrono_literals;
using corepeer::Json;

// The mean colour of an image's opaque pixels.
QColor connectMeanColour(const QImage& image) {
    long long red = 0, green = 0, blue = 0, count = 0;
    const QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < pixels.width(); ++x) {
            const QColor colour = pixels.pixelColor(x, y);
            if (colour.alpha() < 200) continue;
            red += colour.red();
            green += colour.green();
            blue += colour.blue();
            ++count;
        }
    if (count == 0) return QColor();
    return QColor(int(red / count), int(green / count), int(blue / count));
}

class ConnectRunTest : public kxruntest::KXRunTest {
protected:
    // kx's windows that are neither the main nor the login window: dialogs.
    std::vector<Window> dialogs(const std::string& login = {}) {
        std::vector<Window> found;
        for (const auto& window : otherWindows())
            if (window.id != login) found.push_back(window);
        return found;
    }
    bool activate(const std::string& window) { return activateWindow(window); }
    // A session of `user`'s with a resource bound; `announced`: with its
    // presence sent too, so kx has taken its roster and completed the
    // sign-in, not only bound its stream.
    bool signedIn(const std::string& user, bool announced = false) {
        const auto reply = Json::parse(control(std::string(R"({"cmd": "sessions"})")));
        if (!reply) return false;
        for (const Json& session : (*reply)["sessions"].items())
            if (session["user"].str() == user && !session["resource"].str().empty() &&
                (!announced || session["available"].boolean()))
                return true;
        return false;
    }
    std::string commandLineOf(pid_t pid) {
        std::string args = readWholeFile("/proc/" + std::to_string(pid) + "/cmdline");
        std::replace(args.begin(), args.end(), '\0', ' ');
        return args;
    }

    // The account field's × in the login panel's client area: shown only
    // under the pointer or once an account is filled in, and carrying the
    // same sign as the window's close button.
    static constexpr int kLoginCleanX = 305, kLoginCleanY = 168;
    // The picker's first cell (48 by 48) over the panel's top left (a cell
    // of a list, which has no name of its own).
    static constexpr int kPickerCellX = 20, kPickerCellY = 20;
};

// ---- the service stops for a minute ----

class ReconnectRunTest : public ConnectRunTest {};

// While the service refuses every connection for 60 s, and each dialog that
// appears is answered ("OK"), at most one reconnect dialog appears; once it
// is back kx signs in again by itself and no dialog is left. A second, short
// outage whose dialog nobody answers: the reconnection closes it.
TEST_F(ReconnectRunTest, OneDialogPerOutageAndNoneLeftOnceTheServiceIsBack) {
    ASSERT_TRUE(signedIn(m_start.user));
    captureScreen("reconnect-before");

    controlOk(Json::object().set("cmd", "outage").set("seconds", 60));
    const auto back = std::chrono::steady_clock::now() + 60s;
    ASSERT_TRUE(waitFor([&] { return !signedIn(m_start.user); }, 10s));
    // Each dialog shown is answered once and must then go; one shown again
    // (even the same window) counts again.
    int shown = 0;
    while (std::chrono::steady_clock::now() < back - 1s) {
        for (const auto& dialog : dialogs()) {
            if (++shown == 1) captureScreen("reconnect-dialog");
            // "OK": the dialog's alternate button, also Escape.
            ASSERT_TRUE(activate(dialog.id));
            ASSERT_TRUE(key({"Escape"}));
            ASSERT_TRUE(waitFor(
                [&] {
                    const auto left = dialogs();
                    return std::none_of(left.begin(), left.end(), [&](const Window& w) { return w.id == dialog.id; });
                },
                10s))
                << "the dialog stayed after OK";
        }
        // Pace of a poll: the dialogs are looked at through the whole
        // outage; that no second one comes is an absence only its span shows.
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_LE(shown, 1) << "reconnect dialogs during one outage";
    EXPECT_TRUE(waitFor([&] { return signedIn(m_start.user, true); }, 30s)) << "kx did not sign in again by itself";
    EXPECT_TRUE(waitFor([&] { return dialogs().empty(); }, 10s)) << "a dialog is left";
    captureScreen("reconnect-back");

    // Nobody answers this time.
    controlOk(Json::object().set("cmd", "outage").set("seconds", 15));
    ASSERT_TRUE(waitFor([&] { return !signedIn(m_start.user); }, 10s));
    // The sheet comes once the first attempt's time is up, which is about
    // when the service comes back; on a loaded machine it can come after
    // that, before kx is signed in again.
    std::set<std::string> second;
    waitFor(
        [&] {
            for (const auto& dialog : dialogs())
                if (second.insert(dialog.id).second && second.size() == 1) captureScreen("reconnect-second-dialog");
            return !second.empty() && signedIn(m_start.user);
        },
        40s, 200ms);
    EXPECT_EQ(second.size(), 1u) << "the second outage should show its one dialog";
    EXPECT_TRUE(waitFor([&] { return signedIn(m_start.user); }, 30s)) << "kx did not sign in again by itself";
    EXPECT_TRUE(waitFor([&] { return dialogs().empty(); }, 10s)) << "the dialog stayed after the reconnection";
    captureScreen("reconnect-second-back");
}

// "Reconnect" pressed while the service is still away: that attempt fails,
// and the dialog comes again (one at a time) instead of nothing for the rest
// of the outage. Answered "OK", the quiet retries sign in again once the
// service is back, and no dialog is left.
TEST_F(ReconnectRunTest, ADialogComesAgainWhenTheReconnectAskedForFails) {
    ASSERT_TRUE(signedIn(m_start.user));
    controlOk(Json::object().set("cmd", "outage").set("seconds", 90));
    const auto back = std::chrono::steady_clock::now() + 90s;
    ASSERT_TRUE(waitFor([&] { return !signedIn(m_start.user); }, 10s));

    // A dialog other than `answered`, or that one shown again after it had
    // gone.
    std::vector<Window> shown;
    std::size_t mostAtOnce = 0;
    bool gone = false;
    const auto dialogShown = [&](const std::string& answered) {
        shown = dialogs();
        mostAtOnce = std::max(mostAtOnce, shown.size());
        gone = gone || shown.empty();
        return !shown.empty() && (gone || shown.front().id != answered);
    };
    ASSERT_TRUE(waitFor([&] { return dialogShown(""); }, 60s)) << "no dialog in the outage";
    const std::string first = shown.front().id;
    captureScreen("reconnect-asked");
    // "Reconnect": the dialog's default button.
    ASSERT_TRUE(activate(first));
    ASSERT_TRUE(key({"Return"}));
    gone = false;
    ASSERT_TRUE(waitFor([&] { return dialogShown(first); }, 30s)) << "the failed reconnect showed nothing";
    EXPECT_LT(std::chrono::steady_clock::now(), back) << "the dialog came only once the service was back";
    captureScreen("reconnect-asked-failed");
    EXPECT_EQ(mostAtOnce, 1u) << "dialogs on top of each other";

    // "OK": the client goes on trying by itself, quietly.
    ASSERT_TRUE(activate(shown.front().id));
    ASSERT_TRUE(key({"Escape"}));
    EXPECT_TRUE(waitFor([&] { return signedIn(m_start.user, true); }, 90s + 30s))
        << "kx did not sign in again by itself";
    EXPECT_TRUE(waitFor([&] { return dialogs().empty(); }, 10s)) << "a dialog is left";
    captureScreen("reconnect-asked-back");
}

// A line typed as the connection dies: the service reads it and loses it
// (its "lose" knob), then the service stops for 3 s. kx signs in again by
// itself and sends the line again; the colleague (signed in again too) gets
// it once, and kx's history holds it once.
TEST_F(ReconnectRunTest, ALineLostWithTheConnectionIsSentAgainAndArrivesOnce) {
    ASSERT_TRUE(signedIn(m_start.user));
    auto lisi = colleague("lisi");
    openChat("lisi");
    const std::string text = "typed as the line went down";
    controlOk(Json::object().set("cmd", "routing").set("lose", 1));
    ASSERT_TRUE(type(text));
    ASSERT_TRUE(key({"Return"}));
    const auto lost = waitForReceived(m_start.user, {text, "seq_id="});
    ASSERT_TRUE(lost) << "the line never reached the service";
    const std::string seqId = lost->substr(lost->find("seq_id=") + 8, 36);
    captureScreen("lost-line-typed");

    controlOk(Json::object().set("cmd", "outage").set("seconds", 3));
    ASSERT_TRUE(waitFor([&] { return !signedIn(m_start.user); }, 10s));
    ASSERT_TRUE(waitFor([&] { return signedIn(m_start.user); }, 60s)) << "kx did not sign in again by itself";
    // lisi's core, cut off by the same outage, does not sign in again by
    // itself: with the service back (kx signed in), it is asked once.
    ASSERT_TRUE(lisi->commandOk(
        Json::object().set("cmd", "login").set("user", "lisi").set("password", "123456").set("presence", 1)));
    ASSERT_TRUE(lisi->waitEvent(
        "LoginResult", [](const Json& event) { return event["result"].integer(-1) == 0; }, 30s))
        << "lisi never signed in again";
    ASSERT_TRUE(waitFor([&] { return signedIn("lisi", true); }, 10s)) << "lisi never signed in again";

    const auto received = [&](const std::string& id) {
        std::size_t n = 0;
        for (const auto& event : lisi->events("OnMessageRecved")) n += event["message"]["guid"].str() == id;
        return n;
    };
    EXPECT_TRUE(waitFor([&] { return received(seqId) >= 1; }, 30s)) << "lisi never got the line";
    EXPECT_TRUE(waitFor([&] { return serviceLog(m_start.user, seqId).size() >= 2; }, 10s))
        << "kx did not send the line again";
    // A dialog the outage left is answered ("OK"), and a second line typed:
    // kx's lines pass the service to lisi in order, so once lisi has it, a
    // third sending of the first line, or a second delivery, has come too.
    for (const auto& dialog : dialogs())
        if (activate(dialog.id)) key({"Escape"});
    activateMainWindow();
    const auto [inputX, inputY] = inputPoint();
    ASSERT_TRUE(click(inputX, inputY));
    ASSERT_TRUE(type("typed once it was back"));
    ASSERT_TRUE(key({"Return"}));
    const auto after = waitForReceived(m_start.user, {"typed once it was back", "seq_id="});
    ASSERT_TRUE(after) << "the second line never reached the service";
    const std::string afterId = after->substr(after->find("seq_id=") + 8, 36);
    EXPECT_TRUE(waitFor([&] { return received(afterId) == 1; }, 30s)) << "lisi never got the second line";
    EXPECT_EQ(received(seqId), 1u);
    EXPECT_EQ(serviceLog(m_start.user, seqId).size(), 2u) << "sent once, lost, sent again";
    std::size_t stored = 0;
    for (const auto& row : storedHistory(HistoryKind::Chat)) stored += row.msgid == seqId && row.content == text;
    EXPECT_EQ(stored, 1u) << "kx's history should hold the line once";
    captureScreen("lost-line-resent");
}

// Lines typed fast while the service is away for 8 s: each Return kx
// refuses while it is offline (the tip in the chat) ends its line in the
// input, so the first Return once kx is signed in again sends what piled up
// as one message of the lines typed, one a line, never run together. What
// reaches the colleague, read in order and split at its line breaks, is the
// lines as typed.
TEST_F(ReconnectRunTest, LinesTypedThroughAShortOutageReachTheColleagueAsTyped) {
    auto lisi = colleague("lisi");
    openChat("lisi");
    controlOk(Json::object().set("cmd", "outage").set("seconds", 8));
    ASSERT_TRUE(waitFor([&] { return !signedIn(m_start.user); }, 10s));
    // Typed until kx is signed in again, then one line more; a limit of 80
    // lines (40 s) catches a kx that never comes back.
    std::vector<std::string> typed;
    bool back = false;
    for (int n = 1; n <= 80; ++n) {
        typed.push_back("fastB " + std::to_string(n));
        ASSERT_TRUE(type(typed.back()));
        ASSERT_TRUE(xdotool({"key", "Return"}).has_value());
        if (back) break;
        back = signedIn(m_start.user, true);
        // Time itself: a person typing short lines fast.
        std::this_thread::sleep_for(500ms);
    }
    ASSERT_TRUE(back) << "kx did not sign in again within 80 lines";
    captureScreen("lines-through-outage");
    std::cout << typed.size() << " lines typed" << std::endl;
    // The refused Returns said why, in the chat.
    const std::string offlineTip =
        kxText("You have offline, you can not send a message, please try again later on the line");
    EXPECT_NE(controlText("Messages", "text").value_or("").find(offlineTip), std::string::npos)
        << "no offline tip in the chat";

    // lisi's core, cut off by the same outage, is signed in again; the
    // service keeps what came for lisi meanwhile.
    ASSERT_TRUE(lisi->commandOk(
        Json::object().set("cmd", "login").set("user", "lisi").set("password", "123456").set("presence", 1)));
    ASSERT_TRUE(lisi->waitEvent(
        "LoginResult", [](const Json& event) { return event["result"].integer(-1) == 0; }, 30s))
        << "lisi never signed in again";
    const auto linesAtLisi = [&] {
        std::vector<std::string> lines;
        for (const auto& event : lisi->events("OnMessageRecved")) {
            std::istringstream body(event["message"]["messagebody"].str());
            for (std::string line; std::getline(body, line);) lines.push_back(line);
        }
        return lines;
    };
    std::vector<std::string> received;
    EXPECT_TRUE(waitFor([&] { return (received = linesAtLisi()).size() >= typed.size(); }, 30s))
        << received.size() << " of " << typed.size() << " lines reached lisi";
    EXPECT_EQ(received, typed);
    EXPECT_EQ(controlText(kMessageInput, "text").value_or("?"), "") << "lines left in the input";
}

// ---- switching accounts ----

class SwitchAccountRunTest : public ConnectRunTest {};

// "Switch Account" from a --server start: the same process runs kx again
// with the same arguments, shows the login window without signing in by
// itself, and signs in to the same server; the account chosen there with
// automatic sign-in signs in by itself at the next start.
TEST_F(SwitchAccountRunTest, TheSameServerAndTheNextStartSignsInByItself) {
    const pid_t pid = kxPid();
    const std::string started = commandLineOf(pid);
    ASSERT_NE(started.find("--server 127.0.0.1:" + std::to_string(m_service.xmppPort())), std::string::npos) << started;

    // The "KX" menu: Preferences…, then Switch Account.
    ASSERT_NO_FATAL_FAILURE(chooseMenuBarItem(0, 1));

    std::string login;
    ASSERT_TRUE(waitFor([&] { return !(login = findLoginWindow()).empty(); }, 30s)) << "no login window";
    EXPECT_TRUE(kxRunning());
    EXPECT_EQ(kxPid(), pid);
    EXPECT_EQ(commandLineOf(pid), started) << "kx runs again with other arguments";
    EXPECT_TRUE(waitFor([&] { return !signedIn(m_start.user); }, 10s));
    // Time itself: an absence. The automatic sign-in waits half a second;
    // that it does not come after the switch only a span can show.
    std::this_thread::sleep_for(3s);
    EXPECT_FALSE(signedIn(m_start.user)) << "signed in by itself right after the switch";
    captureScreen("switch-login");

    // The saved-account picker shows zhangsan's head picture, fetched at
    // the first sign-in: its cell has the colours of the cached picture.
    const std::string head = applicationFolder() + "/cache/" + jidOf(m_start.user) + ".big.png";
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(head); }, 10s)) << head;
    ASSERT_TRUE(clickControl("▾", "push button"));
    const auto area = geometry(login);
    ASSERT_TRUE(area);
    const QColor cached = connectMeanColour(QImage(QString::fromStdString(head)));
    QColor cell;
    const auto cellLooksCached = [&] {
        const std::string shot = captureScreen("switch-picker");
        cell = connectMeanColour(
            QImage(QString::fromStdString(shot)).copy(area->x + kPickerCellX, area->y + kPickerCellY, 48, 48));
        return std::abs(cell.red() - cached.red()) + std::abs(cell.green() - cached.green()) +
                   std::abs(cell.blue() - cached.blue()) <
               60;
    };
    EXPECT_TRUE(waitFor(cellLooksCached, 10s, 200ms))
        << "cell " << cell.name().toStdString() << ", picture " << cached.name().toStdString();
    ASSERT_TRUE(clickIn(login, kPickerCellX + 24, kPickerCellY + 24));

    // lisi, with automatic sign-in, on the same service: the account area
    // emptied (its boxes off), then filled in.
    ASSERT_TRUE(activate(login));
    ASSERT_TRUE(clickIn(login, kLoginCleanX, kLoginCleanY));
    ASSERT_TRUE(clickControl("Account", "text"));
    ASSERT_TRUE(type("lisi"));
    ASSERT_TRUE(clickControl("Password", "text"));
    ASSERT_TRUE(key({"ctrl+a", "BackSpace"}));
    ASSERT_TRUE(type("123456"));
    ASSERT_TRUE(clickControl("Auto sign-in", "check box"));
    captureScreen("switch-lisi");
    ASSERT_TRUE(clickControl("Password", "text"));
    ASSERT_TRUE(key({"Return"}));
    EXPECT_TRUE(waitFor([&] { return signedIn("lisi"); }, 20s)) << "lisi did not reach the same service";
    // Signed in (and the account saved) once the main window shows.
    ASSERT_TRUE(waitFor([&] { return !findMainWindow().empty(); }, 30s)) << "no main window for lisi";
    captureScreen("switch-lisi-signed-in");

    m_start.user = "lisi";
    ASSERT_NO_FATAL_FAILURE(restartKx());
    EXPECT_TRUE(signedIn("lisi"));
    captureScreen("switch-next-start");
}

// Switch Account in kx started by ./run.sh with its demo service: the script
// waits for that very process, so its service is still there for the new
// instance, which signs in again; the script's end takes everything with it.
class SwitchAccountRunScriptTest : public ::testing::Test {
protected:
    std::optional<std::vector<std::string>> xdotool(const std::vector<std::string>& args) {
        return kxruntest::xdotool(m_display, args, m_folder.path() + "/xdotool.err");
    }
    // kx's visible windows named "KX" as (id, width), by xwininfo.
    std::vector<std::pair<std::string, int>> kxWindows() {
        std::vector<std::pair<std::string, int>> found;
        const auto ids = xdotool({"search", "--onlyvisible", "--name", "^KX$"});
        if (!ids) return found;
        for (const auto& id : *ids) {
            const auto lines = kxruntest::xdotool(m_display, {"getwindowgeometry", id}, m_folder.path() + "/x.err");
            if (!lines) continue;
            for (const auto& line : *lines) {
                const auto at = line.find("Geometry: ");
                if (at != std::string::npos) found.emplace_back(id, std::atoi(line.c_str() + at + 10));
            }
        }
        return found;
    }
    // The login window (narrower) or the main window, once shown.
    std::string waitForWindow(bool main) {
        std::string found;
        kxruntest::waitFor(
            [&] {
                for (const auto& [id, width] : kxWindows())
                    if ((width >= 900) == main) found = id;
                return !found.empty();
            },
            30s);
        return found;
    }
    bool alive(pid_t pid) {
        const std::string stat = readWholeFile("/proc/" + std::to_string(pid) + "/stat");
        const auto close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
    }
    // The demo service below run.sh.
    pid_t demoService() {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string args = readWholeFile(entry.path().string() + "/cmdline");
            std::replace(args.begin(), args.end(), '\0', ' ');
            const std::string stat = readWholeFile(entry.path().string() + "/stat");
            const auto close = stat.rfind(')');
            if (close == std::string::npos) continue;
            const pid_t parent = std::atoi(stat.c_str() + close + 4);
            if (parent == m_run.pid() && args.find("fakeservice.py --demo") != std::string::npos)
                return std::atoi(name.c_str());
        }
        return -1;
    }
    void signIn(const std::string& login) {
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", login}));
        ASSERT_TRUE(xdotool({"key", "--window", login, "ctrl+a", "BackSpace"}));
        ASSERT_TRUE(xdotool({"type", "--window", login, "zhangsan"}));
        ASSERT_TRUE(xdotool({"key", "--window", login, "Tab", "ctrl+a", "BackSpace"}));
        ASSERT_TRUE(xdotool({"type", "--window", login, "123456"}));
        ASSERT_TRUE(xdotool({"key", "--window", login, "Return"}));
    }

    TempFolder m_folder{"kx-connect-runsh"};
    kxtest::XvfbDisplay m_display;
    kxtest::PeerProcess m_run;
};

TEST_F(SwitchAccountRunScriptTest, TheDemoServiceStaysForTheNewInstance) {
    ASSERT_TRUE(m_display.start()) << m_display.error();
    const std::string runtime = m_folder.path() + "/runtime";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    kxtest::PeerProcess::Launch launch;
    launch.argv = {KX_SOURCE_DIR "/run.sh"};
    launch.environment = {{"KX_RUN_BUILD", KX_BUILD_ROOT},
                          {"KX_RUN_FOLDER", m_folder.path() + "/demo"},
                          {"HOME", m_folder.path() + "/home"},
                          {"XDG_CONFIG_HOME", m_folder.path() + "/config"},
                          {"XDG_DATA_HOME", m_folder.path() + "/data"},
                          {"XDG_CACHE_HOME", m_folder.path() + "/cache"},
                          {"XDG_RUNTIME_DIR", runtime},
                          {"WAYLAND_DISPLAY", ""},
                          {"XAUTHORITY", ""}};
    for (const auto& variable : m_display.environment()) launch.environment.push_back(variable);
    launch.outputFile = m_folder.path() + "/run.out";
    ASSERT_TRUE(m_run.start(launch)) << m_run.error();

    std::string login = waitForWindow(false);
    ASSERT_FALSE(login.empty()) << readWholeFile(launch.outputFile);
    ASSERT_NO_FATAL_FAILURE(signIn(login));
    std::string main = waitForWindow(true);
    ASSERT_FALSE(main.empty()) << "no main window";
    const auto kx = xdotool({"getwindowpid", main});
    ASSERT_TRUE(kx && !kx->empty());
    const pid_t kxPid = std::atoi(kx->front().c_str());
    const pid_t service = demoService();
    ASSERT_GT(service, 0);

    // The "KX" menu: Preferences…, then Switch Account.
    const auto popups = [&] {
        std::vector<std::string> ids =
            xdotool({"search", "--onlyvisible", "--pid", std::to_string(kxPid)}).value_or(std::vector<std::string>{});
        ids.erase(std::remove(ids.begin(), ids.end(), main), ids.end());
        return ids;
    };
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", main}));
    ASSERT_TRUE(kxruntest::chooseMenuBarItemByKeys(
        popups,
        [&] {
            return xdotool({"mousemove", "--window", main, "15", "9", "click", "1"}).has_value();
        },
        [&](const std::vector<std::string>& keys) {
            std::vector<std::string> args = {"key", "--clearmodifiers", "--delay", "60"};
            args.insert(args.end(), keys.begin(), keys.end());
            return xdotool(args).has_value();
        },
        0, 1));
    login = waitForWindow(false);
    ASSERT_FALSE(login.empty()) << "no login window after the switch";
    const auto captured = kxruntest::captureScreen(m_display, m_folder.path(), "runsh-switched");
    if (captured) std::cout << "screenshot: " << captured->path << std::endl;
    EXPECT_TRUE(alive(kxPid)) << "kx is another process now";
    EXPECT_TRUE(alive(m_run.pid())) << "run.sh ended";
    EXPECT_TRUE(alive(service)) << "the demo service stopped";

    ASSERT_NO_FATAL_FAILURE(signIn(login));
    EXPECT_FALSE(waitForWindow(true).empty()) << "the new instance did not sign in to the demo service";

    ASSERT_EQ(::kill(-m_run.pid(), SIGTERM), 0);
    EXPECT_TRUE(m_run.wait(15s));
    EXPECT_TRUE(kxruntest::waitFor([&] { return !alive(kxPid) && !alive(service); }, 15s));
}

// ---- the login window ----

class LoginWindowRunTest : public ConnectRunTest {
protected:
    LoginWindowRunTest() { m_start.remembered = false; }

    void SetUp() override {
        ConnectRunTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(waitFor([&] { return !(m_login = findLoginWindow()).empty(); }, 30s)) << "no login window";
        ASSERT_TRUE(activate(m_login));
    }
    // The account and password typed into their fields.
    void fillIn(const std::string& user, const std::string& password) {
        ASSERT_TRUE(clickControl("Account", "text"));
        ASSERT_TRUE(key({"ctrl+a", "BackSpace"}));
        ASSERT_TRUE(type(user));
        ASSERT_TRUE(clickControl("Password", "text"));
        ASSERT_TRUE(key({"ctrl+a", "BackSpace"}));
        ASSERT_TRUE(type(password));
    }

    std::string m_login;
};

// A refused sign-in: once its alert is answered, what the user types goes to
// the password field, so the corrected password signs in.
TEST_F(LoginWindowRunTest, AfterARefusedSignInTypingGoesToThePasswordField) {
    ASSERT_NO_FATAL_FAILURE(fillIn(m_start.user, "wrong-password"));
    ASSERT_TRUE(key({"Return"}));
    std::vector<Window> alerts;
    ASSERT_TRUE(waitFor([&] { return !(alerts = dialogs(m_login)).empty(); }, 20s)) << "no alert";
    captureScreen("refused-alert");
    ASSERT_TRUE(activate(alerts.front().id));
    ASSERT_TRUE(key({"Return"}));
    ASSERT_TRUE(waitFor([&] { return dialogs(m_login).empty(); }, 10s));

    // No click: the keys go wherever the focus is.
    ASSERT_TRUE(key({"ctrl+a", "BackSpace"}));
    ASSERT_TRUE(type(m_start.password));
    captureScreen("refused-corrected");
    ASSERT_TRUE(key({"Return"}));
    EXPECT_TRUE(waitFor([&] { return signedIn(m_start.user); }, 20s)) << "the corrected password went elsewhere";
}

// The presence button toggles online and appear offline: after two clicks
// kx signs in online, after three invisible (it stepped through busy).
class LoginPresenceRunTest : public LoginWindowRunTest, public ::testing::WithParamInterface<int> {};

TEST_P(LoginPresenceRunTest, ThePresenceButtonTogglesOnlineAndAppearOffline) {
    const int clicks = GetParam();
    // The presence button is named by the presence it shows, online first.
    kxruntest::AccessibleControl presence;
    ASSERT_TRUE(waitForControl("Online", "push button", 10s, &presence));
    const auto [x, y] = presence.centre();
    for (int i = 0; i < clicks; ++i)
        ASSERT_TRUE(xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}));
    captureScreen("presence-" + std::to_string(clicks));
    ASSERT_NO_FATAL_FAILURE(fillIn(m_start.user, m_start.password));
    ASSERT_TRUE(key({"Return"}));
    ASSERT_TRUE(waitFor([&] { return signedIn(m_start.user); }, 20s));
    const std::string expected = clicks % 2 ? "<status>Appear offline</status>" : "<status>Online</status>";
    EXPECT_TRUE(waitForReceived(m_start.user, {"<presence", expected}))
        << ::testing::PrintToString(serviceLog(m_start.user, "<presence"));
}

INSTANTIATE_TEST_SUITE_P(Clicks, LoginPresenceRunTest, ::testing::Values(2, 3));

// A service that refuses the sign-in in a way of its own: the login window's
// alert says what happened, read as a person copies it from the alert. The
// refusals with an iq error (the binding, the session, the contact list the
// sign-in waits for, the legacy login's form) come at once, as the others
// do, and say what was refused (the contact list refused said "The network
// connection failed." once the sign-in's minute was over; the binding and
// the session only that the sign-in was refused). At a first sign-in the
// service is not known as the organisation's yet: the standard refusals of
// the binding (not-allowed, forbidden) say that the server refused to bind
// the connection, not what the organisation means by them.
struct SignInRefusal {
    const char* name;
    const char* knob;  // the control request that makes the service refuse
    const char* text;
    const char* also = nullptr;  // a second control request, or none
};

class SignInRefusalRunTest : public LoginWindowRunTest, public ::testing::WithParamInterface<SignInRefusal> {};

TEST_P(SignInRefusalRunTest, TheLoginAlertSaysWhatTheServiceRefused) {
    const SignInRefusal& refusal = GetParam();
    for (const char* request : {refusal.knob, refusal.also}) {
        if (!request) continue;
        const auto knob = Json::parse(request);
        ASSERT_TRUE(knob) << request;
        controlOk(*knob);
    }
    ASSERT_NO_FATAL_FAILURE(fillIn(m_start.user, m_start.password));
    ASSERT_TRUE(key({"Return"}));
    // Within the sign-in's bound: at once, not once its minute is over.
    std::vector<Window> alerts;
    ASSERT_TRUE(waitFor([&] { return !(alerts = dialogs(m_login)).empty(); }, 20s)) << "no alert";
    captureScreen(std::string("refusal-") + refusal.name);
    const std::string shown = copySelectableText(alerts.front(), refusal.text);
    EXPECT_NE(shown.find(refusal.text), std::string::npos) << "the alert says: " << shown;
    // A refusal after the binding leaves a bound stream until kx ends it.
    EXPECT_TRUE(waitFor([&] { return !signedIn(m_start.user); }, 10s));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, SignInRefusalRunTest,
    ::testing::Values(
        SignInRefusal{"malformed",
                      R"({"cmd": "refuse", "user": "zhangsan", "kind": "sasl", "condition": "malformed-request"})",
                      "The server refused the sign-in."},
        SignInRefusal{"encryption", R"({"cmd": "fault", "enable": ["tls_required"]})",
                      "The server requires an encrypted connection, which this client does not offer."},
        SignInRefusal{"nologin", R"({"cmd": "fault", "mechanisms": ["SCRAM-SHA-1"], "disable": ["legacy"]})",
                      "The server refused the sign-in."},
        SignInRefusal{"bindnotallowed",
                      R"({"cmd": "refuse", "user": "zhangsan", "kind": "raw", "stage": "bind", "xml": )"
                      R"("<iq type='error' id='bind'><error type='cancel' code='405'>)"
                      R"(<not-allowed xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>"})",
                      "The server refused to bind this connection to the account, so the sign-in cannot go on."},
        SignInRefusal{"bindforbidden",
                      R"({"cmd": "refuse", "user": "zhangsan", "kind": "raw", "stage": "bind", "xml": )"
                      R"("<iq type='error' id='bind'><error type='auth'>)"
                      R"(<forbidden xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>"})",
                      "The server refused to bind this connection to the account, so the sign-in cannot go on."},
        SignInRefusal{"bindconflict",
                      R"({"cmd": "refuse", "user": "zhangsan", "kind": "raw", "stage": "bind", "xml": )"
                      R"("<iq type='error' id='bind'><error type='cancel'>)"
                      R"(<conflict xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>"})",
                      "The server refused to bind this connection to the account, so the sign-in cannot go on."},
        SignInRefusal{"session",
                      R"({"cmd": "refuse", "user": "zhangsan", "kind": "raw", "stage": "session", "xml": )"
                      R"("<iq type='error' id='session'><error type='auth'>)"
                      R"(<forbidden xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>"})",
                      "The server refused to open a session, so the sign-in cannot go on."},
        SignInRefusal{"contactlist",
                      R"({"cmd": "refuse", "user": "zhangsan", "kind": "error", "stage": "roster", )"
                      R"("condition": "service-unavailable"})",
                      "The server refused to send the contact list, so the sign-in cannot go on."},
        // Every query of the sign-in answered with an error.
        SignInRefusal{"queries",
                      R"({"cmd": "canned", "ns": "*", "type": "any", "user": "zhangsan", )"
                      R"("error": "internal-server-error"})",
                      "The server refused to send the contact list, so the sign-in cannot go on."},
        // The service's top-level "error" ("item-not-found"): it said
        // "Unknown error (reason 108).", as a stream kx could not read.
        SignInRefusal{"account", R"({"cmd": "refuse", "user": "zhangsan", "kind": "account"})",
                      "This account does not exist."},
        SignInRefusal{
            "legacyconflict",
            R"({"cmd": "refuse", "user": "zhangsan", "kind": "legacy", "code": "409", "condition": "conflict"})",
            "The server refused the sign-in.", R"({"cmd": "fault", "mechanisms": []})"},
        SignInRefusal{
            "legacyforbidden",
            R"({"cmd": "refuse", "user": "zhangsan", "kind": "legacy", "code": "403", "condition": "forbidden"})",
            "The server refused the sign-in."},
        SignInRefusal{"legacynotauthorized",
                      R"({"cmd": "refuse", "user": "zhangsan", "kind": "legacy", "code": "401", )"
                      R"("condition": "not-authorized"})",
                      "Wrong account name or password."}),
    [](const ::testing::TestParamInfo<SignInRefusal>& info) { return std::string(info.param.name); });

// Signed in, the stream cut; the service answers the first new sign-in's
// session with an error of type "wait" (it asks for a later attempt): kx
// tries again by itself, as after a lost connection, and is signed in again
// with no alert (an alert that said the sign-in was refused, with nothing
// tried again, was the fault).
TEST_F(ReconnectRunTest, AServerAskingForALaterSignInIsTriedAgain) {
    ASSERT_TRUE(waitFor([&] { return signedIn(m_start.user, true); }, 20s));
    const std::string before = availableStream();
    ASSERT_FALSE(before.empty());
    const std::size_t requests = serviceLog(m_start.user, "urn:ietf:params:xml:ns:xmpp-session").size();
    controlOk(Json::object()
                  .set("cmd", "refuse")
                  .set("user", m_start.user)
                  .set("kind", "error")
                  .set("stage", "session")
                  .set("condition", "internal-server-error")
                  .set("error_type", "wait")
                  .set("once", true));
    controlOk(Json::object().set("cmd", "fault").set("to", before).set("close", true));
    EXPECT_TRUE(waitFor(
        [&] {
            const std::string now = availableStream();
            return !now.empty() && now != before;
        },
        60s))
        << "kx did not sign in again by itself";
    captureScreen("later-sign-in");
    // The answer asking for later came, and the next attempt's request after it.
    EXPECT_GE(serviceLog(m_start.user, "urn:ietf:params:xml:ns:xmpp-session").size(), requests + 2);
    EXPECT_TRUE(dialogs().empty()) << "an alert was shown for a request to try later";
}

// ---- a service that does not name the account ----

// The sign-in's success carries no real name: the account's folder is named
// from the account name all the same, so a chat received and answered is
// stored, and after a restart its history and session are still there; the
// menu's "Quit" then ends kx cleanly.
class NoRealNameRunTest : public ConnectRunTest {
protected:
    void seedService() override {
        controlOk(Json::object().set("cmd", "fault").set("disable", Json::strings({"realname"})));
    }
    std::size_t storedLines(const std::string& content, bool own) const {
        std::size_t n = 0;
        for (const auto& row : storedHistory(HistoryKind::Chat)) n += row.content == content && row.own == own;
        return n;
    }
};

TEST_F(NoRealNameRunTest, ChatsAreStoredAndStillThereAfterARestart) {
    ASSERT_TRUE(signedIn(m_start.user, true));
    const auto success = serviceLog(m_start.user, "<success", "out");
    ASSERT_FALSE(success.empty());
    EXPECT_EQ(success.back().find("realname"), std::string::npos) << success.back();

    // A line to a chat not open, then the answer typed in it.
    auto lisi = colleague("lisi");
    const std::string received = "written while the chat was closed";
    ASSERT_TRUE(
        lisi->commandOk(Json::object().set("cmd", "send_chat").set("to", jidOf(m_start.user)).set("body", received)));
    EXPECT_TRUE(waitFor([&] { return storedLines(received, false) == 1; }, 20s)) << "the received line was not stored";
    openChat("lisi");
    const std::string sent = "answered from kx";
    ASSERT_TRUE(type(sent));
    ASSERT_TRUE(key({"Return"}));
    ASSERT_TRUE(
        lisi->waitEvent("OnMessageRecved", [&](const Json& e) { return e["message"]["messagebody"].str() == sent; }));
    EXPECT_TRUE(waitFor([&] { return storedLines(sent, true) == 1; }, 20s)) << "the sent line was not stored";
    EXPECT_TRUE(waitForStoredSession(jidOf("lisi")));
    EXPECT_EQ(std::filesystem::path(accountFolder()).filename().string(), m_start.user);
    captureScreen("no-real-name-chat");

    ASSERT_NO_FATAL_FAILURE(restartKx());
    EXPECT_EQ(storedLines(received, false), 1u);
    EXPECT_EQ(storedLines(sent, true), 1u);
    EXPECT_TRUE(waitForStoredSession(jidOf("lisi")));
    openChat("lisi");
    captureScreen("no-real-name-restarted");
    // Nothing was asked of an address without its account name: the own
    // card is the one of the account signed in with.
    const std::string nameless = "to='" + jidOf("") + "'";
    EXPECT_TRUE(serviceLog(m_start.user, nameless).empty())
        << ::testing::PrintToString(serviceLog(m_start.user, nameless));

    // "Quit" from the application menu (below Preferences… and Switch
    // Account): kx ends by itself, cleanly.
    ASSERT_NO_FATAL_FAILURE(chooseMenuBarItem(0, 2));
    const auto status = waitForKxEnd(30s);
    ASSERT_TRUE(status) << "kx did not end after Quit";
    EXPECT_EQ(kxtest::PeerProcess::exitCode(*status), 0) << "kx did not end cleanly after Quit";
}

}  // namespace
