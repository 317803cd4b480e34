// CurlProxy against the fake service's HTTP picture service over loopback:
// picture downloads and uploads through every failure the service can stage,
// the round trip, head images with If-Modified-Since, the folding of repeated
// head-image requests, the update fetch. Events are read from a picture
// delegate on the event centre, delivered through a test main loop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/bridge/globalconfig.h"
#include "core/bridge/imxmppdelegatecenter.h"
#include "core/services/curlproxy.h"
#include "core/services/picturenotices.h"
#include "core/services/versioncontrol.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/testmainloop.h"
#include "tests/support/fakeservice.h"
#include "tests/support/fakeserviceclient.h"
#include "tests/support/jsonobject.h"
#include "tests/support/silentserver.h"
#include "tests/support/smalldisk.h"
#include "tests/support/temphome.h"
#include "xmpp/xml/base64.h"

namespace {

using kxtest::JsonObject;
using namespace std::chrono_literals;

// Every picture event as one line: "download:<name>:<type>:<code>",
// "upload:<name>:<code>", "head:<id>:<kind>".
class PictureEventLog final : public RVPicNotifyProtocol {
public:
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    std::size_t size() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines.size();
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

    void OnHeadPicDownloadPictype(const OptionalText& id, std::int64_t pictype) override {
        add("head:" + id.value_or("nil") + ":" + std::to_string(pictype));
    }
    void OnPicUpload(const OptionalText& picture, std::int64_t code) override {
        add("upload:" + picture.value_or("nil") + ":" + std::to_string(code));
    }
    void OnPicDownload(const OptionalText& picture, const OptionalText& type, std::int64_t code) override {
        add("download:" + picture.value_or("nil") + ":" + type.value_or("nil") + ":" + std::to_string(code));
    }

private:
    void add(std::string line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(std::move(line));
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// The files (not folders) directly in a folder, by name.
std::set<std::string> filesIn(const std::string& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (!entry.is_directory()) names.insert(entry.path().filename().string());
    }
    return names;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

class CurlProxyService : public fakeint::FakeServiceSuiteOf<::testing::Test> {
protected:
    void SetUp() override {
        FakeServiceSuiteOf::SetUp();
        if (HasFatalFailure()) return;
        GlobalConfig& config = GlobalConfig::instance();
        m_savedConfig = {config.picServer(),   config.headPhotoServer(), config.userCachePath(),
                         config.bigHeadPath(), config.smallHeadPath(),   config.appIconPath()};
        // A picture server written as an address needs no look-up; none may
        // reach the machine's name server.
        GlobalConfig::setHostLookup([](const std::string&) { return std::vector<std::string>{}; });
        config.setPicServer(server());
        config.setHeadPhotoServer(server());
        config.setUserCachePath(folder("cache"));
        config.setBigHeadPath(folder("heads"));
        config.setSmallHeadPath(folder("heads"));
        config.setAppIconPath(folder("icons"));
        m_savedSettings = proxy().settings();
        CurlProxy::Settings quick;
        quick.transferTimeout = 5s;
        quick.uploadRetryPause = 20ms;
        quick.downloadRetryPause = 20ms;
        quick.pictureLimit = 64 << 10;
        proxy().setSettings(quick);
        loop.runPending();
        imXmppDelegateCenter::instance()->setPicDelegate(events);
    }

    void TearDown() override {
        if (HasFailure() && service_) std::cerr << "http log: " << control(R"({"cmd": "http_log"})") << "\n";
        // Tasks a failed test left queued must not write into the folder while
        // it goes: the worker stops after its current task, the folder goes,
        // and what is left fails on the missing folder.
        proxy().stop();
        imXmppDelegateCenter::instance()->setPicDelegate(nullptr);
        proxy().setSettings(m_savedSettings);
        GlobalConfig& config = GlobalConfig::instance();
        config.setPicServer(m_savedConfig[0]);
        config.setHeadPhotoServer(m_savedConfig[1]);
        config.setUserCachePath(m_savedConfig[2]);
        config.setBigHeadPath(m_savedConfig[3]);
        config.setSmallHeadPath(m_savedConfig[4]);
        config.setAppIconPath(m_savedConfig[5]);
        GlobalConfig::setHostLookup(nullptr);
        m_root.reset();
        proxy().start();
        loop.runPending();
    }

    static CurlProxy& proxy() { return CurlProxy::instance(); }
    static std::string server() { return service_->httpServer(); }

    std::string control(const std::string& request) { return service_->control(request); }
    void controlOk(const std::string& request) { ASSERT_TRUE(JsonObject::ok(control(request))) << request; }
    // The log of one path kind since the last call, cleared.
    std::string takeLog(const std::string& kind) {
        return control(JsonObject().add("cmd", "http_log").add("kind", kind).add("clear", true).str());
    }
    static std::size_t requestsIn(const std::string& log) { return occurrences(log, "\"seq\":"); }

    // A made folder under the test's folder, as a folder text ending in "/".
    std::string folder(const std::string& name) {
        std::filesystem::create_directories(m_root->path() + "/" + name);
        return m_root->path() + "/" + name + "/";
    }
    void storePicture(const std::string& name, const std::string& plain) {
        controlOk(JsonObject()
                      .add("cmd", "http_picture")
                      .add("picname", name)
                      .add("plain", xmpp::Base64::encode(plain))
                      .str());
    }
    // Waits until `count` events arrived; gives them and forgets them.
    std::vector<std::string> awaitEvents(std::size_t count) {
        EXPECT_TRUE(loop.runUntil([&] { return events->size() >= count; }, 20s))
            << "events so far: " << ::testing::PrintToString(events->lines());
        loop.runPending();
        std::vector<std::string> lines = events->lines();
        events->clear();
        return lines;
    }

    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    std::shared_ptr<PictureEventLog> events = std::make_shared<PictureEventLog>();
    std::optional<TempFolder> m_root{std::in_place, "kx-curlproxy"};
    std::vector<std::string> m_savedConfig;
    CurlProxy::Settings m_savedSettings;
};

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, 'q') + "end";

TEST_F(CurlProxyService, DownloadSucceedsOnlyWithAWholeFrameWrittenInPlace) {
    struct Row {
        const char* what;
        std::string fault;  // http_fault fields for downloads, or ""
        bool stored;        // the picture is on the service
        std::string outcome;
        std::size_t requests;
        std::chrono::milliseconds timeout{5000};
    };
    const std::vector<Row> rows = {
        {"found at once", "", true, "png:0", 1},
        {"connection dropped, then found", R"("fail": 1)", true, "png:0", 2},
        {"not found, then found", R"("body": "{result:-1011,msg:file not found}", "times": 1)", true, "png:0", 2},
        {"status 500 once", R"("status": 500, "times": 1)", true, "png:0", 2},
        {"not found twice", "", false, ":-1", 2},
        {"status 500 with a whole frame", R"("status": 500)", true, ":-1", 2},
        {"empty body", R"("empty": true)", true, ":-1", 2},
        {"garbage", R"("body": "<html>busy</html>")", true, ":-1", 2},
        {"a 14-byte frame", R"("body": "00003abcdefghi")", true, ":-1", 2},
        {"a 12-byte frame", R"("body": "00001abcdefg")", true, ":-1", 2},
        {"rotation beyond the bytes", R"("body": "99999abcdefghij#######png")", true, ":-1", 2},
        {"no digits in front", R"("body": "0x004efghijabcd#######png")", true, ":-1", 2},
        {"over the size cap", R"("oversize": 70000)", true, ":-4", 1},
        {"answer later than the timeout", R"("delay_ms": 1500, "times": 2)", true, ":-1", 2, 300ms},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string name = "pic" + std::to_string(index++);
        const std::string target = folder(name);
        ASSERT_TRUE(service_->controlOk(R"({"cmd": "http_fault", "kind": "*", "clear": true})"));
        if (!row.fault.empty()) controlOk(R"({"cmd": "http_fault", "kind": "download", )" + row.fault + "}");
        if (row.stored) storePicture(name, kPng);
        CurlProxy::Settings settings = proxy().settings();
        settings.transferTimeout = row.timeout;
        proxy().setSettings(settings);

        proxy().requestPicture(name, target, server(), "alice#corp", "bob@localhost");
        EXPECT_EQ(awaitEvents(1), std::vector<std::string>{"download:" + name + ":" + row.outcome});
        EXPECT_EQ(requestsIn(takeLog("download")), row.requests);
        if (row.outcome == "png:0") {
            EXPECT_EQ(filesIn(target), std::set<std::string>{name + ".png"});
            EXPECT_EQ(readWholeFile(target + name + ".png"), kPng);
        } else {
            EXPECT_EQ(filesIn(target), std::set<std::string>{}) << "nothing written, nothing left behind";
        }
    }
}

// The reader asks for a received picture, and the chat log asks again for
// the placeholder it shows: the second request finds the picture written.
TEST_F(CurlProxyService, APictureTheFolderAlreadyHoldsIsReportedWithoutASecondTransfer) {
    storePicture("twice", kPng);
    const std::string target = folder("twice");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        proxy().requestPicture("twice", target, server(), "alice", "bob");
        EXPECT_EQ(awaitEvents(1), std::vector<std::string>{"download:twice:png:0"});
        EXPECT_EQ(requestsIn(takeLog("download")), round == 0 ? 1u : 0u);
    }
    // Under the type a download of bytes it cannot name writes, too; an
    // empty file is no picture and is fetched.
    writeWholeFile(target + "odd.unknown", "bytes of no known type");
    writeWholeFile(target + "empty.png", "");
    storePicture("empty", kPng);
    proxy().requestPicture("odd", target, server(), "alice", "bob");
    proxy().requestPicture("empty", target, server(), "alice", "bob");
    // Two workers may take them: their events come in either order.
    std::vector<std::string> events = awaitEvents(2);
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (std::vector<std::string>{"download:empty:png:0", "download:odd:unknown:0"}));
    EXPECT_EQ(requestsIn(takeLog("download")), 1u);
    EXPECT_EQ(readWholeFile(target + "empty.png"), kPng);
}

// The picture names of a download log, in the order asked.
std::vector<std::string> namesAsked(const std::string& log) {
    std::vector<std::string> names;
    const std::string key = "\"raw_query\": \"picname=";
    for (std::size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
        const std::size_t start = at + key.size();
        names.push_back(log.substr(start, log.find('&', start) - start));
    }
    return names;
}

// A line naming thirty pictures the service does not have (each a request,
// a pause and a retry), then a colleague's picture and the one the log being
// looked at waits for: each is asked for with the first of the thirty (the
// workers take them together); the reader's and the log's request for one
// picture are one download.
TEST_F(CurlProxyService, ALinesManyPicturesHoldNoOtherPictureBack) {
    const std::string target = folder("fair");
    storePicture("alice-pic", kPng);
    storePicture("looked-at", kPng);
    proxy().stop();
    for (int i = 0; i < 30; ++i)
        proxy().requestPicture("missing" + std::to_string(i), target, server(), "mallory", "bob", "line1");
    proxy().requestPicture("alice-pic", target, server(), "alice", "bob", "line2");
    proxy().requestPicture("looked-at", target, server(), "carol", "bob", "line3");
    proxy().requestPicture("looked-at", target, server(), "carol", "bob", "line3");
    proxy().lookAtPictures({"looked-at"});
    proxy().start();
    const std::vector<std::string> events = awaitEvents(32);
    ASSERT_EQ(events.size(), 32u) << "one event a picture";
    EXPECT_EQ(std::count(events.begin(), events.end(), "download:looked-at:png:0"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "download:alice-pic:png:0"), 1);
    const std::vector<std::string> asked = namesAsked(takeLog("download"));
    ASSERT_EQ(asked.size(), 62u) << "thirty pictures asked twice, two once";
    // Taken with Mallory's first (her next waits for it), asked for at
    // once, whatever the threads' turns.
    for (const char* name : {"looked-at", "alice-pic"}) {
        const auto at = std::find(asked.begin(), asked.end(), name);
        EXPECT_LE(at - asked.begin(), 4) << name << " in " << ::testing::PrintToString(asked);
    }
    proxy().lookAtPictures({});
}

// A stranger's line names a server that takes the connection and never
// answers: only the stranger's pictures wait for it. Another sender's
// picture is fetched while the hanging download still runs; stopping the
// workers ends that download at once, not at its timeout, and keeps the
// stranger's pictures queued for the next start.
TEST_F(CurlProxyService, AServerThatNeverAnswersHoldsOnlyItsSendersPicturesBack) {
    std::optional<SilentServer> silent(std::in_place);
    ASSERT_TRUE(silent->listening());
    const std::string target = folder("hang");
    storePicture("alice-pic", kPng);
    CurlProxy::Settings settings = proxy().settings();
    settings.transferTimeout = 60s;
    proxy().setSettings(settings);
    const std::string silentServer = silent->server();
    proxy().requestPicture("hang0", target, silentServer, "stranger", "bob", "s1");
    proxy().requestPicture("hang1", target, silentServer, "stranger", "bob", "s1");
    ASSERT_TRUE(loop.runUntil([&] { return silent->accepted() >= 1; }, 10s)) << "the hanging download never started";
    using Clock = std::chrono::steady_clock;
    const auto queued = Clock::now();
    proxy().requestPicture("alice-pic", target, server(), "alice", "bob", "a1");
    EXPECT_EQ(awaitEvents(1), std::vector<std::string>{"download:alice-pic:png:0"});
    const double fetchedMs = std::chrono::duration<double, std::milli>(Clock::now() - queued).count();
    std::cout << "another sender's picture fetched after " << fetchedMs << " ms" << std::endl;
    EXPECT_LT(fetchedMs, 5000) << "held back by the hanging download";

    const auto stopping = Clock::now();
    proxy().stop();
    const double stopMs = std::chrono::duration<double, std::milli>(Clock::now() - stopping).count();
    std::cout << "stopped during the hanging download after " << stopMs << " ms" << std::endl;
    EXPECT_LT(stopMs, 5000) << "the stop waited for the hanging download";
    EXPECT_EQ(silent->accepted(), 1u) << "the stranger's second picture waited for the first";
    loop.runPending();
    EXPECT_EQ(events->size(), 0u) << "the download cut short reports nothing";
    // The server gone, both are fetched (and fail) after the next start.
    silent.reset();
    proxy().start();
    std::vector<std::string> failed = awaitEvents(2);
    std::sort(failed.begin(), failed.end());
    EXPECT_EQ(failed, (std::vector<std::string>{"download:hang0::-1", "download:hang1::-1"}));
    EXPECT_EQ(filesIn(target), std::set<std::string>{"alice-pic.png"});
}

// A line's pictures stop at the line's share of the disk, looked at or
// not: the picture that would pass it is cut off and not kept, and the
// line's other pictures are not even asked for. Another line goes on.
TEST_F(CurlProxyService, ALinesPicturesStopAtTheLinesShareAndTheRestAreNotAskedFor) {
    CurlProxy::Settings settings = proxy().settings();
    settings.lineShare = 2 * kPng.size() + 100;
    proxy().setSettings(settings);
    const std::string target = folder("line");
    std::vector<std::string> expected;
    proxy().stop();
    for (int i = 0; i < 8; ++i) {
        const std::string name = "l" + std::to_string(i);
        storePicture(name, kPng);
        proxy().requestPicture(name, target, server(), "stranger", "bob", "line1");
        expected.push_back("download:" + name + (i < 2 ? ":png:0" : "::-2"));
    }
    proxy().start();
    // Reported by the workers as each settles: in any order.
    std::vector<std::string> reported = awaitEvents(8);
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(requestsIn(takeLog("download")), 3u) << "the third cut off, the others never asked for";
    EXPECT_EQ(filesIn(target), (std::set<std::string>{"l0.png", "l1.png"})) << "nothing of the cut one kept";

    storePicture("m0", kPng);
    proxy().requestPicture("l5", target, server(), "stranger", "bob", "line1", true);
    proxy().requestPicture("m0", target, server(), "stranger", "bob", "line2");
    reported = awaitEvents(2);
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported, (std::vector<std::string>{"download:l5::-2", "download:m0:png:0"}));
    EXPECT_EQ(requestsIn(takeLog("download")), 1u);
}

// A sender's pictures fetched while nobody looks stop at their share, the
// one passing it cut off; a log's request is fetched all the same, and once
// one of the sender's chats is looked at, their share starts again.
TEST_F(CurlProxyService, ASendersUnwatchedPicturesStopAtTheirShareUntilOneOfTheirChatsIsLookedAt) {
    CurlProxy::Settings settings = proxy().settings();
    settings.unwatchedSenderShare = 3 * kPng.size() + 100;
    proxy().setSettings(settings);
    const std::string target = folder("sender");
    std::vector<std::string> expected;
    proxy().stop();
    for (int i = 0; i < 8; ++i) {
        const std::string name = "s" + std::to_string(i);
        storePicture(name, kPng);
        proxy().requestPicture(name, target, server(), "stranger", "bob", "line" + std::to_string(i));
        expected.push_back("download:" + name + (i < 3 ? ":png:0" : "::-3"));
    }
    proxy().start();
    std::vector<std::string> reported = awaitEvents(8);
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(requestsIn(takeLog("download")), 4u);
    EXPECT_EQ(filesIn(target).size(), 3u);

    proxy().requestPicture("s4", target, server(), "stranger", "bob", "line4", true);
    EXPECT_EQ(awaitEvents(1), std::vector<std::string>{"download:s4:png:0"}) << "the log asked for it";

    proxy().stop();
    proxy().requestPicture("s5", target, server(), "stranger", "bob", "line5");
    proxy().requestPicture("s6", target, server(), "stranger", "bob", "line6");
    proxy().lookAtPictures({"s5"});
    proxy().start();
    reported = awaitEvents(2);
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported, (std::vector<std::string>{"download:s5:png:0", "download:s6:png:0"}));
    proxy().lookAtPictures({});
}

