// The contact card window, the contact pane and the application card: what
// each shows for a person, a discussion, a group and a member, the writes
// the card makes into the shared record, the refreshes the pane follows,
// the chat and open buttons.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/common/kxappopener.h"
#include "app/common/kxtext.h"
#include "app/contacts/kxappinfoviewcontroller.h"
#include "app/contacts/kxbuddyinfoviewcontroller.h"
#include "app/contacts/kxcontactinfowindowcontroller.h"
#include "app/contacts/kxcontactsnotices.h"
#include "app/storage/kxstoragenotices.h"
#include "app/storage/services/kxcontactdata.h"
#include "app/storage/services/kxheadimagehelper.h"
#include "core/model/basenode.h"
#include "core/model/discussnode.h"
#include "core/model/groupnode.h"
#include "core/model/saasappnode.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/testmainloop.h"
#include "tests/app/main/kxapplisttestsupport.h"
#include "tests/app/main/test_kxsessionlisttestsupport.h"

namespace kxcontactcardstest {

using kxapplisttest::FakeOpener;
using kxsessiontest::PostedNotes;

// Exercises three controllers through fake views that append whatever they are told to show to a
// list, so a test can check both the content and how often it was shown. Records, nodes and
// pictures are made by hand and reach the controllers through setters or service callbacks that
// answer from maps in the fixture. Notices posted to the default centre then make the pane or the
// application card read its data again. Opening a chat or an application is caught as a posted
// note or an entry in the fake opener. In each fixture the loop is declared before the controller
// and so outlives it.
QImage cardsTestImage(QRgb colour) {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

class FakeCardWindow : public KXContactInfoWindow {
public:
    void showCard(const KXContactCard& card) override { cards.push_back(card); }
    void closeWindow() override { ++closed; }
    // Copies, so a later change to the controller's card does not alter what was shown earlier.
    std::vector<KXContactCard> cards;
    int closed = 0;
};

std::shared_ptr<KXContactData> personRecord(std::uint64_t status, bool withPicture) {
    auto record = std::make_shared<KXContactData>();
    record->setJid("bob#corp@example.com");
    record->setNick("Bob");
    record->setStatus(status);
    record->setTelephone("010-1");
    record->setMobile("138");
    record->setEmail("bob@corp");
    record->setSignContent("sign");
    record->setTitle("Boss");
    record->setDepartment("Sales");
    if (withPicture) record->setBigHeadImage(cardsTestImage(qRgb(200, 30, 30)));
    // With its node, the record never asks the core's roster: the core's
    // proxy is made by the tests on the real core, not here.
    auto node = BaseNode::initLeaf();
    node->setJid(record->jid());
    record->setNode(node);
    return record;
}

// Members are destroyed in reverse order: the controller goes before the window it points to, and
// the loop's scope before the loop.
class ContactCardTest : public ::testing::Test {
protected:
    void SetUp() override { controller.setWindow(&window); }
    // Runs whatever is still queued while the controller and the window exist; left until later,
    // it could reach destroyed members.
    void TearDown() override { loop.runPending(); }
    // Returns a reference to the controller's own card, which the next call fills anew. Finish
    // checking one card before showing the next.
    const KXContactCard& show(const std::shared_ptr<KXContactData>& record) {
        controller.setContact(record);
        controller.showWindow();
        return controller.card();
    }
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope loopScope{loop};
    FakeCardWindow window;
    KXContactInfoWindowController controller;
};

TEST_F(ContactCardTest, APersonCardIsGreyWhileOfflineAppearingOfflineOrWithoutPresence) {
    struct Case {
        std::uint64_t status;
        bool picture;
        bool gray;
        const char* name;  // the stand-in without a picture
    };
    const Case cases[] = {
        {255, true, true, ""}, {255, false, true, "geren1"}, {6, true, true, ""},  {0, false, true, "geren1"},
        {1, true, false, ""},  {4, false, false, "geren"},   {5, true, false, ""}, {7, false, false, "geren"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const KXContactCard& card = show(personRecord(c.status, c.picture));
        EXPECT_EQ(card.picture.gray, c.gray);
        EXPECT_EQ(card.picture.image.isNull(), !c.picture);
        EXPECT_EQ(card.picture.name, c.name);
        // The picture a disc, the stand-in drawn as it is.
        EXPECT_EQ(card.picture.rounded, c.picture);
        EXPECT_FALSE(card.showTopic);
        EXPECT_TRUE(card.showTelephone && card.showMobile && card.showEmail && card.showSign && card.showTitle);
        EXPECT_EQ(card.sign, "sign");
        EXPECT_EQ(card.department, "Sales");
    }
    // One drawing for each of the eight cases: setContact alone shows nothing, showWindow does.
    EXPECT_EQ(window.cards.size(), std::size(cases));
}

TEST_F(ContactCardTest, ADiscussionCardShowsTheTopicAndWritesIntoTheSharedRecord) {
    auto record = std::make_shared<KXContactData>();
    record->setJid("d-77@example.com");
    record->setType(1);
    record->setNick("Friday review");
    record->setDistopical("Friday review");
    // A person's text left in the record; showing the discussion has to remove it.
    record->setSignContent("left over");
    record->setNode(DiscussNode::init());
    const KXContactCard& card = show(record);
    EXPECT_EQ(card.picture.name, "taolun");
    EXPECT_FALSE(card.picture.rounded);
    EXPECT_TRUE(card.showTopic);
    EXPECT_EQ(card.discussTopic, "Friday review");
    // The topic has a line of its own, and the department's label is reworded to go with it.
    EXPECT_EQ(card.departTitle, kxText("Topical") + ":");
    EXPECT_FALSE(card.showTelephone || card.showMobile || card.showEmail || card.showSign || card.showTitle);
    // The card writes back into the record it was given, so other holders of the record see these
    // changes too: the nick becomes the general word for a discussion, and the sign becomes unset,
    // which is not the same as empty.
    EXPECT_EQ(record->nick(), kxText("discuss"));
    EXPECT_EQ(record->signContent(), std::nullopt);
}

TEST_F(ContactCardTest, AGroupCardShowsItsIdAndNoticeAndAPersonCardRestoresTheLabels) {
    auto record = std::make_shared<KXContactData>();
    record->setJid("901@group.example.com");
    record->setType(2);
    record->setNick("Builders");
    record->setGroupPublic("Notice <b>here</b>");
    record->setSignContent("Notice <b>here</b>");
    record->setNode(GroupNode::init());
    const KXContactCard& group = show(record);
    EXPECT_EQ(group.picture.name, "qun");
    EXPECT_FALSE(group.picture.rounded);
    // A group has no lines of its own. It borrows the department line for its id and the telephone
    // line for its notice, and both labels are reworded to match.
    EXPECT_EQ(group.departTitle, kxText("GroupID") + ":");
    EXPECT_EQ(group.telTitle, kxText("Public") + ":");
    EXPECT_EQ(group.department, "901@group.example.com");
    // The notice is passed on as it stands, tags included.
    EXPECT_EQ(group.telephone, "Notice <b>here</b>");
    EXPECT_TRUE(group.showTelephone);
    EXPECT_FALSE(group.showTopic || group.showMobile || group.showEmail || group.showSign || group.showTitle);
    // The borrowed lines are written into the shared record as well: afterwards its department
    // holds the group's id and its telephone the notice.
    EXPECT_EQ(record->department(), "901@group.example.com");
    EXPECT_EQ(record->telephone(), "Notice <b>here</b>");
    EXPECT_EQ(record->signContent(), std::nullopt);

    // The service's flag stays on the card's own line.
    record->setGroupPublic("1");
    record->setSignContent("");
    // The record's telephone still holds the earlier notice from the first showing, so the line
    // must be taken from the group's notice again and not from what was written then.
    EXPECT_EQ(show(record).telephone, "1");

    // The same controller has just shown a group, so its labels have to be put back for a person
    // and not merely left alone.
    const KXContactCard& person = show(personRecord(1, false));
    EXPECT_EQ(person.departTitle, kxText("department") + ":");
    EXPECT_EQ(person.telTitle, kxText("telephone") + ":");
}

TEST_F(ContactCardTest, TheChatButtonOpensTheChatOfTheRecordsNodeAndCloses) {
    // Has to exist before the button is pressed, or the note would be posted with nobody
    // listening.
    PostedNotes notes({"openChat"});
    auto group = GroupNode::init();
    group->setGroupid("901");
    auto record = std::make_shared<KXContactData>();
    record->setJid("901@group.example.com");
    record->setType(2);
    record->setNode(group);
    show(record);
    controller.onOpenChat();
    // An ASSERT, because the next line reads the first note and must not run on an empty list.
    ASSERT_EQ(notes.notes.size(), 1u);
    // The note carries the record's node itself, not another node with the same id.
    EXPECT_EQ(kxsessiontest::openedNode(notes.notes[0]), group);
    EXPECT_EQ(window.closed, 1);
}

TEST_F(ContactCardTest, NothingIsShownWithoutARecordOrAWindow) {
    // The window is set but no record is, so nothing reaches it.
    controller.showWindow();
    EXPECT_TRUE(window.cards.empty());
    // The static ways in must put up with a null record and an empty jid.
    KXContactInfoWindowController::showCard(nullptr);
    KXContactInfoWindowController::showCardForJid("");
    // Without a window the card is still filled in, as the nick below shows; showing it and
    // pressing the chat button must not need one.
    KXContactInfoWindowController alone;
    alone.setContact(personRecord(1, false));
    alone.showWindow();
    alone.onOpenChat();
    EXPECT_EQ(alone.card().nick, "Bob");
}

// ---- the contact pane ----

class FakeBuddyView : public KXBuddyInfoView {
public:
    void showBuddyInfo(const KXBuddyInfo& info) override { shown.push_back(info); }
    std::vector<KXBuddyInfo> shown;
};

// The service callbacks capture the fixture, so the controller is declared last and destroyed
// first, while the maps they read still exist.
class BuddyInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        KXBuddyInfoViewController::Services services;
        services.contact = [this](const std::string& jid) -> std::shared_ptr<KXContactData> {
            ++lookups;
            auto found = records.find(jid);
            return found == records.end() ? nullptr : found->second;
        };
        services.headImage = [this](const std::string& id, int type) {
            // Notes each request as the id, a slash and the type, so a test can see which kind of
            // picture was asked for.
            asked.push_back(id + "/" + std::to_string(type));
            // Looks before indexing, because operator[] on a map would add an empty picture for an
            // id that is merely asked about.
            return pictures.count(id) ? pictures[id] : QImage();
        };
        controller = std::make_unique<KXBuddyInfoViewController>(services);
        controller->setView(&view);
        bob = BaseNode::initLeaf();
        bob->setJid("bob#corp@example.com");
        bob->setShowname("Bob");
        bob->setTitle("Boss");
        bob->setTel("010-1");
        bob->setMobi("138");
        auto record = personRecord(1, false);
        // Replaces the node personRecord made, so that the record and the pane share one node and
        // a change to bob is seen through both.
        record->setNode(bob);
        records[*bob->jid()] = record;
    }
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope loopScope{loop};
    FakeBuddyView view;
    std::map<std::string, std::shared_ptr<KXContactData>> records;
    std::map<std::string, QImage> pictures;
    std::vector<std::string> asked;
    int lookups = 0;
    std::shared_ptr<BaseNode> bob;
    std::unique_ptr<KXBuddyInfoViewController> controller;
};

TEST_F(BuddyInfoTest, ShowsTheDetailBlockWithThe950LineOnlyWhenSet) {
    controller->setItem(bob);
    const KXBuddyInfo& info = controller->shown();
    EXPECT_EQ(info.nickName, "Bob");
    EXPECT_EQ(info.siginText, "sign");
    EXPECT_EQ(info.picture.name, "geren");
    // The node was given a title and two numbers but no email, so that line, like the sign, comes
    // from the record.
    EXPECT_EQ(info.contactInfo, "Title: Boss\n\nTelephone: 010-1\n\nMobile: 138\n\nEmail: bob@corp\n\n");

    // An empty number is no number.
    bob->setTel95040(std::string());
    // The block is put together anew on this call, which is how the node's changed number gets
    // into it.
    controller->updateBuddyInfo();
    EXPECT_EQ(controller->shown().contactInfo.find("950"), std::string::npos);
    // The extra line appears between the telephone and the mobile, with the whole value after its
    // short label.
    bob->setTel95040("95040-7");
    controller->updateBuddyInfo();
    EXPECT_EQ(controller->shown().contactInfo,
              "Title: Boss\n\nTelephone: 010-1\n\n950: 95040-7\n\nMobile: 138\n\nEmail: bob@corp\n\n");
}

TEST_F(BuddyInfoTest, FollowsPresenceOfItsPersonOnlyAndKeepsTheLastNode) {
    controller->setItem(bob);
    // Counted after setItem, which already shows the pane; what follows is measured from here.
    const std::size_t before = view.shown.size();
    auto carol = BaseNode::initLeaf();
    carol->setJid("carol#corp@example.com");
    platform::post(platform::NotificationCenter::defaultCenter(), KXNodePresenceDidChange{carol});
    EXPECT_EQ(view.shown.size(), before);
    // Changed in the record alone, so the new sign can appear only if the pane reads the record
    // again when the notice comes.
    records[*bob->jid()]->setSignContent("new sign");
    platform::post(platform::NotificationCenter::defaultCenter(), KXNodePresenceDidChange{bob});
    // The loop is not run between the post and this check: the notice is handled before post
    // returns.
    ASSERT_EQ(view.shown.size(), before + 1);
    EXPECT_EQ(view.shown.back().siginText, "new sign");
    // This notice names no person and redraws the pane whoever is shown.
    platform::post(platform::NotificationCenter::defaultCenter(), KXBuddyInfoNeedReflush{});
    EXPECT_EQ(view.shown.size(), before + 2);

    // No node, or something that is not a person: the pane keeps Bob.
    controller->setItem(nullptr);
    controller->setItem(GroupNode::init());
    EXPECT_EQ(view.shown.size(), before + 2);
    EXPECT_EQ(controller->shown().nickName, "Bob");
}

TEST_F(BuddyInfoTest, ABigPictureOfThePersonReplacesTheStandIn) {
    controller->setItem(bob);
    ASSERT_EQ(controller->shown().picture.name, "geren");
    pictures["carol#corp@example.com"] = cardsTestImage(qRgb(0, 0, 200));
    platform::post(platform::NotificationCenter::defaultCenter(), KXBigHeadPicDidDownload{"carol#corp@example.com"});
    EXPECT_EQ(controller->shown().picture.name, "geren");
    // A notice whose file did not arrive keeps the stand-in.
    platform::post(platform::NotificationCenter::defaultCenter(), KXBigHeadPicDidDownload{*bob->jid()});
    EXPECT_EQ(controller->shown().picture.name, "geren");
    pictures[*bob->jid()] = cardsTestImage(qRgb(0, 200, 0));
    platform::post(platform::NotificationCenter::defaultCenter(), KXBigHeadPicDidDownload{*bob->jid()});
    EXPECT_FALSE(controller->shown().picture.image.isNull());
    EXPECT_TRUE(controller->shown().picture.rounded);
    // People's pictures are asked for with type 0; the application card below uses 3.
    EXPECT_EQ(asked.back(), *bob->jid() + "/0");
}

TEST_F(BuddyInfoTest, ANodesShowNameBecomesTheNameShownAndNothingElse) {
    controller->setItem(bob);
    // A copy, since the controller's own state changes with the next call and the old sign and
    // details are needed for comparison.
    const KXBuddyInfo before = controller->shown();
    auto carol = BaseNode::initLeaf();
    carol->setShowname("Carol Chen");
    const std::size_t shownBefore = view.shown.size();
    controller->setDisplayerCellWithItem(*carol);
    ASSERT_EQ(view.shown.size(), shownBefore + 1);
    EXPECT_EQ(view.shown.back().nickName, "Carol Chen");
    // Carol's node has neither a sign nor details, so unchanged values show that these were left
    // alone and not filled from her.
    EXPECT_EQ(view.shown.back().siginText, before.siginText);
    EXPECT_EQ(view.shown.back().contactInfo, before.contactInfo);
    EXPECT_EQ(controller->item(), bob) << "the pane's person stays";

    // A missing show name clears the name and does not leave Carol's standing.
    controller->setDisplayerCellWithItem(*BaseNode::initLeaf());
    EXPECT_EQ(controller->shown().nickName, "") << "a node without a show name";
}

TEST_F(BuddyInfoTest, TheChatButtonOpensTheChatWithThePerson) {
    PostedNotes notes({"openChat"});
    controller->setItem(bob);
    controller->onOpenChat();
    ASSERT_EQ(notes.notes.size(), 1u);
    EXPECT_EQ(kxsessiontest::openedNode(notes.notes[0]), bob);
}

TEST_F(BuddyInfoTest, APersonWithoutARecordOrJidShowsTheNodesLines) {
    // With no jid there is no record to find. The labels stay with empty values, and the 950 line
    // is left out as it is for an unset number.
    auto nobody = BaseNode::initLeaf();
    controller->setItem(nobody);
    EXPECT_EQ(controller->shown().nickName, "");
    EXPECT_EQ(controller->shown().contactInfo, "Title: \n\nTelephone: \n\nMobile: \n\nEmail: \n\n");
}

// ---- the application card ----

class FakeAppView : public KXAppInfoView {
public:
    void showAppInfo(const KXAppInfo& info) override { shown.push_back(info); }
    std::vector<KXAppInfo> shown;
};

// The name is built from the id, so a test can tell which application is on the card. An empty
// domain is one of the things that set the local entry apart below.
std::shared_ptr<SAASAppNode> cardsTestApp(const std::string& id, const std::string& domain) {
    auto app = SAASAppNode::initLeaf();
    app->setAppid(id);
    app->setDomain(domain);
    app->setName("Wiki " + id);
    app->setDesc("The wiki");
    return app;
}

class AppInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        KXAppInfoViewController::Services services;
        services.opener = &opener;
        services.headImage = [this](const std::string& id, int type) {
            // Checked inside the callback, so each request made in these tests must be for an
            // application's icon.
            EXPECT_EQ(type, 3);
            // Looks first, so that asking does not add an entry. A null image tells the card that
            // the icon is not there yet.
            return icons.count(id) ? icons[id] : QImage();
        };
        controller = std::make_unique<KXAppInfoViewController>(services);
        controller->setView(&view);
    }
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope loopScope{loop};
    FakeOpener opener;
    FakeAppView view;
    std::map<std::string, QImage> icons;
    std::unique_ptr<KXAppInfoViewController> controller;
};

