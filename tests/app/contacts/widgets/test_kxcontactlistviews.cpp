// The contacts lists as widgets: rows painted at their heights without
// crashing on hostile texts and every presence, and the outline's presses,
// double clicks and right clicks reaching the controllers.
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/contacts/kxcontactsnotices.h"
#include "app/contacts/kxgrouplistcontroller.h"
#include "app/contacts/kxorganzationcontroller.h"
#include "app/contacts/widgets/kxgroupcell.h"
#include "app/contacts/widgets/kxorganzationlistview.h"
#include "app/storage/kxstoragenotices.h"
#include "app/storage/services/kxheadimagehelper.h"
#include "app/storage/services/kxservicecenter.h"
#include "core/model/basenode.h"
#include "core/model/discussnode.h"
#include "core/model/groupnode.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/testmainloop.h"
#include "platform/userdefaults.h"
#include "tests/app/main/test_kxsessionlisttestsupport.h"
#include "tests/support/screenshot.h"
#include "tests/support/temphome.h"

namespace kxcontactlistviewstest {

// Runs the contacts outlines over real controllers, with stub services in place of pictures and
// vCard requests. Each test builds a tree of nodes, hands it to a controller, which is the
// outline's item model, and then paints, clicks or rebuilds and compares the outline with the
// controller. Selections, opened chats and arrived pictures travel through the shared notification
// centre, and tests run the main loop's pending work before they look at results. A loop scope is
// therefore set up before the controllers, and a controller has to outlive the outline that shows
// it. People are made by the leaf helper, where a missing text and an empty one are different
// cases.
std::shared_ptr<BaseNode> leaf(std::optional<std::string> jid, std::optional<std::string> name, int presence,
                               std::optional<std::string> signature = std::nullopt) {
    auto node = BaseNode::initLeaf();
    node->setJid(std::move(jid));
    node->setShowname(std::move(name));
    node->setPresence(presence);
    node->setSignature(std::move(signature));
    return node;
}

TEST(OrganzationScreenshot, ExpandedDepartmentWithGreyAndBadgedPeople) {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    KXOrganzationController::Services services;
    services.getVCardInfo = [](const std::string&) {};
    // The hue is the JID's hash modulo 360, so a person keeps one colour throughout a run, though
    // another standard library may give other hues. The JID "none" yields a null image, the case
    // of a person without a picture.
    services.tree.loadHeadImage = [](const std::string& jid) {
        if (jid == "none") return QImage();
        QImage image(48, 48, QImage::Format_ARGB32);
        image.fill(QColor::fromHsv(static_cast<int>(std::hash<std::string>()(jid) % 360), 160, 220));
        return image;
    };
    KXOrganzationController org(services);
    auto east = BaseNode::init();
    east->setShowname("华东区");
    east->setTotol_count(4);
    east->setSort_count(1);
    std::vector<std::shared_ptr<BaseNode>> people{
        leaf("zhangwei", "张伟", 1, "今天也要加油"), leaf("lina", "李娜", 4, "开会中"),
        leaf("wangfang", "王芳", 5, "Out of office until Monday"), leaf("bob", "Bob Smith", 6, "<b>bold</b> & more"),
        leaf("none", "刘洋", 7)};
    // The sub-department joins the same child list as the people, so both kinds of row appear
    // under one parent.
    people.push_back(east);
    auto sales = BaseNode::init();
    sales->setShowname("销售部");
    sales->setOnline_count(3);
    sales->setTotol_count(9);
    sales->setChildren(people);
    org.setOrganzationList({sales});
    // The outline is read back through list() below. The controller is declared before the pane,
    // so it is destroyed after it and the outline never refers to a dead model.
    KXOrganzationListView pane(new KXContactListOutline(org));
    pane.resize(280, 420);
    auto* outline = static_cast<KXContactListOutline*>(pane.list());
    outline->expand(org.index(0, 0));
    outline->setCurrentIndex(org.index(1, 0, org.index(0, 0)));
    pane.show();
    // Lets the pending show and layout events run before the picture is taken.
    QApplication::processEvents();
    TempHomeFolder home{"kx-orgscreenshot"};
    const std::string saved = kxtest::saveWidgetScreenshot(pane, home.root(), "organzation");
    // Nothing compares pixels here: the test passes once a file is saved, and the printed path
    // lets a person look at it.
    EXPECT_FALSE(saved.empty());
    std::cout << "screenshot: " << saved << '\n';
}

// Gives each test a fresh controller and outline over one large department and one empty one. The
// department is open to awkward data on purpose: long and missing texts, unusual presences and one
// person with a picture.
class ContactListViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        KXOrganzationController::Services services;
        services.getVCardInfo = [](const std::string&) {};
        services.tree.loadHeadImage = [](const std::string& jid) {
            if (jid != "pic") return QImage();
            QImage image(48, 48, QImage::Format_ARGB32);
            image.fill(Qt::blue);
            return image;
        };
        org = std::make_unique<KXOrganzationController>(services);
        std::vector<std::shared_ptr<BaseNode>> people;
        // Ten thousand wide letters, markup, an entity and two direction marks, used as a name, a
        // signature and a department title, so that eliding and plain text drawing are put to
        // work.
        const std::string hostile = std::string(10000, 'W') + "<b>bold</b>&amp;\u202e\u200f";
        // Presences 42, 255 and -1 stand beside 0 to 7, so the cell also meets numbers outside
        // that run. The JIDs follow the numbers, which is how a later test can name the row "p1".
        for (int p : {0, 1, 2, 3, 4, 5, 6, 7, 255, 42, -1})
            people.push_back(leaf("p" + std::to_string(p), "name " + std::to_string(p), p, "sign"));
        people.push_back(leaf("pic", hostile, 4, hostile));
        // One person has no JID and no name at all, the next has empty strings; both must paint.
        people.push_back(leaf(std::nullopt, std::nullopt, 1));
        people.push_back(leaf("", "", 6, ""));
        dept = BaseNode::init();
        dept->setShowname(hostile);
        // The counts are set by hand and are independent of the child list, which holds 14 people
        // here against a total of 12.
        dept->setOnline_count(3);
        dept->setTotol_count(12);
        dept->setChildren(people);
        auto empty = BaseNode::init();
        org->setOrganzationList({dept, empty});
        outline = std::make_unique<KXContactListOutline>(*org);
        outline->resize(280, 600);
    }
    // The outline goes first because it shows the controller's rows. Pending work is run last,
    // while the loop still exists, so that nothing queued is carried past the test.
    void TearDown() override {
        outline.reset();
        org.reset();
        loop.runPending();
    }

    platform::TestMainLoop loop;
    // Members are destroyed in reverse order, so the scope ends before the loop it refers to.
    platform::TestMainLoop::Scope loopScope{loop};
    std::shared_ptr<BaseNode> dept;
    std::unique_ptr<KXOrganzationController> org;
    std::unique_ptr<KXContactListOutline> outline;
};

