// The earlier roster listener: the tree with its reserved roots and "$"
// numbers, the contact maps, the online counters, the search.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/bridge/globalconfig.h"
#include "core/legacy/im_roster.h"
#include "tests/core/toolkittestsupport.h"
#include "xmpp/im/rosteritem.h"
#include "xmpp/xml/tag.h"

namespace {

using toolkittest::jidOf;
using LegacyNodeRef = std::shared_ptr<BaseNode>;

// These are the group names as delivered. As a reserved root, such a group is shown by its
// looked-up text, here "[Enterprise Address List]".
const std::string kLegacyEnterprise = "Enterprise Address List(Reserve)";
const std::string kLegacyFrequent = "Frequent Contact List(Reserve)";

// The concrete listener of the tests: a delivered roster goes straight on.
class LegacyRoster : public im_roster {
public:
    using im_roster::im_roster;
    void onRosterReceived(const xmpp::Roster& roster, const xmpp::RosterSnapshot&) override { onRosterArrived(roster); }
};

// groups pairs a group path with the contact's order in it; attributes are extra attributes of the
// item element. The subscription defaults to "both", which makes the item a contact.
struct LegacyItem {
    std::string user;
    std::string name;
    std::string subscription = "both";
    std::vector<std::pair<std::string, int>> groups{};
    std::vector<std::pair<std::string, std::string>> attributes{};
    bool ask = false;
};

// Items as the roster manager keeps them, in a map by bare JID.
class LegacyRosterMap {
public:
    explicit LegacyRosterMap(const std::vector<LegacyItem>& items) {
        for (const LegacyItem& i : items) {
            auto item = std::make_unique<xmpp::RosterItem>(xmpp::JID(jidOf(i.user)), i.name);
            item->setSubscription(i.subscription, i.ask);
            xmpp::RosterGroupList groups;
            for (const auto& [name, order] : i.groups) groups.push_back({name, order});
            item->setGroups(groups);
            xmpp::Tag element("item");
            element.setAttribute("jid", jidOf(i.user));
            for (const auto& [name, value] : i.attributes) element.setAttribute(name, value);
            item->setAttributes(element);
            // The map gets the raw pointer before the owner moves into m_items. Moving a
            // unique_ptr does not move the item, so the pointer stays valid.
            m_roster.emplace(item->jid(), item.get());
            m_items.push_back(std::move(item));
        }
    }
    const xmpp::Roster& roster() const { return m_roster; }
    // at() throws for a user who is not in this map, so a mistyped name in a test fails at once.
    xmpp::RosterItem& item(const std::string& user) { return *m_roster.at(jidOf(user)); }

private:
    // Owns the items m_roster points to. It is declared first and so destroyed last, and the
    // pointers do not outlive their items.
    std::vector<std::unique_ptr<xmpp::RosterItem>> m_items;
    xmpp::Roster m_roster;
};

// The "leaf:" prefix keeps contacts apart from groups, so one list can check both the order and
// the kind of the nodes.
std::vector<std::string> legacyNames(const std::vector<LegacyNodeRef>& nodes) {
    std::vector<std::string> names;
    for (const auto& n : nodes)
        names.push_back(n->isLeaf() ? "leaf:" + n->jid().value_or("") : n->showname().value_or(""));
    return names;
}

// Compares the shown name, which lacks the "$" number, and skips leaves so that a contact with the
// same name is not taken for the group. Gives nullptr when there is no such group.
LegacyNodeRef legacyChild(const LegacyNodeRef& node, const std::string& shown) {
    for (const auto& c : node->children())
        if (!c->isLeaf() && c->showname() == shown) return c;
    return nullptr;
}

class LegacyRosterTest : public toolkittest::ToolkitFixture {
protected:
    void SetUp() override {
        // The base goes first because the toolkit used below comes from it.
        ToolkitFixture::SetUp();
        m_client = connectClient(xmpp::ConnectionBase::StateConnected);
        m_roster = std::make_unique<LegacyRoster>(m_client.get(), std::make_shared<int>(1));
        m_roster->setToolkit(m_toolkit);
        // The brackets make a looked-up text visible: a group shown without them did not go
        // through the lookup.
        m_roster->setTextLookup([](const std::string& key) { return "[" + key + "]"; });
    }
    void TearDown() override {
        // The listener goes before the base fixture is torn down, since it was given that
        // fixture's toolkit.
        m_roster.reset();
        ToolkitFixture::TearDown();
    }

