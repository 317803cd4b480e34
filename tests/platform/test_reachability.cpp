/*
 * Runs the reachability watcher and its single host check against loopback addresses and an
 * installed look-up function, so no outside host is involved. A typical test puts a main loop in
 * scope, gets a watcher from a factory, attaches the handler log or the change counter, starts the
 * notifier and runs the loop until a count is reached. Handlers run on the notifier's thread,
 * while change notifications wait for the main loop, which is why the helpers use a mutex and
 * atomics. The resolver belongs to the class and not to a watcher, so a scope object puts it back.
 */
#include "platform/reachability.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/testmainloop.h"

namespace test_reachability {

using namespace std::chrono_literals;
using platform::Reachability;

// Port and address go in network byte order: port 5222 is 0x1466 and is stored as the bytes 14 66.
// The empty braces zero the remaining fields.
sockaddr_in loopback(unsigned short port) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return in;
}

// Restores the system resolver when a test ends.
struct ResolverScope {
    // The resolver is shared by the whole class. Locals it captures are declared before this
    // object in the tests, so they still exist when the destructor takes the resolver out.
    explicit ResolverScope(Reachability::Resolver resolver) { Reachability::setResolver(std::move(resolver)); }
    ~ResolverScope() { Reachability::setResolver({}); }
};

// Counts the change notifications of one watcher.
struct ChangeCounter {
    explicit ChangeCounter(const std::shared_ptr<Reachability>& watcher) {
        // The default centre is shared, so notices are filtered by watcher. The target is captured
        // as a raw pointer, which lets the counter compare identities without keeping the watcher
        // alive. The callback also holds the counter's own address, so the destructor has to
        // remove the observer.
        token = platform::observe<platform::ReachabilityDidChange>(
            platform::NotificationCenter::defaultCenter(),
            [this, target = watcher.get()](const platform::ReachabilityDidChange& notice) {
                if (notice.watcher.get() == target) count.fetch_add(1);
            });
    }
    ~ChangeCounter() { platform::NotificationCenter::defaultCenter().removeObserver(token); }
    platform::NotificationCenter::ObserverToken token = 0;
    // Initialised before the constructor's body registers the observer, so a notice cannot find it
    // without a value.
    std::atomic<int> count{0};
};

// The handlers' calls, in order ('+' reachable, '-' unreachable).
struct HandlerLog {
    explicit HandlerLog(Reachability& watcher) {
        watcher.setReachableBlock([this](Reachability&) { add('+'); });
        watcher.setUnreachableBlock([this](Reachability&) { add('-'); });
    }
    void add(char c) {
        std::lock_guard lock(mutex);
        calls.push_back(c);
    }
    // Returns a copy made under the lock, so a test compares a fixed string even if a handler
    // appends meanwhile. The mutex is mutable to allow this in a const method.
    std::string text() const {
        std::lock_guard lock(mutex);
        return calls;
    }
    mutable std::mutex mutex;
    std::string calls;
};

