// The chat header's decisions: picture, shading and badge by presence,
// the tool buttons by chat, what each notification refreshes, the posts.
#include "app/chat/kxtoolbarcontroller.h"

#include <gtest/gtest.h>

#include "app/chat/kxchatnotices.h"
#include "app/common/kxnotificationobjects.h"
#include "app/common/kxsendername.h"
#include "app/contacts/kxcontactsnotices.h"
#include "app/storage/kxstoragenotices.h"
#include "app/storage/services/kxcontactdata.h"
#include "app/storage/services/kxheadimagehelper.h"
#include "app/storage/services/kxsessionitem.h"
#include "core/model/basenode.h"
#include "platform/notice.h"
#include "platform/testmainloop.h"
#include "xmpp/xml/servicedomain.h"

namespace {

// Counts the two callbacks apart, so a test can show both that a notice reached the view and, by
// an unchanged count, that one was passed over.
class KXToolBarTestView : public KXToolBarView {
public:
    void toolBarDidUpdate() override { ++updates; }
    void reloadToolBox() override { ++reloads; }
    int updates = 0;
    int reloads = 0;
};

// Builds the controller on services answered from the fixture's own members. A test changes those
// members, posts a notice to `center` and reads `state()` or `itemImage()` back; the contact,
// picture and mail stores are real containers here, so no storage or network is needed.
class ToolBarControllerTest : public ::testing::Test {
protected:
    // `scope` takes `loop`, so `loop` has to be declared before it; the main loop is then in place
    // before the body creates the controller.
    ToolBarControllerTest() : scope(loop) {
        KXToolBarController::Services services;
        services.center = &center;
        services.contact = [this](const std::string& jid, std::uint64_t) -> std::shared_ptr<KXContactData> {
            // Each refresh asks for the contact once, so the tests use this count to tell whether
            // a notice caused a refresh. A second lookup per refresh would break their exact sums.
            ++lookups;
            auto it = contacts.find(jid);
            return it == contacts.end() ? nullptr : it->second;
        };
        // Reads `picture` at the moment of the call, so a test can repaint it later. Any jid but
        // pic@x gets a null image, which sends the controller to a named picture instead.
        services.bigHeadImage = [this](const std::string& jid) { return jid == "pic@x" ? picture : QImage(); };
        services.currentJID = [] { return std::string("me@x"); };
        services.openMail = [this](const std::string& account) { mails.push_back(account); };
        controller = std::make_unique<KXToolBarController>(services);
        controller->setView(&view);
        picture = QImage(4, 4, QImage::Format_ARGB32);
        // A new QImage of this size has undefined pixels; filling it makes the comparisons with
        // `state().picture` dependable.
        picture.fill(Qt::red);
    }

    // The tests read the state straight after this, without running the loop, so they rely on the
    // notice being handled before `post` returns.
    void select(const std::shared_ptr<KXSessionItem>& item) { platform::post(center, KXReflushToolBox{item}); }

