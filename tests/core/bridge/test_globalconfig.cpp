/*
 * Checks the GlobalConfig settings object and the generateUuidString helper: conversion between
 * account names and JIDs, defaults and setters, host texts turned into addresses, and the format
 * of generated ids. The pure text conversions run from tables of input and expected result. The
 * resolving tests go through a process-wide look-up hook that the fixture replaces with a counting
 * fake, so they can check both the resulting text and how often a look-up was made. Two tests run
 * threads against a single object, one for torn reads and one for first calls that arrive
 * together.
 */
#include "core/bridge/globalconfig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <latch>
#include <regex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/bridge/kxversion.h"
#include "xmpp/xml/jid.h"
#include "xmpp/xml/servicedomain.h"

namespace {

const std::string D = xmpp::SERVICE_DOMAIN;

// Installs a host look-up for one test and restores the system's afterwards.
class GlobalConfigResolve : public ::testing::Test {
protected:
    // The hook is static and outlives the test, while the installed lambda points at the fixture
    // through this, so it has to go before the fixture is destroyed.
    void TearDown() override { GlobalConfig::setHostLookup({}); }

    // A look-up that answers `answer` and counts its calls.
    void installLookup(std::vector<std::string> answer) {
        // Copies the answer because the function is called after installLookup has returned. Every
        // call gives the same list; a test that needs another one installs again, which does not
        // reset the counter.
        GlobalConfig::setHostLookup([this, answer](const std::string& host) {
            lookups.fetch_add(1);
            lastHost = host;
            return answer;
        });
    }

    // Atomic because the look-up can run on whichever thread of the concurrent test gets there
    // first.
    std::atomic<int> lookups{0};
    // Keeps its old text when no look-up happens, so a test that expects none clears it
    // beforehand.
    std::string lastHost;
};

}  // namespace

TEST(GlobalConfig, JidConversionTable) {
    struct Case {
        const char* operation;
        std::string (*function)(const std::string&);
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"userToJid", GlobalConfig::userToJid, "a", "a@" + D},
        {"userToJid", GlobalConfig::userToJid, "a@b", "a#b@" + D},
        {"userToJid", GlobalConfig::userToJid, "", "@" + D},
        {"userToJid", GlobalConfig::userToJid, "a#b@" + D, "a#b#" + D + "@" + D},  // no test: a second domain
        {"userToJid", GlobalConfig::userToJid, "@@", "##@" + D},
        {"jidToUser", GlobalConfig::jidToUser, "a#b@" + D, "a@b"},
        {"jidToUser", GlobalConfig::jidToUser, "a#b@" + D + "/res", "a@b/res"},
        {"jidToUser", GlobalConfig::jidToUser, "a#b@other.example", "a@b@other.example"},
        {"jidToUser", GlobalConfig::jidToUser, "a#b@" + D + "@" + D, "a@b"},
        {"jidToUser", GlobalConfig::jidToUser, "", ""},
        {"stripServiceDomain", GlobalConfig::stripServiceDomain, "a#b@" + D + "/r", "a#b/r"},
        {"stripServiceDomain", GlobalConfig::stripServiceDomain, "a#b@other.example", "a#b@other.example"},
        {"shortUserName", GlobalConfig::shortUserName, "a#b@" + D, "a"},
        {"shortUserName", GlobalConfig::shortUserName, "plain", "plain"},
        {"shortUserName", GlobalConfig::shortUserName, "#b", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.function(c.input), c.expected) << c.operation << "(" << c.input << ")";

    struct Split {
        std::string text, separator, before, after;
    };
    // The split is at the first separator: "a:b:c" gives "a" and "b:c". A separator that is empty
    // or absent gives the whole text on both sides, whereas "abc:" gives an empty second half.
    const std::vector<Split> splits = {
        {"a:b:c", ":", "a", "b:c"}, {"abc:", ":", "abc", ""},       {"abc", "", "abc", "abc"},
        {"abc", "x", "abc", "abc"}, {"a::b::c", "::", "a", "b::c"}, {"", ":", "", ""},
    };
    for (const Split& s : splits) {
        EXPECT_EQ(GlobalConfig::textBefore(s.text, s.separator), s.before) << s.text << " / " << s.separator;
        EXPECT_EQ(GlobalConfig::textAfter(s.text, s.separator), s.after) << s.text << " / " << s.separator;
    }

    // Account names without "#" come back whole, and the library reads the
    // JID as that account on the service domain.
    for (const std::string account : {"a", "a@b", "first.last@corp.example", "x@y@z", "\xE5\xBC\xA0@\xE4\xBE\x8B.cn"}) {
        const std::string jid = GlobalConfig::userToJid(account);
        EXPECT_EQ(GlobalConfig::jidToUser(jid), account);
        // Only the "@" plus domain is cut out of the middle, so a resource after it stays attached
        // to the account.
        EXPECT_EQ(GlobalConfig::jidToUser(jid + "/vudaz2008"), account + "/vudaz2008");
        const xmpp::JID parsed(jid);
        EXPECT_EQ(parsed.server(), D) << jid;
        // username() has no domain left to strip, yet jidToUser still has to turn "#" back into
        // "@".
        EXPECT_EQ(GlobalConfig::jidToUser(parsed.username()), account) << jid;
        EXPECT_EQ(parsed.bare(), jid);
    }
}

