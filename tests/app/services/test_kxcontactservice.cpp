// The contact service and the head-image helper against the real core
// logged in to the fake service (vCard requests and head-image downloads
// read back from the service's logs) and a real contact store: what a
// presence change stores, how people, members, groups and discussions are
// assembled and cached, the own profile, and head-image files by kind with
// ids from the network kept inside the cache folder.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/storage/kxstoragenotices.h"
#include "app/storage/kxstoredcipher.h"
#include "app/storage/services/kxcontactservice.h"
#include "app/storage/services/kxheadimagehelper.h"
#include "app/storage/services/kxservicecenter.h"
#include "core/bridge/globalconfig.h"
#include "core/model/basenode.h"
#include "core/model/discussnode.h"
#include "core/model/groupnode.h"
#include "core/services/curlproxy.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "tests/core/proxytestsupport.h"
#include "tests/support/fakeserviceclient.h"
#include "tests/support/jsonobject.h"
#include "tests/support/temphome.h"
#include "xmpp/xml/servicedomain.h"

namespace {

using namespace std::chrono_literals;

// A person's JID as the organisation forms it: the mail-form account with
// "#" for "@", at the service domain.
std::string contactTestJid(const std::string& user) { return user + "#corp@" + xmpp::SERVICE_DOMAIN; }

// Writes a PNG of the given width (height 8) at the id's file of that kind,
// as the picture worker does: a new file renamed over the old one.
void contactTestWriteImage(const std::string& id, int kind, int width, QRgb colour = 0xff20a040) {
    const auto path = KXHeadImageHelper::localHeadImagePath(id, kind);
    ASSERT_TRUE(path);
    QImage image(width, 8, QImage::Format_ARGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(QString::fromStdString(*path + ".part"), "PNG"));
    std::filesystem::rename(*path + ".part", *path);
}

class ContactServiceTest : public fakeint::FakeServiceSuiteOf<proxytest::ProxyFixture> {
protected:
    void SetUp() override {
        FakeServiceSuiteOf::SetUp();
        if (HasFatalFailure()) return;
        m_home.emplace("kx-contactservice");
        m_cache = KXServiceCenter::globalCacheDirectoryPath();
        std::filesystem::create_directories(m_cache);

        auto& config = GlobalConfig::instance();
        m_savedConfig = {config.headPhotoServer(), config.bigHeadPath(), config.smallHeadPath(), config.appIconPath()};
        config.setPort(service_->xmppPort());
        config.setHeadPhotoServer(service_->httpServer());
        config.setBigHeadPath(m_cache);
        config.setSmallHeadPath(m_cache);
        config.setAppIconPath(m_cache);
        // A new folding window: requests of earlier tests do not hide these.
        CurlProxy::instance().setSettings(CurlProxy::instance().settings());
        control(R"({"cmd": "http_log", "clear": true})");
        addAccount("alice", "alicepw");

        m_store = KXContactStorage::openInFolder(m_cache);
        ASSERT_TRUE(m_store);
        contacts = std::make_unique<KXContactService>(m_store.get());
        m_flushObserver = platform::observe<KXUserInfoNeedFlush>(platform::NotificationCenter::defaultCenter(),
                                                                 [this](const KXUserInfoNeedFlush&) { ++flushes; });
    }

    void TearDown() override {
        platform::NotificationCenter::defaultCenter().removeObserver(m_flushObserver);
        KXServiceCenter::defualtCenter().setCurrentJID("");
        contacts.reset();
        m_store.reset();
        ProxyFixture::TearDown();
        // Downloads still queued must not write into the folder while it goes.
        CurlProxy::instance().stop();
        auto& config = GlobalConfig::instance();
        config.setHeadPhotoServer(m_savedConfig[0]);
        config.setBigHeadPath(m_savedConfig[1]);
        config.setSmallHeadPath(m_savedConfig[2]);
        config.setAppIconPath(m_savedConfig[3]);
        m_home.reset();
        CurlProxy::instance().start();
    }

    // The core logged in as alice, its own vCard in.
    void loginAlice() {
        ASSERT_TRUE(loginAndWait("alice", "alicepw"));
        ASSERT_TRUE(tickUntil([&] {
            auto& lists = proxy->taskLists();
            return lists.stanzaCount() == 0 && lists.vCardCount() == 0 && !XmppToolkit::instance()->ownCardPending();
        }));
    }

    // A contact of the core's roster.
    std::shared_ptr<BaseNode> addUserNode(const std::string& jid) {
        return XmppToolkit::instance()->createUserNode(jid);
    }

    void postPresence(const std::shared_ptr<BaseNode>& node) {
        platform::post(platform::NotificationCenter::defaultCenter(), KXNodePresenceDidChange{node});
    }

