// What a colleague may send as text, in the real kx (the demo organisation,
// zhangsan signed in, Amy Li's chat open): a 10 MB body, a 3 MB body without
// a break, a body with ill-formed UTF-8 and a NUL, and a name with ill-formed
// UTF-8, pushed by the service as a hostile peer's client would send them.
// The window answers the window manager's pings all along, kx's memory stays
// within bounds, the log shows the front of a long body with the cut mark,
// and bad bytes show as U+FFFD. Restarted, kx opens the chat again as
// quickly, showing its end (the last line at the bottom of the log); and a
// SIGTERM while it opens the chat ends it within seconds.
// Screenshots hostiletext-*.png in the test's folder.
#include <QColor>
#include <QImage>
#include <QUuid>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/app/run/kxrunfixture.h"
#include "tests/app/run/kxrunping.h"
#include "tests/support/jsonobject.h"

namespace {

using namespace std::chrono_literals;
using kxruntest::WindowPings;
using kxtest::JsonObject;

class HostileTextRunTest : public kxruntest::KXRunTest {
protected:
    // Resident and peak memory of kx, in MiB (VmRSS, VmHWM).
    std::pair<long, long> memoryMiB() const {
        std::ifstream status("/proc/" + std::to_string(kxPid()) + "/status");
        long rss = -1, peak = -1;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmRSS:", 0) == 0) rss = std::atol(line.c_str() + 6) / 1024;
            if (line.rfind("VmHWM:", 0) == 0) peak = std::atol(line.c_str() + 6) / 1024;
        }
        return {rss, peak};
    }

    // The window ping over `ms` milliseconds every 200 ms, started now; its
    // answers are read by pingResult().
    std::unique_ptr<WindowPings> startPing(int ms) {
        auto ping = std::make_unique<WindowPings>(m_display, mainWindow(), std::chrono::milliseconds(ms),
                                                  testFolder() + "/windowping.err", 200ms);
        EXPECT_TRUE(ping->started());
        return ping;
    }
    // The longest wait for an answer, in ms; every ping answered.
    double pingResult(WindowPings& ping, const std::string& what) {
        const auto answers = ping.answers();
        EXPECT_TRUE(answers) << readWholeFile(testFolder() + "/windowping.err");
        if (!answers) return 1e9;
        const auto [rss, peak] = memoryMiB();
        std::cout << what << ": window ping " << ping.line() << "; memory " << rss << " MiB, peak " << peak << " MiB"
                  << std::endl;
        EXPECT_GT(answers->sent, 5) << what;
        EXPECT_EQ(answers->answered, answers->sent) << what;
        return answers->longest;
    }

    // Pushes a chat line from Amy Li. In `xml`, "@XX@" stands for the byte
    // 0xXX: the service sends a lone surrogate U+DCXX of its control request
    // as that byte, which no JSON text can hold.
    void pushRaw(const std::string& xml) {
        std::string quoted = JsonObject::quote(xml);
        for (size_t at = quoted.find('@'); at != std::string::npos; at = quoted.find('@', at)) {
            if (at + 3 < quoted.size() && quoted[at + 3] == '@') {
                quoted.replace(at, 4, "\\udc" + quoted.substr(at + 1, 2));
                at += 6;
            } else {
                ++at;
            }
        }
        const std::string reply =
            control("{\"cmd\": \"push\", \"to\": " + JsonObject::quote(fullJid()) + ", \"xml\": " + quoted + "}");
        ASSERT_NE(reply.find("\"ok\": true"), std::string::npos) << reply.substr(0, 400);
    }
    std::string line(const std::string& seq, const std::string& body, const std::string& name = "Amy Li") {
        return "<message type='chat' from='" + jidOf("amy.li") + "/kx' to='" + fullJid() + "' fromnick='" + name +
               "' seq_id='" + seq + "'><body>" + body + "</body></message>";
    }
    // Whether the history store holds the line `seq` (read without its
    // content: the test deciphers nothing while the pings are timed).
    bool stored(const std::string& seq) const {
        const std::string folder = accountFolder();
        if (folder.empty()) return false;
        return !kxruntest::kxRunQuery(folder + "/KXChatHistory.sqlite",
                                      "SELECT 1 FROM ChatHistoryCoreDataStorageObject WHERE msgid = '" + seq + "'")
                    .empty();
    }
};

