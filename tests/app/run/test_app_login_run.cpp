// kx itself, offscreen, in private folders against the fake service: a saved
// auto-login account signs in by itself at start, but not right after a
// switch of account; SIGTERM writes the defaults and ends with 0.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/storage/kxuserstorage.h"
#include "app/storage/services/kxuserdbservice.h"
#include "platform/userdefaults.h"
#include "tests/app/run/kxruntestsupport.h"
#include "tests/app/storage/storagetestsupport.h"
#include "tests/support/fakeservice.h"
#include "tests/support/peerprocess.h"
#include "tests/support/temphome.h"

namespace {

using namespace std::chrono_literals;
using kxtest::PeerProcess;

class AppLoginRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.start());
        ASSERT_TRUE(service.controlOk(R"({"cmd": "add_account", "user": "alice", "password": "alicepw1"})"));
        const std::string runtime = home.root() + "/run";
        ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
        home.setVariable("XDG_RUNTIME_DIR", runtime);
    }

    // The account list kx reads, with alice remembered for auto-login.
    void rememberAlice() {
        auto storage = KXUserStorage::openInFolder(home.bundleFolder() + "/cache");
        ASSERT_TRUE(storage);
        KXUserDBService accounts(storage.get());
        ASSERT_TRUE(accounts.addUserWithJID("alice", std::string("alicepw1"), 1, true));
        ASSERT_EQ(accounts.getAccountList().size(), 1u);
    }

    bool start(PeerProcess& kx) {
        PeerProcess::Launch launch;
        launch.argv = {KX_PROGRAM, "--server", "127.0.0.1:" + std::to_string(service.xmppPort())};
        launch.environment = {{"QT_QPA_PLATFORM", "offscreen"}};
        launch.outputFile = home.root() + "/kx.log";
        return kx.start(launch);
    }

    bool aliceSignedIn() {
        const std::string reply = service.control(R"({"cmd": "sessions"})");
        return reply.find("\"alice\"") != std::string::npos;
    }
    bool waitForAlice(std::chrono::milliseconds timeout) {
        return kxruntest::waitFor([&] { return aliceSignedIn(); }, timeout, 100ms);
    }
    bool defaultsSay(const std::string& key) {
        return platform::UserDefaults(platform::UserDefaults::defaultPath()).boolForKey(key);
    }
    std::string log() const { return readWholeFile(home.root() + "/kx.log"); }

    TempHomeFolder home{"kx-login-run"};
    kxtest::FakeService service;
};

TEST_F(AppLoginRunTest, ARememberedAccountSignsInByItselfAndSigtermSavesAndExits) {
    rememberAlice();
    PeerProcess kx;
    ASSERT_TRUE(start(kx)) << kx.error();
    EXPECT_TRUE(waitForAlice(30s)) << log();
    const auto status = kx.stop(5s);
    ASSERT_TRUE(status);
    EXPECT_EQ(PeerProcess::exitCode(*status), 0) << log();
    // The server option given on the command line was written on the way out.
    platform::UserDefaults saved(platform::UserDefaults::defaultPath());
    EXPECT_EQ(saved.stringForKey("server"), std::string("127.0.0.1"));
    EXPECT_EQ(saved.integerForKey("port"), service.xmppPort());
}

TEST_F(AppLoginRunTest, AfterASwitchOfAccountNothingSignsInByItself) {
    rememberAlice();
    {
        platform::UserDefaults defaults(platform::UserDefaults::defaultPath());
        defaults.setBool(true, "switchAccount");
        ASSERT_TRUE(defaults.synchronize());
    }
    PeerProcess kx;
    ASSERT_TRUE(start(kx)) << kx.error();
    // The login window takes the switch out of the defaults as it reads the
    // account list; an automatic sign-in would be asked for from then on.
    ASSERT_TRUE(kxruntest::waitFor([&] { return !defaultsSay("switchAccount"); }, 30s))
        << "kx never read its account list: " << log();
    // No sign-in comes: an absence, looked for over three seconds (the
    // automatic sign-in starts half a second after the list is read).
    EXPECT_FALSE(waitForAlice(3s)) << log();
    EXPECT_TRUE(kx.alive());
    const auto status = kx.stop(5s);
    ASSERT_TRUE(status);
    EXPECT_EQ(PeerProcess::exitCode(*status), 0) << log();
    EXPECT_FALSE(platform::UserDefaults(platform::UserDefaults::defaultPath()).boolForKey("switchAccount"))
        << "the switch counts for one start only";
}

TEST_F(AppLoginRunTest, GarbageDefaultsAndAccountStoreStillStartAndStop) {
    const std::string garbage("\x00\xff\xfe<plist>\x01SQLite\x7f", 18);
    const std::string defaultsPath = platform::UserDefaults::defaultPath();
    const std::string accountsPath = home.bundleFolder() + "/cache/KXUser.sqlite";
    std::filesystem::create_directories(std::filesystem::path(defaultsPath).parent_path());
    std::filesystem::create_directories(std::filesystem::path(accountsPath).parent_path());
    writeWholeFile(defaultsPath, garbage);
    writeWholeFile(accountsPath, garbage);
    PeerProcess kx;
    ASSERT_TRUE(start(kx)) << kx.error();
    // Through its start: the account store set aside, the login window
    // shown, and then the first look at the network.
    EXPECT_TRUE(kxruntest::waitFor(
        [&] {
            const std::string said = log();
            return said.find("KXUser.sqlite set aside as") != std::string::npos &&
                   said.find("update network is reachable") != std::string::npos;
        },
        30s))
        << log();
    EXPECT_TRUE(kx.alive()) << log();
    EXPECT_FALSE(aliceSignedIn());
    const auto status = kx.stop(5s);
    ASSERT_TRUE(status);
    EXPECT_EQ(PeerProcess::exitCode(*status), 0) << log();
    EXPECT_EQ(readWholeFile(defaultsPath + ".unreadable"), garbage);
    EXPECT_NE(log().find("unreadable"), std::string::npos) << log();
    // The account store, no database at all, was set aside for a new one.
    const auto kept = storagetest::setAsideFiles(home.bundleFolder() + "/cache", "KXUser.sqlite", "damaged");
    ASSERT_EQ(kept.size(), 1u) << log();
    EXPECT_EQ(readWholeFile(kept[0]), garbage);
    EXPECT_NE(log().find("KXUser.sqlite set aside as"), std::string::npos) << log();
    EXPECT_EQ(platform::UserDefaults(defaultsPath).integerForKey("port"), service.xmppPort());
}

}  // namespace
