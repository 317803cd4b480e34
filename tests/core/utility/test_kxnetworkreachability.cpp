/*
 * Drives the process-wide reachability utility through scripted host lookups and checks its flags,
 * its notices and the socket addresses it builds. The fixture stands in for name resolution:
 * answer() sets what a lookup returns, asked() tells which hosts were looked up, and an observer
 * turns notices into "1" or "0" in states. A test installs a watcher, waits with waitForStates()
 * while the loop runs, and then reads flags and states. The answers are shared with whatever
 * thread runs the resolver, so a mutex guards them, while states belongs to the main thread.
 */
#include "core/utility/kxnetworkreachability.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/reachability.h"
#include "platform/testmainloop.h"

namespace test_kxnetworkreachability {

using platform::Reachability;

// The utility is a process singleton: each test starts from cleared flags,
// answers host names with literal data (never a DNS query) and ends with
// nothing watched.
class KXNetworkReachabilityTest : public ::testing::Test {
protected:
    // The singleton carries its flags over from the test before, hence the three resets. The
    // resolver and the observer both capture this, so TearDown has to take them away before the
    // fixture dies.
    void SetUp() override {
        Reachability::setResolver([this](const std::string& host) {
            std::lock_guard lock(m_mutex);
            m_asked.push_back(host);
            return m_answer;
        });
        utility->setIsServerReach(false);
        utility->setIsLocalWiFiReach(false);
        utility->setIsInternetConnectionReach(false);
        m_token = platform::observe<KXApplicationReachabilityDidChange>(
            platform::NotificationCenter::defaultCenter(), [this](const KXApplicationReachabilityDidChange& notice) {
                EXPECT_TRUE(loop.isMainThread());
                EXPECT_EQ(notice.reachability.get(), utility);
                states.push_back(notice.reachable ? "1" : "0");
            });
    }
    // The watcher goes first, while the observer and the resolver are still in place; the empty
    // resolver then drops the lambda that holds this.
    void TearDown() override {
        utility->uninstallReachability();
        platform::NotificationCenter::defaultCenter().removeObserver(m_token);
        Reachability::setResolver({});
    }

    // An empty list stands for a failed lookup, and it is also the state before the first call.
    // Storing an answer causes no notice by itself: a test installs a watcher or calls checkNow()
    // afterwards to have it used.
    void answer(std::vector<std::string> addresses) {
        std::lock_guard lock(m_mutex);
        m_answer = std::move(addresses);
    }
    std::vector<std::string> asked() {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }
    // Counts notices since the test began, not since the last wait, so a test asks for 1, then 2,
    // then 3.
    bool waitForStates(std::size_t count) {
        return loop.runUntil([&] { return states.size() >= count; });
    }

    platform::TestMainLoop loop;
    // Declared after loop, so it is built later and destroyed earlier; the loop is in place when
    // sharedInstance() below is called.
    platform::TestMainLoop::Scope scope{loop};
    KXNetworkReachability* utility = KXNetworkReachability::sharedInstance();
    std::vector<std::string> states;  // "1" or "0": reachable in each notice, main thread only

private:
    std::mutex m_mutex;
    std::vector<std::string> m_answer;
    std::vector<std::string> m_asked;
    platform::NotificationCenter::ObserverToken m_token = 0;
};

TEST_F(KXNetworkReachabilityTest, FailingResolverIsUnreachableAndLoopbackAnswerTurnsItReachable) {
    utility->installReachabilityWithHost("chat.example.test");
    ASSERT_TRUE(waitForStates(1));
    // No answer was set yet, so the lookup yields no address and the first notice reports
    // unreachable.
    EXPECT_EQ(states, std::vector<std::string>{"0"});
    EXPECT_FALSE(utility->isServerReach());
    EXPECT_FALSE(utility->isInternetConnectionReach());
    EXPECT_FALSE(utility->checkIsInternetConnectionReachability());
    EXPECT_EQ(utility->reachabilityStringInfo(), "本机网络连接已断开");

    answer({"127.0.0.1"});
    utility->serverReach()->checkNow();
    ASSERT_TRUE(waitForStates(2));
    EXPECT_EQ(states, (std::vector<std::string>{"0", "1"}));
    EXPECT_TRUE(utility->isServerReach());
    EXPECT_TRUE(utility->isInternetConnectionReach());
    EXPECT_FALSE(utility->isLocalWiFiReach()) << "loopback is no wireless interface";
    EXPECT_TRUE(utility->checkIsInternetConnectionReachability());
    EXPECT_EQ(utility->reachabilityStringInfo(), "本机网络已连接");
    EXPECT_EQ(asked().front(), "chat.example.test");

    answer({});
    utility->serverReach()->checkNow();
    ASSERT_TRUE(waitForStates(3));
    EXPECT_EQ(states.back(), "0");
    EXPECT_FALSE(utility->isServerReach());
}

TEST_F(KXNetworkReachabilityTest, MissingOrEmptyHostWatchesTheBuildsDefaultHost) {
    answer({"127.0.0.1"});
    EXPECT_FALSE(KXNetworkReachability::defaultHost().empty());
    // The second pass starts with the watcher of the first still in place, so it also covers
    // replacing one default watcher by another.
    for (const std::optional<std::string>& host : {std::optional<std::string>(), std::optional<std::string>("")}) {
        SCOPED_TRACE(host ? "empty" : "missing");
        utility->resetReachability(host);
        ASSERT_NE(utility->serverReach(), nullptr);
        EXPECT_EQ(utility->serverReach()->target(), KXNetworkReachability::defaultHost());
    }
}

TEST_F(KXNetworkReachabilityTest, LoopbackAddressIsReachableAndABadAddressClearsTheWatcher) {
    utility->installReachabilityWithHostIP("127.0.0.1", "5222");
    // Held past the reset below, so that the replaced watcher can still be asked whether it runs.
    auto first = utility->serverReach();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->target(), "127.0.0.1");
    ASSERT_TRUE(waitForStates(1));
    EXPECT_EQ(states, std::vector<std::string>{"1"});
    EXPECT_TRUE(utility->isServerReach());

