// Pictures as a person sends and receives them in the real kx:
//  - started through run.sh as a newcomer does, a picture sent to a demo
//    colleague is uploaded to the demo's HTTP service and shows in the log,
//    and the colleague's picture answer comes back (demo-*.png);
//  - pictures chosen with the input's picture button under the names and
//    types people have ("CAMERA.JPG", "shot.PNG", a TIFF, an SVG) reach the
//    colleague's files and show in the sender's bubble; a file that holds no
//    picture brings a tip and nothing is sent (types-*.png);
//  - a received picture whose downloads fail appears once the picture
//    service answers again, also from the history after a restart
//    (recovers-*.png);
//  - a group picture against a picture service that never answers: the
//    window answers at once the whole time, the core goes on reading and
//    sending (a colleague's line is confirmed) while the group line waits
//    for its pictures, and kx still quits at once (stalled-*.png).
// Each picture is one plain colour, so the screen tells a picture from the
// placeholder.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <QColor>
#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "tests/app/run/kxrunsteps.h"

namespace {

using namespace std::chrono_literals;
using corepeer::Json;

// Pixels of `area` within 40 of `colour` in every channel.
int picturesRunPixelsOf(const QImage& area, const QColor& colour) {
    int count = 0;
    for (int y = 0; y < area.height(); ++y) {
        for (int x = 0; x < area.width(); ++x) {
            const QColor p = area.pixelColor(x, y);
            if (std::abs(p.red() - colour.red()) <= 40 && std::abs(p.green() - colour.green()) <= 40 &&
                std::abs(p.blue() - colour.blue()) <= 40)
                ++count;
        }
    }
    return count;
}

// One request to a service's control port (run.sh's demo, which this test
// did not start); its reply line, empty when none came within 10 s.
std::string picturesRunControl(int port, const std::string& request) {
    return kxruntest::loopbackFirstLine(port, request + "\n");
}

// A picture of one colour, 72 by 44 pixels.
QImage picturesRunSolid(const QColor& colour) {
    QImage image(72, 44, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

const QColor kPicturesRunRed(220, 30, 30);
const QColor kPicturesRunGreen(30, 160, 60);
const QColor kPicturesRunBlue(40, 60, 220);
const QColor kPicturesRunMagenta(200, 40, 200);
const QColor kPicturesRunOrange(240, 140, 20);
const QColor kPicturesRunCyan(20, 190, 200);

// The journeys on the run fixture (the demo organisation, zhangsan signed
// in), with kx pointed at the service's picture service as run.sh does.
class PicturesRunTest : public kxruntest::KXRunStepsTest {
protected:
    // The log above the divider; empty while the window shows none.
    static QRect logArea(const QImage& client) {
        const int divider = chatDivider(client);
        if (divider < 0) return QRect();
        return QRect(kChatPaneLeft + 2, 125, client.width() - kChatPaneLeft - 20, divider - 10 - 125);
    }

    void seedService() override { ASSERT_EQ(::mkdir(picturesFolder().c_str(), 0700), 0); }

    std::string picturesFolder() const { return testFolder() + "/pictures"; }
    std::string savePicture(const std::string& name, const QColor& colour, const char* format) {
        const std::string path = picturesFolder() + "/" + name;
        EXPECT_TRUE(picturesRunSolid(colour).save(QString::fromStdString(path), format)) << path;
        return path;
    }
    std::string writeFile(const std::string& name, const std::string& bytes) {
        const std::string path = picturesFolder() + "/" + name;
        writeWholeFile(path, bytes);
        return path;
    }

    bool waitForOtherWindow(bool shown) {
        return waitFor([&] { return otherWindows().empty() != shown; }, 15s);
    }

    // The picture button, the chooser, the file's path typed and Return, as
    // a person does; true once the chooser has closed.
    bool choosePicture(const std::string& path) {
        const auto failed = [&](const char* step) {
            std::cout << "choosing " << path << ": " << step << "; other windows:";
            for (const auto& window : otherWindows())
                std::cout << " " << window.id << " " << window.width << "x" << window.height;
            std::cout << std::endl;
            captureScreen("chooser-failed");
            return false;
        };
        // The chooser is a new window of a dialog's size: a window of the
        // last chooser (its completion list) or of the tip before may still
        // be on its way out when the button is clicked.
        const std::string chooser = windowOpenedBy([&] { return clickToolButton(ToolButton::Picture); }, 200, 150, 15s);
        if (chooser.empty()) return failed("no chooser");
        // Keys typed before the window manager hands the chooser the focus
        // go elsewhere; once it has it, they go to its name field.
        if (!activateWindow(chooser)) return failed("chooser not active");
        if (!type(path) || !key({"Return"})) return false;
        return waitForWindowGone(chooser, 15s) || failed("chooser open");
    }
    // Return in the message input.
    bool sendInput() {
        const auto [x, y] = inputPoint();
        return click(x, y) && key({"ctrl+End", "Return"});
    }

    // Captures the main window as NAME until the log shows every colour (at
    // least 500 pixels of each), or the time is up; the colours shown.
    std::vector<QColor> waitForLogColours(const std::string& name, const std::vector<QColor>& colours,
                                          std::chrono::milliseconds timeout = 20s) {
        std::vector<QColor> shown;
        std::string path;
        waitFor(
            [&] {
                // Captured again and again: the path is printed once.
                const auto capture = kxruntest::captureScreen(m_display, testFolder(), name);
                const auto window = geometry(mainWindow());
                if (!capture || !window) return false;
                path = capture->path;
                const QImage client =
                    QImage(QString::fromStdString(path)).copy(window->x, window->y, window->width, window->height);
                if (client.isNull()) return false;
                const QImage log = client.copy(logArea(client));
                shown.clear();
                for (const QColor& colour : colours)
                    if (picturesRunPixelsOf(log, colour) >= 500) shown.push_back(colour);
                return shown.size() == colours.size();
            },
            timeout, 300ms);
        std::cout << "screenshot: " << path << std::endl;
        return shown;
    }

    // lisi on a core of its own, with the service's picture service and a
    // picture folder of its own.
    std::unique_ptr<corepeertest::CorePeer> lisi() {
        auto peer = colleague("lisi");
        EXPECT_TRUE(peer->commandOk(Json::object()
                                        .set("cmd", "configure")
                                        .set("pic_server", m_service.httpServer())
                                        .set("user_cache_folder", peer->userCacheFolder())));
        return peer;
    }
    // lisi sends zhangsan a chat with one picture of `colour`; its id.
    std::string lisiSendsAPicture(corepeertest::CorePeer& peer, const QColor& colour, const std::string& id) {
        EXPECT_TRUE(picturesRunSolid(colour).save(QString::fromStdString(peer.userCacheFolder() + id + ".png")));
        EXPECT_TRUE(peer.commandOk(Json::object()
                                       .set("cmd", "send_chat")
                                       .set("to", jidOf("zhangsan"))
                                       .set("body", "look " + id)
                                       .set("pictures", Json::strings({id}))));
        return id;
    }

    // The HTTP requests of a kind and their statuses in order ("closed" for
    // a connection the service dropped).
    std::vector<std::string> httpStatuses(const std::string& kind) {
        std::vector<std::string> statuses;
        for (const Json& entry : httpLog(kind))
            statuses.push_back(entry["status"].isString() ? entry["status"].str()
                                                          : std::to_string(entry["status"].integer(-1)));
        return statuses;
    }
};

TEST_F(PicturesRunTest, PicturesOfAnyNameAndTypeReachTheColleagueAndTheSendersBubble) {
    auto peer = lisi();
    // As people have them: a camera's upper-case name, a chooser's ".PNG",
    // a scan, a drawing.
    const std::vector<std::pair<std::string, QColor>> pictures = {
        {savePicture("CAMERA.JPG", kPicturesRunRed, "JPG"), kPicturesRunRed},
        {savePicture("shot.PNG", kPicturesRunGreen, "PNG"), kPicturesRunGreen},
        {savePicture("scan.tiff", kPicturesRunBlue, "TIFF"), kPicturesRunBlue},
        {writeFile("logo.svg",
                   "<svg xmlns='http://www.w3.org/2000/svg' width='72' height='44'>"
                   "<rect width='72' height='44' fill='#c828c8'/></svg>"),
         kPicturesRunMagenta},
    };
    const std::string broken = writeFile("broken.tiff", std::string("II*\0", 4) + "not a picture at all");
    openChat("lisi");

    // A file that holds no picture: a tip, nothing in the input.
    ASSERT_TRUE(choosePicture(broken));
    ASSERT_TRUE(waitForOtherWindow(true)) << "no tip for a file that holds no picture";
    captureScreen("types-unreadable-tip");
    ASSERT_TRUE(key({"Return"}));
    ASSERT_TRUE(waitForOtherWindow(false));

    for (const auto& picture : pictures) ASSERT_TRUE(choosePicture(picture.first)) << picture.first;
    captureScreen("types-input");
    ASSERT_TRUE(sendInput());

    // The line reached the service with four picture ids, and nothing went
    // out for the unreadable file.
    const auto sent = waitForReceived("zhangsan", {"picserver=", "to='" + jidOf("lisi")}, 30s);
    ASSERT_TRUE(sent) << ::testing::PrintToString(serviceLog("zhangsan", "<message"));
    const auto lines = serviceLog("zhangsan", "<body>");
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [&](const std::string& xml) { return xml.find("to='" + jidOf("lisi")) != std::string::npos; }),
        1)
        << ::testing::PrintToString(lines);
    const auto received = peer->waitEvent("OnMessageRecved", {}, 30s);
    ASSERT_TRUE(received);
    const Json& message = (*received)["message"];
    ASSERT_EQ(message["picgids"].items().size(), pictures.size()) << message.dump();

    // Each picture: uploaded, copied into the account folder under a type
    // the core uploads, downloaded by lisi in its colour.
    std::vector<std::string> copies;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE(pictures[i].first);
        const std::string id = message["picgids"].items()[i].str();
        const Json stored = controlOk(Json::object().set("cmd", "http_picture").set("picname", id));
        EXPECT_TRUE(stored["found"].boolean()) << "not on the picture service";
        std::string local;
        for (const char* type : {".jpg", ".png"})
            if (std::filesystem::exists(accountFolder() + "/" + id + type)) local = id + type;
        EXPECT_FALSE(local.empty()) << "no copy the core uploads in " << accountFolder();
        copies.push_back(local.substr(local.find('.')));
        std::string downloaded;
        EXPECT_TRUE(waitFor(
            [&] {
                for (const char* type : {".jpg", ".png"})
                    if (std::filesystem::exists(peer->userCacheFolder() + id + type))
                        downloaded = peer->userCacheFolder() + id + type;
                return !downloaded.empty();
            },
            30s))
            << "lisi has no file of " << id;
        const QImage got(QString::fromStdString(downloaded));
        ASSERT_FALSE(got.isNull()) << downloaded;
        EXPECT_EQ(got.size(), QSize(72, 44));
        EXPECT_GE(picturesRunPixelsOf(got, pictures[i].second), 72 * 44 * 9 / 10);
    }
    EXPECT_EQ(copies, (std::vector<std::string>{".jpg", ".png", ".png", ".png"}));

