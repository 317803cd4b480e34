// The directory side of the core (roster intake, organisation tree, contact
// presence, own presence and vCards) end to end: the core logs in as A
// through XmppProxy against the fake service, which holds a generated
// organisation of 300 people (tests/core/orggenerator.h); B, one of them on
// two department paths, is a raw second client.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "core/adapters/signature_se.h"
#include "core/model/basenode.h"
#include "tests/core/orgservice.h"
#include "tests/core/proxytestsupport.h"
#include "tests/core/toolkittestsupport.h"
#include "tests/support/fakeserviceclient.h"
#include "tests/support/jsonobject.h"
#include "tests/support/temphome.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/tag.h"

namespace {

using fakeint::findEntry;
using fakeint::serviceLog;
using kxtest::JsonObject;
using orggen::Organisation;
using orggen::Person;

// The organisation tree as texts: each group's entries ("" for the top
// level) in order, as "group:<fullpath>" or "contact:<jid>", and each
// group's count of people.
struct DirTreeShape {
    std::map<std::string, std::vector<std::string>> entries;
    std::map<std::string, std::int64_t> totals;
};

void dirDescribeLevel(const std::string& parent, const std::vector<std::shared_ptr<BaseNode>>& level,
                      DirTreeShape& shape) {
    auto& entries = shape.entries[parent];
    for (const auto& node : level) {
        if (node->isLeaf()) {
            entries.push_back("contact:" + node->jid().value_or("?"));
            continue;
        }
        const std::string path = node->fullpath().value_or("?");
        entries.push_back("group:" + path);
        shape.totals[path] = node->totol_count();
        dirDescribeLevel(path, node->children(), shape);
    }
}

DirTreeShape dirShapeOf(const std::vector<std::shared_ptr<BaseNode>>& roots) {
    DirTreeShape shape;
    dirDescribeLevel("", roots, shape);
    return shape;
}

// What the directory must show for these people: every person with group
// items (subscription "to" or "both") in JID order, each path's pieces in
// order; a group goes after its level's entries, except the enterprise
// root (first) and the frequent-contacts root (second, when its level
// already holds two entries); a person counts once in every group met.
DirTreeShape dirExpectedShape(const Organisation& org) {
    DirTreeShape shape;
    for (const Person& p : org.people) {
        if (!p.grouped()) continue;
        std::set<std::string> counted;
        for (const orggen::Group& group : p.groups) {
            std::string parent, path;
            std::istringstream pieces(group.name);
            for (std::string piece; std::getline(pieces, piece, ':');) {
                if (piece.empty()) continue;
                path = path.empty() ? piece : path + "::" + piece;
                auto& entries = shape.entries[parent];
                const std::string entry = "group:" + path;
                if (std::find(entries.begin(), entries.end(), entry) == entries.end()) {
                    const bool plain = piece.find('$') == std::string::npos;
                    if (plain && piece == orggen::kEnterpriseRoot) {
                        entries.insert(entries.begin(), entry);
                    } else if (plain && piece == orggen::kFrequentRoot && entries.size() >= 2) {
                        entries.insert(entries.begin() + 1, entry);
                    } else {
                        entries.push_back(entry);
                    }
                    shape.entries[path];  // a group without entries still has its list
                }
                if (counted.insert(path).second) ++shape.totals[path];
                parent = path;
            }
            shape.entries[parent].push_back("contact:" + p.jid);
        }
    }
    return shape;
}

// An ORGPATH or group path as the directory shows it: without its root,
// each piece cut at its "$", joined with "/"; a single piece as it is.
std::string dirShownPath(const std::string& path) {
    std::vector<std::string> pieces;
    std::istringstream in(path);
    for (std::string piece; std::getline(in, piece, ':');)
        if (!piece.empty()) pieces.push_back(piece);
    std::string shown;
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        if (!shown.empty()) shown += '/';
        shown += pieces[i].substr(0, pieces[i].find('$'));
    }
    return shown.empty() ? path : shown;
}

