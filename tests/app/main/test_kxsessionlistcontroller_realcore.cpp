// The session list on the real core against the fake service: one-to-one,
// group and discussion lines pushed by the service reach the list through the
// application delegate's "reviceNewMessage" and raise or create rows with
// their texts; selecting clears the count; leaving a group goes to the
// service and an owner is refused; a discussion's quit reported by the
// service removes its row; 200 stored sessions load with their total.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app/common/kxnotificationobjects.h"
#include "app/common/kxtext.h"
#include "app/main/kxmainnotices.h"
#include "app/main/kxsessionlistcontroller.h"
#include "app/storage/kxchathistorystorage.h"
#include "app/storage/kxcontactstorage.h"
#include "app/storage/kxsessionstorage.h"
#include "app/storage/services/kxcontactservice.h"
#include "app/storage/services/kxmessageservice.h"
#include "app/storage/services/kxsessiondbservice.h"
#include "core/bridge/xmppproxy.h"
#include "core/bridge/xmpptoolkit.h"
#include "platform/notice.h"
#include "tests/app/main/test_kxsessionlisttestsupport.h"
#include "tests/app/shell/kxappeventstestsupport.h"
#include "tests/app/shell/kxrealcoretestsupport.h"
#include "tests/support/jsonobject.h"

namespace {

using namespace std::chrono_literals;

class SessionListRealCoreTest : public kxshelltest::RealCoreDelegateFixture {
protected:
    SessionListRealCoreTest() : RealCoreDelegateFixture("kx-sessions-realcore") {}

