/*
 * Checks XmppToolkit from outside: tests feed it rosters, presences and vCards, then read back its
 * contact nodes, its group tree and the text its connection wrote. State in the toolkit changes at
 * once in most calls, but reports to the spies arrive through the event loop (deliverUntil,
 * runPending), deferred writes wait for runProxyPosts, and pinyin waits for runPinyinJobs, so a
 * test must run the right one before it looks. A login is played as connectClient,
 * createVCardManager, the own card or its refusal, then releaseVCardManager. Table tests keep one
 * toolkit across their rows, so a row can depend on what the rows before it left behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "core/model/groupnode.h"
#include "core/utility/cardfieldbounds.h"
#include "platform/clock.h"
#include "platform/utf8.h"
#include "tests/core/toolkittestsupport.h"
#include "xmpp/im/rosteritem.h"
#include "xmpp/im/vcard.h"
#include "xmpp/xml/tagparse.h"

using toolkittest::jidOf;

namespace {

// Adds nothing to the shared fixture; it gives the tests below their own suite name.
class XmppToolkitTest : public toolkittest::ToolkitFixture {};

// <vCard uid=...><FN/><DESC/><TEL>...</TEL><ORG><ORGPATH/>...</ORG></vCard>
xmpp::VCard makeCard(const std::string& fn, const std::string& desc,
                     const std::vector<std::pair<std::string, std::string>>& phones = {},
                     const std::vector<std::string>& orgPaths = {}) {
    // The children are made with new and their parent as first argument, and nothing here deletes
    // them: they belong to the tree under the local tag.
    xmpp::Tag tag("vCard");
    // The uid follows from the name, so a card for "Me" carries "uid-Me", which later tests look
    // for in the stored card and on the node.
    tag.setAttribute("uid", "uid-" + fn);
    new xmpp::Tag(&tag, "FN", fn);
    new xmpp::Tag(&tag, "DESC", desc);
    // The kind becomes an empty child element that marks the entry: {"CELL", "1"} gives
    // <TEL><CELL/><NUMBER>1</NUMBER></TEL>. Repeated kinds stay separate entries in the order
    // passed, which the test of two mobile numbers relies on.
    for (const auto& [kind, number] : phones) {
        auto* tel = new xmpp::Tag(&tag, "TEL", "");
        new xmpp::Tag(tel, kind, "");
        new xmpp::Tag(tel, "NUMBER", number);
    }
    // Without paths the ORG element is left out altogether, which is how the tests get a card that
    // says nothing about departments.
    if (!orgPaths.empty()) {
        auto* org = new xmpp::Tag(&tag, "ORG", "");
        new xmpp::Tag(org, "ORGNAME", "Corp");
        for (const auto& path : orgPaths) new xmpp::Tag(org, "ORGPATH", path);
    }
    // The tag tree ends with this function, so the card returned has to hold its own copy of the
    // data.
    return xmpp::VCard(&tag);
}

// Appends rather than uses operator+ on a literal (a false -Wrestrict of g++ 12).
std::string numbered(const char* prefix, int i) {
    // As an example, numbered("c", 7) gives "c7".
    std::string text = prefix;
    text += std::to_string(i);
    return text;
}

// The own account with its resource, as a card answer names it. It matches the account
// connectClient logs in, whose bare form is jidOf("me#corp"); the toolkit has to see past "/res"
// to recognise its own card.
xmpp::JID ownJid() { return xmpp::JID(jidOf("me#corp") + "/res"); }

// Runs sendTag in each connection state and with a null tag. The queue grows by one entry every
// time, so a caller may send before the stream is up; the result is true only in the row that has
// both a connected stream and a real tag.
TEST_F(XmppToolkitTest, SendTagQueuesEveryTagOnceAndTellsWhetherTheStreamWasConnected) {
    struct Case {
        const char* name;
        int state;  // -1: no client
        bool nullTag;
        bool connected;
    };
    const Case cases[] = {
        {"no client", -1, false, false},
        {"connecting", xmpp::ConnectionBase::StateConnecting, false, false},
        {"connected", xmpp::ConnectionBase::StateConnected, false, true},
        {"null tag, connected", xmpp::ConnectionBase::StateConnected, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A negative state stands for no client at all, which differs from a client that is still
        // connecting; both must queue and return false.
        if (c.state < 0) {
            setClient(nullptr);
        } else {
            connectClient(c.state);
        }
        // The queue is not emptied between rows, so each row compares with the count just before
        // its own call instead of a fixed number.
        const std::size_t before = queuedCount();
        // The tag is not deleted here because the queue takes it over: its entry is an owning
        // pointer, and the check below finds the same address in it, not a copy.
        xmpp::Tag* tag = c.nullTag ? nullptr : new xmpp::Tag("iq", "id", "x1");
        EXPECT_EQ(m_toolkit->sendTag(tag), c.connected);
        EXPECT_EQ(queuedCount(), before + 1);
        EXPECT_EQ(m_queued.back().get(), tag);
    }
}

// sendTagNow bypasses the queue and writes to the connection directly. It gets the address of a
// tag on the stack, so it must neither keep nor delete it. All three calls return false, the
// successful write included, so the result does not tell whether anything went out; the text
// written does.
TEST_F(XmppToolkitTest, SendTagNowWritesACopyWhileConnectedAndLeavesTheCallersTag) {
    xmpp::Tag tag("iq", "id", "now-1");
    EXPECT_FALSE(m_toolkit->sendTagNow(&tag));  // no client: nothing, no crash

    connectClient(xmpp::ConnectionBase::StateConnected);
    EXPECT_FALSE(m_toolkit->sendTagNow(&tag));
    EXPECT_NE(m_connection->sent().find("now-1"), std::string::npos);
    EXPECT_EQ(tag.attributeValue("id"), "now-1");
    // The direct write leaves no entry behind in the queue, otherwise the same stanza could go out
    // twice.
    EXPECT_EQ(queuedCount(), 0u);
    EXPECT_FALSE(m_toolkit->sendTagNow(nullptr));
}

// matchesContact is called without a toolkit object: it looks at nothing but the key, the node and
// the digit flag. The flag adds the mobile number to the texts tested and takes none away, as the
// rows with "zhangsan" and "u10" show under both values.
TEST_F(XmppToolkitTest, MatchesContactByMobilePrefixNamePinyinAndUserIdPrefix) {
    auto node = BaseNode::initLeaf();
    node->setShowname("张三");
    node->setMobi("13812345678");
    node->setUserid("u1001");
    // The pinyin of a name is worked out by separate jobs. They must run after setShowname and
    // before the first match, or "zs" and "zhangsan" would have nothing to hit.
    runPinyinJobs();
    auto noMobile = BaseNode::initLeaf();
    noMobile->setShowname("Li");

    struct Case {
        std::string key;
        bool digitsOnly;
        bool hit;
    };
    // The mobile number is 13812345678. "138" starts it and hits; "123" also occurs in it, from
    // the fourth digit on, but a prefix test has to miss that. The empty key is a row of its own
    // because an empty text is a prefix of everything and would otherwise match every contact.
    const Case cases[] = {
        {"138", true, true},                               // mobile prefix
        {"123", true, false},                              // inside the mobile number only
        {"138", false, false},                             // mobile is tested only for digit keys
        {"zs", false, true},                               // pinyin initials
        {"zhangsan", true, true},                          // full pinyin also with the flag
        {"张", false, true},                               // the name itself
        {"u10", false, true},                              // user id prefix
        {"u10", true, true},      {"1001", false, false},  // inside the user id only
        {"U10", false, false},                             // user id is case-sensitive
        {"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + (c.digitsOnly ? " (digits)" : ""));
        EXPECT_EQ(XmppToolkit::matchesContact(c.key, node, c.digitsOnly), c.hit);
    }
    // This contact has no mobile number, so a digit key has nothing to compare with and must miss
    // instead of failing on the absent value.
    EXPECT_FALSE(XmppToolkit::matchesContact("138", noMobile, true));
    EXPECT_FALSE(XmppToolkit::matchesContact("zs", nullptr, false));
    // The prefix tests do not need a name; the name test does.
    auto nameless = BaseNode::initLeaf();
    // Leaves the name unset on purpose. "u20" and "1390" are settled by prefixes of the other two
    // fields, while "2002" lies inside the user id and falls through to the name test, which must
    // cope with a missing name.
    nameless->setUserid("u2002");
    nameless->setMobi("13900000000");
    EXPECT_TRUE(XmppToolkit::matchesContact("u20", nameless, false));
    EXPECT_TRUE(XmppToolkit::matchesContact("1390", nameless, true));
    EXPECT_FALSE(XmppToolkit::matchesContact("2002", nameless, false));
}

// All three contacts match "zh", so what separates them is their groups alone. A contact with an
// organisation path counts as organisation even when it is in "Friends" too, and one without
// groups appears in neither result.
TEST_F(XmppToolkitTest, SearchContactsReportsOrganisationAndFriendContactsSeparatelyAndSkipsUngrouped) {
    auto org = contact("zhang#corp", {"Enterprise Address List(Reserve)::Sales", "Friends"});
    auto pal = contact("zhao#corp", {"Friends"});
    auto loner = contact("zhou#corp", {});
    org->setShowname("Zhang");
    pal->setShowname("Zhao");
    loner->setShowname("Zhou");
    org->setUserid("zhang");
    pal->setUserid("zhao");
    loner->setUserid("zhou");
    // Both steps come before the search: the jobs fill in the pinyin of the names just set, and
    // the build sorts the contacts into organisation, friend and ungrouped ones.
    runPinyinJobs();
    m_toolkit->buildOrganisationTree();

    XmppToolkit::NodeArray orgResults, friendResults;
    m_toolkit->searchContacts("zh", orgResults, friendResults, false);
    ASSERT_EQ(orgResults.size(), 1u);
    EXPECT_EQ(orgResults[0], org);
    ASSERT_EQ(friendResults.size(), 1u);
    EXPECT_EQ(friendResults[0], pal);

    // Appends: a second search adds to what the arrays hold.
    m_toolkit->searchContacts("zhao", orgResults, friendResults, false);
    // "zhao" matches the friend alone, so the organisation result stays at 1. The friend result
    // goes from 1 to 2 although it is the same contact: results are not checked for duplicates, so
    // a caller that wants a fresh result has to clear the arrays first.
    EXPECT_EQ(orgResults.size(), 1u);
    EXPECT_EQ(friendResults.size(), 2u);
}

// Builds the tree from group paths, where "::" separates levels and "$n" at the end of a level
// gives its sort number. The contacts cover a group shared by two paths, a root met late that must
// come first, and a path without any level name.
TEST_F(XmppToolkitTest, OrganisationTreeCountsContactsOncePerGroupAndPlacesReservedRootsFirst) {
    auto a = contact("a", {"P::X", "Frequent Contact List(Reserve)::F", "P::Y"});
    auto b = contact("b", {"Q", "Enterprise Address List(Reserve)::Dept$3"});
    // A path made of the separator alone names no group, so this contact ends up as a leaf
    // directly among the roots.
    auto c = contact("c", {"::"});
    m_toolkit->buildOrganisationTree();

    // The result holds its own references to the roots, so the nodes stay alive through the
    // rebuild at the end and can still be compared with the new ones.
    const auto roots = m_toolkit->rootGroups();
    std::vector<std::string> names;
    for (const auto& root : roots) names.push_back(root->isLeaf() ? "leaf" : root->fullpath().value_or("?"));
    // The Enterprise root leads although contact b, the second one, is the first to name it. The
    // others stand in the order the contacts name them: P and the Frequent root from a, Q from b,
    // then c itself as the leaf.
    EXPECT_EQ(names, (std::vector<std::string>{"Enterprise Address List(Reserve)", "P",
                                               "Frequent Contact List(Reserve)", "Q", "leaf"}));
    const auto p = roots[1];
    EXPECT_EQ(p->totol_count(), 1);  // a is under P twice, counted once
    const auto parents = a->parents();
    ASSERT_EQ(parents.size(), 5u);  // P, X, frequent root, F, Y: the second P is not repeated
    EXPECT_EQ(parents[0], p);
    const auto dept = roots[0]->children();
    ASSERT_EQ(dept.size(), 1u);
    EXPECT_EQ(dept[0]->showname().value_or(""), "Dept");
    // "Dept$3" is split for display into the name "Dept" and the sort number 3, while the subpath
    // keeps the raw text, suffix included.
    EXPECT_EQ(dept[0]->sort_count(), 3);
    EXPECT_EQ(dept[0]->subpath().value_or(""), "Dept$3");
    // The tree holds the very node of the contact map, not a copy, so a presence or rename set on
    // the node shows in the tree without a rebuild.
    EXPECT_EQ(dept[0]->children(), (NodeList<BaseNode>{b}));
    // Being under the Enterprise root is what makes an organisation contact. Contact a is under
    // the Frequent root and still counts as a friend contact, as does c, whose path names no
    // group.
    EXPECT_EQ(m_toolkit->orgContacts(), (XmppToolkit::NodeArray{b}));
    EXPECT_EQ(m_toolkit->friendContacts(), (XmppToolkit::NodeArray{a, c}));
    // Even c is not ungrouped: it has a path, though an empty one. The ungrouped contacts are
    // those without any path.
    EXPECT_TRUE(m_toolkit->ungroupedContacts().empty());

    // A rebuild makes the same shape from new group nodes.
    m_toolkit->buildOrganisationTree();
    const auto again = m_toolkit->rootGroups();
    ASSERT_EQ(again.size(), roots.size());
    // The old root is still held by p, so its address cannot have been reused and a different
    // pointer proves a new node.
    EXPECT_NE(again[1], p);
    EXPECT_EQ(again[1]->fullpath(), p->fullpath());
    // The contact nodes outlive the rebuild, so their old parents must be dropped first; otherwise
    // the list would hold 10 entries here.
    EXPECT_EQ(a->parents().size(), 5u);
}

// Puts two contacts of the same nested group online, then ends the stream. Each contact must lower
// the count of each group above it once and be reported once, and a second call must find nothing
// left to do.
TEST_F(XmppToolkitTest, MarkAllOfflineCountsEveryContactDownOnceAndReportsEachOnce) {
    auto first = contact("first", {"A::B"});
    auto second = contact("second", {"A::B"});
    m_toolkit->buildOrganisationTree();
    for (const auto& jid : {jidOf("first"), jidOf("second")}) {
        xmpp::RosterItem item{xmpp::JID(jid), ""};
        m_toolkit->handleRosterPresence(item, "res", xmpp::PresenceAvailable, "", "", "", "");
    }
    // The counts change inside handleRosterPresence, but the reports to the spy come through the
    // loop. Waiting for both here keeps them from mixing with the reports of markAllOffline.
    ASSERT_TRUE(deliverUntil([&] { return m_rosterSpy->presenceCount() == 2; }));
    const auto a = m_toolkit->rootGroups().at(0);
    const auto b = a->children().at(0);
    // A contact in A::B is counted at both levels, so both groups show 2.
    EXPECT_EQ(a->online_count(), 2);
    EXPECT_EQ(b->online_count(), 2);
    EXPECT_EQ(m_toolkit->onlineContacts().size(), 2u);
    // Two contacts go offline against a count of 1: the first takes it to 0, and the second would
    // make it -1 without a lower limit.
    a->setOnline_count(1);  // a count that is already short must stop at 0

    m_toolkit->markAllOffline();
    // The spy adds up over the whole test: 2 reports for coming online and 2 for going offline.
    ASSERT_TRUE(deliverUntil([&] { return m_rosterSpy->presenceCount() == 4; }));
    EXPECT_EQ(a->online_count(), 0);
    EXPECT_EQ(b->online_count(), 0);
    EXPECT_EQ(first->presence(), 0);
    EXPECT_EQ(second->presence(), 0);
    EXPECT_TRUE(m_toolkit->onlineContacts().empty());
    {
        // The spy's lists are read directly here, so its mutex has to be held. The block ends the
        // lock before the loop runs again below and could deliver to the spy.
        std::lock_guard<std::mutex> lock(m_rosterSpy->mutex);
        // Entries 0 and 1 are the online reports, so the offline ones start at 2. They come in the
        // order first, second, and both carry the flush flag.
        EXPECT_EQ(m_rosterSpy->presenceNodes[2], first);
        EXPECT_EQ(m_rosterSpy->presenceNodes[3], second);
        EXPECT_TRUE(m_rosterSpy->flushes[2] && m_rosterSpy->flushes[3]);
    }

    m_toolkit->markAllOffline();
    // Runs whatever the second call may have posted. Without this the count would stay at 4 even
    // if surplus reports were still waiting.
    m_loop.runPending();
    EXPECT_EQ(m_rosterSpy->presenceCount(), 4u);
}

// Runs the steps in order on one contact in one group; the group count of a step builds on the
// step before it. The count may move only when the contact changes between online and offline, not
// with every presence.
TEST_F(XmppToolkitTest, ContactPresenceMapsStatusTextsAndCountsOnlineOnce) {
    auto node = contact("p", {"G"});
    m_toolkit->buildOrganisationTree();
    const auto g = m_toolkit->rootGroups().at(0);
    xmpp::RosterItem item{xmpp::JID(jidOf("p")), ""};
    struct Step {
        xmpp::PresenceShow show;
        const char* status;
        int value;
        int groupCount;
    };
    // The status text can outweigh the show: the same Xa gives 7 with "SmsOnline" and 5 with
    // "gone", and an Available with "Appear offline" gives 255 and takes the contact out of the
    // count, 1 to 0.
    const Step steps[] = {
        {xmpp::PresenceXa, "SmsOnline", 7, 1},
        {xmpp::PresenceXa, "gone", 5, 1},  // second online presence: counted once
        {xmpp::PresenceAvailable, "Appear offline", 255, 0},
        {xmpp::PresenceUnavailable, "", 6, 0},  // offline twice: stays 0
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.status);
        m_toolkit->handleRosterPresence(item, "r", step.show, step.status, "", "", "");
        EXPECT_EQ(node->presence(), step.value);
        EXPECT_EQ(g->online_count(), step.groupCount);
    }
    // A presence of someone unknown is dropped.
    xmpp::RosterItem stranger{xmpp::JID(jidOf("nobody")), ""};
    // Unlike a vCard, which makes a node for an unknown sender, a presence must not add anyone to
    // the contact map.
    m_toolkit->handleRosterPresence(stranger, "r", xmpp::PresenceAvailable, "", "", "", "");
    EXPECT_EQ(m_toolkit->findUserNode(jidOf("nobody")), nullptr);
}

// createUserNode makes a new node even when the JID is already known, so code still holding the
// earlier node is left with one that lookups no longer return. An empty JID gives null from both
// the create and the find call.
TEST_F(XmppToolkitTest, CreateUserNodeReplacesTheEntryAndFindUserNodeLooksItUp) {
    EXPECT_EQ(m_toolkit->createUserNode(""), nullptr);
    EXPECT_EQ(m_toolkit->findUserNode(""), nullptr);
    EXPECT_EQ(m_toolkit->findUserNode(jidOf("x")), nullptr);

    const auto first = m_toolkit->createUserNode(jidOf("x"));
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isLeaf());
    EXPECT_EQ(first->jid(), jidOf("x"));
    const auto second = m_toolkit->createUserNode(jidOf("x"));
    EXPECT_NE(second, first);
    EXPECT_EQ(m_toolkit->findUserNode(jidOf("x")), second);
    // A new node has no groups and is listed as ungrouped without a tree build. The replaced node
    // must be gone from that list as well, and the map still holds one entry.
    EXPECT_EQ(m_toolkit->ungroupedContacts(), (XmppToolkit::NodeArray{second}));
    EXPECT_EQ(m_toolkit->rosterMapSnapshot().size(), 1u);
}

// Covers both directions of the subscription mapping. The base values are 0 for none, 4 for to, 6
// for from and 8 for both, and a pending request adds 1 except to both. Going back to text drops
// that request: "to" with a request becomes 5, and 5 reads "to" again.
TEST_F(XmppToolkitTest, SubscriptionTextsAndValues) {
    const std::pair<std::int64_t, const char*> texts[] = {{-1, "none"}, {0, "none"}, {1, "none"}, {4, "to"},  {5, "to"},
                                                          {6, "from"},  {7, "from"}, {8, "both"}, {9, "none"}};
    // Values outside the known ranges, here -1 and 9, read as "none" and do not fail.
    for (const auto& [value, text] : texts) EXPECT_EQ(XmppToolkit::subscriptionText(value), text) << value;

    // An unknown text gives 0 even with the request flag set, while "none" with the flag gives 1.
    const std::tuple<const char*, bool, int> values[] = {{"from", true, 7}, {"from", false, 6}, {"to", true, 5},
                                                         {"to", false, 4},  {"none", true, 1},  {"none", false, 0},
                                                         {"both", true, 8}, {"both", false, 8}, {"odd", true, 0}};
    for (const auto& [text, ask, value] : values) EXPECT_EQ(XmppToolkit::subscriptionValue(text, ask), value) << text;
}

// Release without a manager must leave everything alone, so a presence value of 4 survives it.
// With a manager it is a logout: the value goes back to 255 and the wait for the own card ends.
TEST_F(XmppToolkitTest, ReleaseVCardManagerOnlyResetsWhenAManagerExists) {
    m_toolkit->setPresenceValue(4);
    m_toolkit->releaseVCardManager();
    EXPECT_EQ(m_toolkit->presenceValue(), 4);
    EXPECT_FALSE(m_toolkit->ownCardPending());

    m_toolkit->createVCardManager(nullptr);  // no client: no manager
    EXPECT_FALSE(m_toolkit->cards().hasVCardManager());

    // Creating a manager resets the presence value to 255 and starts the wait for the own card.
    // For that reason the tests below choose their presence value after this call, not before it.
    m_toolkit->createVCardManager(connectClient(xmpp::ConnectionBase::StateConnected));
    EXPECT_TRUE(m_toolkit->cards().hasVCardManager());
    EXPECT_TRUE(m_toolkit->ownCardPending());
    EXPECT_EQ(m_toolkit->presenceValue(), 255);
    m_toolkit->setPresenceValue(1);
    m_toolkit->releaseVCardManager();
    EXPECT_FALSE(m_toolkit->cards().hasVCardManager());
    EXPECT_FALSE(m_toolkit->ownCardPending());
    EXPECT_EQ(m_toolkit->presenceValue(), 255);
    // The manager outlives the client it was made for no longer than its release.
    setClient(nullptr);
}

// ownUserNode prefers a node stored explicitly, then falls back to the contact map under the own
// bare JID, and gives null when neither exists. The test goes through these stages in reverse,
// from no client to a stored node.
TEST_F(XmppToolkitTest, OwnUserNodeIsTheRosterNodeOfTheOwnJidUntilOneIsStored) {
    EXPECT_EQ(m_toolkit->ownUserNode(), nullptr);  // no client
    EXPECT_EQ(m_toolkit->ownBareJid(), "");
    connectClient(xmpp::ConnectionBase::StateConnected);
    EXPECT_EQ(m_toolkit->ownBareJid(), jidOf("me#corp"));
    EXPECT_EQ(m_toolkit->ownFullJid(), jidOf("me#corp") + "/res");
    EXPECT_EQ(m_toolkit->ownUserName(), "me#corp");
    EXPECT_FALSE(m_toolkit->newStanzaId().empty());
    // Being connected is not enough: the lookup does not create the node, so callers have to
    // expect null until the roster or a card has made one.
    EXPECT_EQ(m_toolkit->ownUserNode(), nullptr);

    const auto mine = m_toolkit->createUserNode(jidOf("me#corp"));
    EXPECT_EQ(m_toolkit->ownUserNode(), mine);
    // This node was never put in the contact map, yet once stored it wins over the mapped one.
    const auto stored = BaseNode::initLeaf();
    m_toolkit->setOwnUserNode(stored);
    EXPECT_EQ(m_toolkit->ownUserNode(), stored);
}

// The first own card of a login releases the waiting presence and supplies the signature it
// carries. It also fills the own node and the held own card; later cards still raise a report but
// send no presence.
TEST_F(XmppToolkitTest, FirstOwnCardSendsThePresenceWithItsSignatureOnce) {
    auto client = connectClient(xmpp::ConnectionBase::StateConnected);
    m_toolkit->createVCardManager(client);
    // Stores the value without sending it. It has to follow createVCardManager, which would reset
    // it to 255; the card's arrival then sends it as "Busy".
    m_toolkit->setPresenceValue(4);
    // Drops what was written up to here, so that the text read below comes from the card's arrival
    // alone.
    m_connection->clearSent();

    const xmpp::VCard card = makeCard("Me", "hello <there>");
    m_toolkit->handleVCard(ownJid(), &card);
    const std::string sent = m_connection->sent();
    EXPECT_NE(sent.find("<presence"), std::string::npos) << sent;
    EXPECT_NE(sent.find("<status>Busy</status>"), std::string::npos) << sent;
    EXPECT_NE(sent.find("<priority>0</priority>"), std::string::npos) << sent;
    // The signature is escaped in the stanza, "<there>" becoming "&lt;there&gt;", while the held
    // card and the node keep the plain text, as the checks below show.
    EXPECT_NE(sent.find("<x xmlns='jabber:x:signature'>hello &lt;there&gt;</x>"), std::string::npos) << sent;
    EXPECT_FALSE(m_toolkit->ownCardPending());
    EXPECT_EQ(m_toolkit->cards().ownCard().desc(), "hello <there>");
    const auto node = m_toolkit->findUserNode(jidOf("me#corp"));
    ASSERT_TRUE(node);
    EXPECT_EQ(node->signature(), "hello <there>");
    // The user id is the part of "me#corp" before the '#'.
    EXPECT_EQ(node->userid(), "me");
    EXPECT_EQ(m_toolkit->ownUserNode(), node);
    EXPECT_EQ(m_toolkit->cards().ownCard().uidAttribute(), "uid-Me");
    ASSERT_TRUE(deliverUntil([&] { return m_vcardSpy->cardCount() == 1; }));

    m_connection->clearSent();
    m_toolkit->handleVCard(ownJid(), &card);
    // The wait ended with the first card, so the same card again causes no presence. The spy is
    // still told, which accounts for the count of 2 below.
    EXPECT_EQ(m_connection->sent().find("<presence"), std::string::npos);
    m_toolkit->handleVCard(ownJid(), nullptr);  // a fetch without a card raises nothing
    m_loop.runPending();
    EXPECT_EQ(m_vcardSpy->cardCount(), 2u);
    m_toolkit->releaseVCardManager();
}

// No manager exists here, so no presence has to wait for a card and each result can be read
// straight after the call. Values 6 and 0 write nothing but are still stored as the current value.
TEST_F(XmppToolkitTest, OwnPresenceSendsNothingForOfflineValues) {
    connectClient(xmpp::ConnectionBase::StateConnected);
    m_toolkit->setOwnPresence(6);
    m_toolkit->setOwnPresence(0);
    EXPECT_EQ(m_connection->sent(), "");
    EXPECT_EQ(m_toolkit->presenceValue(), 0);

    // 255 is sent to the server although others see it as offline: it goes out as a status text
    // without a show element, and with the signature element.
    m_toolkit->setOwnPresence(255);
    const std::string sent = m_connection->sent();
    EXPECT_NE(sent.find("<status>Appear offline</status>"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("<show>"), std::string::npos) << sent;
    EXPECT_NE(sent.find("jabber:x:signature"), std::string::npos) << sent;

    // A new signature goes out on the proxy queue with the current value.
    m_connection->clearSent();
    // The held card changes inside the call, while the presence is posted to the proxy queue. The
    // connection therefore stays silent until runProxyPosts.
    m_toolkit->setOwnSignature("sig");
    EXPECT_EQ(m_toolkit->cards().ownCard().desc(), "sig");
    EXPECT_EQ(m_connection->sent(), "");
    runProxyPosts();
    EXPECT_NE(m_connection->sent().find(">sig</x>"), std::string::npos) << m_connection->sent();
}

// Follows storeOwnPhones through the three situations it meets: the own card still awaited, the
// card received, and no manager. The arguments are telephone, mobile and fax. The local card
// changes in all three, but a write to the server has to start from the server's own card.
TEST_F(XmppToolkitTest, StoreOwnPhonesWaitsForThisLoginsOwnCardBeforeStoring) {
    auto client = connectClient(xmpp::ConnectionBase::StateConnected);
    m_toolkit->createVCardManager(client);
    m_connection->clearSent();

    // Before the card arrived: nothing may replace the server's card.
    m_toolkit->storeOwnPhones("", "135", "");
    runProxyPosts();
    EXPECT_EQ(m_connection->sent().find("vcard-temp"), std::string::npos) << m_connection->sent();
    const xmpp::VCard own = m_toolkit->cards().ownCard();
    const auto& phones = own.telephones();
    // The two empty arguments make no entry, so one remains; a mobile number is marked as both
    // cell and work.
    ASSERT_EQ(phones.size(), 1u);
    EXPECT_EQ(phones.front().number, "135");
    EXPECT_TRUE(phones.front().cell && phones.front().work);

    // The card arrives: the numbers go out in it, with its own fields.
    const xmpp::VCard card = makeCard("Me", "sig", {{"VOICE", "777"}});
    // The arriving card supplies the name and the other fields, and the waiting numbers replace
    // its telephone list: 135 goes out and the card's own 777 does not.
    m_toolkit->handleVCard(ownJid(), &card);
    std::string sent = m_connection->sent();
    EXPECT_NE(sent.find("vcard-temp"), std::string::npos) << sent;
    EXPECT_NE(sent.find("135"), std::string::npos) << sent;
    EXPECT_NE(sent.find("<FN>Me</FN>"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("777"), std::string::npos) << sent;

    // Afterwards a store goes straight out (on the proxy queue).
    m_connection->clearSent();
    m_toolkit->storeOwnPhones("1", "2", "3");
    EXPECT_EQ(m_connection->sent(), "");
    runProxyPosts();
    sent = m_connection->sent();
    // The uid comes from the card received before; a store that lost it would overwrite the
    // server's entry with one that has no uid.
    EXPECT_NE(sent.find("uid='uid-Me'"), std::string::npos) << sent;
    // Three filled arguments give three entries, and they replace the 135 held before instead of
    // adding to it.
    EXPECT_EQ(m_toolkit->cards().ownCard().telephones().size(), 3u);

    // Without a manager only the local card changes.
    m_toolkit->releaseVCardManager();
    m_connection->clearSent();
    m_toolkit->storeOwnPhones("9", "", "");
    runProxyPosts();
    EXPECT_EQ(m_connection->sent(), "");
    EXPECT_EQ(m_toolkit->cards().ownCard().telephones().size(), 1u);
}

// A service that refuses the own card: storing the numbers into the card
// held (an empty one, or an earlier login's) would replace the user's card
// at the service, and every colleague would lose the user's name,
// organisation, title, e-mail and picture.
TEST_F(XmppToolkitTest, NothingIsStoredOverAnOwnCardWhoseFetchFailed) {
    auto client = connectClient(xmpp::ConnectionBase::StateConnected);
    // An earlier login's card, for this or another account.
    m_toolkit->createVCardManager(client);
    const xmpp::VCard earlier = makeCard("Someone Else", "theirs", {{"VOICE", "777"}});
    // This card stays in the toolkit after the release below, which is the situation the test
    // needs: something is held that does not belong to the coming login.
    m_toolkit->handleVCard(ownJid(), &earlier);
    m_toolkit->releaseVCardManager();

    m_toolkit->createVCardManager(client);
    m_toolkit->setPresenceValue(1);
    // A colleague's card refused says nothing of the own one.
    m_toolkit->handleVCardError(xmpp::VCardFetch, xmpp::JID(jidOf("bob#corp")), 503);
    // The refusal is matched by JID, so another contact's error must not end the wait for the own
    // card.
    EXPECT_FALSE(m_toolkit->ownCardRefused());
    m_toolkit->handleVCardError(xmpp::VCardFetch, xmpp::JID(jidOf("me#corp")), 503);
    // A refusal ends the wait without counting as a received card. Pending, received and refused
    // are separate answers, and a store needs received, not just the end of pending.
    EXPECT_FALSE(m_toolkit->ownCardPending());
    EXPECT_FALSE(m_toolkit->ownCardReceived());
    EXPECT_TRUE(m_toolkit->ownCardRefused()) << "the service answered the request with an error";
    // Clears whatever the refusal itself led to, so the check below sees the store alone.
    m_connection->clearSent();
    m_toolkit->storeOwnPhones("", "135", "");
    runProxyPosts();
    EXPECT_EQ(m_connection->sent().find("vcard-temp"), std::string::npos) << m_connection->sent();

    // The card comes after all: the numbers go out in it.
    const xmpp::VCard card = makeCard("Me", "sig");
    // The numbers given after the refusal were kept, not dropped. The late card turns refused back
    // to false and carries them out: name "Me" with 135, and nothing of the earlier login's card.
    m_toolkit->handleVCard(ownJid(), &card);
    EXPECT_TRUE(m_toolkit->ownCardReceived());
    EXPECT_FALSE(m_toolkit->ownCardRefused());
    runProxyPosts();
    const std::string sent = m_connection->sent();
    EXPECT_NE(sent.find("<FN>Me</FN>"), std::string::npos) << sent;
    EXPECT_NE(sent.find("135"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("Someone Else"), std::string::npos) << sent;
    m_toolkit->releaseVCardManager();
    EXPECT_FALSE(m_toolkit->ownCardReceived());

    // Refused on one login, the card is asked for afresh on the next.
    m_toolkit->createVCardManager(client);
    m_toolkit->handleVCardError(xmpp::VCardFetch, xmpp::JID(jidOf("me#corp")), 503);
    ASSERT_TRUE(m_toolkit->ownCardRefused());
    m_toolkit->releaseVCardManager();
    // A new manager forgets the refusal, so one failed login does not block stores on the next
    // one.
    m_toolkit->createVCardManager(client);
    EXPECT_FALSE(m_toolkit->ownCardRefused());
    m_toolkit->releaseVCardManager();
}

// Each presence reaches every contact: one that changes nothing (the same
// value and signature on the same connection) is not sent again.
TEST_F(XmppToolkitTest, AnOwnPresenceIsSentOnlyWhenItChanges) {
    auto client = connectClient(xmpp::ConnectionBase::StateConnected);
    m_toolkit->createVCardManager(client);
    m_toolkit->setPresenceValue(1);
    const xmpp::VCard card = makeCard("Me", "sig");
    m_toolkit->handleVCard(ownJid(), &card);
    // Counts the presences written since the last call and clears the text, so every step is
    // judged by its own output. Searching on from at + 1 moves past the match just found.
    auto presences = [&] {
        const std::string sent = m_connection->sent();
        std::size_t n = 0;
        for (auto at = sent.find("<presence"); at != std::string::npos; at = sent.find("<presence", at + 1)) ++n;
        m_connection->clearSent();
        return n;
    };
    // Also takes this first presence out of the text, so the first step starts from nothing sent.
    ASSERT_EQ(presences(), 1u) << "the card's arrival sends the presence";

    // The steps share one toolkit and their order matters. After the card, 1 is the value last
    // sent, so 1 again gives 0 presences; 5 gives one and 5 again none. An offline 6 sends nothing
    // but breaks the comparison, so the following 1 goes out although the last one written was
    // also a 1.
    const struct {
        const char* name;
        std::function<void()> step;
        std::size_t sent;
    } steps[] = {
        {"online again", [&] { m_toolkit->setOwnPresence(1); }, 0},
        {"away", [&] { m_toolkit->setOwnPresence(5); }, 1},
        {"away again", [&] { m_toolkit->setOwnPresence(5); }, 0},
        {"a new signature",
         [&] {
             // The signature's presence is posted to the proxy queue. It has to run inside this
             // step, or it would be counted in the next one.
             m_toolkit->setOwnSignature("new");
             runProxyPosts();
         },
         1},
        {"away with it", [&] { m_toolkit->setOwnPresence(5); }, 0},
        {"online", [&] { m_toolkit->setOwnPresence(1); }, 1},
        {"offline sends nothing", [&] { m_toolkit->setOwnPresence(6); }, 0},
        {"online after offline", [&] { m_toolkit->setOwnPresence(1); }, 1},
        {"the stream ended and came back on the same client",
         [&] {
             // Ending the stream makes the toolkit forget what it sent. The value is the same 1 as
             // before, yet it must go out because the server lost it with the stream.
             m_toolkit->markAllOffline();
             m_toolkit->setOwnPresence(1);
         },
         1},
        {"a new connection",
         [&] {
             // Release and create reset the value to 255, so 1 is set again before the card comes.
             // The card then sends the presence, and setOwnPresence(1) after it changes nothing,
             // which makes one in total.
             m_toolkit->releaseVCardManager();
             m_toolkit->createVCardManager(client);
             m_toolkit->setPresenceValue(1);
             m_toolkit->handleVCard(ownJid(), &card);
             m_toolkit->setOwnPresence(1);
         },
         1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.step();
        EXPECT_EQ(presences(), step.sent);
    }
    m_toolkit->releaseVCardManager();
}

// The presence waits for this login's own card so that it carries the
// card's signature; the wait ends with the card, with its refusal or after
// kOwnCardWait (a service that never answers). Without the card the value
// chosen meanwhile goes out with the earlier login's signature, and the card
// that comes later sends the presence again only to correct the signature.
TEST_F(XmppToolkitTest, AHeldPresenceGoesOutOnceWithTheCardItsRefusalOrItsTimeLimit) {
    // The three ways the wait can end; every row plays one of them on a fresh login of the same
    // client.
    enum class End { CardInTime, Refused, TimeLimit };
    const struct {
        const char* name;
        End end;
        const char* lateSignature;  // of the card that comes afterwards
        const char* firstSignature;
        std::size_t sentAgain;
    } rows[] = {
        {"the card in time", End::CardInTime, "hers", "hers", 0},
        {"refused, then a card with a new signature", End::Refused, "new", "earlier", 1},
        {"refused, then a card with the same signature", End::Refused, "earlier", "earlier", 0},
        {"past the time limit, then a card with a new signature", End::TimeLimit, "new", "earlier", 1},
        {"past the time limit, then a card with the same signature", End::TimeLimit, "earlier", "earlier", 0},
    };
    auto client = connectClient(xmpp::ConnectionBase::StateConnected);
    // Returns the text of each presence written since the last call, from its start to just before
    // its closing tag, and clears the connection. The checks can then look inside one presence
    // without matching text of another.
    const auto takeSent = [&] {
        std::vector<std::string> presences;
        const std::string sent = m_connection->sent();
        for (auto at = sent.find("<presence"); at != std::string::npos; at = sent.find("<presence", at + 1))
            presences.push_back(sent.substr(at, sent.find("</presence>", at) - at));
        m_connection->clearSent();
        return presences;
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The earlier login's card.
        m_toolkit->createVCardManager(client);
        const xmpp::VCard earlier = makeCard("Me", "earlier");
        // Leaves "earlier" as the signature held after the release. It is what the presence falls
        // back to in the rows where the wait ends without a card.
        m_toolkit->handleVCard(ownJid(), &earlier);
        m_toolkit->releaseVCardManager();

        m_toolkit->createVCardManager(client);
        m_connection->clearSent();
        // Both values are held. Only the later one may go out when the wait ends, hence the single
        // presence with "Busy" expected below.
        m_toolkit->setOwnPresence(1);
        m_toolkit->setOwnPresence(4);  // the person's choice while the card is on its way
        // Time is passed in as an argument, so the limit can be tested without sleeping. At this
        // moment the wait has hardly begun, and the call below must leave it running.
        const auto now = platform::steadyNow();
        m_toolkit->cards().endOwnCardWaitIfOverdue(now);
        EXPECT_FALSE(m_toolkit->cards().ownCardWaitOverdue(now));
        EXPECT_TRUE(takeSent().empty());
        // The wait began before now was read, so now plus the full wait plus 1 ms lies past the
        // limit for certain.
        const auto late = now + XmppToolkit::kOwnCardWait + std::chrono::milliseconds(1);
        const xmpp::VCard card = makeCard("Me", row.lateSignature);
        switch (row.end) {
        case End::CardInTime: m_toolkit->handleVCard(ownJid(), &card); break;
        case End::Refused: m_toolkit->handleVCardError(xmpp::VCardFetch, xmpp::JID(jidOf("me#corp")), 503); break;
        case End::TimeLimit:
            EXPECT_TRUE(m_toolkit->cards().ownCardWaitOverdue(late));
            m_toolkit->cards().endOwnCardWaitIfOverdue(late);
            break;
        }
        EXPECT_FALSE(m_toolkit->ownCardPending());
        EXPECT_FALSE(m_toolkit->cards().ownCardWaitOverdue(late));
        // Repeating the call after the wait has ended must not send the presence a second time.
        m_toolkit->cards().endOwnCardWaitIfOverdue(late);  // nothing waits any more
        auto sent = takeSent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_NE(sent[0].find("<status>Busy</status>"), std::string::npos) << sent[0];
        EXPECT_NE(sent[0].find(std::string(">") + row.firstSignature + "</x>"), std::string::npos) << sent[0];

        // In the first row the card has already been delivered. In the others it comes now, after
        // the presence went out, and may cause a second one only if its signature differs from the
        // one sent.
        if (row.end != End::CardInTime) m_toolkit->handleVCard(ownJid(), &card);
        sent = takeSent();
        ASSERT_EQ(sent.size(), row.sentAgain);
        if (!sent.empty()) {
            EXPECT_NE(sent[0].find("<status>Busy</status>"), std::string::npos) << sent[0];
            EXPECT_NE(sent[0].find(std::string(">") + row.lateSignature + "</x>"), std::string::npos) << sent[0];
        }
        // Later fetches of the own card send nothing.
        const xmpp::VCard changed = makeCard("Me", "changed elsewhere");
        // The first own card has been dealt with, so neither the same card nor a changed one sends
        // a presence now. The node does follow the card, as the signature check below shows.
        m_toolkit->handleVCard(ownJid(), &card);
        m_toolkit->handleVCard(ownJid(), &changed);
        EXPECT_TRUE(takeSent().empty());
        EXPECT_EQ(m_toolkit->findUserNode(jidOf("me#corp"))->signature(), "changed elsewhere");
        m_toolkit->releaseVCardManager();
    }

    // A stream that ends while the presence waits: the next one, which asks
    // for the card again, gives it the whole wait.
    m_toolkit->createVCardManager(client);
    m_toolkit->setOwnPresence(1);
    // Read after the wait began, so one second past the full wait from here would be overdue if
    // the stream's end had not stopped the clock.
    const auto held = platform::steadyNow();
    m_toolkit->markAllOffline();
    EXPECT_FALSE(m_toolkit->cards().ownCardWaitOverdue(held + XmppToolkit::kOwnCardWait + std::chrono::seconds(1)));
    // This call starts a new wait, which the check below measures from the present and not from
    // the wait of the ended stream.
    m_toolkit->setOwnPresence(1);
    EXPECT_TRUE(m_toolkit->cards().ownCardWaitOverdue(platform::steadyNow() + XmppToolkit::kOwnCardWait +
                                                      std::chrono::milliseconds(1)));
    m_toolkit->releaseVCardManager();
}

// A start whose own card the service refuses: the presence carries the
// signature the application kept for the account, not an empty one, until
// the user changes it; a card that comes at a later login replaces it.
TEST_F(XmppToolkitTest, WithoutThisLoginsCardThePresenceCarriesTheStoredSignature) {
    auto client = connectClient(xmpp::ConnectionBase::StateConnected);
    // Collects the signature text of each presence written since the last call, then clears the
    // connection. A presence without the element adds nothing, while one with an empty element
    // adds an empty string, so the two cases stay distinguishable.
    const auto takeSignatures = [&] {
        std::vector<std::string> signatures;
        const std::string sent = m_connection->sent();
        for (auto at = sent.find("<presence"); at != std::string::npos; at = sent.find("<presence", at + 1)) {
            const auto begin = sent.find("jabber:x:signature", at);
            const auto end = sent.find("</presence>", at);
            // A match beyond the closing tag belongs to a later presence, not to this one, and is
            // left for that one's turn.
            if (begin == std::string::npos || begin > end) continue;
            const auto text = sent.find('>', begin) + 1;
            const auto close = sent.find("</x>", text);
            // If the closing x tag is missing or lies outside this presence, the element has no
            // text and counts as empty.
            signatures.push_back(close < end ? sent.substr(text, close - text) : std::string());
        }
        m_connection->clearSent();
        return signatures;
    };
    m_toolkit->setStoredOwnSignature("kept from before");
    m_toolkit->createVCardManager(client);
    m_connection->clearSent();
    m_toolkit->setOwnPresence(1);
    EXPECT_TRUE(takeSignatures().empty()) << "the presence waits for the card";
    // With no card of an earlier login held, the refusal releases the presence with the stored
    // signature.
    m_toolkit->handleVCardError(xmpp::VCardFetch, xmpp::JID(jidOf("me#corp")), 503);
    EXPECT_EQ(takeSignatures(), std::vector<std::string>{"kept from before"});
    m_toolkit->setOwnPresence(4);
    EXPECT_EQ(takeSignatures(), std::vector<std::string>{"kept from before"}) << "a new presence keeps it too";
    m_toolkit->setOwnSignature("chosen by the user");
    // The proxy queue has not run yet, but the new signature is already in the held card, so this
    // presence carries it.
    m_toolkit->setOwnPresence(5);
    const auto chosen = takeSignatures();
    // The number of presences is left open here and only their text is checked. The check for at
    // least one keeps the loop below from passing on an empty list.
    EXPECT_FALSE(chosen.empty());
    for (const std::string& signature : chosen) EXPECT_EQ(signature, "chosen by the user");
    m_toolkit->releaseVCardManager();

    // The next login's card comes: its signature goes out.
    m_toolkit->setStoredOwnSignature("kept from before");
    m_toolkit->createVCardManager(client);
    m_connection->clearSent();
    m_toolkit->setOwnPresence(1);
    const xmpp::VCard card = makeCard("Me", "from the card");
    m_toolkit->handleVCard(ownJid(), &card);
    // A card that arrives in time takes precedence over the stored signature, and the presence
    // after it stays with the card's text.
    EXPECT_EQ(takeSignatures(), std::vector<std::string>{"from the card"});
    m_toolkit->setOwnPresence(4);
    EXPECT_EQ(takeSignatures(), std::vector<std::string>{"from the card"});
    m_toolkit->releaseVCardManager();
}

TEST_F(XmppToolkitTest, AnOwnCardFetchedBeforeAnEditDoesNotUndoItInTheCardStored) {
    // The profile asks for the own card when it opens; the user changes the
    // signature and numbers and presses OK while that fetch is answered.
    auto client = connectClient(xmpp::ConnectionBase::StateConnected);
    m_toolkit->createVCardManager(client);
    const xmpp::VCard older = makeCard("Me", "old words", {{"VOICE", "777"}});
    m_toolkit->handleVCard(ownJid(), &older);
    m_connection->clearSent();

    // Both edits change the held card at once but only post their writes. The old card handed in
    // below therefore arrives after the edit and before the store, the moment when it could undo
    // it.
    m_toolkit->setOwnSignature("release on Friday");
    m_toolkit->storeOwnPhones("555", "135", "");
    // This answer still has "old words" and 777. The held card must keep the edit, because the
    // store that runs next writes from it.
    m_toolkit->handleVCard(ownJid(), &older);
    runProxyPosts();
    const std::string sent = m_connection->sent();
    EXPECT_NE(sent.find("<DESC>release on Friday</DESC>"), std::string::npos) << sent;
    EXPECT_NE(sent.find("135"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("old words"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("777"), std::string::npos) << sent;
    EXPECT_EQ(m_toolkit->cards().ownCard().desc(), "release on Friday");
    const auto node = m_toolkit->findUserNode(jidOf("me#corp"));
    ASSERT_TRUE(node);
    // The node is protected as well as the card; otherwise the own entry in the lists would fall
    // back to the old text while the server had the new one.
    EXPECT_EQ(node->signature(), "release on Friday");
    EXPECT_EQ(node->mobi(), "135");

    // A new login takes the server's card as it comes.
    m_toolkit->releaseVCardManager();
    m_toolkit->createVCardManager(client);
    // The edit outranks fetched cards only within its own login. After a new one the same older
    // card is accepted, "old words" included.
    m_toolkit->handleVCard(ownJid(), &older);
    EXPECT_EQ(m_toolkit->cards().ownCard().desc(), "old words");
    m_toolkit->releaseVCardManager();
}

// An element as one text that ignores the order of children and the
// writer's own attributes: what a card says, not how it was written.
std::string cardContent(const xmpp::Tag& tag) {
    // The form is name[attributes]{children}text. A <TEL><CELL/><NUMBER>138</NUMBER></TEL> becomes
    // TEL[]{CELL[]{}NUMBER[]{}138}. Attributes such as uid and pic_ver stay in, so losing one
    // shows as a difference.
    std::string text = tag.elementName() + "[";
    for (const auto& [name, value] : tag.attributeList())
        if (name != "xmlns" && name != "version") text += name + "=" + value + ";";
    std::vector<std::string> children;
    for (const xmpp::Tag* child : tag.childList()) children.push_back(cardContent(*child));
    // The children are sorted as finished texts, at every depth through the recursion. Duplicates
    // are kept, so a repeated or missing entry still makes two cards differ.
    std::sort(children.begin(), children.end());
    text += "]{";
    for (const std::string& child : children) text += child;
    return text + "}" + tag.text();
}

// The last vCard the connection wrote, as cardContent gives it.
std::string lastStoredCard(const std::string& sent) {
    // Searches from the end because several cards may have been written and the last one is what
    // the server keeps. If there is none, the search for the closing tag starts beyond the text
    // and fails too, and the check below handles both.
    const auto from = sent.rfind("<vCard");
    const auto to = sent.find("</vCard>", from);
    if (from == std::string::npos || to == std::string::npos) return "none in " + sent;
    // The 8 is the length of "</vCard>", which brings the closing tag into the piece that is
    // parsed.
    const xmpp::TagParse parse(sent.substr(from, to + 8 - from));
    return parse.tag() ? cardContent(*parse.tag()) : "unreadable";
}

// The own-profile window stores the signature and the three numbers: the card
// the service keeps must differ from the one it sent in those alone, or
// every colleague reading it sees a damaged entry (no organisation, no
// place in the directory, no uid).
TEST_F(XmppToolkitTest, StoringTheOwnCardChangesOnlyTheSignatureAndTheNumbers) {
    auto client = connectClient(xmpp::ConnectionBase::StateConnected);
    m_toolkit->createVCardManager(client);
    // One template makes both the card received and the card expected. Whatever a store loses or
    // alters outside the two placeholders, such as a second ORGPATH, the e-mail or pic_ver,
    // therefore shows as a mismatch.
    const std::string received =
        "<vCard xmlns='vcard-temp' uid='100007' pic_ver='3'><FN>Me</FN><TITLE>Engineer</TITLE>"
        "<DESC>%DESC%</DESC><EMAIL><INTERNET/><PREF/><USERID>me@corp</USERID></EMAIL>"
        "<ORG><ORGNAME>Corp</ORGNAME><ORGUNIT>Lab</ORGUNIT><ORGPATH>Root$1::R&amp;D$2::Lab$1</ORGPATH>"
        "<ORGPATH>Root::Club</ORGPATH></ORG>%TEL%</vCard>";
    auto cardText = [&](const std::string& desc, const std::string& tel) {
        // Works on a copy so the template keeps its placeholders; 6 and 5 are the lengths of
        // "%DESC%" and "%TEL%".
        std::string text = received;
        text.replace(text.find("%DESC%"), 6, desc);
        text.replace(text.find("%TEL%"), 5, tel);
        return text;
    };
    // The mobile entry has no WORK mark, unlike those the toolkit writes itself. This lets the
    // steps tell whether the entries were kept as they came or written anew.
    const std::string heldPhones =
        "<TEL><WORK/><VOICE/><NUMBER>010-1</NUMBER></TEL><TEL><CELL/><NUMBER>138</NUMBER></TEL>";
    const xmpp::TagParse parse(cardText("old", heldPhones));
    ASSERT_NE(parse.tag(), nullptr);
    const xmpp::VCard card(parse.tag());
    m_toolkit->handleVCard(ownJid(), &card);
    auto expected = [&](const std::string& desc, const std::string& tel) {
        const xmpp::TagParse want(cardText(desc, tel));
        return cardContent(*want.tag());
    };

    // The steps build on each other. While the three numbers equal those held, the entries stay
    // exactly as received. Changing 138 to 139 writes them all anew, now with WORK on the mobile
    // too, and an empty fax gives no entry.
    const struct {
        const char* name;
        std::string signature, tel, mobile, fax;
        std::string phones;  // the telephone entries stored
    } steps[] = {
        {"new signature, numbers as held", "new", "010-1", "138", "", heldPhones},
        {"the same again", "new", "010-1", "138", "", heldPhones},
        {"a new mobile: the three entries are written anew", "new", "010-1", "139", "",
         "<TEL><NUMBER>010-1</NUMBER><WORK/><VOICE/></TEL><TEL><NUMBER>139</NUMBER><WORK/><CELL/></TEL>"},
        {"a fax", "other", "010-1", "139", "55",
         "<TEL><NUMBER>55</NUMBER><WORK/><FAX/></TEL><TEL><NUMBER>010-1</NUMBER><WORK/><VOICE/></TEL>"
         "<TEL><NUMBER>139</NUMBER><WORK/><CELL/></TEL>"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Leaves only this step's writes to be read. The second step expects a card as well, so
        // storing unchanged values still has to write one.
        m_connection->clearSent();
        // As the profile window's OK does: the signature, then the numbers.
        m_toolkit->setOwnSignature(step.signature);
        m_toolkit->storeOwnPhones(step.tel, step.mobile, step.fax);
        runProxyPosts();
        EXPECT_EQ(lastStoredCard(m_connection->sent()), expected(step.signature, step.phones));
    }
    m_toolkit->releaseVCardManager();
}

// A card's fields go to the node of its sender, found by the bare JID, or to a new node if there
// is none. A failed fetch is reported to the spy with the bare JID and the error code.
TEST_F(XmppToolkitTest, CardFillsTheContactNodeAndFailuresAreReported) {
    connectClient(xmpp::ConnectionBase::StateConnected);
    const auto known = contact("bob#corp", {});
    const xmpp::VCard card =
        makeCard("Bob", "hi", {{"CELL", "1"}, {"CELL", "2"}, {"FAX", "9"}}, {"Root$1::Sales$3::East", "Root"});
    m_toolkit->handleVCard(xmpp::JID(jidOf("bob#corp") + "/pc"), &card);
    EXPECT_EQ(m_toolkit->findUserNode(jidOf("bob#corp")), known);
    // Of two entries of the same kind the later one wins. A kind the card lacks, here the
    // telephone, becomes an empty text and not an absent value.
    EXPECT_EQ(known->mobi(), "2");
    EXPECT_EQ(known->fax(), "9");
    EXPECT_EQ(known->tel(), "");
    EXPECT_EQ(known->resource(), "pc");
    EXPECT_EQ(known->uid(), "uid-Bob");
    // For display the root level is dropped, "$n" is cut off and the rest is joined with '/':
    // "Root$1::Sales$3::East" gives "Sales/East". A path that is nothing but a root keeps its
    // name.
    EXPECT_EQ(known->showGroups(), (std::vector<std::string>{"Sales/East", "Root"}));

    // A card of someone without a node makes one.
    const xmpp::VCard other = makeCard("Carol", "");
    m_toolkit->handleVCard(xmpp::JID(jidOf("carol#corp")), &other);
    const auto carol = m_toolkit->findUserNode(jidOf("carol#corp"));
    ASSERT_TRUE(carol);
    EXPECT_EQ(carol->userid(), "carol");
    EXPECT_EQ(carol->showname(), "Carol");
    EXPECT_TRUE(carol->showGroups().empty());

    m_toolkit->handleVCardError(0, xmpp::JID(jidOf("dan#corp") + "/x"), 404);
    // Counts both cards, Bob's and Carol's, and the one failure before the spy's lists are read.
    ASSERT_TRUE(deliverUntil([&] { return m_vcardSpy->failureCount() == 1 && m_vcardSpy->cardCount() == 2; }));
    std::lock_guard<std::mutex> lock(m_vcardSpy->mutex);
    EXPECT_EQ(m_vcardSpy->failures[0], std::make_pair(jidOf("dan#corp"), 404));
}

// A card holding megabytes in every field (a colleague's mistake or a hostile
// one) gives the node only what the lists and views can lay out at once: each
// field within its bound, the own card kept whole for the store.
TEST_F(XmppToolkitTest, AHugeCardGivesTheNodeBoundedFieldsAndTheOwnCardStaysWhole) {
    connectClient(xmpp::ConnectionBase::StateConnected);
    using cardfieldbounds::Field;
    const std::string huge(4 * 1024 * 1024, 'x');
    // A name of three-byte characters, so that a cut must find a boundary.
    std::string wideName;
    // Three bytes each make 600,000 bytes of name.
    for (int i = 0; i < 200000; ++i) wideName += "\xE5\xBC\xA0";
    std::vector<std::string> paths;
    for (int i = 0; i < 1000; ++i) paths.push_back(numbered("Root::Dept", i));
    // The first path gets an oversized level so that the length of a department is tested along
    // with their number. "Root::Dept1" then comes second and must pass unchanged.
    paths[0] = "Root::" + huge;
    xmpp::VCard card = makeCard(wideName, huge, {{"CELL", huge}, {"VOICE", huge}, {"FAX", huge}}, paths);
    card.setTitle(huge);
    // The same card arrives for a colleague and for the own account. Both nodes must be bounded,
    // but the second also becomes the held own card, which must not be cut.
    for (const char* who : {"bob#corp", "me#corp"}) {
        SCOPED_TRACE(who);
        const auto node = contact(who, {});
        m_toolkit->handleVCard(xmpp::JID(jidOf(who) + "/pc"), &card);
        const struct {
            const char* field;
            std::optional<std::string> value;
            Field bound;
        } fields[] = {
            {"name", node->showname(), Field::Name},  {"signature", node->signature(), Field::Signature},
            {"title", node->title(), Field::Title},   {"mobile", node->mobi(), Field::Phone},
            {"telephone", node->tel(), Field::Phone}, {"fax", node->fax(), Field::Phone},
        };
        for (const auto& field : fields) {
            SCOPED_TRACE(field.field);
            ASSERT_TRUE(field.value);
            EXPECT_LE(field.value->size(), cardfieldbounds::bytesOf(field.bound));
            // The lower limit catches a cut that throws away too much. Eight bytes leave room for
            // the three-byte mark and for stepping back to the start of a character.
            EXPECT_GT(field.value->size(), cardfieldbounds::bytesOf(field.bound) - 8);
            EXPECT_TRUE(platform::isValidUtf8(*field.value));
            EXPECT_TRUE(field.value->ends_with("\xE2\x80\xA6")) << "the cut is marked";
        }
        EXPECT_TRUE(node->showname()->starts_with("\xE5\xBC\xA0\xE5\xBC\xA0"));
        const std::vector<std::string> groups = node->showGroups();
        // A thousand paths come in and the node keeps just the permitted number, in the card's
        // order.
        ASSERT_EQ(groups.size(), cardfieldbounds::kMaxDepartments);
        EXPECT_LE(groups[0].size(), cardfieldbounds::bytesOf(Field::Department));
        EXPECT_EQ(groups[1], "Dept1");
    }
    // The own card keeps what came, for the store of the user's numbers.
    EXPECT_EQ(m_toolkit->cards().ownCard().desc(), huge);
    // Were the own card cut like the node, storing the user's numbers would write the shortened
    // texts back to the server.
    EXPECT_EQ(m_toolkit->cards().ownCard().title(), huge);

    // A presence's signature is bounded the same way.
    const auto bob = m_toolkit->findUserNode(jidOf("bob#corp"));
    m_toolkit->handleRosterPresence(xmpp::RosterItem{xmpp::JID(jidOf("bob#corp")), ""}, "pc", xmpp::PresenceAvailable,
                                    "", "", "", huge);
    ASSERT_TRUE(bob->signature());
    // The signature is the last argument of handleRosterPresence and goes through the same
    // bounding function, so the result must be identical and not merely short enough.
    EXPECT_EQ(*bob->signature(), cardfieldbounds::bounded(Field::Signature, huge));
    // Texts within their bounds pass unchanged.
    const xmpp::VCard small = makeCard("Bob", "hi", {{"CELL", "135"}}, {"Root$1::Sales$3::East"});
    m_toolkit->handleVCard(xmpp::JID(jidOf("bob#corp") + "/pc"), &small);
    EXPECT_EQ(bob->showname(), "Bob");
    EXPECT_EQ(bob->signature(), "hi");
    EXPECT_EQ(bob->mobi(), "135");
    EXPECT_EQ(bob->showGroups(), std::vector<std::string>{"Sales/East"});
}

// A card without a formatted name (the empty card a server gives for a user
// who never stored one) keeps the name the roster gave; a card with one
// renames.
TEST_F(XmppToolkitTest, CardWithoutAFormattedNameKeepsTheContactsName) {
    const auto bob = contact("bob#corp", {});
    bob->setShowname(std::string("Bob Builder"));
    const xmpp::JID from(jidOf("bob#corp") + "/pc");
    // Two kinds of missing name are tried: here a card with no FN element at all, further down one
    // whose FN is empty. Neither may replace the contact's name.
    xmpp::Tag emptyTag("vCard");
    const xmpp::VCard emptyCard(&emptyTag);
    m_toolkit->handleVCard(from, &emptyCard);
    EXPECT_EQ(bob->showname(), "Bob Builder");

    const xmpp::VCard named = makeCard("Bob B.", "");
    m_toolkit->handleVCard(from, &named);
    EXPECT_EQ(bob->showname(), "Bob B.");
    // By now the name is "Bob B.", so this also shows that a name set by a card is kept, not just
    // one from the roster.
    const xmpp::VCard blankName = makeCard("", "");
    m_toolkit->handleVCard(from, &blankName);
    EXPECT_EQ(bob->showname(), "Bob B.");
}

// requestPresence asks for several users in one query to the service. It has to put up with a
// missing client and writes nothing for an empty list.
TEST_F(XmppToolkitTest, PresenceQueryNamesTheUsersWithoutTheServiceDomain) {
    m_toolkit->requestPresence({jidOf("a#x"), jidOf("b#y")});  // no client
    auto client = connectClient(xmpp::ConnectionBase::StateConnected);
    m_toolkit->requestPresence({});
    EXPECT_EQ(m_connection->sent(), "");

    m_toolkit->requestPresence({jidOf("a#x"), jidOf("b#y")});
    const std::string sent = m_connection->sent();
    EXPECT_NE(sent.find("<iq type='get' from='" + jidOf("me#corp") + "/res' to='" + xmpp::SERVICE_DOMAIN + "' id='"),
              std::string::npos)
        << sent;
    // Both users are on the service's domain, so the list carries just the parts before it, joined
    // by commas in the caller's order.
    EXPECT_NE(sent.find("<query xmlns='netvela:get:presence'><users>a#x,b#y</users></query>"), std::string::npos)
        << sent;
}

// Takes one roster through handleRoster: items become nodes, the tree is built without a separate
// call, the cache is written and the spy is told. The same roster a second time must cause no
// write and no report.
TEST_F(XmppToolkitTest, RosterResultMakesNodesRebuildsAndCachesOnlyWhenChanged) {
    connectClient(xmpp::ConnectionBase::StateConnected);
    xmpp::RosterItem zed{xmpp::JID(jidOf("zed#corp")), "Zed"};
    zed.setSubscription("both", false);
    // The number is the contact's top value within this group. It is kept on the node as text
    // under the full raw path, while the groups for display are shortened to "Dev/Core".
    zed.setGroups({{"Enterprise Address List(Reserve)::Dev$2::Core", 4}});
    xmpp::Tag element("item");
    element.setAttribute("mobile", "139");
    // The text ends in letters on purpose: the leading digits are taken, giving a top count of 12.
    element.setAttribute("itemtop", "12abc");
    zed.setAttributes(element);
    xmpp::RosterItem me{xmpp::JID(jidOf("me#corp")), "Me"};
    // The roster holds plain pointers to the two items above, which therefore have to live until
    // both handleRoster calls are done.
    const xmpp::Roster roster{{jidOf("zed#corp"), &zed}, {jidOf("me#corp"), &me}};

    m_toolkit->handleRoster(roster, "v1");
    const auto node = m_toolkit->findUserNode(jidOf("zed#corp"));
    ASSERT_TRUE(node);
    EXPECT_EQ(node->mobi(), "139");
    EXPECT_EQ(node->top_count(), 12);
    EXPECT_EQ(node->subscription(), "both");
    EXPECT_EQ(node->userid(), "zed");
    EXPECT_EQ(node->showGroups(), (std::vector<std::string>{"Dev/Core"}));
    EXPECT_EQ(node->groupTops(), (BaseNode::GroupTops{{"Enterprise Address List(Reserve)::Dev$2::Core", "4"}}));
    EXPECT_EQ(m_toolkit->ownUserNode(), m_toolkit->findUserNode(jidOf("me#corp")));
    EXPECT_EQ(m_toolkit->rosterVersion(), "v1");
    // The own contact has no group and does not appear here, yet it is in the cache, whose written
    // size is 2.
    EXPECT_EQ(m_toolkit->orgContacts(), (XmppToolkit::NodeArray{node}));
    EXPECT_EQ(m_cacheWrites.load(), 1);
    EXPECT_EQ(m_lastWrittenSize.load(), 2u);
    ASSERT_TRUE(deliverUntil([&] { return m_rosterSpy->rosterCount() == 2; }));

    // The same roster again, without a version: nothing changes.
    m_toolkit->handleRoster(roster, "");
    m_loop.runPending();
    EXPECT_EQ(m_rosterSpy->rosterCount(), 2u);
    EXPECT_EQ(m_cacheWrites.load(), 1);
    // The second call came with an empty version, which must not wipe out the one already known.
    EXPECT_EQ(m_toolkit->rosterVersion(), "v1");
}

// The cached roster stands in when the server gives none, but must not overwrite contacts already
// there. The map being empty is the condition, so a second restore does not even read the cache.
TEST_F(XmppToolkitTest, RosterErrorRestoresTheCacheOnlyIntoAnEmptyMap) {
    auto cached = BaseNode::initLeaf();
    m_cache[jidOf("c")] = cached;
    m_cacheVersion = "cached-7";
    m_toolkit->restoreCachedRoster(nullptr);
    EXPECT_EQ(m_toolkit->findUserNode(jidOf("c")), cached);
    EXPECT_EQ(m_toolkit->rosterVersion(), "cached-7");
    // Restoring fills the map and the version but does not build the tree.
    EXPECT_TRUE(m_toolkit->rootGroups().empty());

    m_cacheVersion = "other";
    m_toolkit->restoreCachedRoster(nullptr);
    EXPECT_EQ(m_cacheReads.load(), 1);
    // The cache now says "other"; the old version still standing shows that the second call took
    // nothing from it.
    EXPECT_EQ(m_toolkit->rosterVersion(), "cached-7");
}

// The lists handed out are copies, so a caller may change one without touching the toolkit's own.
// The nodes in them are shared: findGroup returns the same object that was added.
TEST_F(XmppToolkitTest, CachesOfGroupsDiscussionsAndAppsHandOutCopies) {
    auto group = GroupNode::init();
    group->setGroupid("g1");
    m_toolkit->addGroup(group);
    auto list = m_toolkit->directory().groups();
    list.clear();
    EXPECT_EQ(m_toolkit->directory().groups().size(), 1u);
    EXPECT_EQ(m_toolkit->findGroup("g1"), group);
    m_toolkit->removeGroup("g1");
    EXPECT_TRUE(m_toolkit->directory().groups().empty());
    EXPECT_EQ(m_toolkit->findGroup("g1"), nullptr);
    // A null group is ignored; stored, it would be an entry that every reader of the list had to
    // test for.
    m_toolkit->addGroup(nullptr);
    EXPECT_TRUE(m_toolkit->directory().groups().empty());

    // No pending members and an empty list of pending members are different answers: the first has
    // no value, the second has one that is empty.
    EXPECT_FALSE(m_toolkit->directory().pendingGroupMembers().has_value());
    m_toolkit->directory().setPendingGroupMembers(XmppToolkit::NodeArray{});
    EXPECT_TRUE(m_toolkit->directory().pendingGroupMembers().has_value());
    m_toolkit->directory().setAppUrl("mail", "http://127.0.0.1/mail");
    EXPECT_EQ(m_toolkit->appUrl("mail"), "http://127.0.0.1/mail");
    EXPECT_EQ(m_toolkit->appUrl("none"), std::nullopt);
}

// Searches and lookups run on other threads while the roster and the tree
// are rebuilt (meaningful under ThreadSanitizer).
TEST_F(XmppToolkitTest, ReadersWorkOnSnapshotsWhileTheTreeIsRebuilt) {
    // Fifty contacts spread over five organisation groups, ten in each, give the reader a tree
    // worth walking.
    for (int i = 0; i < 50; ++i) contact(numbered("c", i), {numbered("Enterprise Address List(Reserve)::D", i % 5)});
    m_toolkit->buildOrganisationTree();
    std::atomic<bool> stop{false};
    // Reads without pause whatever the main thread is changing. The results are not checked here,
    // since they depend on timing; what matters is that the reads do not clash with the writes.
    std::thread reader([&] {
        while (!stop.load()) {
            XmppToolkit::NodeArray org, friends;
            m_toolkit->searchContacts("c1", org, friends, false);
            // The roots come from one build, and the next may replace them while their children
            // are being read, so the snapshot must keep its nodes alive.
            for (const auto& root : m_toolkit->rootGroups()) (void)root->children();
            (void)m_toolkit->findUserNode(jidOf("c7"));
            (void)m_toolkit->rosterMapSnapshot();
        }
    });
    for (int round = 0; round < 20; ++round) {
        // Each round adds one friend contact, then renames one of the first twenty organisation
        // contacts and gives it a new user id.
        contact(numbered("n", round), {"Friends"});
        // Renames race the searches' reads of the same texts.
        if (const auto node = m_toolkit->findUserNode(jidOf(numbered("c", round)))) {
            node->setShowname("Renamed " + std::to_string(round));
            node->setUserid(numbered("r", round));
        }
        runPinyinJobs();
        m_toolkit->buildOrganisationTree();
    }
    // Must precede the join, or the reader would loop forever. The rounds above contain no ASSERT,
    // whose early return would destroy a thread that is still running and end the program.
    stop = true;
    reader.join();
    // Twenty rounds made twenty friend contacts, and the renames moved nobody, so all fifty
    // organisation contacts remain.
    EXPECT_EQ(m_toolkit->friendContacts().size(), 20u);
    EXPECT_EQ(m_toolkit->orgContacts().size(), 50u);
}

}  // namespace
