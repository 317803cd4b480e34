// The whole main window with the contacts side, in-process on a private X
// display: the real core signs in to the fake service in demo mode (about
// three hundred colleagues in a department tree, two groups, a discussion),
// through the login window and the application delegate as kx does, with
// the contacts side's controllers (KXContactsParts) and views
// (kxInstallContactsViews). The window is shown on the contacts side and
// screenshots go to the test's temporary folder (their paths are printed;
// KEEP_TEST_TMP=1 keeps them). No pixel is checked: the pictures are for
// people to look at; the test checks that each step reached its state.
//
// A new step: bring the window into the state, spin until it holds, then
// screenshot("name").
#include <QApplication>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include "app/contacts/kxcontactsnotices.h"
#include "platform/notice.h"
#include "tests/app/xvfb/kxmainwindowxvfbfixture.h"

namespace kxcontactswindowtest {

using namespace std::chrono_literals;
using kxwindowtest::settle;
using kxwindowtest::spinUntil;

class ContactsWindowTest : public kxwindowtest::MainWindowXvfbTest {
protected:
    std::string homeName() const override { return "kx-contactswindow"; }
};

TEST_F(ContactsWindowTest, TheContactsSideOfTheDemoOrganisation) {
    signInAndShow();
    if (HasFatalFailure()) return;

    showContactsTab(0);
    screenshot("organisation");

    // The largest department opened and a colleague in it chosen: grey and
    // badged people with Chinese names, and the colleague's pane.
    auto* outline = shell->window()->findChild<QTreeView*>(QStringLiteral("organzationOutline"));
    ASSERT_TRUE(outline);
    QAbstractItemModel* tree = outline->model();
    int largest = 0;
    for (int row = 0; row < tree->rowCount(); ++row)
        if (tree->rowCount(tree->index(row, 0)) > tree->rowCount(tree->index(largest, 0))) largest = row;
    const QModelIndex department = tree->index(largest, 0);
    outline->expand(department);
    ASSERT_GT(tree->rowCount(department), 0);
    QModelIndex person;
    for (int row = 0; row < tree->rowCount(department) && !person.isValid(); ++row)
        if (tree->rowCount(tree->index(row, 0, department)) == 0) person = tree->index(row, 0, department);
    ASSERT_TRUE(person.isValid()) << "no person in the largest department";
    outline->selectionModel()->setCurrentIndex(person, QItemSelectionModel::ClearAndSelect);
    auto* rightPane = shell->window()->mainRightView();
    EXPECT_TRUE(spinUntil([&] {
        return rightPane->currentView() == rightPane->contentView(KXMainRightViewDisplay::Content::ContactCard);
    })) << "no contact pane for the chosen colleague";
    screenshot("department");

    // Typing a name's first letters over the tree: the suggestions pop up
    // under the field; Escape closes them.
    QLineEdit* field = shell->window()->searchField();
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("li"));
    const auto popup = [] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == QStringLiteral("searchResultWindow") && top->isVisible()) return top;
        return static_cast<QWidget*>(nullptr);
    };
    ASSERT_TRUE(spinUntil([&] { return popup() != nullptr; })) << "no suggestions for \"li\"";
    screenshot("search");
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_TRUE(spinUntil([&] { return popup() == nullptr; })) << "Escape left the suggestions open";
    field->clear();

    showContactsTab(1);
    screenshot("groups");

    // A group chosen in the groups tab: its members in the right pane.
    std::shared_ptr<GroupNode> group = center->grouplist.front();
    auto* members = dynamic_cast<KXMemberListController*>(&controller->memberListCtrl());
    ASSERT_TRUE(members) << "the member list is the contacts side's";
    platform::post(platform::NotificationCenter::defaultCenter(), KXGroupListSelectionDidChange{group});
    ASSERT_TRUE(spinUntil([&] { return members->rowCount() > 0; })) << "no members of " << *group->groupid();
    auto* right = shell->window()->mainRightView();
    EXPECT_EQ(right->currentView(), right->contentView(KXMainRightViewDisplay::Content::MemberList));
    // The members' pictures come from the service's picture store and
    // replace the stand-ins.
    EXPECT_TRUE(spinUntil([&] {
        for (int row = 0; row < members->rowCount(); ++row)
            if (members->index(row, 0).data(KXMemberGrid::HeadImageRole).value<QImage>().isNull()) return false;
        return true;
    })) << "members without pictures:"
        << [&] {
               std::string missing;
               for (int row = 0; row < members->rowCount(); ++row)
                   if (members->index(row, 0).data(KXMemberGrid::HeadImageRole).value<QImage>().isNull())
                       missing += " " + members->index(row, 0).data(Qt::DisplayRole).toString().toStdString();
               return missing;
           }();
    screenshot("members");

    // A tile chosen: the member's card opens on its own; then the own
    // profile.
    const auto shownWindow = [](auto* kind) {
        using Window = std::remove_pointer_t<decltype(kind)>;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (dynamic_cast<Window*>(top) && top->isVisible()) return top;
        return static_cast<QWidget*>(nullptr);
    };
    KXContactInfoWindowWidget* const card = nullptr;
    KXUserInfoWindowWidget* const profile = nullptr;
    members->selectionModel()->select(members->index(1, 0), QItemSelectionModel::ClearAndSelect);
    ASSERT_TRUE(spinUntil([&] { return shownWindow(card) != nullptr; })) << "no card";
    EXPECT_FALSE(members->selectionModel()->hasSelection());
    screenshot("member-card");
    shownWindow(card)->close();
    controller->showUserInfo();
    ASSERT_TRUE(spinUntil([&] { return shownWindow(profile) != nullptr; })) << "no own profile";
    screenshot("own-profile");
    shownWindow(profile)->close();
}