TEST_F(ContactListViewsTest, RowsPaintAtTheirHeightsWhateverTheirTexts) {
    outline->expandAll();
    const QModelIndex deptIndex = org->index(0, 0);
    // A department row is 18 high and a person row 51, and the view has to agree with the model's
    // rowHeight, which the direct painting below uses.
    EXPECT_EQ(outline->visualRect(deptIndex).height(), 18);
    EXPECT_EQ(outline->visualRect(org->index(0, 0, deptIndex)).height(), 51);

    // Every row painted directly, plain and selected, then the whole view.
    QImage canvas(280, 60, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    // Row -1 stands for the department itself, so one loop body paints the header and then its
    // children.
    for (int row = -1; row < org->rowCount(deptIndex); ++row) {
        const QModelIndex index = row < 0 ? deptIndex : org->index(row, 0, deptIndex);
        for (bool selected : {false, true}) {
            SCOPED_TRACE(row);
            QStyleOptionViewItem option;
            // The view normally fills in the rectangle and state. Calling the cell directly means
            // setting them here, and the canvas height of 60 leaves room for both row heights.
            option.rect = QRect(0, 0, 280, KXContactTreeModel::rowHeight(index));
            if (selected) option.state |= QStyle::State_Selected;
            outline->cell()->paint(&painter, option, index);
        }
    }
    // The cell must also cope with having no data delegate and with an invalid index.
    outline->cell()->setDataDelegate(nullptr);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 280, 51);
    outline->cell()->paint(&painter, option, org->index(0, 0, deptIndex));
    outline->cell()->paint(&painter, option, QModelIndex());
    painter.end();
    // The delegate is put back before the grab, because the whole view is painted through this
    // same cell.
    outline->cell()->setDataDelegate(org.get());
    EXPECT_FALSE(outline->grab().isNull());
}

