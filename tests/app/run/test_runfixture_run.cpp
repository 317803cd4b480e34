// The journey fixture itself, through the simplest journey there is: the
// demo's zhangsan opens the chat with lisi through search, types a line and
// sends it; the service receives it, the history keeps it, and after a
// restart kx signs in by itself and still lists the session.
#include <gtest/gtest.h>

#include "tests/app/run/kxrunfixture.h"

namespace {

using namespace std::chrono_literals;

class RunFixtureTest : public kxruntest::KXRunTest {};

TEST_F(RunFixtureTest, ALineTypedInAChatIsSentStoredAndListedAfterARestart) {
    openChat("lisi");
    ASSERT_TRUE(type("hello from the journey, 你好"));
    ASSERT_TRUE(key({"Return"}));
    const auto sent = waitForReceived("zhangsan", {"hello from the journey, 你好", "to='" + jidOf("lisi")});
    ASSERT_TRUE(sent) << ::testing::PrintToString(serviceLog("zhangsan", "<message"));
    EXPECT_NE(sent->find("seq_id="), std::string::npos) << *sent;
    captureScreen("sent");

    std::vector<kxruntest::KXRunHistoryRow> history;
    EXPECT_TRUE(waitFor(
        [&] {
            history = storedHistory(HistoryKind::Chat);
            return std::any_of(history.begin(), history.end(), [](const auto& row) {
                return row.own && row.content == "hello from the journey, 你好";
            });
        },
        10s))
        << ::testing::PrintToString(history);

    ASSERT_NO_FATAL_FAILURE(restartKx());
    EXPECT_TRUE(waitForStoredSession(jidOf("lisi")));
    captureScreen("after-restart");
}

}  // namespace