// Larger than kx ever shows: cut off before a byte is kept, reported so,
// and asked for again (a log shows it again) without a transfer.
TEST_F(CurlProxyService, APictureLargerThanKxShowsIsKeptNowhereAndNotFetchedAgain) {
    controlOk(R"({"cmd": "http_fault", "kind": "download", "oversize": 70000})");
    storePicture("huge", kPng);
    const std::string target = folder("huge");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        proxy().requestPicture("huge", target, server(), "stranger", "bob", "line", round == 1);
        EXPECT_EQ(awaitEvents(1), std::vector<std::string>{"download:huge::-4"});
        EXPECT_EQ(requestsIn(takeLog("download")), round == 0 ? 1u : 0u);
        EXPECT_EQ(filesIn(target), std::set<std::string>{});
    }
}

// Below the disk's floor nothing is fetched: the pictures wait, the
// application hears it once, and once there is room they come and it hears
// that too. A picture that would take the disk below the floor is cut off
// and waits as well.
TEST_F(CurlProxyService, NothingIsFetchedBelowTheDisksFloorAndThePicturesComeOnceThereIsRoom) {
    std::vector<KXPictureDiskLow> notices;
    const auto observer =
        platform::observe<KXPictureDiskLow>(platform::NotificationCenter::defaultCenter(),
                                            [&notices](const KXPictureDiskLow& notice) { notices.push_back(notice); });
    const std::string target = folder("floor");
    CurlProxy::Settings settings = proxy().settings();
    settings.diskFloor = std::uint64_t(1) << 62;
    settings.diskRecheck = 50ms;
    proxy().setSettings(settings);
    storePicture("wait1", kPng);
    storePicture("wait2", kPng);
    proxy().requestPicture("wait1", target, server(), "alice", "bob");
    ASSERT_TRUE(loop.runUntil([&] { return !notices.empty(); }, 10s)) << "not told";
    proxy().requestPicture("wait2", target, server(), "carol", "bob");
    // Time itself: the disk is looked at again every 50 ms meanwhile.
    loop.runUntil([] { return false; }, 400ms);
    EXPECT_EQ(requestsIn(takeLog("download")), 0u);
    EXPECT_EQ(events->size(), 0u) << "the pictures wait, not fail";
    ASSERT_EQ(notices.size(), 1u) << "told once";
    EXPECT_TRUE(notices[0].low);
    EXPECT_EQ(notices[0].folder, target);
    EXPECT_EQ(notices[0].floorBytes, settings.diskFloor);

    settings.diskFloor = 0;
    proxy().setSettings(settings);
    std::vector<std::string> fetched = awaitEvents(2);
    std::sort(fetched.begin(), fetched.end());
    EXPECT_EQ(fetched, (std::vector<std::string>{"download:wait1:png:0", "download:wait2:png:0"}));
    EXPECT_EQ(requestsIn(takeLog("download")), 2u);
    EXPECT_TRUE(loop.runUntil([&] { return notices.size() == 2; }, 10s));
    if (notices.size() == 2) {
        EXPECT_FALSE(notices[1].low);
    }

    // On a disk of its own, a picture larger than the room above the floor.
    SmallDisk disk(m_root->path() + "/small", 1 << 20);
    if (!disk.mounted()) {
        std::cout << "the cut at the floor is not tried: " << disk.why() << std::endl;
    } else {
        settings.diskFloor = disk.freeBytes() - kPng.size() / 2;
        proxy().setSettings(settings);
        proxy().requestPicture("wait1", disk.folder() + "/", server(), "alice", "bob");
        EXPECT_TRUE(loop.runUntil([&] { return notices.size() == 3; }, 10s));
        EXPECT_EQ(requestsIn(takeLog("download")), 1u) << "asked for, and cut off";
        EXPECT_EQ(filesIn(disk.folder()), std::set<std::string>{}) << "nothing kept";
        settings.diskFloor = 0;
        proxy().setSettings(settings);
        EXPECT_EQ(awaitEvents(1), std::vector<std::string>{"download:wait1:png:0"});
    }
    platform::NotificationCenter::defaultCenter().removeObserver(observer);
}