    static std::shared_ptr<KXSessionItem> session(const std::string& jid, std::uint64_t chatType, std::int64_t status) {
        auto item = std::make_shared<KXSessionItem>();
        item->setJid(jid);
        item->setChatType(chatType);
        item->setStatus(status);
        // Differs from the contact's texts used below, so a test can see which source a name or
        // signature came from.
        item->setNickName("item nick");
        item->setSign("item sign");
        return item;
    }

    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope;
    platform::NotificationCenter center;
    KXToolBarTestView view;
    QImage picture;
    std::map<std::string, std::shared_ptr<KXContactData>> contacts;
    std::vector<std::string> mails;
    int lookups = 0;
    // Declared last and so destroyed first: it was given the addresses of `center` and `view`, and
    // lambdas that use the members above.
    std::unique_ptr<KXToolBarController> controller;
};

TEST_F(ToolBarControllerTest, PictureShadingAndBadgeFollowPresence) {
    struct Case {
        std::int64_t status;
        bool grey;
        const char* badge;
    } cases[] = {{0, true, ""},  {6, true, ""},         {255, true, ""},       {1, false, ""},      {2, false, ""},
                 {7, false, ""}, {3, false, "leave_s"}, {5, false, "leave_s"}, {4, false, "busy_s"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // The jid stays the same from row to row, so a badge or shading left over from the
        // previous status would fail the next row.
        select(session("pic@x", 0, c.status));
        EXPECT_EQ(controller->state().grey, c.grey);
        EXPECT_EQ(controller->state().badge, c.badge);
        // The picture in the state stays unshaded even where `grey` is true; shading is a flag for
        // whoever draws it.
        EXPECT_EQ(controller->state().picture, picture);
    }
}

TEST_F(ToolBarControllerTest, PictureByChatType) {
    struct Case {
        const char* jid;
        std::uint64_t chatType;
        const char* name;
        bool separator;
    } cases[] = {
        {"none@x", 0, "head_geren_big", true}, {"d1", 1, "head_zu_big", false}, {"g1", 2, "head_qun_big", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chatType);
        select(session(c.jid, c.chatType, 1));
        // A null picture beside a name tells the view to draw the named one. None of the three
        // jids is pic@x, so every row takes this path.
        EXPECT_TRUE(controller->state().picture.isNull());
        EXPECT_EQ(controller->state().pictureName, c.name);
        EXPECT_EQ(controller->state().separator, c.separator);
    }
}

TEST_F(ToolBarControllerTest, ToolButtonsByChat) {
    using Action = KXToolButtonConfig::Action;
    // Mail depends on the chat type alone, while file transfer also depends on the jid: me@x
    // equals `currentJID`, so that row keeps mail and loses the file button.
    struct Case {
        const char* name;
        const char* jid;
        std::uint64_t chatType;
        bool mailShown, fileShown;
    } cases[] = {{"person", "p@x", 0, true, true},
                 {"oneself", "me@x", 0, true, false},
                 {"group", "g1", 2, false, true},
                 {"discussion", "d1", 1, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        select(session(c.jid, c.chatType, 1));
        EXPECT_TRUE(controller->itemImage(0).hidden);
        EXPECT_EQ(controller->itemImage(1).hidden, !c.mailShown);
        EXPECT_EQ(controller->itemImage(1).action, c.mailShown ? Action::OpenMail : Action::None);
        EXPECT_EQ(controller->itemImage(2).hidden, !c.fileShown);
        EXPECT_EQ(controller->itemImage(2).action, c.fileShown ? Action::FileTransfer : Action::None);
        // A hidden button must give up its image and action too, not just its visibility.
        EXPECT_EQ(controller->itemImage(2).normalImage, c.fileShown ? "titlebar_function_fileTransfer_normal" : "");
    }
    // An index beyond the three checked in the loop still has to answer with a config, one marked
    // `highlightOnly`.
    EXPECT_TRUE(controller->itemImage(5).highlightOnly);
}

TEST_F(ToolBarControllerTest, BeforeAnySessionTheButtonsAreAsForAOneToOneChat) {
    EXPECT_FALSE(controller->itemImage(1).hidden);
    EXPECT_FALSE(controller->itemImage(2).hidden);
    platform::post(center, KXReflushToolBox{});
    EXPECT_FALSE(controller->state().hasItem);
    // Exactly one, so neither construction nor `setView` has called the view; the notice without a
    // session still does.
    EXPECT_EQ(view.updates, 1);
    EXPECT_EQ(view.reloads, 1);
}

TEST_F(ToolBarControllerTest, NameAndSignatureFromTheContactElseTheSession) {
    select(session("p@x", 0, 1));
    EXPECT_EQ(controller->state().nick, "item nick");
    EXPECT_EQ(controller->state().sign, "item sign");
    auto contact = std::make_shared<KXContactData>();
    contact->setNick("Contact");
    contact->setSignContent("Contact sign");
    // Storing the contact changes nothing in the header by itself; the next refresh looks it up.
    contacts["p@x"] = contact;
    platform::post(center, KXReflushToolBox{});  // no session: the same session again
    EXPECT_EQ(controller->state().nick, "Contact");
    EXPECT_EQ(controller->state().sign, "Contact sign");
}

TEST_F(ToolBarControllerTest, AStrangersNameKeepsItsMarkApartAndDirectionControlsShowAsMarks) {
    // A stranger's session: the written name and the mark's account apart,
    // whatever name a card of theirs gives, so that the header shortens the
    // written name only.
    auto stranger = session("mallory@x", 0, 1);
    // The gap of wide spaces and the line break could push the mark out of sight; from the gap on,
    // the written part is expected to become a single ellipsis.
    stranger->setNickName(kxStrangerName("王总 (CEO)\u3000\u3000\u3000\nx", "mallory@x"));
    // U+202E makes the text after it display right to left, so "txt.exe" would read as "exe.txt"
    // reversed letter by letter; the state must spell the control out instead.
    stranger->setSign("a\u202Etxt.exe");
    auto card = std::make_shared<KXContactData>();
    card->setNick("李四");
    // This node has no subscription set, unlike the colleague's below, so finding a card is not
    // enough for its nick to replace the marked name.
    card->setNode(BaseNode::init());
    contacts["mallory@x"] = card;
    select(stranger);
    // A reference kept across the second `select`: the later checks need the controller to update
    // this same state object.
    const KXToolBarState& state = controller->state();
    EXPECT_TRUE(state.nickParts.marked());
    EXPECT_EQ(state.nickParts.written, "王总 (CEO)…");
    EXPECT_EQ(state.nick, *stranger->nickName());
    EXPECT_EQ(state.sign, "a[U+202E]txt.exe") << "a colleague's signature reordered the header";

    // A contact of the roster is named by the roster, unmarked.
    auto colleague = session("lisi@x", 0, 1);
    // The session still carries a stranger's marked name, which the roster's name has to override.
    colleague->setNickName(kxStrangerName("Li", "lisi@x"));
    auto roster = std::make_shared<KXContactData>();
    roster->setNick("李四");
    roster->setSignContent("\u202Ereversed");
    auto node = BaseNode::initLeaf();
    node->setShowname(std::string("李四"));
    node->setSubscription(std::string("both"));
    roster->setNode(node);
    contacts["lisi@x"] = roster;
    select(colleague);
    EXPECT_FALSE(state.nickParts.marked());
    EXPECT_EQ(state.nick, "李四");
    EXPECT_EQ(state.sign, "[U+202E]reversed");
}

TEST_F(ToolBarControllerTest, RefreshesOnlyForTheShownConversation) {
    auto person = session("p@x", 0, 1);
    select(person);
    const int before = lookups;
    auto node = BaseNode::init();
    node->setJid("other@x");
    platform::post(center, KXNodePresenceDidChange{node});
    platform::post(center, KXGroupItemNeedReflush{"p@x"});
    // The one lookup comes from the second notice: a group notice refreshes by jid even in a
    // one-to-one chat, while the presence of other@x is ignored.
    EXPECT_EQ(lookups, before + 1);
    // The badge follows the node's presence, also before anyone else has
    // recorded it in the session.
    node->setPresence(4);
    node->setJid("p@x");
    platform::post(center, KXNodePresenceDidChange{node});
    EXPECT_EQ(lookups, before + 2);
    EXPECT_EQ(controller->state().badge, "busy_s");
    // The refresh writes the node's presence into the session item as well, so item and badge
    // agree.
    EXPECT_EQ(person->status(), 4);
    node->setPresence(0);
    platform::post(center, KXNodePresenceDidChange{node});
    EXPECT_EQ(controller->state().badge, "");
    EXPECT_TRUE(controller->state().grey);

    select(session("g1", 2, 0));
    const int inGroup = lookups;
    // The node is still p@x, which was shown a moment ago; with g1 selected its presence must no
    // longer count.
    platform::post(center, KXNodePresenceDidChange{node});
    platform::post(center, KXGroupItemNeedReflush{"g2"});
    EXPECT_EQ(lookups, inGroup);
    platform::post(center, KXGroupItemNeedReflush{"g1"});
    EXPECT_EQ(lookups, inGroup + 1);
}

TEST_F(ToolBarControllerTest, ADownloadedBigPictureShowsAtOnceWithTheShading) {
    select(session("pic@x", 0, 6));
    // QImage copies share pixels until one is written, so this repaints the fixture's picture and
    // leaves the state's copy red. Blue in the state later proves the picture was fetched again.
    picture.fill(Qt::blue);
    const int updates = view.updates;
    platform::post(center, KXBigHeadPicDidDownload{"someone@x"});
    EXPECT_EQ(view.updates, updates);
    platform::post(center, KXBigHeadPicDidDownload{"pic@x"});
    EXPECT_EQ(view.updates, updates + 1);
    EXPECT_EQ(controller->state().picture.pixelColor(0, 0), QColor(Qt::blue));
    EXPECT_TRUE(controller->state().grey);
}

TEST_F(ToolBarControllerTest, MenuCommandsPostOnALaterTurn) {
    std::vector<std::string> posted;
    std::vector<std::string> paths;
    platform::observe<KXSendFiles>(center, [&](const KXSendFiles& notice) {
        posted.push_back(std::string(KXSendFiles::kName));
        paths = notice.urls;
    });
    platform::observe<KXShowFileTransferWindow>(center, [&](const KXShowFileTransferWindow&) {
        posted.push_back(std::string(KXShowFileTransferWindow::kName));
    });
    controller->sendFile({"/tmp/a", "/tmp/b", "/tmp/folder"});
    // An empty list posts nothing; otherwise `posted` would hold three names and `paths` would end
    // up empty.
    controller->sendFile({});
    controller->showfileTransferWindow();
    // Both commands have been given, yet observers hear of them when the loop runs, in the order
    // given.
    EXPECT_TRUE(posted.empty());
    loop.runPending();
    EXPECT_EQ(posted, (std::vector<std::string>{"sendFileNotification", "showfileTransferWindowNotification"}));
    EXPECT_EQ(paths, (std::vector<std::string>{"file:///tmp/a", "file:///tmp/b", "file:///tmp/folder"}));
}

TEST_F(ToolBarControllerTest, MailOnlyForOneToOneChats) {
    select(session("g1", 2, 1));
    controller->openmail();
    EXPECT_TRUE(mails.empty());
    select(session("alice#example.com@" + xmpp::SERVICE_DOMAIN, 0, 1));
    controller->openmail();
    EXPECT_EQ(mails, (std::vector<std::string>{"alice@example.com"}));
}

}  // namespace
