// The applications tab offscreen: the outline opens the Cloud group on its
// own, tiles wrap with the width, a press selects one tile across both
// grids, a double click opens it, an arriving icon and a list reported late
// show, and rows listed in expandItems open again after a reload. A
// picture of the tab is saved in the test's temporary folder.
#include <QApplication>
#include <QLabel>
#include <QStandardItemModel>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/common/widgets/kxappimages.h"
#include "app/common/widgets/kxoutineview.h"
#include "app/main/kxapplistcontroller.h"
#include "app/main/kxmainnotices.h"
#include "app/main/widgets/kxapplistwidget.h"
#include "app/storage/services/kxheadimagehelper.h"
#include "app/storage/services/kxservicecenter.h"
#include "core/model/saasappnode.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/testmainloop.h"
#include "platform/userdefaults.h"
#include "tests/app/main/kxapplisttestsupport.h"
#include "tests/support/screenshot.h"
#include "tests/support/temphome.h"

namespace {

using namespace std::chrono_literals;

// Drives the applications tab through real mouse events, over a controller whose service center is
// filled by hand. Time and queued work move only when a test calls advance or runPending on the
// test main loop, which lets a test look at the state between a click and its effect. Icons come
// from a map the tests can change, and opened applications are noted by a fake opener. News of
// icons and lists arrives as posted notices. The last test leaves the tab aside and checks the
// outline view alone on a plain model.
QImage kxAppListWidgetSwatch(Qt::GlobalColor color) {
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

// Samples (20, 20), the middle of the 40 by 40 swatches. With no picture it returns an invalid
// colour, which equals none of the colours expected.
QColor kxAppListWidgetIconColor(KXAppItempPrototype* item) {
    const QPixmap shown = item->view()->imageView()->pixmap();
    return shown.isNull() ? QColor() : shown.toImage().pixelColor(20, 20);
}

// The tab with one Cloud application and four Enterprise ones, in a window that is really shown,
// since geometry and clicks depend on its layout.
class KXAppListWidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults = std::make_unique<platform::UserDefaults>(home.root() + "/config/kx.plist");
        center = std::make_unique<KXServiceCenter>(*defaults);
        // The lists are filled before the controller and the widget are made, so the tab starts
        // with them; later changes need a notice.
        center->appVelalist = {kxapplisttest::node("v1", "Vela Meet", "vela.com")};
        center->applist = {kxapplisttest::node("e1", "Mail", "corp.com"), kxapplisttest::node("e2", "Wiki", "corp.com"),
                           kxapplisttest::node("e3", "Expenses and travel", "corp.com"),
                           kxapplisttest::node("e4", "Calendar", "corp.com")};
        KXAppListController::Environment env;
        env.serviceCenter = center.get();
        env.opener = &opener;
        controller = std::make_unique<KXAppListController>(env);
        widget = std::make_unique<KXAppListWidget>(*controller);
        // Looks in the map at the time of the call, so an icon added during a test can be found.
        // An id without an entry gives a null image, and the tile then shows the default picture.
        widget->setIconLoader([this](const std::string& id) {
            const auto found = icons.find(id);
            return found == icons.end() ? QImage() : found->second;
        });
        widget->resize(260, 420);
        widget->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
    }
    // The widget is built on the controller, and the controller holds plain pointers to the center
    // and the opener, so they go in this order.
    void TearDown() override {
        widget.reset();
        controller.reset();
    }
    KXAppGridView* cloud() const { return widget->grid(KXAppGroup::Cloud); }
    KXAppGridView* enterprise() const { return widget->grid(KXAppGroup::Enterprise); }
    // A click takes effect on a later turn of the main loop, so the pending work is run before
    // returning. The index must name an existing tile.
    void press(KXAppGridView* grid, std::size_t index) {
        QTest::mouseClick(grid->itemAtIndex(index)->view(), Qt::LeftButton, {}, QPoint(10, 10));
        loop.runPending();
    }
    // A group's whole grid sits in a single outline row, so this is the height of the grid and not
    // of one tile.
    int rowHeight(KXAppGroup group) const { return widget->visualRect(widget->listIndex(group)).height(); }

    TempHomeFolder home{"kx-applist-widget"};
    platform::TestMainLoop loop;
    // Declared before the controller and the widget, so the test loop is in place while they are
    // built and until they are gone.
    platform::TestMainLoop::Scope scope{loop};
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<KXServiceCenter> center;
    kxapplisttest::FakeOpener opener;
    // Only e2, the second Enterprise tile, has an icon at the start.
    std::map<std::string, QImage> icons{{"e2", kxAppListWidgetSwatch(Qt::green)}};
    std::unique_ptr<KXAppListController> controller;
    std::unique_ptr<KXAppListWidget> widget;
};