// Pictures the service does not have are each tried again after a pause,
// which they wait out in the queue: another sender's picture is fetched at
// once, not after the pauses of those before it.
TEST_F(CurlProxyService, ARetrysPauseHoldsNoWorker) {
    CurlProxy::Settings settings = proxy().settings();
    settings.downloadRetryPause = 3s;
    proxy().setSettings(settings);
    const std::string target = folder("pauses");
    for (int i = 0; i < 10; ++i)
        proxy().requestPicture("missing" + std::to_string(i), target, server(), "sender" + std::to_string(i), "bob");
    std::size_t asked = 0;
    ASSERT_TRUE(loop.runUntil([&] { return (asked += requestsIn(takeLog("download"))) >= 10; }, 10s))
        << "the first attempts were not made";
    storePicture("colleague", kPng);
    using Clock = std::chrono::steady_clock;
    const auto queued = Clock::now();
    proxy().requestPicture("colleague", target, server(), "alice", "bob");
    EXPECT_EQ(awaitEvents(1), std::vector<std::string>{"download:colleague:png:0"});
    const double fetchedMs = std::chrono::duration<double, std::milli>(Clock::now() - queued).count();
    std::cout << "another sender's picture fetched after " << fetchedMs << " ms" << std::endl;
    EXPECT_LT(fetchedMs, 2000) << "it waited for a retry's pause";
    EXPECT_EQ(awaitEvents(10).size(), 10u) << "each missing picture failed once tried again";
}