    // Sends one presence from the fixed resource "pc". The value is cast unchecked, so tests can
    // pass the raw numbers.
    void presence(LegacyRosterMap& map, const std::string& user, int value, const std::string& status = "",
                  const std::string& signature = "") {
        m_roster->onContactPresence(map.item(user), "pc", static_cast<xmpp::PresenceShow>(value), status, "", "",
                                    signature);
    }

    // Declared before m_roster, which receives a raw pointer to it, so that the client is
    // destroyed after the listener.
    std::shared_ptr<xmpp::Client> m_client;
    std::unique_ptr<LegacyRoster> m_roster;
};

TEST_F(LegacyRosterTest, BuildsTheTreeWithReservedRootsAndNumbers) {
    // The rows differ in subscription and group spelling. "Dept$3::Team" and "Dept$3:Team" lead to
    // the same group; "::" names no group and puts the leaf at the top.
    LegacyRosterMap map({
        {"a",
         "Anna",
         "both",
         {{"Dept$3::Team", 2}, {kLegacyFrequent, 0}},
         {{"telephone", "010"}, {"mobile", "138"}, {"voip_numeber", "95040"}, {"itemtop", "12ab"}}},
        {"b", "Bo", "to", {{"Dept$3:Team", 0}}, {}},
        {"c", "Cy", "from", {{"Dept$3", 0}}, {}},
        {"d", "Di", "none", {{"Dept$3", 0}}, {}, true},
        {"e", "Ed", "both", {}, {}},
        {"f", "Fa", "to", {{"::", 0}}, {}, true},
        {"g", "Gu", "both", {{kLegacyEnterprise + "::Sales", 0}}, {}},
        {"h", "Hu", "both", {{kLegacyEnterprise + "$1", 0}}, {}},
        {"me#corp", "Me", "both", {{"X$", 0}, {"Y$abc", 0}, {"Z$12ab", 0}}, {}},
    });
    m_roster->onRosterReceived(map.roster(), {});

    const auto roots = m_roster->rootNodes();
    // The enterprise root stands first although "g" comes seventh. The group from "h" shows its
    // raw name because with "$1" it no longer equals the reserved name, and so "h" is counted
    // among the ordinary contacts.
    EXPECT_EQ(legacyNames(roots),
              (std::vector<std::string>{"[Enterprise Address List]", "Dept", "[Frequent Contact List]",
                                        "leaf:" + jidOf("f"), kLegacyEnterprise, "X", "Y", "Z"}));
    const LegacyNodeRef dept = roots[1];
    // The digits after "$" become the sort number and leave the shown name, but both paths keep
    // them.
    EXPECT_EQ(dept->sort_count(), 3);
    EXPECT_EQ(dept->subpath(), "Dept$3");
    EXPECT_EQ(dept->fullpath(), "Dept$3");
    // "a" and "b" count here through Team. "c" and "d" name Dept too, but their subscriptions give
    // them no leaf.
    EXPECT_EQ(dept->totol_count(), 2);
    const LegacyNodeRef team = legacyChild(dept, "Team");
    ASSERT_NE(team, nullptr);
    EXPECT_EQ(team->fullpath(), "Dept$3::Team");
    EXPECT_EQ(team->totol_count(), 2);
    EXPECT_EQ(legacyNames(team->children()), (std::vector<std::string>{"leaf:" + jidOf("a"), "leaf:" + jidOf("b")}));
    EXPECT_EQ(roots[4]->sort_count(), 1);
    EXPECT_EQ(legacyNames({roots[5], roots[6], roots[7]}), (std::vector<std::string>{"X", "Y", "Z"}));
    // A "$" with no digits right after it gives 0, and reading stops at the first other character:
    // "Z$12ab" gives 12. The attribute "itemtop" is read the same way further down.
    EXPECT_EQ(roots[5]->sort_count(), 0);
    EXPECT_EQ(roots[6]->sort_count(), 0);
    EXPECT_EQ(roots[7]->sort_count(), 12);

    const LegacyNodeRef a = m_roster->findUserNode(jidOf("a"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->tel(), "010");
    EXPECT_EQ(a->mobi(), "138");
    EXPECT_EQ(a->tel95040(), "95040");
    EXPECT_EQ(a->top_count(), 12);
    EXPECT_EQ(a->showname(), "Anna");
    EXPECT_EQ(a->userid(), GlobalConfig::shortUserName(jidOf("a")));
    // The parents include each level of the path, Dept as well as Team, which lets one presence
    // change reach the counters of both.
    EXPECT_EQ(legacyNames(a->parents()), (std::vector<std::string>{"Dept", "Team", "[Frequent Contact List]"}));
    // The keys are the full group paths as delivered, and the values are the contact's order as
    // text. The "2" is unrelated to the "$3" in the path.
    EXPECT_EQ(a->groupTops(), (BaseNode::GroupTops{{"Dept$3::Team", "2"}, {kLegacyFrequent, "0"}}));
    EXPECT_EQ(m_roster->findUserNode(jidOf("b"))->tel(), "");

    // Maps: "from" and "none" get nothing; the reserved root decides.
    EXPECT_EQ(m_roster->findUserNode(jidOf("c")), nullptr);
    EXPECT_EQ(m_roster->findUserNode(jidOf("d")), nullptr);
    EXPECT_EQ(m_roster->enterpriseNodes().size(), 1u);
    EXPECT_EQ(m_roster->enterpriseNodes().count(jidOf("g")), 1u);
    EXPECT_EQ(m_roster->contactNodes().size(), 6u);  // a b e f h me
    // A contact without groups is in the map but under no root, so it is found by JID and not by
    // walking the tree.
    EXPECT_TRUE(m_roster->findUserNode(jidOf("e"))->parents().empty());
    // Both pointers must name the same leaf, so a change made through one is seen through the
    // other.
    EXPECT_EQ(m_toolkit->ownUserNode(), m_roster->findUserNode(jidOf("me#corp")));

    // The delegate is called later from the loop, so the test runs it until the event is there.
    // The assertion also protects the access to rosters[0].
    ASSERT_TRUE(deliverUntil([&] { return m_rosterSpy->rosterCount() == 1; }));
    EXPECT_EQ(legacyNames(m_rosterSpy->rosters[0]), legacyNames(roots));
}

TEST_F(LegacyRosterTest, ReservedPlacementOnEachLevelAndRepeatedGroups) {
    // The order of the groups matters. At the top "A" and "B" exist when the frequent root
    // arrives, and it goes in at index 1, between them. Below "P" the frequent root comes first,
    // then "Q" behind it, then the enterprise root in front of both.
    LegacyRosterMap map({
        {"a",
         "A",
         "both",
         {{"A", 0},
          {"B", 0},
          {kLegacyFrequent, 0},
          {"P::" + kLegacyFrequent, 0},
          {"P::Q", 0},
          {"P::" + kLegacyEnterprise, 0}}},
        {"b", "B", "both", {{"R", 0}, {"R", 0}}},
    });
    m_roster->onRosterArrived(map.roster());
    const auto roots = m_roster->rootNodes();
    EXPECT_EQ(legacyNames(roots), (std::vector<std::string>{"A", "[Frequent Contact List]", "B", "P", "R"}));
    // Frequent first on an empty level, enterprise at 0 after others.
    EXPECT_EQ(legacyNames(roots[3]->children()),
              (std::vector<std::string>{"[Enterprise Address List]", "[Frequent Contact List]", "Q"}));
    // "a" stands in three groups below "P" but is one contact, so the total is 1 and not 3.
    EXPECT_EQ(roots[3]->totol_count(), 1);
    // The same group twice: the leaf stands there twice, counted once.
    EXPECT_EQ(legacyNames(roots[4]->children()),
              (std::vector<std::string>{"leaf:" + jidOf("b"), "leaf:" + jidOf("b")}));
    EXPECT_EQ(roots[4]->totol_count(), 1);
    // "R" is recorded once as a parent despite the two leaves; a presence change must not count
    // the contact twice in it.
    EXPECT_EQ(m_roster->findUserNode(jidOf("b"))->parents().size(), 1u);
    // A reserved root below the top does not make an enterprise contact.
    EXPECT_TRUE(m_roster->enterpriseNodes().empty());
}

TEST_F(LegacyRosterTest, PresenceCountsOnlineContactsIntoTheirGroups) {
    LegacyRosterMap map({
        {"a", "A", "both", {{"G::H", 0}}},
        {"b", "B", "both", {{"G", 0}}},
        {"x", "X", "from", {{"G", 0}}},
    });
    m_roster->onRosterArrived(map.roster());
    const LegacyNodeRef g = m_roster->rootNodes()[0];
    const LegacyNodeRef h = legacyChild(g, "H");
    const LegacyNodeRef a = m_roster->findUserNode(jidOf("a"));

    // Going online raises H and its parent G by one each. The same presence again must leave both
    // at 1.
    presence(map, "a", 1, "", "busy day");
    presence(map, "a", 1);  // again: no change
    EXPECT_EQ(g->online_count(), 1);
    EXPECT_EQ(h->online_count(), 1);
    EXPECT_EQ(a->presence(), 1);
    EXPECT_EQ(a->resource(), "pc");
    EXPECT_EQ(a->signature(), std::nullopt);  // the second presence had none

    presence(map, "b", 5, "SmsOnline", "sig");
    // The status text overrides the value passed: 5 with "SmsOnline" is stored as 7, and the
    // contact counts as online.
    EXPECT_EQ(m_roster->findUserNode(jidOf("b"))->presence(), 7);
    EXPECT_EQ(m_roster->findUserNode(jidOf("b"))->signature(), "sig");
    EXPECT_EQ(g->online_count(), 2);

    // This status text also wins over the value 1. The stored 255 counts as offline, so G drops
    // from 2 to 1, with "b" left, and H from 1 to 0.
    presence(map, "a", 1, "Appear offline");
    EXPECT_EQ(a->presence(), 255);
    EXPECT_EQ(g->online_count(), 1);
    EXPECT_EQ(h->online_count(), 0);
    // Without the check of the earlier state, this second offline presence would take H to -1.
    presence(map, "a", 6);  // already out: counters stay
    EXPECT_EQ(h->online_count(), 0);
    presence(map, "x", 1);  // not a contact: dropped

    // Six presences were sent, but the one for "x" gives no event because "x" has no node.
    ASSERT_TRUE(deliverUntil([&] { return m_rosterSpy->presenceCount() == 5; }));
    // The flag is true where the online counters changed: "a" on, "b" on, "a" off. It is false for
    // the repeated online and the second offline.
    EXPECT_EQ(m_rosterSpy->flushes, (std::vector<bool>{true, false, true, true, false}));

    // Marking everyone offline sends a single further event with the flag set, and leaves "b" at
    // 0, not at the 255 used for appearing offline.
    m_roster->markAllOffline();
    EXPECT_EQ(g->online_count(), 0);
    EXPECT_EQ(m_roster->findUserNode(jidOf("b"))->presence(), 0);
    EXPECT_TRUE(m_roster->onlineJids().empty());
    ASSERT_TRUE(deliverUntil([&] { return m_rosterSpy->presenceCount() == 6; }));
    EXPECT_TRUE(m_rosterSpy->flushes.back());
}

// A later delivery makes new groups; the contacts still online are counted
// into them once each, and going offline counts them out again.
TEST_F(LegacyRosterTest, LaterRosterCountsOnlineContactsIntoTheNewGroups) {
    LegacyRosterMap first({{"a", "A", "both", {{"G", 0}}}, {"b", "B", "both", {{"G", 0}}}});
    m_roster->onRosterArrived(first.roster());
    presence(first, "a", 1);
    presence(first, "b", 1);

    LegacyRosterMap second({{"a", "A", "both", {{"G::H", 0}, {"K", 0}}}, {"b", "B", "both", {{"G", 0}}}});
    m_roster->onRosterArrived(second.roster());
    // The roots are read again because the second delivery builds new groups; nodes taken before
    // it would not show the new counts.
    const auto roots = m_roster->rootNodes();
    ASSERT_EQ(roots.size(), 2u);
    const LegacyNodeRef g = roots[0];
    // "a" counts through G::H and "b" directly, one each. "a" also counts in K, so the contact
    // must later be taken out of three groups.
    EXPECT_EQ(g->online_count(), 2);
    EXPECT_EQ(legacyChild(g, "H")->online_count(), 1);
    EXPECT_EQ(roots[1]->online_count(), 1);

    presence(second, "a", 6);
    EXPECT_EQ(g->online_count(), 1);
    EXPECT_EQ(legacyChild(g, "H")->online_count(), 0);
    EXPECT_EQ(roots[1]->online_count(), 0);
}

TEST_F(LegacyRosterTest, SearchWalksEnterpriseThenOthersByRule) {
    LegacyRosterMap map({
        {"zhang", "张伟", "both", {{kLegacyEnterprise + "::D", 0}}, {{"mobile", "13800"}}},
        {"li", "Li Na", "both", {{"F", 0}}, {{"mobile", "13911"}}},
        {"wang", "Wang", "both", {}, {{"mobile", "138"}}},
    });
    m_roster->onRosterArrived(map.roster());
    m_roster->createUserNode(jidOf("extra"))->setShowname("Extra Li");
    EXPECT_EQ(m_roster->createUserNode(jidOf("extra"))->showname(), std::nullopt);  // a new leaf, the old one stays
    EXPECT_EQ(m_roster->findUserNode(jidOf("extra"))->showname(), "Extra Li");
    // The pinyin work is queued when names are set, so it must run before the search for "zw" can
    // match the first letters of 张伟.
    runPinyinJobs();

    // The prefixes show which result list a contact came from: "E:" for enterprise, "O:" for the
    // others. The order within each list is kept.
    auto search = [&](const std::string& key, bool mobile) {
        std::vector<LegacyNodeRef> ent, other;
        m_roster->searchContacts(key, ent, other, mobile);
        std::vector<std::string> out;
        for (const auto& n : ent) out.push_back("E:" + *n->jid());
        for (const auto& n : other) out.push_back("O:" + *n->jid());
        return out;
    };
    // An empty key matches each delivered contact, but not the extra node.
    EXPECT_EQ(search("", false),
              (std::vector<std::string>{"E:" + jidOf("zhang"), "O:" + jidOf("li"), "O:" + jidOf("wang")}));
    // "138" matches the numbers "13800" and "138" but not "13911". With the flag off, as in the
    // next search, mobile numbers are not looked at.
    EXPECT_EQ(search("138", true), (std::vector<std::string>{"E:" + jidOf("zhang"), "O:" + jidOf("wang")}));
    EXPECT_EQ(search("138", false), std::vector<std::string>{});
    EXPECT_EQ(search("zw", false), std::vector<std::string>{"E:" + jidOf("zhang")});  // first letters
    EXPECT_EQ(search("Na", false), std::vector<std::string>{"O:" + jidOf("li")});     // in the name
    EXPECT_EQ(search("wan", false), std::vector<std::string>{"O:" + jidOf("wang")});  // userid prefix
    EXPECT_EQ(search("Extra", false), std::vector<std::string>{});                    // extra nodes not searched
}

TEST_F(LegacyRosterTest, NoRosterEventWithoutADelegate) {
    // The delegate center is shared by the whole process, so a changed delegate stays until it is
    // set again.
    imXmppDelegateCenter::instance()->setRosterDelegate(nullptr);
    LegacyRosterMap map({{"a", "A", "both", {{"G", 0}}}});
    m_roster->onRosterArrived(map.roster());
    presence(map, "a", 1);
    // The spy is put back before the loop runs: an event queued while there was no delegate would
    // now reach it and show in the counts.
    imXmppDelegateCenter::instance()->setRosterDelegate(m_rosterSpy);
    m_loop.runPending();
    EXPECT_EQ(m_rosterSpy->rosterCount(), 0u);
    EXPECT_EQ(m_rosterSpy->presenceCount(), 0u);
    // The tree and its counters are kept up to date even when nobody is told.
    EXPECT_EQ(m_roster->rootNodes()[0]->online_count(), 1);
}

}  // namespace