TEST(GlobalConfig, DefaultsAndSettersKeepTheirValues) {
    GlobalConfig config;
    EXPECT_EQ(config.port(), 5222);
    // The build's own version and number until the application copies them in.
    EXPECT_EQ(config.buildNumber(), kKXBuildNumber);
    EXPECT_GE(config.buildNumber(), 0);
    EXPECT_EQ(config.clientVersion(), kKXProductVersion);
    EXPECT_TRUE(std::regex_match(config.clientVersion(), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")))
        << config.clientVersion();
    EXPECT_EQ(config.loginServer(), GlobalConfig::defaultLoginServer());
    EXPECT_EQ(config.picServer(), GlobalConfig::defaultPicServer());
    EXPECT_EQ(config.headPhotoServer(), GlobalConfig::defaultHeadPhotoServer());
    // On the service's HTTP host, beside the chat pictures.
    EXPECT_EQ(config.updateUrl(), "http://" + GlobalConfig::defaultPicServer() + "/linuxversion.txt");
    EXPECT_EQ(GlobalConfig::updateUrlOn("127.0.0.1:8080"), "http://127.0.0.1:8080/linuxversion.txt");
    // back() needs a non-empty path, so a default folder must not be empty. The closing slash lets
    // a file name be appended directly.
    for (const std::string& folder :
         {config.userCachePath(), config.bigHeadPath(), config.smallHeadPath(), config.appIconPath()})
        EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(config.offlineFileServer(), "");
    EXPECT_EQ(config.offlineFilePassword(), "");
    EXPECT_FALSE(config.picServerResolved());

    config.setLoginServer("127.0.0.1");
    config.setPort(15222);
    config.setOfflineFileServer("files.example");
    config.setOfflineFilePassword("secret");
    config.setBigHeadPath("/tmp/x/");
    EXPECT_EQ(config.loginServer(), "127.0.0.1");
    EXPECT_EQ(config.port(), 15222);
    EXPECT_EQ(config.offlineFileServer(), "files.example");
    EXPECT_EQ(config.offlineFilePassword(), "secret");
    EXPECT_EQ(config.bigHeadPath(), "/tmp/x/");

    // Compares addresses, not contents. The local config above is a separate object, so its
    // setters leave the shared one alone.
    EXPECT_EQ(&GlobalConfig::instance(), &GlobalConfig::instance());
}

TEST(GlobalConfig, ReadersNeverSeeATextWhileAnotherThreadWritesIt) {
    GlobalConfig config;
    // The texts differ in both length and letter, so a read that mixed two writes would equal
    // neither of them.
    const std::string first(300, 'a');
    const std::string second(50, 'b');
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            config.setPicServer(i % 2 ? first : second);
            config.setPort(i);
        }
        done = true;
    });
    int reads = 0;
    // The second condition forces at least one read even when the writer has finished before this
    // loop starts.
    while (!done || reads == 0) {
        const std::string seen = config.picServer();
        // The default is accepted too, because the reader can run before the first write.
        ASSERT_TRUE(seen == first || seen == second || seen == GlobalConfig::defaultPicServer()) << seen;
        ASSERT_GE(config.port(), 0);
        ++reads;
    }
    writer.join();
}

