// The main window made as small as it goes, in the real kx: the open chat's
// log is at least twice as high as its input (read from the accessible
// geometry of the two text views: the input is all below the log's divider,
// its tool row included).
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "tests/app/run/kxrunfixture.h"

namespace {

using namespace std::chrono_literals;

class SmallWindowRunTest : public kxruntest::KXRunTest {};

TEST_F(SmallWindowRunTest, TheSmallestWindowLeavesTheLogTwiceTheInputsHeight) {
    ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
    const auto before = geometry(mainWindow());
    ASSERT_TRUE(before);
    ASSERT_TRUE(xdotool({"windowsize", "--sync", mainWindow(), "200", "200"}));
    std::optional<Window> smallest;
    ASSERT_TRUE(waitFor([&] { return (smallest = geometry(mainWindow())) && smallest->height < before->height; }, 10s));
    // The log and the input laid out at that size: the log's divider just
    // above the input's tool row, the input ending at the window's foot.
    kxruntest::AccessibleControl log, input;
    int logHeight = 0, inputHeight = 0;
    const bool laidOut = waitFor(
        [&] {
            smallest = geometry(mainWindow());
            if (!smallest || !waitForControl(kMessageLog, "text", 10s, &log) ||
                !waitForControl(kMessageInput, "text", 10s, &input))
                return false;
            logHeight = log.height;
            inputHeight = input.y + input.height - (log.y + log.height + 1);
            return input.y + input.height <= smallest->y + smallest->height && log.y + log.height < input.y;
        },
        10s);
    captureScreen("smallest-window");
    ASSERT_TRUE(laidOut) << "the chat is not laid out in the window";
    std::cout << "smallest window " << smallest->width << " x " << smallest->height << ": log " << logHeight
              << " px, input " << inputHeight << " px" << std::endl;
    EXPECT_GE(logHeight, 2 * inputHeight) << "log " << logHeight << ", input " << inputHeight;
    EXPECT_GT(inputHeight, 0);
}

}  // namespace
