// The applications tab's decisions with a fake outline and a fake core: the
// height of a grid row in any width (also before layout), the one selection
// across both groups, lists that arrive after the tab was first shown, which
// core call opens which application, and which tile an arriving icon
// refreshes.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/common/kxtext.h"
#include "app/main/kxapplistcontroller.h"
#include "app/main/kxmainnotices.h"
#include "app/shell/kxappdelegate.h"
#include "app/storage/services/kxheadimagehelper.h"
#include "app/storage/services/kxservicecenter.h"
#include "core/model/saasappnode.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/testmainloop.h"
#include "platform/userdefaults.h"
#include "tests/app/main/kxapplisttestsupport.h"
#include "tests/support/temphome.h"

namespace {

using namespace std::chrono_literals;

struct KXAppListFakeCall {
    std::string what;
    int group = -1;
    std::size_t index = 0;
    std::vector<int> rows;
};

class KXAppListFakeView : public KXAppListView {
public:
    explicit KXAppListFakeView(KXAppListController*& controller) : m_controller(controller) {}
    void reloadGrid(KXAppGroup group) override { calls.push_back({"reload", int(group), 0, {}}); }
    void clearSelection(KXAppGroup group) override {
        calls.push_back({"clear", int(group), 0, {}});
        // A grid reports its emptied selection back, as the widget does.
        if (m_controller) m_controller->selectionDidChange(group, {});
    }
    void refreshIcon(KXAppGroup group, std::size_t index) override { calls.push_back({"icon", int(group), index, {}}); }
    void setExpandItemsAndReload(const std::vector<int>& rows) override { calls.push_back({"expand", -1, 0, rows}); }

    std::vector<std::string> what() const {
        std::vector<std::string> result;
        for (const auto& call : calls) result.push_back(call.what + ":" + std::to_string(call.group));
        return result;
    }
    std::vector<KXAppListFakeCall> calls;

private:
    KXAppListController*& m_controller;
};

std::vector<std::string> kxAppListTestIds(const std::vector<std::shared_ptr<SAASAppNode>>& list) {
    std::vector<std::string> ids;
    for (const auto& node : list) ids.push_back(node->appid().value_or("<none>"));
    return ids;
}

class KXAppListControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults = std::make_unique<platform::UserDefaults>(home.root() + "/config/kx.plist");
        center = std::make_unique<KXServiceCenter>(*defaults);
        token = platform::observe<KXAppSelectionDidChange>(
            platform::NotificationCenter::defaultCenter(),
            [this](const KXAppSelectionDidChange& notice) { selections.push_back(notice.app); });
    }
    void TearDown() override {
        platform::NotificationCenter::defaultCenter().removeObserver(token);
        controller.reset();
        raw = nullptr;
    }
    void make() {
        KXAppListController::Environment env;
        env.serviceCenter = center.get();
        env.opener = &opener;
        controller = std::make_unique<KXAppListController>(env);
        raw = controller.get();
    }
    void makeAttached() {
        make();
        controller->attachView(&view);
        loop.runPending();
    }

    TempHomeFolder home{"kx-applist"};
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<KXServiceCenter> center;
    kxapplisttest::FakeOpener opener;
    KXAppListController* raw = nullptr;
    KXAppListFakeView view{raw};
    std::unique_ptr<KXAppListController> controller;
    std::vector<std::shared_ptr<SAASAppNode>> selections;
    platform::NotificationCenter::ObserverToken token = 0;
};

TEST_F(KXAppListControllerTest, GridRowHeightIsWholeLinesOfTilesInAnyWidth) {
    make();
    controller->setTileSize(80, 84);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::int64_t count;
        double cell, view;
        double lines;
    };
    const Case cases[] = {
        {"empty list", 0, 80, 240, 1},
        {"negative count", -3, 80, 240, 1},
        {"one tile", 1, 80, 240, 1},
        {"exact fit of three", 3, 80, 240, 1},
        {"fourth tile wraps", 4, 80, 240, 2},
        {"seven in three-tile lines", 7, 80, 240, 3},
        {"just short of three", 7, 80, 239.9, 4},
        {"exact fit of one", 2, 80, 80, 2},
        {"width 0 before layout", 3, 80, 0, 3},
        {"narrower than a tile", 5, 80, 50, 5},
        {"negative width", 2, 80, -10, 2},
        {"width not a number", 2, 80, nan, 2},
        {"infinite width", 9, 80, inf, 1},
        {"cell width 0", 5, 0, 240, 1},
        {"negative cell width", 5, -80, 240, 1},
        {"cell width not a number", 5, nan, 240, 1},
        {"fractional exact fit", 4, 12.5, 50, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DOUBLE_EQ(controller->needHeight(c.count, c.cell, c.view), 84.0 * c.lines);
    }
    // A very long list in a narrow view is computed, not walked.
    const auto many = std::numeric_limits<std::int64_t>::max();
    EXPECT_DOUBLE_EQ(controller->needHeight(many, 80, 0), 84.0 * double(many));

    center->applist = {kxapplisttest::node("a", "A", "d"), kxapplisttest::node("b", "B", "d")};
    controller->attachView(&view);
    EXPECT_DOUBLE_EQ(controller->heightOfList(KXAppGroup::Enterprise, 100), 168.0);
    EXPECT_DOUBLE_EQ(controller->heightOfList(KXAppGroup::Cloud, 100), 84.0);  // the built-in entry
}

