// The applications tab on the real core against the fake service: the list
// the service answers after login reaches the tab through the application
// delegate, and opening a tile sends the service the sign-on request of that
// application (by id) or of the configured net disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/main/kxapplistcontroller.h"
#include "app/shell/kxappdelegate.h"
#include "core/bridge/imxmppdelegatecenter.h"
#include "core/model/saasappnode.h"
#include "tests/app/shell/kxrealcoretestsupport.h"

namespace {

class KXAppListRealCoreView : public KXAppListView {
public:
    void reloadGrid(KXAppGroup group) override { reloads.push_back(group); }
    void clearSelection(KXAppGroup) override {}
    void refreshIcon(KXAppGroup, std::size_t) override {}
    void setExpandItemsAndReload(const std::vector<int>&) override {}
    std::vector<KXAppGroup> reloads;
};

class KXAppListRealCoreTest : public kxshelltest::RealCoreShellFixture {
protected:
    KXAppListRealCoreTest() : RealCoreShellFixture("kx-applist-realcore") {}

    void SetUp() override {
        RealCoreShellFixture::SetUp();
        if (HasFatalFailure()) return;
        KXAppDelegate::Environment env;
        env.defaults = defaults.get();
        env.serviceCenter = center.get();
        delegate = std::make_unique<KXAppDelegate>(env);
        delegate->installProtocolsDelegate();
        // Connection events stay with the fixture's recorder.
        imXmppDelegateCenter::instance()->setDiconnDelegate(events);
        imXmppDelegateCenter::instance()->setReconnDelegate(events);
        KXAppListController::Environment listEnv;
        listEnv.serviceCenter = center.get();
        controller = std::make_unique<KXAppListController>(listEnv);
    }
    void TearDown() override {
        controller.reset();
        if (delegate) delegate->uninstallProtocolsDelegate();
        delegate.reset();
        RealCoreShellFixture::TearDown();
    }
    std::size_t logged(const std::string& text) {
        const auto log = fakeint::serviceLog(service(), "alice");
        return std::size_t(
            std::count_if(log.begin(), log.end(), [&](const std::string& xml) { return xml.find(text) != xml.npos; }));
    }
    void openAt(KXAppGroup group, std::size_t index) {
        controller->selectionDidChange(group, {index});
        deliver();
        controller->doubleClick();
    }

    std::unique_ptr<KXAppDelegate> delegate;
    std::unique_ptr<KXAppListController> controller;
    KXAppListRealCoreView view;
};

TEST_F(KXAppListRealCoreTest, TheServicesListShowsAndTilesOpenThroughTheCore) {
    control(R"({"cmd": "queries", "apps": [{"show": "1", "name": "Wiki", "appid": "abc", "domain": "corp.com",)"
            R"( "appurl": "http://w/", "sessurl": "http://w/s"}],)"
            R"( "config": [{"apptype": "ZIR", "appurl": "http://zir/p"}], "never": ["netvelaim:session:para"]})");
    // Shown before the core has answered: only the built-in entry.
    controller->attachView(&view);
    ASSERT_TRUE(controller->list(KXAppGroup::Enterprise).empty());

    ASSERT_TRUE(loginAndWait("alice", "alicepw1"));
    ASSERT_TRUE(tickUntil([&] { return !controller->list(KXAppGroup::Enterprise).empty(); }));
    EXPECT_EQ(controller->list(KXAppGroup::Enterprise).front()->appid(), std::optional<std::string>("abc"));
    EXPECT_NE(std::find(view.reloads.begin(), view.reloads.end(), KXAppGroup::Enterprise), view.reloads.end());

    openAt(KXAppGroup::Enterprise, 0);
    EXPECT_TRUE(tickUntil([&] { return logged("<appid>abc</appid>") == 1; }));
    EXPECT_TRUE(logged("<Param>http://w/</Param>"));  // mode 1: the application's own page

    openAt(KXAppGroup::Cloud, 0);
    EXPECT_TRUE(tickUntil([&] { return logged("<AppType type='ZIR'>ZIR</AppType>") == 1; }));
    EXPECT_EQ(logged("<appid>abc</appid>"), 1u);
}

}  // namespace
