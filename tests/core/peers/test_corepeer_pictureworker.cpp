// A core's picture worker against the fake service's HTTP picture service, as
// a peer asks for head images and the update file: the URL, the cache file of
// each kind in its folder (a file URL with an escaped blank included), the
// conditional request that leaves an unchanged image alone, and the update
// file's cut.
#include <sys/time.h>

#include "tests/core/peers/corepeertest.h"
#include "xmpp/xml/base64.h"

namespace {

using corepeertest::CorePeer;
using corepeertest::Json;
using corepeertest::waitFor;
using namespace std::chrono_literals;

std::string headImageBytes(std::size_t size, int seed) {
    std::string bytes("\x89PNG\r\n\x1a\n", 8);
    for (std::size_t i = 0; bytes.size() < size; ++i) bytes.push_back(static_cast<char>((i * 13 + seed) & 0xFF));
    return bytes;
}

class CorePeerPictureWorker : public corepeertest::CorePeerSuite {
protected:
    void SetUp() override {
        CorePeerSuite::SetUp();
        if (HasFatalFailure()) return;
        const auto http = service().port("http");
        ASSERT_TRUE(http) << "the fake service has no HTTP port: " << service().portsLine();
        m_httpServer = "127.0.0.1:" + std::to_string(*http);
    }

    // The image the service hands out for a user (the usr value), last
    // changed at `mtime` (seconds since 1970).
    void serveHead(const std::string& usr, const std::string& bytes, long long mtime = 1420445350) {
        control(Json::object()
                    .set("cmd", "http_head")
                    .set("user", usr)
                    .set("data", xmpp::Base64::encode(bytes))
                    .set("mtime", mtime));
    }
    Json headRequests() { return control(Json::object().set("cmd", "http_log").set("kind", "head"))["log"]; }
    // Waits until the service has answered `count` head-image requests.
    Json waitHeadRequests(std::size_t count) {
        Json log;
        waitFor(
            [&] {
                log = headRequests();
                std::size_t answered = 0;
                for (const auto& entry : log.items()) answered += entry["status"].isNull() ? 0 : 1;
                return answered >= count;
            },
            15s);
        return log;
    }
    static std::string ifModifiedSinceOf(const Json& entry) {
        for (const auto& line : entry["headers"].items())
            if (line.str().rfind("If-Modified-Since", 0) == 0) return line.str();
        return {};
    }

    std::string m_httpServer;
};

TEST_F(CorePeerPictureWorker, EachKindLandsInItsFolderUnderItsName) {
    auto peer = startPeer("bob");
    const std::string root = peer->root();
    std::filesystem::create_directories(root + "/big");
    std::filesystem::create_directories(root + "/small");
    std::filesystem::create_directories(root + "/apps");
    std::filesystem::create_directories(root + "/My Heads");
    ASSERT_TRUE(peer->commandOk(Json::object()
                                    .set("cmd", "configure")
                                    .set("head_photo_server", m_httpServer)
                                    .set("big_head_folder", root + "/big/")
                                    .set("app_icon_folder", root + "/apps/")));
    struct Row {
        std::string user;  // as the application asks
        std::string usr;   // as the URL carries it
        int kind;
        std::string smallFolder;  // the small-head folder setting, when the row sets it
        std::string file;         // where the image must land
        int size;
    };
    const std::vector<Row> rows = {
        {jidOf("alice"), "alice", 1, root + "/small/", root + "/small/" + jidOf("alice") + ".small.png", 48},
        {jidOf("alice"), "alice", 0, "", root + "/big/" + jidOf("alice") + ".big.png", 140},
        {"mail#corp.example@" + service().domain(), "mail@corp.example", 2, "",
         root + "/apps/mail#corp.example@" + service().domain() + ".small.app.png", 40},
        {jidOf("alice"), "alice", 3, "", root + "/apps/" + jidOf("alice") + ".big.app.png", 140},
        {jidOf("frank"), "frank", 1, "file://" + root + "/My%20Heads/",
         root + "/My Heads/" + jidOf("frank") + ".small.png", 48},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.file);
        const std::string bytes = headImageBytes(500 + i * 100, static_cast<int>(i));
        serveHead(row.usr, bytes);
        if (!row.smallFolder.empty()) {
            ASSERT_TRUE(
                peer->commandOk(Json::object().set("cmd", "configure").set("small_head_folder", row.smallFolder)));
        }
        ASSERT_TRUE(peer->commandOk(
            Json::object().set("cmd", "request_head_image").set("user", row.user).set("kind", row.kind)));
        const auto done = peer->waitEvent("OnHeadPicDownloadPictype", [&](const Json& e) {
            return e["id"].str() == row.user && e["pictype"].integer(-1) == row.kind;
        });
        ASSERT_TRUE(done) << "no download event";
        EXPECT_EQ(readWholeFile(row.file), bytes);
        const Json log = headRequests();
        ASSERT_EQ(log.size(), i + 1);
        const Json& request = log[i];
        EXPECT_EQ(request["query"]["usr"].str(), row.usr);
        EXPECT_EQ(request["query"]["w"].str(), std::to_string(row.size));
        EXPECT_EQ(request["query"]["h"].str(), std::to_string(row.size));
        EXPECT_EQ(request["status"].integer(), 200);
        // Nothing cached yet, so nothing conditional.
        EXPECT_EQ(ifModifiedSinceOf(request), "") << request.dump();
    }
}