std::vector<std::string> dirJids(const std::vector<std::shared_ptr<BaseNode>>& nodes) {
    std::vector<std::string> jids;
    for (const auto& node : nodes) jids.push_back(node->jid().value_or("?"));
    return jids;
}

class DirectoryFakeService : public fakeint::FakeServiceSuiteOf<proxytest::ProxyFixture> {
protected:
    static void SetUpTestSuite() {
        FakeServiceSuiteOf::SetUpTestSuite();
        s_org = new Organisation(orggen::generate(orggen::Shape{}));
    }
    static void TearDownTestSuite() {
        FakeServiceSuiteOf::TearDownTestSuite();
        delete s_org;
        s_org = nullptr;
    }

    void SetUp() override {
        FakeServiceSuiteOf::SetUp();
        if (HasFatalFailure()) return;
        GlobalConfig::instance().setPort(service_->xmppPort());
        m_org = *s_org;
        pickPeople();
        m_savedUser = core->userName();
        core->setUserName(a().user);
        auto* centre = imXmppDelegateCenter::instance();
        centre->setRosterDelegate(m_roster);
        centre->setVcardDelegate(m_cards);
        feedOrganisation();
    }

    void TearDown() override {
        auto* centre = imXmppDelegateCenter::instance();
        centre->setRosterDelegate(nullptr);
        centre->setVcardDelegate(nullptr);
        if (m_b) m_b->disconnect(xmpp::ConnUserDisconnected);
        m_b.reset();
        ProxyFixture::TearDown();
        core->setUserName(m_savedUser);
    }

    // A: grouped, on one department path, with the signature "hello"; B: on
    // two department paths and nothing else, with subscription "both".
    void pickPeople() {
        for (std::size_t i = 0; i < m_org.people.size(); ++i) {
            const Person& p = m_org.people[i];
            if (p.subscription != "both") continue;
            if (m_a < 0 && p.departments.size() == 1) m_a = static_cast<int>(i);
            if (m_bAt < 0 && p.departments.size() == 2 && p.groups.size() == 2) m_bAt = static_cast<int>(i);
        }
        ASSERT_GE(m_a, 0);
        ASSERT_GE(m_bAt, 0);
        m_org.people[static_cast<std::size_t>(m_a)].desc = "hello";
    }
    const Person& a() const { return m_org.people[static_cast<std::size_t>(m_a)]; }
    const Person& b() const { return m_org.people[static_cast<std::size_t>(m_bAt)]; }

    void control(const std::string& request) {
        const std::string reply = service_->control(request);
        ASSERT_TRUE(JsonObject::ok(reply)) << request.substr(0, 300) << " -> " << reply;
    }

    void feedOrganisation() {
        for (const Person* p : {&a(), &b()})
            control(JsonObject().add("cmd", "add_account").add("user", p->user).add("password", "secret").str());
        control(orggen::rosterRequest(m_org, a().user, "v1"));
        // B shares its presence with A.
        Organisation mine;
        mine.people.push_back(a());
        mine.people.back().subscription = "both";
        control(orggen::rosterRequest(mine, b().user, "b1"));
        for (const Person* p : {&a(), &b()}) control(orggen::vcardRequest(*p));
    }

    std::size_t rosterEvents() { return m_roster->rosterCount(); }

    // A logs in and the tree has been built (the second OnRoster:).
    void loginA(UserPresence presence = 1) {
        const std::size_t before = rosterEvents();
        ASSERT_TRUE(loginAndWait(a().user, "secret", presence));
        ASSERT_TRUE(tickUntil([&] { return rosterEvents() >= before + 2; })) << rosterEvents();
    }