TEST_F(ContactListViewsTest, PressesToggleOrSelectAndDoubleClicksReachTheController) {
    outline->show();
    // The outline has to be on screen first, so that the row rectangles used for the clicks come
    // from a finished layout.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(outline.get()));
    std::vector<KXOpenChat> notes;
    auto& centre = platform::NotificationCenter::defaultCenter();
    auto token = platform::observe<KXOpenChat>(centre, [&](const KXOpenChat& notice) { notes.push_back(notice); });

    const QModelIndex deptIndex = org->index(0, 0);
    // visualRect gives viewport coordinates, so the events are sent to the viewport and not to the
    // outline itself.
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, outline->visualRect(deptIndex).center());
    EXPECT_TRUE(outline->isExpanded(deptIndex));
    EXPECT_FALSE(outline->selectionModel()->isSelected(deptIndex)) << "a department opens, it is not selected";

    const QModelIndex first = org->index(1, 0, deptIndex);
    QTest::mouseDClick(outline->viewport(), Qt::LeftButton, {}, outline->visualRect(first).center());
    // The expected node is read through nodeAt, so the check does not depend on how the controller
    // orders the children.
    EXPECT_EQ(org->selectedItem(), org->nodeAt(first));
    EXPECT_TRUE(outline->selectionModel()->isSelected(first));
    loop.runPending();
    // Exactly one notice for the double click: its two presses must not open the chat twice.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].node, org->nodeAt(first));

    // A second press closes the department. The selected person is hidden by this, yet the checks
    // below require the selection to survive in both the view and the controller.
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, outline->visualRect(deptIndex).center());
    EXPECT_FALSE(outline->isExpanded(deptIndex));
    // Below the last row: nothing changes.
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, QPoint(10, outline->viewport()->height() - 2));
    EXPECT_TRUE(outline->selectionModel()->isSelected(first));
    EXPECT_EQ(org->selectedItem(), org->nodeAt(first));
    // The observer writes to the local list of notices, so it is removed before that list goes
    // away.
    centre.removeObserver(token);
}

// A directory as the core builds it from the roster: every build makes
// new nodes with the same paths. Departments "A", "A::A1", "A::A2" and
// "B", each with `people` people (JIDs prefixed by the path).
std::vector<std::shared_ptr<BaseNode>> rebuiltDirectory(int people, bool withA1 = true) {
    // Takes the child list by value, so people can be appended after the sub-departments without
    // touching the caller's list.
    const auto department = [&](const std::string& path, const std::string& name,
                                std::vector<std::shared_ptr<BaseNode>> below) {
        auto node = BaseNode::init();
        node->setFullpath(path);
        node->setShowname(name);
        // For path "A::A1" the eighth person is "A::A1-7". Such JIDs differ between departments
        // and repeat from build to build, which lets a test recognise the same person on a new
        // node.
        for (int i = 0; i < people; ++i) below.push_back(leaf(path + "-" + std::to_string(i), name, 1));
        node->setChildren(below);
        return node;
    };
    std::vector<std::shared_ptr<BaseNode>> units;
    // Without A1, A2 moves up to the first row under A. Open state kept by row number instead of
    // by path would then show as A2 being open.
    if (withA1) units.push_back(department("A::A1", "A1", {}));
    units.push_back(department("A::A2", "A2", {}));
    return {department("A", "A", units), department("B", "B", {})};
}

