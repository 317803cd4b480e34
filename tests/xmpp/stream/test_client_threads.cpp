// The client used from two threads at once, as the messaging core uses it: a
// reader thread in recv(100000) and a thread that sends and handles the parsed
// elements. Built to run clean under ThreadSanitizer.
#include "tests/support/fakeserviceclient.h"

#include "xmpp/stream/messagehandler.h"
#include "xmpp/stream/messagesession.h"
#include "xmpp/stream/messagesessionhandler.h"

#include <random>

using fakeint::FakeServiceClient;
using kxtest::JsonObject;
using namespace std::chrono_literals;

namespace {

// Collects what one client receives. Each message adds one entry to both vectors under the same
// lock, so entry i of one belongs to entry i of the other. The two getters lock separately,
// though, so their results are sure to match only once no more messages arrive.
class Inbox : public xmpp::MessageHandler, public xmpp::MessageSessionHandler {
public:
    // Registers this object on the new session, which is how later messages on it reach
    // handleMessage.
    void handleMessageSession(xmpp::MessageSession* session) override { session->setMessageHandler(this); }
    void handleMessage(xmpp::Stanza* stanza, xmpp::MessageSession*) override {
        std::lock_guard<std::mutex> lock(mutex_);
        bodies_.push_back(stanza->bodyText());
        seqIds_.push_back(stanza->attributeValue("seq_id"));
    }
    void handleMessageWithoutBody(xmpp::Stanza*, xmpp::MessageSession*) override {}

    size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return bodies_.size();
    }
    // Returns a copy made under the lock, so a caller can walk it while the handler goes on
    // appending.
    std::vector<std::string> bodies() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return bodies_;
    }
    std::vector<std::string> seqIds() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return seqIds_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> bodies_;
    std::vector<std::string> seqIds_;
};

