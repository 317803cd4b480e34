// Receipts that wait for the history (the proxy's receipts-await-storage
// mode, as kx runs it) against the fake service: a line handed to the
// application is receipted once the application says its history holds it,
// never when it refused it; a copy that comes while the first waits gets no
// receipt of its own, one that comes after does; the receipt of a held
// discussion or group line waits through the hold and the replay; a held
// discussion line the service refuses is receipted then, one dropped
// undecided never; what the client does not keep is receipted at once. Then the stream's end: the
// unavailable presence and the closing tag go out, nothing after them, and
// what the service still writes is read and handed on before the end is
// reported done.
#include <atomic>
#include <thread>

#include "core/model/groupmember.h"
#include "core/model/groupnode.h"
#include "tests/core/handlers/messagetestsupport.h"
#include "xmpp/xml/servicedomain.h"

namespace {

using msgtest::kAliceFull;
using msgtest::kBobFull;

const std::string kRcGroupAddress = std::string("@") + xmpp::GROUP_SERVICE_DOMAIN;

std::string rcChat(const std::string& id) {
    return "<message from='" + kBobFull + "' to='" + kAliceFull + "' type='chat' seq_id='" + id +
           "'><body>hi</body></message>";
}
std::string rcGroupLine(const std::string& group, const std::string& attributes) {
    return "<message from='" + group + kRcGroupAddress + "/Bob::bob' to='" + group + kRcGroupAddress +
           "' type='groupchat' " + attributes + "><body>hi</body></message>";
}
std::string rcDiscussLine(const std::string& discussion, const std::string& id) {
    return "<message from='" + kBobFull + "' to='" + kAliceFull + "' type='discussion' seq_id='" + id + "'><guid>" +
           discussion + "</guid><body>hi</body></message>";
}
std::string rcReceiveOver(const std::string& id) {
    return "<message from='" + kBobFull + "' to='" + kAliceFull + "' type='chat' seq_id='" + id +
           "'><body>a.txt</body><subject>VUDAZ2008/IM/OFFLINEFILE/RECEIVEOVER</subject></message>";
}

void rcCacheGroup(const std::string& id, const std::vector<std::string>& nodes) {
    auto group = GroupNode::init();
    group->setGroupid(id);
    for (const auto& node : nodes) {
        auto member = GroupMember::init();
        member->setJid(msgtest::jidOf(node));
        group->addMember(msgtest::jidOf(node), member);
    }
    XmppToolkit::instance()->addGroup(group);
}

class ReceiptsAfterStorage : public msgtest::MessageFixture {
protected:
    void SetUp() override {
        MessageFixture::SetUp();
        if (HasFatalFailure()) return;
        imXmppDelegateCenter::instance()->setMessageDelegate(lines);
        proxy->setReceiptsAwaitStorage(true);
        loginAlice();
        // The tests answer the discussion detail requests themselves.
        control(R"({"cmd": "group_knobs", "never": ["netvela:discussion:detail"]})");
        settle({});
    }

    // Pushes the messages and a marker chat; once the marker is handed on,
    // it is told stored, and once its receipt is in the service's log, so
    // is every receipt queued before it.
    void settle(const std::vector<std::string>& xmls) {
        const std::string marker = "marker" + std::to_string(++m_markers);
        for (const auto& xml : xmls) push(xml);
        push(rcChat(marker));
        ASSERT_TRUE(until([&] {
            return std::find(lines->events.begin(), lines->events.end(), "chat:" + marker) != lines->events.end();
        }));
        lines->events.pop_back();
        proxy->receivedLinesStored({marker});
        ASSERT_TRUE(until([&] { return !sentByCore("seq_id='" + marker + "'").empty(); }));
    }
    // The seq_ids of the receipts sent since the last call, markers left out.
    std::vector<std::string> newReceipts() {
        std::vector<std::string> ids;
        const auto all = receiptIds();
        for (std::size_t n = m_receiptsSeen; n < all.size(); ++n)
            if (all[n].rfind("marker", 0) != 0) ids.push_back(all[n]);
        m_receiptsSeen = all.size();
        return ids;
    }