// Strangers' lines name six servers that never answer: they hold at most
// kOtherServerDownloads workers, and a colleague's picture on the configured
// server is fetched at once. Then the configured server itself hangs and
// takes every other worker: the picture of the chat looked at is still
// fetched, by the worker kept for it.
TEST_F(CurlProxyService, HangingServersHoldNoWorkerTheConfiguredServerOrTheLookedAtChatNeeds) {
    CurlProxy::Settings settings = proxy().settings();
    settings.transferTimeout = 60s;
    proxy().setSettings(settings);
    const std::string target = folder("hanging");
    std::vector<std::unique_ptr<SilentServer>> strangers;
    const auto acceptedByStrangers = [&] {
        std::size_t accepted = 0;
        for (const auto& silent : strangers) accepted += silent->accepted();
        return accepted;
    };
    for (int i = 0; i < 6; ++i) {
        strangers.push_back(std::make_unique<SilentServer>());
        ASSERT_TRUE(strangers.back()->listening());
        proxy().requestPicture("hang" + std::to_string(i), target, strangers.back()->server(),
                               "stranger" + std::to_string(i), "bob");
    }
    const std::size_t otherLanes = CurlProxy::kOtherServerDownloads;
    ASSERT_TRUE(loop.runUntil([&] { return acceptedByStrangers() >= otherLanes; }, 10s));
    using Clock = std::chrono::steady_clock;
    storePicture("colleague", kPng);
    auto queued = Clock::now();
    proxy().requestPicture("colleague", target, server(), "alice", "bob");
    EXPECT_EQ(awaitEvents(1), std::vector<std::string>{"download:colleague:png:0"});
    std::cout << "a colleague's picture fetched after "
              << std::chrono::duration<double, std::milli>(Clock::now() - queued).count() << " ms" << std::endl;
    EXPECT_EQ(acceptedByStrangers(), otherLanes) << "more strangers' servers than their lanes were asked";

    auto company = std::make_unique<SilentServer>();
    ASSERT_TRUE(company->listening());
    GlobalConfig::instance().setPicServer(company->server());
    const std::size_t companyLanes = CurlProxy::kPictureWorkers - 1 - otherLanes;
    for (std::size_t i = 0; i < companyLanes + 3; ++i)
        proxy().requestPicture("stuck" + std::to_string(i), target, company->server(), "colleague" + std::to_string(i),
                               "bob");
    ASSERT_TRUE(loop.runUntil([&] { return company->accepted() >= companyLanes; }, 10s));
    storePicture("looked", kPng);
    queued = Clock::now();
    proxy().requestPicture("looked", target, server(), "carol", "bob", "line", true);
    proxy().lookAtPictures({"looked"});
    EXPECT_EQ(awaitEvents(1), std::vector<std::string>{"download:looked:png:0"});
    std::cout << "the looked-at picture fetched after "
              << std::chrono::duration<double, std::milli>(Clock::now() - queued).count() << " ms" << std::endl;
    EXPECT_EQ(company->accepted(), companyLanes);
    proxy().lookAtPictures({});

    // The servers gone, what waited fails after the next start.
    proxy().stop();
    strangers.clear();
    company.reset();
    proxy().start();
    const std::size_t waiting = 6 + companyLanes + 3;
    EXPECT_EQ(awaitEvents(waiting).size(), waiting);
}

