// The bytestream manager on a real stream to the fake service, which pushes
// a peer's offers: accepted offers stay unanswered until a host is reached,
// and any number of offers leaves a bounded state.

#include "tests/support/fakeserviceclient.h"
#include "tests/xmpp/filetransfer/socks5testsupport.h"

#include <gtest/gtest.h>

using fakeint::FakeServiceClient;
using fakeint::findEntry;
using fakeint::serviceLog;
using s5test::RecordingBytestreamHandler;
using namespace std::chrono_literals;

namespace {

// Drives the manager from outside: the service delivers stanzas that look like bob's to alice's
// real session, and its log shows what alice wrote back.
class Socks5FakeService : public fakeint::FakeServiceSuite {
protected:
    void push(const std::string& to, const std::string& xml) {
        // In a helper the assertion leaves only push(), not the test. A failed push is reported,
        // and the test then goes on to its waits.
        ASSERT_TRUE(service().controlOk(kxtest::JsonObject().add("cmd", "push").add("to", to).add("xml", xml).str()));
    }
    std::string offer(const std::string& id, const std::string& sid) {
        return "<iq type='set' id='" + id + "' from='" + jidOf("bob", "peer") + "' to='" + jidOf("alice", "desk") +
               "'><query xmlns='http://jabber.org/protocol/bytestreams' sid='" + sid +
               "' mode='tcp'><streamhost jid='proxy." + domain() + "' host='127.0.0.1' port='9'/></query></iq>";
    }
};

}  // namespace

TEST_F(Socks5FakeService, PushedOffersAreAcceptedUnansweredAndStayBounded) {
    addAccount("alice", "secret");
    FakeServiceClient client(service(), "alice", "secret", "desk");
    ASSERT_TRUE(client.login());
    RecordingBytestreamHandler handler;
    // Declared after the client and the handler it points to, so it is destroyed before both.
    xmpp::SOCKS5BytestreamManager manager(&client, &handler);
    handler.manager = &manager;
    handler.answer = RecordingBytestreamHandler::Answer::Accept;

    for (int i = 0; i < 100; ++i) push(jidOf("alice", "desk"), offer("o" + std::to_string(i), "same"));
    // Pushes arrive over a real connection, so the counts may be checked only once the handler has
    // seen all 100.
    ASSERT_TRUE(client.waitUntil([&] { return handler.requests.size() == 100; }));
    // A repeated sid replaces the earlier bytestream, though the handler heard of each offer.
    EXPECT_EQ(manager.streamCount(), 1u);
    EXPECT_EQ(manager.pendingCount(), 1u);
    EXPECT_EQ(handler.incoming.size(), 100u);

    for (int i = 0; i < 40; ++i) push(jidOf("alice", "desk"), offer("p" + std::to_string(i), "s" + std::to_string(i)));
    ASSERT_TRUE(client.waitUntil([&] { return handler.requests.size() == 140; }));
    // The one old sid plus 40 new ones make 41, which is above the limit, so the oldest entries
    // had to go.
    EXPECT_EQ(manager.pendingCount(), xmpp::SOCKS5BytestreamManager::kMaxIncomingOffers);
    EXPECT_EQ(manager.streamCount(), xmpp::SOCKS5BytestreamManager::kMaxIncomingOffers);

    // A get is refused by the stream; offers got no answer.
    push(jidOf("alice", "desk"), "<iq type='get' id='g1' from='" + jidOf("bob", "peer") + "' to='" +
                                     jidOf("alice", "desk") +
                                     "'><query xmlns='http://jabber.org/protocol/bytestreams'/></iq>");
    // The get was pushed last, so once its refusal is logged, any answer to the earlier offers
    // would be logged too. That gives the two checks for -1 below their weight.
    std::vector<std::string> log;
    ASSERT_TRUE(client.waitUntil([&] {
        log = serviceLog(service(), "alice");
        return findEntry(log, "id='g1'") >= 0;
    }));
    EXPECT_GE(findEntry(log, "service-unavailable"), 0);
    EXPECT_EQ(findEntry(log, "id='o"), -1);
    EXPECT_EQ(findEntry(log, "id='p"), -1);
}
