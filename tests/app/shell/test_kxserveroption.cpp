// `kx --server HOST[:PORT]` and `kx --picture-server HOST[:PORT]`: what is
// read from the command line and what lands in the user defaults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/kxserveroption.h"
#include "platform/userdefaults.h"
#include "tests/support/temphome.h"

// Runs each command line through kxParseServerOption alone, with nothing stored. A bad value still
// counts as given, so a caller can tell a refused --server from an absent one: {"kx"} yields
// given=false and no error, while {"kx", "--server"} yields given=true with an error. An IPv6 host
// needs its brackets, which are stripped from the result: "[::1]:5222" gives "::1" and 5222, but a
// bare "::1" is refused.
TEST(KXServerOption, ParsesHostAndPort) {
    struct Case {
        std::vector<std::string> arguments;
        bool given;
        std::string host;
        // Port 0 means that no port was named. It cannot be confused with a typed zero, because
        // "host:0" is refused.
        int port;
        bool error;
    };
    const std::vector<Case> cases = {
        {{"kx"}, false, "", 0, false},
        {{"kx", "--server", "127.0.0.1:5223"}, true, "127.0.0.1", 5223, false},
        {{"kx", "--server=localhost"}, true, "localhost", 0, false},
        {{"kx", "--server", "[::1]:5222"}, true, "::1", 5222, false},
        {{"kx", "--server", "[::1]"}, true, "::1", 0, false},
        {{"kx", "--server"}, true, "", 0, true},
        {{"kx", "--server", "host:70000"}, true, "", 0, true},
        {{"kx", "--server", "host:0"}, true, "", 0, true},
        {{"kx", "--server", "host:"}, true, "", 0, true},
        {{"kx", "--server", "host:80x"}, true, "", 0, true},
        {{"kx", "--server", "::1"}, true, "", 0, true},
        {{"kx", "--server", ":5222"}, true, "", 0, true},
        {{"kx", "--server", "[::1"}, true, "", 0, true},
    };
    for (const Case& c : cases) {
        // Only the form with a separate value has a third argument. "--server=localhost" and a
        // missing value are both traced as "(none)".
        SCOPED_TRACE(c.arguments.size() > 2 ? c.arguments[2] : std::string("(none)"));
        const KXServerOption option = kxParseServerOption(c.arguments);
        EXPECT_EQ(option.given, c.given);
        EXPECT_EQ(!option.error.empty(), c.error);
        // After an error, host and port are not compared, so callers should look at the error
        // before using either.
        if (!c.error) {
            EXPECT_EQ(option.host, c.host);
            EXPECT_EQ(option.port, c.port);
        }
    }
}

TEST(KXServerOption, StoresServerAndPortAndLeavesThePortWithoutOne) {
    TempFolder folder("kx-serveroption");
    const std::string path = folder.path() + "/defaults.plist";
    {
        platform::UserDefaults defaults(path);
        defaults.setInteger(6000, "port");
        EXPECT_TRUE(kxApplyServerOption(kxParseServerOption({"kx", "--server", "127.0.0.1"}), defaults));
    }
    platform::UserDefaults stored(path);  // synchronised to the file
    EXPECT_EQ(stored.stringForKey("server"), "127.0.0.1");
    EXPECT_EQ(stored.integerForKey("port"), 6000);
    // With a port in the option both keys change, so 5299 replaces the 6000 that was kept above.
    EXPECT_TRUE(kxApplyServerOption(kxParseServerOption({"kx", "--server", "h:5299"}), stored));
    EXPECT_EQ(stored.integerForKey("port"), 5299);
    EXPECT_FALSE(kxApplyServerOption(kxParseServerOption({"kx", "--server", "h:99999"}), stored));
    EXPECT_EQ(stored.stringForKey("server"), "h");
}