    // B logs in (the first time) and sends an available presence.
    void bSends(const std::string& show, const std::string& status, const std::string& signature = "") {
        if (!m_b) {
            m_b = std::make_unique<fakeint::FakeServiceClient>(*service_, b().user, "secret", "pc");
            ASSERT_TRUE(m_b->login());
        }
        auto* presence = new xmpp::Tag("presence");
        if (!show.empty()) new xmpp::Tag(presence, "show", show);
        if (!status.empty()) new xmpp::Tag(presence, "status", status);
        if (!signature.empty()) {
            auto* x = new xmpp::Tag(presence, "x", signature);
            x->setAttribute("xmlns", "jabber:x:signature");
        }
        m_b->send(presence);
        m_b->pump();
    }

    std::shared_ptr<BaseNode> nodeOf(const Person& p) { return XmppToolkit::instance()->findUserNode(p.jid); }

    // The online count of each group on the person's paths.
    std::map<std::string, std::int64_t> countsOf(const Person& p) {
        std::map<std::string, std::int64_t> counts;
        if (const auto node = nodeOf(p)) {
            for (const auto& group : node->parents()) counts[group->fullpath().value_or("?")] = group->online_count();
        }
        return counts;
    }
    static std::map<std::string, std::int64_t> plus(std::map<std::string, std::int64_t> counts, int delta) {
        for (auto& [path, count] : counts) count += delta;
        return counts;
    }
    // The fullpaths of every group on the person's paths.
    static std::set<std::string> pathsOf(const std::vector<std::string>& groups) {
        std::set<std::string> paths;
        for (const std::string& group : groups) {
            std::string path;
            std::istringstream pieces(group);
            for (std::string piece; std::getline(pieces, piece, ':');) {
                if (piece.empty()) continue;
                path = path.empty() ? piece : path + "::" + piece;
                paths.insert(path);
            }
        }
        return paths;
    }

    std::vector<std::string> presencesFrom(const std::string& user) {
        std::vector<std::string> out;
        for (const auto& xml : serviceLog(*service_, user))
            if (xml.rfind("<presence", 0) == 0 && xml.find(" to=") == std::string::npos) out.push_back(xml);
        return out;
    }

    // The roster cache's write: the rebuild on the invoke queue hands it
    // to the default queue after raising the roster, which the test may
    // already have seen.
    void drainRosterCacheWrite() {
        core->invokeQueue()->theDispatchCallbackQueue()->sync([] {});
        core->defualtQueue()->theDispatchCallbackQueue()->sync([] {});
    }
    // Presence steps wait a few milliseconds to be counted together.
    void drainInvokeQueue() {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (int i = 0; i < 2; ++i) core->invokeQueue()->theDispatchCallbackQueue()->sync([] {});
    }

    static Organisation* s_org;
    TempHomeFolder m_home{"kx-directory"};
    Organisation m_org;
    int m_a = -1;
    int m_bAt = -1;
    std::optional<std::string> m_savedUser;
    std::shared_ptr<toolkittest::RosterSpy> m_roster = std::make_shared<toolkittest::RosterSpy>();
    std::shared_ptr<toolkittest::VCardSpy> m_cards = std::make_shared<toolkittest::VCardSpy>();
    std::unique_ptr<fakeint::FakeServiceClient> m_b;
};

Organisation* DirectoryFakeService::s_org = nullptr;