// The department row of that name below `parent` and the row of the person
// with that user id below the department, searched breadth first.
QModelIndex kxWindowTestFindRow(const QAbstractItemModel& tree, const QModelIndex& parent,
                                const std::function<bool(const QModelIndex&)>& match) {
    std::vector<QModelIndex> level{parent};
    while (!level.empty()) {
        std::vector<QModelIndex> next;
        for (const QModelIndex& at : level)
            for (int row = 0; row < tree.rowCount(at); ++row) {
                const QModelIndex child = tree.index(row, 0, at);
                if (match(child)) return child;
                next.push_back(child);
            }
        level = std::move(next);
    }
    return {};
}

// "Name(online/total)" of a department row: the online count.
int kxWindowTestOnlineCount(const QModelIndex& department) {
    const QString text = department.data(Qt::DisplayRole).toString();
    const int open = text.lastIndexOf(QLatin1Char('('));
    const int slash = text.lastIndexOf(QLatin1Char('/'));
    return open < 0 || slash < open ? -1 : text.mid(open + 1, slash - open - 1).toInt();
}

TEST_F(ContactsWindowTest, AColleagueSignedInElsewhereChangesRowAndCounts) {
    // Li Si on a core of his own, online before Zhang San signs in.
    corepeertest::CorePeer lisi("lisi");
    ASSERT_TRUE(lisi.start(service.xmppPort()));
    ASSERT_TRUE(
        lisi.commandOk(corepeer::Json::object().set("cmd", "login").set("user", "lisi").set("password", "123456")));
    ASSERT_TRUE(lisi.waitEvent("LoginResult", {}, 20s));

    signInAndShow();
    if (HasFatalFailure()) return;
    showContactsTab(0);
    auto* outline = shell->window()->findChild<QTreeView*>(QStringLiteral("organzationOutline"));
    ASSERT_TRUE(outline);
    QAbstractItemModel& tree = *outline->model();
    const auto isLisi = [](const QModelIndex& at) {
        return at.data(KXContactTreeModel::KindRole).toInt() == 1 &&
               at.data(KXContactTreeModel::JidRole).toString().startsWith(QStringLiteral("lisi"));
    };
    QPersistentModelIndex row = kxWindowTestFindRow(tree, {}, isLisi);
    ASSERT_TRUE(row.isValid()) << "no row of lisi";
    const QPersistentModelIndex department = row.parent();
    outline->expand(department.parent());
    outline->expand(department);
    ASSERT_TRUE(spinUntil([&] { return row.data(KXContactTreeModel::PresenceRole).toInt() == 1; }))
        << "lisi is not shown online";
    const int onlineWithLisi = kxWindowTestOnlineCount(department);
    ASSERT_GT(onlineWithLisi, 0);
    screenshot("colleague-online");

    // Busy and away keep him counted; appearing offline and signing out do
    // not. The row follows each change and stays the same person.
    struct Step {
        const char* what;
        int presence;  // sent by the peer; -1 signs out
        bool counted;
    };
    const Step steps[] = {{"busy", 4, true},         {"away", 3, true},
                          {"online", 1, true},       {"appear offline", 255, false},
                          {"online again", 1, true}, {"signed out", -1, false}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const int before = row.data(KXContactTreeModel::PresenceRole).toInt();
        if (step.presence < 0)
            ASSERT_TRUE(lisi.commandOk(corepeer::Json::object().set("cmd", "logout")));
        else
            ASSERT_TRUE(
                lisi.commandOk(corepeer::Json::object().set("cmd", "set_presence").set("presence", step.presence)));
        EXPECT_TRUE(spinUntil([&] {
            return row.isValid() && row.data(KXContactTreeModel::PresenceRole).toInt() != before &&
                   kxWindowTestOnlineCount(department) == (step.counted ? onlineWithLisi : onlineWithLisi - 1);
        })) << "presence "
            << row.data(KXContactTreeModel::PresenceRole).toInt() << ", shown "
            << department.data(Qt::DisplayRole).toString().toStdString();
        ASSERT_TRUE(row.isValid());
        EXPECT_TRUE(isLisi(row));
        if (step.presence == 4) screenshot("colleague-busy");
    }
    screenshot("colleague-offline");
}

