// run.sh as a user runs it: on a private X display, against a fake service of
// the test's own or with the script's demo service, kx from this build folder
// (KX_RUN_BUILD). The cases check that kx's window appears, that a login
// typed into it signs in, and that stopping leaves no process behind; without
// a display the script starts nothing.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/bridge/kxversion.h"
#include "tests/app/run/kxruntestsupport.h"
#include "tests/support/fakeservice.h"
#include "tests/support/jsonobject.h"
#include "tests/support/peerprocess.h"
#include "tests/support/temphome.h"
#include "tests/support/xvfbdisplay.h"

namespace {

using namespace std::chrono_literals;
using kxtest::PeerProcess;

struct RunProcess {
    pid_t pid = -1;
    pid_t parent = -1;
    char state = '?';
    std::string commandLine;  // arguments joined with spaces
};

std::optional<RunProcess> runReadProcess(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid);
    const std::string stat = readWholeFile(dir + "/stat");
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat.substr(close + 1));
    RunProcess process;
    process.pid = pid;
    rest >> process.state >> process.parent;
    std::string args = readWholeFile(dir + "/cmdline");
    for (auto& c : args)
        if (c == '\0') c = ' ';
    while (!args.empty() && args.back() == ' ') args.pop_back();
    process.commandLine = args;
    return process;
}

// Every live process (zombies and dead ones left out).
std::vector<RunProcess> runAllProcesses() {
    std::vector<RunProcess> all;
    DIR* proc = ::opendir("/proc");
    if (!proc) return all;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end) continue;
        if (auto process = runReadProcess(static_cast<pid_t>(pid));
            process && process->state != 'Z' && process->state != 'X')
            all.push_back(*process);
    }
    ::closedir(proc);
    return all;
}

// The live processes below root (children, their children, ...).
std::vector<RunProcess> runDescendants(pid_t root) {
    const auto all = runAllProcesses();
    std::vector<RunProcess> found;
    std::vector<pid_t> parents{root};
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        for (const auto& p : all) {
            if (p.parent != parent) continue;
            found.push_back(p);
            parents.push_back(p.pid);
        }
    }
    return found;
}

bool runProcessGone(pid_t pid) {
    const auto process = runReadProcess(pid);
    return !process || process->state == 'Z' || process->state == 'X';
}

std::string runExecutable(pid_t pid) {
    std::error_code ignored;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ignored).string();
}

class RunScriptTest : public ::testing::Test {
protected:
    // run.sh with this build folder, a home and a demo folder inside the
    // test's temporary folder, and the display (if any).
    PeerProcess::Launch runLaunch(const std::vector<std::string>& args, const kxtest::XvfbDisplay* display) {
        PeerProcess::Launch launch;
        launch.argv = {KX_SOURCE_DIR "/run.sh"};
        launch.argv.insert(launch.argv.end(), args.begin(), args.end());
        launch.environment = {{"KX_RUN_BUILD", KX_BUILD_ROOT},
                              {"KX_RUN_FOLDER", demoFolder()},
                              {"HOME", m_folder.path() + "/home"},
                              {"XDG_CONFIG_HOME", m_folder.path() + "/config"},
                              {"XDG_DATA_HOME", m_folder.path() + "/data"},
                              {"XDG_CACHE_HOME", m_folder.path() + "/cache"},
                              {"XDG_RUNTIME_DIR", runtimeFolder()},
                              {"WAYLAND_DISPLAY", ""},
                              {"DISPLAY", ""},
                              {"XAUTHORITY", ""}};
        if (display)
            for (const auto& variable : display->environment()) launch.environment.push_back(variable);
        launch.outputFile = outputPath();
        return launch;
    }

    std::string runtimeFolder() {
        const std::string folder = m_folder.path() + "/runtime";
        ::mkdir(folder.c_str(), 0700);
        return folder;
    }
    std::string demoFolder() const { return m_folder.path() + "/demo"; }
    std::string outputPath() const { return m_folder.path() + "/run.out"; }
    std::string output() const { return readWholeFile(outputPath()); }