    // vCard requests the core sent for the JID.
    std::size_t vcardRequestsFor(const std::string& jid) {
        std::size_t count = 0;
        for (const auto& xml : fakeint::serviceLog(service(), "alice"))
            if (xml.find("vcard-temp") != std::string::npos && xml.find(jid) != std::string::npos &&
                xml.find("get") != std::string::npos)
                ++count;
        return count;
    }
    bool sentByCore(const std::string& text) {
        for (const auto& xml : fakeint::serviceLog(service(), "alice"))
            if (xml.find(text) != std::string::npos) return true;
        return false;
    }

    // The queries of the head-image downloads the service received, in order,
    // of the given accounts only: a download an earlier test queued may still
    // come in.
    std::vector<std::string> headQueries(const std::vector<std::string>& users) {
        const std::string reply = service().control(R"({"cmd": "http_log", "kind": "head"})");
        std::vector<std::string> queries;
        const std::string key = "\"raw_query\": \"";
        for (auto at = reply.find(key); at != std::string::npos; at = reply.find(key, at + 1)) {
            const auto start = at + key.size();
            const std::string query = reply.substr(start, reply.find('"', start) - start);
            for (const std::string& user : users)
                if (query.rfind("usr=" + user + "&", 0) == 0) queries.push_back(query);
        }
        return queries;
    }
    // Waits (real time: the picture worker runs on its own) for `count` of them.
    std::vector<std::string> awaitHeadQueries(const std::vector<std::string>& users, std::size_t count) {
        std::vector<std::string> queries;
        for (int i = 0; i < 500 && (queries = headQueries(users)).size() < count; ++i)
            std::this_thread::sleep_for(20ms);
        return queries;
    }

    // Head pictures decode off the main thread: waits for the decodes asked
    // for so far and delivers their notices, which the records take them
    // from.
    void settleHeadImages() {
        ASSERT_TRUE(KXHeadImageHelper::waitForDecodes(10s));
        deliver();
    }

    KXContactStorage& store() { return *m_store; }

    std::unique_ptr<KXContactService> contacts;
    // KXUserInfoNeedFlush posts seen.
    int flushes = 0;

private:
    std::optional<TempHomeFolder> m_home;
    std::string m_cache;
    std::vector<std::string> m_savedConfig;
    std::unique_ptr<KXContactStorage> m_store;
    platform::NotificationCenter::ObserverToken m_flushObserver = 0;
};

}  // namespace

TEST_F(ContactServiceTest, PresenceChangeStoresFiveFieldsEncipheredAndTwoPlain) {
    const std::string jid = contactTestJid("bob");
    auto node = BaseNode::initLeaf();
    node->setJid(jid);
    node->setTitle(std::string("Engineer"));
    node->setTel(std::string("555-0100"));
    node->setMobi(std::string("555-0199"));
    node->setShowname(std::string("Bob Builder"));
    node->setFax(std::string("555-0101"));
    node->setSignature(std::string("on site"));
    postPresence(node);

    auto row = store().contactWithJID(jid);
    ASSERT_TRUE(row);
    const struct {
        const char* field;
        std::string stored;
        std::string plain;
    } enciphered[] = {
        {"title", row->title, "Engineer"},         {"email", row->email, "bob@corp"},
        {"telephone", row->telephone, "555-0100"}, {"mobile", row->mobile, "555-0199"},
        {"name", row->name, "Bob Builder"},
    };
    for (const auto& f : enciphered) {
        SCOPED_TRACE(f.field);
        EXPECT_EQ(f.stored.rfind("v1=", 0), 0u);
        EXPECT_EQ(KXStoredCipher::decipherWithPrefix(f.stored, "qf518wzt"), f.plain);
    }
    EXPECT_EQ(row->fax, "555-0101");
    EXPECT_EQ(row->sigintext, "on site");
    EXPECT_EQ(row->department, "");

    // A presence that changed none of the fields (most of a flood of
    // presences) writes nothing: a row changed behind the service's back
    // stays as it is.
    KXContactStorage::Contact changed = *row;
    changed.fax = "changed elsewhere";
    store().updateContact(changed);
    for (int i = 0; i < 3; ++i) postPresence(node);
    EXPECT_EQ(store().contactWithJID(jid)->fax, "changed elsewhere");

    // A later change without a title clears the stored one; without a core
    // login nothing but the store is touched.
    node->setTitle(std::nullopt);
    postPresence(node);
    row = store().contactWithJID(jid);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->title, "");
    EXPECT_EQ(row->fax, "555-0101");
    EXPECT_EQ(KXStoredCipher::decipherWithPrefix(row->name, "qf518wzt"), "Bob Builder");
    EXPECT_TRUE(contacts->contactCache().empty());
    EXPECT_EQ(flushes, 0);
}

