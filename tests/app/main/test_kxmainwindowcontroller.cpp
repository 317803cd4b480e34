// The main window controller with a fake window, core and stores in virtual
// time: the presence kind and its look, the kind kept across a
// disconnection, the spinner, tabs, list selections, received messages, the
// unread total, the set-up after loading and the split geometry.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/chat/kxchatnotices.h"
#include "app/common/kxbuddyinfopane.h"
#include "app/common/kxchattingpane.h"
#include "app/common/kxfriendlistpane.h"
#include "app/common/kxgrouplistpane.h"
#include "app/common/kxmemberlistpane.h"
#include "app/common/kxnotificationobjects.h"
#include "app/common/kxorganzationpane.h"
#include "app/common/kxsettingwindowservices.h"
#include "app/common/kxtext.h"
#include "app/contacts/kxcontactsnotices.h"
#include "app/filetransfer/kxfiletransfernotices.h"
#include "app/filetransfer/kxfiletransferwindowcontroller.h"
#include "app/main/kxmainnotices.h"
#include "app/storage/kxchathistorystorage.h"
#include "app/storage/kxsessionstorage.h"
#include "app/storage/kxstoragenotices.h"
#include "app/storage/services/kxcontactdata.h"
#include "app/storage/services/kxheadimagehelper.h"
#include "app/storage/services/kxmessageservice.h"
#include "app/storage/services/kxsessiondbservice.h"
#include "app/storage/services/kxsessionitem.h"
#include "core/bridge/globalconfig.h"
#include "core/model/basenode.h"
#include "core/model/discussnode.h"
#include "core/model/groupnode.h"
#include "core/model/saasappnode.h"
#include "platform/notice.h"
#include "tests/app/main/kxmainwindowtestsupport.h"
#include "tests/app/main/test_kxsessionlisttestsupport.h"

// ---- construction ----

TEST_F(KXMainWindowControllerTest, ConstructionRegistersTwentySevenObservationsAndLoadsTheTransferLists) {
    platform::NotificationCenter notes;
    KXMainWindowController::Environment env = m_controller->environment();
    env.notificationCenter = &notes;
    {
        KXMainWindowController controller(env);
        // With the desktop's answer to a page handed on and the quit under way.
        EXPECT_EQ(notes.observerCount(), 27u);
        EXPECT_EQ(controller.fileTransferWindowCtrl().timesLoaded(), 1);
        EXPECT_FALSE(controller.preferCtrl().isOnlyNetWorkSetting());
        EXPECT_EQ(controller.lastKind(), 0u);
        EXPECT_EQ(controller.statusType(), 0);
    }
    EXPECT_EQ(notes.observerCount(), 0u);
}

// ---- presence kind ----