    // The id of kx's window once xdotool finds it on the display (the shared
    // search makes itself again after an X error); looked for every 200 ms,
    // each look a process of its own.
    std::string waitForKxWindow(const kxtest::XvfbDisplay& display) {
        std::string found;
        kxruntest::waitFor(
            [&] {
                const auto ids = xdotool(display, {"search", "--onlyvisible", "--name", "KX$"});
                if (ids && !ids->empty()) found = ids->front();
                return !found.empty();
            },
            60s, 200ms);
        if (found.empty()) ADD_FAILURE() << "xdotool search said: " << readWholeFile(m_folder.path() + "/xdotool.err");
        return found;
    }

    // What PROGRAM ARGS... run on the display prints (its errors in the
    // test's folder as NAME.err); nothing when it failed.
    std::optional<std::string> displayTool(const kxtest::XvfbDisplay& display, const std::vector<std::string>& argv,
                                           const std::string& name) {
        PeerProcess tool;
        PeerProcess::Launch launch;
        launch.argv = argv;
        launch.environment = display.environment();
        launch.captureStdout = true;
        launch.outputFile = m_folder.path() + "/" + name + ".err";
        if (!tool.start(launch)) return std::nullopt;
        std::string text;
        while (auto line = tool.readLine(10s)) text += *line + "\n";
        const auto status = tool.wait(10s);
        if (!status || PeerProcess::exitCode(*status) != 0) return std::nullopt;
        return text;
    }

    std::string windowPid(const kxtest::XvfbDisplay& display, const std::string& window) {
        PeerProcess query;
        PeerProcess::Launch launch;
        launch.argv = {"xdotool", "getwindowpid", window};
        launch.environment = display.environment();
        launch.captureStdout = true;
        if (!query.start(launch)) return query.error();
        return query.readLine(5s).value_or(std::string());
    }

    // Runs xdotool on the display and returns the lines it printed, or nothing
    // when it failed or did not end in time.
    std::optional<std::vector<std::string>> xdotool(const kxtest::XvfbDisplay& display,
                                                    const std::vector<std::string>& args) {
        return kxruntest::xdotool(display, args, m_folder.path() + "/xdotool.err");
    }

    // A capture of the whole display in the test's folder; fails the test
    // when none was made or the screen shows no window.
    void captureScreen(const kxtest::XvfbDisplay& display, const std::string& name) {
        const auto capture = kxruntest::captureScreen(display, m_folder.path(), name);
        ASSERT_TRUE(capture) << readWholeFile(m_folder.path() + "/capture.err");
        EXPECT_TRUE(std::filesystem::exists(capture->path)) << capture->path;
        EXPECT_EQ(capture->size, "1280x800");
        EXPECT_GT(capture->painted, 0) << "nothing drawn on the screen: " << capture->path;
    }

    // Waits until run.sh has ended and none of `others` is left, and only
    // then reaps run.sh, whose reaping sweeps its process group (and would
    // hide what it left).
    void expectAllGone(PeerProcess& run, const std::vector<RunProcess>& others) {
        EXPECT_TRUE(kxruntest::waitFor([&] { return !run.alive(); }, 15s)) << "run.sh is still running";
        for (const auto& p : others)
            EXPECT_TRUE(kxruntest::waitFor([&] { return runProcessGone(p.pid); }, 10s))
                << "left running: " << p.pid << " " << p.commandLine;
        EXPECT_TRUE(run.wait(1s));
    }

    void TearDown() override {
        if (HasFailure()) std::cerr << "run.sh said:\n" << output() << '\n';
    }

    TempFolder m_folder{"kx-run"};
};

