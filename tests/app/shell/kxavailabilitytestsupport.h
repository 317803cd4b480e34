#pragma once
// Fakes for the application delegate's availability and automatic status:
// a core that records what it is asked (and lets a test play its answers)
// and a main window that records the delegate's calls. Neither completes a
// reconnection by itself. KXAvailabilityFixture puts a delegate on them.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/common/kxshellmainwindow.h"
#include "app/shell/kxappavailabilitycore.h"
#include "app/shell/kxappdelegate.h"
#include "app/storage/services/kxservicecenter.h"
#include "kxlogintestsupport.h"
#include "platform/testmainloop.h"
#include "platform/userdefaults.h"
#include "tests/support/temphome.h"

namespace kxshelltest {

class FakeAvailabilityCore : public KXAppAvailabilityCore {
public:
    // "reconnect", "logoutQuietly", "logoutQuietlyThenReconnect",
    // "checkForUpdate:<domain>", in order.
    std::vector<std::string> calls;
    // Called after each call is recorded (the core's answers).
    std::function<void(const std::string& call)> onCall;
    bool loggedIn = true;
    bool loginUser = true;
    std::int32_t wanted = 1;
    std::int32_t own = 1;

    void reconnect() override { record("reconnect"); }
    void logoutQuietly() override { record("logoutQuietly"); }
    void logoutQuietlyThenReconnect() override { record("logoutQuietlyThenReconnect"); }
    bool isLoggedIn() const override { return loggedIn; }
    bool isLoginUser() const override { return loginUser; }
    std::int32_t wantsPresence() const override { return wanted; }
    std::int32_t ownPresence() const override { return own; }
    void checkForUpdate(const std::string& domain) override { record("checkForUpdate:" + domain); }
    // The stream's end, recorded as "endStream": done at once, or kept in
    // streamEndDone for the test to run when holdStreamEnd is set.
    bool holdStreamEnd = false;
    std::function<void()> streamEndDone;
    void endStream(std::function<void()> done) override {
        record("endStream");
        if (holdStreamEnd)
            streamEndDone = std::move(done);
        else
            done();
    }
    // Presence requests, apart from the connection calls above.
    std::vector<std::int32_t> presences;
    // When set, a presence asked for becomes the one held (own), as the
    // core holds it.
    bool holdsWhatItIsAsked = false;
    void changePresence(std::int32_t presence) override {
        presences.push_back(presence);
        if (holdsWhatItIsAsked) own = presence;
    }

    std::size_t count(const std::string& call) const {
        std::size_t n = 0;
        for (const auto& c : calls) n += c == call;
        return n;
    }

private:
    void record(const std::string& call) {
        calls.push_back(call);
        if (onCall) onCall(call);
    }
};

// Records "onReconnect", "startStatusBtnAnimation", "stopStatusBtnAnimation",
// and the presence changes ("doUserOffline", "onUserOnline", "doUserAway",
// ..., "onUserLogOut") into a log the test keeps.
class FakeAvailabilityMainWindow : public KXShellMainWindow {
public:
    std::vector<std::string>* log;
    std::function<void()> onReconnectCalled;
    explicit FakeAvailabilityMainWindow(std::vector<std::string>* calls) : log(calls) {}
    void showWindow() override {}
    void setSignedInName(const std::string&) override {}
    void onReconnect() override {
        log->push_back("onReconnect");
        if (onReconnectCalled) onReconnectCalled();
    }
    void startStatusBtnAnimation() override { log->push_back("startStatusBtnAnimation"); }
    void stopStatusBtnAnimation() override { log->push_back("stopStatusBtnAnimation"); }
    void doUserOffline() override { log->push_back("doUserOffline"); }
    void onUserOnline() override { log->push_back("onUserOnline"); }
    void doUserAway() override { log->push_back("doUserAway"); }
    void doUserBusy() override { log->push_back("doUserBusy"); }
    void doUserHide() override { log->push_back("doUserHide"); }
    void onUserLogOut() override { log->push_back("onUserLogOut"); }
};

// The delegate on the fakes, in virtual time, with the host reachable while
// `reachable` holds and its automatic presence requests in `requests`.
class KXAvailabilityFixture : public ::testing::Test {
protected:
    explicit KXAvailabilityFixture(const char* folderName) : home(folderName) {}

    void SetUp() override {
        core = FakeAvailabilityCore{};
        reachable = true;
        defaults = std::make_unique<platform::UserDefaults>(home.root() + "/config/kx.plist");
        center = std::make_unique<KXServiceCenter>(*defaults);
        KXAppDelegate::Environment env;
        env.defaults = defaults.get();
        env.serviceCenter = center.get();
        env.alerts = &alerts;
        env.availabilityCore = &core;
        env.makeMainWindow = [this] {
            auto made = std::make_unique<FakeAvailabilityMainWindow>(&window);
            made->onReconnectCalled = [this] {
                if (onReconnect) onReconnect();
            };
            return made;
        };
        delegate = std::make_unique<KXAppDelegate>(env);
        delegate->setHostReachability([this] { return reachable; });
        delegate->setPresenceRequestHandler([this](std::int32_t kind) { requests.push_back(kind); });
    }
    void TearDown() override { delegate.reset(); }

    // Signed in, the main window made; what that asked for is forgotten.
    void signIn() {
        center->setCurrentLoginUserName("alice@example.org");
        delegate->onLoginOk();
        loop.runPending();
        requests.clear();
        core.presences.clear();
        window.clear();
    }

    TempHomeFolder home;
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<KXServiceCenter> center;
    FakeAlerts alerts;
    FakeAvailabilityCore core;
    std::vector<std::string> window;
    std::function<void()> onReconnect;
    std::vector<std::int32_t> requests;
    bool reachable = true;
    std::unique_ptr<KXAppDelegate> delegate;
};

}  // namespace kxshelltest