TEST_F(DirectoryFakeService, LoginBuildsTheOrganisationTreeBothDictionariesAndTheCache) {
    XmppToolkit::instance()->setTextLookup([](const std::string& key) {
        return key == "Enterprise Address List" ? std::string("企业通讯录") : std::string();
    });
    loginA();
    const auto toolkit = XmppToolkit::instance();
    const auto roots = toolkit->rootGroups();

    // Tree order and counts as the people and their paths give them.
    const DirTreeShape expected = dirExpectedShape(m_org);
    const DirTreeShape shape = dirShapeOf(roots);
    EXPECT_EQ(shape.entries, expected.entries);
    EXPECT_EQ(shape.totals, expected.totals);
    ASSERT_FALSE(roots.empty());
    EXPECT_EQ(roots[0]->fullpath(), orggen::kEnterpriseRoot);
    EXPECT_EQ(roots[0]->showname(), "企业通讯录");
    for (const auto& root : roots) {
        if (root->fullpath() == orggen::kFrequentRoot) {
            EXPECT_EQ(root->showname(), "") << "the application's text";
        }
    }

    // Both dictionaries, in JID order; from and none contacts in neither.
    std::vector<std::string> org, friends;
    for (const Person& p : m_org.people) {
        if (!p.grouped()) continue;
        const bool enterprise = std::any_of(p.groups.begin(), p.groups.end(), [](const orggen::Group& g) {
            return g.name.rfind(orggen::kEnterpriseRoot + "::", 0) == 0;
        });
        (enterprise ? org : friends).push_back(p.jid);
    }
    EXPECT_EQ(dirJids(toolkit->orgContacts()), org);
    EXPECT_EQ(dirJids(toolkit->friendContacts()), friends);
    ASSERT_FALSE(friends.empty());

    // Two OnRoster: the first with the roots as they are when the rebuild
    // has just been queued on another queue (none yet, or already the
    // rebuilt ones when it was quicker), the second with the rebuilt ones.
    {
        std::lock_guard<std::mutex> lock(m_roster->mutex);
        ASSERT_EQ(m_roster->rosters.size(), 2u);
        EXPECT_TRUE(m_roster->rosters[0].empty() || m_roster->rosters[0] == roots);
        EXPECT_EQ(m_roster->rosters[1], roots);
    }

    // A contact's node with the item's attributes.
    const Person* sample = nullptr;
    for (const Person& p : m_org.people)
        if (!p.voip.empty() && !p.telephone.empty() && !p.itemtop.empty() && p.grouped()) sample = &p;
    ASSERT_NE(sample, nullptr);
    const auto node = nodeOf(*sample);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->tel(), sample->telephone);
    EXPECT_EQ(node->mobi(), sample->mobile);
    EXPECT_EQ(node->tel95040(), sample->voip);
    EXPECT_EQ(node->top_count(), std::stoll(sample->itemtop));
    EXPECT_EQ(node->showname(), sample->name);
    EXPECT_EQ(node->subscription(), sample->subscription);
    EXPECT_EQ(node->groupItems(), sample->groupNames());

    // The cache file follows the rebuild: every contact with its groups.
    drainRosterCacheWrite();
    const auto file = core->rosterMapCachedFilePath();
    ASSERT_TRUE(file && std::filesystem::exists(*file));
    RosterMap cached;
    std::optional<std::string> version;
    ASSERT_TRUE(core->restoreCachedRoster(cached, &version));
    EXPECT_EQ(version, "v1");
    EXPECT_EQ(cached.size(), m_org.people.size());
    ASSERT_TRUE(cached.count(b().jid));
    EXPECT_EQ(cached[b().jid]->groupItems(), b().groupNames());

    // A contact's card: title, numbers and the shown paths of its ORGPATH.
    proxy->fetchVCard(b().jid);
    ASSERT_TRUE(tickUntil([&] { return m_cards->cardCount() >= 2; }));  // A's own and B's
    const auto bNode = nodeOf(b());
    EXPECT_EQ(bNode->title(), b().title);
    EXPECT_EQ(bNode->mobi(), b().mobile);
    EXPECT_EQ(bNode->uid(), b().uid);
    std::vector<std::string> shown;
    for (const std::string& path : b().orgPaths) shown.push_back(dirShownPath(path));
    EXPECT_EQ(bNode->showGroups(), shown);

    // A roster push reaches the core but changes no node and no tree.
    Person renamed = b();
    renamed.name = "Renamed";
    renamed.groups = {{"Elsewhere", 0}};
    control(JsonObject()
                .add("cmd", "roster_push")
                .add("user", a().user)
                .addRaw("item", orggen::rosterItemJson(renamed))
                .str());
    for (int i = 0; i < 5; ++i) tick();
    drainInvokeQueue();
    deliver();
    EXPECT_EQ(bNode->showname(), b().name);
    EXPECT_EQ(bNode->groupItems(), b().groupNames());
    EXPECT_EQ(rosterEvents(), 2u);
    EXPECT_EQ(toolkit->rootGroups(), roots);
}