TEST_F(HostileTextRunTest, LongBodiesAndBadTextKeepTheWindowAnsweringAndQuitEnds) {
    ASSERT_NO_FATAL_FAILURE(openChat("amy.li"));
    ASSERT_NO_FATAL_FAILURE(pushRaw(line("hostile-hello", "hello")));
    ASSERT_TRUE(waitFor([&] { return stored("hostile-hello"); }, 20s));
    // The baseline once kx's memory holds still: nothing but two readings
    // apart can show that it stopped growing.
    long baseline = -2;  // the first reading is compared with the next, 500 ms on
    EXPECT_TRUE(waitFor(
        [&] {
            const long now = memoryMiB().first;
            const bool still = std::abs(now - baseline) <= 1;
            baseline = now;
            return still;
        },
        20s, 500ms))
        << "kx's memory never held still";
    std::cout << "memory with the chat open: " << baseline << " MiB" << std::endl;

    std::string log;  // a pasted log: lines of text
    for (int i = 0; log.size() < (size_t(10) << 20); ++i)
        log += "2026-12-14 18:20:" + std::to_string(i % 60) + " worker " + std::to_string(i) + " step done\n";
    struct Input {
        const char* name;
        std::string seq;
        std::string body;
        std::string nick;
        // The longest the window may leave a ping unanswered.
        double boundMs = 1000.0;
    };
    const std::vector<Input> inputs = {
        {"10 MB body", "hostile-10mb", log, "Amy Li"},
        {"3 MB body without a break", "hostile-3mb", std::string(size_t(3) << 20, 'y'), "Amy Li"},
        {"ill-formed UTF-8 and NUL", "hostile-bad", "bad @FF@ text @C3@ and a NUL \\u0000 end", "Amy Li"},
        {"ill-formed nickname", "hostile-nick", "from a bad name", "Amy @FE@@80@ Li"},
    };
    double longestOverall = 0;
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.name);
        auto ping = startPing(6000);
        ASSERT_TRUE(ping->firstAnswered());
        std::string xml = line(input.seq, input.body, input.nick);
        // "\u0000" stands for a NUL of the control request's JSON.
        for (size_t at; (at = xml.find("\\u0000")) != std::string::npos;) xml.replace(at, 6, std::string(1, '\0'));
        ASSERT_NO_FATAL_FAILURE(pushRaw(xml));
        EXPECT_TRUE(waitFor([&] { return stored(input.seq); }, 30s)) << "not stored";
        const double longest = pingResult(*ping, input.name);
        longestOverall = std::max(longestOverall, longest);
        EXPECT_LT(longest, input.boundMs) << "the window did not answer for " << input.boundMs << " ms or more";
    }
    // Settled (the stores give their cached pages back a while after a
    // commit): within half as much again as the chat held without them.
    const long bound = baseline + baseline / 2;
    EXPECT_TRUE(waitFor([&] { return memoryMiB().first <= bound; }, 30s)) << "more than " << bound << " MiB resident";
    const auto [settled, peak] = memoryMiB();
    std::cout << "memory after the inputs: " << settled << " MiB settled, " << peak << " MiB peak (with the chat "
              << baseline << " MiB)" << std::endl;
    EXPECT_LT(peak, baseline * 3 + 100) << "MiB at the peak";

    // What a person sees: the bad bytes as U+FFFD, the long body's front
    // and its cut mark (looked at in the screenshot).
    captureScreen("hostiletext-open");
    for (const auto& row : storedHistory(HistoryKind::Chat)) {
        if (row.msgid == "hostile-bad") {
            EXPECT_EQ(row.content, "bad \xEF\xBF\xBD text \xEF\xBF\xBD and a NUL \xEF\xBF\xBD end");
        }
        if (row.msgid == "hostile-10mb") {
            EXPECT_EQ(row.content, log) << "the history keeps the body whole";
        }
    }

    // Restarted, the chat that holds the 10 MB body opens as any other.
    ASSERT_NO_FATAL_FAILURE(restartKx());
    {
        auto ping = startPing(6000);
        ASSERT_TRUE(ping->firstAnswered());
        ASSERT_NO_FATAL_FAILURE(openChat("amy.li"));
        const double longest = pingResult(*ping, "reopened chat");
        EXPECT_LT(longest, 1000.0) << "the window did not answer while the chat opened";
        longestOverall = std::max(longestOverall, longest);
    }
    std::cout << "longest unanswered ping: " << longestOverall << " ms" << std::endl;
    // It shows its end, the last line at the bottom, below the cut bodies.
    const std::string lowest = lowestLogLine("hostiletext-reopened");
    EXPECT_NE(lowest.find("from a bad name"), std::string::npos)
        << "the reopened log's lowest line is not the last one: " << lowest.substr(0, 120);

    // A SIGTERM while the chat is being opened again ends kx within
    // seconds, whatever its main thread is doing.
    ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
    ASSERT_TRUE(clickControl(kSearchField, "text"));
    ASSERT_TRUE(key({"ctrl+a", "BackSpace"}));
    const std::size_t windows = otherWindows().size();
    ASSERT_TRUE(type("amy.li"));
    // Search answers as the text changes, in its list below the field.
    ASSERT_TRUE(waitFor([&] { return otherWindows().size() > windows; }, 10s)) << "search showed no list";
    ASSERT_TRUE(key({"Return"}));
    const auto signalled = std::chrono::steady_clock::now();
    ::kill(kxPid(), SIGTERM);
    const auto status = waitForKxEnd(20s);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
    std::cout << "kx ended " << took.count() << " ms after SIGTERM" << std::endl;
    EXPECT_TRUE(status) << "kx did not end";
    EXPECT_LT(took, 8s) << "SIGTERM took too long";
}

}  // namespace