// Without a display the script refuses before it builds or starts anything:
// no cmake (a stand-in in PATH would leave a mark), no demo folder.
TEST_F(RunScriptTest, WithoutDisplayStartsNothing) {
    const std::string bin = m_folder.path() + "/bin";
    std::filesystem::create_directories(bin);
    writeWholeFile(bin + "/cmake", "#!/bin/sh\ntouch \"" + m_folder.path() + "/cmake-ran\"\n");
    ::chmod((bin + "/cmake").c_str(), 0755);
    const char* path = std::getenv("PATH");

    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--server", "127.0.0.1:1"}}) {
        SCOPED_TRACE(args.empty() ? "demo" : "--server");
        PeerProcess run;
        auto launch = runLaunch(args, nullptr);
        launch.environment.emplace_back("PATH", bin + ":" + (path ? path : "/usr/bin:/bin"));
        launch.captureStdout = true;  // stderr alone goes to the output file
        ASSERT_TRUE(run.start(launch)) << run.error();
        const auto stdoutLine = run.readLine(10s);
        const auto status = run.wait(10s);
        ASSERT_TRUE(status) << "run.sh did not end";
        EXPECT_NE(PeerProcess::exitCode(*status), 0);
        EXPECT_FALSE(stdoutLine) << *stdoutLine;
        EXPECT_NE(output().find("no display"), std::string::npos) << output();
        EXPECT_FALSE(std::filesystem::exists(m_folder.path() + "/cmake-ran"));
        EXPECT_FALSE(std::filesystem::exists(demoFolder()));
    }
}

// --server: run.sh becomes kx (this build's) with the server given, its
// window appears; SIGTERM to the script's process group ends it.
TEST_F(RunScriptTest, OwnServerShowsTheWindowAndStopsOnSigterm) {
    kxtest::FakeService service;
    ASSERT_TRUE(service.start());
    kxtest::XvfbDisplay display;
    ASSERT_TRUE(display.start()) << display.error();

    PeerProcess run;
    const std::string server = "127.0.0.1:" + std::to_string(service.xmppPort());
    ASSERT_TRUE(run.start(runLaunch({"--server", server}, &display))) << run.error();
    const std::string window = waitForKxWindow(display);
    ASSERT_FALSE(window.empty()) << "no kx window on " << display.display();

    // The script replaced itself with kx, so the window is the script's pid.
    EXPECT_EQ(windowPid(display, window), std::to_string(run.pid()));
    const auto kx = runReadProcess(run.pid());
    ASSERT_TRUE(kx);
    EXPECT_EQ(runExecutable(run.pid()), std::filesystem::canonical(KX_PROGRAM).string());
    EXPECT_NE(kx->commandLine.find("--server " + server), std::string::npos) << kx->commandLine;
    captureScreen(display, "own-server");

    auto others = runDescendants(run.pid());
    ASSERT_EQ(::kill(-run.pid(), SIGTERM), 0);
    expectAllGone(run, others);
}

// True when the service holds a session of the user with a resource bound.
bool runLoginSessionBound(kxtest::FakeService& service, const std::string& user) {
    const auto sessions = kxtest::JsonObject::member(service.control(R"({"cmd": "sessions"})"), "sessions");
    if (!sessions) return false;
    // The session objects are flat: each ends at its first closing brace.
    for (std::size_t start = sessions->find('{'); start != std::string::npos; start = sessions->find('{', start + 1)) {
        const std::string object = sessions->substr(start, sessions->find('}', start) - start + 1);
        const auto jid = kxtest::JsonObject::stringMember(object, "jid");
        const auto resource = kxtest::JsonObject::stringMember(object, "resource");
        if (kxtest::JsonObject::stringMember(object, "user") == user && resource && !resource->empty() && jid &&
            *jid == user + "@" + service.domain() + "/" + *resource)
            return true;
    }
    return false;
}