TEST_F(DirectoryFakeService, ContactPresenceShowsValueAndSignatureAndCountsEachGroupOnce) {
    loginA();
    const auto node = nodeOf(b());
    ASSERT_TRUE(node);
    const auto offline = countsOf(b());
    // B's two paths: every group on either, each once (shared ones too).
    std::set<std::string> groups;
    for (const auto& [path, count] : offline) groups.insert(path);
    EXPECT_EQ(groups, pathsOf(b().groupNames()));
    ASSERT_GT(groups.size(), 2u);

    bSends("dnd", "Busy", "in a meeting");
    ASSERT_TRUE(tickUntil([&] { return node->presence() == 4 && countsOf(b()) == plus(offline, 1); }))
        << node->presence();
    EXPECT_EQ(node->signature(), "in a meeting");
    EXPECT_EQ(node->resource(), "pc");

    bSends("", "Appear offline", "in a meeting");
    ASSERT_TRUE(tickUntil([&] { return node->presence() == 255; }));
    drainInvokeQueue();
    EXPECT_EQ(countsOf(b()), offline);
    EXPECT_TRUE(XmppToolkit::instance()->onlineContacts().empty());

    // Pushed by the service as another client of B would send it.
    control(JsonObject()
                .add("cmd", "push")
                .add("to", a().jid + "/" + XmppProxy::kResource)
                .add("xml", "<presence from='" + b().jid + "/phone' to='" + a().jid + "/" + XmppProxy::kResource +
                                "'><show>xa</show><status>SmsOnline</status></presence>")
                .str());
    ASSERT_TRUE(tickUntil([&] { return node->presence() == 7; }));
    drainInvokeQueue();
    EXPECT_EQ(countsOf(b()), plus(offline, 1));
    EXPECT_EQ(node->signature(), std::nullopt);
}

// Once A's stream's end is asked for, B's presences are left unhandled,
// those read after the request and those queued before it: a process on its
// way out after a flood of presences spent half a second on them. The
// service writes slowly, so that they come after the request.
TEST_F(DirectoryFakeService, PresencesReadOnceTheStreamsEndIsAskedForGoUnhandled) {
    loginA();
    const auto node = nodeOf(b());
    ASSERT_TRUE(node);
    bSends("", "Online", "before the end");
    ASSERT_TRUE(tickUntil([&] { return node->signature() == "before the end"; }));
    control(R"({"cmd": "fault", "delay_ms": 200})");
    for (int i = 1; i <= 5; ++i)
        control(JsonObject()
                    .add("cmd", "push")
                    .add("to", a().jid + "/" + XmppProxy::kResource)
                    .add("xml", "<presence from='" + b().jid + "/pc' to='" + a().jid + "/" + XmppProxy::kResource +
                                    "'><status>Online</status><x xmlns='jabber:x:signature'>after the end " +
                                    std::to_string(i) + "</x></presence>")
                    .str());
    std::atomic<bool> done{false};
    proxy->endStream([&] { done = true; });
    ASSERT_TRUE(tickUntil([&] { return done.load(); }, 400));
    control(R"({"cmd": "fault", "delay_ms": 0})");
    drainInvokeQueue();
    EXPECT_EQ(node->signature(), "before the end");
}

