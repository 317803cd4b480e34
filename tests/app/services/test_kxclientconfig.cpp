// The offline-file server settings: built from the address once it arrives,
// rebuilt when it changes; host look-ups answered by a table (no DNS).
#include <gtest/gtest.h>

#include <map>

#include "app/storage/services/kxclientconfig.h"
#include "core/bridge/globalconfig.h"

namespace {

// Checks how the client configuration turns the offline-file server address held by a global
// configuration into a URL, a host and a port. Each fixture test sets an address on m_global,
// reads it back through m_config, and compares the results; several also check m_lookups, which
// the installed hook raises on each call. That count tells a kept host from one resolved again.
// The last test stands outside the fixture and looks at the shared instance instead.
class KXClientConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The hook reads m_answers at the time of each call, so a test can add a host halfway
        // through. An unlisted name yields an empty list, which stands for a failed look-up.
        GlobalConfig::setHostLookup([this](const std::string& host) {
            ++m_lookups;
            auto it = m_answers.find(host);
            return it == m_answers.end() ? std::vector<std::string>{} : it->second;
        });
    }
    // The hook is set through a static function and captures this fixture, so it must be replaced
    // before the fixture is destroyed, or a later look-up would use a dead object.
    void TearDown() override { GlobalConfig::setHostLookup({}); }

    GlobalConfig m_global;
    // Constructed from m_global, so it must stay declared after it: members are initialised in
    // declaration order.
    KXClientConfig m_config{m_global};
    std::map<std::string, std::vector<std::string>> m_answers{
        {"files.example", {"192.0.2.7", "2001:db8::7"}},
        {"other.example", {"198.51.100.9"}},
    };
    int m_lookups = 0;
};

}  // namespace

TEST_F(KXClientConfigTest, BeforeTheAddressArrivesThereIsNoURLHostOrPort) {
    m_global.setOfflineFileServer("");
    EXPECT_EQ(m_config.offlineServerURL(), std::nullopt);
    EXPECT_EQ(m_config.offlineServerHost(), std::nullopt);
    EXPECT_EQ(m_config.offlineServerHostPort(), std::nullopt);
    EXPECT_EQ(m_lookups, 0);
}

TEST_F(KXClientConfigTest, AReadBeforeTheAddressDoesNotFixAnEmptyURL) {
    m_global.setOfflineFileServer("");
    ASSERT_EQ(m_config.offlineServerURL(), std::nullopt);
    m_global.setOfflineFileServer("files.example:8080");
    EXPECT_EQ(m_config.offlineServerURL(), "http://files.example:8080");
    EXPECT_EQ(m_config.offlineServerHost(), "192.0.2.7");
    EXPECT_EQ(m_config.offlineServerHostPort(), "8080");
}

TEST_F(KXClientConfigTest, TheHostIsLookedUpOnceForAnAddress) {
    m_global.setOfflineFileServer("files.example:8080");
    EXPECT_EQ(m_config.offlineServerHost(), "192.0.2.7");
    EXPECT_EQ(m_config.offlineServerHost(), "192.0.2.7");
    // Two reads but one look-up: the second read got the kept result.
    EXPECT_EQ(m_lookups, 1);
}

TEST_F(KXClientConfigTest, ANewAddressGivesANewURLHostAndPort) {
    m_global.setOfflineFileServer("files.example:8080");
    ASSERT_EQ(m_config.offlineServerHost(), "192.0.2.7");
    m_global.setOfflineFileServer("other.example");
    EXPECT_EQ(m_config.offlineServerURL(), "http://other.example");
    EXPECT_EQ(m_config.offlineServerHost(), "198.51.100.9");
    // The new address names no port, so the 8080 of the previous one must not linger.
    EXPECT_EQ(m_config.offlineServerHostPort(), std::nullopt);
    EXPECT_EQ(m_lookups, 2);
}

TEST_F(KXClientConfigTest, AFailedLookUpGivesNothingAndIsTriedAgain) {
    m_global.setOfflineFileServer("unknown.example:80");
    EXPECT_EQ(m_config.offlineServerHost(), std::nullopt);
    EXPECT_EQ(m_config.offlineServerHost(), std::nullopt);
    // A failure is not kept: two failed reads cost two look-ups, and the third read below finds
    // the added answer.
    EXPECT_EQ(m_lookups, 2);
    m_answers["unknown.example"] = {"203.0.113.5"};
    EXPECT_EQ(m_config.offlineServerHost(), "203.0.113.5");
    EXPECT_EQ(m_config.offlineServerHostPort(), "80");
}

TEST_F(KXClientConfigTest, ANumericHostNeedsNoLookUp) {
    // Brackets around an IPv6 host are dropped, and its inner colons are not taken for a port:
    // "[::1]:9001" gives "::1" and "9001".
    const struct {
        const char* address;
        const char* host;
        std::optional<std::string> port;
    } cases[] = {
        {"127.0.0.1:9000", "127.0.0.1", "9000"},
        {"[::1]:9001", "::1", "9001"},
        {"[2001:db8::1]", "2001:db8::1", std::nullopt},
        {"192.0.2.1", "192.0.2.1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        m_global.setOfflineFileServer(c.address);
        EXPECT_EQ(m_config.offlineServerHost(), c.host);
        EXPECT_EQ(m_config.offlineServerHostPort(), c.port);
    }
    EXPECT_EQ(m_lookups, 0);
}

TEST_F(KXClientConfigTest, ThePortIsDecimalTextOrNothing) {
    // The port comes back normalised, "08080" as "8080", and ends where a path begins, so "81/up"
    // gives "81".
    const struct {
        const char* address;
        std::optional<std::string> port;
    } cases[] = {
        {"files.example:08080", "8080"}, {"files.example:", std::nullopt},     {"files.example/path", std::nullopt},
        {"files.example:81/up", "81"},   {"files.example:http", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        m_global.setOfflineFileServer(c.address);
        EXPECT_EQ(m_config.offlineServerHostPort(), c.port);
    }
}

TEST_F(KXClientConfigTest, ThePasswordIsReadAnewAtEveryCall) {
    m_global.setOfflineFilePassword("first");
    EXPECT_EQ(m_config.offlinePwd(), "first");
    m_global.setOfflineFilePassword("second");
    EXPECT_EQ(m_config.offlinePwd(), "second");
}

TEST(KXClientConfigShared, IsOneInstanceOnTheProcessConfiguration) {
    EXPECT_EQ(&KXClientConfig::shareClientConfig(), &KXClientConfig::shareClientConfig());
}