    // The sender's bubble shows all four, none a placeholder.
    std::vector<QColor> colours;
    for (const auto& picture : pictures) colours.push_back(picture.second);
    EXPECT_EQ(waitForLogColours("types-sent", colours).size(), colours.size());
}

TEST_F(PicturesRunTest, AReceivedPictureAppearsOnceThePictureServiceAnswersAgainAlsoFromTheHistory) {
    auto peer = lisi();
    openChat("lisi");

    // The first four downloads fail: the reader's own two attempts and the
    // log's first request; the log asks again and the picture shows.
    controlOk(Json::object().set("cmd", "http_fault").set("kind", "download").set("fail", 4));
    lisiSendsAPicture(*peer, kPicturesRunOrange, "1b4e28ba-2fa1-11d2-883f-0016d3cca427");
    EXPECT_EQ(waitForLogColours("recovers-first", {kPicturesRunOrange}, 60s).size(), 1u);
    const auto first = httpStatuses("download");
    ASSERT_GE(first.size(), 5u) << ::testing::PrintToString(first);
    EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + 4), std::vector<std::string>(4, "closed"));
    EXPECT_EQ(first.back(), "200");

    // The service stays down: the next picture stays a placeholder, its
    // downloads keep failing...
    controlOk(Json::object().set("cmd", "http_fault").set("kind", "download").set("fail", 100000));
    lisiSendsAPicture(*peer, kPicturesRunCyan, "6fa459ea-ee8a-3ca4-894e-db77e160355e");
    EXPECT_TRUE(waitFor([&] { return httpStatuses("download").size() >= first.size() + 2; }, 30s));
    // No download is answered: one look shows the placeholder.
    EXPECT_TRUE(waitForLogColours("recovers-down", {kPicturesRunCyan}, 0ms).empty());

    // ...while kx ends. The service comes back; started again, kx shows the
    // picture from the history.
    stopKx();
    controlOk(Json::object().set("cmd", "http_fault").set("kind", "*").set("clear", true));
    ASSERT_NO_FATAL_FAILURE(startKx());
    openChat("lisi");
    EXPECT_EQ(waitForLogColours("recovers-history", {kPicturesRunOrange, kPicturesRunCyan}, 60s).size(), 2u);
    EXPECT_EQ(httpStatuses("download").back(), "200");
}