// B stays online while A comes back with B in another department.
TEST_F(DirectoryFakeService, ALoginOrReconnectionWithBMovedCountsBInItsNewGroupsOnce) {
    // Another department for B's first path: one none of B's groups is on.
    const std::set<std::string> old = pathsOf(b().groupNames());
    std::string moved;
    for (const orggen::Department& d : m_org.departments)
        if (!old.count(d.fullpath) && moved.empty()) moved = d.fullpath;
    ASSERT_FALSE(moved.empty());

    enum class Return { LoginOverLiveClient, Reconnection };
    for (const Return how : {Return::LoginOverLiveClient, Return::Reconnection}) {
        SCOPED_TRACE(how == Return::LoginOverLiveClient ? "login over a live client" : "reconnection");
        ASSERT_TRUE(service_->controlOk(R"({"cmd": "reset"})"));
        resetSingletons();
        m_roster->rosters.clear();
        m_org = *s_org;
        pickPeople();
        feedOrganisation();
        m_b.reset();
        loginA();
        bSends("", "");
        ASSERT_TRUE(tickUntil([&] { return XmppToolkit::instance()->onlineContacts().size() == 1; }));
        drainInvokeQueue();

        Person& mover = m_org.people[static_cast<std::size_t>(m_bAt)];
        mover.groups[0].name = moved;
        control(orggen::rosterRequest(m_org, a().user, "v2"));
        const std::size_t before = rosterEvents();
        if (how == Return::LoginOverLiveClient) {
            onProxy([&] { proxy->login(a().user, "secret", 1, true); });
            ASSERT_TRUE(tickUntil([&] { return proxy->isLoggedIn(); }));
        } else {
            control(JsonObject()
                        .add("cmd", "fault")
                        .add("to", a().jid + "/" + XmppProxy::kResource)
                        .add("close", "</stream:stream>")
                        .str());
            ASSERT_TRUE(tickUntil([&] { return proxy->state() == ProxyState::Disconnected; }));
            onProxy([&] { proxy->reconnect(); });
            ASSERT_TRUE(tickUntil([&] { return proxy->isLoggedIn(); }));
        }
        ASSERT_TRUE(tickUntil([&] { return rosterEvents() >= before + 2; }));
        const auto node = nodeOf(b());
        // B's presence comes again with A's; it must not count B twice.
        ASSERT_TRUE(tickUntil([&] {
            const auto counts = countsOf(b());
            return !counts.empty() && counts.begin()->second >= 1;
        }));
        for (int i = 0; i < 5; ++i) tick();
        drainInvokeQueue();
        std::set<std::string> now;
        for (const auto& [path, count] : countsOf(b())) {
            now.insert(path);
            EXPECT_EQ(count, 1) << path;
        }
        EXPECT_EQ(now, pathsOf(b().groupNames()));
        EXPECT_TRUE(now.count(moved));
        EXPECT_EQ(node->presence(), 1);

        if (how == Return::Reconnection) {
            // The contacts' presence asked for in batches of 16.
            std::vector<int> batches;
            for (const auto& xml : serviceLog(*service_, a().user)) {
                const auto open = xml.find("<users>");
                if (xml.find("netvela:get:presence") == std::string::npos || open == std::string::npos) continue;
                const std::string users = xml.substr(open + 7, xml.find("</users>") - open - 7);
                batches.push_back(static_cast<int>(std::count(users.begin(), users.end(), ',')) + 1);
            }
            std::vector<int> expected(m_org.people.size() / 16, 16);
            if (m_org.people.size() % 16) expected.push_back(static_cast<int>(m_org.people.size() % 16));
            EXPECT_EQ(batches, expected);
        }
    }
}