TEST_F(ContactServiceTest, FieldCipherGivesNothingForTextsWithoutAPrefixAndABody) {
    EXPECT_EQ(contacts->EncryptString(std::string()), std::nullopt);
    EXPECT_EQ(contacts->EncryptString(std::nullopt), std::nullopt);
    const auto sealed = contacts->EncryptString(std::string("Zoë"));
    ASSERT_TRUE(sealed);
    EXPECT_EQ(contacts->DecryptString(sealed), "Zoë");
    for (const char* text : {"", "v1=", "plain text", "v1=not base64!", "v2=AAAA"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(contacts->DecryptString(std::string(text)), std::nullopt);
    }
}

TEST_F(ContactServiceTest, WithoutACoreClientTheEntryIsCachedEmptyAndNothingIsReturned) {
    addUserNode(contactTestJid("bob"))->setShowname(std::string("Bob"));
    EXPECT_EQ(contacts->getContactWithJid("bob@corp", 0), nullptr);
    ASSERT_EQ(contacts->contactCache().count(contactTestJid("bob")), 1u);
    EXPECT_EQ(contacts->contactCache().at(contactTestJid("bob"))->nick(), std::nullopt);
}

TEST_F(ContactServiceTest, APersonIsAssembledFromNodeAndStoreAndAsksForItsVCardOnce) {
    loginAlice();
    const std::string jid = contactTestJid("bob");
    // An earlier presence change stored these (the node has since lost them).
    KXContactStorage::Contact stored;
    stored.jid = jid;
    stored.name = *contacts->EncryptString(std::string("Bob Stored"));
    stored.telephone = *contacts->EncryptString(std::string("555-0100"));
    stored.title = *contacts->EncryptString(std::string("Stored Title"));
    stored.fax = "555-0101";
    store().updateContact(stored);
    auto node = addUserNode(jid);
    node->setTitle(std::string("Engineer"));
    node->setMobi(std::string("555-0199"));
    node->setTel95040(std::string("9504"));
    node->setSignature(std::string("on site"));
    node->setPresence(4);
    node->setShowGroups({"Corp/Engineering", "Corp/All"});

    // Account name and JID reach the same entry, which every caller shares.
    const auto data = contacts->getContactWithJid("bob@corp", 0);
    ASSERT_TRUE(data);
    EXPECT_EQ(contacts->getContactWithJid(jid, 0), data);
    EXPECT_EQ(data->jid(), jid);
    EXPECT_EQ(data->nick(), "Bob Stored");
    EXPECT_EQ(data->title(), "Engineer");
    EXPECT_EQ(data->telephone(), "555-0100");
    EXPECT_EQ(data->fax(), "555-0101");
    EXPECT_EQ(data->mobile(), "555-0199");
    EXPECT_EQ(data->tel950(), "9504");
    EXPECT_EQ(data->signContent(), "on site");
    EXPECT_EQ(data->email(), "bob@corp");
    EXPECT_EQ(data->department(), "Corp/Engineering");
    EXPECT_EQ(data->status(), 4u);
    EXPECT_EQ(data->type(), 0u);
    EXPECT_EQ(data->node(), node);

    // One vCard request for the two assemblies: a later request for another
    // person, queued behind any second one, shows the queue has drained.
    addUserNode(contactTestJid("zed"));
    ASSERT_TRUE(contacts->getContactWithJid(contactTestJid("zed"), 0));
    ASSERT_TRUE(tickUntil([&] { return vcardRequestsFor(contactTestJid("zed")) == 1; }));
    EXPECT_EQ(vcardRequestsFor(jid), 1u);

    // The node's name, once there, wins over the stored one.
    node->setShowname(std::string("Bob"));
    EXPECT_EQ(contacts->getContactWithJid(jid, 0)->nick(), "Bob");

    // An account without a mail domain has the JID "carol@<service
    // domain>": that JID is found as it is, not taken for an account name.
    const std::string plain = "carol@" + xmpp::SERVICE_DOMAIN;
    addUserNode(plain)->setShowname(std::string("Carol"));
    const auto carol = contacts->getContactWithJid(plain, 0);
    ASSERT_TRUE(carol);
    EXPECT_EQ(carol->nick(), "Carol");
    EXPECT_EQ(contacts->getContactWithJid("carol", 0), carol);
}

TEST_F(ContactServiceTest, OwnPresencePostsFlushUserInfoAndAnyOtherAssemblesAgainARecordAskedFor) {
    loginAlice();
    const std::string own = "alice@" + xmpp::SERVICE_DOMAIN;
    KXServiceCenter::defualtCenter().setCurrentJID(own);
    auto ownNode = addUserNode(own);
    ownNode->setShowname(std::string("Alice"));
    postPresence(ownNode);
    EXPECT_EQ(flushes, 1);
    EXPECT_TRUE(contacts->contactCache().empty());
    EXPECT_TRUE(store().contactWithJID(own));

    const std::string carol = contactTestJid("carol");
    auto node = addUserNode(carol);
    node->setShowname(std::string("Carol"));
    postPresence(node);
    EXPECT_EQ(contacts->contactCache().count(carol), 0u) << "a presence makes no record";
    EXPECT_TRUE(store().contactWithJID(carol));
    const auto data = contacts->getContactWithJid(carol, 0);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->nick(), "Carol");
    node->setShowname(std::string("Carol K."));
    node->setPresence(5);
    postPresence(node);
    EXPECT_EQ(data->nick(), "Carol K.");
    EXPECT_EQ(data->status(), 5u);
    EXPECT_EQ(flushes, 1);
}

