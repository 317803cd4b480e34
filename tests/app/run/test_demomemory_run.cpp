// kx signed in to the demo holds what its screen shows, not what it might
// show later: with only PNG pictures on screen (the own head picture, then
// the search popup's rows) it has loaded no image-format plugin, and the
// fonts of the colleagues' Chinese names are loaded when the first such
// name shows (search as you type), not for the hidden pages and the own
// card the sign-in fills. With no NetworkManager on the (private) system
// bus, a Qt whose only network backend is NetworkManager's loads none of
// the backend plugins. Read from outside: the files mapped into kx
// (/proc/PID/maps), its resident memory and the screen.
#include <chrono>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <thread>

#include <QVersionNumber>
#include <QtGlobal>

#include <gtest/gtest.h>

#include "tests/app/run/kxrunfixture.h"

namespace {

using namespace std::chrono_literals;

class DemoMemoryRunTest : public kxruntest::KXRunTest {
protected:
    // The files mapped into kx whose path holds `part`.
    std::set<std::string> mappedFiles(const std::string& part) const {
        std::set<std::string> files;
        std::ifstream maps("/proc/" + std::to_string(kxPid()) + "/maps");
        for (std::string line; std::getline(maps, line);) {
            const auto slash = line.find('/');
            if (slash != std::string::npos && line.find(part, slash) != std::string::npos)
                files.insert(line.substr(slash));
        }
        return files;
    }
    std::set<std::string> fonts() const {
        std::set<std::string> found;
        for (const std::string& file : mappedFiles("/fonts/"))
            if (file.find("fontconfig") == std::string::npos) found.insert(file);
        return found;
    }

    // kx's resident memory in KiB; 0 when it cannot be read.
    std::size_t residentKiB() const {
        std::ifstream status("/proc/" + std::to_string(kxPid()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
        return 0;
    }

    // Waits until the resident memory has made no new high for five
    // seconds: the sign-in's work is done.
    void settle() {
        std::size_t high = residentKiB();
        auto since = std::chrono::steady_clock::now();
        ASSERT_TRUE(waitFor(
            [&] {
                const std::size_t now = residentKiB();
                if (now > high) {
                    high = now;
                    since = std::chrono::steady_clock::now();
                }
                return std::chrono::steady_clock::now() - since >= 5s;
            },
            90s));
    }

    static std::string listed(const std::set<std::string>& files) {
        std::string text;
        for (const std::string& file : files) text += "\n  " + file;
        return text;
    }
};

TEST_F(DemoMemoryRunTest, SignInLoadsNoImagePluginAndNoFontOfTextsNotShown) {
    settle();
    if (HasFatalFailure()) return;
    captureScreen("signed-in");
    const std::size_t signedIn = residentKiB();
    EXPECT_EQ(mappedFiles("/imageformats/"), std::set<std::string>())
        << "image-format plugins loaded with only PNG pictures on screen";
    if (QVersionNumber::fromString(QLatin1String(qVersion())) < QVersionNumber(6, 5)) {
        EXPECT_EQ(mappedFiles("/networkinformation/"), std::set<std::string>())
            << "network backends loaded with no NetworkManager to ask";
    }
    const std::set<std::string> atSignIn = fonts();
    EXPECT_FALSE(atSignIn.empty()) << "no font mapped: the screen shows text";

    // Search as you type: the popup lists colleagues with Chinese names
    // and their head pictures.
    activateMainWindow();
    ASSERT_TRUE(clickControl(kSearchField, "text"));
    ASSERT_TRUE(type("zh"));
    std::set<std::string> added;
    const bool nameFontLoaded = waitFor(
        [&] {
            added.clear();
            for (const std::string& font : fonts())
                if (!atSignIn.count(font)) added.insert(font);
            return !added.empty();
        },
        30s);
    captureScreen("search");
    // The font the names need came with them: nothing had measured them
    // while they were hidden.
    EXPECT_TRUE(nameFontLoaded) << "no font loaded for the names the popup shows; at sign-in:" << listed(atSignIn);
    EXPECT_EQ(mappedFiles("/imageformats/"), std::set<std::string>())
        << "image-format plugins loaded for the popup's PNG head pictures";

    std::cout << "kx resident: " << signedIn / 1024 << " MiB signed in, " << residentKiB() / 1024
              << " MiB with the search popup; fonts at sign-in:" << listed(atSignIn)
              << "\nfonts the popup added:" << listed(added) << std::endl;
}

}  // namespace