TEST_F(DirectoryFakeService, RosterErrorWithACacheFileThenTheSameRosterBuildsTheTree) {
    loginA();
    drainRosterCacheWrite();
    ASSERT_TRUE(std::filesystem::exists(core->rosterMapCachedFilePath().value_or("")));
    const DirTreeShape built = dirShapeOf(XmppToolkit::instance()->rootGroups());

    // A new process: the roster request fails and the cache fills the map.
    resetSingletons();
    m_roster->rosters.clear();
    control(JsonObject()
                .add("cmd", "canned")
                .add("ns", "jabber:iq:roster")
                .add("type", "get")
                .add("user", a().user)
                .add("error", "internal-server-error")
                .add("once", true)
                .str());
    ASSERT_TRUE(login(a().user, "secret"));
    ASSERT_TRUE(tickUntil([&] { return XmppToolkit::instance()->rosterMapSnapshot().size() == m_org.people.size(); }));
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_FALSE(proxy->isLoggedIn());
    EXPECT_EQ(rosterEvents(), 0u);
    EXPECT_TRUE(XmppToolkit::instance()->rootGroups().empty());
    EXPECT_EQ(XmppToolkit::instance()->rosterVersion(), "v1");

    // The same roster now: the nodes are there and equal, yet no tree has
    // been built in this process.
    loginA();
    EXPECT_EQ(rosterEvents(), 2u);
    const DirTreeShape shape = dirShapeOf(XmppToolkit::instance()->rootGroups());
    EXPECT_EQ(shape.entries, built.entries);
    EXPECT_EQ(shape.totals, built.totals);
}

TEST_F(DirectoryFakeService, WantedBusyGoesOutOnceWithTheCardsSignatureAndPhonesAreStoredInTheCard) {
    core->setWantsPresence(4);
    loginA(4);
    ASSERT_TRUE(tickUntil([&] { return m_cards->cardCount() >= 1; }));
    for (int i = 0; i < 10; ++i) tick();
    const auto presences = presencesFrom(a().user);
    ASSERT_EQ(presences.size(), 1u) << ::testing::PrintToString(presences);
    const std::string& sent = presences[0];
    EXPECT_NE(sent.find("<show>dnd</show>"), std::string::npos) << sent;
    EXPECT_NE(sent.find("<status>Busy</status>"), std::string::npos) << sent;
    EXPECT_NE(sent.find("<priority>0</priority>"), std::string::npos) << sent;
    EXPECT_NE(sent.find("<x xmlns='jabber:x:signature'>hello</x>"), std::string::npos) << sent;

    proxy->storeOwnPhones("", "135", "");
    ASSERT_TRUE(tickUntil([&] { return m_cards->failureCount() >= 1; }));
    {
        std::lock_guard<std::mutex> lock(m_cards->mutex);
        EXPECT_EQ(m_cards->failures[0], std::make_pair(a().jid, 0));
    }
    const auto log = serviceLog(*service_, a().user);
    int stored = -1;
    for (int at = 0; (at = findEntry(log, "vcard-temp", at)) >= 0; ++at)
        if (log[static_cast<std::size_t>(at)].find("type='set'") != std::string::npos) stored = at;
    ASSERT_GE(stored, 0);
    const std::string& card = log[static_cast<std::size_t>(stored)];
    const auto tel = card.find("<TEL>");
    ASSERT_NE(tel, std::string::npos) << card;
    EXPECT_EQ(card.find("<TEL>", tel + 1), std::string::npos) << "one telephone: " << card;
    const std::string entry = card.substr(tel, card.find("</TEL>", tel) - tel);
    for (const char* part : {"<NUMBER>135</NUMBER>", "<WORK/>", "<CELL/>"})
        EXPECT_NE(entry.find(part), std::string::npos) << part << " in " << entry;
    for (const char* part : {"<VOICE/>", "<FAX/>", "<HOME/>"})
        EXPECT_EQ(entry.find(part), std::string::npos) << part << " in " << entry;
    // The rest of the card goes back as the service holds it: its
    // organisation with the directory paths, its uid and its title.
    EXPECT_NE(card.find("<ORGNAME>Corp</ORGNAME>"), std::string::npos) << card;
    for (const std::string& path : a().orgPaths)
        EXPECT_NE(card.find("<ORGPATH>" + path + "</ORGPATH>"), std::string::npos) << path << " in " << card;
    EXPECT_NE(card.find("uid='" + a().uid + "'"), std::string::npos) << card;
    EXPECT_NE(card.find("<TITLE>" + a().title + "</TITLE>"), std::string::npos) << card;
    EXPECT_NE(card.find("<DESC>hello</DESC>"), std::string::npos) << card;
}

}  // namespace
