// The update check end to end: VersionControl::checkForUpdate fetches
// GlobalConfig's update URL through CurlProxy from the fake service's HTTP
// service over loopback, and the version delegate hears the outcome through
// the event centre and a test main loop.
//
// A check that must report nothing is followed by a check of a marker file
// with its own download URL: the worker fetches in order, so once the
// marker's report is in, the first check has ended, and anything it reported
// would have come first.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/bridge/globalconfig.h"
#include "core/bridge/imxmppdelegatecenter.h"
#include "core/services/curlproxy.h"
#include "core/services/versioncontrol.h"
#include "platform/testmainloop.h"
#include "tests/core/services/versiontestsupport.h"
#include "tests/support/fakeservice.h"
#include "tests/support/fakeserviceclient.h"
#include "tests/support/jsonobject.h"
#include "tests/xmpp/loopbackpeer.h"

namespace test_versioncontrol_service {

using kxtest::JsonObject;
using namespace std::chrono_literals;
using Reports = std::vector<std::string>;

using versiontest::VersionEvents;

const char kUpdatePath[] = "/linuxversion.txt";
const char kMarkerPath[] = "/marker.txt";
const char kMarkerReport[] = "need:marker:0";

class UpdateCheck : public fakeint::FakeServiceSuiteOf<::testing::Test> {
protected:
    void SetUp() override {
        FakeServiceSuiteOf::SetUp();
        if (HasFatalFailure()) return;
        GlobalConfig& config = GlobalConfig::instance();
        m_savedUrl = config.updateUrl();
        m_savedBuild = config.buildNumber();
        m_savedSettings = proxy().settings();
        CurlProxy::Settings quick = m_savedSettings;
        quick.transferTimeout = 5s;
        proxy().setSettings(quick);
        VersionControl::setUpdateFileHandler(nullptr);
        imXmppDelegateCenter::instance()->setVersionCtrlDelegate(events);
        serve(kMarkerPath, "buildno=2147483647\r\ndownloadurl=marker");
    }

    void TearDown() override {
        if (HasFailure() && service_) std::cerr << "http log: " << service_->control(R"({"cmd": "http_log"})") << "\n";
        imXmppDelegateCenter::instance()->setVersionCtrlDelegate(nullptr);
        // The fetch in progress ends before the settings go back.
        proxy().stop();
        proxy().setSettings(m_savedSettings);
        proxy().start();
        GlobalConfig& config = GlobalConfig::instance();
        config.setUpdateUrl(m_savedUrl);
        config.setBuildNumber(m_savedBuild);
        loop.runPending();
    }

    static CurlProxy& proxy() { return CurlProxy::instance(); }
    static std::string urlOf(const std::string& path) { return "http://" + service_->httpServer() + path; }

