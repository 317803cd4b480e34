// XmppToolkit's directory half on its own: what a second roster result
// changes and counts as a change, the texts shown for group paths, online
// counts across a rebuild and across the end of a connection, the signature
// of a stored presence, and the own presence around this login's own card.
#include <gtest/gtest.h>

#include <map>

#include "tests/core/toolkittestsupport.h"
#include "xmpp/im/rosteritem.h"
#include "xmpp/im/vcard.h"

using toolkittest::jidOf;

namespace {

// Roster items as the roster manager hands them over, kept for a result.
struct DirItem {
    // The attributes default to an empty map, so rows that don't test item attributes can stop
    // after the groups.
    DirItem(std::string user, std::string name, std::string subscription, std::vector<std::string> groups,
            std::map<std::string, std::string> attributes = {})
        : user(std::move(user)),
          name(std::move(name)),
          subscription(std::move(subscription)),
          groups(std::move(groups)),
          attributes(std::move(attributes)) {}
    std::string user;
    std::string name;
    std::string subscription;
    std::vector<std::string> groups;
    std::map<std::string, std::string> attributes;
};

// Owns the roster items behind the raw pointers in the map that roster() returns. A temporary
// DirRoster lives to the end of the full handleRoster call, so the pointers hold for that call and
// dangle afterwards.
class DirRoster {
public:
    explicit DirRoster(const std::vector<DirItem>& items) {
        for (const DirItem& d : items) {
            auto item = std::make_unique<xmpp::RosterItem>(xmpp::JID(jidOf(d.user)), d.name);
            item->setSubscription(d.subscription, false);
            xmpp::RosterGroupList groups;
            for (const std::string& g : d.groups) groups.push_back({g, 1});
            item->setGroups(groups);
            // The extra attributes reach the item through an "item" element, so any attribute name
            // can be tested without a setter for it.
            xmpp::Tag element("item");
            for (const auto& [name, value] : d.attributes) element.setAttribute(name, value);
            item->setAttributes(element);
            // The raw pointer must be taken before the next line moves the unique_ptr away. The
            // item itself stays at its address when m_items grows.
            m_roster.emplace(jidOf(d.user), item.get());
            m_items.push_back(std::move(item));
        }
    }
    const xmpp::Roster& roster() const { return m_roster; }

private:
    std::vector<std::unique_ptr<xmpp::RosterItem>> m_items;
    xmpp::Roster m_roster;
};

// Builds a card whose DESC text is the part the tests look for: the own presence test expects
// dirCard("first") to turn up as ">first</x>" in the sent presence.
xmpp::VCard dirCard(const std::string& desc) {
    xmpp::Tag tag("vCard");
    new xmpp::Tag(&tag, "FN", "Me");
    new xmpp::Tag(&tag, "DESC", desc);
    return xmpp::VCard(&tag);
}

class ToolkitDirectoryTest : public toolkittest::ToolkitFixture {
protected:
    // fullpath -> online_count of every group of the current tree.
    std::map<std::string, std::int64_t> onlineCounts() {
        // Keyed by full path, so a group that shows up or goes missing after a rebuild fails the
        // map comparison just as a wrong count does. A group without a path is listed as "?".
        std::map<std::string, std::int64_t> counts;
        for (const auto& group : m_toolkit->roster().groupNodes())
            counts[group->fullpath().value_or("?")] = group->online_count();
        return counts;
    }
    // Feeds one presence from resource "pc" straight into the toolkit's handler, using a throwaway
    // item that carries only the JID. The text arguments stay empty.
    void presence(const std::string& user, xmpp::PresenceShow show) {
        const xmpp::RosterItem item{xmpp::JID(jidOf(user)), ""};
        m_toolkit->handleRosterPresence(item, "pc", show, "", "", "", "");
    }
    // Runs the loop's queued work first, because notifications still waiting there would be
    // missing from the spy's total. The total is cumulative, so tests compare it with an earlier
    // reading.
    std::size_t presenceCount() {
        m_loop.runPending();
        return m_rosterSpy->presenceCount();
    }
    std::size_t rosterEvents() {
        m_loop.runPending();
        return m_rosterSpy->rosterCount();
    }
};

// The cached contact and the result agree on JID and group, so a comparison of contacts alone
// would find no change. The result must still count as one, as otherwise no tree would be built
// from it.
TEST_F(ToolkitDirectoryTest, RosterResultCountsAsChangedUntilATreeHasBeenBuilt) {
    // After a failed roster request the cache filled the map with the very
    // contact the next result brings.
    auto cached = BaseNode::initLeaf();
    cached->setJid(jidOf("c"));
    cached->setGroupItems({"G::H"});
    m_cache[jidOf("c")] = cached;
    m_toolkit->restoreCachedRoster(nullptr);
    ASSERT_EQ(m_toolkit->findUserNode(jidOf("c")), cached);
    EXPECT_TRUE(m_toolkit->rootGroups().empty());

    const DirRoster same({{"c", "C", "both", {"G::H"}}});
    m_toolkit->handleRoster(same.roster(), "v2");
    ASSERT_EQ(m_toolkit->rootGroups().size(), 1u);
    // G is the root, H its child, and H's only child is the very node restored from the cache. The
    // result must reuse known nodes instead of replacing them, or pointers held elsewhere would go
    // stale.
    EXPECT_EQ(m_toolkit->rootGroups()[0]->children().at(0)->children(), (NodeList<BaseNode>{cached}));
    // A result that counts as a change brings two roster events and one cache write. The repeat
    // below must leave both totals as they are.
    EXPECT_EQ(rosterEvents(), 2u);
    EXPECT_EQ(m_cacheWrites.load(), 1);

    // Now a tree exists: the same result again is no change.
    m_toolkit->handleRoster(same.roster(), "v2");
    EXPECT_EQ(rosterEvents(), 2u);
    EXPECT_EQ(m_cacheWrites.load(), 1);
}

// Each step edits the shared items and sends the whole roster again, so edits pile up from step to
// step. The check proves that the new value was written even where the step doesn't count as a
// change.
TEST_F(ToolkitDirectoryTest, SecondRosterResultWritesEveryItemButCountsOnlyGroupChangesOfToAndBoth) {
    connectClient(xmpp::ConnectionBase::StateConnected);
    std::vector<DirItem> items = {
        {"name#corp", "Old name", "both", {"P::Q"}},
        {"from#corp", "From", "from", {"F$1::One"}},
        {"attrs#corp", "Attrs", "to", {"P::Q"}, {{"mobile", "1"}, {"telephone", "2"}, {"voip_numeber", "3"}}},
        {"both#corp", "Both", "both", {"P::Q"}},
    };
    m_toolkit->handleRoster(DirRoster(items).roster(), "v1");
    ASSERT_EQ(rosterEvents(), 2u);
    // Looks the node up anew on each use, so a check sees the node the toolkit holds after the
    // latest result.
    const auto node = [&](const char* user) { return m_toolkit->findUserNode(jidOf(user)); };
    EXPECT_TRUE(node("from#corp")->groupItems().empty()) << "a from contact gets no group items";
    EXPECT_EQ(node("from#corp")->showGroups(), (std::vector<std::string>{"One"}));
    EXPECT_EQ(node("attrs#corp")->tel95040(), "3");

    // One edit of the roster: what it alters, what the node must show afterwards, and whether
    // roster events are due.
    struct Step {
        const char* what;
        std::function<void()> change;
        std::function<void()> check;
        bool counts;
    };
    const Step steps[] = {
        {"a new name only", [&] { items[0].name = "New name"; },
         [&] { EXPECT_EQ(node("name#corp")->showname(), "New name"); }, false},
        {"no name", [&] { items[0].name = ""; }, [&] { EXPECT_EQ(node("name#corp")->showname(), ""); }, false},
        {"a from contact's groups",
         [&] {
             // Shown texts drop the root and the "$" numbers: "F$1::Two$2" becomes "Two", and
             // "R::S::T" becomes "S/T".
             items[1].groups = {"F$1::Two$2", "R::S::T"};
         },
         [&] {
             EXPECT_TRUE(node("from#corp")->groupItems().empty());
             EXPECT_EQ(node("from#corp")->showGroups(), (std::vector<std::string>{"Two", "S/T"}));
         },
         false},
        {"the item's attributes",
         [&] {
             // The new set leaves out telephone, and tel() must then be empty: attributes are
             // replaced as a set, not merged with the earlier ones. An itemtop that is no number
             // reads as 0.
             items[2].attributes = {{"mobile", "139"}, {"voip_numeber", "95040"}, {"itemtop", "abc"}};
         },
         [&] {
             EXPECT_EQ(node("attrs#corp")->mobi(), "139");
             EXPECT_EQ(node("attrs#corp")->tel(), "");
             EXPECT_EQ(node("attrs#corp")->tel95040(), "95040");
             EXPECT_EQ(node("attrs#corp")->top_count(), 0);
         },
         false},
        {"a to contact's subscription text", [&] { items[2].subscription = "both"; },
         [&] { EXPECT_EQ(node("attrs#corp")->subscription(), "both"); }, false},
        {"a both contact's groups", [&] { items[3].groups = {"P::R"}; },
         [&] { EXPECT_EQ(node("both#corp")->groupItems(), (std::vector<std::string>{"P::R"})); }, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Read before the edit, which also drains events left from the step before, so the
        // difference belongs to this step alone.
        const std::size_t before = rosterEvents();
        step.change();
        m_toolkit->handleRoster(DirRoster(items).roster(), "");
        step.check();
        EXPECT_EQ(rosterEvents(), before + (step.counts ? 2 : 0));
    }
    // The steps passed an empty version, and that must not overwrite the "v1" stored by the first
    // result.
    EXPECT_EQ(m_toolkit->rosterVersion(), "v1");
}

// The contact's text and the tree treat a path differently. For "A::B$2::C$1" the contact shows
// "B/C" and the last group is "C" with sort number 1. A path of one part is shown unchanged, so
// "A$3" stays "A$3" for the contact while its group is named "A" with number 3.
TEST_F(ToolkitDirectoryTest, GroupPathsShowWithoutRootAndSortNumbersInNodesAndTree) {
    struct Case {
        const char* group;
        const char* shown;  // the contact's showGroups entry
        // The last group of the path in the tree.
        const char* showname;
        // The digits after "$" in the last part: "Dept$12x" gives 12, and a part with no digits
        // there gives 0.
        std::int64_t sortCount;
        // The last part with its "$" suffix kept, unlike showname.
        const char* subpath;
        // Keeps every "$" suffix and even a part with no name, as in "M::$7::N", which the contact
        // shows as just "N". Single colons at the outer ends are dropped, so ":K::L:" becomes
        // "K::L".
        const char* fullpath;
    };
    const Case cases[] = {
        {"A::B$2::C$1", "B/C", "C", 1, "C$1", "A::B$2::C$1"},
        {"A$3", "A$3", "A", 3, "A$3", "A$3"},
        {"X$", "X$", "X", 0, "X$", "X$"},
        {"$5", "$5", "", 5, "$5", "$5"},
        {":K::L:", "L", "L", 0, "L", "K::L"},
        {"M::$7::N", "N", "N", 0, "N", "M::$7::N"},
        {"Enterprise Address List(Reserve)::Dept$12x", "Dept", "Dept", 12, "Dept$12x",
         "Enterprise Address List(Reserve)::Dept$12x"},
        {"Enterprise Address List(Reserve)", "Enterprise Address List(Reserve)", "Enterprise Address List", 0,
         "Enterprise Address List(Reserve)", "Enterprise Address List(Reserve)"},
    };
    std::vector<DirItem> items;
    // Each contact gets exactly one group, so the last entry of its parents is the group that its
    // row describes.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        items.push_back({"u" + std::to_string(i), "", "both", {cases[i].group}});
    m_toolkit->handleRoster(DirRoster(items).roster(), "v1");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.group);
        const auto node = m_toolkit->findUserNode(jidOf(items[i].user));
        EXPECT_EQ(node->showGroups(), (std::vector<std::string>{c.shown}));
        const auto parents = node->parents();
        // Stops the test here if the contact was not placed, since back() on an empty list is
        // undefined.
        ASSERT_FALSE(parents.empty());
        const auto& group = parents.back();
        EXPECT_EQ(group->showname(), c.showname);
        EXPECT_EQ(group->sort_count(), c.sortCount);
        EXPECT_EQ(group->subpath(), c.subpath);
        EXPECT_EQ(group->fullpath(), c.fullpath);
        // The contact must come last among the children. This matters for the reserved root, which
        // also holds the Dept group from the row before it.
        EXPECT_EQ(group->children().back(), node);
    }