TEST_F(PicturesRunTest, AGroupPictureAgainstAStalledPictureServiceFreezesNeitherTheWindowNorTheCore) {
    // Uploads are answered after two minutes: for the whole test each
    // picture waits in its first upload attempt.
    controlOk(Json::object().set("cmd", "http_fault").set("kind", "upload").set("delay_ms", 120000));
    ASSERT_NO_FATAL_FAILURE(openGroupFromList(0, "10001"));
    ASSERT_GE(waitForChatDivider(), 0) << "the group's chat is not shown";
    captureScreen("stalled-group");

    ASSERT_TRUE(choosePicture(savePicture("one.png", kPicturesRunGreen, "PNG")));
    ASSERT_TRUE(choosePicture(savePicture("two.png", kPicturesRunBlue, "PNG")));
    ASSERT_TRUE(sendInput());
    ASSERT_TRUE(waitFor([&] { return !httpLog("upload").empty(); }, 15s)) << "no upload started";

    // The window manager's ping, every 10 ms for 5 s while the upload
    // hangs: kx's main thread answers each long before a person would see
    // a freeze (a main thread waiting for the upload would leave them
    // unanswered for the whole two minutes).
    kxtest::PeerProcess ping;
    kxtest::PeerProcess::Launch launch;
    launch.argv = {KX_WINDOW_PING, mainWindow(), "5000", "10"};
    launch.environment = m_display.environment();
    launch.captureStdout = true;
    launch.outputFile = testFolder() + "/windowping.err";
    ASSERT_TRUE(ping.start(launch)) << ping.error();
    const auto answers = ping.readLine(30s);
    ASSERT_TRUE(answers) << readWholeFile(testFolder() + "/windowping.err");
    std::cout << "window ping: " << *answers << std::endl;
    std::istringstream fields(*answers);
    std::string word;
    long sent = 0, answered = 0;
    double longest = -1, median = -1;
    fields >> word >> sent >> word >> answered >> word >> longest >> word >> median;
    EXPECT_GT(sent, 250);
    EXPECT_EQ(answered, sent);
    EXPECT_LT(longest, 1000.0) << "the window stalled while the picture was uploading";
    captureScreen("stalled-window");

    // The core's heartbeat goes on reading and sending: a line lisi sends
    // now is confirmed at once, while the group line still waits for its
    // pictures.
    ASSERT_NO_FATAL_FAILURE(pushToUser("<message type='chat' from='" + jidOf("lisi") + "/pc' to='" + fullJid() +
                                       "' seq_id='stalled-alive'><body>still there?</body></message>"));
    EXPECT_TRUE(waitForReceived("zhangsan", {"seq_id='stalled-alive'", "confirm"}, 10s))
        << "no receipt while the pictures were uploading";
    const std::string groupLine = "to='10001@group." + domain() + "' type='groupchat'";
    EXPECT_TRUE(serviceLog("zhangsan", groupLine).empty()) << "the line left before its pictures";

    // Quitting while the uploads hang ends kx at once (TearDown's SIGTERM
    // would wait up to 15 s).
    const auto quitting = std::chrono::steady_clock::now();
    stopKx();
    const auto quit =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - quitting);
    std::cout << "kx ended " << quit.count() << " ms after SIGTERM" << std::endl;
    EXPECT_LT(quit, 5s) << "the hanging upload held up the quit";
}