TEST_F(CurlProxyService, RefusedNamesServersAndFoldersReportFailureWithoutARequest) {
    storePicture("good", kPng);
    const std::string target = folder("target");
    const std::string port = std::to_string(service_->httpPort());
    struct Row {
        std::string name;
        std::string folder;
        std::string server;
        std::size_t requests;
    };
    const std::vector<Row> rows = {
        {"../good", target, server(), 0},
        {".good", target, server(), 0},
        {"", target, server(), 0},
        {"a/b", target, server(), 0},
        {std::string("good\0.png", 9), target, server(), 0},
        {"good", target, "127.0.0.1:" + port + "/fileupload/uploadpic.do?picname=good#", 0},
        {"good", target, "bob@127.0.0.1:" + port, 0},
        {"good", target, "", 0},
        {"good", target, "127.0.0.1:" + port + ":1", 0},
        // The transfer works; the picture has nowhere to go.
        {"good", GlobalConfig::placeholderFolder(), server(), 1},
        {"good", target + "missing/", server(), 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name + " in " + row.folder + " from " + row.server);
        proxy().requestPicture(row.name, row.folder, row.server, "alice", "bob");
        EXPECT_EQ(awaitEvents(1), std::vector<std::string>{"download:" + row.name + "::-1"});
        EXPECT_EQ(requestsIn(takeLog("download")), row.requests);
    }
    EXPECT_EQ(filesIn(target), std::set<std::string>{});
    EXPECT_EQ(filesIn(m_root->path()), std::set<std::string>{});
}