TEST_F(CorePeerPictureWorker, ACachedImageIsAskedForConditionallyAndKeptWhenUnchanged) {
    auto peer = startPeer("bob");
    const std::string folder = peer->headFolder();
    const std::string file = folder + jidOf("alice") + ".small.png";
    ASSERT_TRUE(peer->commandOk(Json::object()
                                    .set("cmd", "configure")
                                    .set("head_photo_server", m_httpServer)
                                    .set("small_head_folder", folder)));
    // Every request a new one, so the same image can be asked for again at once.
    ASSERT_TRUE(peer->commandOk(Json::object().set("cmd", "picture_worker").set("pending_window_ms", 0)));
    const Json ask = Json::object().set("cmd", "request_head_image").set("user", jidOf("alice")).set("kind", 1);
    const std::string first = headImageBytes(700, 1);
    serveHead("alice", first);
    ASSERT_TRUE(peer->commandOk(ask));
    ASSERT_TRUE(peer->waitEvent("OnHeadPicDownloadPictype"));
    ASSERT_EQ(readWholeFile(file), first);

    // The cached file as if written on Sunday 6 March 2016, 07:08:09 UTC.
    const timeval written[2] = {{1457248089, 0}, {1457248089, 0}};
    ASSERT_EQ(::utimes(file.c_str(), written), 0);
    const std::string expectedHeader = "If-Modified-Since:Sun, 6 Mar 2016 07:08:09 GMT";

    // The service's image is older (2015): 304, and the file stays as it was.
    ASSERT_TRUE(peer->commandOk(ask));
    Json log = waitHeadRequests(2);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(ifModifiedSinceOf(log[1]), expectedHeader) << log[1].dump();
    EXPECT_EQ(log[1]["status"].integer(), 304);
    // Another user's head, served after it by the same worker: once it is
    // reported, the worker is done with the 304.
    serveHead("carol", headImageBytes(600, 3));
    ASSERT_TRUE(
        peer->commandOk(Json::object().set("cmd", "request_head_image").set("user", jidOf("carol")).set("kind", 1)));
    ASSERT_TRUE(
        peer->waitEvent("OnHeadPicDownloadPictype", [&](const Json& e) { return e["id"].str() == jidOf("carol"); }));
    EXPECT_EQ(peer->events("OnHeadPicDownloadPictype").size(), 2u) << "the unchanged image was reported";
    EXPECT_EQ(readWholeFile(file), first);
    EXPECT_EQ(std::filesystem::last_write_time(file),
              std::filesystem::file_time_type::clock::from_sys(std::chrono::sys_seconds(1457248089s)));

    // A newer image on the service (2017) replaces the cached one.
    const std::string second = headImageBytes(900, 2);
    serveHead("alice", second, 1483228800);
    ASSERT_TRUE(peer->commandOk(ask));
    log = waitHeadRequests(4);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(ifModifiedSinceOf(log[3]), expectedHeader);
    EXPECT_EQ(log[3]["status"].integer(), 200);
    EXPECT_TRUE(peer->waitEvent("OnHeadPicDownloadPictype"));
    EXPECT_EQ(readWholeFile(file), second);
}

TEST_F(CorePeerPictureWorker, TheUpdateFileIsFetchedAndCutAtItsFirstBlankLine) {
    auto peer = startPeer("bob");
    control(Json::object()
                .set("cmd", "http_update")
                .set("path", "/kx/update.txt")
                .set("text", "buildno=812\r\nminbuildno=700\r\n\r\nnot part of the file"));
    ASSERT_TRUE(peer->commandOk(
        Json::object().set("cmd", "request_update").set("url", "http://" + m_httpServer + "/kx/update.txt")));
    const auto file = peer->waitEvent("UpdateFile");
    ASSERT_TRUE(file);
    EXPECT_EQ((*file)["text"].str(), "buildno=812\r\nminbuildno=700");
    // Only the loopback services are fetched from.
    EXPECT_FALSE(
        peer->command(Json::object().set("cmd", "request_update").set("url", "http://example.com/u.txt"))["ok"].boolean(
            true));
}

}  // namespace