    // Serves `text` at `path`; `script` adds http_update fields (status,
    // delay_ms, fail).
    void serve(const std::string& path, const std::string& text, JsonObject script = JsonObject()) {
        const std::string request = script.add("cmd", "http_update").add("path", path).add("text", text).str();
        ASSERT_TRUE(JsonObject::ok(service_->control(request))) << request;
    }
    void checkAt(const std::string& url, const std::string& domain) {
        GlobalConfig::instance().setUpdateUrl(url);
        VersionControl::instance().checkForUpdate(domain);
    }
    // The reports of the checks so far, waiting until `count` are in.
    Reports awaitReports(std::size_t count) {
        EXPECT_TRUE(loop.runUntil([&] { return events->size() >= count; }, 20s));
        loop.runPending();
        return events->take();
    }
    // A check of the marker, and every report up to and including its own.
    // The marker lists no domains, so it is offered whatever the account.
    Reports reportsUpToMarker() {
        checkAt(urlOf(kMarkerPath), "marker.example");
        EXPECT_TRUE(loop.runUntil([&] { return events->has(kMarkerReport); }, 20s));
        loop.runPending();
        return events->take();
    }
    // The status of each request the service saw for one path since the last
    // call ("closed" when dropped, "null" while unanswered).
    std::vector<std::string> takeStatuses(const std::string& path) {
        const std::string log = service_->control(R"({"cmd": "http_log", "clear": true})");
        std::vector<std::string> statuses;
        const std::string pathField = "\"path\": \"" + path + "\"";
        for (std::size_t at = log.find(pathField); at != std::string::npos; at = log.find(pathField, at + 1)) {
            const std::size_t status = log.find("\"status\": ", at);
            const std::size_t end = log.find_first_of(",}", status);
            if (status == std::string::npos || end == std::string::npos) break;
            std::string value = log.substr(status + 10, end - status - 10);
            if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
            statuses.push_back(std::move(value));
        }
        return statuses;
    }

    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    std::shared_ptr<VersionEvents> events = std::make_shared<VersionEvents>();
    std::string m_savedUrl;
    std::int32_t m_savedBuild = 1;
    CurlProxy::Settings m_savedSettings;
};

TEST_F(UpdateCheck, ServedFileDecidesBetweenOptionalCompulsoryAndNoUpdate) {
    serve(kUpdatePath, "buildno=120\r\nminbuildno=100\r\ndownloadurl=http://127.0.0.1/kx.dmg\r\n\r\n<html></html>");
    const std::vector<std::pair<std::int32_t, std::string>> rows = {
        {110, "need:http://127.0.0.1/kx.dmg:0"},
        {90, "need:http://127.0.0.1/kx.dmg:1"},
        {120, "none"},
        {121, "none"},
    };
    for (const auto& [build, report] : rows) {
        SCOPED_TRACE("own build " + std::to_string(build));
        GlobalConfig::instance().setBuildNumber(build);
        checkAt(urlOf(kUpdatePath), "a.com");
        EXPECT_EQ(awaitReports(1), Reports{report});
        // Every check fetches the file anew.
        EXPECT_EQ(takeStatuses(kUpdatePath), std::vector<std::string>{"200"});
    }
}

TEST_F(UpdateCheck, BodyIsReadWhateverTheStatus) {
    GlobalConfig::instance().setBuildNumber(110);
    serve(kUpdatePath, "buildno=120\r\ndownloadurl=U", JsonObject().add("status", 404));
    checkAt(urlOf(kUpdatePath), "a.com");
    EXPECT_EQ(awaitReports(1), Reports{"need:U:0"});
    EXPECT_EQ(takeStatuses(kUpdatePath), std::vector<std::string>{"404"});
}

TEST_F(UpdateCheck, FailedFetchOrAFileWithoutBuildnoReportsNothing) {
    GlobalConfig::instance().setBuildNumber(110);
    const std::string file = "buildno=120\r\nminbuildno=200\r\ndownloadurl=U";
    CurlProxy::Settings settings = proxy().settings();
    settings.transferTimeout = 1s;
    settings.updateFileLimit = 4096;
    proxy().setSettings(settings);
    const loopback::RefusingPort refusing;
    struct Row {
        const char* what;
        std::string body;
        JsonObject script;
        std::string url;
        std::vector<std::string> statuses;  // of the update path's requests
    };
    const std::vector<Row> rows = {
        {"the not-found answer", "{result:-1011,msg:file not found}", JsonObject(), urlOf(kUpdatePath), {"200"}},
        {"an error page with status 500",
         "<html><body>Internal Server Error</body></html>\r\n\r\nbuildno=120\r\nminbuildno=200",
         JsonObject().add("status", 500),
         urlOf(kUpdatePath),
         {"500"}},
        {"a dropped connection", file, JsonObject().add("fail", 1), urlOf(kUpdatePath), {"closed"}},
        {"a time-out", file, JsonObject().add("delay_ms", 5000), urlOf(kUpdatePath), {"null"}},
        {"a body over the cap", file + "\r\n" + std::string(5000, 'x'), JsonObject(), urlOf(kUpdatePath), {"200"}},
        {"a refused connection",
         file,
         JsonObject(),
         "http://127.0.0.1:" + std::to_string(refusing.port()) + kUpdatePath,
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        serve(kUpdatePath, row.body, row.script);
        checkAt(row.url, "a.com");
        EXPECT_EQ(reportsUpToMarker(), Reports{kMarkerReport});
        EXPECT_EQ(takeStatuses(kUpdatePath), row.statuses);
    }
    // The same file within the cap and in time is reported: the rows above
    // failed for their fault alone.
    serve(kUpdatePath, file);
    checkAt(urlOf(kUpdatePath), "a.com");
    EXPECT_EQ(awaitReports(1), Reports{"need:U:1"});
}

TEST_F(UpdateCheck, UpdateIsOfferedOnlyToTheDomainsItLists) {
    GlobalConfig::instance().setBuildNumber(110);
    serve(kUpdatePath, "updatedomain=a.com;b.com;\r\nbuildno=120\r\ndownloadurl=U");
    struct Row {
        std::string domain;
        Reports reports;  // up to the marker's
    };
    const std::vector<Row> rows = {
        {"b.com", {"need:U:0", kMarkerReport}},
        {"a.com", {"need:U:0", kMarkerReport}},
        {"c.com", {kMarkerReport}},
        {"B.com", {kMarkerReport}},
        {"", {"need:U:0", kMarkerReport}},  // no one logged in: the list's empty last piece
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("domain \"" + row.domain + "\"");
        checkAt(urlOf(kUpdatePath), row.domain);
        EXPECT_EQ(reportsUpToMarker(), row.reports);
    }
}

TEST_F(UpdateCheck, EachReplyIsJudgedWithTheDomainOfItsOwnCheck) {
    GlobalConfig::instance().setBuildNumber(110);
    const std::string file = "updatedomain=b.com;\r\nbuildno=120\r\ndownloadurl=U";
    serve("/slow.txt", file, JsonObject().add("delay_ms", 300));
    serve(kUpdatePath, file);
    // The second check is asked for while the first one's reply is still on
    // its way: the first reply belongs to c.com, which the file leaves out.
    checkAt(urlOf("/slow.txt"), "c.com");
    checkAt(urlOf(kUpdatePath), "b.com");
    EXPECT_EQ(reportsUpToMarker(), (Reports{"need:U:0", kMarkerReport}));
}

}  // namespace test_versioncontrol_service
