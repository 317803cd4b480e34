// The update check's reading of a reply and its decision, through
// VersionControl::splitHttpReply with a version delegate on the event centre
// and a test main loop; no network.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/bridge/globalconfig.h"
#include "core/bridge/imxmppdelegatecenter.h"
#include "core/services/versioncontrol.h"
#include "platform/testmainloop.h"
#include "tests/core/services/versiontestsupport.h"

namespace test_versioncontrol {

using VersionEventLog = versiontest::VersionEvents;

// The fixture feeds reply text straight to splitHttpReply and collects what reaches the version
// delegate as short strings. The build number, the update file handler and the delegate are
// process-wide, so each test sets them up afresh and TearDown puts the build number back and
// detaches the delegate.
class VersionDecision : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedBuild = GlobalConfig::instance().buildNumber();
        // An installed handler takes the head in place of the check, so one left over from
        // elsewhere would leave the tests here without reports.
        VersionControl::setUpdateFileHandler(nullptr);
        imXmppDelegateCenter::instance()->setVersionCtrlDelegate(events);
    }
    void TearDown() override {
        imXmppDelegateCenter::instance()->setVersionCtrlDelegate(nullptr);
        GlobalConfig::instance().setBuildNumber(m_savedBuild);
        // Runs what is still queued while the loop and the fixture's other members exist.
        loop.runPending();
    }

    // The reports of one reply, judged with this build and domain.
    std::vector<std::string> reportsOf(const std::string& reply, std::int32_t build, const std::string& domain) {
        // The build has to be in place before the reply is split, since the decision compares
        // against it.
        GlobalConfig::instance().setBuildNumber(build);
        VersionControl::splitHttpReply(reply, domain);
        // Reports come in through the main loop, so the log is read only after the pending work
        // has run. Taking them also empties the log, which keeps one row's reports out of the next
        // row's comparison.
        loop.runPending();
        return events->take();
    }

    platform::TestMainLoop loop;
    // Declared after the loop it refers to, and so destroyed before it.
    platform::TestMainLoop::Scope scope{loop};
    std::shared_ptr<VersionEventLog> events = std::make_shared<VersionEventLog>();
    std::int32_t m_savedBuild = 1;
};

using Reports = std::vector<std::string>;

