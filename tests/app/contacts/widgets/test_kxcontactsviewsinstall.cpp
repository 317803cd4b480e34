// The contacts side's lists put into a main window: the organisation,
// groups and friends tabs show the controllers the main window made, the
// right pane's member list is its member view, and the outline opens its
// listed rows again after a model reset.
#include <QApplication>
#include <QTabWidget>

#include <gtest/gtest.h>

#include "app/contacts/kxcontactsparts.h"
#include "app/contacts/kxfriendlistcontroller.h"
#include "app/contacts/kxmemberlistcontroller.h"
#include "app/contacts/kxorganzationcontroller.h"
#include "app/contacts/widgets/kxmembergridview.h"
#include "app/contacts/widgets/kxmemberlistview.h"
#include "app/contacts/widgets/kxorganzationlistview.h"
#include "app/main/widgets/kxcontactsviews.h"
#include "app/main/widgets/kxmainleftview.h"
#include "app/main/widgets/kxmainrightviewwidget.h"
#include "app/main/widgets/kxmainwindow.h"
#include "core/model/basenode.h"
#include "tests/app/main/kxmainwindowtestsupport.h"

namespace kxcontactsviewsinstalltest {

// Builds a main window controller from an environment that carries the contacts parts, puts the
// contacts views into its window and checks that each view shows the controller the main window
// already made. The order matters: parts go into the environment, the controller is built from it,
// then the window, and the install call comes last. Data is afterwards set on the controllers and
// read back through the widgets, which proves that they share one model. A separate test needs no
// window and checks that an outline opens its listed rows again after its model is reset.
class ContactsViewsInstall : public KXMainWindowControllerTest {};

TEST_F(ContactsViewsInstall, TheThreeListTabsShowTheMainWindowsControllers) {
    KXMainWindowController::Environment env = environment();
    env.parts = std::make_shared<KXContactsParts>();
    KXMainWindowController controller(env);
    KXMainWindow window(controller);
    kxInstallContactsViews(window, controller);

    auto* org = dynamic_cast<KXOrganzationController*>(&controller.organzationCtrl());
    auto* friends = dynamic_cast<KXFriendListController*>(&controller.friendsCtrl());
    // Both casts are checked before use; a null here means that the environment's parts did not
    // supply the contacts controllers.
    ASSERT_TRUE(org && friends);
    auto dept = BaseNode::init();
    dept->setShowname("Sales");
    dept->setChildren({BaseNode::initLeaf()});
    org->setOrganzationList({dept});

    QTabWidget* tabs = window.mainLeftView()->organzationListView();
    // In tab order. The object name tells the three outlines apart, as their pages share one type.
    const char* const names[] = {"organzationOutline", "groupOutline", "friendOutline"};
    for (int tab = 0; tab < 3; ++tab) {
        SCOPED_TRACE(tab);
        auto* page = dynamic_cast<KXOrganzationListView*>(tabs->widget(tab));
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->list()->objectName(), QString::fromLatin1(names[tab]));
    }
    // The page cast needs no check here, because the loop above has already asserted the type of
    // tab 0.
    auto* outline = static_cast<KXOutineView*>(static_cast<KXOrganzationListView*>(tabs->widget(0))->list());
    EXPECT_EQ(outline->model(), org);
    // The node has one child but its counts were never set, so the title shows 0/0: the numbers
    // come from the node's counts and not from its children.
    EXPECT_EQ(outline->model()->index(0, 0).data().toString(), QStringLiteral("Sales(0/0)"));
    // Runs what is still queued while the window and the controller are alive.
    m_loop.runPending();
}

// The member list controller's view is the right pane's member view (its
// cv), and the member list state shows that view.
TEST_F(ContactsViewsInstall, TheMemberListShowsInTheRightPanesMemberView) {
    KXMainWindowController::Environment env = environment();
    env.parts = std::make_shared<KXContactsParts>();
    KXMainWindowController controller(env);
    KXMainWindow window(controller);
    KXMainRightViewWidget* right = window.mainRightView();
    // Empty before the install, so the view found below must have come from it.
    EXPECT_EQ(right->cv(), nullptr);
    kxInstallContactsViews(window, controller);

    auto* members = dynamic_cast<KXMemberListController*>(&controller.memberListCtrl());
    ASSERT_NE(members, nullptr);
    ASSERT_NE(right->cv(), nullptr);
    EXPECT_EQ(right->cv(), right->contentView(KXMainRightViewDisplay::Content::MemberList));
    auto* view = dynamic_cast<KXMemberListView*>(right->cv());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->gridView()->model(), members);
    // The display is set before the status, so that the change of status has a pane to act on.
    controller.mainRightView().setDisplay(right);
    controller.mainRightView().setStatus(6);
    EXPECT_EQ(right->currentView(), right->cv());
    m_loop.runPending();
}

TEST(KXOutineViewReset, ListedRowsOpenAgainAfterEachReset) {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    KXFriendListController friends(KXContactTreeModel::Services{[](const std::string&) { return QImage(); }, 4});
    // Makes new nodes on each call, so the second reset brings rows the outline has not seen.
    auto group = [](const char* name) {
        auto node = BaseNode::init();
        node->setShowname(name);
        node->setChildren({BaseNode::initLeaf()});
        return node;
    };
    KXContactListOutline outline(friends);
    // The entries are row numbers, given before there is any data: {1} means that B opens and A
    // stays closed.
    outline.setExpandItems({1});
    // The second pass shows that the list is applied again and not used up by the first reset.
    for (int reset = 0; reset < 2; ++reset) {
        SCOPED_TRACE(reset);
        friends.setFriendList({group("A"), group("B"), group("C")});
        EXPECT_FALSE(outline.isExpanded(friends.index(0, 0)));
        EXPECT_TRUE(outline.isExpanded(friends.index(1, 0)));
    }
}

}  // namespace kxcontactsviewsinstalltest