    // The reserved roots' names come from the application's table.
    m_toolkit->setTextLookup([](const std::string& key) { return "«" + key + "»"; });
    // Names are looked up while the tree is built, so a changed lookup shows only after a rebuild.
    // The key is the name without "(Reserve)", and with no lookup the key itself is shown.
    m_toolkit->buildOrganisationTree();
    EXPECT_EQ(m_toolkit->rootGroups().at(0)->showname(), "«Enterprise Address List»");
    m_toolkit->setTextLookup(nullptr);
    m_toolkit->buildOrganisationTree();
    EXPECT_EQ(m_toolkit->rootGroups().at(0)->showname(), "Enterprise Address List");
}

// A roster this large holds the pinyin worker while it comes in; every name
// still gets its pinyin keys once the worker runs.
TEST_F(ToolkitDirectoryTest, ALargeRosterStillGivesEveryNameItsPinyin) {
    std::vector<DirItem> items;
    for (int i = 0; i < 400; ++i) {
        std::string user = "zhang";
        user += std::to_string(i);
        // Odd numbers get one name and even numbers the other, 200 each. The user names contain
        // neither "zw" nor "lina", so the searches below must match through pinyin: initials in
        // the first, full syllables in the second.
        items.push_back({user, i % 2 ? "张伟" : "李娜", "both", {"Enterprise Address List(Reserve)::D"}});
    }
    m_toolkit->handleRoster(DirRoster(items).roster(), "v1");
    EXPECT_GE(runPinyinJobs(), 400u);
    XmppToolkit::NodeArray org, friends;
    m_toolkit->searchContacts("zw", org, friends, false);
    EXPECT_EQ(org.size(), 200u);
    // Emptied so that the second count holds the hits of the second search alone.
    org.clear();
    m_toolkit->searchContacts("lina", org, friends, false);
    EXPECT_EQ(org.size(), 200u);
}