TEST_F(KXAppListControllerTest, FirstShowReadsBothListsAndOpensTheCloudGroupLater) {
    center->appVelalist = {kxapplisttest::node("v1", "Vela", "vela.com")};
    center->applist = {kxapplisttest::node("e1", "Mail", "corp.com"), kxapplisttest::node("e2", "Wiki", "corp.com")};
    make();
    EXPECT_TRUE(controller->list(KXAppGroup::Cloud).empty());  // nothing read before the outline asks

    controller->attachView(&view);
    EXPECT_EQ(view.what(), (std::vector<std::string>{"reload:0", "reload:1"}));
    EXPECT_EQ(kxAppListTestIds(controller->list(KXAppGroup::Cloud)), (std::vector<std::string>{"5#local", "v1"}));
    EXPECT_EQ(controller->list(KXAppGroup::Cloud).front()->name(), std::optional<std::string>("企业网盘"));
    EXPECT_EQ(kxAppListTestIds(controller->list(KXAppGroup::Enterprise)), (std::vector<std::string>{"e1", "e2"}));
    EXPECT_EQ(KXAppListController::titles(), (std::vector<std::string>{kxText("Cloud App"), kxText("Enterprise App")}));

    loop.advance(99ms);
    EXPECT_EQ(view.calls.size(), 2u);
    loop.advance(1ms);
    ASSERT_EQ(view.calls.size(), 3u);
    EXPECT_EQ(view.calls.back().what, "expand");
    EXPECT_EQ(view.calls.back().rows, std::vector<int>{0});

    // The same outline again: nothing. An outline made anew shows the
    // lists read before (the service centre's are not read again) and
    // opens the Cloud group; one detached before its turn is left alone.
    controller->attachView(&view);
    loop.advance(200ms);
    EXPECT_EQ(view.calls.size(), 3u);
    center->applist.clear();
    KXAppListController* none = nullptr;
    KXAppListFakeView second{none};
    controller->attachView(&second);
    loop.advance(100ms);
    EXPECT_EQ(second.what(), (std::vector<std::string>{"reload:0", "reload:1", "expand:-1"}));
    EXPECT_EQ(controller->list(KXAppGroup::Enterprise).size(), 2u);
    controller->attachView(&view);
    controller->attachView(nullptr);
    loop.advance(100ms);
    EXPECT_EQ(view.calls.size(), 5u);  // two reloads, no opening
}

TEST_F(KXAppListControllerTest, ListsReportedLaterReachTheirGrids) {
    KXAppDelegate::Environment env;
    env.defaults = defaults.get();
    env.serviceCenter = center.get();
    KXAppDelegate delegate(env);
    makeAttached();
    ASSERT_EQ(kxAppListTestIds(controller->list(KXAppGroup::Cloud)), std::vector<std::string>{"5#local"});
    ASSERT_TRUE(controller->list(KXAppGroup::Enterprise).empty());
    view.calls.clear();

    // The core's answer comes after the tab was shown, and again after a
    // reconnection.
    delegate.OnAppList({kxapplisttest::node("e1", "Mail", "corp.com")});
    delegate.OnVelaAppList(
        {kxapplisttest::node("v1", "Vela", "vela.com"), kxapplisttest::node("v2", "Disk", "vela.com")});
    EXPECT_EQ(view.what(), (std::vector<std::string>{"reload:1", "reload:0"}));
    EXPECT_EQ(kxAppListTestIds(controller->list(KXAppGroup::Enterprise)), std::vector<std::string>{"e1"});
    EXPECT_EQ(kxAppListTestIds(controller->list(KXAppGroup::Cloud)), (std::vector<std::string>{"5#local", "v1", "v2"}));

    delegate.OnAppList({});
    EXPECT_TRUE(controller->list(KXAppGroup::Enterprise).empty());
    EXPECT_EQ(view.calls.size(), 3u);

    // Before the tab is shown the lists are kept, and read when it is.
    controller.reset();
    make();
    delegate.OnAppList({kxapplisttest::node("e9", "Late", "corp.com")});
    controller->attachView(&view);
    EXPECT_EQ(kxAppListTestIds(controller->list(KXAppGroup::Enterprise)), std::vector<std::string>{"e9"});
}

