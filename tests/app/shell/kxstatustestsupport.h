#pragma once
// The application delegate for the status menu's tests (the controller, the
// menu widgets, the tray icon): private user defaults and service centre in
// a temporary home, and a main window whose presence handlers record the
// call and the presence asked of the core, and set the current kind as the
// real window does, so the check marks are set a second time.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/common/kxshellmainwindow.h"
#include "app/shell/kxappdelegate.h"
#include "app/storage/services/kxservicecenter.h"
#include "platform/userdefaults.h"
#include "tests/support/temphome.h"

namespace kxshelltest {

class StatusTestMainWindow : public KXShellMainWindow {
public:
    KXServiceCenter* center = nullptr;
    bool loaded = true;
    std::vector<std::string> calls;
    std::vector<std::uint64_t> presenceRequests;

    void showWindow() override { calls.push_back("showWindow"); }
    void setSignedInName(const std::string&) override {}
    bool isWindowLoaded() const override { return loaded; }
    void onUserOnline() override { choose("onUserOnline", 1); }
    void onUserBusy() override { choose("onUserBusy", 4); }
    void onUserAway() override { choose("onUserAway", 5); }
    void onUserHide() override { choose("onUserHide", 255); }
    void onUserLogOut() override { choose("onUserLogOut", 6); }
    void openSelfMail() override { calls.push_back("openSelfMail"); }

private:
    void choose(const std::string& call, std::uint64_t kind) {
        calls.push_back(call);
        presenceRequests.push_back(kind);
        center->setCurrentkind(kind);
    }
};

// `env` brings what a test adds (alerts, window services, quitting); the
// defaults, the service centre and the main window maker are filled in.
class StatusTestDelegate {
public:
    explicit StatusTestDelegate(const std::string& folderStem, KXAppDelegate::Environment env = {}) : home(folderStem) {
        defaults = std::make_unique<platform::UserDefaults>(home.root() + "/config/kx.plist");
        center = std::make_unique<KXServiceCenter>(*defaults);
        env.defaults = defaults.get();
        env.serviceCenter = center.get();
        env.makeMainWindow = [this] {
            auto window = std::make_unique<StatusTestMainWindow>();
            window->center = center.get();
            mainWindow = window.get();
            return window;
        };
        delegate = std::make_unique<KXAppDelegate>(env);
    }

    TempHomeFolder home;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<KXServiceCenter> center;
    StatusTestMainWindow* mainWindow = nullptr;
    std::unique_ptr<KXAppDelegate> delegate;
};

}  // namespace kxshelltest