// A report reads "need:", the download URL, then 1 for a compulsory update or 0 for an optional
// one; "none" means the build is current. An empty list means that no decision was reported at
// all.
TEST_F(VersionDecision, ReplyIsReadAndDecidedAsTheHeadSays) {
    // The buildno=999 behind the blank line is bait: a later line overrides an earlier one, so if
    // it were read, builds 120 and 121 would get a "need" instead of "none".
    const std::string file = "buildno=120\r\nminbuildno=100\r\ndownloadurl=U\r\n\r\n<html>buildno=999</html>";
    struct Row {
        const char* what;
        std::string reply;
        std::int32_t build;
        Reports reports;
    };
    // With a CR LF in the head, lines end only there and a lone LF stays inside the value; a head
    // without one is split at LF. A missing buildno line ends the check even where minbuildno=200
    // lies above build 110, while a missing minbuildno only means that the update is not
    // compulsory.
    const std::vector<Row> rows = {
        {"older than buildno, not below minbuildno", file, 110, {"need:U:0"}},
        {"below minbuildno", file, 90, {"need:U:1"}},
        {"at minbuildno", file, 100, {"need:U:0"}},
        {"at buildno", file, 120, {"none"}},
        {"past buildno", file, 121, {"none"}},
        {"LF-only lines", "buildno=120\nminbuildno=100\ndownloadurl=U\n\nbuildno=1", 110, {"need:U:0"}},
        {"LF-only lines before a CR LF are one line",
         "downloadurl=U\nbuildno=999\r\nbuildno=120",
         110,
         {"need:U\nbuildno=999:0"}},
        {"no buildno line", "minbuildno=200\r\ndownloadurl=U", 110, {}},
        {"a line without = is all key", "buildno\r\ndownloadurl=U", 110, {}},
        {"no downloadurl line", "buildno=120", 110, {"need::0"}},
        {"a value keeps every = after the first",
         "buildno=120\r\ndownloadurl=http://h/x?a=b=c",
         110,
         {"need:http://h/x?a=b=c:0"}},
        {"lines after the blank line are not read", "downloadurl=U\r\n\r\nbuildno=120", 110, {}},
        {"a reply that starts with a blank line has an empty head", "\r\n\r\nbuildno=120", 110, {}},
        {"a single line end in front is an empty first line", "\nbuildno=120", 110, {"need::0"}},
        {"an empty reply", "", 110, {}},
        {"keys are case-sensitive", "BuildNo=120", 110, {}},
        {"a key is known by its beginning", "buildno_new=120\r\ndownloadurlx=V", 110, {"need:V:0"}},
        {"the later of two lines counts", "buildno=100\r\nbuildno=120", 110, {"need::0"}},
        {"the later of two lines counts, downwards", "buildno=120\r\nbuildno=100", 110, {"none"}},
        {"the not-found answer", "{result:-1011,msg:file not found}", 110, {}},
        {"an error page", "<html><body>500 Internal Server Error</body></html>\r\n\r\n", 110, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(reportsOf(row.reply, row.build, "a.com"), row.reports);
    }
}

TEST_F(VersionDecision, NumbersAreWholeSigned32BitIntegersOrTheCheckEndsWhereItNeedsThem) {
    struct Row {
        std::string head;
        std::int32_t build;
        Reports reports;
    };
    // The minimum is judged first. With build 110, minbuildno=200 reports at once and the
    // unreadable ABC does not matter; with minbuildno=100 the check goes on to buildno and ends
    // there without a report. An empty minbuildno counts as none given. The lowest build is
    // written as -2147483647 - 1 because 2147483648 does not fit an int.
    const std::vector<Row> rows = {
        {"buildno=+120", 110, {"need::0"}},
        {"buildno=-5", -10, {"need::0"}},
        {"buildno=-5", -5, {"none"}},
        {"buildno=2147483647", 2147483646, {"need::0"}},
        {"buildno=2147483648", 110, {}},
        {"buildno=-2147483648", -2147483647 - 1, {"none"}},
        {"buildno=-2147483649", -2147483647 - 1, {}},
        {"buildno=99999999999999999999", 110, {}},
        {"buildno=ABC", 110, {}},
        {"buildno= 120", 110, {}},
        {"buildno=120 ", 110, {}},
        {"buildno=120\r", 110, {}},
        {"buildno=12a", 110, {}},
        {"buildno=-", 110, {}},
        {"buildno=0x10", 1, {}},
        // The compulsory check comes first: it is reported even when buildno
        // cannot be read, and an unreadable minimum ends the check.
        {"buildno=ABC\r\nminbuildno=200", 110, {"need::1"}},
        {"buildno=ABC\r\nminbuildno=100", 110, {}},
        {"buildno=120\r\nminbuildno=abc", 110, {}},
        {"buildno=120\r\nminbuildno=", 110, {"need::0"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.head + " with build " + std::to_string(row.build));
        EXPECT_EQ(reportsOf(row.head, row.build, "a.com"), row.reports);
    }
}

TEST_F(VersionDecision, UpdateIsOfferedOnlyToTheListedDomainsExactly) {
    struct Row {
        std::string list;
        std::string domain;
        bool offered;
    };
    // The list is cut at each semicolon and a piece must equal the domain whole, case and spaces
    // included. "a.com;" yields "a.com" and an empty piece, which matches the empty domain; an
    // entirely empty list admits every domain.
    const std::vector<Row> rows = {
        {"", "c.com", true},
        {"a.com;b.com", "b.com", true},
        {"a.com;b.com", "a.com", true},
        {"a.com;b.com", "c.com", false},
        {"a.com;b.com", "", false},
        {"a.com;b.com", "b.co", false},
        {"a.com;b.com", "a.com;b.com", false},
        {"a.com;", "", true},
        {";a.com", "", true},
        {"a.com;;b.com", "", true},
        {"a.com; b.com", "b.com", false},
        {"A.com", "a.com", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("list \"" + row.list + "\", domain \"" + row.domain + "\"");
        // An unlisted domain hears nothing, also of a compulsory update.
        EXPECT_EQ(reportsOf("updatedomain=" + row.list + "\r\nbuildno=120\r\nminbuildno=100", 90, row.domain),
                  row.offered ? Reports{"need::1"} : Reports{});
    }
}

TEST_F(VersionDecision, NothingIsReportedWithoutAVersionDelegate) {
    imXmppDelegateCenter::instance()->setVersionCtrlDelegate(nullptr);
    GlobalConfig::instance().setBuildNumber(90);
    // Build 90 would be told of a compulsory update here if a delegate were set.
    VersionControl::splitHttpReply("buildno=120\r\nminbuildno=100", "a.com");
    // A delegate set before the main loop runs does not receive a report
    // that was never raised.
    imXmppDelegateCenter::instance()->setVersionCtrlDelegate(events);
    loop.runPending();
    EXPECT_EQ(events->take(), Reports{});
}

TEST_F(VersionDecision, AnInstalledHandlerTakesTheHeadInsteadOfTheCheck) {
    std::vector<std::string> heads;
    // The handler holds a reference to heads, so it must be removed before this test returns.
    VersionControl::setUpdateFileHandler([&](const std::string& head) { heads.push_back(head); });
    EXPECT_EQ(reportsOf("buildno=120\r\n\r\nrest", 110, "a.com"), Reports{});
    VersionControl::setUpdateFileHandler(nullptr);
    EXPECT_EQ(heads, std::vector<std::string>{"buildno=120"});
    // The same reply is reported once the handler is gone, which shows that the handler alone kept
    // the check silent.
    EXPECT_EQ(reportsOf("buildno=120\r\n\r\nrest", 110, "a.com"), Reports{"need::0"});
}

}  // namespace test_versioncontrol
