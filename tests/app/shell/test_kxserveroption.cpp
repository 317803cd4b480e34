// `kx --server HOST[:PORT]`: what is read from the command line and what
// lands in the user defaults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/kxserveroption.h"
#include "platform/userdefaults.h"
#include "tests/support/temphome.h"

TEST(KXServerOption, ParsesHostAndPort) {
    struct Case {
        std::vector<std::string> arguments;
        bool given;
        std::string host;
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
        SCOPED_TRACE(c.arguments.size() > 2 ? c.arguments[2] : std::string("(none)"));
        const KXServerOption option = kxParseServerOption(c.arguments);
        EXPECT_EQ(option.given, c.given);
        EXPECT_EQ(!option.error.empty(), c.error);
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
    EXPECT_TRUE(kxApplyServerOption(kxParseServerOption({"kx", "--server", "h:5299"}), stored));
    EXPECT_EQ(stored.integerForKey("port"), 5299);
    EXPECT_FALSE(kxApplyServerOption(kxParseServerOption({"kx", "--server", "h:99999"}), stored));
    EXPECT_EQ(stored.stringForKey("server"), "h");
}