TEST_F(CurlProxyService, UploadIsAcceptedByTheServiceAndDownloadsBackAsTheSameBytes) {
    const std::string gif = "GIF89a" + std::string(4886, '\x07');  // 4,892 bytes
    writeWholeFile(folder("cache") + "round.gif", gif);
    proxy().uploadPicture("round", "alice#corp", "", 1);
    EXPECT_EQ(awaitEvents(1), std::vector<std::string>{"upload:round:0"});
    const std::string upload = takeLog("upload");
    EXPECT_NE(upload.find(R"("verdict": "ok")"), std::string::npos) << "frame, code and key as a peer computes them";
    EXPECT_NE(upload.find("uploader=alice%23corp&downloadnum=1&"), std::string::npos) << upload;

    const std::string stored = control(R"({"cmd": "http_picture", "picname": "round"})");
    const std::string framed = xmpp::Base64::decode(JsonObject::stringMember(stored, "data").value_or(""));
    EXPECT_EQ(framed.size(), gif.size() + 15);
    EXPECT_TRUE(framed.ends_with("#######gif"));

    const std::string target = folder("received");
    proxy().requestPicture("round", "file://" + target, server(), "alice#corp", "bob@localhost");
    EXPECT_EQ(awaitEvents(1), std::vector<std::string>{"download:round:gif:0"});
    EXPECT_EQ(readWholeFile(target + "round.gif"), gif);
    EXPECT_NE(takeLog("download").find("uploader=alice%23corp&downloader=bob@localhost"), std::string::npos);
}

TEST_F(CurlProxyService, UploadOutcomes) {
    const std::string cache = folder("cache");
    writeWholeFile(cache + "both.jpg", "\xFF\xD8 jpeg bytes");
    writeWholeFile(cache + "both.png", kPng);
    writeWholeFile(cache + "tiny.png", "abc");
    writeWholeFile(cache + "huge.png", std::string(70000, 'h'));
    // A picture whose frame is 1,433 bytes: the code draws differ for other
    // distributions from this length on.
    writeWholeFile(cache + "p1418.bmp", "BM" + std::string(1416, 'b'));
    writeWholeFile(cache + "plain.png", kPng);
    struct Row {
        std::string name;
        std::string fault;  // http_fault fields for uploads, or ""
        int code;
        std::size_t requests;
        std::string server = "";  // "" for the fake service
    };
    const std::vector<Row> rows = {
        {"plain", "", 0, 1},
        {"p1418", "", 0, 1},
        {"plain", R"("fail": 1)", 0, 2},
        {"plain", R"("body": "{msg:busy,result:-3}", "times": 1)", 0, 2},
        {"plain", R"("body": "{result:0}")", -1, 2},
        {"plain", R"("body": "{msg:ok,result:0}", "status": 500)", 0, 1},
        {"plain", R"("fail": 2)", -1, 2},
        {"missing", "", -1, 0},
        {"tiny", "", -1, 0},
        {"huge", "", -1, 0},
        {"../cache/plain", "", -1, 0},
        {".plain", "", -1, 0},
        {"plain", "", -1, 0, "127.0.0.1/x?y="},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name + " " + row.fault);
        ASSERT_TRUE(service_->controlOk(R"({"cmd": "http_fault", "kind": "*", "clear": true})"));
        if (!row.fault.empty()) controlOk(R"({"cmd": "http_fault", "kind": "upload", )" + row.fault + "}");
        GlobalConfig::instance().setPicServer(row.server.empty() ? server() : row.server);
        proxy().uploadPicture(row.name, "alice", "", 1);
        EXPECT_EQ(awaitEvents(1), std::vector<std::string>{"upload:" + row.name + ":" + std::to_string(row.code)});
        const std::string log = takeLog("upload");
        EXPECT_EQ(requestsIn(log), row.requests);
        EXPECT_EQ(occurrences(log, R"("verdict": "ok")"), occurrences(log, R"("verdict": )")) << log;
    }

    // Of two files of one picture the ".jpg" one goes.
    GlobalConfig::instance().setPicServer(server());
    proxy().uploadPicture("both", "alice", "", 1);
    EXPECT_EQ(awaitEvents(1), std::vector<std::string>{"upload:both:0"});
    const std::string stored = control(R"({"cmd": "http_picture", "picname": "both"})");
    EXPECT_TRUE(xmpp::Base64::decode(JsonObject::stringMember(stored, "data").value_or("")).ends_with("#######jpg"));
}

TEST_F(CurlProxyService, QueuedUploadRunsOnTheWorker) {
    writeWholeFile(folder("cache") + "queued.png", kPng);
    proxy().queueUpload("queued", "alice", 2);
    proxy().queueUpload("absent", "alice", 2);
    EXPECT_EQ(awaitEvents(2), (std::vector<std::string>{"upload:queued:0", "upload:absent:-1"}));
    EXPECT_NE(takeLog("upload").find("downloadnum=2"), std::string::npos);
}