TEST(ContactListOutlineReload, ARebuiltDirectoryKeepsTheOpenDepartmentsAndTheScrollPosition) {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    KXOrganzationController::Services services;
    services.getVCardInfo = [](const std::string&) {};
    services.tree.loadHeadImage = [](const std::string&) { return QImage(); };
    KXOrganzationController org(services);
    KXContactListOutline outline(org);
    outline.resize(280, 400);
    outline.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&outline));

    // The open rows by path, for the outline as it shows now.
    const auto openPaths = [&] {
        // Walks the open rows with a stack. Closed rows are not entered, so an open department
        // below a closed one is not listed, and the result is sorted because the stack does not
        // visit rows in display order.
        std::vector<std::string> paths;
        std::vector<QModelIndex> parents{QModelIndex()};
        while (!parents.empty()) {
            const QModelIndex parent = parents.back();
            parents.pop_back();
            for (int row = 0; row < org.rowCount(parent); ++row) {
                const QModelIndex index = org.index(row, 0, parent);
                if (!outline.isExpanded(index)) continue;
                paths.push_back(org.nodeAt(index)->fullpath().value_or(""));
                parents.push_back(index);
            }
        }
        std::sort(paths.begin(), paths.end());
        return paths;
    };

    org.setOrganzationList(rebuiltDirectory(40));
    // A plain model index is good only until the model is rebuilt, so the steps after a rebuild
    // ask for their indexes again.
    const QModelIndex a = org.index(0, 0);
    outline.expand(a);
    // Forty rows of 51 come to 2040, far more than the window's height of 400, so there is
    // something to scroll.
    outline.expand(org.index(0, 0, a));  // A1, its 40 people
    QApplication::processEvents();
    // A person of A1 selected, as a click selects one.
    const QModelIndex chosen = org.index(7, 0, org.index(0, 0, a));
    outline.setCurrentIndex(chosen);
    loop.runPending();
    // Kept as text, since the rebuild replaces the nodes and identity can then be compared by JID
    // alone.
    const std::string chosenJid = org.nodeAt(chosen)->jid().value_or("");
    ASSERT_EQ(org.selectedItem(), org.nodeAt(chosen));
    // Then scrolled down a little.
    outline.verticalScrollBar()->setValue(20);
    // Read back because a scroll bar clamps what it is given. A value of zero would make the later
    // comparison prove nothing.
    const int scrolled = outline.verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);
    const std::string topJid = outline.indexAt(QPoint(5, 5)).data(KXContactTreeModel::JidRole).toString().toStdString();
    std::vector<std::string> posted;
    auto& centre = platform::NotificationCenter::defaultCenter();
    // Registered after the person was selected, so that first selection is not counted and
    // anything collected comes from the rebuild.
    auto token =
        platform::observe<KXOrganzationListSelectionDidChange>(centre, [&](const KXOrganzationListSelectionDidChange&) {
            posted.push_back(std::string(KXOrganzationListSelectionDidChange::kName));
        });

    // Rebuilt with the same paths: the same rows open, the same rows shown,
    // the same person selected, and nobody told of a new selection.
    org.setOrganzationList(rebuiltDirectory(40));
    QApplication::processEvents();
    // Pending work is run before the checks, so a selection notice delivered late would still be
    // caught.
    loop.runPending();
    EXPECT_EQ(openPaths(), (std::vector<std::string>{"A", "A::A1"}));
    EXPECT_EQ(outline.verticalScrollBar()->value(), scrolled);
    EXPECT_EQ(outline.indexAt(QPoint(5, 5)).data(KXContactTreeModel::JidRole).toString().toStdString(), topJid);
    EXPECT_EQ(outline.currentIndex().data(KXContactTreeModel::JidRole).toString().toStdString(), chosenJid);
    EXPECT_TRUE(outline.selectionModel()->isSelected(outline.currentIndex()));
    ASSERT_TRUE(org.selectedPerson());
    EXPECT_EQ(org.selectedPerson()->jid(), chosenJid);
    EXPECT_TRUE(posted.empty());
    // Removed before the next rebuild, which drops A1 and the selected person with it; notices
    // about that are not part of this check.
    centre.removeObserver(token);

    // Rebuilt without A1: A stays open, nothing stands for A1.
    org.setOrganzationList(rebuiltDirectory(40, false));
    QApplication::processEvents();
    EXPECT_EQ(openPaths(), (std::vector<std::string>{"A"}));

    // Closed by the person, it stays closed after the next build.
    outline.collapse(org.index(0, 0));
    org.setOrganzationList(rebuiltDirectory(40));
    QApplication::processEvents();
    EXPECT_TRUE(openPaths().empty());
}

// Counts the paint events a widget receives.
class ContactListPaintCounter : public QObject {
public:
    // Install it on an item view's viewport, since that is the widget which receives the paint
    // events for the rows.
    explicit ContactListPaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    // Returning false passes the event on, so the widget still paints while it is being counted.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

TEST_F(ContactListViewsTest, PicturesOfPeopleNotShownRepaintTheListAFewTimesASecondNotOnceEach) {
    outline->expand(org->index(0, 0));
    outline->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(outline.get()));
    // Lets the paints caused by showing the window finish before counting starts.
    QTest::qWait(50);
    ContactListPaintCounter counter(outline->viewport());
    auto& centre = platform::NotificationCenter::defaultCenter();