TEST_F(ContactServiceTest, TheOwnRecordShownAsksForNoCard) {
    // The core asks for the own card at every sign-in and the main window
    // again; a view of the own record (the profile's, refreshed when that
    // card arrives) asked once more whenever the card had come first.
    loginAlice();
    const std::string own = "alice@" + xmpp::SERVICE_DOMAIN;
    KXServiceCenter::defualtCenter().setCurrentJID(own);
    ASSERT_TRUE(proxy->findUserNode(own)) << "the own card made no node";
    const std::size_t before = vcardRequestsFor(own);
    for (const std::string& name : {std::string("alice"), own}) {
        const auto data = contacts->getContactWithJid(name, 0);
        ASSERT_TRUE(data) << name;
        EXPECT_EQ(data->jid(), own);
    }
    // A later request, queued behind any for the own card, shows the queue
    // has drained.
    addUserNode(contactTestJid("zed"));
    ASSERT_TRUE(contacts->getContactWithJid(contactTestJid("zed"), 0));
    ASSERT_TRUE(tickUntil([&] { return vcardRequestsFor(contactTestJid("zed")) == 1; }));
    EXPECT_EQ(vcardRequestsFor(own), before);
    // Asked for in so many words (the profile, while the card is unread), it goes.
    contacts->getVCardInfo(own);
    ASSERT_TRUE(tickUntil([&] { return vcardRequestsFor(own) == before + 1; }));
}

TEST_F(ContactServiceTest, APresenceAloneMakesNoRecordAndAsksForNoPictureOrCardUntilAViewAsks) {
    // Every online colleague of a large organisation reports a presence at
    // sign-in: a colleague no view asked for must cost no record, no
    // decoding, no download and no card.
    loginAlice();
    const std::string erin = contactTestJid("erin");
    contactTestWriteImage(erin, 1, 24);
    contactTestWriteImage(erin, 0, 64);
    auto node = addUserNode(erin);
    node->setShowname(std::string("Erin"));
    postPresence(node);
    postPresence(node);
    EXPECT_EQ(contacts->contactCache().count(erin), 0u);
    EXPECT_TRUE(store().contactWithJID(erin));

    // A view asks for another colleague: once its card and pictures were
    // requested, none were for erin.
    const std::string zed = contactTestJid("zed");
    addUserNode(zed);
    ASSERT_TRUE(contacts->getContactWithJid(zed, 0));
    ASSERT_TRUE(tickUntil([&] { return vcardRequestsFor(zed) == 1; }));
    EXPECT_EQ(awaitHeadQueries({"zed@corp"}, 2).size(), 2u);
    EXPECT_EQ(vcardRequestsFor(erin), 0u);
    EXPECT_EQ(headQueries({"erin@corp"}).size(), 0u);

    // A download notice for it makes no record either.
    auto& center = platform::NotificationCenter::defaultCenter();
    platform::post(center, KXHeadPicDidDownload{erin});
    platform::post(center, KXBigHeadPicDidDownload{erin});
    EXPECT_EQ(contacts->contactCache().count(erin), 0u);

    // Once a view asks for erin, its record has its texts and both
    // pictures, its card is fetched once, and later presences and downloads
    // refresh that same record.
    const auto data = contacts->getContactWithJid(erin, 0);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->nick(), "Erin");
    ASSERT_NO_FATAL_FAILURE(settleHeadImages());
    EXPECT_EQ(data->smallHeadImage().width(), 24);
    EXPECT_EQ(data->bigHeadImage().width(), 64);
    ASSERT_TRUE(tickUntil([&] { return vcardRequestsFor(erin) == 1; }));
    contactTestWriteImage(erin, 1, 30);
    platform::post(center, KXHeadPicDidDownload{erin});
    ASSERT_NO_FATAL_FAILURE(settleHeadImages());
    EXPECT_EQ(data->smallHeadImage().width(), 30);
    node->setShowname(std::string("Erin W."));
    node->setPresence(4);
    postPresence(node);
    EXPECT_EQ(contacts->contactCache().at(erin), data);
    EXPECT_EQ(data->status(), 4u);
    EXPECT_EQ(data->nick(), "Erin W.");
    EXPECT_EQ(data->bigHeadImage().width(), 64);
}