TEST_F(GlobalConfigResolve, HostTextsBecomeAddressesThroughTheLookup) {
    // Nothing to look up.
    std::string host;
    EXPECT_FALSE(GlobalConfig::resolveHostAddress(host));
    EXPECT_EQ(host, "");
    host = "0.0.0.0";
    installLookup({"10.9.9.9"});
    EXPECT_TRUE(GlobalConfig::resolveHostAddress(host));
    EXPECT_EQ(host, "0.0.0.0");
    EXPECT_EQ(lookups, 0);

    // A name the look-up knows.
    host = "pics.example";
    installLookup({"", "10.1.2.3", "10.1.2.4"});
    EXPECT_TRUE(GlobalConfig::resolveHostAddress(host));
    EXPECT_EQ(host, "10.1.2.3");
    EXPECT_EQ(lastHost, "pics.example");

    // A failed look-up keeps the host and says so.
    host = "nowhere.example";
    installLookup({});
    testing::internal::CaptureStdout();
    EXPECT_FALSE(GlobalConfig::resolveHostAddress(host));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "gethostbyname error for host:nowhere.example\n");
    EXPECT_EQ(host, "nowhere.example");
}

TEST_F(GlobalConfigResolve, APortAfterTheHostIsKeptAndOnlyTheHostIsLookedUp) {
    struct Case {
        std::string text;
        std::vector<std::string> answer;
        std::string asked;  // what the look-up was asked; empty: not asked
        std::string result;
        bool resolved;
    };
    // The port is split off before the look-up and put back afterwards. An IPv6 answer gets
    // brackets only when a port follows, so "fd00::5" with 8080 becomes "[fd00::5]:8080", while
    // "[::1]" alone loses its brackets. With nothing before the colon the call fails without
    // asking.
    const std::vector<Case> cases = {
        {"pics.example:8080", {"10.1.2.3"}, "pics.example", "10.1.2.3:8080", true},
        {"127.0.0.1:36085", {"127.0.0.1"}, "127.0.0.1", "127.0.0.1:36085", true},
        {"pics.example:8080", {"fd00::5"}, "pics.example", "[fd00::5]:8080", true},
        {"[::1]:8080", {"::1"}, "::1", "[::1]:8080", true},
        {"[::1]", {"::1"}, "::1", "::1", true},
        {"0.0.0.0:80", {"10.9.9.9"}, "", "0.0.0.0:80", true},
        {"pics.example:8080", {}, "pics.example", "pics.example:8080", false},
        {":8080", {"10.1.2.3"}, "", ":8080", false},
        // More than one colon and no brackets: an IPv6 text, looked up whole.
        {"fd00::7", {"fd00::7"}, "fd00::7", "fd00::7", true},
    };
    for (const Case& c : cases) {
        installLookup(c.answer);
        lastHost.clear();
        std::string host = c.text;
        testing::internal::CaptureStdout();
        EXPECT_EQ(GlobalConfig::resolveHostAddress(host), c.resolved) << c.text;
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(host, c.result) << c.text;
        EXPECT_EQ(lastHost, c.asked) << c.text;
        // The message quotes the whole text including its port, although only the host was asked
        // for. A text without a host fails silently.
        EXPECT_EQ(printed, c.resolved || c.asked.empty() ? "" : "gethostbyname error for host:" + c.text + "\n")
            << c.text;
    }
}

