// The debug log's header (rounding and the carry into the next minute), the
// entry layout and the log file.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/kxappdebuglog.h"

TEST(KXAppDebugLog, HeaderRoundsFromTheHalfMillisecondAndCarriesAWholeMinute) {
    struct Case {
        KXDebugLogTime time;
        std::string expected;
    };
    // A millisecond that has begun counts as whole in these cases: 7.1234 gives .124 and 7.0004
    // gives .001. 59.9996 comes to 1000 milliseconds, so the seconds go to 00.000 and one minute
    // is added. That carry can run through hour, day, month and year, and must know that 2016 has
    // a 29 February.
    const std::vector<Case> cases = {
        {{2016, 3, 2, 9, 5, 7.1234}, "2016-03-02 09:05:07.124"},
        {{2016, 3, 2, 9, 5, 7.0004}, "2016-03-02 09:05:07.001"},
        {{2016, 3, 2, 9, 5, 59.9984}, "2016-03-02 09:05:59.999"},
        {{2016, 3, 2, 9, 5, 59.9996}, "2016-03-02 09:06:00.000"},
        {{2016, 12, 31, 23, 59, 59.9999}, "2017-01-01 00:00:00.000"},
        {{2016, 2, 28, 23, 59, 59.9997}, "2016-02-29 00:00:00.000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // Both numbers are 1234: the first is printed in decimal and the second in hexadecimal, as
        // 4d2.
        EXPECT_EQ(KXAppDebugLog::header(c.time, "kx", 1234, 0x4d2), c.expected + " kx[1234:4d2]");
    }
}

class KXAppDebugLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the real name over the X characters, so this has to be an array that can
        // be changed and not a pointer to a literal.
        char pattern[] = "/tmp/kx-debuglog-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_folder = pattern;
        // The entries land in a list and the clock stands still, so a test can compare whole texts
        // without a file or the real time.
        m_log.setWriter([this](const std::string& entry) { m_entries.push_back(entry); });
        m_log.setClock([] { return KXDebugLogTime{2016, 3, 2, 9, 5, 7.1234}; });
    }
    void TearDown() override {
        m_log.closeLogFile();
        // The variable only has to exist, with any value, for the folder to be kept.
        if (!std::getenv("KEEP_TEST_TMP")) std::filesystem::remove_all(m_folder);
    }
    std::string m_folder;
    std::vector<std::string> m_entries;
    KXAppDebugLog m_log;
};

TEST_F(KXAppDebugLogTest, AnEntryIsTheHeaderALineEndTheMessageAndTwoLineEnds) {
    // No text and an empty text are both refused: the length is 0, the answer is false, and not
    // even a header is written.
    EXPECT_EQ(m_log.debugLog(std::nullopt), 0);
    EXPECT_EQ(m_log.writeStringLine(std::string()), false);
    EXPECT_EQ(m_log.writeStringLine(std::nullopt), false);
    EXPECT_TRUE(m_entries.empty());

    const int length = m_log.debugLog(std::string("abc"));
    ASSERT_EQ(m_entries.size(), 1u);
    const std::string& entry = m_entries[0];
    // A search that may start only at position 0 is a test for the beginning of the text.
    EXPECT_EQ(entry.rfind("2016-03-02 09:05:07.124 ", 0), 0u) << entry;
    EXPECT_NE(entry.find("]\r\nabc\r\n\r\n"), std::string::npos) << entry;
    // The last 9 characters are a line end of 2, the 3 letters and two line ends of 4, so nothing
    // may follow them.
    EXPECT_EQ(entry.substr(entry.size() - 9), "\r\nabc\r\n\r\n");
    // The returned length covers the whole entry with its header, not just the message. All of it
    // is ASCII here, so the count agrees with the number of bytes.
    EXPECT_EQ(length, static_cast<int>(entry.size()));

    // A text holding placeholders is written as it stands; counts are UTF-16.
    EXPECT_TRUE(m_log.writeStringLine(std::string("%@ 名 %d")));
    EXPECT_NE(m_entries[1].find("\r\n%@ 名 %d\r\n\r\n"), std::string::npos);
    // "x-5" is as long as "abc".
    EXPECT_EQ(m_log.debugLogV(std::string("%@-%ld"), {"x", 5}), static_cast<int>(m_entries[0].size()));
    EXPECT_NE(m_entries[2].find("\r\nx-5\r\n"), std::string::npos);
}

TEST_F(KXAppDebugLogTest, AnOpenedLogFileGetsTheEntriesAndIsReplacedUnlessAppending) {
    const std::string path = m_folder + "/logs/debug.log";
    // Without a path there is nothing to open, and the call says so by its answer.
    EXPECT_FALSE(m_log.openLogFile(std::nullopt, false));
    ASSERT_TRUE(m_log.openLogFile(path, false)) << "the missing folder is made";
    m_log.debugLog(std::string("one"));
    m_log.closeLogFile();
    // With appending on, the earlier entry must still be there after the file is opened a second
    // time.
    ASSERT_TRUE(m_log.openLogFile(path, true));
    m_log.debugLog(std::string("two"));
    m_log.closeLogFile();
    // The file is opened afresh on each call, so it shows what is on disk at that moment.
    auto read = [&path] {
        std::stringstream text;
        text << std::ifstream(path).rdbuf();
        return text.str();
    };
    EXPECT_NE(read().find("one"), std::string::npos);
    EXPECT_NE(read().find("two"), std::string::npos);
    // Opening without appending empties the file at once, before any entry is written.
    ASSERT_TRUE(m_log.openLogFile(path, false));
    m_log.closeLogFile();
    EXPECT_EQ(read(), "");
    EXPECT_FALSE(m_log.openLogFile(m_folder + "/a/b/debug.log", true)) << "only the last folder is made";
}