    // A picture of a row on screen repaints at once.
    platform::post(centre, KXHeadPicDidDownload{"p1"});
    QApplication::processEvents();
    EXPECT_GE(counter.paints, 1) << "the row whose picture arrived was not repainted";

    // A thousand pictures of people never shown, one per loop turn, over
    // about half a second, as the core reports them after a sign-in.
    counter.paints = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i) {
        platform::post(centre, KXHeadPicDidDownload{"elsewhere" + std::to_string(i)});
        QApplication::processEvents();
        // One wait of 2 ms in every four turns gives 250 waits, so the loop lasts at least about
        // 500 ms.
        if (i % 4 == 0) QTest::qWait(2);
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // At most one paint per 200 ms, and one more to finish.
    EXPECT_LE(counter.paints, took.count() / 200 + 2) << "over " << took.count() << " ms";
    // Twice the 200 ms period, so a repaint still being held back has time to happen. The counter
    // is not reset, so paints made during the loop count here as well.
    QTest::qWait(400);
    EXPECT_GE(counter.paints, 1) << "the list was never repainted for the pictures";
}

TEST(GroupListOutline, RowsPaintAndARightClickOpensTheLeaveMenuOfThatRow) {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    TempHomeFolder home{"kx-grouplistview"};
    // The defaults live in a file under the temporary home, apart from the settings of whoever
    // runs the test.
    platform::UserDefaults defaults{home.root() + "/defaults.plist"};
    KXServiceCenter center{defaults};
    center.setCurrentkind(1);
    auto group = GroupNode::init();
    group->setGroupid("g1");
    group->setGroupname(std::string(5000, 'G') + "<i>x</i>");
    auto discuss = DiscussNode::init();
    discuss->setDiscussid("d1");
    // Both lists are filled before loadgroupData is called, and the pending work is run before any
    // row is read.
    center.grouplist = {group};
    center.discusslist = {discuss};
    kxsessiontest::FakeSessionAlerts alerts;
    KXGroupListController::Services services;
    services.alerts = &alerts;
    services.center = &center;
    KXGroupListController controller(services);
    KXGroupListOutline outline(controller);
    outline.resize(280, 400);
    controller.loadgroupData();
    loop.runPending();
    outline.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&outline));
    const QModelIndex header = controller.index(0, 0);
    // The test never expands the header: the outline has to open it by itself once the data is
    // loaded.
    EXPECT_TRUE(outline.isExpanded(header));
    const QModelIndex groupRow = controller.index(0, 0, header);
    // The second top row is the discussions' header, and the discussion is its first child.
    const QModelIndex discussRow = controller.index(0, 0, controller.index(1, 0));
    EXPECT_EQ(outline.visualRect(header).height(), 18);
    EXPECT_EQ(outline.visualRect(groupRow).height(), 51);
    EXPECT_FALSE(outline.grab().isNull());

    // The header is tried before any other row, so a menu left over from an earlier click cannot
    // blur the null check.
    QTest::mouseClick(outline.viewport(), Qt::RightButton, {}, outline.visualRect(header).center());
    EXPECT_EQ(outline.itemMenu(), nullptr) << "a header has no menu";
    QTest::mouseClick(outline.viewport(), Qt::RightButton, {}, outline.visualRect(discussRow).center());
    ASSERT_NE(outline.itemMenu(), nullptr);
    ASSERT_EQ(outline.itemMenu()->actions().size(), 1);
    EXPECT_EQ(outline.itemMenu()->actions()[0]->data().toInt(), 100);
    EXPECT_TRUE(outline.itemMenu()->actions()[0]->isEnabled());
    EXPECT_FALSE(outline.selectionModel()->isSelected(discussRow)) << "a right click selects nothing";
    // Closed so that the left click below is made with no popup open.
    outline.itemMenu()->close();

    QTest::mouseClick(outline.viewport(), Qt::LeftButton, {}, outline.visualRect(groupRow).center());
    // Unlike the right click above, a left click does select, and the controller must report the
    // very node that was put into the center.
    EXPECT_EQ(controller.selectedItem(), group);
}

}  // namespace kxcontactlistviewstest
