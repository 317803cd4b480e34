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

namespace {

// kx's controls read over the accessibility bus: the main window's side bar
// and search field at the start, the chat's header, log, input and tool
// buttons once a chat is open, each named as a person reads it and lying
// inside the main window; a name not shown fails listing the names that are.
class RunFixtureControlsTest : public kxruntest::KXRunTest {};

TEST_F(RunFixtureControlsTest, TheMainWindowsControlsAreFoundByName) {
    const auto window = geometry(mainWindow());
    ASSERT_TRUE(window);
    const auto inside = [&](const std::string& name, const std::string& role) {
        kxruntest::AccessibleControl control;
        const auto shown = waitForControl(name, role, 10s, &control);
        if (!shown) return shown;
        const auto [x, y] = control.centre();
        if (x < window->x || y < window->y || x >= window->x + window->width || y >= window->y + window->height)
            return ::testing::AssertionFailure() << control << " lies outside the main window, at " << x << "," << y;
        return ::testing::AssertionSuccess();
    };
    for (const char* name : {"My Profile", "Conversations", "Contacts", "Mail", "Settings", "Status"})
        EXPECT_TRUE(inside(name, "push button"));
    EXPECT_TRUE(inside(kSearchField, "text"));

    const auto started = std::chrono::steady_clock::now();
    const std::vector<kxruntest::AccessibleControl> controls = shownControls();
    const auto took = std::chrono::steady_clock::now() - started;
    std::cout << controls.size() << " controls read in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms:" << describeControls(controls) << std::endl;
    // A freeze bound: a walk takes some tens of milliseconds.
    EXPECT_LT(took, 5s);

    const auto missing = waitForControl("No Such Control", "push button", 1s);
    EXPECT_FALSE(missing);
    EXPECT_NE(std::string(missing.message()).find("push button \"Conversations\""), std::string::npos)
        << missing.message();

    const auto opening = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
    std::cout
        << "the chat opened in "
        << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - opening).count()
        << " ms" << std::endl;
    EXPECT_TRUE(inside("李四", "label"));
    for (const char* name : {"Emoticons", "Screen Capture", "Send Picture", "Contact Card", "File Transfer"})
        EXPECT_TRUE(inside(name, "push button"));
    EXPECT_TRUE(inside(kMessageLog, "text"));
    EXPECT_TRUE(inside(kMessageInput, "text"));
    ASSERT_TRUE(type("typed, 你好"));
    EXPECT_TRUE(waitFor([&] { return controlText(kMessageInput, "text") == "typed, 你好"; }, 10s))
        << controlText(kMessageInput, "text").value_or("<no text>");
    std::cout << "with a chat open:" << describeControls(shownControls()) << std::endl;
    captureScreen("chat");
}

}  // namespace