TEST_F(GlobalConfigResolve, TheSystemLookupReadsAddressLiteralsAndPrefersIpv4) {
    // Literals and /etc/hosts names need no DNS query.
    for (const std::string literal : {"127.0.0.1", "::1", "fe80::1:2:3:4"}) {
        // No fake is installed in this test, so the call goes through the system look-up.
        std::string host = literal;
        EXPECT_TRUE(GlobalConfig::resolveHostAddress(host)) << literal;
        EXPECT_EQ(host, literal);
    }
    const std::vector<std::string> local = GlobalConfig::systemHostLookup("localhost");
    ASSERT_FALSE(local.empty());
    // The order matters because resolveHostAddress takes the first usable entry of the list.
    EXPECT_EQ(local.front(), "127.0.0.1");
    // A full-length IPv6 text (39 characters) fits the conversion buffer.
    const std::vector<std::string> full = GlobalConfig::systemHostLookup("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff");
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(full.front(), "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff");
    EXPECT_EQ(GlobalConfig::systemHostLookup("::ffff:255.255.255.255").front(), "::ffff:255.255.255.255");
}

TEST_F(GlobalConfigResolve, PictureServerIsResolvedOnceAndRetriedAfterAFailure) {
    GlobalConfig config;
    config.setPicServer("pics.example");

    installLookup({});
    testing::internal::CaptureStdout();
    EXPECT_EQ(config.picServerAddress(), "pics.example");
    EXPECT_EQ(config.picServerAddress(), "pics.example");
    testing::internal::GetCapturedStdout();
    // A failure is not remembered, so the second call asks again: two calls, two look-ups.
    EXPECT_EQ(lookups, 2);
    EXPECT_FALSE(config.picServerResolved());

    lookups = 0;
    installLookup({"10.1.2.3"});
    EXPECT_EQ(config.picServerAddress(), "10.1.2.3");
    EXPECT_EQ(config.picServerAddress(), "10.1.2.3");
    EXPECT_EQ(lookups, 1);
    EXPECT_TRUE(config.picServerResolved());
    EXPECT_EQ(config.picServer(), "10.1.2.3");  // replaced in place

    // A server written after the resolution is handed out as written.
    config.setPicServer("later.example");
    // The resolved state survives setPicServer, so the new text is returned without a look-up and
    // the count stays at 1.
    EXPECT_EQ(config.picServerAddress(), "later.example");
    EXPECT_EQ(lookups, 1);
}

TEST_F(GlobalConfigResolve, ConcurrentFirstCallsShareOneLookup) {
    GlobalConfig config;
    config.setPicServer("pics.example");
    installLookup({"10.4.4.4"});
    constexpr int kThreads = 8;
    // Holds the threads until all eight have arrived, so that their first calls overlap as far as
    // possible.
    std::latch start(kThreads);
    std::vector<std::string> answers(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            // Each thread writes its own element of a vector that is already full size, so no lock
            // is needed.
            answers[t] = config.picServerAddress();
        });
    for (std::thread& t : threads) t.join();
    // Threads that come second must wait for the running look-up; otherwise they would ask again
    // or return "pics.example".
    EXPECT_EQ(lookups, 1);
    for (const std::string& a : answers) EXPECT_EQ(a, "10.4.4.4");
}

TEST(GlobalConfig, UuidStringsAreUniqueVersion4Texts) {
    constexpr int kCount = 100000;
    std::unordered_set<std::string> seen;
    seen.reserve(kCount);
    for (int i = 0; i < kCount; ++i) {
        const std::string id = generateUuidString();
        ASSERT_EQ(id.size(), 36u) << id;
        for (std::size_t k = 0; k < id.size(); ++k) {
            // Dashes at these indexes give groups of 8, 4, 4, 4 and 12 digits, 36 characters in
            // all.
            if (k == 8 || k == 13 || k == 18 || k == 23) {
                ASSERT_EQ(id[k], '-') << id;
            } else {
                // The cast is needed because the cctype functions are undefined for negative char
                // values.
                ASSERT_TRUE(std::isxdigit(static_cast<unsigned char>(id[k])) &&
                            !std::isupper(static_cast<unsigned char>(id[k])))
                    << id;
            }
        }
        // Index 14 opens the third group and holds the version. Index 19 opens the fourth; its top
        // two bits are 10, which leaves only 8, 9, a or b.
        ASSERT_EQ(id[14], '4') << id;
        ASSERT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        ASSERT_TRUE(seen.insert(id).second) << "repeated id " << id;
    }
}
