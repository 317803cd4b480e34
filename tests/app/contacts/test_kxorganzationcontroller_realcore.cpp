// The organisation list on the real core against the fake service: the
// roster's department paths show as departments before people with their
// counts, colleagues' presence pushed by the service move their rows, and
// selecting a person without a signature asks the service for the vCard,
// once also when the card pane shows the person as the main window does.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/common/kxnotificationobjects.h"
#include "app/contacts/kxbuddyinfoviewcontroller.h"
#include "app/contacts/kxcontactsnotices.h"
#include "app/contacts/kxorganzationcontroller.h"
#include "app/storage/kxcontactstorage.h"
#include "app/storage/services/kxcontactservice.h"
#include "core/bridge/xmppproxy.h"
#include "core/model/basenode.h"
#include "platform/notice.h"
#include "tests/app/shell/kxappeventstestsupport.h"
#include "tests/app/shell/kxrealcoretestsupport.h"
#include "tests/support/jsonobject.h"

namespace kxorganzationrealcoretest {

class OrganzationRealCoreTest : public kxshelltest::RealCoreDelegateFixture {
protected:
    OrganzationRealCoreTest() : RealCoreDelegateFixture("kx-organzation-realcore") {}

    void SetUp() override {
        RealCoreDelegateFixture::SetUp();
        if (HasFatalFailure()) return;
        bob = jidOf("bob#corp");
        carol = jidOf("carol#corp");
        dave = jidOf("dave#corp");
        const std::string sales = "Enterprise Address List(Reserve)::Sales$1";
        auto item = [](const std::string& jid, const std::string& name, const std::string& group) {
            return R"({"jid": ")" + jid + R"(", "name": ")" + name + R"(", "subscription": "both", "groups": [")" +
                   group + R"("]})";
        };
        control(R"({"cmd": "set_roster", "user": "alice", "ver": "1", "items": [)" + item(bob, "Bob", sales) + "," +
                item(carol, "Carol", sales) + "," + item(dave, "Dave", sales + "::East$1") + "]}");

        center->setCurrentLoginUserName("alice");
        installAppDelegate();
        contactStore = KXContactStorage::openInFolder(m_home->root() + "/account");
        ASSERT_TRUE(contactStore);
        contacts = std::make_unique<KXContactService>(contactStore.get());

        KXOrganzationController::Services services;
        services.getVCardInfo = [this](const std::string& jid) { contacts->getVCardInfo(jid); };
        services.tree.loadHeadImage = [](const std::string&) { return QImage(); };
        org = std::make_unique<KXOrganzationController>(services);

        ASSERT_TRUE(loginAndWait("alice", "alicepw1"));
        aliceFull = jidOf("alice", XmppProxy::kResource);
        ASSERT_TRUE(tickUntil([&] {
            const auto& roots = center->customcontent;
            return !roots.empty() && roots.front() && !roots.front()->children().empty();
        }));
        // What the main window does with the roster.
        org->setOrganzationList(center->customcontent.front()->children());
    }
    void TearDown() override {
        if (appDelegate) appDelegate->uninstallProtocolsDelegate();
        org.reset();
        contacts.reset();
        appDelegate.reset();
        RealCoreDelegateFixture::TearDown();
        contactStore.reset();
    }

    void pushPresence(const std::string& from, const std::string& body) {
        const std::string xml = "<presence from='" + from + "/pc' to='" + aliceFull + "'>" + body + "</presence>";
        control(kxtest::JsonObject().add("cmd", "push").add("to", aliceFull).add("xml", xml).str());
    }
    QModelIndex salesIndex() const { return org->index(0, 0); }
    std::vector<std::string> rowsUnderSales() const {
        std::vector<std::string> names;
        for (int row = 0; row < org->rowCount(salesIndex()); ++row)
            names.push_back(org->index(row, 0, salesIndex()).data().toString().toStdString());
        return names;
    }
    int vcardRequestsFor(const std::string& jid) {
        const std::string reply = service().control(
            kxtest::JsonObject().add("cmd", "log").add("user", "alice").add("contains", "vcard-temp").str());
        int count = 0;
        for (std::size_t at = reply.find(jid); at != std::string::npos; at = reply.find(jid, at + 1)) ++count;
        return count;
    }

    std::string bob, carol, dave, aliceFull;
    std::unique_ptr<KXContactStorage> contactStore;
    std::unique_ptr<KXContactService> contacts;
    std::unique_ptr<KXOrganzationController> org;
};

