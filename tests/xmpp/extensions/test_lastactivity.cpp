/*
 * Checks the last-activity extension from both sides: the XML it writes and the listener calls it
 * makes. As responder it is driven by exchange(), which delivers a query and returns the answer.
 * As requester it is driven by written(), which captures what a call sends, and then by receive()
 * with a reply. Replies are matched to requests by id, so the tests predict the ids, which run
 * alice1, alice2 and so on within a test.
 */
#include "tests/xmpp/extensions/extensionfixture.h"

#include "xmpp/extensions/lastactivity.h"
#include "xmpp/stream/disco.h"
#include "xmpp/xml/namespaces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace xmpp;
using namespace xmpp::test;

namespace {

class RecordingLastActivityListener : public LastActivityListener {
public:
    void onIdleTime(const JID& from, int seconds) override {
        calls.push_back("idle:" + from.full() + ":" + std::to_string(seconds));
    }
    void onError(const JID& from, int error) override {
        calls.push_back("error:" + from.full() + ":" + std::to_string(error));
    }
    std::vector<std::string> calls;
};

class LastActivityTest : public ExtensionTest {
protected:
    RecordingLastActivityListener listener;
};

TEST_F(LastActivityTest, AnswersGetsWithSecondsAndRefusesSets) {
    LastActivity last(&client);
    const auto& features = client.disco()->features();
    EXPECT_NE(std::find(features.begin(), features.end(), NS_LAST), features.end());
    EXPECT_EQ(exchange("<iq from='bob@example.org/phone' id='q1' type='get'><query xmlns='jabber:iq:last'/></iq>"),
              "<iq type='result' id='q1' to='bob@example.org/phone'><query seconds='0' xmlns='jabber:iq:last'/></iq>");
    EXPECT_EQ(exchange("<iq from='bob@example.org/phone' id='q2' type='set'><query xmlns='jabber:iq:last'/></iq>"),
              "<iq id='q2' to='bob@example.org/phone' type='error'><error type='cancel'>"
              "<feature-not-implemented xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
}

TEST_F(LastActivityTest, AfterDestructionTheStreamRefusesQueries) {
    { LastActivity last(&client); }
    // The feature stays announced: the responder cannot withdraw one.
    const auto& features = client.disco()->features();
    EXPECT_NE(std::find(features.begin(), features.end(), NS_LAST), features.end());
    const std::string answer =
        exchange("<iq from='bob@example.org/phone' id='q1' type='get'><query xmlns='jabber:iq:last'/></iq>");
    EXPECT_NE(answer.find("service-unavailable"), std::string::npos) << answer;
}

TEST_F(LastActivityTest, RequestIsWrittenAndRepliesAreRead) {
    LastActivity last(&client);
    last.setListener(&listener);
    struct Case {
        std::string reply;
        std::string call;
    };
    const std::string f = "bob@example.org/phone";
    // An unreadable number still counts as an answer and gives 0, while a missing seconds
    // attribute or a missing query gives no call at all. The 19 is the numeric value of the
    // service-unavailable condition.
    const std::vector<Case> cases = {
        {"type='result'><query xmlns='jabber:iq:last' seconds='42'/>", "idle:" + f + ":42"},
        {"type='result'><query xmlns='jabber:iq:last' seconds='abc'/>", "idle:" + f + ":0"},
        // Beyond 32 bits the number saturates instead of wrapping.
        {"type='result'><query xmlns='jabber:iq:last' seconds='99999999999'/>", "idle:" + f + ":2147483647"},
        {"type='result'><query xmlns='jabber:iq:last'/>", ""},
        {"type='result'>", ""},
        {"type='error'><error type='cancel'><service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>",
         "error:" + f + ":19"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        listener.calls.clear();
        // The id follows from the row's position: the first row is 0 + 1, so alice1. This holds as
        // long as a pass sends exactly one request.
        const std::string id = "alice" + std::to_string(&c - &cases[0] + 1);
        EXPECT_EQ(written([&] { last.requestIdleTime(JID(f)); }),
                  "<iq type='get' id='" + id + "' to='" + f + "'><query xmlns='jabber:iq:last'/></iq>");
        receive("<iq from='" + f + "' id='" + id + "' " + c.reply + "</iq>");
        EXPECT_EQ(listener.calls, c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call});
    }
}

TEST_F(LastActivityTest, WithoutStreamNothingIsSentAndWithoutListenerNothingIsCalled) {
    LastActivity streamless(nullptr);
    EXPECT_EQ(written([&] { streamless.requestIdleTime(JID("bob@example.org/phone")); }), "");
    LastActivity last(&client);
    last.setListener(&listener);
    // The request goes out before the listener leaves, so the reply below matches a request that
    // was really sent, and it is the missing listener that keeps the call away. The streamless
    // request above took no id from this client, hence alice1.
    last.requestIdleTime(JID("bob@example.org/phone"));
    last.clearListener();
    receive(
        "<iq from='bob@example.org/phone' id='alice1' type='result'><query xmlns='jabber:iq:last' seconds='1'/></iq>");
    EXPECT_TRUE(listener.calls.empty());
}

}  // namespace