// Waits without handling anything (another thread owns the dispatch).
template <class Pred>
bool waitFor(Pred pred, std::chrono::milliseconds timeout = 5000ms) {
    const auto deadline = fakeint::Clock::now() + timeout;
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // zero timeout, and one that comes true during the last sleep still counts.
    while (!pred()) {
        if (fakeint::Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The same size and seed give the same text again, so the checking side rebuilds the expected
// padding instead of sharing it with the sender. Only the letters a to z occur, so nothing in it
// needs XML escaping.
std::string padding(size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(size, 'x');
    for (char& c : out) c = static_cast<char>('a' + gen() % 26);
    return out;
}

class ClientThreads : public fakeint::FakeServiceSuite {};

TEST_F(ClientThreads, SenderAndReaderThreadsDeliverEveryChatInOrderBothWays) {
    addAccount("alice", "secret");
    addAccount("bob", "pw");
    FakeServiceClient alice(service(), "alice", "secret", "desk");
    FakeServiceClient bob(service(), "bob", "pw", "phone");
    ASSERT_TRUE(alice.login());
    ASSERT_TRUE(bob.login());
    ASSERT_NE(service().control(R"({"cmd": "sessions"})").find("\"compressed\": true"), std::string::npos);

    // The other side's messages carry its own thread id, so they open a
    // session of their own on arrival.
    Inbox aliceInbox, bobInbox;
    alice.setMessageSessionHandler(&aliceInbox, xmpp::SubtypeMessageChat);
    bob.setMessageSessionHandler(&bobInbox, xmpp::SubtypeMessageChat);
    // Both sessions are given back through disposeMessageSession at the end of the test, after the
    // threads that use them have been joined.
    auto* toBob = new xmpp::MessageSession(&alice, xmpp::JID(jidOf("bob", "phone")));
    auto* toAlice = new xmpp::MessageSession(&bob, xmpp::JID(jidOf("alice", "desk")));

    constexpr int kCount = 150;
    // The body of each thread: it sends 150 numbered chats and pumps after every fourth (i = 0, 4,
    // ..., 148), so that sending and handling incoming chats overlap.
    auto converse = [](FakeServiceClient* client, xmpp::MessageSession* session, Inbox* inbox, std::string name,
                       unsigned seed) {
        const std::string pad = padding(1500, seed);
        for (int i = 0; i < kCount; ++i) {
            session->sendChat(name + std::to_string(i) + pad, "", "", std::to_string(i));
            if (i % 4 == 0) client->pump();
        }
        // The result is not looked at here. If chats are missing when the time runs out, the size
        // check after the joins fails.
        client->waitUntil([&] { return inbox->size() >= kCount; }, 15000ms);
    };
    std::thread a(converse, &alice, toBob, &aliceInbox, "a", 1u);
    std::thread b(converse, &bob, toAlice, &bobInbox, "b", 2u);
    a.join();
    b.join();

    struct Side {
        const Inbox* inbox;
        std::string from;
        unsigned seed;
    };
    // Each inbox is paired with the name and seed of the opposite sender: bob's inbox must hold
    // what alice's thread sent, with "a" and seed 1.
    for (const Side& side : {Side{&bobInbox, "a", 1u}, Side{&aliceInbox, "b", 2u}}) {
        const Inbox* inbox = side.inbox;
        const std::string& from = side.from;
        const unsigned seed = side.seed;
        SCOPED_TRACE(from);
        const auto bodies = inbox->bodies();
        const auto seqIds = inbox->seqIds();
        // Has to stop the test on a mismatch, because the loop below indexes both vectors up to
        // kCount - 1 without a bounds check.
        ASSERT_EQ(bodies.size(), static_cast<size_t>(kCount));
        const std::string pad = padding(1500, seed);
        for (int i = 0; i < kCount; ++i) {
            // The whole body is compared. At i = 7 from alice it must be "a7" plus the 1500
            // letters, with seq_id "7", so a lost, doubled or swapped chat shows at the first
            // wrong index.
            ASSERT_EQ(bodies[i], from + std::to_string(i) + pad) << i;
            ASSERT_EQ(seqIds[i], std::to_string(i));
        }
    }
    EXPECT_TRUE(alice.recorder.disconnects().empty());
    EXPECT_TRUE(bob.recorder.disconnects().empty());
    alice.disposeMessageSession(toBob);
    bob.disposeMessageSession(toAlice);
}

TEST_F(ClientThreads, DisconnectRacingASendLoopIsReportedExactlyOnce) {
    enum class By { User, ServiceClose, ServiceStreamError };
    struct Row {
        const char* name;
        By by;
        // A close from the service side can be met by a read or by a write of the send loop, so
        // those rows accept more than one reason.
        std::vector<xmpp::ConnectionError> allowed;
    };
    const Row rows[] = {
        {"user disconnect", By::User, {xmpp::ConnUserDisconnected}},
        {"service closes", By::ServiceClose, {xmpp::ConnStreamClosed, xmpp::ConnIoError}},
        {"service stream error",
         By::ServiceStreamError,
         {xmpp::ConnStreamError, xmpp::ConnStreamClosed, xmpp::ConnIoError}},
    };
    for (const Row& row : rows) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(row.name) + " round " + std::to_string(round));
            ASSERT_TRUE(service().controlOk(R"({"cmd": "reset"})"));
            addAccount("alice", "secret");
            FakeServiceClient client(service(), "alice", "secret", "desk");
            ASSERT_TRUE(client.login());

            // Chats to itself: the send loop also has replies to handle.
            auto* self = new xmpp::MessageSession(&client, xmpp::JID(jidOf("alice", "desk")));
            // Atomic because the sender thread and the test thread both use them while the loop
            // runs.
            std::atomic<bool> stop{false};
            std::atomic<int> sent{0};
            std::thread sender([&] {
                const std::string pad = padding(800, 3);
                while (!stop.load()) {
                    std::string body = "m";
                    body += std::to_string(sent.load());
                    body += pad;
                    self->sendChat(body, "", "", "");
                    sent.fetch_add(1);
                    client.pump();
                }
            });
            // EXPECT and not ASSERT from here until the join: an early return would destroy a
            // thread that is still joinable, which ends the process through std::terminate.
            EXPECT_TRUE(waitFor([&] { return sent.load() > 40; }));

            switch (row.by) {
            case By::User: client.disconnectByUser(); break;
            case By::ServiceClose:
                control(JsonObject().add("cmd", "fault").add("to", jidOf("alice", "desk")).add("close", "").str());
                break;
            case By::ServiceStreamError:
                control(JsonObject()
                            .add("cmd", "fault")
                            .add("to", jidOf("alice", "desk"))
                            .add("stream_error", "system-shutdown")
                            .str());
                break;
            }
            EXPECT_TRUE(waitFor([&] { return !client.recorder.disconnects().empty(); }));
            // Let the loop run into the closed stream for a moment.
            const int at = sent.load();
            // The result is dropped on purpose: the loop gets up to 100 ms to make more than 20
            // further sends, and either outcome is fine.
            waitFor([&] { return sent.load() > at + 20; }, 100ms);
            stop.store(true);
            // After the join only this thread uses the client, so settle does not compete with the
            // pump calls of the loop.
            sender.join();
            client.settle(20ms);

            const auto d = client.recorder.disconnects();
            // The exact count is the point of the test, and it also guards the d[0] below.
            ASSERT_EQ(d.size(), 1u);
            EXPECT_NE(std::find(row.allowed.begin(), row.allowed.end(), d[0].reason), row.allowed.end()) << d[0].reason;
            EXPECT_EQ(client.connectionState(), 0);
            EXPECT_EQ(client.recorder.connects(), 1u);
            // Only possible after the join, since the send loop uses self until it stops.
            client.disposeMessageSession(self);
        }
    }
}

}  // namespace