TEST_F(ContactsWindowTest, LeavingFromTheGroupsTab) {
    signInAndShow();
    if (HasFatalFailure()) return;
    showContactsTab(1);
    auto* groups = dynamic_cast<KXGroupListController*>(&controller->groupsCtrl());
    ASSERT_TRUE(groups);
    auto* outline = shell->window()->findChild<QTreeView*>(QStringLiteral("groupOutline"));
    ASSERT_TRUE(outline);
    const QModelIndex groupHeader = groups->index(0, 0);
    const QModelIndex discussHeader = groups->index(1, 0);
    const auto rowOf = [&](const QModelIndex& header, const std::string& id) {
        for (int row = 0; row < groups->rowCount(header); ++row)
            if (groups->index(row, 0, header).data(KXGroupListController::IdRole).toString() ==
                QString::fromStdString(id))
                return QPersistentModelIndex(groups->index(row, 0, header));
        return QPersistentModelIndex();
    };
    const auto serviceReceived = [&](const std::string& text) {
        return service.control(R"({"cmd": "log"})").find(text) != std::string::npos;
    };
    // The demo's first group is Zhang San's own; its details (his role)
    // come when it is chosen.
    ASSERT_TRUE(spinUntil([&] { return rowOf(groupHeader, "10001").isValid(); }));
    outline->selectionModel()->setCurrentIndex(rowOf(groupHeader, "10001"), QItemSelectionModel::ClearAndSelect);
    const auto owned = std::find_if(center->grouplist.begin(), center->grouplist.end(), [](const auto& group) {
        return group->groupid() == std::optional<std::string>("10001");
    });
    ASSERT_NE(owned, center->grouplist.end());
    ASSERT_TRUE(spinUntil([&] { return (*owned)->role() == std::optional<std::string>("owner"); }));
    service.control(R"({"cmd": "log", "clear": true})");
    alerts.sheets.clear();
    ASSERT_TRUE(groups->rightMouseDown(rowOf(groupHeader, "10001")));
    groups->quitGroup();
    ASSERT_TRUE(spinUntil([&] { return !alerts.sheets.empty(); }));
    EXPECT_EQ(alerts.sheets.back().informativeText, kxText("Owner Can't Quit Group"));
    alerts.sheets.back().completion(1);
    settle();
    EXPECT_FALSE(serviceReceived("netvela:im:group/exit"));

    // The discussion chosen, its members in the right pane; Cancel leaves it
    // alone, OK leaves it and the pane clears when the service confirms.
    const std::string discussId = "5f1c2a9e-3b7d-4c1a-9e2f-6a8b0c4d2e10";
    ASSERT_TRUE(spinUntil([&] { return rowOf(discussHeader, discussId).isValid(); }));
    outline->expand(discussHeader);
    outline->selectionModel()->setCurrentIndex(rowOf(discussHeader, discussId), QItemSelectionModel::ClearAndSelect);
    auto* right = shell->window()->mainRightView();
    ASSERT_TRUE(spinUntil(
        [&] { return right->currentView() == right->contentView(KXMainRightViewDisplay::Content::MemberList); }));
    screenshot("discussion");
    for (const int answer : {0, 1}) {
        SCOPED_TRACE(answer ? "OK" : "Cancel");
        alerts.sheets.clear();
        ASSERT_TRUE(groups->rightMouseDown(rowOf(discussHeader, discussId)));
        groups->quitDiscuss();
        ASSERT_TRUE(spinUntil([&] { return !alerts.sheets.empty(); }));
        EXPECT_EQ(alerts.sheets.back().informativeText, kxText("Are you sure Quit Discuss"));
        alerts.sheets.back().completion(answer);
        settle();
        if (answer == 0) {
            EXPECT_FALSE(serviceReceived("netvela:discussion:quit"));
        }
    }
    EXPECT_TRUE(spinUntil([&] { return serviceReceived("netvela:discussion:quit"); }));
    EXPECT_TRUE(spinUntil([&] { return !rowOf(discussHeader, discussId).isValid(); })) << "the row stays";
    EXPECT_TRUE(spinUntil([&] {
        return right->currentView() != right->contentView(KXMainRightViewDisplay::Content::MemberList);
    })) << "the left discussion's members are still shown";
    EXPECT_EQ(groups->rowCount(discussHeader), 0);
    screenshot("discussion-left");
}