TEST_F(KXAppListControllerTest, OneSelectionAcrossBothGroups) {
    center->appVelalist = {kxapplisttest::node("v1", "Vela", "vela.com")};
    center->applist = {kxapplisttest::node("e1", "Mail", "corp.com"), kxapplisttest::node("e2", "Wiki", "corp.com")};
    makeAttached();
    view.calls.clear();

    controller->selectionDidChange(KXAppGroup::Cloud, {1});
    EXPECT_TRUE(selections.empty());  // one turn of the main loop later
    EXPECT_EQ(controller->selectedItem(), nullptr);
    loop.runPending();
    ASSERT_EQ(selections.size(), 1u);
    EXPECT_EQ(selections[0]->appid(), std::optional<std::string>("v1"));
    EXPECT_EQ(controller->selectedItem(), selections[0]);
    EXPECT_TRUE(view.calls.empty());  // the same grid: nothing to clear

    // The other group: the first grid is cleared, its empty selection
    // changes nothing, one notice with the new application.
    controller->selectionDidChange(KXAppGroup::Enterprise, {0, 1});
    loop.runPending();
    EXPECT_EQ(view.what(), std::vector<std::string>{"clear:0"});
    ASSERT_EQ(selections.size(), 2u);
    EXPECT_EQ(selections[1]->appid(), std::optional<std::string>("e2"));  // the last one
    EXPECT_EQ(controller->selectedGroup(), KXAppGroup::Enterprise);

    // Clicking beside the tiles, or an index past the list: nothing.
    controller->selectionDidChange(KXAppGroup::Enterprise, {});
    controller->selectionDidChange(KXAppGroup::Enterprise, {7});
    loop.runPending();
    EXPECT_EQ(selections.size(), 2u);
    EXPECT_EQ(controller->selectedItem()->appid(), std::optional<std::string>("e2"));
    controller->openApp();
    EXPECT_EQ(opener.opened, std::vector<std::string>{"saas:e2:1"});

    // A list replaced before the deferred turn: the application clicked.
    controller->selectionDidChange(KXAppGroup::Enterprise, {0});
    center->applist = {};
    platform::post(platform::NotificationCenter::defaultCenter(), KXAppListDidLoad{});
    loop.runPending();
    EXPECT_EQ(controller->selectedItem()->appid(), std::optional<std::string>("e1"));

    // A controller gone before its deferred turn leaves nothing behind.
    controller->selectionDidChange(KXAppGroup::Cloud, {0});
    controller.reset();
    raw = nullptr;
    loop.runPending();
    EXPECT_EQ(selections.size(), 3u);
}

TEST_F(KXAppListControllerTest, OpeningGoesToTheCoreByKind) {
    center->appVelalist = {kxapplisttest::node("v1", "Vela", "vela.com")};
    center->applist = {kxapplisttest::node("e1", "Mail", "corp.com"), kxapplisttest::node("e2", "Bare", std::nullopt),
                       kxapplisttest::node("e3", "Empty domain", std::string())};
    makeAttached();

    controller->openApp();
    controller->doubleClick();
    EXPECT_TRUE(opener.opened.empty());  // nothing selected

    struct Case {
        KXAppGroup group;
        std::size_t index;
        const char* opened;
    };
    const Case cases[] = {
        {KXAppGroup::Cloud, 0, "zir:0"},                                                 // the built-in net disk
        {KXAppGroup::Cloud, 1, "saas:v1:1"},                                             // a provider's application
        {KXAppGroup::Enterprise, 0, "saas:e1:1"}, {KXAppGroup::Enterprise, 1, "zir:0"},  // no domain
        {KXAppGroup::Enterprise, 2, "zir:0"},                                            // an empty domain
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opened);
        opener.opened.clear();
        controller->selectionDidChange(c.group, {c.index});
        loop.runPending();
        controller->doubleClick();
        EXPECT_EQ(opener.opened, std::vector<std::string>{c.opened});
    }
}