TEST_F(KXAppListWidgetTest, CloudGroupOpensByItselfWithTheNetDiskFirst) {
    // Still closed right after the window is shown: the group opens from a timer, which the
    // advance below lets run out.
    EXPECT_FALSE(widget->isExpanded(widget->titleIndex(KXAppGroup::Cloud)));
    loop.advance(100ms);
    EXPECT_TRUE(widget->isExpanded(widget->titleIndex(KXAppGroup::Cloud)));
    EXPECT_FALSE(widget->isExpanded(widget->titleIndex(KXAppGroup::Enterprise)));
    EXPECT_EQ(widget->titleIndex(KXAppGroup::Cloud).data().toString().toStdString(),
              KXAppListController::titleOf(KXAppGroup::Cloud));

    // Two tiles from a list of one: the net disk is built in and stands before v1.
    ASSERT_EQ(cloud()->count(), 2u);
    auto* netDisk = cloud()->itemAtIndex(0);
    EXPECT_EQ(netDisk->view()->textField()->text(), QStringLiteral("企业网盘"));
    EXPECT_EQ(netDisk->view()->imageView()->pixmap().toImage(), KXAppImages::named("5#local").toImage());
    // No local icon yet: the default picture; one on file: that one.
    EXPECT_EQ(cloud()->itemAtIndex(1)->view()->imageView()->pixmap().toImage(),
              KXAppImages::named("app_default_small").toImage());
    EXPECT_EQ(kxAppListWidgetIconColor(enterprise()->itemAtIndex(1)), QColor(Qt::green));
    // Both tiles fit on one line, so the row is one tile high.
    EXPECT_EQ(rowHeight(KXAppGroup::Cloud), KXAppItempPrototype::tileSize().height());
}

TEST_F(KXAppListWidgetTest, TilesWrapWithTheWidthAndTheRowFollows) {
    loop.advance(100ms);
    widget->expand(widget->titleIndex(KXAppGroup::Enterprise));
    const QSize tile = KXAppItempPrototype::tileSize();
    const int perLine = widget->viewport()->width() / tile.width();
    ASSERT_GE(perLine, 2);
    // The four tiles divided by the number per line, rounded up: two a line give (4 + 1) / 2 = 2
    // lines, three give 6 / 3 = 2, four give 7 / 4 = 1.
    const int lines = (4 + perLine - 1) / perLine;
    EXPECT_EQ(rowHeight(KXAppGroup::Enterprise), lines * tile.height());
    // With at least two to a line, the second tile lies to the right of the first.
    EXPECT_EQ(enterprise()->itemAtIndex(1)->view()->geometry().topLeft(), QPoint(tile.width(), 0));

    // Narrower than a tile: a tile a line, and nothing hangs.
    widget->resize(40, 420);
    QApplication::processEvents();
    // 40 pixels hold no whole tile, so the plain division would give 0 per line; one per line is
    // the least, and the four tiles make four lines.
    EXPECT_EQ(rowHeight(KXAppGroup::Enterprise), 4 * tile.height());
    EXPECT_EQ(enterprise()->itemAtIndex(3)->view()->geometry().topLeft(), QPoint(0, 3 * tile.height()));
}

