/*
 * Tests RosterManager against a simulated stream: the roster request and its answer, pushes,
 * presences, subscription stanzas, edits and the cached roster. Stanzas are fed in with receive()
 * and reach the manager through the stream; the effects are read from the listener's recorded
 * events, the stanzas from takeSent(), the login count in client and the manager's items. A roster
 * result must match the id of the open request; it fills the roster and normally finishes the
 * login, so tests that need contacts first call loggedIn() or answer a request(). SD in a text
 * stands for the server's name, which sd() fills in.
 */
#include "tests/xmpp/rostertestutil.h"

#include "xmpp/im/rostermanager.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/tagparse.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace xmpp;
using namespace xmpp::test;

namespace {

// bob carries a name, a mobile, an item order and two groups, one of them without an order. carol
// has no name and no groups, and her ask attribute turns the subscription to into
// SubscriptionToAsk.
const char* const kTwoItems =
    "<query xmlns='jabber:iq:roster' ver='v42'>"
    "<item jid='bob@SD' name='Bob' subscription='both' mobile='123' itemtop='2'>"
    "<group itemtop='3'>Friends</group><group>Work</group></item>"
    "<item jid='carol@SD' subscription='to' ask='subscribe'/>"
    "</query>";

class RosterManagerTest : public ManagerStreamTest {
protected:
    void SetUp() override {
        ManagerStreamTest::SetUp();
        manager = std::make_unique<RosterManager>(&client);
        // false leaves subscription requests unanswered; tests that want answers set the listener
        // again with true.
        manager->setListener(&roster, false);
    }

    void TearDown() override { manager.reset(); }

    // Sends the roster request and returns its id.
    std::string request(const std::string& version = std::string()) {
        manager->requestRoster(version);
        const std::vector<std::string> sent = takeSent();
        // The delimiter fetch goes out in the same batch, so the roster request is picked by the
        // namespace of its query child.
        for (const std::string& chunk : sent) {
            TagParse parsed(chunk);
            if (parsed.tag() && parsed.tag()->hasChildWithAttribute("query", "xmlns", NS_ROSTER))
                return parsed.tag()->attributeValue("id");
        }
        // A function that returns a value cannot use ASSERT_*, so this records the failure and
        // hands back an empty id.
        ADD_FAILURE() << "no roster request sent";
        return std::string();
    }

    // By default the answer has no from, which the manager accepts; a given from lets a test
    // answer as another sender.
    std::string result(const std::string& id, const std::string& query = kTwoItems,
                       const std::string& from = std::string()) {
        std::string xml = "<iq type='result' id='" + id + "'";
        if (!from.empty()) xml += " from='" + from + "'";
        return xml + ">" + query + "</iq>";
    }

    // Logs in with the two-item roster and forgets what that produced.
    void loggedIn() {
        receive(result(request()));
        // A failed ASSERT_* leaves this helper but not the test that called it.
        ASSERT_EQ(client.loginsFinished, 1);
        roster.events.clear();
        conn->clearSent();
    }