// Signing in by hand: the account and password typed into the login window
// and Return; the service binds the account and the main window opens.
TEST_F(RunScriptTest, TypedLoginBindsTheAccountAndOpensTheMainWindow) {
    kxtest::FakeService service;
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(kxtest::JsonObject::ok(service.control(kxtest::JsonObject()
                                                           .add("cmd", "add_account")
                                                           .add("user", "zhangsan")
                                                           .add("password", "123456")
                                                           .add("realname", "张伟")
                                                           .str())));
    kxtest::XvfbDisplay display;
    ASSERT_TRUE(display.start()) << display.error();

    PeerProcess run;
    ASSERT_TRUE(run.start(runLaunch({"--server", "127.0.0.1:" + std::to_string(service.xmppPort())}, &display)))
        << run.error();
    const std::string login = waitForKxWindow(display);
    ASSERT_FALSE(login.empty()) << "no kx window on " << display.display();
    // No window manager on the display: the window is given the focus
    // directly rather than activated.
    ASSERT_TRUE(xdotool(display, {"windowfocus", "--sync", login})) << readWholeFile(m_folder.path() + "/xdotool.err");

    // A Chinese name in the account field, for the picture, then cleared.
    // xdotool types a character its keyboard lacks by remapping a spare key
    // for a moment, which kx may read too late: the characters get keys of
    // their own first. The field holds the name once a copy of it does.
    ASSERT_TRUE(displayTool(display, {KX_KEYMAP_BIND, "张伟"}, "keymap"))
        << readWholeFile(m_folder.path() + "/keymap.err");
    ASSERT_TRUE(xdotool(display, {"type", "--window", login, "--delay", "100", "张伟"}));
    ASSERT_TRUE(xdotool(display, {"key", "--window", login, "ctrl+a", "ctrl+c"}));
    std::string copied;
    EXPECT_TRUE(kxruntest::waitFor(
        [&] { return (copied = displayTool(display, {KX_CLIPBOARD_TEXT}, "clipboard").value_or("")) == "张伟\n"; }, 10s,
        200ms))
        << "the account field holds \"" << copied << "\"";
    captureScreen(display, "login-chinese-account");
    ASSERT_TRUE(xdotool(display, {"key", "--window", login, "BackSpace"}));

    ASSERT_TRUE(xdotool(display, {"type", "--window", login, "zhangsan"}));
    ASSERT_TRUE(xdotool(display, {"key", "--window", login, "Tab"}));
    ASSERT_TRUE(xdotool(display, {"type", "--window", login, "123456"}));
    ASSERT_TRUE(xdotool(display, {"key", "--window", login, "Return"}));
    captureScreen(display, "login-logging-in");

    // Limits for a sign-in that never comes (the main window follows the
    // binding after a two-second hand-over), not for its speed.
    EXPECT_TRUE(kxruntest::waitFor([&] { return runLoginSessionBound(service, "zhangsan"); }, 30s))
        << service.control(R"({"cmd": "sessions"})");
    std::string mainWindow;
    EXPECT_TRUE(kxruntest::waitFor(
        [&] {
            const auto windows = xdotool(display, {"search", "--onlyvisible", "--name", "KX$"});
            if (!windows) return false;
            for (const auto& window : *windows)
                if (window != login) mainWindow = window;
            return !mainWindow.empty();
        },
        30s, 200ms))
        << "no main window after the login";
    if (!mainWindow.empty()) {
        EXPECT_EQ(windowPid(display, mainWindow), std::to_string(run.pid()));
        captureScreen(display, "main-window");
    }

    auto others = runDescendants(run.pid());
    ASSERT_EQ(::kill(-run.pid(), SIGTERM), 0);
    expectAllGone(run, others);
}