TEST_F(ContactsWindowTest, AChatWithAColleague) {
    signInAndShow();
    if (HasFatalFailure()) return;
    // A double click in the directory opens the chat: "openChat" with the
    // colleague's node.
    std::shared_ptr<BaseNode> colleague = XmppProxy::instance()->findUserNode("likai@" + service.domain());
    ASSERT_TRUE(colleague) << "no likai in the demo directory";
    platform::post(platform::NotificationCenter::defaultCenter(), KXOpenChat{colleague});
    auto* right = shell->window()->mainRightView();
    ASSERT_TRUE(spinUntil([&] {
        return right->currentView() == right->contentView(KXMainRightViewDisplay::Content::Chat);
    })) << "no chat pane";
    auto* input = shell->window()->findChild<KXChatInputView*>();
    auto* log = shell->window()->findChild<KXMessageTextView*>();
    ASSERT_TRUE(input && log);
    KXMessageInputView* field = input->messageInputView();
    field->setFocus();
    field->insertPlainText(QStringLiteral("你好 <b>not bold</b> :)"));
    QTest::keyClick(field, Qt::Key_Return);
    // Sent: the input empties and the service carries the text; the demo
    // colleague answers about a second later.
    EXPECT_TRUE(spinUntil([&] { return field->document()->isEmpty(); })) << "the input kept its text";
    EXPECT_TRUE(spinUntil([&] { return service.control(R"({"cmd": "log"})").find("not bold") != std::string::npos; }))
        << "nothing reached the service";
    EXPECT_TRUE(spinUntil([&] { return log->document()->toPlainText().count(QStringLiteral("\n")) >= 3; }, 15s))
        << log->document()->toPlainText().toStdString();
    EXPECT_TRUE(log->document()->toPlainText().contains(QStringLiteral("<b>not bold</b>")));
    screenshot("chat");
}

}  // namespace kxcontactswindowtest