    std::shared_ptr<msgtest::LineRecorder> lines = std::make_shared<msgtest::LineRecorder>();

private:
    int m_markers = 0;
    std::size_t m_receiptsSeen = 0;
};

TEST_F(ReceiptsAfterStorage, ALineIsReceiptedOnceItsHistoryHoldsItAndNeverWhenRefused) {
    const struct {
        const char* name;
        std::vector<std::string> pushes;
        std::vector<std::string> receiptsOnArrival;
        // Between the two steps: the answer for the held lines, if any.
        std::function<void()> answer;
        std::vector<std::string> stored;
        std::vector<std::string> refused;
        std::vector<std::string> pushesAfter;
        std::vector<std::string> receiptsAfter;
    } rows[] = {
        {"a chat waits for its history", {rcChat("a1")}, {}, {}, {"a1"}, {}, {}, {"a1"}},
        {"a copy before the first is stored gets none, one after it gets one",
         {rcChat("b1"), rcChat("b1")},
         {},
         {},
         {"b1"},
         {},
         {rcChat("b1")},
         {"b1", "b1"}},
        {"a refused line is not receipted, nor is its copy", {rcChat("c1")}, {}, {}, {}, {"c1"}, {rcChat("c1")}, {}},
        {"an answer for a line never handed on sends nothing", {}, {}, {}, {"zz"}, {}, {}, {}},
        {"a group line waits for its history", {rcGroupLine("g1", "seq_id='g-1'")}, {}, {}, {"g-1"}, {}, {}, {"g-1"}},
        {"a group line without an id is receipted at once", {rcGroupLine("g1", "")}, {""}, {}, {}, {}, {}, {}},
        {"a held group line waits through its replay; its copy while held gets none",
         {rcGroupLine("g2", "seq_id='gh-1'"), rcGroupLine("g2", "seq_id='gh-1'")},
         {},
         [&] {
             rcCacheGroup("g2", {"bob", "alice"});
             onProxy([&] { proxy->replayGroupMessages("g2"); });
         },
         {"gh-1"},
         {},
         {},
         {"gh-1"}},
        {"a held discussion line likewise",
         {rcDiscussLine("d2", "dh-1"), rcDiscussLine("d2", "dh-1")},
         {},
         [&] {
             msgtest::cacheDiscussion("d2", {"bob", "alice"});
             onProxy([&] { proxy->replayDiscussMessages("d2"); });
         },
         {"dh-1"},
         {},
         {},
         {"dh-1"}},
        {"a discussion line the service refuses is receipted then",
         {rcDiscussLine("dx", "dr-1")},
         {},
         [&] {
             push("<iq type='error' from='" + xmpp::SERVICE_DOMAIN + "' to='" + kAliceFull +
                  "'><query xmlns='netvela:discussion:detail'><guid>dx</guid></query><error type='auth'>"
                  "<forbidden xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
         },
         {},
         {},
         {},
         {"dr-1"}},
        {"one dropped undecided never is: the service delivers it again",
         {rcDiscussLine("dy", "du-1")},
         {},
         [&] { withHandler([](im_message& handler) { handler.releaseHeldMessages(); }); },
         {},
         {},
         {},
         {}},
        {"a received-file notice is kept by no history: at once, its copy too",
         {rcReceiveOver("r1"), rcReceiveOver("r1")},
         {"r1", "r1"},
         {},
         {},
         {},
         {},
         {}},
    };
    rcCacheGroup("g1", {"bob", "alice"});
    rcCacheGroup("g2", {});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        settle(row.pushes);
        EXPECT_EQ(newReceipts(), row.receiptsOnArrival);
        if (row.answer) row.answer();
        // The application answers from its store's thread.
        std::thread([&] {
            proxy->receivedLinesRefused(row.refused);
            proxy->receivedLinesStored(row.stored);
        }).join();
        settle(row.pushesAfter);
        EXPECT_EQ(newReceipts(), row.receiptsAfter);
    }
    // Each line was handed on once (the dropped discussion lines never);
    // nothing waits any more, not even the receipt of the line dropped
    // undecided.
    EXPECT_EQ(lines->events, (std::vector<std::string>{"chat:a1", "chat:b1", "chat:c1", "group:g-1",
                                                       "group:", "group:gh-1", "discuss:dh-1"}));
    EXPECT_EQ(proxy->receiptsWaiting(), 0u);
    // The group's receipt goes to the group's address, the chat's to its
    // sender.
    EXPECT_EQ(sentByCore("seq_id='g-1'").front()->attributeValue("to"), "g1" + kRcGroupAddress);
    EXPECT_EQ(sentByCore("seq_id='a1'").front()->attributeValue("to"), kBobFull);
}

TEST_F(ReceiptsAfterStorage, AReceiptWaitingAcrossAReconnectionGoesOnTheNewStream) {
    settle({rcChat("w1")});
    EXPECT_TRUE(newReceipts().empty());
    // The connection drops and comes back; the line was stored meanwhile.
    onProxy([&] { proxy->client()->disconnect(xmpp::ConnIoError); });
    ASSERT_TRUE(until([&] { return events->count("disconnected:1") == 1; }));
    onProxy([&] { proxy->reconnect(); });
    ASSERT_TRUE(until([&] { return proxy->isLoggedIn(); }));
    proxy->receivedLinesStored({"w1"});
    // Delivered again by the service: a copy after the store, receipted.
    settle({rcChat("w1")});
    EXPECT_EQ(newReceipts(), (std::vector<std::string>{"w1", "w1"}));
}

TEST_F(ReceiptsAfterStorage, TheStreamsEndReadsWhatTheServiceStillWritesThenReportsDone) {
    // Each write of the service waits: lines queued for alice's stream are
    // still being written after the client ended its stream.
    control(R"({"cmd": "fault", "delay_ms": 60})");
    const std::string reply =
        service_->control(R"({"cmd": "send_lines", "from": "bob", "to": "alice", "count": 8, "rate": 1000})");
    ASSERT_TRUE(kxtest::JsonObject::ok(reply)) << reply;
    ASSERT_TRUE(until([&] { return !lines->events.empty(); }));

    std::atomic<bool> done{false};
    std::size_t handedOnAtDone = 0;
    proxy->endStream([&] {
        // On the proxy queue; the events of what was read are posted before.
        platform::MainLoop::instance().post([&] {
            handedOnAtDone = lines->events.size();
            done = true;
        });
    });
    ASSERT_TRUE(until([&] { return done.load(); }));
    EXPECT_EQ(handedOnAtDone, 8u) << "every line the service wrote was read before the end";
    EXPECT_EQ(events->events().back(), "disconnected:7");
    EXPECT_FALSE(proxy->isLoggedIn());

    // Unavailable, then nothing: the closing tag ends what alice sent.
    const auto sent = sentByCore();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back()->toXml(), "<presence type='unavailable'/>");
    // Nothing reconnects after the end the user asked for.
    for (int i = 0; i < 20; ++i) tick();
    EXPECT_EQ(proxy->state(), ProxyState::Disconnected);
    EXPECT_EQ(events->count("startReconnect"), 0u);
}

TEST_F(ReceiptsAfterStorage, WithoutAStreamTheEndIsDoneAtOnce) {
    onProxy([&] { proxy->logoutQuietly(); });
    ASSERT_TRUE(until([&] { return !proxy->isLoggedIn(); }));
    std::atomic<bool> done{false};
    proxy->endStream([&] { done = true; });
    drainProxy();
    EXPECT_TRUE(done.load());
}

}  // namespace