TEST_F(AppInfoTest, TheLocalEntryShowsItsIconAndOpensTheConfiguredApplication) {
    auto local = cardsTestApp("5#local", "");
    controller->setItem(local);
    EXPECT_EQ(controller->shown().icon.name, "5#local_big");
    EXPECT_TRUE(controller->shown().icon.rounded);
    controller->openApp();
    EXPECT_EQ(opener.opened, std::vector<std::string>{"zir:0"});
}

TEST_F(AppInfoTest, AWebApplicationOpensByIdEachTimeAndItsIconFollowsItsDownload) {
    auto wiki = cardsTestApp("w1", "corp");
    controller->setItem(wiki);
    EXPECT_EQ(controller->shown().name, "Wiki w1");
    EXPECT_EQ(controller->shown().detail, "The wiki");
    EXPECT_EQ(controller->shown().icon.name, "app_default_big");
    EXPECT_FALSE(controller->shown().icon.rounded);

    // The icon exists and its download is announced, but for w2; the card shows w1 and must keep
    // its default.
    icons["w2"] = cardsTestImage(qRgb(1, 2, 3));
    platform::post(platform::NotificationCenter::defaultCenter(), KXAppBigIconDidDownload{"w2"});
    EXPECT_EQ(controller->shown().icon.name, "app_default_big");
    icons["w1"] = cardsTestImage(qRgb(3, 2, 1));
    platform::post(platform::NotificationCenter::defaultCenter(), KXAppBigIconDidDownload{"w1"});
    EXPECT_FALSE(controller->shown().icon.image.isNull());
    EXPECT_TRUE(controller->shown().icon.rounded);

    controller->openApp();
    controller->openApp();
    // Pressing twice opens twice, with the same id each time: the card does not remember that it
    // has already opened the application.
    EXPECT_EQ(opener.opened, (std::vector<std::string>{"saas:w1:1", "saas:w1:1"}));
}

TEST_F(AppInfoTest, AnApplicationWithoutNameOrDescriptionShowsEmptyLabels) {
    auto bare = SAASAppNode::initLeaf();
    controller->setItem(bare);
    EXPECT_EQ(controller->shown().name, "");
    EXPECT_EQ(controller->shown().detail, "");
    // No id and no domain: the configured application.
    controller->openApp();
    EXPECT_EQ(opener.opened, std::vector<std::string>{"zir:0"});
    // Something that is no application changes nothing and opens nothing.
    controller->setItem(BaseNode::initLeaf());
    controller->openApp();
    // The count stays at 1: once something that is no application has been set, the button does
    // not fall back on the application set before it.
    EXPECT_EQ(opener.opened.size(), 1u);
}

}  // namespace kxcontactcardstest