// The main window's layout as the run fixture knows it.
struct PicturesRunLayout : kxruntest::KXRunTest {
    using kxruntest::KXRunTest::kChatPaneLeft;
    using kxruntest::KXRunTest::kSideBarWidth;
    using kxruntest::KXRunTest::kToolRowBelowDivider;
    using kxruntest::KXRunTest::ToolButton;
    using kxruntest::KXRunTest::toolButtonX;
};

// run.sh as a newcomer starts it: the demo service, kx from this build, the
// account typed into the login window. A picture to a demo colleague goes to
// the demo's own picture service and shows in the log; the colleague answers
// with a picture of its own, which shows too.
class PicturesRunScriptTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (m_run.started() && m_run.alive()) {
            ::kill(-m_run.pid(), SIGTERM);
            EXPECT_TRUE(kxruntest::waitFor([&] { return !m_run.alive(); }, 15s)) << "run.sh is still running";
            m_run.wait(5s);
        }
        if (m_windowManager.started()) m_windowManager.stop(std::chrono::seconds(3));
        if (HasFailure()) std::cerr << "run.sh said:\n" << readWholeFile(folder() + "/run.out") << '\n';
    }
    std::string folder() const { return m_folder.path(); }
    std::optional<std::vector<std::string>> xdotool(const std::vector<std::string>& args) {
        return kxruntest::xdotool(m_display, args, folder() + "/xdotool.err");
    }
    std::string capture(const std::string& name) {
        const auto made = kxruntest::captureScreen(m_display, folder(), name);
        EXPECT_TRUE(made) << readWholeFile(folder() + "/capture.err");
        if (!made) return std::string();
        std::cout << "screenshot: " << made->path << std::endl;
        return made->path;
    }
    // The first visible window whose title ends with "KX" at least `width`
    // wide (with unread messages and no tray the title is "(N) KX").
    std::string kxWindow(int width) {
        const auto windows = xdotool({"search", "--onlyvisible", "--name", "KX$"});
        if (!windows) return std::string();
        for (const auto& window : *windows) {
            const auto geometry = xdotool({"getwindowgeometry", "--shell", window});
            if (!geometry) continue;
            for (const auto& line : *geometry)
                if (line.rfind("WIDTH=", 0) == 0 && std::atoi(line.c_str() + 6) >= width) return window;
        }
        return std::string();
    }
    // The window's geometry as xdotool gives it (X, Y, WIDTH, HEIGHT; Y may
    // be some pixels off under the window manager).
    std::map<std::string, int> shellGeometry(const std::string& window) {
        std::map<std::string, int> at;
        for (const auto& line : xdotool({"getwindowgeometry", "--shell", window}).value_or(std::vector<std::string>{}))
            if (const auto equals = line.find('='); equals != std::string::npos)
                at[line.substr(0, equals)] = std::atoi(line.c_str() + equals + 1);
        return at;
    }
    // The screen's row where the open chat's divider between log and input
    // runs, once the screen shows it; -1 when it did not within 10 s.
    int screenDivider(const std::map<std::string, int>& at) {
        int row = -1;
        kxruntest::waitFor(
            [&] {
                const auto made = kxruntest::captureScreen(m_display, folder(), "layout");
                if (!made) return false;
                const QImage screen(QString::fromStdString(made->path));
                const int left = at.at("X") + PicturesRunLayout::kChatPaneLeft;
                row = kxruntest::chatDividerRow(screen, left + 4, at.at("X") + at.at("WIDTH") - 4, at.at("Y") + 100);
                return row >= 0;
            },
            10s);
        return row;
    }
    // A click at a point of the screen.
    bool clickOnScreen(int x, int y) {
        return xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}).has_value();
    }
    // The demo's control port, from the ports line the service printed.
    int controlPort() {
        const std::string ports = readWholeFile(folder() + "/demo/service.out");
        const auto at = ports.find("\"control\":");
        return at == std::string::npos ? -1 : std::atoi(ports.c_str() + at + 10);
    }
    // Waits until the demo's HTTP log of a kind holds `text`; the log read
    // last in `log`.
    bool waitForHttpLog(const std::string& kind, const std::string& text, std::string& log) {
        return kxruntest::waitFor(
            [&] {
                log = picturesRunControl(controlPort(), R"({"cmd": "http_log", "kind": ")" + kind + "\"}");
                return log.find(text) != std::string::npos;
            },
            30s);
    }
    int httpPort() {
        const std::string ports = readWholeFile(folder() + "/demo/service.out");
        const auto at = ports.find("\"http\":");
        return at == std::string::npos ? -1 : std::atoi(ports.c_str() + at + 7);
    }

    TempFolder m_folder{"kx-run-pictures"};
    kxtest::XvfbDisplay m_display;
    kxtest::PeerProcess m_windowManager;
    kxtest::PeerProcess m_run;
};