// Contacts online when the tree is rebuilt (a login over a live client keeps
// them in the online set) count in the new groups, each once.
TEST_F(ToolkitDirectoryTest, RebuildKeepsTheCountsOfContactsStillOnline) {
    auto two = contact("two", {"A::B", "A::C"});
    contact("one", {"A::B"});
    contact("off", {"X"});
    m_toolkit->buildOrganisationTree();
    presence("two", xmpp::PresenceAvailable);
    presence("one", xmpp::PresenceDnd);
    using Counts = std::map<std::string, std::int64_t>;
    // "two" is in both A::B and A::C but adds only one to A, so a parent counts contacts, not
    // memberships. With "one" that gives 2 for A and 2 for A::B.
    EXPECT_EQ(onlineCounts(), (Counts{{"A", 2}, {"A::B", 2}, {"A::C", 1}, {"X", 0}}));

    // Changing the groups on the node doesn't touch the tree. The rebuild has to move "two" from
    // A::B and A::C to A::D and Y.
    two->setGroupItems({"A::D", "Y"});
    m_toolkit->buildOrganisationTree();
    EXPECT_EQ(onlineCounts(), (Counts{{"A", 2}, {"A::B", 1}, {"A::D", 1}, {"Y", 1}, {"X", 0}}));
    // A second rebuild with nothing changed shows that counts start afresh each time instead of
    // adding up.
    m_toolkit->buildOrganisationTree();
    EXPECT_EQ(onlineCounts(), (Counts{{"A", 2}, {"A::B", 1}, {"A::D", 1}, {"Y", 1}, {"X", 0}}));

    // A later presence counts against the new groups.
    presence("two", xmpp::PresenceAway);
    // "two" was already online, so going from available to away must not count it again.
    EXPECT_EQ(onlineCounts(), (Counts{{"A", 2}, {"A::B", 1}, {"A::D", 1}, {"Y", 1}, {"X", 0}}));
    presence("two", xmpp::PresenceUnavailable);
    EXPECT_EQ(onlineCounts(), (Counts{{"A", 1}, {"A::B", 1}, {"A::D", 0}, {"Y", 0}, {"X", 0}}));
    m_toolkit->markAllOffline();
    EXPECT_EQ(onlineCounts(), (Counts{{"A", 0}, {"A::B", 0}, {"A::D", 0}, {"Y", 0}, {"X", 0}}));
}

