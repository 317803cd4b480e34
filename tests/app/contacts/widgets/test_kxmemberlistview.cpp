// The member lists' widgets offscreen: the right pane's lines as plain text
// and its Chat button, tiles in icon mode, a clicked tile opening the card on
// a later turn with no tile left selected, the member view it lies on, and
// the chat pane's grid.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/contacts/kxchatmemberviewcontroller.h"
#include "app/contacts/kxcontactsnotices.h"
#include "app/contacts/kxmemberlistcontroller.h"
#include "app/contacts/widgets/kxchatmemberview.h"
#include "app/contacts/widgets/kxmembercollectionview.h"
#include "app/contacts/widgets/kxmembergridview.h"
#include "app/contacts/widgets/kxmemberlistview.h"
#include "app/storage/services/kxcontactdata.h"
#include "core/model/groupmember.h"
#include "core/model/groupnode.h"
#include "platform/notice.h"
#include "platform/testmainloop.h"

namespace kxmemberlistviewtest {

class NullMemberCore : public KXMemberListCore {
public:
    void requestGroupConfig(const std::string&) override {}
    void requestDiscussDetail(const std::string&) override {}
};

std::shared_ptr<GroupNode> makeGroup(int members) {
    auto group = GroupNode::init();
    group->setGroupid("g1");
    group->setGroupname("<b>Builders</b>");
    group->setGroupPublic("<a href='x'>notice</a>");
    GroupNode::MemberList list;
    for (int i = 0; i < members; ++i) {
        auto member = GroupMember::init();
        member->setJid("m" + std::to_string(10 + i) + "@example.org");
        member->setNick(i == 0 ? "<i>markup</i>" : "Member " + std::to_string(i));
        list.emplace(*member->jid(), member);
    }
    group->setMemberlist(std::move(list));
    return group;
}

class MemberListViewTest : public ::testing::Test {
protected:
    KXMemberGrid::Services services() {
        KXMemberGrid::Services s;
        s.core = std::make_shared<NullMemberCore>();
        s.headImage = [](const std::string& jid) {
            if (jid != "m11@example.org") return QImage();
            QImage image(48, 48, QImage::Format_ARGB32);
            image.fill(Qt::darkCyan);
            return image;
        };
        s.contactRecord = [](const std::string&, std::uint64_t, const std::string& memberJid) {
            auto record = std::make_shared<KXContactData>();
            record->setJid(memberJid);
            return record;
        };
        s.showCard = [this](const std::shared_ptr<KXContactData>& contact) {
            shown.push_back(contact->jid().value_or(""));
        };
        return s;
    }

    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    std::vector<std::string> shown;
};

TEST_F(MemberListViewTest, RightPaneShowsPlainLinesAndTwelveTilesAndAClickOpensTheCard) {
    KXMemberListController controller(services());
    KXMemberListView view(controller);
    view.resize(640, 480);
    view.show();
    controller.setItem(makeGroup(13));

    EXPECT_EQ(view.nameLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(view.nameLabel()->text(), "<b>Builders</b>");
    EXPECT_EQ(view.siginLabel()->text(), "<a href='x'>notice</a>");
    EXPECT_EQ(view.gridView()->viewMode(), QListView::IconMode);
    EXPECT_EQ(view.gridView()->model()->rowCount(), 12);
    EXPECT_EQ(view.gridView()->selectionModel(), controller.selectionModel());

    const QRect tile = view.gridView()->visualRect(controller.index(1, 0));
    ASSERT_TRUE(tile.isValid());
    QTest::mouseClick(view.gridView()->viewport(), Qt::LeftButton, {}, tile.center());
    EXPECT_TRUE(shown.empty());
    loop.runPending();
    EXPECT_EQ(shown, std::vector<std::string>{"m11@example.org"});
    EXPECT_TRUE(view.gridView()->selectionModel()->selectedIndexes().isEmpty());

    // The tiles paint, pictures or not.
    const QImage painted = view.grab().toImage();
    EXPECT_FALSE(painted.isNull());

    platform::ObjectRef opened;
    auto token = platform::observe<KXOpenChat>(platform::NotificationCenter::defaultCenter(),
                                               [&](const KXOpenChat& notice) { opened = notice.node; });
    QTest::mouseClick(view.chatButton(), Qt::LeftButton);
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(opened, controller.item());
}

TEST(MemberCollectionView, SwallowsKeyCombinationsOfferedAsShortcuts) {
    QWidget window;
    auto* view = new KXMemberCollectionView(&window);
    int fired = 0;
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), &window);
    QObject::connect(shortcut, &QShortcut::activated, [&] { ++fired; });
    window.show();
    view->setFocus();
    EXPECT_EQ(view->focusPolicy(), Qt::StrongFocus);
    QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_K, Qt::ControlModifier);
    QApplication::sendEvent(view, &override);
    EXPECT_TRUE(override.isAccepted());
    EXPECT_TRUE(view->performKeyEquivalent(nullptr));
    EXPECT_EQ(fired, 0);
}

// The right pane's member list is the member view: named for a screen
// reader, white behind its lines, and a key combination typed while its
// tiles have the focus goes no further, while the same one typed elsewhere
// in the window still works.
TEST_F(MemberListViewTest, TheRightPanesMemberListIsTheMemberView) {
    KXMemberListController controller(services());
    QWidget window;
    auto* elsewhere = new QLineEdit(&window);
    auto* view = new KXMemberListView(controller);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(elsewhere);
    layout->addWidget(view, 1);
    int fired = 0;
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), &window);
    QObject::connect(shortcut, &QShortcut::activated, [&] { ++fired; });
    window.resize(640, 480);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    controller.setItem(makeGroup(3));

    EXPECT_NE(qobject_cast<KXMemberCollectionView*>(view), nullptr);
    EXPECT_EQ(view->accessibleName(), QStringLiteral("Members"));
    EXPECT_EQ(view->grab().toImage().pixelColor(2, 2), QColor(Qt::white));

    elsewhere->setFocus();
    QTest::keyClick(elsewhere, Qt::Key_K, Qt::ControlModifier);
    ASSERT_EQ(fired, 1) << "the shortcut does not work in this window";
    view->gridView()->setFocus();
    ASSERT_TRUE(view->gridView()->hasFocus());
    QTest::keyClick(view->gridView(), Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(fired, 1) << "a key combination typed on the tiles went further";
}

TEST_F(MemberListViewTest, ChatPaneShowsEveryMemberAndOutlivesItsController) {
    auto controller = std::make_unique<KXChatMemberViewController>(services());
    KXChatMemberView view(*controller);
    view.resize(300, 600);
    view.show();
    controller->setItem(makeGroup(30));
    EXPECT_EQ(view.collectionView()->model()->rowCount(), 30);
    // A double click as the desktop delivers it: a click, then a press, the
    // double click and a release.
    QWidget* tiles = view.collectionView()->viewport();
    const QPoint at = view.collectionView()->visualRect(controller->index(0, 0)).center();
    QTest::mouseClick(tiles, Qt::LeftButton, {}, at);
    QTest::mousePress(tiles, Qt::LeftButton, {}, at);
    QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(at), tiles->mapToGlobal(QPointF(at)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tiles, &twice);
    QTest::mouseRelease(tiles, Qt::LeftButton, {}, at);
    loop.runPending();
    // Opened by the first press, shown again for the double click (its
    // second press gave the keyboard back to the window below the card).
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1], shown[0]);
    controller.reset();
    view.grab();
}

}  // namespace kxmemberlistviewtest
