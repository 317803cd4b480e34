#include "core/bridge/proxytasklists.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "xmpp/xml/tag.h"

namespace {

// Records what ran, in order. Tasks run on one thread in these tests except
// where noted, but the log is locked so the threaded test can share it.
struct RunLog {
    void add(std::string s) {
        std::lock_guard<std::mutex> lock(m);
        entries.push_back(std::move(s));
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(m);
        return std::exchange(entries, {});
    }
    std::mutex m;
    std::vector<std::string> entries;
};

ProxyTask logTask(RunLog& log, std::string name) {
    return [&log, name = std::move(name)] { log.add(name); };
}

// A tag that counts its destructions, so a test sees the element freed.
struct CountedTag : xmpp::Tag {
    CountedTag(const std::string& name, std::atomic<int>& freed) : xmpp::Tag(name), freed(freed) {}
    ~CountedTag() override { ++freed; }
    std::atomic<int>& freed;
};

using Strings = std::vector<std::string>;

}  // namespace

TEST(ProxyTaskLists, FourStanzasGoOutThreeThenOne) {
    ProxyTaskLists lists;
    Strings sent;
    auto send = [&sent](std::unique_ptr<xmpp::Tag> tag) { sent.push_back(tag->elementName()); };
    for (const char* name : {"a", "b", "c", "d"}) lists.appendStanza(std::make_unique<xmpp::Tag>(name), send);

    EXPECT_EQ(lists.runTick(ProxyState::Connected), 3u);
    EXPECT_EQ(sent, (Strings{"a", "b", "c"}));
    EXPECT_EQ(lists.stanzaCount(), 1u);
    EXPECT_EQ(lists.runTick(ProxyState::Connected), 1u);
    EXPECT_EQ(sent, (Strings{"a", "b", "c", "d"}));
    EXPECT_EQ(lists.runTick(ProxyState::Connected), 0u);
}

TEST(ProxyTaskLists, TickTakesPresenceThenMessagesThenStanzasThenVCardWithinLimits) {
    ProxyTaskLists lists;
    RunLog log;
    // Appended in reverse list order and interleaved: the tick order does not
    // follow the order of appending across lists, only within one.
    lists.appendVCard(logTask(log, "v1"));
    lists.appendVCard(logTask(log, "v2"));
    for (const char* i : {"1", "2", "3", "4"}) {
        lists.appendStanza(logTask(log, std::string("s") + i));
        lists.appendMessage(logTask(log, std::string("m") + i));
    }
    lists.appendPresence(logTask(log, "p"));

    EXPECT_EQ(lists.runTick(ProxyState::Connected), 8u);
    EXPECT_EQ(log.take(), (Strings{"p", "m1", "m2", "m3", "s1", "s2", "s3", "v1"}));
    EXPECT_EQ(lists.runTick(ProxyState::Connected), 3u);
    EXPECT_EQ(log.take(), (Strings{"m4", "s4", "v2"}));
    EXPECT_EQ(lists.messageCount() + lists.stanzaCount() + lists.vCardCount() + lists.presenceCount(), 0u);
}

TEST(ProxyTaskLists, EveryListWaitsWhileNotConnected) {
    ProxyTaskLists lists;
    RunLog log;
    lists.appendPresence(logTask(log, "p"));
    lists.appendMessage(logTask(log, "m"));
    lists.appendStanza(logTask(log, "s"));
    lists.appendVCard(logTask(log, "v"));

    for (ProxyState state :
         {ProxyState::Idle, ProxyState::Connecting, ProxyState::LoggingOut, ProxyState::Disconnected}) {
        SCOPED_TRACE(static_cast<int>(state));
        EXPECT_EQ(lists.runTick(state), 0u);
        EXPECT_EQ(lists.runTick(ProxyTaskLists::StateProbe{}), 0u);  // no probe: nothing is known
        EXPECT_TRUE(log.take().empty());
        EXPECT_EQ(lists.presenceCount(), 1u);
        EXPECT_EQ(lists.messageCount(), 1u);
        EXPECT_EQ(lists.stanzaCount(), 1u);
        EXPECT_EQ(lists.vCardCount(), 1u);
    }
    // Nothing was dropped while waiting: the next connected tick runs all.
    EXPECT_EQ(lists.runTick(ProxyState::Connected), 4u);
    EXPECT_EQ(log.take(), (Strings{"p", "m", "s", "v"}));
}