// A busy main thread can take both clicks of a double click before the turn
// that applies the first click's selection: the double click still opens the
// application clicked, with its selection announced once and in order.
TEST_F(KXAppListControllerTest, ADoubleClickBeforeItsSelectionsTurnOpensTheApplicationClicked) {
    center->appVelalist = {kxapplisttest::node("v1", "Vela", "vela.com")};
    center->applist = {kxapplisttest::node("e1", "Mail", "corp.com"), kxapplisttest::node("e2", "Bare", std::nullopt)};
    makeAttached();
    struct Case {
        const char* what;
        std::vector<std::pair<KXAppGroup, std::size_t>> before;   // applied on their turns
        std::vector<std::pair<KXAppGroup, std::size_t>> clicked;  // still waiting for theirs
        const char* opened;
        std::vector<std::string> announced;
    };
    const std::vector<Case> cases = {
        {"nothing selected before",
         {},
         {{KXAppGroup::Cloud, 0}},
         "zir:0",
         {std::string(KXAppListController::kLocalAppId)}},
        {"another application selected before",
         {{KXAppGroup::Enterprise, 0}},
         {{KXAppGroup::Enterprise, 1}},
         "zir:0",
         {"e1", "e2"}},
        {"two selections waiting, across the groups",
         {{KXAppGroup::Enterprise, 1}},
         {{KXAppGroup::Cloud, 1}, {KXAppGroup::Enterprise, 0}},
         "saas:e1:1",
         {"e2", "v1", "e1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make();
        controller->attachView(&view);
        loop.runPending();
        selections.clear();
        opener.opened.clear();
        for (const auto& [group, index] : c.before) controller->selectionDidChange(group, {index});
        loop.runPending();
        for (const auto& [group, index] : c.clicked) controller->selectionDidChange(group, {index});
        controller->doubleClick();
        EXPECT_EQ(opener.opened, std::vector<std::string>{c.opened});
        // The turns that come later find their selections applied already.
        loop.runPending();
        std::vector<std::string> announced;
        for (const auto& app : selections) announced.push_back(app->appid().value_or("<none>"));
        EXPECT_EQ(announced, c.announced);
        EXPECT_EQ(controller->selectedGroup(), c.clicked.back().first);
    }
}

TEST_F(KXAppListControllerTest, AnArrivingIconRefreshesTheFirstTileWithItsId) {
    center->appVelalist = {kxapplisttest::node("v1", "Vela", "vela.com"), kxapplisttest::node("both", "B", "vela.com")};
    center->applist = {kxapplisttest::node("e1", "Mail", "corp.com"), kxapplisttest::node("both", "B", "corp.com"),
                       kxapplisttest::node("bare", "Bare", std::nullopt)};
    makeAttached();
    view.calls.clear();

    auto announce = [](const std::string& id) {
        platform::post(platform::NotificationCenter::defaultCenter(), KXAppIconDidDownload{id});
    };
    announce("both");                                                             // in both lists: the Cloud tile only
    announce("e1");                                                               // only in the Enterprise list
    announce("bare");                                                             // no domain: no local icon
    announce("unknown");                                                          // nobody's
    announce("5#local");                                                          // the built-in entry has no domain
    platform::NotificationCenter::defaultCenter().post("appIconPicDidDownload");  // no id
    ASSERT_EQ(view.calls.size(), 2u);
    EXPECT_EQ(view.calls[0].what, "icon");
    EXPECT_EQ(view.calls[0].group, int(KXAppGroup::Cloud));
    EXPECT_EQ(view.calls[0].index, 2u);  // after the built-in entry
    EXPECT_EQ(view.calls[1].group, int(KXAppGroup::Enterprise));
    EXPECT_EQ(view.calls[1].index, 0u);

    // Tiles: the local icon for an application with a domain, the image of
    // its id otherwise.
    const auto local = KXAppListController::tileIcon(*controller->list(KXAppGroup::Cloud)[1]);
    EXPECT_TRUE(local.local);
    EXPECT_EQ(local.name, "v1");
    const auto builtIn = KXAppListController::tileIcon(*controller->list(KXAppGroup::Cloud)[0]);
    EXPECT_FALSE(builtIn.local);
    EXPECT_EQ(builtIn.name, "5#local");

    // A controller that is gone hears nothing.
    controller.reset();
    raw = nullptr;
    announce("e1");
    platform::post(platform::NotificationCenter::defaultCenter(), KXAppListDidLoad{});
    EXPECT_EQ(view.calls.size(), 2u);
}

}  // namespace