// The service sends a group's "public" field as a flag: "1" stood as the
// group's notice under its name in the chat header. A flag is no notice;
// the field itself stays for the card's own line.
TEST_F(ContactServiceTest, AGroupsPublicFlagIsNoNoticeButStaysInTheRecord) {
    loginAlice();
    struct Case {
        std::optional<std::string> groupPublic;
        std::optional<std::string> notice;
    };
    const Case cases[] = {
        {"1", ""},
        {"0", ""},
        {" 1\n", ""},
        {"10", "10"},
        {"Standup at nine", "Standup at nine"},
        {"", ""},
        {std::nullopt, std::nullopt},
    };
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.groupPublic));
        const std::string gid = "flag" + std::to_string(++id);
        auto group = GroupNode::init();
        group->setGroupid(gid);
        group->setGroupname(std::string("Team"));
        group->setGroupPublic(c.groupPublic);
        XmppToolkit::instance()->addGroup(group);
        auto data = contacts->getContactWithJid(gid, 2);
        ASSERT_TRUE(data);
        EXPECT_EQ(data->signContent(), c.notice);
        EXPECT_EQ(data->groupPublic(), c.groupPublic);
    }
}

TEST_F(ContactServiceTest, GroupsDiscussionsAndTheirMembersAreAssembledFromTheCoreNodes) {
    loginAlice();
    const std::string dave = contactTestJid("dave");
    const std::string erin = contactTestJid("erin");
    auto group = GroupNode::init();
    group->setGroupid(std::string("g1"));
    group->setGroupname(std::string("Team"));
    group->setGroupPublic(std::string("Standup at nine"));
    auto member = GroupMember::init();
    member->setJid(dave);
    member->setNick(std::string("Dave in Team"));
    group->addMember(dave, member);
    XmppToolkit::instance()->addGroup(group);
    auto discussion = DiscussNode::init();
    discussion->setDiscussid(std::string("d1"));
    discussion->setDiscusstopic(std::string("Plans"));
    auto talker = DiscussMember::init();
    talker->setJid(erin);
    talker->setNick(std::string("Erin"));
    discussion->addMember(erin, talker);
    XmppToolkit::instance()->addDiscussion(discussion);
    auto daveNode = addUserNode(dave);
    for (const char* id : {"g1", "d1"})
        for (int kind : {0, 1}) contactTestWriteImage(id, kind, 20);
    for (int kind : {0, 1}) contactTestWriteImage(dave, kind, 30);

    // A group shows no head image even where files exist.
    auto data = contacts->getContactWithJid("g1", 2);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->jid(), "g1");
    EXPECT_EQ(data->nick(), "Team");
    EXPECT_EQ(data->signContent(), "Standup at nine");
    EXPECT_EQ(data->groupPublic(), "Standup at nine");
    EXPECT_EQ(data->type(), 2u);
    EXPECT_EQ(data->node(), group);
    EXPECT_TRUE(data->smallHeadImage().isNull());
    EXPECT_TRUE(data->bigHeadImage().isNull());

    // A discussion shows its big image only (decoded off the main thread,
    // then assembled again).
    contacts->getContactWithJid("d1", 1);
    ASSERT_NO_FATAL_FAILURE(settleHeadImages());
    data = contacts->getContactWithJid("d1", 1);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->jid(), "d1");
    EXPECT_EQ(data->nick(), "Plans");
    EXPECT_EQ(data->distopical(), "Plans");
    EXPECT_EQ(data->type(), 1u);
    EXPECT_EQ(data->node(), discussion);
    EXPECT_TRUE(data->smallHeadImage().isNull());
    EXPECT_EQ(data->bigHeadImage().width(), 20);

    // Members are people, cached under their own JID; their pictures come
    // once decoded.
    data = contacts->getContactWithJid("g1", 2, dave, true);
    ASSERT_NO_FATAL_FAILURE(settleHeadImages());
    ASSERT_TRUE(data);
    EXPECT_EQ(data->jid(), dave);
    EXPECT_EQ(data->nick(), "Dave in Team");
    EXPECT_EQ(data->type(), 0u);
    EXPECT_EQ(data->node(), daveNode);
    EXPECT_EQ(data->smallHeadImage().width(), 30);
    EXPECT_EQ(data->bigHeadImage().width(), 30);
    EXPECT_EQ(contacts->contactCache().at(dave), data);
    // A member the roster does not know has no node, and its vCard is asked for.
    data = contacts->getContactWithJid("d1", 1, erin, true);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->nick(), "Erin");
    EXPECT_EQ(data->node(), nullptr);
    EXPECT_TRUE(tickUntil([&] { return vcardRequestsFor(erin) == 1; }));

    // Ids the core does not know give nothing.
    EXPECT_EQ(contacts->getContactWithJid("g9", 2), nullptr);
    EXPECT_EQ(contacts->getContactWithJid("d9", 1), nullptr);
    EXPECT_EQ(contacts->getContactWithJid("g1", 2, contactTestJid("nobody"), true), nullptr);
    EXPECT_EQ(contacts->getContactWithJid("x1", 7), nullptr);
}