TEST(ProxyTaskLists, TaskThatEndsTheSessionLeavesTheRestWaiting) {
    // A presence "offline" logs out, or a send finds the connection dropped,
    // during the tick: the tasks behind it must not run into the closed
    // stream (they would be lost); they wait for the next session.
    ProxyTaskLists lists;
    RunLog log;
    ProxyState state = ProxyState::Connected;
    lists.appendPresence([&] {
        log.add("p");
        state = ProxyState::LoggingOut;
    });
    lists.appendMessage([&] {
        log.add("m1");
        state = ProxyState::Disconnected;  // the connection drops under this send
    });
    lists.appendMessage(logTask(log, "m2"));
    lists.appendStanza(logTask(log, "s1"));
    lists.appendVCard(logTask(log, "v1"));

    auto probe = [&state] { return state; };
    EXPECT_EQ(lists.runTick(probe), 1u);
    EXPECT_EQ(log.take(), Strings{"p"});
    EXPECT_EQ(lists.messageCount(), 2u);

    state = ProxyState::Connected;  // a later session
    EXPECT_EQ(lists.runTick(probe), 1u);
    EXPECT_EQ(log.take(), Strings{"m1"});

    state = ProxyState::Connected;  // and the one after the drop
    EXPECT_EQ(lists.runTick(probe), 3u);
    EXPECT_EQ(log.take(), (Strings{"m2", "s1", "v1"}));
}

TEST(ProxyTaskLists, NewPresenceReplacesThePendingOne) {
    ProxyTaskLists lists;
    RunLog log;
    auto capture = std::make_shared<int>(0);
    std::weak_ptr<int> watch = capture;
    lists.appendPresence([&log, capture] { log.add("offline"); });
    capture.reset();
    lists.appendPresence(logTask(log, "away"));
    lists.appendPresence(logTask(log, "online"));

    EXPECT_EQ(lists.presenceCount(), 1u);
    EXPECT_TRUE(watch.expired()) << "a replaced presence task must be freed";
    EXPECT_EQ(lists.runTick(ProxyState::Connected), 1u);
    EXPECT_EQ(log.take(), Strings{"online"});
    EXPECT_EQ(lists.runTick(ProxyState::Connected), 0u);

    // After a tick took one, the next append waits on its own again.
    lists.appendPresence(logTask(log, "busy"));
    EXPECT_EQ(lists.runTick(ProxyState::Connected), 1u);
    EXPECT_EQ(log.take(), Strings{"busy"});
}

TEST(ProxyTaskLists, ThrowingTaskEndsTheTickAndTheRestRunNext) {
    ProxyTaskLists lists;
    RunLog log;
    lists.appendPresence(logTask(log, "p"));
    lists.appendMessage(logTask(log, "m1"));
    lists.appendMessage([&log] {
        log.add("m2");
        throw std::runtime_error("send failed");
    });
    lists.appendMessage(logTask(log, "m3"));
    lists.appendMessage(logTask(log, "m4"));
    lists.appendStanza(logTask(log, "s1"));
    lists.appendVCard(logTask(log, "v1"));

    EXPECT_THROW(lists.runTick(ProxyState::Connected), std::runtime_error);
    EXPECT_EQ(log.take(), (Strings{"p", "m1", "m2"}));
    // The thrower left its list and is not retried; the rest stay in order.
    EXPECT_EQ(lists.messageCount(), 2u);
    EXPECT_EQ(lists.stanzaCount(), 1u);
    EXPECT_EQ(lists.vCardCount(), 1u);

    EXPECT_EQ(lists.runTick(ProxyState::Connected), 4u);
    EXPECT_EQ(log.take(), (Strings{"m3", "m4", "s1", "v1"}));
}