TEST_F(CurlProxyService, HeadImagesAreWrittenOnceAndThenOnlyAskedForWhenNewer) {
    const std::string jid = "alice#corp@" + service_->domain();
    controlOk(R"({"cmd": "http_head", "user": "alice@corp", "text": "HEAD-1"})");
    // The folder as the application may give it: a file URL with "%20".
    std::filesystem::create_directories(m_root->path() + "/My Cache");
    GlobalConfig::instance().setSmallHeadPath("file://" + m_root->path() + "/My%20Cache/");
    const std::string path = m_root->path() + "/My Cache/" + jid + ".small.png";

    proxy().requestHeadImage(jid, 48, 48, CurlProxy::SmallHead);
    EXPECT_EQ(awaitEvents(1), std::vector<std::string>{"head:" + jid + ":1"});
    EXPECT_EQ(readWholeFile(path), "HEAD-1");
    std::string log = takeLog("head");
    EXPECT_NE(log.find(R"("raw_query": "usr=alice@corp&w=48&h=48")"), std::string::npos) << log;
    EXPECT_EQ(log.find("If-Modified-Since"), std::string::npos) << "no cached file, no condition";

    // The cached file is as old as the service's: a 304, nothing changes.
    const timespec times[2] = {{1420445350, 0}, {1420445350, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    controlOk(R"({"cmd": "http_head", "user": "marker", "text": "M", "mtime": 4102444800})");
    proxy().requestHeadImage(jid, 40, 40, CurlProxy::SmallHead);
    proxy().requestHeadImage("marker", 48, 48, CurlProxy::SmallHead);
    EXPECT_EQ(awaitEvents(1), std::vector<std::string>{"head:marker:1"});
    log = takeLog("head");
    EXPECT_NE(log.find(R"("If-Modified-Since:Mon, 5 Jan 2015 08:09:10 GMT")"), std::string::npos) << log;
    EXPECT_NE(log.find(R"("status": 304)"), std::string::npos) << log;
    EXPECT_EQ(readWholeFile(path), "HEAD-1");

    // A newer image replaces it.
    controlOk(R"({"cmd": "http_head", "user": "alice@corp", "text": "HEAD-2", "mtime": 4102444800})");
    proxy().requestHeadImage(jid, 41, 41, CurlProxy::SmallHead);
    EXPECT_EQ(awaitEvents(1), std::vector<std::string>{"head:" + jid + ":1"});
    EXPECT_EQ(readWholeFile(path), "HEAD-2");
}

TEST_F(CurlProxyService, HeadImageKindsAndFailuresLeaveTheCacheAsItWas) {
    controlOk(R"({"cmd": "http_head", "user": "u", "text": "IMG", "mtime": 4102444800})");
    const struct {
        std::int32_t kind;
        const char* file;
    } kinds[] = {
        {0, "heads/u.big.png"}, {1, "heads/u.small.png"}, {2, "icons/u.small.app.png"}, {3, "icons/u.big.app.png"}};
    for (const auto& kind : kinds) {
        proxy().requestHeadImage("u", 10 + kind.kind, 10, kind.kind);
        EXPECT_EQ(awaitEvents(1), std::vector<std::string>{"head:u:" + std::to_string(kind.kind)});
        EXPECT_EQ(readWholeFile(m_root->path() + "/" + kind.file), "IMG") << kind.file;
    }
    EXPECT_EQ(requestsIn(takeLog("head")), 4u);

    // Each failure below writes nothing and raises nothing: the marker's event
    // comes alone, and the files are those of before.
    controlOk(R"({"cmd": "http_head", "user": "fresh", "text": "IMG"})");
    controlOk(R"({"cmd": "http_head", "user": "marker", "text": "M", "mtime": 4102444800})");
    const std::set<std::string> before = filesIn(folder("heads"));
    struct Row {
        const char* what;
        std::string fault;
        std::string user;
        std::int32_t kind;
        std::size_t requests;
    };
    const std::vector<Row> rows = {
        {"empty 200 body", R"("empty": true, "times": 1)", "fresh", 1, 1},
        {"status 500", R"("status": 500, "times": 1)", "fresh", 1, 1},
        {"unknown image", "", "nobody", 1, 1},
        {"connection dropped", R"("fail": 1)", "fresh", 1, 1},
        {"over the size cap", R"("oversize": 9000000, "times": 1)", "fresh", 1, 1},
        {"kind outside the table", "", "fresh", 7, 0},
        {"hostile id", "", "../fresh", 1, 0},
        {"hidden id", "", ".fresh", 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (!row.fault.empty()) controlOk(R"({"cmd": "http_fault", "kind": "head", )" + row.fault + "}");
        // Sizes differ per row: a repeated request would be folded.
        const auto size = 100 + static_cast<std::int32_t>(&row - rows.data());
        proxy().requestHeadImage(row.user, size, size, row.kind);
        proxy().requestHeadImage("marker", size, size, 1);
        EXPECT_EQ(awaitEvents(1), std::vector<std::string>{"head:marker:1"});
        EXPECT_EQ(requestsIn(takeLog("head")), row.requests + 1);
        std::set<std::string> expected = before;
        expected.insert("marker.small.png");
        EXPECT_EQ(filesIn(folder("heads")), expected);
    }

    // The server is read when the download runs. A pass takes a head image
    // before a picture: the picture's event says the head image was tried.
    GlobalConfig::instance().setHeadPhotoServer("127.0.0.1:" + std::to_string(service_->httpPort()) + "/x?");
    storePicture("after", kPng);
    proxy().stop();
    proxy().requestHeadImage("fresh", 99, 99, 1);
    proxy().requestPicture("after", folder("after"), server(), "alice", "bob");
    proxy().start();
    EXPECT_EQ(awaitEvents(1), std::vector<std::string>{"download:after:png:0"});
    EXPECT_EQ(requestsIn(control(R"({"cmd": "http_log"})")), 1u) << "a hostile head-image server is not asked";
}

TEST_F(CurlProxyService, RepeatedHeadImageRequestsFoldWithinTheWindowOnly) {
    controlOk(R"({"cmd": "http_head", "user": "a1", "text": "A1", "mtime": 4102444800})");
    controlOk(R"({"cmd": "http_head", "user": "a", "text": "A", "mtime": 4102444800})");
    struct ClockGuard {
        explicit ClockGuard(const platform::Clock* clock) { platform::Clock::install(clock); }
        ~ClockGuard() { platform::Clock::install(nullptr); }
    } virtualClock(&loop);
    CurlProxy::Settings settings = proxy().settings();
    settings.pendingWindow = 10s;
    proxy().setSettings(settings);  // the window starts at the first request

    proxy().requestHeadImage("a1", 23, 48, 1);
    proxy().requestHeadImage("a", 123, 48, 1);  // the same digits, another request
    proxy().requestHeadImage("a1", 23, 48, 2);  // another kind
    proxy().requestHeadImage("a1", 23, 48, 1);  // folded
    EXPECT_EQ(awaitEvents(3), (std::vector<std::string>{"head:a1:1", "head:a:1", "head:a1:2"}));
    loop.advance(10s);
    proxy().requestHeadImage("a1", 23, 48, 1);  // at exactly the window: still folded
    loop.advance(1ms);
    proxy().requestHeadImage("a1", 23, 48, 1);  // a new window
    EXPECT_EQ(awaitEvents(1), std::vector<std::string>{"head:a1:1"});
    const std::string log = takeLog("head");
    EXPECT_EQ(requestsIn(log), 4u) << log;
    EXPECT_EQ(occurrences(log, "usr=a1&w=23&h=48"), 3u);

    // Asked for before the service named its picture server: refused there,
    // and the same request under the named server is not folded away.
    const std::string headServer = GlobalConfig::instance().headPhotoServer();
    GlobalConfig::instance().setHeadPhotoServer("");
    // The marker: a queued upload of a picture the cache lacks, reported at
    // once by the worker that serves head images, after them.
    proxy().stop();
    proxy().requestHeadImage("a", 7, 7, 1);
    proxy().queueUpload("marker", "alice", 1);
    proxy().start();
    EXPECT_EQ(awaitEvents(1), std::vector<std::string>{"upload:marker:-1"});
    GlobalConfig::instance().setHeadPhotoServer(headServer);
    proxy().requestHeadImage("a", 7, 7, 1);
    EXPECT_EQ(awaitEvents(1), std::vector<std::string>{"head:a:1"});

    // Once the service names its server, what was asked for before it is
    // asked for again without a view asking twice; what was asked for under
    // it already is not.
    controlOk(R"({"cmd": "http_head", "user": "marker2", "text": "M2", "mtime": 4102444800})");
    GlobalConfig::instance().setHeadPhotoServer("");
    proxy().stop();
    proxy().requestHeadImage("a1", 9, 9, 0);
    proxy().requestHeadImage("a1", 9, 9, 0);  // folded
    proxy().queueUpload("marker3", "alice", 1);
    proxy().start();
    EXPECT_EQ(awaitEvents(1), std::vector<std::string>{"upload:marker3:-1"});
    GlobalConfig::instance().setHeadPhotoServer(headServer);
    proxy().headPhotoServerNamed();
    EXPECT_EQ(awaitEvents(1), std::vector<std::string>{"head:a1:0"});
    proxy().headPhotoServerNamed();  // named again, the same: nothing new
    proxy().requestHeadImage("marker2", 1, 1, 1);
    EXPECT_EQ(awaitEvents(1), std::vector<std::string>{"head:marker2:1"});
}

TEST_F(CurlProxyService, UpdateFileGoesToTheReaderWhateverTheStatusButNotOnATransferError) {
    std::mutex mutex;
    std::vector<std::string> files;
    VersionControl::setUpdateFileHandler([&](const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        files.push_back(text);
    });
    auto takeFiles = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(files, {});
    };
    controlOk(R"({"cmd": "http_update", "path": "/linuxversion.txt", "text": "buildno=7\r\n\r\n<html>"})");
    controlOk(R"({"cmd": "http_update", "path": "/marker.txt", "text": "marker"})");
    const std::string url = "http://" + server() + "/linuxversion.txt";
    struct Row {
        const char* what;
        std::string fault;  // http_fault fields for the update path, or ""
        std::string url;
        std::vector<std::string> received;  // before the marker's "marker"
        std::size_t requests;
    };
    const std::vector<Row> rows = {
        {"plain", "", url, {"buildno=7"}, 1},
        {"error page", R"("status": 500, "body": "error page\n\nmore", "times": 1)", url, {"error page"}, 1},
        {"connection dropped", R"("fail": 1)", url, {}, 1},
        {"over the size cap", R"("oversize": 2000000, "times": 1)", url, {}, 1},
        {"another scheme", "", "file:///etc/hostname", {}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (!row.fault.empty()) controlOk(R"({"cmd": "http_fault", "kind": "update", )" + row.fault + "}");
        proxy().requestUpdateFile(row.url);
        proxy().requestUpdateFile("http://" + server() + "/marker.txt");
        std::vector<std::string> received;
        EXPECT_TRUE(loop.runUntil(
            [&] {
                for (std::string& text : takeFiles()) received.push_back(std::move(text));
                return !received.empty() && received.back() == "marker";
            },
            20s));
        std::vector<std::string> expected = row.received;
        expected.push_back("marker");
        EXPECT_EQ(received, expected);
        EXPECT_EQ(requestsIn(takeLog("update")), row.requests + 1);
    }
    VersionControl::setUpdateFileHandler(nullptr);
}

TEST_F(CurlProxyService, StoppedWorkerKeepsItsTasksUntilStartedAgain) {
    storePicture("later", kPng);
    proxy().stop();
    proxy().requestPicture("later", folder("later"), server(), "alice", "bob");
    loop.runUntil([] { return false; }, 100ms);
    EXPECT_EQ(events->size(), 0u);
    EXPECT_EQ(requestsIn(takeLog("download")), 0u);
    proxy().start();
    EXPECT_EQ(awaitEvents(1), std::vector<std::string>{"download:later:png:0"});
}

}  // namespace