    RecordingRosterListener roster;
    std::unique_ptr<RosterManager> manager;
};

TEST_F(RosterManagerTest, RequestFetchesTheDelimiterAndAsksWithTheVersionWhenThereIsOne) {
    for (const std::string version : {"", "v7"}) {
        manager->requestRoster(version);
        const std::vector<std::string> sent = takeSent();
        ASSERT_EQ(sent.size(), 2u) << version;
        TagParse fetch(sent[0]);
        TagParse get(sent[1]);
        ASSERT_NE(fetch.tag(), nullptr);
        ASSERT_NE(get.tag(), nullptr);
        const std::string fetchId = fetch.tag()->attributeValue("id");
        const std::string getId = get.tag()->attributeValue("id");
        EXPECT_EQ(sent[0], "<iq id='" + fetchId +
                               "' type='get'><query xmlns='jabber:iq:private'>"
                               "<roster xmlns='roster:delimiter'/></query></iq>");
        const std::string ver = version.empty() ? "" : " ver='" + version + "'";
        // An empty version leaves the ver attribute out instead of sending it empty.
        EXPECT_EQ(sent[1], "<iq type='get' id='" + getId + "'><query xmlns='jabber:iq:roster'" + ver + "/></iq>");
        EXPECT_NE(fetchId, getId);
    }
}

TEST_F(RosterManagerTest, ResultReplacesTheRosterReportsOnceAndFinishesTheLoginOnce) {
    const std::string id = request();
    const std::string xml = result(id);
    receive(xml);

    // One event for the whole answer, not one per item; 2 is the number of items.
    ASSERT_EQ(roster.events, (std::vector<std::string>{"roster:2"}));
    EXPECT_EQ(roster.snapshots[0].version, "v42");
    // The snapshot holds the whole iq, not just the query, and can later be given back as the
    // cached roster.
    EXPECT_EQ(roster.snapshots[0].xml, canonical(sd(xml)));
    EXPECT_EQ(client.loginsFinished, 1);

    // Looked up with a resource: items are keyed by bare address, so phone does not matter.
    RosterItem* bob = manager->getRosterItem(JID(sd("bob@SD/phone")));
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(bob->name(), "Bob");
    EXPECT_EQ(bob->subscription(), SubscriptionBoth);
    EXPECT_FALSE(bob->changed());
    EXPECT_EQ(bob->groups(), (RosterGroupList{{"Friends", 3}, {"Work", 0}}));
    EXPECT_EQ(bob->attribute("mobile"), "123");
    // The item's own itemtop is a plain attribute; the itemtop of a group becomes that group's
    // order.
    EXPECT_EQ(bob->attribute("itemtop"), "2");
    RosterItem* carol = manager->getRosterItem(JID(sd("carol@SD")));
    ASSERT_NE(carol, nullptr);
    EXPECT_EQ(carol->subscription(), SubscriptionToAsk);
    EXPECT_TRUE(carol->groups().empty());

    // A replay of the answer, and a result that answers nothing, change nothing.
    receive(xml);
    receive(result("other-id", "<query xmlns='jabber:iq:roster'/>"));
    EXPECT_EQ(roster.events.size(), 1u);
    EXPECT_EQ(client.loginsFinished, 1);
    EXPECT_EQ(manager->roster().size(), 2u);

    // The next login asks again and finishes again, replacing every item.
    const std::string second = request("v42");
    receive(result(second,
                   "<query xmlns='jabber:iq:roster'>"
                   "<item jid='dave@SD' subscription='from'/></query>"));
    EXPECT_EQ(client.loginsFinished, 2);
    // This answer has no ver, and the version of the earlier one must not linger.
    EXPECT_EQ(roster.snapshots.back().version, "");
    ASSERT_EQ(manager->roster().size(), 1u);
    // bob and carol are gone since a result replaces the roster, unlike a push.
    EXPECT_EQ(manager->roster().begin()->first, sd("dave@SD"));
}

TEST_F(RosterManagerTest, ResultFromAContactDoesNotCount) {
    const std::string id = request();
    // The id is right and so is the content; the sender alone makes this answer invalid.
    receive(result(id, kTwoItems, "mallory@SD"));
    EXPECT_TRUE(roster.events.empty());
    EXPECT_EQ(client.loginsFinished, 0);
    EXPECT_TRUE(manager->roster().empty());
}

TEST_F(RosterManagerTest, EmptyResultWithoutQueryStillFinishesTheLogin) {
    // A server whose roster did not change since the version answers with an
    // empty result; the login must not hang on it.
    const std::string id = request("v42");
    receive("<iq type='result' id='" + id + "'/>");
    EXPECT_EQ(roster.events, (std::vector<std::string>{"roster:0"}));
    EXPECT_EQ(roster.snapshots[0].version, "");
    EXPECT_EQ(client.loginsFinished, 1);
}

TEST_F(RosterManagerTest, SkipLoginFinishAppliesOneResultWithoutFinishing) {
    manager->setSkipLoginFinish(true);
    receive(result(request()));
    EXPECT_EQ(roster.events, (std::vector<std::string>{"roster:2"}));
    EXPECT_EQ(client.loginsFinished, 0);
    // The flag is spent by the first result, so the second one finishes the login as usual.
    receive(result(request()));
    EXPECT_EQ(client.loginsFinished, 1);
}

TEST_F(RosterManagerTest, ErrorReplyIsReportedAndLeavesTheLoginUnfinished) {
    // An error may or may not repeat the request's query, so the match must rest on the id.
    for (const bool echoQuery : {true, false}) {
        roster.events.clear();
        const std::string id = request();
        const std::string query = echoQuery ? "<query xmlns='jabber:iq:roster'/>" : "";
        receive("<iq type='error' id='" + id + "'>" + query +
                "<error type='cancel'><service-unavailable "
                "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
        EXPECT_EQ(roster.events, (std::vector<std::string>{"error:" + id})) << echoQuery;
        EXPECT_EQ(client.loginsFinished, 0);
        // The request is over: a late result for it does nothing.
        receive(result(id));
        EXPECT_EQ(client.loginsFinished, 0);
        EXPECT_TRUE(manager->roster().empty());
    }
    // An error that answers no roster request of ours is not reported.
    roster.events.clear();
    receive("<iq type='error' id='x1'><query xmlns='jabber:iq:roster'/><error type='cancel'/></iq>");
    EXPECT_TRUE(roster.events.empty());
}

TEST_F(RosterManagerTest, GroupOrderNumbersAndWhichChildrenCountAsGroups) {
    struct Case {
        const char* children;
        RosterGroupList groups;
    };
    // The orders show the number parsing: leading blanks and a sign are accepted, and reading
    // stops at the first character that is no digit, so '  -12abc' gives -12. Text without digits
    // gives 0, and numbers out of range stop at INT32_MAX or INT32_MIN. A child of another name
    // counts as a group if it has an itemtop, as other does with 5, while note without one does
    // not.
    const Case cases[] = {
        {"<group itemtop='3'>A</group><group>B</group>", {{"A", 3}, {"B", 0}}},
        {"<note>x</note>", {}},
        {"<group itemtop='1'>A</group><other itemtop='5'>x</other>", {{"A", 1}, {"x", 5}}},
        {"<group itemtop='  -12abc'>A</group>", {{"A", -12}}},
        {"<group itemtop='+7'>A</group>", {{"A", 7}}},
        {"<group itemtop='top'>A</group>", {{"A", 0}}},
        {"<group itemtop='99999999999999999999'>A</group>", {{"A", INT32_MAX}}},
        {"<group itemtop='-99999999999999999999'>A</group>", {{"A", INT32_MIN}}},
    };
    for (const Case& c : cases) {
        // A fresh manager for each row, so that an item from an earlier row cannot hide a failed
        // parse.
        RosterManager standalone(nullptr);
        TagParse parsed(sd(std::string("<iq><query xmlns='jabber:iq:roster'><item jid='bob@SD'>") + c.children +
                           "</item></query></iq>"));
        standalone.parseItems(parsed.tag(), false);
        RosterItem* bob = standalone.getRosterItem(JID(sd("bob@SD")));
        ASSERT_NE(bob, nullptr) << c.children;
        EXPECT_EQ(bob->groups(), c.groups) << c.children;
    }
}

TEST_F(RosterManagerTest, PushesAddUpdateAndRemoveItemsAndAreAnswered) {
    loggedIn();
    // Marks bob as edited locally, so that the end of the test can show that a push clears the
    // mark.
    manager->getRosterItem(JID(sd("bob@SD")))->setName("Bobby");
    ASSERT_TRUE(manager->getRosterItem(JID(sd("bob@SD")))->changed());

    struct Push {
        const char* item;
        std::vector<std::string> events;
    };
    // bob and carol exist already, erin and nobody do not, which decides between added, updated,
    // removed and no event. An item without an address is skipped.
    const Push pushes[] = {
        {"<item jid='erin@SD' name='Erin' subscription='none'><group>G</group></item>", {"added:erin@SD"}},
        {"<item jid='bob@SD' name='Robert' subscription='from'/>", {"updated:bob@SD"}},
        {"<item jid='carol@SD' subscription='remove'/>", {"removed:carol@SD"}},
        {"<item jid='nobody@SD' subscription='remove'/>", {}},
        {"<item name='no address'/>", {}},
    };
    int n = 0;
    for (const Push& push : pushes) {
        roster.events.clear();
        const std::string id = "push" + std::to_string(++n);
        receive("<iq type='set' id='" + id + "'><query xmlns='jabber:iq:roster'>" + push.item + "</query></iq>");
        EXPECT_EQ(roster.events, sd(push.events)) << push.item;
        // Even a push that changes nothing is acknowledged with an empty result that carries its
        // id.
        EXPECT_EQ(takeSent(), (std::vector<std::string>{"<iq id='" + id + "' type='result'/>"})) << push.item;
    }
    ASSERT_EQ(manager->roster().size(), 2u);
    RosterItem* bob = manager->getRosterItem(JID(sd("bob@SD")));
    EXPECT_EQ(bob->name(), "Robert");
    EXPECT_EQ(bob->subscription(), SubscriptionFrom);
    // The push had no group children, so the earlier Friends and Work are gone: an update replaces
    // the groups, it does not merge them.
    EXPECT_TRUE(bob->groups().empty());
    EXPECT_FALSE(bob->changed());
    EXPECT_EQ(manager->getRosterItem(JID(sd("erin@SD")))->groups(), (RosterGroupList{{"G", 0}}));
    EXPECT_EQ(manager->getRosterItem(JID(sd("carol@SD"))), nullptr);
}

TEST_F(RosterManagerTest, AnItemsTextAndElementFollowItsLastItemAndPresence) {
    loggedIn();
    // This pointer is used across the presence and the push below, so both must update the item in
    // place.
    RosterItem* bob = manager->getRosterItem(JID(sd("bob@SD")));
    ASSERT_NE(bob, nullptr);
    const std::string fromResult =
        sd("<item jid='bob@SD' name='Bob' subscription='both' mobile='123' itemtop='2'>"
           "<group itemtop='3'>Friends</group><group>Work</group></item>");
    EXPECT_EQ(bob->itemXml(), fromResult);
    EXPECT_EQ(bob->element()->toXml(), fromResult);

    receive("<presence from='bob@SD/phone'><show>away</show><priority>5</priority></presence>");
    EXPECT_EQ(bob->element()->toXml(),
              sd("<presence from='bob@SD/phone'><show>away</show><priority>5</priority></presence>"));
    EXPECT_EQ(bob->itemXml(), fromResult);

    receive(
        "<iq type='set' id='p1'><query xmlns='jabber:iq:roster'>"
        "<item jid='bob@SD' name='Bob' subscription='from' mobile='456'/></query></iq>");
    const std::string fromPush = sd("<item jid='bob@SD' name='Bob' subscription='from' mobile='456'/>");
    EXPECT_EQ(bob->itemXml(), fromPush);
    EXPECT_EQ(bob->element()->toXml(), fromPush);

    // The account's own presences leave its item without an element.
    receive("<presence from='alice@SD/laptop'/>");
    EXPECT_EQ(manager->ownItem()->element(), nullptr);
}

TEST_F(RosterManagerTest, PushesCountOnlyFromTheServerOrTheOwnBareJid) {
    loggedIn();
    struct Case {
        const char* from;
        bool accepted;
    };
    // The accepted senders are no from at all, the own bare address and the server. The account's
    // other resource is refused like a contact, and SD.evil and evil.SD catch a comparison that
    // looks at just the start or the end of the name.
    const Case cases[] = {
        {"", true},
        {"alice@SD", true},
        {"SD", true},
        {"mallory@SD", false},
        {"mallory@SD/x", false},
        {"alice@SD/other", false},
        {"SD.evil", false},
        {"evil.SD", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string id = "p";
        id += std::to_string(++n);
        // A new address for each row, so an item added by an earlier row cannot pass for this
        // one's.
        const std::string jid = sd("new" + std::to_string(n) + "@SD");
        roster.events.clear();
        std::string xml = "<iq type='set' id='" + id + "'";
        if (*c.from) xml += std::string(" from='") + c.from + "'";
        // Each push adds one item and removes bob, so a refused one must fail to do either.
        receive(xml + "><query xmlns='jabber:iq:roster'><item jid='" + jid +
                "' subscription='both'/><item jid='bob@SD' subscription='remove'/>"
                "</query></iq>");
        const std::vector<std::string> sent = takeSent();
        ASSERT_EQ(sent.size(), 1u) << c.from;
        if (c.accepted) {
            EXPECT_EQ(sent[0], "<iq id='" + id + "' type='result'/>") << c.from;
            EXPECT_NE(manager->getRosterItem(JID(jid)), nullptr) << c.from;
            // Restore bob for the next case.
            receive("<iq type='set' id='r" + id +
                    "'><query xmlns='jabber:iq:roster'>"
                    "<item jid='bob@SD' subscription='both'/></query></iq>");
            // Drops the answer to the restoring push, so the next row again sees exactly one
            // stanza.
            conn->clearSent();
        } else {
            EXPECT_TRUE(roster.events.empty()) << c.from;
            EXPECT_EQ(manager->getRosterItem(JID(jid)), nullptr) << c.from;
            EXPECT_NE(manager->getRosterItem(JID(sd("bob@SD"))), nullptr) << c.from;
            // The stream refuses the request it did not handle, as for any other.
            EXPECT_NE(sent[0].find("type='error'"), std::string::npos) << sent[0];
            EXPECT_EQ(sent[0].find("type='result'"), std::string::npos) << sent[0];
        }
    }
    EXPECT_EQ(client.loginsFinished, 1);
}

TEST_F(RosterManagerTest, ContactPresenceUpdatesResourcesAndCarriesPriorityAndVersionTexts) {
    loggedIn();
    receive(
        "<presence from='bob@SD/phone'><show>away</show><status>out</status>"
        "<priority>5</priority><version>3.1.0</version>"
        "<x xmlns='jabber:x:signature'>sig</x></presence>");
    ASSERT_EQ(roster.presences.size(), 1u);
    // p refers into the recorded list, so it is read just until the next presence adds an entry.
    const auto& p = roster.presences[0];
    EXPECT_EQ(p.jid, sd("bob@SD"));
    EXPECT_EQ(p.resource, "phone");
    EXPECT_EQ(p.show, PresenceAway);
    EXPECT_EQ(p.status, "out");
    // The listener gets the priority as the text received, while the resource below keeps it as
    // the number 5.
    EXPECT_EQ(p.priority, "5");
    EXPECT_EQ(p.version, "3.1.0");

    RosterItem* bob = manager->getRosterItem(JID(sd("bob@SD")));
    ASSERT_NE(bob->resource("phone"), nullptr);
    EXPECT_EQ(bob->resource("phone")->priority(), 5);
    EXPECT_EQ(bob->resource("phone")->status(), "out");
    EXPECT_EQ(p.signature, "sig");
    // The presence leaves the item's own attributes as the roster sent them.
    EXPECT_EQ(bob->attribute("mobile"), "123");

    // Without the children the texts are empty; unavailable removes the
    // resource and is still reported.
    receive("<presence from='bob@SD/phone' type='unavailable'/>");
    ASSERT_EQ(roster.presences.size(), 2u);
    EXPECT_EQ(roster.presences[1].show, PresenceUnavailable);
    EXPECT_EQ(roster.presences[1].priority, "");
    EXPECT_EQ(roster.presences[1].version, "");
    EXPECT_FALSE(bob->online());

    roster.events.clear();
    // An error presence is ignored: it gives no event and must not bring the resource back.
    receive("<presence from='bob@SD/phone' type='error'/>");
    receive("<presence from='alice@SD/laptop'/>");
    receive("<presence from='zed@SD/x'/>");
    // alice is the account itself and zed is not in the roster, which gives two different
    // callbacks.
    EXPECT_EQ(roster.events, sd(std::vector<std::string>{"own:alice@SD/laptop", "stranger:zed@SD/x"}));
    EXPECT_TRUE(manager->ownItem()->online());
    EXPECT_FALSE(bob->online());
}

TEST_F(RosterManagerTest, ContactPresenceSignatureIsTheTextOfTheSignatureExtensionOnly) {
    loggedIn();
    // The namespace selects the extension, not the element name x alone: with two x children the
    // second one is found. A missing signature and an empty one both arrive as an empty text.
    const struct {
        const char* name;
        const char* children;
        const char* signature;
    } cases[] = {
        {"a signature", "<x xmlns='jabber:x:signature'>on leave</x>", "on leave"},
        {"an empty one", "<x xmlns='jabber:x:signature'/>", ""},
        {"another namespace", "<x xmlns='jabber:x:delay'>x</x>", ""},
        {"after another x", "<x xmlns='jabber:x:delay'>x</x><x xmlns='jabber:x:signature'>back</x>", "back"},
        {"none", "<status>away</status>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        roster.presences.clear();
        receive(std::string("<presence from='bob@SD/phone'>") + c.children + "</presence>");
        ASSERT_EQ(roster.presences.size(), 1u);
        EXPECT_EQ(roster.presences[0].signature, c.signature);
    }
}

TEST_F(RosterManagerTest, SubscriptionRequestsAreAnsweredOnlyWhenAsked) {
    // With the flag false from SetUp() the request reaches the listener but nothing is sent.
    receive("<presence from='bob@SD/x' type='subscribe'><status>hi</status></presence>");
    EXPECT_EQ(roster.events, sd(std::vector<std::string>{"subscribe:bob@SD/x:hi"}));
    EXPECT_TRUE(takeSent().empty());

    manager->setListener(&roster, true);
    receive("<presence from='bob@SD/x' type='subscribe'/>");
    EXPECT_EQ(takeSent(), sd(std::vector<std::string>{"<presence type='subscribed' to='bob@SD'/>"}));
    // acceptSubscriptions is the listener's verdict, which decides between subscribed and
    // unsubscribed. Both answers go to the bare address.
    roster.acceptSubscriptions = false;
    receive("<presence from='bob@SD/x' type='subscribe'/>");
    EXPECT_EQ(takeSent(), sd(std::vector<std::string>{"<presence type='unsubscribed' to='bob@SD'/>"}));
}

TEST_F(RosterManagerTest, UnsubscribeIsAlwaysConfirmedAndRemovesTheContactWhenAsked) {
    receive("<presence from='bob@SD/x' type='unsubscribe'/>");
    EXPECT_EQ(takeSent(), sd(std::vector<std::string>{"<presence type='unsubscribed' to='bob@SD'/>"}));

    manager->setListener(&roster, true);
    // With the flag true the confirmation is followed by a roster set that removes the contact;
    // the order of the two is checked.
    receive("<presence from='bob@SD/x' type='unsubscribe'/>");
    const std::vector<std::string> sent = takeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], sd("<presence type='unsubscribed' to='bob@SD'/>"));
    // The id is generated, so it is read from the stanza before the full text is compared.
    TagParse remove(sent[1]);
    ASSERT_NE(remove.tag(), nullptr);
    EXPECT_EQ(sent[1], sd("<iq type='set' id='" + remove.tag()->attributeValue("id") +
                          "'><query xmlns='jabber:iq:roster'><item jid='bob@SD' "
                          "subscription='remove'/></query></iq>"));

    roster.events.clear();
    receive("<presence from='bob@SD/x' type='subscribed'/>");
    receive("<presence from='bob@SD/x' type='unsubscribed'/>");
    EXPECT_EQ(roster.events, sd(std::vector<std::string>{"subscribed:bob@SD/x", "unsubscribed:bob@SD/x"}));

    // Without a listener subscription stanzas have no effect at all.
    manager->removeListener();
    roster.events.clear();
    receive("<presence from='bob@SD/x' type='unsubscribe'/>");
    receive("<presence from='bob@SD/x' type='subscribe'/>");
    EXPECT_TRUE(takeSent().empty());
    EXPECT_TRUE(roster.events.empty());
}

TEST_F(RosterManagerTest, EditingRequestsOnTheWire) {
    loggedIn();
    // The orders 4 and 0 stay local: the item sent by add() has plain group children without an
    // itemtop.
    const RosterGroupList groups{{"Friends", 4}, {"Work", 0}};
    struct Case {
        const char* what;
        std::function<void()> call;
        std::vector<std::string> expected;  // "ID" stands for the generated id
    };
    // The rows run in order on the same logged-in manager, and the calls are lambdas so that each
    // is made inside the loop, just before its stanzas are taken. An empty JID sends nothing.
    // subscribe() sends a roster set and then the presence, whereas requestSubscription() sends
    // the presence alone.
    const std::vector<Case> cases = {
        {"add",
         [&] { manager->add(JID(sd("erin@SD/r")), "Erin", groups); },
         {"<iq type='set' id='ID'><query xmlns='jabber:iq:roster'><item jid='erin@SD' "
          "name='Erin'><group>Friends</group><group>Work</group></item></query></iq>"}},
        {"add without server", [&] { manager->add(JID(), "x", groups); }, {}},
        {"subscribe",
         [&] { manager->subscribe(JID(sd("erin@SD")), "", {}, "please"); },
         {"<iq type='set' id='ID'><query xmlns='jabber:iq:roster'>"
          "<item jid='erin@SD'/></query></iq>",
          "<presence type='subscribe' to='erin@SD' from='alice@SD'>"
          "<status>please</status></presence>"}},
        {"request",
         [&] { manager->requestSubscription(JID(sd("erin@SD/r")), ""); },
         {"<presence type='subscribe' to='erin@SD' from='alice@SD'/>"}},
        {"unsubscribe",
         [&] { manager->unsubscribe(JID(sd("erin@SD")), "bye"); },
         {"<presence type='unsubscribe' to='erin@SD'><status>bye</status></presence>"}},
        {"cancel",
         [&] { manager->cancelSubscription(JID(sd("erin@SD")), ""); },
         {"<presence type='unsubscribed' to='erin@SD'/>"}},
        {"ack",
         [&] { manager->ackSubscription(JID(sd("erin@SD")), true); },
         {"<presence type='subscribed' to='erin@SD'/>"}},
        {"synchronize",
         [&] {
             RosterItem* bob = manager->getRosterItem(JID(sd("bob@SD")));
             // This marks bob as changed while carol stays unchanged, so synchronize() sends bob's
             // item alone.
             bob->setGroups({{"Family", 9}});
             manager->synchronize();
         },
         {"<iq type='set' id='ID'><query xmlns='jabber:iq:roster'><item jid='bob@SD' "
          "name='Bob'><group>Family</group></item></query></iq>"}},
        {"delimiter",
         [&] { manager->setDelimiter("|"); },
         {"<iq id='ID' type='set'><query xmlns='jabber:iq:private'>"
          "<roster xmlns='roster:delimiter'>|</roster></query></iq>"}},
    };
    for (const Case& c : cases) {
        c.call();
        std::vector<std::string> sent = takeSent();
        for (std::string& chunk : sent) {
            TagParse parsed(chunk);
            const std::string id = parsed.tag() ? parsed.tag()->attributeValue("id") : "";
            // Generated ids cannot be written into the table, so the id is replaced by ID;
            // presences have none and stay as they are.
            if (!id.empty()) chunk.replace(chunk.find(id), id.size(), "ID");
        }
        EXPECT_EQ(sent, sd(c.expected)) << c.what;
    }
    // No answer to the store was received, so setDelimiter() takes effect locally at once.
    EXPECT_EQ(manager->delimiter(), "|");
}

TEST_F(RosterManagerTest, DelimiterComesFromTheFetchAnswer) {
    manager->requestRoster("");
    TagParse fetch(takeSent().at(0));
    const std::string id = fetch.tag()->attributeValue("id");
    receive("<iq type='result' id='" + id +
            "'><query xmlns='jabber:iq:private'>"
            "<roster xmlns='roster:delimiter'>::</roster></query></iq>");
    EXPECT_EQ(manager->delimiter(), "::");
}

TEST_F(RosterManagerTest, StoredRosterIsReadBackAndMerged) {
    receive(result(request()));
    roster.cached = roster.snapshots.at(0);

    // A fresh manager of the next session starts from the stored document.
    manager.reset();
    // Without the reset above, the new manager would be built while the old one still exists, as
    // the assignment deletes the old one last.
    manager = std::make_unique<RosterManager>(&client);
    manager->setListener(&roster, false);
    roster.events.clear();
    manager->add(JID(sd("x@SD")), "", {});  // the stream keeps working
    conn->clearSent();

    manager->loadCachedRoster(true);
    // First the stored text is fetched from the listener, then the roster is reported; with false,
    // further down, the report is left out.
    EXPECT_EQ(roster.events, (std::vector<std::string>{"cached", "roster:2"}));
    // The round trip is exact: version and text come out as they were stored.
    EXPECT_EQ(roster.snapshots.back(), roster.cached);
    RosterItem* bob = manager->getRosterItem(JID(sd("bob@SD")));
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(bob->groups(), (RosterGroupList{{"Friends", 3}, {"Work", 0}}));
    EXPECT_EQ(bob->name(), "Bob");

    // Reading again merges into the current items.
    manager->loadCachedRoster(false);
    EXPECT_EQ(manager->roster().size(), 2u);
    EXPECT_EQ(roster.events.back(), "cached");

    // Texts that give no items leave the roster as it is and do not fail.
    for (const std::string broken :
         {"", "garbage", "<iq><query", "<iq/>", "<<>>", "<iq><query xmlns='jabber:iq:roster'><item jid='z@SD'/>"}) {
        roster.cached = {"v", broken};
        manager->loadCachedRoster(false);
    }
    // bob must outlast each of the broken texts, even the last one, which breaks off after a
    // complete item.
    EXPECT_NE(manager->getRosterItem(JID(sd("bob@SD"))), nullptr);
    EXPECT_TRUE(takeSent().empty());
}

TEST_F(RosterManagerTest, WithoutListenerTheRosterIsStillKept) {
    manager->removeListener();
    const std::string id = request();
    receive(result(id));
    EXPECT_EQ(client.loginsFinished, 1);
    EXPECT_EQ(manager->roster().size(), 2u);
    receive("<presence from='bob@SD/a'/>");
    // The item tracks presences itself, so online() works with nobody listening.
    EXPECT_TRUE(manager->getRosterItem(JID(sd("bob@SD")))->online());
    manager->loadCachedRoster(true);  // nothing to read from
    EXPECT_TRUE(roster.events.empty());
}

TEST_F(RosterManagerTest, DestroyedManagerIsNoLongerCalled) {
    // The request is left open on purpose: its answer would finish the login if the manager were
    // still registered.
    const std::string id = request();
    manager.reset();
    receive(result(id));
    receive("<presence from='bob@SD/a'/>");
    receive("<presence from='bob@SD/a' type='subscribe'/>");
    EXPECT_EQ(client.loginsFinished, 0);
    EXPECT_TRUE(roster.events.empty());
}

TEST(RosterManagerStandalone, WithoutStreamNothingIsSentAndItemsStillParse) {
    RosterManager manager(nullptr);
    // ownItem() can be null, so callers that may lack a stream have to check it.
    EXPECT_EQ(manager.ownItem(), nullptr);
    manager.requestRoster("v1");
    manager.add(JID(sd("bob@SD")), "Bob", {});
    manager.setDelimiter("x");
    manager.parseItems(nullptr, false);
    TagParse parsed(sd(std::string("<iq>") + kTwoItems + "</iq>"));
    manager.parseItems(parsed.tag(), false);
    EXPECT_EQ(manager.roster().size(), 2u);

    // With delete items off the items stay with whoever copied them.
    Roster copy = manager.roster();
    // The copy holds the same item pointers as the manager. With deletion on, clearRoster() would
    // free them and leave copy dangling, so the switch must come first.
    manager.setDeleteItems(false);
    manager.clearRoster();
    EXPECT_TRUE(manager.roster().empty());
    manager.setRoster(copy);
    ASSERT_NE(copy.at(sd("carol@SD")), nullptr);
    // Same pointer, so setRoster() took over the items and did not clone them.
    EXPECT_EQ(manager.getRosterItem(JID(sd("carol@SD"))), copy.at(sd("carol@SD")));
}

}  // namespace