TEST(ProxyTaskLists, TaskMayAppendWhileItRuns) {
    // The lock is not held while a task runs; a task that queues more work
    // (a message whose send queues a stanza) must not deadlock, and what it
    // appends to its own list waits behind the tasks already there.
    ProxyTaskLists lists;
    RunLog log;
    lists.appendMessage([&] {
        log.add("m1");
        lists.appendMessage(logTask(log, "m-late"));
        lists.appendStanza(logTask(log, "s-from-m1"));
        lists.appendPresence(logTask(log, "p-from-m1"));
    });
    lists.appendMessage(logTask(log, "m2"));

    EXPECT_EQ(lists.runTick(ProxyState::Connected), 4u);
    EXPECT_EQ(log.take(), (Strings{"m1", "m2", "m-late", "s-from-m1"}));
    EXPECT_EQ(lists.runTick(ProxyState::Connected), 1u);
    EXPECT_EQ(log.take(), Strings{"p-from-m1"});
}

TEST(ProxyTaskLists, AppendsFromEightThreadsWhileTicksRun) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 300;
    ProxyTaskLists lists;
    std::atomic<int> ran{0};
    std::atomic<bool> appendersDone{false};
    // Per producer, the sequence numbers seen by the ticking thread only:
    // FIFO within a list means each producer's messages arrive in order.
    std::vector<int> lastSeen(kThreads, -1);
    std::atomic<int> outOfOrder{0};

    std::thread ticker([&] {
        auto probe = [] { return ProxyState::Connected; };
        for (;;) {
            if (lists.runTick(probe) != 0) continue;
            // Read the flag before the counts: once it is set, every append
            // has happened, so empty lists mean all work ran.
            if (appendersDone.load() && lists.messageCount() == 0 && lists.stanzaCount() == 0 &&
                lists.vCardCount() == 0 && lists.presenceCount() == 0)
                break;
            std::this_thread::yield();
        }
    });

    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                lists.appendMessage([&, t, i] {
                    if (lastSeen[t] >= i) ++outOfOrder;
                    lastSeen[t] = i;
                    ++ran;
                });
                lists.appendStanza(std::make_unique<xmpp::Tag>("iq"), [&](std::unique_ptr<xmpp::Tag>) { ++ran; });
                if (i % 10 == 0) lists.appendVCard([&] { ++ran; });
                lists.appendPresence([] {});
            }
        });
    for (auto& p : producers) p.join();
    appendersDone = true;
    ticker.join();

    EXPECT_EQ(ran.load(), kThreads * (2 * kPerThread + kPerThread / 10));
    EXPECT_EQ(outOfOrder.load(), 0);
    EXPECT_EQ(lists.presenceCount(), 0u);
}

TEST(ProxyTaskLists, DroppedStanzaFreesItsElementUnsent) {
    std::atomic<int> freed{0};
    int sent = 0;
    auto send = [&sent](std::unique_ptr<xmpp::Tag>) { ++sent; };
    {
        ProxyTaskLists lists;
        lists.appendStanza(std::make_unique<CountedTag>("message", freed), send);
        lists.appendStanza(std::make_unique<CountedTag>("iq", freed), send);
        lists.appendStanza(std::unique_ptr<xmpp::Tag>(), send);  // nothing to send: not queued
        lists.appendStanza(ProxyTask{});                         // empty task: not queued
        EXPECT_EQ(lists.stanzaCount(), 2u);

        lists.clear();
        EXPECT_EQ(freed.load(), 2);
        EXPECT_EQ(lists.stanzaCount(), 0u);

        // Tasks still waiting when the lists go away are freed with them.
        lists.appendStanza(std::make_unique<CountedTag>("presence", freed), send);
        EXPECT_EQ(lists.runTick(ProxyState::Disconnected), 0u);
    }
    EXPECT_EQ(freed.load(), 3);
    EXPECT_EQ(sent, 0);

    // A sent element passes to the sender, which owns (and here frees) it.
    ProxyTaskLists lists;
    lists.appendStanza(std::make_unique<CountedTag>("iq", freed), send);
    EXPECT_EQ(lists.runTick(ProxyState::Connected), 1u);
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(freed.load(), 4);
}
