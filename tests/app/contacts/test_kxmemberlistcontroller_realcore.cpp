// The right pane's member list on the real core against the fake service: a
// group's members arrive with the details the list asked for (at most 12
// tiles of 15), the chat pane's list shows all of them, and "reflushitem"
// with the group's id asks the service again.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "app/common/kxnotificationobjects.h"
#include "app/contacts/kxchatmemberviewcontroller.h"
#include "app/contacts/kxcontactsnotices.h"
#include "app/contacts/kxmemberlistcontroller.h"
#include "app/storage/services/kxcontactdata.h"
#include "core/bridge/xmppproxy.h"
#include "core/model/groupnode.h"
#include "platform/notice.h"
#include "tests/app/shell/kxappeventstestsupport.h"
#include "tests/app/shell/kxrealcoretestsupport.h"

namespace kxmemberlistrealcoretest {

class MemberListRealCoreTest : public kxshelltest::RealCoreDelegateFixture {
protected:
    MemberListRealCoreTest() : RealCoreDelegateFixture("kx-members-realcore") {}

    // More than 12, so the right pane has to cut the list while the chat pane shows all of it.
    static constexpr int kMembers = 15;

    // The group is set up on the service before the login, so the account already belongs to it
    // when it connects. The panes are made before the login too, but get no item until the test.
    void SetUp() override {
        RealCoreDelegateFixture::SetUp();
        // A fatal failure in the base set-up returns only from that function, so it has to be
        // checked before the service is used.
        if (HasFatalFailure()) return;
        std::string members = R"({"user": "alice", "role": "member", "nick": "Alice"})";
        // Alice is one of the 15, so the loop adds 14 others, "Colleague 0" to "Colleague 13".
        for (int i = 0; i < kMembers - 1; ++i)
            members +=
                R"(,{"user": "p)" + std::to_string(i) + R"(#corp", "nick": "Colleague )" + std::to_string(i) + R"("})";
        control(R"({"cmd": "group_set", "id": "901", "name": "Builders", "members": [)" + members + "]}");

        installAppDelegate();

        // Unlike the picture and card callbacks, the core is left unset here; the requests still
        // reach the service, as the counter below shows.
        KXMemberGrid::Services services;
        services.headImage = [](const std::string&) { return QImage(); };
        services.showCard = [this](const std::shared_ptr<KXContactData>&) { ++cardsShown; };
        services.contactRecord = [this](const std::string& id, std::uint64_t type, const std::string& memberJid) {
            cardRequests.push_back(id + " " + std::to_string(type) + " " + memberJid);
            auto record = std::make_shared<KXContactData>();
            record->setJid(memberJid);
            return record;
        };
        right = std::make_unique<KXMemberListController>(services);
        chat = std::make_unique<KXChatMemberViewController>(services);
        ASSERT_TRUE(loginAndWait("alice", "alicepw1"));
        // The test hands the result of findGroup() to the panes, so set-up waits until the group
        // is known on the client.
        ASSERT_TRUE(tickUntil([&] { return XmppProxy::instance()->findGroup("901") != nullptr; }));
    }
    // The panes go first, while the core and the delegate still exist. The delegate may be null
    // when set-up stopped early, and it is uninstalled before it is released.
    void TearDown() override {
        right.reset();
        chat.reset();
        if (appDelegate) appDelegate->uninstallProtocolsDelegate();
        appDelegate.reset();
        RealCoreDelegateFixture::TearDown();
    }

    // How often the service was asked for group configurations so far.
    int configurationRequests() {
        const std::string reply = service_->control(R"({"cmd": "group_requests"})");
        std::smatch match;
        static const std::regex pattern(R"re("netvela:im:group/configuration"\s*:\s*(\d+))re");
        return std::regex_search(reply, match, pattern) ? std::stoi(match[1].str()) : 0;
    }

    int cardsShown = 0;
    std::vector<std::string> cardRequests;
    std::unique_ptr<KXMemberListController> right;
    std::unique_ptr<KXChatMemberViewController> chat;
};

TEST_F(MemberListRealCoreTest, AGroupsMembersArriveFromTheServiceAndReflushitemAsksAgain) {
    auto group = XmppProxy::instance()->findGroup("901");
    // Requests may have been made before this point, so the test compares with this count instead
    // of expecting a fixed number.
    const int before = configurationRequests();
    right->setItem(group);
    chat->setItem(group);
    // The name is there at once, while the members are waited for.
    EXPECT_EQ(right->name(), "Builders");
    ASSERT_TRUE(tickUntil([&] { return chat->rowCount() == kMembers; }));
    // Both panes show the same group, so the arrival the chat pane waited for has filled the right
    // pane as well.
    EXPECT_EQ(right->rowCount(), 12);
    EXPECT_GT(configurationRequests(), before);

    QStringList nicks;
    for (int row = 0; row < chat->rowCount(); ++row) nicks << chat->index(row, 0).data().toString();
    EXPECT_TRUE(nicks.contains("Alice")) << nicks.join(",").toStdString();
    // 13 is the highest number given out, so the end of the list arrived too. The nicks are
    // searched and not compared by row, which keeps the test free of the service's order.
    EXPECT_TRUE(nicks.contains("Colleague 13")) << nicks.join(",").toStdString();

    // Taken anew after the first load, so that the requests made by setItem() do not pass for the
    // one that "reflushitem" causes.
    const int afterSet = configurationRequests();
    platform::post(platform::NotificationCenter::defaultCenter(), KXGroupItemNeedReflush{"901"});
    ASSERT_TRUE(tickUntil([&] { return configurationRequests() > afterSet; }, 100));
    platform::post(platform::NotificationCenter::defaultCenter(), KXGroupItemNeedReflush{"902"});

    // A tile opens a card on a later turn and leaves nothing selected.
    right->selectionModel()->select(right->index(0, 0), QItemSelectionModel::ClearAndSelect);
    loop().runPending();
    EXPECT_EQ(cardsShown, 1);
    ASSERT_EQ(cardRequests.size(), 1u);
    // The expected JID is read from the tile itself, since which member stands first is not fixed
    // here; 2 is the type for a group.
    EXPECT_EQ(cardRequests[0], "901 2 " + right->index(0, 0).data(KXMemberGrid::JidRole).toString().toStdString());
    EXPECT_FALSE(right->selectionModel()->hasSelection());
}

}  // namespace kxmemberlistrealcoretest