// A presence is handled in two parts: the node is written at once, while the online set and group
// counts follow in a posted step. Holding the queue lets the connection end between the two, and
// the late step must then not put the contact back online.
TEST_F(ToolkitDirectoryTest, PresenceStepOfAConnectionThatHasEndedChangesNothing) {
    const struct {
        const char* name;
        std::function<void()> end;
    } endings[] = {
        {"marked offline", [&] { m_toolkit->markAllOffline(); }},
        {"another client", [&] { connectClient(xmpp::ConnectionBase::StateConnected); }},
    };
    auto node = contact("p", {"G"});
    m_toolkit->buildOrganisationTree();
    const auto group = m_toolkit->rootGroups().at(0);
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.name);
        // Every round needs its own live connection, because the round before ended one.
        connectClient(xmpp::ConnectionBase::StateConnected);
        holdInvokeQueue(true);
        presence("p", xmpp::PresenceAvailable);
        EXPECT_EQ(node->presence(), 1);
        ending.end();
        // Read after the ending and before the held steps run, so the one extra event is what
        // running them brings.
        const std::size_t events = presenceCount();
        runInvokePosts();
        EXPECT_TRUE(m_toolkit->onlineContacts().empty());
        EXPECT_EQ(group->online_count(), 0);
        EXPECT_EQ(node->presence(), 0);
        EXPECT_EQ(presenceCount(), events + 1) << "told that the presence is gone";

        // The connection that is current counts as before.
        holdInvokeQueue(false);
        presence("p", xmpp::PresenceAvailable);
        EXPECT_EQ(group->online_count(), 1);
        // Takes the contact offline again so that the next round starts from a count of 0.
        m_toolkit->markAllOffline();
    }
}