TEST_F(ContactServiceTest, OwnProfileEditsReachTheOwnNodeAndTheServer) {
    loginAlice();
    const std::string own = "alice@" + xmpp::SERVICE_DOMAIN;
    KXServiceCenter::defualtCenter().setCurrentJID(own);
    auto ownNode = addUserNode(own);
    contacts->updatevcardInfo("555-0301", "555-0302", "555-0303");
    EXPECT_EQ(ownNode->fax(), "555-0301");
    EXPECT_EQ(ownNode->tel(), "555-0302");
    EXPECT_EQ(ownNode->mobi(), "555-0303");
    contacts->updatesigntext("back at noon");
    EXPECT_EQ(ownNode->signature(), "back at noon");
    EXPECT_TRUE(tickUntil([&] { return sentByCore("555-0303") && sentByCore("back at noon"); }));
}

TEST_F(ContactServiceTest, HeadImageNoticesRefreshTheCachedImages) {
    // Cached (empty) by an assembly without a client.
    contacts->getContactWithJid("bob@corp", 0);
    const auto data = contacts->contactCache().at(contactTestJid("bob"));
    contactTestWriteImage("bob@corp", 1, 24);
    contactTestWriteImage("bob@corp", 0, 64);
    auto& center = platform::NotificationCenter::defaultCenter();
    platform::post(center, KXHeadPicDidDownload{"bob@corp"});
    ASSERT_NO_FATAL_FAILURE(settleHeadImages());
    EXPECT_EQ(data->smallHeadImage().width(), 24);
    EXPECT_TRUE(data->bigHeadImage().isNull());
    platform::post(center, KXBigHeadPicDidDownload{contactTestJid("bob")});
    ASSERT_NO_FATAL_FAILURE(settleHeadImages());
    EXPECT_EQ(data->bigHeadImage().width(), 64);
    // A newer file of the same size and time stamp (written within the
    // clock's granularity) replaces the image shown: only the file's identity
    // tells the two apart.
    const std::string smallPath = *KXHeadImageHelper::localHeadImagePath("bob@corp", 1);
    const auto firstSize = std::filesystem::file_size(smallPath);
    const auto firstTime = std::filesystem::last_write_time(smallPath);
    contactTestWriteImage("bob@corp", 1, 24, 0xff0000ff);
    std::filesystem::last_write_time(smallPath, firstTime);
    ASSERT_EQ(std::filesystem::file_size(smallPath), firstSize);
    platform::post(center, KXHeadPicDidDownload{"bob@corp"});
    // The picture shown stays until the new one is decoded.
    EXPECT_EQ(data->smallHeadImage().pixel(1, 1), 0xff20a040u);
    ASSERT_NO_FATAL_FAILURE(settleHeadImages());
    EXPECT_EQ(data->smallHeadImage().pixel(1, 1), 0xff0000ffu);
    // An id nobody asked for makes no entry.
    platform::post(center, KXHeadPicDidDownload{"ann@corp"});
    EXPECT_EQ(contacts->contactCache().size(), 1u);
}