// Without --server: the demo service starts, its accounts are printed, kx
// signs in there; however the session ends, the service goes with it.
TEST_F(RunScriptTest, DemoServiceEndsWithTheSession) {
    struct Ending {
        const char* name;
        bool wholeGroup;  // else kx alone (its window closed, or it crashed)
        int signal;
        bool screenshot;
    };
    for (const Ending ending :
         {Ending{"kx ends", false, SIGTERM, true}, Ending{"Ctrl-C in the terminal", true, SIGINT, false},
          Ending{"SIGTERM to the group", true, SIGTERM, false}}) {
        SCOPED_TRACE(ending.name);
        std::filesystem::remove(outputPath());
        kxtest::XvfbDisplay display;
        ASSERT_TRUE(display.start()) << display.error();
        PeerProcess run;
        ASSERT_TRUE(run.start(runLaunch({}, &display))) << run.error();
        const std::string window = waitForKxWindow(display);
        ASSERT_FALSE(window.empty()) << "no kx window on " << display.display();

        const auto below = runDescendants(run.pid());
        std::optional<RunProcess> kx, demo;
        for (const auto& p : below) {
            if (runExecutable(p.pid) == std::filesystem::canonical(KX_PROGRAM).string()) kx = p;
            if (p.commandLine.find("fakeservice.py") != std::string::npos &&
                p.commandLine.find("--demo") != std::string::npos)
                demo = p;
        }
        ASSERT_TRUE(kx && demo) << "kx and the demo service should run below run.sh";
        EXPECT_EQ(windowPid(display, window), std::to_string(kx->pid));
        // The demo's update file names kx's own build: the check finds it
        // the latest.
        EXPECT_NE(demo->commandLine.find("--update-build " + std::to_string(kKXBuildNumber)), std::string::npos)
            << demo->commandLine;

        // kx was pointed at the demo service's port, which the script printed
        // with the accounts to try.
        const std::string text = output();
        const std::string signingIn = "kx: signing in at ";
        const auto at = text.find(signingIn);
        ASSERT_NE(at, std::string::npos) << text;
        const std::string server =
            text.substr(at + signingIn.size(), text.find(' ', at + signingIn.size()) - at - signingIn.size());
        EXPECT_NE(kx->commandLine.find("--server " + server), std::string::npos) << kx->commandLine;
        for (const char* expected : {"zhangsan", "lisi", "123456"})
            EXPECT_NE(text.find(expected), std::string::npos) << expected;
        if (ending.screenshot) {
            captureScreen(display, "demo");
            // The demo's received files go to Downloads in its own profile,
            // not to the user's.
            EXPECT_EQ(readWholeFile(demoFolder() + "/config/user-dirs.dirs"),
                      "XDG_DOWNLOAD_DIR=\"" + demoFolder() + "/Downloads\"\n");
            // A second demo account at the same time: run.sh --second starts a
            // second kx on the same service with a profile of its own.
            PeerProcess second;
            PeerProcess::Launch launch = runLaunch({"--second"}, &display);
            launch.outputFile = m_folder.path() + "/second.out";
            ASSERT_TRUE(second.start(launch)) << second.error();
            std::vector<std::string> windows;
            EXPECT_TRUE(kxruntest::waitFor(
                [&] {
                    windows = xdotool(display, {"search", "--onlyvisible", "--name", "KX$"}).value_or(windows);
                    return windows.size() >= 2;
                },
                60s))
                << readWholeFile(m_folder.path() + "/second.out");
            EXPECT_NE(readWholeFile(m_folder.path() + "/second.out").find("a second kx signing in at " + server),
                      std::string::npos)
                << readWholeFile(m_folder.path() + "/second.out");
            EXPECT_TRUE(std::filesystem::is_directory(demoFolder() + "/second/config"));
            captureScreen(display, "demo-second");
            ::kill(second.pid(), SIGTERM);
            EXPECT_TRUE(second.wait(15s)) << "the second kx did not end";
        }

        ASSERT_EQ(::kill(ending.wholeGroup ? -run.pid() : kx->pid, ending.signal), 0);
        expectAllGone(run, below);
        EXPECT_TRUE(runProcessGone(demo->pid)) << demo->commandLine;
    }
}

}  // namespace
