/*
 * Checks host-name resolution against canned answers instead of a real name server. A test builds
 * a LiteralLookup, which installs itself as the look-up hook of KXDomainResolve, then calls
 * addressList or addressString and compares what comes back; some tests also compare the names the
 * hook was asked for. The hook is static state, so one object's answer serves calls made anywhere
 * in the process until its destructor puts an empty function back.
 */
#include "core/utility/kxdomainresolve.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace test_kxdomainresolve {

using List = std::vector<std::string>;

// Answers every look-up with literal data and records the names asked for;
// the system's look-up (and with it any DNS query) is never reached.
class LiteralLookup {
public:
    // The hook captures this, so the object must stay where it is while installed; the mutex
    // member already rules out copying and moving.
    explicit LiteralLookup(List answer) : m_answer(std::move(answer)) {
        KXDomainResolve::setHostLookup([this](const std::string& host) {
            std::lock_guard lock(m_mutex);
            m_asked.push_back(host);
            return m_answer;
        });
    }
    // Runs before the members are destroyed, so the hook is replaced while the mutex and lists it
    // uses still exist.
    ~LiteralLookup() { KXDomainResolve::setHostLookup({}); }
    List asked() const {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }

private:
    mutable std::mutex m_mutex;
    List m_answer;
    List m_asked;
};

TEST(KXDomainResolveTest, MissingOrEmptyHostGivesNothingWithoutLookUp) {
    LiteralLookup lookup({"127.0.0.1"});
    for (const std::optional<std::string>& host : {std::optional<std::string>(), std::optional<std::string>("")}) {
        SCOPED_TRACE(host ? "empty" : "missing");
        EXPECT_EQ(KXDomainResolve::addressList(host), std::nullopt);
        EXPECT_EQ(KXDomainResolve::addressString(host), std::nullopt);
        EXPECT_EQ(KXDomainResolve::addressString(host, true), std::nullopt);
    }
    EXPECT_TRUE(lookup.asked().empty());
}

TEST(KXDomainResolveTest, ZeroAddressIsAnsweredAsWrittenWithoutLookUp) {
    LiteralLookup lookup({"127.0.0.1"});
    for (const std::string host : {"0.0.0.0", "0", "0x0", "0.0"}) {
        SCOPED_TRACE(host);
        EXPECT_EQ(KXDomainResolve::addressList(host), List{host});
        EXPECT_EQ(KXDomainResolve::addressString(host), host);
        EXPECT_EQ(KXDomainResolve::addressString(host, true), host);
    }
    EXPECT_TRUE(lookup.asked().empty());
}

TEST(KXDomainResolveTest, AddressesComeFromTheLookUpInOrderAtFullLength) {
    // 45 characters: the longest IPv6 text, which a fixed 32-byte buffer would cut.
    const std::string longV6 = "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255";
    LiteralLookup lookup({"127.0.0.1", "", longV6});
    EXPECT_EQ(KXDomainResolve::addressList("chat.example.test"), (List{"127.0.0.1", longV6}))
        << "empty texts are no addresses";
    EXPECT_EQ(KXDomainResolve::addressString("chat.example.test"), "127.0.0.1");
    // Dotted text that is not the zero address is looked up too.
    EXPECT_EQ(KXDomainResolve::addressString("127.0.0.1"), "127.0.0.1");
    // Three names for three calls: the repeated name is asked again, so no earlier answer is
    // reused.
    EXPECT_EQ(lookup.asked(), (List{"chat.example.test", "chat.example.test", "127.0.0.1"}));
}

TEST(KXDomainResolveTest, FailedLookUpGivesNothing) {
    // No texts at all (size 0) and one empty text (size 1) must both end as no address.
    for (const List& answer : {List{}, List{""}}) {
        SCOPED_TRACE(answer.size());
        LiteralLookup lookup(answer);
        EXPECT_EQ(KXDomainResolve::addressList("missing.example.test"), std::nullopt);
        EXPECT_EQ(KXDomainResolve::addressString("missing.example.test"), std::nullopt);
        EXPECT_EQ(KXDomainResolve::addressString("missing.example.test", true), std::nullopt);
    }
}

TEST(KXDomainResolveTest, RandomPickDrawsAmongAllAddresses) {
    {
        // With a single address the random pick has no choice. The inner scope removes this hook
        // before the next one is installed.
        LiteralLookup lookup({"127.0.0.7"});
        for (int i = 0; i < 20; ++i) EXPECT_EQ(KXDomainResolve::addressString("one.example.test", true), "127.0.0.7");
    }
    const List addresses{"127.0.0.1", "127.0.0.2", "127.0.0.3"};
    LiteralLookup lookup(addresses);
    std::set<std::string> seen;
    for (int i = 0; i < 300; ++i) {
        // The plain call is mixed in with the random ones to show that they do not disturb its
        // choice of the first address.
        EXPECT_EQ(KXDomainResolve::addressString("three.example.test", false), "127.0.0.1");
        const std::optional<std::string> picked = KXDomainResolve::addressString("three.example.test", true);
        ASSERT_TRUE(picked);
        seen.insert(*picked);
    }
    // Missing one of three in 300 fair draws has a chance near 1e-52.
    EXPECT_EQ(seen, std::set<std::string>(addresses.begin(), addresses.end()));
}

}  // namespace test_kxdomainresolve