// The picture server is kept as one string, host and port together, so "[::1]:8080" keeps the
// brackets that --server strips from its host. When the option is repeated the last one wins:
// "a:1" followed by "b" gives "b". A value of blanks is refused like a missing one.
TEST(KXServerOption, ReadsThePictureServerBesideTheLoginServer) {
    struct Case {
        std::vector<std::string> arguments;
        std::string pictureServer;  // as stored; empty for an error
    };
    const std::vector<Case> cases = {
        {{"kx", "--picture-server", "127.0.0.1:40125"}, "127.0.0.1:40125"},
        {{"kx", "--picture-server=pics.example"}, "pics.example"},
        {{"kx", "--picture-server", "[::1]:8080"}, "[::1]:8080"},
        {{"kx", "--server", "h:5222", "--picture-server", "p:81"}, "p:81"},
        {{"kx", "--picture-server", "a:1", "--picture-server", "b"}, "b"},
        {{"kx", "--picture-server"}, ""},
        {{"kx", "--picture-server", "p:0"}, ""},
        {{"kx", "--picture-server", "::1"}, ""},
        {{"kx", "--picture-server", " "}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        const KXServerOption option = kxParseServerOption(c.arguments);
        EXPECT_TRUE(option.pictureServerGiven);
        // The empty expected string doubles as the mark of a refused row, so an error must be
        // present exactly when pictureServer is empty.
        EXPECT_EQ(option.error.empty(), !c.pictureServer.empty()) << option.error;
        if (option.error.empty()) {
            EXPECT_EQ(option.pictureServer, c.pictureServer);
        } else {
            // Two options share the one error text, so it has to name the option that was wrong.
            EXPECT_NE(option.error.find("--picture-server"), std::string::npos);
        }
    }
    EXPECT_FALSE(kxParseServerOption({"kx", "--server", "h"}).pictureServerGiven);
}

TEST(KXServerOption, StoresThePictureServerAloneOrWithTheServer) {
    TempFolder folder("kx-serveroption");
    const std::string path = folder.path() + "/defaults.plist";
    {
        platform::UserDefaults defaults(path);
        // A value put there beforehand shows whether applying --picture-server alone touches the
        // login server.
        defaults.setObject(platform::Value("kept"), "server");
        EXPECT_TRUE(kxApplyServerOption(kxParseServerOption({"kx", "--picture-server", "127.0.0.1:8080"}), defaults));
    }
    platform::UserDefaults stored(path);
    EXPECT_EQ(stored.stringForKey("pictureServer"), "127.0.0.1:8080");
    EXPECT_EQ(stored.stringForKey("server"), "kept");
    EXPECT_TRUE(kxApplyServerOption(kxParseServerOption({"kx", "--server", "h", "--picture-server", "p"}), stored));
    EXPECT_EQ(stored.stringForKey("server"), "h");
    EXPECT_EQ(stored.stringForKey("pictureServer"), "p");
    // Without either option there is nothing to store, and applying returns false just as it does
    // for a refused value.
    EXPECT_FALSE(kxApplyServerOption(kxParseServerOption({"kx"}), stored));
    // One bad option refuses the whole command line: "h2" is well formed, but "p:x" is not, so the
    // stored server stays "h".
    EXPECT_FALSE(kxApplyServerOption(kxParseServerOption({"kx", "--server", "h2", "--picture-server", "p:x"}), stored));
    EXPECT_EQ(stored.stringForKey("server"), "h");
}

// A second start names what it did not apply, as it was given.
TEST(KXServerOption, ASecondStartNamesTheOptionsItDidNotApply) {
    struct Case {
        std::vector<std::string> arguments;
        std::string notApplied;  // "" for no such line
    };
    // The text lists --server first whatever the order typed, and writes the "=" form with a
    // space: "--server=[::1]" is reported as "--server [::1]".
    const std::vector<Case> cases = {
        {{"kx"}, ""},
        {{"kx", "-platform", "xcb"}, ""},
        {{"kx", "--server", "127.0.0.1:5223"}, "--server 127.0.0.1:5223"},
        {{"kx", "--server=[::1]"}, "--server [::1]"},
        {{"kx", "--picture-server", "[::1]:8080", "--server", "h"}, "--server h, --picture-server [::1]:8080"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        const std::string text = kxAlreadyRunningText(kxParseServerOption(c.arguments));
        // rfind with position 0 can match only at the start, which makes this a test of how the
        // text begins.
        EXPECT_EQ(text.rfind("kx: kx is already running in this session", 0), 0u) << text;
        const auto line = text.find("kx: not applied: ");
        if (c.notApplied.empty()) {
            EXPECT_EQ(line, std::string::npos) << text;
        } else {
            ASSERT_NE(line, std::string::npos) << text;
            // 17 is the length of "kx: not applied: ". The two extra characters take in " (",
            // which proves that the list ends there and no further option was named.
            EXPECT_EQ(text.substr(line + 17, c.notApplied.size() + 2), c.notApplied + " (") << text;
        }
    }
    // Help is found after other options too, not just as the first argument.
    EXPECT_TRUE(kxAsksForHelp({"kx", "--server", "h", "--help"}));
    EXPECT_TRUE(kxAsksForHelp({"kx", "-h"}));
    EXPECT_FALSE(kxAsksForHelp({"kx", "--server", "h"}));
    EXPECT_FALSE(kxAsksForHelp({"--help"}));  // the program's own name
}

// The text must be exactly two counts of seconds with one comma between them. Signs, blanks,
// fractions and a third count are refused, as is a zero on either side. The interval may be 3600
// but not 3601.
TEST(KXServerOption, KeepAliveSettingTakesTwoWholeSecondCounts) {
    const struct {
        const char* text;
        int interval, timeout;  // 0: refused
    } cases[] = {{"8,4", 8, 4},    {"40,20", 40, 20}, {"3600,1", 3600, 1}, {"0,4", 0, 0}, {"8,0", 0, 0},
                 {"3601,4", 0, 0}, {"8", 0, 0},       {"8,", 0, 0},        {",4", 0, 0},  {"8,4,2", 0, 0},
                 {"-8,4", 0, 0},   {" 8,4", 0, 0},    {"8.5,4", 0, 0},     {"", 0, 0},    {"99999,4", 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = kxParseKeepAlive(c.text);
        // A zero interval marks a refused row, which is why "8,0" is listed as 0, 0 and not as 8,
        // 0.
        if (c.interval == 0) {
            EXPECT_FALSE(parsed);
            continue;
        }
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->first.count(), c.interval);
        EXPECT_EQ(parsed->second.count(), c.timeout);
    }
    // A null pointer gives no value, like malformed text, so callers need no check of their own.
    EXPECT_FALSE(kxParseKeepAlive(nullptr));
}

// The text counts mebibytes and the result is in bytes: "32" becomes 32 << 20 = 33554432. The
// largest count accepted is 1048576, which is 2^40 bytes and needs the 64-bit cast before the
// shift; one more is refused.
TEST(KXServerOption, PictureDiskFloorIsAWholeNumberOfMebibytes) {
    const struct {
        const char* text;
        std::uint64_t bytes;  // 0: refused
    } cases[] = {{"1", 1u << 20}, {"32", 32u << 20}, {"1048576", std::uint64_t(1) << 40},
                 {"0", 0},        {"1048577", 0},    {"-1", 0},
                 {"32M", 0},      {" 32", 0},        {"", 0},
                 {"99999999", 0}, {"1.5", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = kxParsePictureDiskFloor(c.text);
        // Zero bytes can stand for a refusal because the text "0" is itself refused.
        if (c.bytes == 0) {
            EXPECT_FALSE(parsed);
            continue;
        }
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, c.bytes);
    }
    EXPECT_FALSE(kxParsePictureDiskFloor(nullptr));
}
