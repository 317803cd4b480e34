#pragma once
// Fakes for the application delegate's availability and automatic status:
// a core that records what it is asked (and lets a test play its answers)
// and a main window that records the delegate's calls. Neither completes a
// reconnection by itself.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/shell/kxappavailabilitycore.h"
#include "app/shell/kxshellmainwindow.h"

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
// and "doUserOffline" into a log the test keeps.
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
};

}  // namespace kxshelltest
