// kx as a person installs it: `cmake --install` of this build into a prefix
// of the test's own puts the program, its desktop entry (which the desktop's
// own checker accepts) and its icon there, and the installed kx, started
// from that prefix on a private X display, shows its login window with the
// icon and the window class the entry names. `cpack -G DEB` packages the
// same files and names the libraries kx links as its dependencies.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/peerprocess.h"
#include "tests/support/privatebuses.h"
#include "tests/support/temphome.h"
#include "tests/support/xvfbdisplay.h"

namespace {

using namespace std::chrono_literals;
using kxtest::PeerProcess;
namespace fs = std::filesystem;

// What a finished command printed on its standard output, with its exit
// code (-1 when it could not start or did not end in time).
struct InstallTestRun {
    int exitCode = -1;
    std::vector<std::string> lines;
    std::string text() const {
        std::string joined;
        for (const std::string& line : lines) joined += line + '\n';
        return joined;
    }
};

InstallTestRun installTestRun(const std::vector<std::string>& argv, const std::string& errorFile,
                              const std::vector<std::pair<std::string, std::string>>& environment = {},
                              std::chrono::milliseconds timeout = 120s) {
    InstallTestRun run;
    PeerProcess process;
    PeerProcess::Launch launch;
    launch.argv = argv;
    launch.environment = environment;
    launch.captureStdout = true;
    launch.outputFile = errorFile;
    if (!process.start(launch)) return run;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (
        auto line = process.readLine(std::max<std::chrono::milliseconds>(
            1ms, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()))))
        run.lines.push_back(*line);
    const auto status = process.wait(5s);
    if (status) run.exitCode = PeerProcess::exitCode(*status);
    return run;
}

// The keys of the [Desktop Entry] group.
std::map<std::string, std::string> installTestEntryKeys(const std::string& text) {
    std::map<std::string, std::string> keys;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto equals = line.find('=');
        if (equals != std::string::npos && line[0] != '#') keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return keys;
}

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string runtime = home.root() + "/run";
        ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
        home.setVariable("XDG_RUNTIME_DIR", runtime);
    }
    std::string errors() const { return readWholeFile(errorFile()); }
    std::string errorFile() const { return home.root() + "/errors.txt"; }

    TempHomeFolder home{"kx-install"};
};