TEST_F(PicturesRunScriptTest, ADemoPictureGoesToTheDemosPictureServiceAndOneComesBack) {
    ASSERT_TRUE(m_display.start()) << m_display.error();
    kxtest::PeerProcess::Launch wm;
    wm.argv = {"openbox", "--sm-disable"};
    wm.environment = m_display.environment();
    wm.outputFile = folder() + "/openbox.log";
    ASSERT_TRUE(m_windowManager.start(wm)) << m_windowManager.error();
    ASSERT_TRUE(kxruntest::waitFor([&] { return xdotool({"get_desktop"}).has_value(); }, 20s));

    // The first of the demo's colleagues, as the demo makes them.
    kxtest::PeerProcess python;
    kxtest::PeerProcess::Launch ask;
    ask.argv = {"/usr/bin/python3", "-B", "-c",
                "import sys; sys.path.insert(0, '" KX_SOURCE_DIR
                "/testing'); from fakeservice import demo; "
                "print(demo.people()[0]['user'])"};
    ask.captureStdout = true;
    ask.outputFile = folder() + "/python.err";
    ASSERT_TRUE(python.start(ask));
    const auto colleague = python.readLine(20s);
    ASSERT_TRUE(colleague && !colleague->empty()) << readWholeFile(folder() + "/python.err");
    python.wait(5s);

    const std::string runtime = folder() + "/runtime";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    kxtest::PeerProcess::Launch launch;
    launch.argv = {KX_SOURCE_DIR "/run.sh"};
    launch.environment = {{"KX_RUN_BUILD", KX_BUILD_ROOT},
                          {"KX_RUN_FOLDER", folder() + "/demo"},
                          {"HOME", folder() + "/home"},
                          {"XDG_RUNTIME_DIR", runtime},
                          {"WAYLAND_DISPLAY", ""},
                          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kx-tests-have-no-session-bus"}};
    for (const auto& variable : m_display.environment()) launch.environment.push_back(variable);
    launch.outputFile = folder() + "/run.out";
    ASSERT_TRUE(m_run.start(launch)) << m_run.error();

    // The login window; the newcomer types a demo account.
    std::string login;
    ASSERT_TRUE(kxruntest::waitFor([&] { return !(login = kxWindow(1)).empty(); }, 60s)) << "no login window";
    ASSERT_TRUE(xdotool({"windowactivate", "--sync", login}));
    ASSERT_TRUE(xdotool({"type", "--delay", "40", "zhangsan"}));
    ASSERT_TRUE(xdotool({"key", "Tab"}));
    ASSERT_TRUE(xdotool({"type", "--delay", "40", "123456"}));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    std::string main;
    ASSERT_TRUE(kxruntest::waitFor([&] { return !(main = kxWindow(900)).empty(); }, 30s)) << "no main window";
    // Keys go to the window the window manager made active.
    const auto active = [&](const std::string& window) {
        xdotool({"windowactivate", "--sync", window});
        return kxruntest::waitFor(
            [&] {
                const auto shown = xdotool({"getactivewindow"});
                return shown && !shown->empty() && shown->front() == window;
            },
            10s);
    };
    ASSERT_TRUE(active(main)) << "the main window never became active";
    const std::string kxPid = xdotool({"getwindowpid", main}).value_or(std::vector<std::string>{""}).front();
    const auto kxWindows = [&] {
        return xdotool({"search", "--onlyvisible", "--pid", kxPid}).value_or(std::vector<std::string>{});
    };
    // A window of kx that was not among `before`, at least `width` wide (a
    // tip is narrower than a chooser); empty while there is none.
    const auto newWindow = [&](const std::vector<std::string>& before, int width) {
        for (const std::string& window : kxWindows())
            if (std::find(before.begin(), before.end(), window) == before.end() &&
                shellGeometry(window)["WIDTH"] >= width)
                return window;
        return std::string();
    };

    // The colleague's chat through the search field: its suggestions come
    // as the name is typed, Return opens the first one (the chat pane then
    // shows its divider, below).
    auto clickAt = [&](int x, int y) {
        return xdotool({"mousemove", "--window", main, std::to_string(x), std::to_string(y), "click", "1"}).has_value();
    };
    constexpr int kChatPaneLeft = PicturesRunLayout::kChatPaneLeft;
    ASSERT_TRUE(clickAt(PicturesRunLayout::kSideBarWidth + 140, 39));
    const std::vector<std::string> unsearched = kxWindows();
    ASSERT_TRUE(xdotool({"type", "--delay", "40", *colleague}));
    ASSERT_TRUE(kxruntest::waitFor([&] { return !newWindow(unsearched, 100).empty(); }, 10s)) << "no suggestions";
    ASSERT_TRUE(xdotool({"key", "Return"}));

    // A picture through the picture button and its chooser.
    const std::string path = folder() + "/IMG_0001.JPG";
    ASSERT_TRUE(picturesRunSolid(kPicturesRunRed).save(QString::fromStdString(path), "JPG"));
    // The picture button in the tool row below the divider the screen shows.
    const std::map<std::string, int> at = shellGeometry(main);
    ASSERT_EQ(at.count("X") + at.count("Y") + at.count("WIDTH"), 3u) << "no geometry of the main window";
    const int divider = screenDivider(at);
    ASSERT_GE(divider, 0) << "no line between log and input";
    const std::vector<std::string> windows = kxWindows();
    ASSERT_TRUE(clickOnScreen(at.at("X") + PicturesRunLayout::toolButtonX(PicturesRunLayout::ToolButton::Picture),
                              divider + PicturesRunLayout::kToolRowBelowDivider));
    std::string chooser;
    ASSERT_TRUE(kxruntest::waitFor([&] { return !(chooser = newWindow(windows, 200)).empty(); }, 15s))
        << "no picture chooser";
    ASSERT_TRUE(active(chooser)) << "the chooser never became active";
    ASSERT_TRUE(xdotool({"type", "--delay", "20", path}));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(kxruntest::waitFor(
        [&] {
            const auto shown = kxWindows();
            return std::find(shown.begin(), shown.end(), chooser) == shown.end();
        },
        15s))
        << "the chooser stayed";
    // The chosen picture shows in the input (72 x 44 red) before it is
    // sent, as a person sees it there before pressing Return.
    const QRect input(at.at("X") + kChatPaneLeft + 4, divider + 4, at.at("WIDTH") - kChatPaneLeft - 8,
                      at.at("Y") + at.at("HEIGHT") - divider - 8);
    int inputRed = 0;
    std::string inputShot;
    const bool inInput = kxruntest::waitFor(
        [&] {
            const auto made = kxruntest::captureScreen(m_display, folder(), "demo-input");
            if (!made) return false;
            inputShot = made->path;
            inputRed = picturesRunPixelsOf(QImage(QString::fromStdString(inputShot)).copy(input), kPicturesRunRed);
            return inputRed >= 1000;
        },
        15s, 300ms);
    std::cout << "screenshot: " << inputShot << std::endl;
    ASSERT_TRUE(inInput) << "the chosen picture never showed in the input (" << inputRed << " red pixels there)";
    ASSERT_TRUE(clickOnScreen(at.at("X") + kChatPaneLeft + 320, divider + 60));
    ASSERT_TRUE(xdotool({"key", "ctrl+End", "Return"}));

    // Uploaded to the demo's picture service...
    std::string uploads;
    EXPECT_TRUE(waitForHttpLog("upload", "\"verdict\": \"ok\"", uploads))
        << "no picture reached the demo's HTTP service on port " << httpPort() << ": " << uploads;
    // ...shown in the log, and the colleague's picture (its head image) back.
    std::string downloads;
    EXPECT_TRUE(waitForHttpLog("download", "\"status\": 200", downloads))
        << "the colleague's picture was not fetched: " << downloads;
    // The colleague's picture as kx stored it, and its most frequent colour.
    const std::string account = folder() + "/demo/data/KX/zhangsan";
    QImage answer;
    kxruntest::waitFor(
        [&] {
            std::error_code ignored;
            for (const auto& entry : std::filesystem::directory_iterator(account, ignored))
                if (entry.path().extension() == ".png") answer = QImage(QString::fromStdString(entry.path()));
            return !answer.isNull();
        },
        20s);
    ASSERT_FALSE(answer.isNull()) << "the colleague's picture is not in " << account;
    std::map<QRgb, int> frequency;
    for (int y = 0; y < answer.height(); ++y)
        for (int x = 0; x < answer.width(); ++x) ++frequency[answer.pixel(x, y) & 0xffffff];
    frequency.erase(0xffffff);  // the picture's white margin
    ASSERT_FALSE(frequency.empty());
    const QColor answerColour(std::max_element(frequency.begin(), frequency.end(), [](const auto& a, const auto& b) {
                                  return a.second < b.second;
                              })->first);

    // Both show in the log, the sent one and the one that came back (the
    // log's area: below the chat's header, above the input; xdotool's
    // geometry may be some pixels off under the window manager).
    const QRect log(at.at("X") + kChatPaneLeft + 10, at.at("Y") + 150, at.at("WIDTH") - kChatPaneLeft - 40,
                    divider - 10 - (at.at("Y") + 150));
    bool shown = false;
    std::string shot;
    kxruntest::waitFor(
        [&] {
            const auto made = kxruntest::captureScreen(m_display, folder(), "demo-log");
            if (!made) return false;
            shot = made->path;
            const QImage screen = QImage(QString::fromStdString(shot)).copy(log);
            shown = !screen.isNull() && picturesRunPixelsOf(screen, kPicturesRunRed) >= 500 &&
                    picturesRunPixelsOf(screen, answerColour) >= 500;
            return shown;
        },
        20s, 300ms);
    std::cout << "screenshot: " << shot << std::endl;
    EXPECT_TRUE(shown) << "the pictures do not both show in the log";
}

}  // namespace
