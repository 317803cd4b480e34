/*
 * Checks the offline message extension: which address and node each request uses, and how each
 * reply is turned into a listener call. Replies carry little that tells them apart, so an empty
 * result means 'unsupported', 'fetched' or 'removed' depending on the request it answers. Each
 * request takes one id from the stream's counter, and the scripted replies rely on that.
 */
#include "tests/xmpp/extensions/extensionfixture.h"

#include "xmpp/extensions/flexibleoffline.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace xmpp;
using namespace xmpp::test;

namespace {

// Turns each callback into a line of text; the outcome is kept as its enum number.
class RecordingOfflineListener : public FlexibleOfflineListener {
public:
    void onSupport(bool supported) override { calls.push_back(std::string("support:") + (supported ? "1" : "0")); }
    void onMessageCount(int count) override { calls.push_back("count:" + std::to_string(count)); }
    // Written in the map's order, sorted by node and not by arrival.
    void onHeaders(const std::map<std::string, std::string>& headers) override {
        std::string line = "headers";
        for (const auto& [node, name] : headers) line += "|" + node + "=" + name;
        calls.push_back(line);
    }
    void onResult(OfflineRequestOutcome outcome) override { calls.push_back("result:" + std::to_string(outcome)); }
    std::vector<std::string> calls;
};

// The extension is held by pointer so that a test can destroy it before the replies come in.
class FlexibleOfflineTest : public ExtensionTest {
protected:
    // The listener is set once for all requests here, not passed with each one.
    void SetUp() override {
        ExtensionTest::SetUp();
        offline = std::make_unique<FlexibleOffline>(&client);
        offline->setListener(&listener);
    }
    std::unique_ptr<FlexibleOffline> offline;
    RecordingOfflineListener listener;
};

// Support is a question to the server, so it goes to the domain without a node. The count and the
// headers belong to the account and go to its bare JID with the offline node.
TEST_F(FlexibleOfflineTest, SupportGoesToTheDomainCountAndHeadersToTheOwnAccount) {
    EXPECT_EQ(written([&] { offline->checkSupport(); }),
              "<iq id='alice1' to='example.org' from='alice@example.org/desk' type='get'>"
              "<query xmlns='http://jabber.org/protocol/disco#info'/></iq>");
    EXPECT_EQ(written([&] { offline->requestMessageCount(); }),
              "<iq id='alice2' to='alice@example.org' from='alice@example.org/desk' type='get'>"
              "<query xmlns='http://jabber.org/protocol/disco#info' node='http://jabber.org/protocol/offline'/></iq>");
    EXPECT_EQ(written([&] { offline->requestHeaders(); }),
              "<iq id='alice3' to='alice@example.org' from='alice@example.org/desk' type='get'>"
              "<query xmlns='http://jabber.org/protocol/disco#items' node='http://jabber.org/protocol/offline'/></iq>");
}

TEST_F(FlexibleOfflineTest, FetchAndRemovalAreWrittenAsGiven) {
    const std::string o = "<offline xmlns='http://jabber.org/protocol/offline'>";
    // An empty list means all messages and is written as fetch, not as an offline element without
    // items.
    EXPECT_EQ(written([&] { offline->fetchMessages({}); }),
              "<iq type='get' id='alice1'>" + o + "<fetch/></offline></iq>");
    EXPECT_EQ(
        written([&] {
            // An empty node still produces an item, just without the attribute, so the number of
            // items equals the number of entries.
            offline->fetchMessages({"n1", ""});
        }),
        "<iq type='get' id='alice2'>" + o + "<item action='view' node='n1'/><item action='view'/></offline></iq>");
    // For a removal the empty list becomes purge, which clears everything: a caller with nothing
    // to remove must not make this call.
    EXPECT_EQ(written([&] { offline->removeMessages({}); }),
              "<iq type='set' id='alice3'>" + o + "<purge/></offline></iq>");
    EXPECT_EQ(written([&] { offline->removeMessages({"n2"}); }),
              "<iq type='set' id='alice4'>" + o + "<item action='remove' node='n2'/></offline></iq>");
}

TEST_F(FlexibleOfflineTest, RepliesAreReadByContext) {
    // Pairs a request with the rest of its reply's start tag and content, and with the expected
    // line; an empty line means no call.
    struct Case {
        int request;  // 0 support, 1 count, 2 headers, 3 fetch, 4 removal
        std::string reply;
        std::string call;
    };
    const std::string info =
        "<query xmlns='http://jabber.org/protocol/disco#info' node='http://jabber.org/protocol/offline'>";
    const std::string items =
        "<query xmlns='http://jabber.org/protocol/disco#items' node='http://jabber.org/protocol/offline'>";
    // Left open on purpose: each row adds the value and the closing tags.
    const std::string count = "<x xmlns='jabber:x:data' type='result'><field var='number_of_messages'><value>";
    const std::string err = " xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>";
    // A count that is no number reads as 0, one too large is capped at 2147483647, and a missing
    // field or form gives -1. For headers the last duplicate wins, and an item without attributes
    // becomes an empty key that sorts first. Headers from another node and header errors cause no
    // call. Outcomes are 0 for a removal, 1 for a fetch, 2 for forbidden, 3 for item-not-found and
    // 4 for service-unavailable.
    const std::vector<Case> cases = {
        {0,
         "type='result'><query xmlns='http://jabber.org/protocol/disco#info'><feature "
         "var='http://jabber.org/protocol/offline'/></query>",
         "support:1"},
        {0, "type='result'><query xmlns='http://jabber.org/protocol/disco#info'><feature var='x'/></query>",
         "support:0"},
        {0, "type='result'>", "support:0"},
        {1, "type='result'>" + info + count + "12</value></field></x></query>", "count:12"},
        {1, "type='result'>" + info + count + "abc</value></field></x></query>", "count:0"},
        {1, "type='result'>" + info + count + "99999999999</value></field></x></query>", "count:2147483647"},
        {1, "type='result'>" + info + "<x xmlns='jabber:x:data' type='result'><field var='other'/></x></query>",
         "count:-1"},
        {1, "type='result'>" + info + "</query>", "count:-1"},
        {2, "type='result'>" + items + "<item node='a' name='x'/><item node='a' name='y'/><item/></query>",
         "headers|=|a=y"},
        {2, "type='result'><query xmlns='http://jabber.org/protocol/disco#items' node='other'><item node='a'/></query>",
         ""},
        {2, "type='error'><error type='cancel'><item-not-found" + err, ""},
        {3, "type='result'>", "result:1"},
        {4, "type='result'>", "result:0"},
        {4, "type='error'><error type='cancel'><item-not-found" + err, "result:3"},
        {3, "type='error'><error type='auth'><forbidden" + err, "result:2"},
        {4, "type='error'><error type='cancel'><service-unavailable" + err, "result:4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        listener.calls.clear();
        switch (c.request) {
        case 0: offline->checkSupport(); break;
        case 1: offline->requestMessageCount(); break;
        case 2: offline->requestHeaders(); break;
        case 3: offline->fetchMessages({}); break;
        default: offline->removeMessages({}); break;
        }
        // One request per row, so the first row is alice1. This needs c to refer to the vector's
        // own element.
        const std::string id = "alice" + std::to_string(&c - &cases[0] + 1);
        // The sender is the account in each row, even for support requests that went to the
        // domain; those replies are delivered all the same.
        receive("<iq from='alice@example.org' id='" + id + "' " + c.reply + "</iq>");
        EXPECT_EQ(listener.calls, c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call});
    }
}

// Covers a disco result, a disco error and a plain result, with one pending request for each.
TEST_F(FlexibleOfflineTest, RepliesAfterDestructionReachNothing) {
    offline->checkSupport();
    offline->requestMessageCount();
    offline->fetchMessages({});
    // The stream still holds three unanswered requests at this point, while the listener stays
    // alive to record a stray call.
    offline.reset();
    receive(
        "<iq from='example.org' id='alice1' type='result'><query xmlns='http://jabber.org/protocol/disco#info'/></iq>"
        "<iq from='alice@example.org' id='alice2' type='error'><error type='cancel'/></iq>"
        "<iq id='alice3' type='result'/>");
    EXPECT_TRUE(listener.calls.empty());
}

}  // namespace