TEST_F(ToolkitDirectoryTest, SignatureOfAPresenceIsItsSignatureTextAndNoneWhenEmpty) {
    auto node = contact("s", {"G"});
    const struct {
        const char* name;
        const char* text;
        OptionalText signature;
    } cases[] = {
        {"a signature", "on leave", std::string("on leave")},
        {"none or an empty one", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A value set beforehand shows that an empty text clears the signature, where an untouched
        // node would hide a missing write.
        node->setSignature(std::string("before"));
        const xmpp::RosterItem item{xmpp::JID(jidOf("s")), ""};
        // "away" goes in as a different argument from the signature, so the empty case also shows
        // that it isn't used in the signature's place.
        m_toolkit->handleRosterPresence(item, "pc", xmpp::PresenceAway, "away", "", "", c.text);
        EXPECT_EQ(node->signature(), c.signature);
    }
}

TEST_F(ToolkitDirectoryTest, OwnPresenceWaitsForThisLoginsOwnCardOrItsFailure) {
    auto client = connectClient(xmpp::ConnectionBase::StateConnected);
    const xmpp::JID own(jidOf("me#corp") + "/res");
    m_toolkit->createVCardManager(client);
    // Drops whatever was sent so far, so the searches below see only what follows.
    m_connection->clearSent();
    m_toolkit->setOwnPresence(4);
    EXPECT_EQ(m_connection->sent().find("<presence"), std::string::npos) << m_connection->sent();
    const xmpp::VCard card = dirCard("first");
    m_toolkit->handleVCard(own, &card);
    std::string sent = m_connection->sent();
    // First and last position being equal rules out a second presence, but it also holds when
    // there is none. The status check on the next line proves that one was sent.
    ASSERT_EQ(sent.find("<presence"), sent.rfind("<presence")) << "one presence: " << sent;
    EXPECT_NE(sent.find("<status>Busy</status>"), std::string::npos) << sent;
    EXPECT_NE(sent.find(">first</x>"), std::string::npos) << sent;
    m_connection->clearSent();
    // With the card in, a new presence goes out at once instead of waiting.
    m_toolkit->setOwnPresence(5);
    EXPECT_NE(m_connection->sent().find("<status>Away</status>"), std::string::npos) << m_connection->sent();

    // The next login's card does not come: the presence goes out on the
    // failure, with the signature known; a failure for another card or a
    // failed store does not send it.
    m_toolkit->createVCardManager(client);
    m_connection->clearSent();
    m_toolkit->setOwnPresence(1);
    m_toolkit->handleVCardError(xmpp::VCardFetch, xmpp::JID(jidOf("other")), 404);
    m_toolkit->handleVCardError(xmpp::VCardStore, xmpp::JID(""), 500);
    EXPECT_EQ(m_connection->sent().find("<presence"), std::string::npos) << m_connection->sent();
    m_toolkit->handleVCardError(xmpp::VCardFetch, own, 404);
    sent = m_connection->sent();
    EXPECT_NE(sent.find("<status>Online</status>"), std::string::npos) << sent;
    EXPECT_NE(sent.find(">first</x>"), std::string::npos) << sent;
    EXPECT_FALSE(m_toolkit->ownCardPending());
    m_toolkit->releaseVCardManager();

    // The store's result names no sender: it is reported for the own JID.
    ASSERT_TRUE(deliverUntil([&] { return m_vcardSpy->failureCount() == 3; }));
    std::lock_guard<std::mutex> lock(m_vcardSpy->mutex);
    // Index 1 is the failed store, the second of the three calls. It came with an empty JID and
    // must be reported under the own JID without the resource.
    EXPECT_EQ(m_vcardSpy->failures[1], std::make_pair(jidOf("me#corp"), 500));
}

}  // namespace