TEST_F(ContactServiceTest, LocalHeadImagesByKindEachAskingTheServerOnce) {
    for (int kind = 0; kind < 4; ++kind) contactTestWriteImage("hana@corp", kind, 10 + kind);
    ASSERT_TRUE(KXHeadImageHelper::localHeadImagePath("ivy@corp", 1));
    writeWholeFile(*KXHeadImageHelper::localHeadImagePath("ivy@corp", 1), "not an image");
    writeWholeFile(*KXHeadImageHelper::localHeadImagePath("ivy@corp", 0), "");

    const struct {
        const char* id;
        int kind;
        int width;  // 0: no image
        const char* request;
    } cases[] = {
        {"hana@corp", 0, 10, "usr=hana@corp&w=140&h=140"},
        {"hana@corp", 1, 11, "usr=hana@corp&w=48&h=48"},
        {"hana@corp", 2, 12, "usr=hana@corp&w=40&h=40"},
        {"hana@corp", 3, 13, "usr=hana@corp&w=140&h=140"},
        {"hana@corp", 4, 0, nullptr},
        {"hana@corp", -1, 0, nullptr},
        {"jon@corp", 1, 0, "usr=jon@corp&w=48&h=48"},    // no file
        {"ivy@corp", 1, 0, "usr=ivy@corp&w=48&h=48"},    // not an image
        {"ivy@corp", 0, 0, "usr=ivy@corp&w=140&h=140"},  // empty file
        {"", 1, 0, nullptr},
    };
    // On the main thread nothing is decoded: the first look gives no
    // image, the second the one decoded meanwhile.
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " kind " + std::to_string(c.kind));
        EXPECT_TRUE(KXHeadImageHelper::getLocalHeadImageWithJID(c.id, c.kind).isNull());
        if (c.request) expected.push_back(c.request);
    }
    ASSERT_NO_FATAL_FAILURE(settleHeadImages());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " kind " + std::to_string(c.kind));
        const QImage image = KXHeadImageHelper::getLocalHeadImageWithJID(c.id, c.kind);
        EXPECT_EQ(image.isNull() ? 0 : image.width(), c.width);
    }
    auto queries = awaitHeadQueries({"hana@corp", "jon@corp", "ivy@corp"}, expected.size());
    std::sort(queries.begin(), queries.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(queries, expected);
}

TEST_F(ContactServiceTest, HostileIdsGiveNoPathAndNoImageOutsideTheCacheAndNoRequest) {
    // Where a naive join of "../x" would land.
    const std::string outside = KXServiceCenter::appSupportDirectory() + "/x@" + xmpp::SERVICE_DOMAIN + ".small.png";
    QImage planted(16, 16, QImage::Format_ARGB32);
    planted.fill(0xffff0000);
    ASSERT_TRUE(planted.save(QString::fromStdString(outside), "PNG"));

    const std::vector<std::string> hostile = {"../x", "a/b", ".hidden", "x#../../y", std::string("nu\0l", 4)};
    for (const std::string& id : hostile) {
        SCOPED_TRACE(id);
        EXPECT_EQ(KXHeadImageHelper::localHeadImagePath(id, 1), std::nullopt);
        EXPECT_TRUE(KXHeadImageHelper::getLocalHeadImageWithJID(id, 1).isNull());
        KXHeadImageHelper::getServerHeadImageWithJID(id, 0);
    }
    // The worker serves requests in order: once this one is in, any earlier
    // one would be too (the worker would refuse them as well; this shows no
    // path around that rule reached the server).
    KXHeadImageHelper::getLocalHeadImageWithJID("kim@corp", 1);
    EXPECT_EQ(awaitHeadQueries({"kim@corp"}, 1), (std::vector<std::string>{"usr=kim@corp&w=48&h=48"}));
    EXPECT_EQ(headQueries({"..%2Fx", "a%2Fb", ".hidden", "x@..%2F..%2Fy", "nu%00l"}), std::vector<std::string>());
}

TEST_F(ContactServiceTest, UpdateContactInfoFillsOnlyAbsentTextsAndKeepsEmptyOnes) {
    const std::string kim = contactTestJid("kim");
    auto node = addUserNode(kim);
    node->setShowname(std::string("Kim"));
    node->setFax(std::string("555-0401"));
    node->setTel95040(std::string("9507"));
    node->setTitle(std::string("Engineer"));
    node->setShowGroups({"Sales", "Head office"});

    KXContactData data;
    data.setJid(kim);
    data.setNick(std::string(""));
    data.setTitle(std::string("Manager"));
    data.setDepartment(std::string(""));
    EXPECT_EQ(&data.updateContactInfo(), &data);

    // Empty text set by someone else counts as filled; a field the node
    // lacks becomes empty text, not absent.
    EXPECT_EQ(data.nick(), "");
    EXPECT_EQ(data.title(), "Manager");
    EXPECT_EQ(data.mobile(), "");
    EXPECT_EQ(data.telephone(), "");
    EXPECT_EQ(data.fax(), "555-0401");
    EXPECT_EQ(data.tel950(), "9507");
    EXPECT_EQ(data.email(), "kim@corp");
    // The department is refilled even from empty text.
    EXPECT_EQ(data.department(), "Sales");
    // Fields that are no person's data stay untouched.
    EXPECT_FALSE(data.signContent());
    EXPECT_FALSE(data.node());

    // Once filled, only the service's refresh changes a field.
    node->setMobi(std::string("13900000001"));
    node->setShowGroups({"Support"});
    data.updateContactInfo();
    EXPECT_EQ(data.mobile(), "");
    EXPECT_EQ(data.department(), "Sales");
}