TEST_F(KXAppListWidgetTest, APressSelectsOneTileAcrossBothGridsAndADoubleClickOpensIt) {
    loop.advance(100ms);
    widget->expand(widget->titleIndex(KXAppGroup::Enterprise));
    QApplication::processEvents();

    press(cloud(), 1);
    EXPECT_EQ(controller->selectedItem()->appid(), std::optional<std::string>("v1"));
    EXPECT_TRUE(cloud()->itemAtIndex(1)->isSelected());
    // Pixel (2, 2) lies near the tile's corner, clear of picture and text, so it shows the
    // background.
    const QImage drawn = cloud()->itemAtIndex(1)->view()->grab().toImage();
    EXPECT_EQ(drawn.pixelColor(2, 2), KXAppItemView::selectedColor());

    press(enterprise(), 2);
    EXPECT_EQ(controller->selectedItem()->appid(), std::optional<std::string>("e3"));
    // The two grids keep separate selections, so choosing in one has to clear the other.
    EXPECT_TRUE(cloud()->selectionIndexes().empty());
    EXPECT_FALSE(cloud()->itemAtIndex(1)->isSelected());
    EXPECT_EQ(enterprise()->selectionIndexes(), std::vector<std::size_t>{2});

    // Beside the tiles: the grid's selection goes, the application stays.
    const QRect last = enterprise()->frameForItemAtIndex(3);
    // Five pixels past the last tile's right edge and level with its middle, so the grid itself
    // takes the click and not a tile.
    QTest::mouseClick(enterprise(), Qt::LeftButton, {}, QPoint(last.right() + 5, last.center().y()));
    loop.runPending();
    EXPECT_TRUE(enterprise()->selectionIndexes().empty());
    EXPECT_EQ(controller->selectedItem()->appid(), std::optional<std::string>("e3"));

    // A double click: the first press selects, the second opens.
    auto* netDisk = cloud()->itemAtIndex(0)->view();
    QTest::mousePress(netDisk, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(netDisk, Qt::LeftButton, {}, QPoint(10, 10));
    // Runs the first click's selection, so the double click finds the net disk already selected.
    loop.runPending();
    QTest::mouseDClick(netDisk, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(opener.opened, std::vector<std::string>{"zir:0"});
    // Finishes what the double click left queued, so it cannot mix with the next one.
    loop.runPending();
    // Both clicks taken before the turn of the first one's selection (a
    // busy main thread): the tile clicked opens, not the net disk.
    QTest::mouseDClick(enterprise()->itemAtIndex(0)->view(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(opener.opened.back(), "saas:e1:1");
    // Now the selection of e1 takes effect, and the next double click covers the case of a tile
    // selected beforehand.
    loop.runPending();
    QTest::mouseDClick(enterprise()->itemAtIndex(0)->view(), Qt::LeftButton, {}, QPoint(10, 10));
    // Three double clicks, three entries: each opens its application once.
    EXPECT_EQ(opener.opened, (std::vector<std::string>{"zir:0", "saas:e1:1", "saas:e1:1"}));
}

TEST_F(KXAppListWidgetTest, ArrivingIconsAndLateListsShow) {
    loop.advance(100ms);
    // The icon goes into the map before the notice is posted, because the notice is what makes the
    // tile load again. The tile is checked without running the loop, so it has to change during
    // the post.
    icons["v1"] = kxAppListWidgetSwatch(Qt::red);
    platform::post(platform::NotificationCenter::defaultCenter(), KXAppIconDidDownload{"v1"});
    EXPECT_EQ(kxAppListWidgetIconColor(cloud()->itemAtIndex(1)), QColor(Qt::red));

    // Changing the list does not tell the tab; the notice after it does.
    center->applist.push_back(kxapplisttest::node("e5", "Late", "corp.com"));
    platform::post(platform::NotificationCenter::defaultCenter(), KXAppListDidLoad{});
    ASSERT_EQ(enterprise()->count(), 5u);
    EXPECT_EQ(enterprise()->itemAtIndex(4)->view()->textField()->text(), QStringLiteral("Late"));
    center->appVelalist.clear();
    platform::post(platform::NotificationCenter::defaultCenter(), KXVelaAppListDidLoad{});
    EXPECT_EQ(cloud()->count(), 1u);  // the built-in entry stays

    // Opened and given a selected tile, so the saved picture shows both groups with their
    // contents.
    widget->expand(widget->titleIndex(KXAppGroup::Enterprise));
    press(enterprise(), 1);
    QApplication::processEvents();
    const std::string saved = kxtest::saveWidgetScreenshot(*widget, home.root(), "applist");
    EXPECT_FALSE(saved.empty());
    std::cout << "screenshot: " << saved << '\n';
}

TEST(KXOutineViewTest, ListedRowsOpenAgainAfterEachReloadInListOrder) {
    QStandardItemModel model;
    for (const char* name : {"A", "B", "C"}) {
        // The model takes ownership of the groups, and each group of its leaves, so nothing is
        // deleted by hand.
        auto* group = new QStandardItem(QString::fromLatin1(name));
        group->appendRow(new QStandardItem(QStringLiteral("leaf 1")));
        group->appendRow(new QStandardItem(QStringLiteral("leaf 2")));
        model.appendRow(group);
    }
    KXOutineView outline;
    outline.setModel(&model);
    outline.resize(200, 300);
    EXPECT_TRUE(outline.expandItems().empty());

    // Row 3 is B's place before A opens and A's second leaf after: a leaf
    // is left alone; row 4 is then B.
    outline.setExpandItems({0, 3, 4, 99, -1});
    outline.reloadData();
    EXPECT_TRUE(outline.isExpanded(model.index(0, 0)));
    EXPECT_TRUE(outline.isExpanded(model.index(1, 0)));
    EXPECT_FALSE(outline.isExpanded(model.index(2, 0)));

    // Closed by the user, opened by the next reload.
    outline.collapse(model.index(0, 0));
    outline.reloadData();
    EXPECT_TRUE(outline.isExpanded(model.index(0, 0)));
    // A and its two leaves fill rows 0 to 2, so B is at row 3 again.
    EXPECT_EQ(outline.indexAtRow(3), model.index(1, 0));

    // A press on a group row toggles it.
    outline.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&outline));
    // Taken once and used for both clicks: C's leaves open below it, so its own row does not move.
    const QRect cRow = outline.visualRect(model.index(2, 0));
    QTest::mouseClick(outline.viewport(), Qt::LeftButton, {}, cRow.center());
    EXPECT_TRUE(outline.isExpanded(model.index(2, 0)));
    QTest::mouseClick(outline.viewport(), Qt::LeftButton, {}, cRow.center());
    EXPECT_FALSE(outline.isExpanded(model.index(2, 0)));
}

}  // namespace
