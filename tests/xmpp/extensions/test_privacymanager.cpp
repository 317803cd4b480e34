/*
 * Checks the privacy list manager in three directions: requests compared with the exact XML,
 * replies turned into listener calls, and change notices pushed by the server. A request method
 * returns the id it sent, or an empty string when it sent nothing, and the outcome of a reply is
 * reported under that id. The tables hold requests as lambdas, which run one by one in the loops,
 * so ids are handed out in row order and not while the table is built.
 */
#include "tests/xmpp/extensions/extensionfixture.h"

#include "xmpp/extensions/privacymanager.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace xmpp;
using namespace xmpp::test;

namespace {

class RecordingPrivacyListener : public PrivacyListener {
public:
    // The separator stands before a name, so an unnamed list still shows up, as a trailing colon.
    void onListNames(const std::string& def, const std::string& active, const std::list<std::string>& lists) override {
        std::string line = "names:" + def + ":" + active;
        for (const auto& name : lists) line += ":" + name;
        calls.push_back(line);
    }
    // An item becomes |type,action,packets,value with the enums as plain numbers, so values
    // outside the enums can be recorded too.
    void onList(const std::string& name, const PrivacyList& items) override {
        std::string line = "list:" + name;
        for (const auto& item : items)
            line += "|" + std::to_string(item.type()) + "," + std::to_string(item.action()) + "," +
                    std::to_string(item.packetTypes()) + "," + item.value();
        calls.push_back(line);
    }
    void onListChanged(const std::string& name) override { calls.push_back("changed:" + name); }
    void onResult(const std::string& id, PrivacyOutcome outcome) override {
        calls.push_back("result:" + id + ":" + std::to_string(outcome));
    }
    std::vector<std::string> calls;
};

class PrivacyTest : public ExtensionTest {
protected:
    // The listener is declared after the manager and is not yet constructed when the manager is,
    // so it is attached here, once both exist.
    void SetUp() override {
        ExtensionTest::SetUp();
        privacy.setListener(&listener);
    }
    PrivacyManager privacy{&client};
    RecordingPrivacyListener listener;
};

TEST_F(PrivacyTest, RequestsAreWrittenAsGiven) {
    const std::string q = "<query xmlns='jabber:iq:privacy'>";
    struct Case {
        std::function<std::string()> request;
        std::string xml;
    };
    const std::vector<Case> cases = {
        {[&] { return privacy.fetchListNames(); },
         "<iq type='get' id='alice1'><query xmlns='jabber:iq:privacy'/></iq>"},
        {[&] { return privacy.fetchList("work"); },
         "<iq type='get' id='alice2'>" + q + "<list name='work'/></query></iq>"},
        {[&] { return privacy.setActiveList("work"); },
         "<iq type='set' id='alice3'>" + q + "<active name='work'/></query></iq>"},
        {[&] { return privacy.setDefaultList("work"); },
         "<iq type='set' id='alice4'>" + q + "<default name='work'/></query></iq>"},
        {[&] { return privacy.clearActiveList(); }, "<iq type='set' id='alice5'>" + q + "<active/></query></iq>"},
        {[&] { return privacy.clearDefaultList(); }, "<iq type='set' id='alice6'>" + q + "<default/></query></iq>"},
        {[&] { return privacy.deleteList("work"); },
         "<iq type='set' id='alice7'>" + q + "<list name='work'/></query></iq>"},
        {[&] {
             // The third argument is a bit mask: message 1, presence-in 2, presence-out 4, iq 8.
             // So 3 writes message and presence-in, and 12 writes presence-out and iq. Both 0 and
             // PrivacyPacketAll write no child elements. The order attribute comes from the
             // position in the list, starting at 1. The last item has a type and an action without
             // a name, and both attributes are left out, as are the type of PrivacyTypeNone and an
             // empty value.
             return privacy.storeList("work", {PrivacyItem(PrivacyTypeSubscription, PrivacyDeny, 3, "both"),
                                               PrivacyItem(PrivacyTypeJid, PrivacyAllow, PrivacyPacketAll, "bob@x"),
                                               PrivacyItem(PrivacyTypeNone, PrivacyDeny, 0, ""),
                                               PrivacyItem(PrivacyItemType(7), PrivacyAction(5), 12, "v")});
         },
         "<iq type='set' id='alice8'>" + q +
             "<list name='work'><item type='subscription' action='deny' value='both' "
             "order='1'><message/><presence-in/></item>"
             "<item type='jid' action='allow' value='bob@x' order='2'/><item action='deny' order='3'/>"
             "<item value='v' order='4'><presence-out/><iq/></item></list></query></iq>"},
    };
    for (const auto& c : cases) {
        conn->clearSent();
        const std::string id = c.request();
        EXPECT_EQ(sent(), c.xml);
        EXPECT_EQ(id, "alice" + std::to_string(&c - &cases[0] + 1));
    }
    // An empty list is refused before anything is written. The inner check compares the returned
    // id, the outer one the output.
    EXPECT_EQ(written([&] { EXPECT_EQ(privacy.storeList("work", {}), ""); }), "");
    PrivacyManager streamless(nullptr);
    EXPECT_EQ(streamless.fetchListNames(), "");
    EXPECT_EQ(streamless.storeList("x", {PrivacyItem(PrivacyTypeJid, PrivacyDeny, 1, "a")}), "");
}

// An empty result does not say what it answers, so the outcome number has to come from the
// remembered request: 0 for a store, 1 and 2 for setting the active and default list, 3 for a
// deletion, 4 and 5 for clearing them. For errors the condition decides instead: conflict 6,
// item-not-found 7, bad-request 8, forbidden 9.
TEST_F(PrivacyTest, RepliesAreReadByContext) {
    struct Case {
        std::function<std::string()> request;
        std::string reply;
        std::string call;  // "#" stands for the request's id
    };
    const std::string q = "<query xmlns='jabber:iq:privacy'>";
    // In the first row the later default, c, replaces a, and the nameless list is kept as an empty
    // name. In the second, the unknown words JID and block read as 0, iq and message add up to 8 +
    // 1 = 9, and the unknown child adds nothing. Items stay in document order although their order
    // attributes say 3 and 1, and the element name of an item does not matter. A result without a
    // list gives no call.
    const std::vector<Case> cases = {
        {[&] { return privacy.fetchListNames(); },
         "type='result'>" + q +
             "<default name='a'/><active name='b'/><list name='a'/><default name='c'/><list/><x/></query>",
         "names:c:b:a:"},
        {[&] { return privacy.fetchList("l"); },
         "type='result'>" + q +
             "<list name='l'><item type='JID' action='block' value='V' order='3'><iq/><message/><other/></item>"
             "<item type='group' action='deny' order='1'/><anything type='subscription'/></list></query>",
         "list:l|0,0,9,V|2,1,0,|3,0,0,"},
        {[&] { return privacy.fetchList("l"); }, "type='result'>" + q + "</query>", ""},
        {[&] { return privacy.fetchList("l"); }, "type='result'>", ""},
        {[&] { return privacy.setActiveList("l"); }, "type='result'>", "result:#:1"},
        {[&] { return privacy.setDefaultList("l"); }, "type='result'>", "result:#:2"},
        {[&] { return privacy.deleteList("l"); }, "type='result'>", "result:#:3"},
        {[&] { return privacy.clearActiveList(); }, "type='result'>", "result:#:4"},
        {[&] { return privacy.clearDefaultList(); }, "type='result'>", "result:#:5"},
        {[&] { return privacy.storeList("l", {PrivacyItem(PrivacyTypeJid, PrivacyDeny, 1, "a")}); }, "type='result'>",
         "result:#:0"},
        {[&] { return privacy.storeList("l", {PrivacyItem(PrivacyTypeJid, PrivacyDeny, 1, "a")}); },
         "type='error'><error type='cancel'><conflict xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>",
         "result:#:6"},
        {[&] { return privacy.fetchList("x"); },
         "type='error'><error type='cancel'><item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>",
         "result:#:7"},
        {[&] { return privacy.fetchListNames(); },
         "type='error'><error type='modify'><bad-request xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>",
         "result:#:8"},
        {[&] { return privacy.deleteList("l"); },
         "type='error'><error type='auth'><forbidden xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>",
         "result:#:9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        listener.calls.clear();
        const std::string id = c.request();
        receive("<iq id='" + id + "' " + c.reply + "</iq>");
        std::string expected = c.call;
        // The id is known only after the request has run, so it is filled in here. Rows without
        // the mark are compared as they stand.
        if (auto at = expected.find('#'); at != std::string::npos) expected.replace(at, 1, id);
        EXPECT_EQ(listener.calls, expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{expected});
    }
}

TEST_F(PrivacyTest, ChangeNoticesAreTakenOnlyFromTheServerOrTheOwnAccount) {
    struct Case {
        std::string from;  // empty: no "from"
        std::string query;
        bool taken;
    };
    const std::string list = "<query xmlns='jabber:iq:privacy'><list name='work'/></query>";
    // The sender must be absent, the account's bare address or the server's own domain. A full
    // address of the same account is refused, and so is a subdomain of the server. A notice from a
    // valid sender must also name a list.
    const std::vector<Case> cases = {
        {"", list, true},
        {"alice@example.org", list, true},
        {"example.org", list, true},
        {"bob@example.org", list, false},
        {"alice@example.org/other", list, false},
        {"evil.example.org", list, false},
        {"", "<query xmlns='jabber:iq:privacy'><list/></query>", false},
        {"", "<query xmlns='jabber:iq:privacy'/>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from + " " + c.query);
        listener.calls.clear();
        const std::string from = c.from.empty() ? std::string() : " from='" + c.from + "'";
        const std::string answer = exchange("<iq type='set' id='push1'" + from + ">" + c.query + "</iq>");
        if (c.taken) {
            EXPECT_EQ(listener.calls, std::vector<std::string>{"changed:work"});
            EXPECT_EQ(answer, "<iq type='result' id='push1'/>");
        } else {
            EXPECT_TRUE(listener.calls.empty());
            EXPECT_NE(answer.find("service-unavailable"), std::string::npos) << answer;
        }
    }
    // With no listener to tell, even a notice from the server is refused rather than acknowledged.
    privacy.clearListener();
    const std::string answer = exchange("<iq type='set' id='push2'>" + list + "</iq>");
    EXPECT_NE(answer.find("service-unavailable"), std::string::npos) << answer;
}

TEST(PrivacyItem, EqualityComparesEveryFieldAndTheValueByteForByte) {
    // The comparisons below change one field at a time, so a field left out of the operator fails
    // its own line. The value differs just in the case of the B: addresses are not normalised
    // before comparing.
    const PrivacyItem a(PrivacyTypeJid, PrivacyDeny, 1, "Bob@x");
    EXPECT_TRUE(a == PrivacyItem(PrivacyTypeJid, PrivacyDeny, 1, "Bob@x"));
    EXPECT_FALSE(a == PrivacyItem(PrivacyTypeJid, PrivacyDeny, 1, "bob@x"));
    EXPECT_FALSE(a == PrivacyItem(PrivacyTypeGroup, PrivacyDeny, 1, "Bob@x"));
    EXPECT_FALSE(a == PrivacyItem(PrivacyTypeJid, PrivacyAllow, 1, "Bob@x"));
    EXPECT_FALSE(a == PrivacyItem(PrivacyTypeJid, PrivacyDeny, 2, "Bob@x"));
}

}  // namespace