TEST_F(ContactServiceTest, UpdateContactInfoTakesTheRecordsOwnPersonNodeAndFormsTheMailName) {
    // The roster's node of the JID is not asked when the record has one.
    const std::string jid = contactTestJid("lena");
    auto rosterNode = addUserNode(jid);
    rosterNode->setShowname(std::string("Roster Lena"));

    const struct {
        const char* label;
        KXContactData::OptionalText nodeJid;
        KXContactData::OptionalText email;
    } cases[] = {
        {"a JID with '#' at the service domain", jid, std::string("lena@corp")},
        {"a JID with '#' elsewhere", std::string("lena#corp@elsewhere.example"),
         std::string("lena@corp@elsewhere.example")},
        {"an account name without '#' or domain", std::string("plainname"), std::string("plainname")},
        {"an account at the service domain", "bo@" + xmpp::SERVICE_DOMAIN, std::string("bo")},
        {"a node without a JID", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto own = BaseNode::initLeaf();
        own->setJid(c.nodeJid);
        own->setShowname(std::string("Own Lena"));
        KXContactData data;
        data.setJid(jid);
        data.setNode(own);
        data.updateContactInfo();
        EXPECT_EQ(data.nick(), "Own Lena");
        EXPECT_EQ(data.email(), c.email);
        EXPECT_EQ(data.node(), own);
        // Without display groups the department stays absent.
        EXPECT_FALSE(data.department());
    }
}

TEST_F(ContactServiceTest, UpdateContactInfoLeavesRecordsWithoutAPersonNodeAlone) {
    // A roster person whose JID a group's or discussion's record also
    // carries: the record's own node decides, not the roster.
    const std::string mia = contactTestJid("mia");
    addUserNode(mia)->setShowname(std::string("Mia"));
    auto group = GroupNode::init();
    group->setGroupid(mia);
    auto discussion = DiscussNode::init();
    discussion->setDiscussid(std::string("d-mia"));

    const struct {
        const char* label;
        KXContactData::OptionalText jid;
        std::uint64_t type;
        std::shared_ptr<platform::Object> node;
    } cases[] = {
        {"a group", mia, 2, group},
        {"a discussion", std::string("d-mia"), 1, discussion},
        {"a JID the roster does not know", contactTestJid("nobody-here"), 0, nullptr},
        {"an empty JID", std::string(""), 0, nullptr},
        {"no JID", std::nullopt, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        KXContactData data;
        data.setJid(c.jid);
        data.setType(c.type);
        data.setNode(c.node);
        data.updateContactInfo();
        EXPECT_EQ(data.jid(), c.jid);
        EXPECT_EQ(data.node(), c.node);
        for (const auto* field : {&data.nick(), &data.mobile(), &data.fax(), &data.tel950(), &data.telephone(),
                                  &data.title(), &data.email(), &data.department()})
            EXPECT_FALSE(*field);
        EXPECT_TRUE(data.smallHeadImage().isNull());
        EXPECT_TRUE(data.bigHeadImage().isNull());
    }
}

TEST_F(ContactServiceTest, UpdateContactInfoFillsHeadPicturesOnceTheyArrive) {
    const std::string noor = contactTestJid("noor");
    addUserNode(noor);
    KXContactData data;
    data.setJid(noor);
    data.updateContactInfo();
    EXPECT_TRUE(data.smallHeadImage().isNull());
    EXPECT_TRUE(data.bigHeadImage().isNull());

    contactTestWriteImage(noor, 1, 24);
    contactTestWriteImage(noor, 0, 64);
    data.updateContactInfo();
    ASSERT_NO_FATAL_FAILURE(settleHeadImages());
    data.updateContactInfo();
    EXPECT_EQ(data.smallHeadImage().width(), 24);
    EXPECT_EQ(data.bigHeadImage().width(), 64);

    // A picture held is not replaced by a later file: the download
    // notifications refresh it.
    contactTestWriteImage(noor, 1, 30);
    data.updateContactInfo();
    EXPECT_EQ(data.smallHeadImage().width(), 24);
}
