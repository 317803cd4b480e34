// The desktop's default programs through xdg-open: what it is given, how its
// exit status becomes the answer, one that waits for its program, and a
// desktop without xdg-open. Stand-in xdg-open scripts on a PATH of the
// test's own.
#include "app/shell/widgets/kxdesktoplauncher.h"

#include <sys/stat.h>

#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temphome.h"

namespace {

using namespace std::chrono_literals;

// PATH (and the browser variables Qt reads) replaced for the test's time.
class KXDesktopLauncherPath {
public:
    explicit KXDesktopLauncherPath(const std::string& path) {
        for (const char* name : {"PATH", "BROWSER", "DEFAULT_BROWSER"}) {
            const char* value = std::getenv(name);
            m_saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
            ::unsetenv(name);
        }
        ::setenv("PATH", path.c_str(), 1);
    }
    ~KXDesktopLauncherPath() {
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

class KXDesktopLauncherTest : public ::testing::Test {
protected:
    // An xdg-open that records its argument count and arguments, runs
    // `then` and ends with `status`.
    void writeOpener(int status, const std::string& then = {}) {
        const std::string script = m_bin + "/xdg-open";
        std::ofstream out(script, std::ios::trunc);
        out << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" << m_record << "'\n"
            << then << "\nexit " << status << "\n";
        out.close();
        ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    }
    // The launcher's answer, once it came (the event loop runs meanwhile).
    std::optional<bool> launch(KXDesktopProgramLauncher& launcher, const std::string& target, bool file) {
        std::optional<bool> answer;
        auto done = [&answer](bool opened) { answer = opened; };
        if (file)
            launcher.launchFile(target, done);
        else
            launcher.launchUrl(target, done);
        if (!QTest::qWaitFor([&] { return answer.has_value(); }, 10000)) return std::nullopt;
        return answer;
    }
    std::string recorded() const { return readWholeFile(m_record); }

    TempFolder m_folder{"kx-launcher"};
    std::string m_bin = m_folder.path() + "/bin";
    std::string m_record = m_folder.path() + "/opened.txt";
};

}  // namespace

TEST_F(KXDesktopLauncherTest, XdgOpenGetsTheTargetAsOneArgumentAndItsExitStatusIsTheAnswer) {
    ASSERT_EQ(::mkdir(m_bin.c_str(), 0700), 0);
    KXDesktopLauncherPath path(m_bin + ":/usr/bin:/bin");
    KXDesktopProgramLauncher launcher;
    // Passed as it stands: no shell reads it.
    const std::string page = "http://127.0.0.1:8080/sso/app?name=a b&user=$HOME&x='\"`id`";
    const std::string picture = m_folder.path() + "/a picture; rm -rf.png";

    writeOpener(0);
    EXPECT_EQ(launch(launcher, page, false), std::optional<bool>(true));
    EXPECT_EQ(launch(launcher, picture, true), std::optional<bool>(true));
    EXPECT_EQ(recorded(), "1\n" + page + "\n1\n" + picture + "\n");

    // xdg-open's failures (no handler, the action failed).
    for (int status : {1, 3, 4}) {
        SCOPED_TRACE(status);
        writeOpener(status);
        EXPECT_EQ(launch(launcher, page, false), std::optional<bool>(false));
    }
}

TEST_F(KXDesktopLauncherTest, AnXdgOpenThatWaitsForItsProgramCountsAsOpenedOnceItHasRunAWhile) {
    ASSERT_EQ(::mkdir(m_bin.c_str(), 0700), 0);
    KXDesktopLauncherPath path(m_bin + ":/usr/bin:/bin");
    KXDesktopProgramLauncher launcher(200ms);
    // The browser it started ends a second later, with a failure of its own.
    const std::string ended = m_folder.path() + "/ended";
    writeOpener(1, "sleep 1; touch '" + ended + "'");
    EXPECT_EQ(launch(launcher, "http://127.0.0.1/page", false), std::optional<bool>(true));
    // It runs to its end (reaped by the launcher), and nothing is answered
    // twice.
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(ended); }, 10000));
    QTest::qWait(300);
}

TEST_F(KXDesktopLauncherTest, WithoutXdgOpenOrABrowserNothingOpens) {
    ASSERT_EQ(::mkdir(m_bin.c_str(), 0700), 0);
    KXDesktopLauncherPath path(m_bin);
    KXDesktopProgramLauncher launcher;
    EXPECT_EQ(launch(launcher, "http://127.0.0.1/page", false), std::optional<bool>(false));
    EXPECT_EQ(launch(launcher, m_folder.path() + "/picture.png", true), std::optional<bool>(false));
}