TEST_F(InstallTest, TheInstallPutsKxItsEntryAndIconInThePrefixAndTheInstalledKxStartsWithThem) {
    const std::string prefix = home.root() + "/prefix";
    const InstallTestRun install =
        installTestRun({KX_CMAKE, "--install", KX_BUILD_ROOT, "--prefix", prefix}, errorFile());
    ASSERT_EQ(install.exitCode, 0) << install.text() << errors();

    const std::string program = prefix + "/bin/kx";
    const std::string entry = prefix + "/share/applications/kx.desktop";
    const std::string icon = prefix + "/share/icons/hicolor/scalable/apps/kx.svg";
    EXPECT_EQ(::access(program.c_str(), X_OK), 0) << program;
    ASSERT_TRUE(fs::exists(entry));
    ASSERT_TRUE(fs::exists(icon));
    EXPECT_EQ(readWholeFile(icon), readWholeFile(KX_SOURCE_DIR "/resources/desktop/kx.svg"));

    // The desktop's own checker accepts the entry, without a remark.
    const InstallTestRun validate = installTestRun({"desktop-file-validate", entry}, errorFile());
    EXPECT_EQ(validate.exitCode, 0) << validate.text() << errors();
    EXPECT_TRUE(validate.lines.empty()) << validate.text();
    const auto keys = installTestEntryKeys(readWholeFile(entry));
    EXPECT_EQ(keys.at("Type"), "Application");
    EXPECT_EQ(keys.at("Exec"), "kx");
    EXPECT_EQ(keys.at("Icon"), "kx");
    EXPECT_EQ(keys.at("StartupWMClass"), "kx");
    EXPECT_NE(keys.at("Categories").find("Network;"), std::string::npos);
    EXPECT_NE(keys.at("Categories").find("InstantMessaging;"), std::string::npos);

    // The installed kx on a display of its own: its login window paints,
    // carries the icon and the window class the entry names.
    kxtest::XvfbDisplay display;
    ASSERT_TRUE(display.start()) << display.error();
    // Buses of its own: without one, the desktop's bus library starts a
    // session bus for the display that outlives the test.
    kxtest::PrivateBuses buses;
    ASSERT_TRUE(buses.start()) << buses.error();
    PeerProcess kx;
    PeerProcess::Launch launch;
    launch.argv = {program};
    launch.environment = display.environment();
    for (const auto& variable : buses.environment()) launch.environment.push_back(variable);
    launch.environment.emplace_back("KX_REPORT_FIRST_PAINT", "1");
    launch.environment.emplace_back("QT_QPA_PLATFORM", "xcb");
    launch.captureStdout = true;
    launch.outputFile = home.root() + "/kx.log";
    ASSERT_TRUE(kx.start(launch)) << kx.error();
    bool painted = false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!painted && std::chrono::steady_clock::now() < deadline) {
        const auto line = kx.readLine(1s);
        painted = line && *line == "first-paint";
        if (!line && !kx.alive()) break;
    }
    ASSERT_TRUE(painted) << "the installed kx never painted its login window\n"
                         << readWholeFile(home.root() + "/kx.log");

    const InstallTestRun windows =
        installTestRun({"xdotool", "search", "--onlyvisible", "--class", "^kx$"}, errorFile(), display.environment());
    ASSERT_FALSE(windows.lines.empty()) << errors();
    const InstallTestRun properties = installTestRun(
        {"xprop", "-id", windows.lines.front(), "WM_CLASS", "_NET_WM_ICON"}, errorFile(), display.environment());
    EXPECT_NE(properties.text().find("WM_CLASS(STRING) = \"kx\", \"kx\""), std::string::npos) << properties.text();
    EXPECT_NE(properties.text().find("Icon (16 x 16)"), std::string::npos) << "no icon on the login window";
    EXPECT_NE(properties.text().find("Icon (128 x 128)"), std::string::npos) << "no icon on the login window";

    const auto status = kx.stop(15s);
    ASSERT_TRUE(status);
    EXPECT_EQ(PeerProcess::exitCode(*status), 0) << readWholeFile(home.root() + "/kx.log");
}

TEST_F(InstallTest, ThePackageHoldsTheInstalledFilesAndNamesTheLibrariesKxLinks) {
    const std::string packages = home.root() + "/packages";
    const InstallTestRun cpack = installTestRun(
        {KX_CPACK, "-G", "DEB", "--config", KX_BUILD_ROOT "/CPackConfig.cmake", "-B", packages}, errorFile());
    ASSERT_EQ(cpack.exitCode, 0) << cpack.text() << errors();
    std::string package;
    for (const auto& file : fs::directory_iterator(packages))
        if (file.path().extension() == ".deb") package = file.path().string();
    ASSERT_FALSE(package.empty()) << cpack.text();

    const InstallTestRun fields = installTestRun({"dpkg-deb", "-f", package, "Package", "Depends"}, errorFile());
    ASSERT_EQ(fields.exitCode, 0) << errors();
    const std::string control = fields.text();
    EXPECT_NE(control.find("Package: kx\n"), std::string::npos) << control;
    for (const char* library : {"libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6svg6", "libqt6multimedia6",
                                "libqt6dbus6", "libqt6network6", "libcurl4", "libsqlite3-0", "libssl3", "zlib1g"})
        EXPECT_NE(control.find(std::string(library) + " "), std::string::npos) << library << " missing in " << control;

    const InstallTestRun contents = installTestRun({"dpkg-deb", "-c", package}, errorFile());
    ASSERT_EQ(contents.exitCode, 0) << errors();
    for (const char* file :
         {" ./usr/bin/kx", " ./usr/share/applications/kx.desktop", " ./usr/share/icons/hicolor/scalable/apps/kx.svg"})
        EXPECT_NE(contents.text().find(file), std::string::npos) << file << " missing in\n" << contents.text();
}

}  // namespace
