// A colleague's lines pour into the chat kx has open (the service pushes
// them as fast as kx stores them), and the same lines into a core peer, the
// core alone: once the chat log holds its newest lines and lets the older
// go, and the history's page cache is full, a line kx takes in costs it
// next to no memory, and no more than it costs the peer, within wide
// margins. Resident memory read from /proc over the second half of the
// flood; precise figures in bench/app/run/bench_chatflood.cpp.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <string>

#include "tests/app/run/kxrunflood.h"

namespace {

// kx's resident memory, or the peer's, in KiB; 0 when it cannot be read.
std::size_t floodResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
    return 0;
}

class FloodMemoryRunTest : public kxruntest::KXRunFloodTest {
protected:
    static constexpr int kFloodLines = 40000;
};

TEST_F(FloodMemoryRunTest, LinesIntoAnOpenChatCostKxNoMoreThanTheCoreAlonePastTheLogsBound) {
    std::size_t kxHalf = 0, peerHalf = 0;
    Flood plan;
    plan.lines = kFloodLines;
    plan.progress = [&](int stored) {
        if (kxHalf == 0 && stored >= kFloodLines / 2) {
            kxHalf = floodResidentKiB(kxPid());
            peerHalf = floodResidentKiB(m_peerPid);
        }
    };
    ASSERT_NO_FATAL_FAILURE(flood(plan));
    captureScreen("floodmemory-end");
    const std::size_t kxEnd = floodResidentKiB(kxPid());
    const std::size_t peerEnd = floodResidentKiB(m_peerPid);
    ASSERT_GT(kxHalf, 0u);
    ASSERT_GT(kxEnd, 0u);
    const double lines = kFloodLines - kFloodLines / 2;
    const double kxPerLine = (double(kxEnd) - double(kxHalf)) * 1024 / lines;
    const double peerPerLine = (double(peerEnd) - double(peerHalf)) * 1024 / lines;
    std::cout << "second half of " << kFloodLines << " lines: kx " << kxPerLine << " bytes a line, the peer "
              << peerPerLine << std::endl;
    // Some 50 bytes a line at most now (the allocator's noise); a log that
    // kept every line is some kilobytes a line, the history's page cache
    // when it held every page the flood wrote some 500 bytes, a receipt
    // waiting to leave some 800 (in the peer too).
    EXPECT_LT(kxPerLine - peerPerLine, 400.0) << "kx keeps memory for each line it is given";
    EXPECT_LT(kxPerLine, 400.0) << "kx keeps memory for each line it is given";
}

}  // namespace