TEST_F(KXMainWindowControllerTest, EveryPresenceKindSetsItsLookAndAsksTheCore) {
    loadWindow();
    struct Case {
        std::uint64_t kind;
        const char* image;
        const char* user;
        const char* core;  // nullptr: nothing asked
    };
    const Case cases[] = {
        {1, "status_online", "geren", "presence 1"},         {3, "status_away", "geren", "presence 3"},
        {5, "status_away", "geren", "presence 5"},           {4, "status_busy", "geren", "presence 4"},
        {255, "status_hide", "geren", "presence 255"},       {7, "status_online", "geren", "presence 7"},
        {6, "status_offline_Click", "geren1/grey", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        m_core.calls.clear();
        m_center.setCurrentkind(c.kind);
        EXPECT_EQ(m_window.statusImage, c.image);
        EXPECT_EQ(m_window.userImage, c.user);
        EXPECT_EQ(m_core.calls, c.core ? std::vector<std::string>{c.core} : std::vector<std::string>{});
    }
    // With a head picture the picture shows, greyed while offline.
    m_head = QImage(4, 4, QImage::Format_ARGB32);
    m_center.setCurrentkind(6);
    EXPECT_EQ(m_window.userImage, "head/grey");
    m_center.setCurrentkind(1);
    EXPECT_EQ(m_window.userImage, "head");
}

TEST_F(KXMainWindowControllerTest, SettingTheSameKindAgainAsksTheCoreAgain) {
    m_center.setCurrentkind(4);
    m_center.setCurrentkind(4);
    EXPECT_EQ(m_core.calls, (std::vector<std::string>{"presence 4", "presence 4"}));
}

TEST_F(KXMainWindowControllerTest, GoingOfflineCancelsTransfersOnlyWhenOneRunsAndOnALaterTurn) {
    std::vector<bool> cancels;
    platform::observe<KXCancelAllFileTransfers>(
        m_notes, [&](const KXCancelAllFileTransfers& notice) { cancels.push_back(notice.quitting); });
    auto idle = std::make_shared<KXFileTransferSession>(std::make_shared<KXFileTransfer>());
    m_center.setFileTransferSessionList({idle, nullptr});
    m_center.setCurrentkind(6);
    m_loop.runPending();
    EXPECT_TRUE(cancels.empty());

    auto running = std::make_shared<KXFileTransferSession>(std::make_shared<KXFileTransfer>());
    running->setStatus(2);
    m_center.setFileTransferSessionList({idle, running});
    m_center.setCurrentkind(6);
    EXPECT_TRUE(cancels.empty());  // not inside the set
    m_loop.runPending();
    EXPECT_EQ(cancels, std::vector<bool>{false});
}

// ---- the kind across a disconnection ----

TEST_F(KXMainWindowControllerTest, AReconnectionRestoresThePresenceShownBeforeTheDisconnection) {
    struct Case {
        const char* name;
        std::uint64_t before;
        int disconnects;
        std::uint64_t restored;
    };
    const Case cases[] = {
        {"busy comes back busy", 4, 1, 4},
        {"invisible stays invisible", 255, 1, 255},
        {"away comes back away", 5, 1, 5},
        {"two disconnections: the second records offline, online comes back", 4, 2, 1},
        {"offline before comes back online", 6, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_center.setCurrentkind(c.before);
        for (int i = 0; i < c.disconnects; ++i) platform::post(m_notes, KXDidDisconnect{i == 0 ? 0 : 7});
        EXPECT_EQ(m_center.currentkind(), 6u);
        m_core.calls.clear();
        platform::post(m_notes, KXReconnectDidSucceed{});
        EXPECT_EQ(m_center.currentkind(), c.restored);
        EXPECT_EQ(m_controller->lastKind(), c.restored);
        EXPECT_EQ(m_core.calls, std::vector<std::string>{"presence " + std::to_string(c.restored)});
    }
}

TEST_F(KXMainWindowControllerTest, AReconnectionWithNoKindRecordedComesBackOnline) {
    // A quiet logout (sleep) posts no "disconnect"; the reconnection after
    // waking must not ask the core for presence 0.
    m_center.setCurrentkind(6);
    m_core.calls.clear();
    platform::post(m_notes, KXReconnectDidSucceed{});
    EXPECT_EQ(m_center.currentkind(), 1u);
    EXPECT_EQ(m_core.calls, std::vector<std::string>{"presence 1"});
}

TEST_F(KXMainWindowControllerTest, OwnHeadPictureReloadsOnlyForTheSignedInUser) {
    loadWindow();
    const int before = m_window.userImageSets;
    platform::post(m_notes, KXHeadPicDidDownload{"bob#example.com@" + std::string("x")});
    EXPECT_EQ(m_window.userImageSets, before);
    m_head = QImage(4, 4, QImage::Format_ARGB32);
    platform::post(m_notes, KXHeadPicDidDownload{GlobalConfig::userToJid("alice@example.com")});
    EXPECT_EQ(m_window.userImageSets, before + 1);
    EXPECT_EQ(m_window.userImage, "head");
    // Anything else as the object changes nothing.
    m_notes.post("headPicDidDownload", std::make_shared<KXNumberObject>(3));
    EXPECT_EQ(m_window.userImageSets, before + 1);
}

// ---- spinner and reconnection ----

TEST_F(KXMainWindowControllerTest, SpinnerStartsAndStopsOnceEach) {
    loadWindow();
    m_window.spinnerLog.clear();
    m_controller->stopStatusBtnAnimation();
    EXPECT_TRUE(m_window.spinnerLog.empty());
    m_controller->startStatusBtnAnimation();
    m_controller->startStatusBtnAnimation();
    EXPECT_TRUE(m_controller->isIndicatorStart());
    m_controller->stopStatusBtnAnimation();
    m_controller->stopStatusBtnAnimation();
    EXPECT_FALSE(m_controller->isIndicatorStart());
    EXPECT_EQ(m_window.spinnerLog, (std::vector<bool>{true, false}));
    m_controller->onReconnect();
    EXPECT_EQ(m_core.calls, std::vector<std::string>{"reconnect"});
}

// ---- tabs ----

TEST_F(KXMainWindowControllerTest, OrganisationTabsShowTheirSelectionOrThePlaceholder) {
    loadWindow();
    auto person = BaseNode::init();
    auto group = GroupNode::init();
    auto app = SAASAppNode::init();
    struct Case {
        const char* name;
        std::int64_t index;
        bool selected;
        int status;
    };
    const Case cases[] = {
        {"organisation with a person", 0, true, 4}, {"organisation without", 0, false, 2},
        {"groups with a group", 1, true, 6},        {"groups without", 1, false, 2},
        {"friends with a friend", 2, true, 4},      {"friends without", 2, false, 2},
        {"applications without", 3, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_controller->mainRightView().setStatus(3);
        m_controller->organzationCtrl().setSelectedItem(c.selected && c.index == 0 ? person : nullptr);
        m_controller->groupsCtrl().setSelectedItem(c.selected && c.index == 1 ? group : nullptr);
        m_controller->friendsCtrl().setSelectedItem(c.selected && c.index == 2 ? person : nullptr);
        m_controller->buddyInfoViewCtrl().setItem(nullptr);
        platform::post(m_notes, KXTabItemSelectionDidChange{c.index});
        EXPECT_EQ(m_controller->selectTabIndex(), c.index);
        EXPECT_EQ(m_controller->statusType(), c.status);
        if (c.selected && c.index != 1) {
            EXPECT_EQ(m_controller->buddyInfoViewCtrl().item(), person);
        }
    }
    // Another index only records the tab.
    m_controller->mainRightView().setStatus(3);
    m_controller->onOrganationTabChange(9);
    EXPECT_EQ(m_controller->selectTabIndex(), 9);
    EXPECT_EQ(m_controller->statusType(), 3);
    // The application card takes the chosen application.
    platform::post(m_notes, KXAppSelectionDidChange{app});
    EXPECT_EQ(m_controller->statusType(), 7);
}

TEST_F(KXMainWindowControllerTest, TabButtonsSwapTheLeftPaneAndBringTheSideBack) {
    loadWindow();
    m_window.leftPanes.clear();
    m_controller->mainRightView().setStatus(3);
    // The sessions list is already there: only the highlight.
    m_controller->onShowSessionList();
    EXPECT_TRUE(m_window.leftPanes.empty());
    EXPECT_EQ(m_controller->statusType(), 3);

    m_controller->onShowOrganzationList();
    EXPECT_FALSE(m_window.sessionTab);
    EXPECT_EQ(m_window.leftPanes, std::vector<KXMainWindowView::LeftPane>{KXMainWindowView::LeftPane::Organzation});
    EXPECT_EQ(m_controller->statusType(), 2);  // nothing selected on tab 0

    m_controller->onShowSessionList();
    EXPECT_TRUE(m_window.sessionTab);
    EXPECT_EQ(m_controller->leftPane(), KXMainWindowView::LeftPane::Sessions);
    EXPECT_EQ(m_controller->statusType(), 1);
    EXPECT_EQ(m_window.rightPane.log.back(), "chat");  // the chat shown before comes back
}

// ---- list selections ----

TEST_F(KXMainWindowControllerTest, ListSelectionsFollowTheLeftPane) {
    loadWindow();
    auto group = GroupNode::init();
    auto person = BaseNode::init();
    platform::post(m_notes, KXGroupListSelectionDidChange{group});
    EXPECT_EQ(m_controller->memberListCtrl().item(), group);
    EXPECT_EQ(m_controller->statusType(), 6);
    // The shown group left: its member list gives way to the placeholder.
    m_window.rightPane.log.clear();
    platform::post(m_notes, KXGroupListSelectionDidChange{});
    EXPECT_EQ(m_window.rightPane.log, std::vector<std::string>{"placeholder:" + kxText("no selected contact")});
    // With something else shown only the contacts side is forgotten.
    platform::post(m_notes, KXGroupListSelectionDidChange{group});
    m_controller->mainRightView().setStatus(3);
    m_window.rightPane.log.clear();
    platform::post(m_notes, KXGroupListSelectionDidChange{});
    EXPECT_EQ(m_window.rightPane.log, std::vector<std::string>{"text:" + kxText("no selected contact")});

    platform::post(m_notes, KXFriendListSelectionDidChange{person});
    EXPECT_EQ(m_controller->buddyInfoViewCtrl().item(), person);
    EXPECT_EQ(m_controller->statusType(), 4);
    platform::post(m_notes, KXFriendListSelectionDidChange{});
    EXPECT_EQ(m_window.rightPane.log.back(), "placeholder:" + kxText("no selected contact"));

    platform::post(m_notes, KXOrganzationListSelectionDidChange{person});
    EXPECT_EQ(m_controller->statusType(), 4);
    platform::post(m_notes, KXOrganzationListSelectionDidChange{});
    EXPECT_EQ(m_controller->statusType(), 2);
    EXPECT_EQ(m_window.rightPane.log.back(), "placeholder:" + kxText("no selected contact"));
}

TEST_F(KXMainWindowControllerTest, ListsRefillFromTheServiceCentre) {
    auto organisation = BaseNode::init();
    auto department = BaseNode::init();
    organisation->setChildren({department});
    auto friends = BaseNode::init();
    m_controller->loadContactData();  // no roots: nothing changes
    EXPECT_TRUE(m_controller->organzationCtrl().organzationList().empty());
    m_center.customcontent = {organisation, friends};
    platform::post(m_notes, KXContactListDidChange{});
    EXPECT_EQ(m_controller->organzationCtrl().organzationList(), std::vector<std::shared_ptr<BaseNode>>{department});
    EXPECT_EQ(m_controller->friendsCtrl().friendList(), std::vector<std::shared_ptr<BaseNode>>{friends});

    int reflushes = 0;
    platform::observe<KXGroupItemNeedReflush>(
        m_notes, [&](const KXGroupItemNeedReflush& notice) { reflushes += notice.id ? 100 : 1; });
    m_center.grouplist = {GroupNode::init()};
    m_center.discusslist = {DiscussNode::init(), DiscussNode::init()};
    platform::post(m_notes, KXGroupListDidChange{});
    EXPECT_EQ(m_controller->groupsCtrl().groupList().size(), 1u);
    EXPECT_EQ(m_controller->groupsCtrl().discussList().size(), 2u);
    EXPECT_EQ(reflushes, 1);
}

// ---- opening a chat and selecting a session ----

TEST_F(KXMainWindowControllerTest, OpeningAChatBringsTheSessionsTabForward) {
    loadWindow();
    m_controller->onShowOrganzationList();
    auto discuss = DiscussNode::init();
    discuss->setDiscussid("d1");
    discuss->setDiscusstopic("topic");
    platform::post(m_notes, KXOpenChat{discuss});
    EXPECT_EQ(m_controller->chattingViewController().item(), discuss);
    EXPECT_EQ(m_controller->leftPane(), KXMainWindowView::LeftPane::Sessions);
    EXPECT_TRUE(m_window.sessionTab);
    // No object: no session, still the sessions tab.
    m_controller->onShowOrganzationList();
    platform::post(m_notes, KXOpenChat{});
    EXPECT_EQ(m_controller->leftPane(), KXMainWindowView::LeftPane::Sessions);
}

TEST_F(KXMainWindowControllerTest, SelectingASessionShowsTheChatThenRefreshesTheToolBox) {
    loadWindow();
    std::vector<std::shared_ptr<KXSessionItem>> toolBox;
    platform::observe<KXReflushToolBox>(m_notes,
                                        [&](const KXReflushToolBox& notice) { toolBox.push_back(notice.session); });
    auto session = std::make_shared<KXSessionItem>();
    m_controller->sessionDidSelect(session);
    EXPECT_EQ(m_controller->chattingViewController().chatItem(), session);
    EXPECT_EQ(m_controller->statusType(), 3);
    EXPECT_TRUE(toolBox.empty());
    m_loop.runPending();
    EXPECT_EQ(toolBox, std::vector<std::shared_ptr<KXSessionItem>>{session});
    m_controller->sessionDidSelect(nullptr);
    EXPECT_EQ(m_controller->statusType(), 1);
    EXPECT_EQ(m_window.rightPane.log.back(), "placeholder:" + kxText("no selected session"));
}

TEST_F(KXMainWindowControllerTest, UnreadTotalsBadgeTheSessionButtonAndTheDock) {
    loadWindow();
    const std::pair<std::int64_t, const char*> cases[] = {{0, ""},      {1, "1"},       {99, "99"},
                                                          {100, "99+"}, {12345, "99+"}, {-3, ""}};
    for (const auto& [total, label] : cases) {
        SCOPED_TRACE(total);
        m_controller->onchangeUnreadstatus(total);
        EXPECT_EQ(m_window.dockLabel, label);
        EXPECT_EQ(m_controller->dockBadgeLabel(), label);
        EXPECT_EQ(m_window.sessionBadge, total > 0);
    }
}

// ---- received messages ----

TEST_F(KXMainWindowControllerTest, AReceivedMessageIsStoredWithItsSessionText) {
    struct Case {
        const char* name;
        std::uint64_t chatType;
        std::string content;
        std::vector<std::string> pictures;
        std::string sessionText;
    };
    const std::string picture = kxText("[picture]");
    // The list shows one line: of a long body it keeps the front, never
    // cutting a character.
    const std::string han = "\xE6\x9C\x8D";
    std::string hans;
    for (int i = 0; i < 400; ++i) hans += han;
    const Case cases[] = {
        {"a megabyte keeps its front", 0, std::string(1u << 20, 'x'), {}, std::string(512, 'x')},
        {"a cut never splits a character", 0, hans, {}, hans.substr(0, 510)},
        {"one-to-one", 0, "hi", {}, "hi"},
        {"discussion with a picture", 1, "hello p1", {"p1"}, "X:hello " + picture},
        {"group, picture twice", 2, "p1p1", {"p1"}, "X:" + picture + picture},
        {"empty text gets no sender", 2, "", {}, ""},
        {"a picture id inside the replacement is not replaced again", 0, "a[", {"["}, "a" + picture},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_stores.sessions.clear();
        auto record = message(c.chatType, c.content, c.pictures);
        platform::post(m_notes, KXMessageDidArrive{record});
        EXPECT_EQ(m_stores.sessions, std::vector<std::string>{"peer|" + c.sessionText});
    }
    EXPECT_EQ(m_stores.stored.size(), std::size(cases));
    // Before the window is loaded nothing sounds.
    m_loop.runPending();
    EXPECT_EQ(m_sound.played, 0);
    // A post without a message record is ignored.
    platform::post(m_notes, KXMessageDidArrive{});
    m_notes.post("reviceNewMessage", nullptr, platform::Dictionary{{"message", platform::Value("text")}});
    EXPECT_EQ(m_stores.stored.size(), std::size(cases));
}

TEST_F(KXMainWindowControllerTest, ALineAnEarlierRunStoredIsStoredButNeitherCountedNorSoundedAgain) {
    loadWindow();
    m_center.setIsSoundOn(true);
    // The service delivered it again after a restart (its receipt had not
    // gone): the history takes it, for its receipt, and nothing else.
    m_stores.storedBefore = {"m1"};
    postReceived(0);
    m_loop.runPending();
    EXPECT_EQ(m_stores.stored, std::vector<std::string>{"m1"});
    EXPECT_TRUE(m_stores.sessions.empty());
    EXPECT_EQ(m_sound.played, 0);
    m_stores.storedBefore.clear();
    postReceived(0);
    m_loop.runPending();
    EXPECT_EQ(m_stores.sessions, std::vector<std::string>{"peer|hi"});
    EXPECT_EQ(m_sound.played, 1);
}

TEST_F(KXMainWindowControllerTest, MessageSoundFollowsTheSwitchesOfItsChatKind) {
    loadWindow();
    struct Case {
        const char* name;
        std::uint64_t chatType;
        bool sound, groupSound;
        int played;
    };
    const Case cases[] = {
        {"one-to-one, sound on", 0, true, false, 1},
        {"one-to-one, sound off", 0, false, true, 0},
        {"group, both on", 2, true, true, 1},
        {"group, group sound on, sound off", 2, false, true, 0},
        {"discussion, group sound off", 1, true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_center.setIsSoundOn(c.sound);
        m_center.setIsGroupSoundOn(c.groupSound);
        m_sound.played = 0;
        postReceived(c.chatType);
        EXPECT_EQ(m_sound.played, 0);  // on a later turn
        m_loop.runPending();
        EXPECT_EQ(m_sound.played, c.played);
    }
}

// A message while the window is not in front asks for the user's eye (the
// urgency hint), whatever the banner switch: one-to-one always, groups and
// discussions as their notification switch says (banners are off in this
// fixture, so the hint is seen not to depend on them).
TEST_F(KXMainWindowControllerTest, AMessageOutsideTheKeyWindowAsksForAttention) {
    m_controller->setWindow(&m_window);
    m_controller->showWindow();
    struct Case {
        const char* name;
        std::uint64_t chatType;
        bool keyWindow;
        bool groupNotificationOn;
        int requests;
    };
    const Case cases[] = {
        {"one-to-one, not in front", 0, false, false, 1}, {"one-to-one, in front", 0, true, true, 0},
        {"group, not in front", 2, false, true, 1},       {"group, its notification off", 2, false, false, 0},
        {"discussion, not in front", 1, false, true, 1},  {"discussion, in front", 1, true, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_window.keyWindow = c.keyWindow;
        m_center.setIsGroupNotificationOn(c.groupNotificationOn);
        m_window.attentionRequests = 0;
        postReceived(c.chatType);
        m_loop.runPending();
        EXPECT_EQ(m_window.attentionRequests, c.requests);
    }
}

// ---- set-up and geometry ----

TEST_F(KXMainWindowControllerTest, WiringTheWindowRegistersTheHotKeysOnce) {
    int registered = 0;
    KXMainWindowController::Environment env = m_controller->environment();
    env.enableHotkeys = [&] { ++registered; };
    KXMainWindowController controller(env);
    EXPECT_EQ(registered, 0);
    controller.setWindow(&m_window);
    controller.showWindow();
    controller.showWindow();
    EXPECT_EQ(registered, 1);
}

TEST_F(KXMainWindowControllerTest, LoadingTheWindowDressesItAndStartsTheFirstLoads) {
    m_center.setCurrentkind(4);
    m_core.calls.clear();
    m_center.customcontent = {BaseNode::init(), BaseNode::init()};
    m_controller->setWindow(&m_window);
    EXPECT_FALSE(m_controller->isWindowLoaded());
    m_controller->showWindow();
    m_controller->showWindow();
    EXPECT_TRUE(m_controller->isWindowLoaded());
    EXPECT_EQ(m_window.shown, 2);
    EXPECT_EQ(m_stores.loads, 1);
    EXPECT_TRUE(m_window.sessionTab);
    EXPECT_FALSE(m_window.mailBadge);
    EXPECT_EQ(m_window.userImage, "geren");
    EXPECT_EQ(m_window.statusImage, "status_busy");
    EXPECT_EQ(m_window.searchWidth, KXMainWindowController::kLeftPaneWidth);
    EXPECT_EQ(m_controller->userSearchCtrl().delegate(), m_controller.get());
    // Contacts on a later turn; the mail count and own vCard 2 s later.
    EXPECT_TRUE(m_controller->friendsCtrl().friendList().empty());
    m_loop.runPending();
    EXPECT_EQ(m_controller->friendsCtrl().friendList().size(), 1u);
    m_loop.advance(std::chrono::milliseconds(1999));
    EXPECT_TRUE(m_core.calls.empty());
    m_loop.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(m_core.calls, std::vector<std::string>{"mail+vcard " + GlobalConfig::userToJid("alice@example.com")});
}

TEST_F(KXMainWindowControllerTest, AControllerGoneBeforeItsDelayedLoadsRunsNone) {
    m_controller->setWindow(&m_window);
    m_controller->showWindow();
    m_controller.reset();
    m_loop.advance(std::chrono::seconds(5));
    EXPECT_TRUE(m_core.calls.empty());
}

TEST(KXMainWindowGeometry, TheLeftPaneKeepsItsWidthAndTheRightItsMinimum) {
    EXPECT_EQ(KXMainWindowController::splitViewConstrainMinCoordinate(0, 0), 280);
    EXPECT_EQ(KXMainWindowController::splitViewConstrainMinCoordinate(10, 1), 10);
    EXPECT_EQ(KXMainWindowController::splitViewConstrainMaxCoordinate(900, 0, 2), 380);
    EXPECT_EQ(KXMainWindowController::splitViewConstrainMaxCoordinate(900, 0, 3), 900);
    const std::pair<int, std::pair<int, int>> widths[] = {
        {801, {280, 520}}, {1200, {280, 919}}, {100, {280, 0}}, {0, {280, 0}}};
    for (const auto& [split, expected] : widths) {
        SCOPED_TRACE(split);
        EXPECT_EQ(KXMainWindowController::splitViewDidResizeSubviews(split), expected);
    }
}

// ---- the session list ----

namespace {

// The process-wide centre and defaults that the session list falls back to
// read the environment once; this keeps them out of the real home folder.
class KXMainWindowProcessTempHome : public ::testing::Environment {
public:
    void SetUp() override { m_home = std::make_unique<TempHomeFolder>("kx-mainwin-process"); }
    void TearDown() override { m_home.reset(); }

private:
    std::unique_ptr<TempHomeFolder> m_home;
};
const auto* const kKXMainWindowProcessTempHome = ::testing::AddGlobalTestEnvironment(new KXMainWindowProcessTempHome);

}  // namespace

TEST_F(KXMainWindowControllerTest, TheSessionListOpensChatsListsMessagesAndReportsBack) {
    KXSessionListController list;
    m_controller->setSessionListController(&list);
    EXPECT_EQ(list.delegate(), nullptr);  // wired when the window loads
    loadWindow();
    EXPECT_EQ(list.delegate(), m_controller.get());

    // Opening a discussion's chat makes its session the selected top row,
    // and the chat shows.
    auto discuss = DiscussNode::init();
    discuss->setDiscussid("d1");
    discuss->setDiscusstopic("topic");
    platform::post(m_notes, KXOpenChat{discuss});
    ASSERT_EQ(list.rowCount(), 1);
    EXPECT_EQ(list.sessionIDList().front()->jid(), "d1");
    EXPECT_EQ(list.sessionIDList().front()->chatType(), 1u);
    EXPECT_EQ(m_controller->statusType(), 3);
    EXPECT_EQ(m_controller->chattingViewController().chatItem(), list.sessionIDList().front());

    // A message of another conversation raises a counted row; the total
    // reaches the badges on a later turn.
    platform::post(m_notes, KXMessageDidArrive{message(0, "hi")});
    ASSERT_EQ(list.rowCount(), 2);
    EXPECT_EQ(list.sessionIDList().front()->jid(), "peer");
    m_loop.runPending();
    EXPECT_EQ(m_controller->unreadTotal(), 1);
    EXPECT_EQ(m_window.dockLabel, "1");
    EXPECT_TRUE(m_window.sessionBadge);

    // A controller that goes leaves the list without a delegate.
    m_controller.reset();
    EXPECT_EQ(list.delegate(), nullptr);
}

namespace {

// The main window's stores on real session and history stores of the
// test's folder.
class KXSignInStores : public KXMainWindowStores {
public:
    KXSignInStores(KXSessionDBService& sessions, KXMessageService& messages)
        : m_sessions(sessions), m_messages(messages) {}
    bool reviceMessage(KXMessageData& message) override { return m_messages.reviceMessage(message); }
    void updateSessionWithJID(const std::string& jid, std::uint64_t chatType, const std::string& lasMsg,
                              platform::Date date, const std::string& name) override {
        m_sessions.updateSessionWithJID(jid, chatType, lasMsg, date, name);
    }
    void loadSessionList() override { m_sessions.loadSessionList(); }

private:
    KXSessionDBService& m_sessions;
    KXMessageService& m_messages;
};

}  // namespace

TEST_F(KXMainWindowControllerTest, LinesDeliveredBeforeTheWindowLoadsAreListedByTheLoadWithTheirCounts) {
    // The lines the service kept for an absent member arrive at sign-in,
    // before the main window has loaded: four to a group, two to a
    // discussion.
    auto sessionStore = KXSessionStorage::openInFolder(m_home.root() + "/account");
    auto historyStore = KXChatHistoryStorage::openInFolder(m_home.root() + "/account");
    ASSERT_TRUE(sessionStore && historyStore);
    KXSessionDBService sessions(sessionStore.get());
    KXMessageService messages(historyStore.get());
    KXSignInStores stores(sessions, messages);
    KXSessionListController::Services services;
    services.sessions = &sessions;
    services.messages = &messages;
    services.core = std::make_shared<kxsessiontest::FakeSessionCore>();
    services.contactRecord = [](const std::string& jid, std::uint64_t type) -> std::shared_ptr<KXContactData> {
        const std::map<std::string, std::string> names{{"g1", "Group One"}, {"d1", "Talk"}};
        const auto found = names.find(jid);
        if (found == names.end() || type == 0) return nullptr;
        auto record = std::make_shared<KXContactData>();
        record->setJid(jid);
        record->setNick(found->second);
        return record;
    };
    KXSessionListController list(services);
    KXMainWindowController::Environment env = environment();
    env.stores = &stores;
    m_controller = std::make_unique<KXMainWindowController>(env);
    m_controller->setSessionListController(&list);
    m_center.setIsSoundOn(true);
    m_center.setIsGroupSoundOn(true);

    int sent = 0;
    const auto deliver = [&](const std::string& jid, std::uint64_t chatType) {
        auto record = message(chatType, "line " + std::to_string(++sent));
        record->setMsgID("m" + std::to_string(sent));
        record->setJid(jid);
        record->setMsgCreateTime(platform::Date{1000.0 + sent});
        platform::post(m_notes, KXMessageDidArrive{record});
    };
    for (int i = 0; i < 4; ++i) deliver("g1", 2);
    for (int i = 0; i < 2; ++i) deliver("d1", 1);
    m_loop.runPending();
    EXPECT_EQ(list.rowCount(), 0);

    loadWindow();
    m_loop.runPending();
    ASSERT_EQ(list.rowCount(), 2);
    const auto group = list.sessionWithJID("g1");
    const auto discussion = list.sessionWithJID("d1");
    ASSERT_TRUE(group && discussion);
    EXPECT_EQ(group->unreadnum(), 4u);
    EXPECT_EQ(group->nickName(), "Group One");
    EXPECT_EQ(group->lastMessage(), "X:line 4");
    EXPECT_EQ(group->messageArray().size(), 4u);
    EXPECT_EQ(discussion->unreadnum(), 2u);
    EXPECT_EQ(discussion->nickName(), "Talk");
    EXPECT_EQ(list.sessionIDList().front(), discussion);  // the newest line on top
    EXPECT_EQ(m_controller->unreadTotal(), 6);
    EXPECT_EQ(m_window.dockLabel, "6");
    // Stored, not announced.
    EXPECT_EQ(m_sound.played, 0);
    m_controller->setSessionListController(nullptr);
}