    void SetUp() override {
        RealCoreDelegateFixture::SetUp();
        if (HasFatalFailure()) return;
        bob = "bob#corp@" + domain();
        carol = "carol#corp@" + domain();
        // Bob, Carol and two hundred colleagues.
        std::string items = R"({"jid": ")" + bob + R"(", "name": "Bob Builder", "subscription": "both"},)" +
                            R"({"jid": ")" + carol + R"(", "name": "Carol", "subscription": "both"})";
        for (int i = 0; i < kColleagues; ++i)
            items += R"(,{"jid": ")" + colleague(i) + R"(", "name": "Person )" + std::to_string(i) +
                     R"(", "subscription": "both"})";
        control(R"({"cmd": "set_roster", "user": "alice", "ver": "1", "items": [)" + items + "]}");
        control(R"({"cmd": "group_set", "id": "901", "name": "Builders", "members": [)"
                R"({"user": "bob#corp", "role": "owner"}, {"user": "alice", "role": "member"}]})");
        control(R"({"cmd": "group_set", "id": "902", "name": "Alice's own", "members": [)"
                R"({"user": "alice", "role": "owner"}, {"user": "bob#corp", "role": "member"}]})");
        control(
            R"({"cmd": "discussion_set", "id": "d-77", "topic": "Friday review", "members": ["alice", "bob#corp"]})");

        KXServiceCenter::defualtCenter().setCurrentLoginUserName("alice@corp");
        // The signed-in user, as the application delegate recognises its own quits.
        center->setCurrentLoginUserName("alice");
        installAppDelegate();

        const std::string account = m_home->root() + "/account";
        sessionStore = KXSessionStorage::openInFolder(account);
        historyStore = KXChatHistoryStorage::openInFolder(account);
        contactStore = KXContactStorage::openInFolder(account);
        ASSERT_TRUE(sessionStore && historyStore && contactStore);
        sessions = std::make_unique<KXSessionDBService>(sessionStore.get());
        messages = std::make_unique<KXMessageService>(historyStore.get());
        contacts = std::make_unique<KXContactService>(contactStore.get());

        KXSessionListController::Services services;
        services.sessions = sessions.get();
        services.messages = messages.get();
        services.contacts = contacts.get();
        services.alerts = &alerts;
        services.currentkind = [this] { return center->currentkind(); };
        controller = std::make_unique<KXSessionListController>(services);
        controller->setDelegate(&delegate);

        // What the main window does with a received message: store it, then
        // hand it to the list.
        auto& notices = platform::NotificationCenter::defaultCenter();
        receiver = platform::observe<KXMessageDidArrive>(notices, [this](const KXMessageDidArrive& notice) {
            if (!notice.message) return;
            KXMessageData record = *notice.message;
            messages->reviceMessage(record);
            controller->addMessageToArray(record);
        });
        ASSERT_TRUE(loginAndWait("alice", "alicepw1"));
        aliceFull = jidOf("alice", XmppProxy::kResource);
        ASSERT_TRUE(tickUntil([&] { return XmppProxy::instance()->findUserNode(bob) != nullptr; }));
    }
    void TearDown() override {
        platform::NotificationCenter::defaultCenter().removeObserver(receiver);
        if (appDelegate) appDelegate->uninstallProtocolsDelegate();
        controller.reset();
        contacts.reset();
        messages.reset();
        sessions.reset();
        appDelegate.reset();
        RealCoreDelegateFixture::TearDown();
        contactStore.reset();
        historyStore.reset();
        sessionStore.reset();
    }

    void push(const std::string& xml) {
        control(kxtest::JsonObject().add("cmd", "push").add("to", aliceFull).add("xml", xml).str());
    }
    void pushChat(const std::string& from, const std::string& id, const std::string& body,
                  const std::string& attributes = "") {
        push("<message type='chat' from='" + from + "/pc' to='" + aliceFull + "' seq_id='" + id + "' " + attributes +
             "><body>" + body + "</body></message>");
    }
    void pushGroup(const std::string& group, const std::string& nick, const std::string& id, const std::string& body) {
        const std::string room = group + "@group." + domain();
        push("<message type='groupchat' from='" + room + "/" + nick + "::bob#corp' to='" + room + "' fromnick='" +
             nick + "' seq_id='" + id + "'><body>" + body + "</body></message>");
    }
    void pushDiscussion(const std::string& discussion, const std::string& id, const std::string& body) {
        push("<message type='discussion' from='" + bob + "/pc' to='" + aliceFull + "' fromnick='Bob Builder' seq_id='" +
             id + "'><guid>" + discussion + "</guid><body>" + body + "</body></message>");
    }
    static constexpr int kColleagues = 200;
    std::string colleague(int i) const { return "p" + std::to_string(i) + "#corp@" + domain(); }
    std::vector<std::string> rows() const {
        std::vector<std::string> result;
        for (const auto& s : controller->sessionIDList()) result.push_back(s->jid().value_or(""));
        return result;
    }
    std::string lastMessage(const std::string& jid) const {
        auto s = controller->sessionWithJID(jid);
        return s ? s->lastMessage().value_or("") : "<no session>";
    }

    std::string bob, carol, aliceFull;
    kxsessiontest::FakeSessionAlerts alerts;
    kxsessiontest::RecordingDelegate delegate;
    std::unique_ptr<KXSessionStorage> sessionStore;
    std::unique_ptr<KXChatHistoryStorage> historyStore;
    std::unique_ptr<KXContactStorage> contactStore;
    std::unique_ptr<KXSessionDBService> sessions;
    std::unique_ptr<KXMessageService> messages;
    std::unique_ptr<KXContactService> contacts;
    std::unique_ptr<KXSessionListController> controller;
    platform::NotificationCenter::ObserverToken receiver = 0;
};

TEST_F(SessionListRealCoreTest, PushedLinesRaiseOrCreateRowsWithTheirTexts) {
    pushChat(bob, "c1", "hi");
    ASSERT_TRUE(tickUntil([&] { return controller->rowCount() == 1; }));
    EXPECT_EQ(rows(), (std::vector<std::string>{bob}));
    EXPECT_EQ(lastMessage(bob), "hi");
    EXPECT_EQ(controller->sessionWithJID(bob)->nickName().value_or(""), "Bob Builder");

    // Bob, a contact, under the roster's name whatever nick the line carries.
    pushGroup("901", "A", "g1", "hi");
    ASSERT_TRUE(tickUntil([&] { return controller->rowCount() == 2; }));
    EXPECT_EQ(lastMessage("901"), "Bob Builder:hi");
    EXPECT_EQ(controller->sessionWithJID("901")->chatType(), 2u);

    pushDiscussion("d-77", "dm1", "hello all");
    ASSERT_TRUE(tickUntil([&] { return controller->rowCount() == 3; }));
    EXPECT_EQ(lastMessage("d-77"), "Bob Builder:hello all");

    // A picture id in a line shows as the picture text.
    const std::string picture = "0a1b2c3d-1111-2222-3333-444455556666";
    pushChat(carol, "c2", "look " + picture, "picserver='" + service().httpServer() + "'");
    ASSERT_TRUE(tickUntil([&] { return controller->rowCount() == 4; }));
    EXPECT_EQ(lastMessage(carol), "look " + kxText("[picture]"));

    // Bob again: his row rises to the top with two unread.
    pushChat(bob, "c3", "again");
    ASSERT_TRUE(tickUntil([&] { return rows().front() == bob; }));
    EXPECT_EQ(controller->sessionWithJID(bob)->unreadnum(), 2u);
    loop().runPending();
    EXPECT_EQ(controller->allunreadCount(), 5);
    EXPECT_EQ(delegate.totals.back(), 5);

    // Selecting clears the count, stored too.
    controller->tableSelectionDidChange(0);
    EXPECT_EQ(controller->sessionWithJID(bob)->unreadnum(), 0u);
    loop().runPending();
    EXPECT_EQ(delegate.totals.back(), 3);
    bool storedZero = false;
    for (const auto& row : sessionStore->loadAllSessionList())
        if (row.jid == bob) storedZero = row.unreadmsg == 0;
    EXPECT_TRUE(storedZero);
    // Bob's lines wait for the chat view: the stored page with the first,
    // then the second appended.
    const auto& waiting = controller->sessionWithJID(bob)->messageArray();
    ASSERT_EQ(waiting.size(), 2u);
    EXPECT_EQ(waiting[0].msgContent().value_or(""), "hi");
    EXPECT_EQ(waiting[1].msgContent().value_or(""), "again");
}

TEST_F(SessionListRealCoreTest, LeavingAGroupGoesToTheServiceAndTheOwnerIsRefused) {
    pushGroup("901", "Bobby", "g1", "one");
    pushGroup("902", "Bobby", "g2", "two");
    pushDiscussion("d-77", "dm1", "three");
    ASSERT_TRUE(tickUntil([&] { return controller->rowCount() == 3; }));
    // The group details the list asked for arrive with the user's role.
    ASSERT_TRUE(tickUntil([&] {
        return controller->sessionWithJID("902")->detilNode() != nullptr &&
               controller->sessionWithJID("901")->detilNode() != nullptr;
    }));

    // The owner of 902 is refused; nothing goes to the service.
    ASSERT_TRUE(controller->onRightMouseUp(controller->indexWithJID("902")));
    controller->QuitGroup();
    loop().runPending();
    ASSERT_EQ(alerts.sheets.size(), 1u);
    EXPECT_EQ(alerts.sheets[0].text, kxText("Owner Can't Quit Group"));
    alerts.answer(1);

    // A member leaves 901: the row goes at once, the service hears of it.
    control(R"({"cmd": "group_requests", "clear": true})");
    ASSERT_TRUE(controller->onRightMouseUp(controller->indexWithJID("901")));
    pushChat(bob, "c9", "moving rows meanwhile");
    ASSERT_TRUE(tickUntil([&] { return controller->rowCount() == 4; }));
    controller->QuitGroup();
    loop().runPending();
    ASSERT_EQ(alerts.sheets.size(), 1u);
    EXPECT_EQ(alerts.sheets[0].text, kxText("Are you sure Quit Group"));
    alerts.answer(1);
    loop().runPending();
    EXPECT_EQ(controller->indexWithJID("901"), -1);
    EXPECT_NE(controller->indexWithJID("902"), -1);
    ASSERT_TRUE(tickUntil([&] {
        const std::string reply = service().control(R"({"cmd": "group_requests"})");
        return reply.find("netvela:im:group/exit") != std::string::npos;
    }));

    // Leaving the discussion: the row stays until the service reports it.
    ASSERT_TRUE(controller->onRightMouseUp(controller->indexWithJID("d-77")));
    controller->quitDiscuss();
    loop().runPending();
    alerts.answer(1);
    ASSERT_TRUE(tickUntil([&] { return controller->indexWithJID("d-77") == -1; }));
}

TEST_F(SessionListRealCoreTest, TwoHundredStoredSessionsLoadWithTheirTotal) {
    std::int64_t expected = 0;
    for (int i = 0; i < kColleagues; ++i) {
        sessionStore->updateSessionWithJid(colleague(i), "text " + std::to_string(i), 0, platform::Date{1000.0 + i},
                                           i % 4, "stored");
        expected += i % 4;
    }

    sessions->loadSessionList();
    EXPECT_EQ(controller->rowCount(), kColleagues);
    EXPECT_EQ(rows().front(), colleague(kColleagues - 1));
    EXPECT_EQ(controller->allunreadCount(), expected);
    loop().runPending();
    EXPECT_EQ(delegate.totals.back(), expected);
    EXPECT_EQ(controller->data(controller->index(0), KXSessionListController::NameRole).toString(), "Person 199");
}

}  // namespace