TEST_F(OrganzationRealCoreTest, DepartmentsComeFirstAndPresenceMovesRows) {
    ASSERT_EQ(org->rowCount(), 1);
    EXPECT_EQ(salesIndex().data().toString().toStdString(), "Sales(0/3)");
    const std::vector<std::string> initial = rowsUnderSales();
    ASSERT_EQ(initial.size(), 3u);
    EXPECT_EQ(initial[0], "East(0/1)");
    QPersistentModelIndex bobRow;
    for (int row = 1; row < 3; ++row)
        if (org->nodeAt(org->index(row, 0, salesIndex()))->jid() == std::optional<std::string>(bob))
            bobRow = org->index(row, 0, salesIndex());
    ASSERT_TRUE(bobRow.isValid());
    org->outlineViewSelectionDidChange(bobRow);

    // Carol comes online first, then Bob; then Carol turns busy.
    pushPresence(carol, "");
    ASSERT_TRUE(tickUntil([&] { return rowsUnderSales()[1] == "Carol"; }));
    EXPECT_EQ(salesIndex().data().toString().toStdString(), "Sales(1/3)");
    pushPresence(bob, "");
    ASSERT_TRUE(tickUntil([&] { return salesIndex().data().toString() == QStringLiteral("Sales(2/3)"); }));
    pushPresence(carol, "<show>dnd</show>");
    ASSERT_TRUE(tickUntil([&] { return rowsUnderSales()[1] == "Bob"; }));
    EXPECT_EQ(rowsUnderSales(), (std::vector<std::string>{"East(0/1)", "Bob", "Carol"}));
    EXPECT_EQ(org->index(2, 0, salesIndex()).data(KXContactTreeModel::PresenceRole).toInt(), 4);
    EXPECT_EQ(bobRow.row(), 1) << "the selection follows its row";
    EXPECT_EQ(org->nodeAt(bobRow)->jid(), std::optional<std::string>(bob));

    // Bob has no signature: selecting him asks for his vCard.
    const int before = vcardRequestsFor(bob);
    org->outlineViewSelectionDidChange(bobRow);
    EXPECT_TRUE(tickUntil([&] { return vcardRequestsFor(bob) > before; }));
}

// A click on a person asked for the card twice: from the list (no signature
// yet) and from the contact service as the card pane first showed the
// record. One card shown, one request.
TEST_F(OrganzationRealCoreTest, SelectingAPersonShownInTheCardPaneAsksForTheCardOnce) {
    KXBuddyInfoViewController::Services paneServices;
    paneServices.contact = [this](const std::string& jid) { return contacts->getContactWithJid(jid, 0); };
    paneServices.headImage = [](const std::string&, int) { return QImage(); };
    KXBuddyInfoViewController pane(paneServices);
    // What the main window does with the selection.
    auto& centre = platform::NotificationCenter::defaultCenter();
    const auto token = platform::observe<KXOrganzationListSelectionDidChange>(
        centre, [&](const KXOrganzationListSelectionDidChange& notice) {
            if (notice.person) pane.setItem(notice.person);
        });
    std::vector<QPersistentModelIndex> people;
    for (int row = 1; row < 3; ++row) people.emplace_back(org->index(row, 0, salesIndex()));
    ASSERT_EQ(people.size(), 2u);
    const std::string first = org->nodeAt(people[0])->jid().value_or("");
    const std::string second = org->nodeAt(people[1])->jid().value_or("");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());

    org->outlineViewSelectionDidChange(people[0]);
    ASSERT_TRUE(tickUntil([&] { return vcardRequestsFor(first) >= 1; }));
    // The second person's request goes out behind any second one of the
    // first (the core's card requests leave in order, one per heartbeat).
    org->outlineViewSelectionDidChange(people[1]);
    ASSERT_TRUE(tickUntil([&] { return vcardRequestsFor(second) >= 1; }));
    EXPECT_EQ(pane.item(), org->nodeAt(people[1]));
    EXPECT_EQ(vcardRequestsFor(first), 1);
    centre.removeObserver(token);
}

}  // namespace kxorganzationrealcoretest