TEST(ReachabilityTest, LoopbackAddressIsReachableAndReportedOnlyOnChange) {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope(loop);
    // Port 0 names no service, so the expected result cannot depend on something listening there.
    const sockaddr_in address = loopback(0);
    auto watcher = Reachability::reachabilityWithAddress(reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ASSERT_NE(watcher, nullptr);
    EXPECT_EQ(watcher->target(), "127.0.0.1");
    // False stands for both unknown and unreachable here; only the first notification tells the
    // two apart.
    EXPECT_FALSE(watcher->isReachable()) << "nothing is known before the first check";
    EXPECT_EQ(watcher->currentReachabilityString(), "Not reachable");

    ChangeCounter changes(watcher);
    HandlerLog log(*watcher);
    EXPECT_TRUE(watcher->startNotifier());
    EXPECT_FALSE(watcher->startNotifier()) << "one thread per watcher";
    // The notification is delivered by the loop, so waiting without running it would never see the
    // count rise. The handler log is read right afterwards with no wait of its own, which requires
    // the handler to have run by then.
    ASSERT_TRUE(loop.runUntil([&] { return changes.count.load() == 1; }));
    EXPECT_TRUE(watcher->isReachable());
    EXPECT_FALSE(watcher->isReachableViaWiFi()) << "loopback is no wireless interface";
    EXPECT_EQ(watcher->currentReachabilityString(), "Reachable");
    EXPECT_EQ(log.text(), "+");

    // Checks that find the same state report nothing.
    watcher->checkNow();
    // The first check counts as 1, so these two requests are awaited as 2 and 3. Waiting in
    // between keeps the second request from being made before the first has been served.
    ASSERT_TRUE(loop.runUntil([&] { return watcher->checkCount() >= 2; }));
    watcher->checkNow();
    ASSERT_TRUE(loop.runUntil([&] { return watcher->checkCount() >= 3; }));
    watcher->stopNotifier();
    EXPECT_FALSE(watcher->isNotifierRunning());
    // Delivers whatever is still queued, so a surplus notification would be counted before the
    // comparison below.
    loop.runPending();
    EXPECT_EQ(changes.count.load(), 1);
    EXPECT_EQ(log.text(), "+");
}

TEST(ReachabilityTest, HostNameGoesThroughTheInstalledResolver) {
    struct Case {
        const char* what;
        std::vector<std::string> answer;
        bool reachable;
    };
    // An empty answer stands for a failed look-up. In the last case two unusable texts come before
    // a good address, so giving up at the first bad entry would fail it.
    const Case cases[] = {
        {"loopback answer", {"127.0.0.1"}, true},
        {"failed look-up", {}, false},
        {"texts that are no address are skipped", {"not-an-address", "", "127.0.0.2"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::TestMainLoop loop;
        platform::TestMainLoop::Scope scope(loop);
        std::vector<std::string> asked;
        std::mutex askedMutex;
        // Called from the notifier's thread while the test's thread owns the list, hence the lock.
        ResolverScope resolver([&](const std::string& host) {
            std::lock_guard lock(askedMutex);
            asked.push_back(host);
            return c.answer;
        });
        auto watcher = Reachability::reachabilityWithHostname("chat.example.test");
        ASSERT_NE(watcher, nullptr);
        HandlerLog log(*watcher);
        ChangeCounter changes(watcher);
        watcher->startNotifier();
        // The failed look-up must reach a count of 1 too: the first check is reported even though
        // isReachable() was already false before it.
        ASSERT_TRUE(loop.runUntil([&] { return changes.count.load() == 1; }));
        watcher->stopNotifier();
        EXPECT_EQ(watcher->isReachable(), c.reachable);
        EXPECT_EQ(log.text(), c.reachable ? "+" : "-");
        std::lock_guard lock(askedMutex);
        // One check makes exactly one look-up, with the host name passed on unchanged.
        EXPECT_EQ(asked, std::vector<std::string>{"chat.example.test"});
    }
}

// One check on the calling thread, without a watcher: the host's addresses
// come from the installed look-up, and a route to one of them is the
// reachable flag and no other.
TEST(ReachabilityTest, OneCheckOfAHostGivesTheReachableFlagAlone) {
    const struct {
        const char* what;
        const char* host;
        std::vector<std::string> answer;
        std::uint32_t flags;
    } cases[] = {
        {"loopback answer", "chat.example.test", {"127.0.0.1"}, Reachability::kFlagReachable},
        {"a text that is no address, then loopback",
         "chat.example.test",
         {"nothing", "127.0.0.3"},
         Reachability::kFlagReachable},
        {"failed look-up", "chat.example.test", {}, 0},
        {"texts that are no address", "chat.example.test", {"not-an-address"}, 0},
        {"no host", "", {"127.0.0.1"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> asked;
        ResolverScope resolver([&](const std::string& host) {
            // No lock is needed, because flagsForHost() calls the resolver on this same thread.
            asked.push_back(host);
            return c.answer;
        });
        EXPECT_EQ(Reachability::flagsForHost(c.host), c.flags);
        // The first character of an empty host is the terminating zero, so the expected list is
        // empty: the look-up must not be called at all, though it would have answered with
        // loopback. The other hosts are asked for once.
        EXPECT_EQ(asked, *c.host ? std::vector<std::string>{c.host} : std::vector<std::string>{});
    }
}

TEST(ReachabilityTest, ChangeCallsTheOtherHandlerAndPostsAgain) {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope(loop);
    // Atomic because the test flips it while the notifier's thread reads it in the resolver.
    std::atomic<bool> resolves{false};
    ResolverScope resolver([&](const std::string&) {
        return resolves.load() ? std::vector<std::string>{"127.0.0.1"} : std::vector<std::string>{};
    });
    auto watcher = Reachability::reachabilityWithHostname("chat.example.test");
    HandlerLog log(*watcher);
    ChangeCounter changes(watcher);
    watcher->startNotifier();
    ASSERT_TRUE(loop.runUntil([&] { return changes.count.load() == 1; }));
    EXPECT_FALSE(watcher->isReachable());

    // The answer is switched only after the previous notification has arrived. Switching earlier
    // could let a check miss a state, and the log would lose a sign.
    resolves.store(true);
    watcher->checkNow();
    ASSERT_TRUE(loop.runUntil([&] { return changes.count.load() == 2; }));
    EXPECT_TRUE(watcher->isReachable());

    resolves.store(false);
    watcher->checkNow();
    ASSERT_TRUE(loop.runUntil([&] { return changes.count.load() == 3; }));
    EXPECT_FALSE(watcher->isReachable());
    EXPECT_EQ(log.text(), "-+-");

    // A restarted notifier reports its first check again.
    watcher->stopNotifier();
    // The state is still unreachable, yet a fourth notification and a second '-' in a row are
    // expected, so stopping must also forget the last reported state.
    watcher->startNotifier();
    ASSERT_TRUE(loop.runUntil([&] { return changes.count.load() == 4; }));
    EXPECT_EQ(log.text(), "-+--");
}

TEST(ReachabilityTest, IntervalRepeatsTheCheck) {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope(loop);
    const sockaddr_in address = loopback(5222);
    auto watcher = Reachability::reachabilityWithAddress(reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // No checkNow() follows, so the count can reach 3 only through checks repeated by the
    // interval.
    watcher->setCheckInterval(5ms);
    watcher->startNotifier();
    EXPECT_TRUE(loop.runUntil([&] { return watcher->checkCount() >= 3; }));
}

TEST(ReachabilityTest, HandlerMayStopTheNotifierAndNoPostOutlivesTheWatcher) {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope(loop);
    const sockaddr_in address = loopback(0);
    auto watcher = Reachability::reachabilityWithAddress(reinterpret_cast<const sockaddr*>(&address), sizeof address);
    std::atomic<bool> handled{false};
    watcher->setReachableBlock([&](Reachability& w) {
        // Runs on the notifier's own thread, where waiting for that thread to end would never
        // finish. The flag is set after the stop returns, so the test sees a stopped notifier once
        // it reads true.
        w.stopNotifier();
        handled.store(true);
    });
    int posted = 0;
    // Not filtered by watcher, so a post from any source would break the expected zero.
    auto token = platform::observe<platform::ReachabilityDidChange>(
        platform::NotificationCenter::defaultCenter(), [&](const platform::ReachabilityDidChange&) { ++posted; });
    watcher->startNotifier();
    // Wait without running the loop, so the change notification stays queued.
    for (int i = 0; i < 1000 && !handled.load(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(handled.load());
    EXPECT_FALSE(watcher->isNotifierRunning());
    // The order matters: the watcher is released while its notification is still queued, and only
    // then does the loop run.
    watcher.reset();
    loop.runPending();
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(posted, 0) << "a released watcher posts nothing";
}

TEST(ReachabilityTest, FactoriesRefuseWhatTheyCannotWatch) {
    EXPECT_EQ(Reachability::reachabilityWithHostname(""), nullptr);
    EXPECT_EQ(Reachability::reachabilityWithAddress(nullptr, 0), nullptr);
    const sockaddr_in in = loopback(1);
    // One byte short of a full IPv4 address must be refused, or reading it would run past the
    // given length.
    EXPECT_EQ(Reachability::reachabilityWithAddress(reinterpret_cast<const sockaddr*>(&in), sizeof in - 1), nullptr);
    // Full length and not null, so only the address family can be the ground for refusal.
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    EXPECT_EQ(Reachability::reachabilityWithAddress(reinterpret_cast<const sockaddr*>(&local), sizeof local), nullptr);

    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "fe80::1", &in6.sin6_addr);
    // Being accepted needs no route: the factory only takes the address, and no check is started.
    // The scope id is zero, and the text carries no zone suffix.
    auto watcher = Reachability::reachabilityWithAddress(reinterpret_cast<const sockaddr*>(&in6), sizeof in6);
    ASSERT_NE(watcher, nullptr);
    EXPECT_EQ(watcher->target(), "fe80::1");
}

}  // namespace test_reachability