    // A text that is no address watches nothing; the flags stay as they were.
    utility->resetReachabilityWithHostIP("::ffff:127.0.0.1", "5222");
    EXPECT_EQ(utility->serverReach(), nullptr);
    EXPECT_FALSE(first->isNotifierRunning()) << "the replaced watcher is stopped";
    EXPECT_TRUE(utility->isServerReach());
    EXPECT_TRUE(utility->isInternetConnectionReach());
    // Runs whatever is still queued, so that a count of 1 means no second notice was posted, not
    // that one is waiting.
    loop.runPending();
    EXPECT_EQ(states.size(), 1u);
    EXPECT_TRUE(asked().empty()) << "an address needs no resolver";
}

TEST_F(KXNetworkReachabilityTest, ChangeNotificationRefreshesTheFlagsOnlyWhileInstalled) {
    utility->installReachabilityWithHostIP("127.0.0.1", "0");
    ASSERT_TRUE(waitForStates(1));
    ASSERT_TRUE(utility->isServerReach());

    // Set wrong by hand so that a refresh shows. The checks follow the post without running the
    // loop, so the flags have to be refreshed within the post itself.
    utility->setIsServerReach(false);
    utility->setIsInternetConnectionReach(false);
    platform::post(platform::NotificationCenter::defaultCenter(), platform::ReachabilityDidChange{});
    EXPECT_TRUE(utility->isServerReach()) << "flags follow the server watcher, whoever sent it";
    EXPECT_TRUE(utility->isInternetConnectionReach());

    auto watcher = utility->serverReach();
    utility->uninstallReachability();
    EXPECT_EQ(utility->serverReach(), nullptr);
    EXPECT_FALSE(watcher->isNotifierRunning());
    // Cleared once more, because a refresh after the uninstall would show only as a change back to
    // true.
    utility->setIsServerReach(false);
    platform::post(platform::NotificationCenter::defaultCenter(), platform::ReachabilityDidChange{});
    EXPECT_FALSE(utility->isServerReach()) << "no longer observed";
}

TEST(KXNetworkReachabilitySocketAddressTest, TakesIPv4AndIPv6TextsOnly) {
    struct Case {
        const char* hostIP;
        const char* port;
        int family;  // 0: no address
        // In host byte order; not looked at in the rows without an address.
        unsigned short port_;
    };
    const Case cases[] = {
        {"127.0.0.1", "5222", AF_INET, 5222},  {"127.1", "80", AF_INET, 80},  // the short forms inet_aton reads
        {"127.0.0.1", "5222x", AF_INET, 5222}, {"127.0.0.1", "none", AF_INET, 0},
        {"::1", "5222", AF_INET6, 5222},       {"fe80::1", "443", AF_INET6, 443},
        {"::ffff:127.0.0.1", "5222", 0, 0},  // colons and dots
        {"localhost", "5222", 0, 0},           {"", "5222", 0, 0},
        {"not.an.address", "5222", 0, 0},      {"fe80::zz", "5222", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.hostIP) + " " + c.port);
        const std::vector<unsigned char> bytes = KXNetworkReachability::socketAddress(c.hostIP, c.port);
        if (c.family == 0) {
            EXPECT_TRUE(bytes.empty());
        } else if (c.family == AF_INET) {
            // An ASSERT, since the copy below reads that many bytes. Copying avoids reading the
            // byte vector through a sockaddr_in pointer, for which it need not be aligned.
            ASSERT_EQ(bytes.size(), sizeof(sockaddr_in));
            sockaddr_in in;
            std::memcpy(&in, bytes.data(), sizeof in);
            EXPECT_EQ(in.sin_family, AF_INET);
            EXPECT_EQ(ntohs(in.sin_port), c.port_);
            EXPECT_EQ(ntohl(in.sin_addr.s_addr) >> 24, 127u);
        } else {
            ASSERT_EQ(bytes.size(), sizeof(sockaddr_in6));
            sockaddr_in6 in6;
            std::memcpy(&in6, bytes.data(), sizeof in6);
            EXPECT_EQ(in6.sin6_family, AF_INET6);
            EXPECT_EQ(ntohs(in6.sin6_port), c.port_);
            in6_addr expected{};
            // The expected 16 bytes come from the system's own parser, so a row needs no more than
            // the text.
            inet_pton(AF_INET6, c.hostIP, &expected);
            EXPECT_EQ(std::memcmp(&in6.sin6_addr, &expected, sizeof expected), 0);
        }
    }
}

}  // namespace test_kxnetworkreachability
