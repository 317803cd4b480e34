// Offline files in the real kx, as a person meets them: the colleague lisi
// (a core of his own) offers files, the user takes them with the buttons of
// the transfer window and sends files through the chat's "Send File". What
// happened is read from the transfer window on the screen (the row buttons,
// found by their colours), the offline-file server's log, lisi's events (the
// file messages and the notices that a file arrived), the files in the
// download folder, the list files kx writes when it ends, and kx's threads
// and descriptors in /proc.
#include <dirent.h>

#include <QCryptographicHash>
#include <QImage>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/common/kxtext.h"
#include "app/filetransfer/kxdownloadsession.h"
#include "app/storage/services/kxfiletransfer.h"
#include "app/storage/services/kxservicecenter.h"
#include "platform/files.h"
#include "platform/userdefaults.h"
#include "tests/app/run/kxrunping.h"
#include "tests/app/run/kxrunsteps.h"
#include "tests/app/run/kxruntransfers.h"
#include "tests/support/smalldisk.h"

namespace {

using namespace std::chrono_literals;
using corepeer::Json;
namespace fs = std::filesystem;

using FilesRunDisc = kxruntest::TransferDisc;

// Entries of a folder of /proc/PID ("task": threads, "fd": descriptors).
std::size_t filesRunCountOf(pid_t pid, const char* folder) {
    std::size_t count = 0;
    if (DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/" + folder).c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(dir);
    }
    return count;
}

// kx's threads by name, for a failure message.
std::string filesRunThreadNames(pid_t pid) {
    std::string names;
    std::error_code ignored;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
        std::ifstream in(task.path() / "comm");
        std::string name;
        std::getline(in, name);
        names += name + "; ";
    }
    return names;
}

// A field of a stored transfer row; absent: an absent value.
platform::Value filesRunField(const platform::Value& row, const std::string& key) {
    const auto* fields = row.asDictionary();
    if (!fields) return platform::Value();
    const auto found = fields->find(key);
    return found == fields->end() ? platform::Value() : found->second;
}
std::int64_t filesRunStatus(const platform::Value& row) { return filesRunField(row, "status").toInteger(); }
std::string filesRunName(const platform::Value& row) {
    const platform::Value name = filesRunField(row, "name");
    return name.asString() ? *name.asString() : std::string();
}

class FilesRunTest : public kxruntest::KXRunStepsTest {
protected:
    static constexpr int kTableTop = kxruntest::kTransferTableTop;

    void TearDown() override {
        if (m_lisi) m_lisi.reset();
        KXRunTest::TearDown();
    }

    // lisi signed in, knowing the offline-file server from his configuration.
    void startLisi() {
        m_lisi = colleague("lisi");
        ASSERT_TRUE(waitFor(
            [&] { return !m_lisi->command(Json::object().set("cmd", "state"))["offline_file_server"].str().empty(); },
            30s))
            << "lisi never learned the offline-file server: asked "
            << ::testing::PrintToString(serviceLog("lisi", "netvela:global:cfg")) << " answered "
            << ::testing::PrintToString(serviceLog("lisi", "netvela:global:cfg", "out")) << " sessions "
            << control(std::string(R"({"cmd": "sessions"})"));
    }
    // The offline-file server holds `bytes` under `fid`, as if lisi had uploaded it.
    void store(const std::string& fid, const std::string& bytes) {
        controlOk(Json::object()
                      .set("cmd", "offline_stream")
                      .set("fid", fid)
                      .set("text", bytes)
                      .set("fsize", static_cast<long long>(bytes.size())));
    }
    // lisi's file message offering it to the user.
    void offer(const std::string& fid, const std::string& name, std::size_t size) {
        const std::string text = std::to_string(size);
        EXPECT_TRUE(m_lisi->commandOk(Json::object()
                                          .set("cmd", "offer_file")
                                          .set("to", jidOf(m_start.user))
                                          .set("fid", fid)
                                          .set("filename", name)
                                          .set("filesize", text)));
    }
    // lisi was told that the user received the file of that name.
    bool lisiHearsArrival(const std::string& name, std::chrono::milliseconds timeout = 20s) {
        return m_lisi
            ->waitEvent(
                "OnOfflinefileRecved", [&](const Json& event) { return event["fileName"].str() == name; }, timeout)
            .has_value();
    }
    // The offline-file server's requests of one method.
    std::vector<Json> offlineRequests(const std::string& method) {
        std::vector<Json> requests;
        const auto reply = Json::parse(control(Json::object().set("cmd", "offline_log").set("method", method)));
        if (reply)
            for (const Json& entry : (*reply)["log"].items()) requests.push_back(entry);
        return requests;
    }

    // ---- the transfer window ----

    // kx's transfer window once it is shown; empty until then.
    std::string transferWindow() {
        if (!m_transferWindow.empty()) return m_transferWindow;
        const auto named = xdotool({"search", "--onlyvisible", "--name", "^" + kxText("File Transfer") + "$"});
        if (!named) return std::string();
        for (const auto& window : kxWindows())
            if (std::find(named->begin(), named->end(), window.id) != named->end()) {
                // In a place of its own on the screen, beside the chat header.
                xdotool({"windowmove", "--sync", window.id, "0", "30"});
                m_transferWindow = window.id;
            }
        return m_transferWindow;
    }
    bool waitForTransferWindow() {
        return waitFor([&] { return !transferWindow().empty(); }, 20s);
    }
    // The transfer window as captured now (saved as NAME.png), cut to its area.
    QImage captureTransferWindow(const std::string& name) {
        const auto window = geometry(transferWindow());
        const std::string path = captureScreen(name);
        if (path.empty() || !window) return QImage();
        return QImage(QString::fromStdString(path)).copy(window->x, window->y, window->width, window->height);
    }
    std::vector<QPoint> discs(FilesRunDisc disc, const std::string& name = "transfer-window") {
        return kxruntest::transferDiscs(captureTransferWindow(name), disc, kTableTop);
    }
    // Waits until at least `count` discs of the kind are drawn; their centres.
    std::vector<QPoint> waitForDiscs(FilesRunDisc disc, std::size_t count, std::chrono::milliseconds timeout = 20s) {
        std::vector<QPoint> found;
        waitFor(
            [&] {
                found = discs(disc);
                return found.size() >= count;
            },
            timeout);
        return found;
    }
    bool clickInTransferWindow(int x, int y) {
        return xdotool({"mousemove", "--window", transferWindow(), std::to_string(x), std::to_string(y), "click", "1"})
            .has_value();
    }
    // A click on a toolbar item, "Current" or "Recent"; true once the item
    // is drawn highlighted, its list shown.
    bool showList(const std::string& item, const std::string& name) {
        kxruntest::AccessibleControl control;
        const auto window = geometry(transferWindow());
        if (!window || !clickControl(item, "check box", &control)) return false;
        const int itemX = control.centre().first - window->x;
        return waitFor([&] { return kxruntest::transferItemHighlighted(captureTransferWindow(name), itemX); }, 10s);
    }
    bool showRecentList() { return showList("Recent", "recent-list"); }
    bool showCurrentList() { return showList("Current", "current-list"); }

    // ---- the chat's file menu ----

    // The file button of the open chat's header, then an item of its menu.
    void chooseFromFileMenu(int item) {
        ASSERT_FALSE(windowOpenedBy([&] { return clickControl("File Transfer", "push button"); }).empty())
            << "the file menu did not open";
        std::vector<std::string> keys(static_cast<std::size_t>(item), "Down");
        keys.push_back("Return");
        ASSERT_TRUE(key(keys));
    }
    // Sends ~/Documents/NAME, holding `bytes`, to the open chat through "Send
    // File" (the chooser opens in that folder: its name typed, then Return).
    void sendFile(const std::string& name, const std::string& bytes) {
        const fs::path documents = fs::path(platform::homeFolder()) / "Documents";
        std::error_code ignored;
        fs::remove_all(documents, ignored);
        fs::create_directories(documents);
        std::ofstream(documents / name, std::ios::binary) << bytes;
        ASSERT_NO_FATAL_FAILURE(chooseFromFileMenu(1));
        std::optional<std::vector<std::string>> chooser;
        ASSERT_TRUE(waitFor(
            [&] {
                chooser = xdotool({"search", "--onlyvisible", "--name", "^" + kxText("Send File") + "$"});
                return chooser && !chooser->empty();
            },
            10s));
        // Keys go to the name field once the chooser is active; the name
        // is taken as typed, listed yet or not.
        ASSERT_TRUE(activateWindow(chooser->front())) << "the chooser never became active";
        ASSERT_TRUE(type(name));
        ASSERT_TRUE(key({"Return"}));
    }
    // lisi got the file message of an upload of that name.
    bool lisiGetsFileMessage(const std::string& name, std::chrono::milliseconds timeout = 30s) {
        return m_lisi
            ->waitEvent(
                "OnMessageRecved",
                [&](const Json& event) { return event["message"]["fileObject"]["filename"].str() == name; }, timeout)
            .has_value();
    }

    // ---- the list files kx writes when it ends ----

    struct Lists {
        platform::Array current;
        platform::Array recent;
    };
    // The lists as kx left them in the account folder, read as kx reads them.
    Lists writtenLists() {
        platform::UserDefaults defaults(testFolder() + "/reader.plist");
        KXServiceCenter center(defaults);
        center.setCurrentLoginUserName(m_start.user);
        return {center.fileTransferList(), center.fileTransferRecentList()};
    }

    std::unique_ptr<corepeertest::CorePeer> m_lisi;
    std::string m_transferWindow;
};

// While the user looks at the recent list, lisi offers ten files: the
// transfer window comes forward with all ten waiting in the current list,
// nothing is fetched until the user asks, and kx writes them as waiting
// when it ends.
TEST_F(FilesRunTest, TenOfferedFilesWaitReadyInTheCurrentListAtOnce) {
    ASSERT_NO_FATAL_FAILURE(startLisi());
    store("fid-first", "the first file");
    offer("fid-first", "first.txt", 14);
    ASSERT_TRUE(waitForTransferWindow()) << "no transfer window came";
    const auto first = waitForDiscs(FilesRunDisc::Download, 1);
    ASSERT_EQ(first.size(), 1u) << "the offer shows no download button";
    ASSERT_TRUE(clickInTransferWindow(first[0].x(), first[0].y()));
    ASSERT_TRUE(lisiHearsArrival("first.txt"));
    ASSERT_TRUE(showRecentList()) << "the recent list is not shown";
    EXPECT_TRUE(discs(FilesRunDisc::Download, "recent-list").empty());

    for (int i = 1; i <= 10; ++i) {
        const std::string fid = "fid-report" + std::to_string(i);
        store(fid, std::string(100 + i, 'r'));
        offer(fid, "report" + std::to_string(i) + ".txt", 100 + i);
    }
    // The window shows five whole rows: each a waiting download with its
    // download and decline buttons.
    const auto waiting = waitForDiscs(FilesRunDisc::Download, 5);
    EXPECT_GE(waiting.size(), 5u) << "the offers are not in the list shown";
    EXPECT_GE(discs(FilesRunDisc::Cancel, "ten-offers").size(), 5u);

    // To its end kx fetched nothing but the first file, and wrote the ten as
    // waiting.
    stopKx();
    EXPECT_EQ(offlineRequests("GET").size(), 1u) << "only the first file was fetched";
    const Lists lists = writtenLists();
    ASSERT_EQ(lists.current.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(filesRunName(lists.current[i]), "report" + std::to_string(10 - i) + ".txt");
        EXPECT_EQ(filesRunStatus(lists.current[i]), 0);
    }
    ASSERT_EQ(lists.recent.size(), 1u);
    EXPECT_EQ(filesRunName(lists.recent[0]), "first.txt");
    EXPECT_EQ(filesRunStatus(lists.recent[0]), 2);
}

// A file of no bytes: the row ends Finished, the file is in the download
// folder, and lisi hears that it arrived.
TEST_F(FilesRunTest, AnEmptyFileEndsFinishedAndTheColleagueHearsOfIt) {
    ASSERT_NO_FATAL_FAILURE(startLisi());
    store("fid-empty", "");
    offer("fid-empty", "empty.log", 0);
    ASSERT_TRUE(waitForTransferWindow());
    const auto offered = waitForDiscs(FilesRunDisc::Download, 1);
    ASSERT_EQ(offered.size(), 1u);
    ASSERT_TRUE(clickInTransferWindow(offered[0].x(), offered[0].y()));
    EXPECT_TRUE(lisiHearsArrival("empty.log")) << "no notice of the arrival";
    const fs::path file = fs::path(platform::homeFolder()) / "Downloads" / "empty.log";
    EXPECT_TRUE(waitFor([&] { return fs::exists(file); }, 10s));
    EXPECT_EQ(fs::file_size(file), 0u);
    // A finished download keeps no button but its folder's.
    EXPECT_TRUE(waitFor([&] { return discs(FilesRunDisc::Download, "finished").empty(); }, 10s));
    EXPECT_EQ(offlineRequests("GET").size(), 1u);

    stopKx();
    const Lists lists = writtenLists();
    ASSERT_EQ(lists.current.size(), 1u);
    EXPECT_EQ(filesRunStatus(lists.current[0]), 2);
}

// An offer whose size is negative, taken as an offer of no bytes: its
// download is refused by the first reply (sent in chunks, as some services
// send theirs, its first chunk already more than the offer) and by the
// retry's (whose length is not the offer's), and nothing of it stays in the
// download folder.
TEST_F(FilesRunTest, AnOfferWithANegativeSizeIsRefusedAndLeavesNothingInTheDownloadFolder) {
    ASSERT_NO_FATAL_FAILURE(startLisi());
    store("fid-negative", "hello");
    controlOk(Json::object().set("cmd", "offline_fault").set("method", "GET").set("chunked", true).set("times", 1));
    EXPECT_TRUE(m_lisi->commandOk(Json::object()
                                      .set("cmd", "offer_file")
                                      .set("to", jidOf(m_start.user))
                                      .set("fid", "fid-negative")
                                      .set("filename", "negative.txt")
                                      .set("filesize", "-5")));
    const fs::path downloads = fs::path(platform::homeFolder()) / "Downloads";
    const auto leftInDownloads = [&] {
        std::vector<std::string> left;
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(downloads, ignored))
            left.push_back(entry.path().filename().string());
        return left;
    };
    ASSERT_TRUE(waitForTransferWindow());
    const auto offered = waitForDiscs(FilesRunDisc::Download, 1);
    ASSERT_EQ(offered.size(), 1u);
    ASSERT_TRUE(clickInTransferWindow(offered[0].x(), offered[0].y()));
    auto retry = waitForDiscs(FilesRunDisc::Retry, 1, 20s);
    ASSERT_EQ(retry.size(), 1u) << "the download was not refused";
    captureTransferWindow("negative-size-refused");
    EXPECT_NE(kxLog().find("more bytes than the offered size"), std::string::npos) << tail(kxLog(), 2000);
    EXPECT_EQ(leftInDownloads(), std::vector<std::string>{});

    const std::size_t logBefore = kxLog().size();
    ASSERT_TRUE(clickInTransferWindow(retry[0].x(), retry[0].y()));
    EXPECT_TRUE(
        waitFor([&] { return kxLog().find("is not the 0 bytes offered", logBefore) != std::string::npos; }, 20s))
        << "the retry was not refused: " << tail(kxLog(), 2000);
    retry = waitForDiscs(FilesRunDisc::Retry, 1, 20s);
    EXPECT_EQ(retry.size(), 1u);
    captureTransferWindow("negative-size-retry-refused");
    EXPECT_EQ(offlineRequests("GET").size(), 2u);
    EXPECT_EQ(leftInDownloads(), std::vector<std::string>{});
}

// A hundred transfers, ten sent and ninety received, all Finished and left
// in the current list: kx's threads and descriptors come back to what they
// were before them.
TEST_F(FilesRunTest, AHundredFinishedTransfersLeaveKxsThreadsAndDescriptorsAsTheyWere) {
    ASSERT_NO_FATAL_FAILURE(startLisi());
    ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
    // One of each first: what kx makes once for transfers (the HTTP
    // library's set-up, the chooser's pieces, the window) is then made.
    ASSERT_NO_FATAL_FAILURE(sendFile("warm.bin", std::string(3000, 'w')));
    ASSERT_TRUE(lisiGetsFileMessage("warm.bin"));
    ASSERT_TRUE(waitForTransferWindow());
    store("fid-warm", "warm");
    offer("fid-warm", "warm.txt", 4);
    auto warm = waitForDiscs(FilesRunDisc::Download, 1);
    ASSERT_EQ(warm.size(), 1u);
    ASSERT_TRUE(clickInTransferWindow(warm[0].x(), warm[0].y()));
    ASSERT_TRUE(lisiHearsArrival("warm.txt"));
    // What the warm-up leaves once its own connections have closed and its
    // chooser's threads ended: kx's counts once they hold still for a
    // second (four looks a quarter of a second apart).
    std::size_t threads = 0, descriptors = 0;
    int still = 0;
    EXPECT_TRUE(waitFor(
        [&] {
            const std::size_t nowThreads = filesRunCountOf(kxPid(), "task");
            const std::size_t nowDescriptors = filesRunCountOf(kxPid(), "fd");
            still = nowThreads == threads && nowDescriptors == descriptors ? still + 1 : 0;
            threads = nowThreads;
            descriptors = nowDescriptors;
            return still >= 4;
        },
        30s, 250ms))
        << "kx's threads and descriptors never held still after the warm-up";
    std::cout << "kx before: " << threads << " threads, " << descriptors << " descriptors" << std::endl;

    for (int i = 1; i <= 10; ++i) {
        SCOPED_TRACE("upload " + std::to_string(i));
        const std::string name = "sent" + std::to_string(i) + ".bin";
        ASSERT_NO_FATAL_FAILURE(sendFile(name, std::string(20000 + i, 's')));
        ASSERT_TRUE(lisiGetsFileMessage(name));
    }
    for (int batch = 0; batch < 18; ++batch) {
        SCOPED_TRACE("downloads " + std::to_string(batch * 5 + 1));
        std::vector<std::string> names;
        for (int i = 0; i < 5; ++i) {
            const std::string fid = "fid-got" + std::to_string(batch * 5 + i);
            names.push_back("got" + std::to_string(batch * 5 + i) + ".txt");
            store(fid, std::string(5000, 'g'));
            offer(fid, names.back(), 5000);
        }
        const auto buttons = waitForDiscs(FilesRunDisc::Download, 5);
        ASSERT_EQ(buttons.size(), 5u);
        for (const QPoint& button : buttons) ASSERT_TRUE(clickInTransferWindow(button.x(), button.y()));
        for (const std::string& name : names) ASSERT_TRUE(lisiHearsArrival(name)) << name;
    }
    // Every line shows its transfer received: no download button is left.
    EXPECT_TRUE(waitFor([&] { return discs(FilesRunDisc::Download, "after-a-hundred").empty(); }, 10s));

    // Threads end and sockets close a moment after the transfers; Qt's pool
    // threads, which kx's views borrow, end after half a minute idle.
    const bool back = waitFor(
        [&] { return filesRunCountOf(kxPid(), "task") <= threads && filesRunCountOf(kxPid(), "fd") <= descriptors; },
        60s);
    std::cout << "kx after: " << filesRunCountOf(kxPid(), "task") << " threads, " << filesRunCountOf(kxPid(), "fd")
              << " descriptors" << std::endl;
    EXPECT_TRUE(back) << "threads: " << filesRunThreadNames(kxPid());

    stopKx();
    const Lists lists = writtenLists();
    EXPECT_EQ(lists.current.size(), 102u);
    for (const auto& row : lists.current) EXPECT_EQ(filesRunStatus(row), 2) << filesRunName(row);
}

// A 50 MB file whose download the service cuts at 20 MB: the row says why
// and offers to go on, nothing is under the file's name (the 20 MB wait
// beside it as "<name>.part"); one click on the row's button asks the
// service for the rest from there, and the file arrives identical.
TEST_F(FilesRunTest, ADownloadCutAt20MegabytesSaysWhyAndItsRetryResumes) {
    ASSERT_NO_FATAL_FAILURE(startLisi());
    const std::string bytes = [] {
        std::string made(50 * 1024 * 1024, '\0');
        std::uint32_t x = 2463534242u;
        for (char& c : made) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<char>(x);
        }
        return made;
    }();
    const std::string stored = testFolder() + "/film.mkv";
    std::ofstream(stored, std::ios::binary) << bytes;
    controlOk(Json::object().set("cmd", "offline_stream").set("fid", "fid-film").set("path", stored));
    constexpr long long kCut = 20 * 1024 * 1024;
    controlOk(Json::object().set("cmd", "offline_fault").set("method", "GET").set("close_after", kCut));
    offer("fid-film", "film.mkv", bytes.size());
    ASSERT_TRUE(waitForTransferWindow());
    const auto offered = waitForDiscs(FilesRunDisc::Download, 1);
    ASSERT_EQ(offered.size(), 1u);
    ASSERT_TRUE(clickInTransferWindow(offered[0].x(), offered[0].y()));

    // Cut: the row offers to go on and names its reason (drawn in its own
    // colour where the speed was).
    const auto retry = waitForDiscs(FilesRunDisc::Retry, 1, 60s);
    ASSERT_EQ(retry.size(), 1u) << "the cut download offers no retry";
    const QImage failed = captureTransferWindow("download-cut");
    int reasonPixels = 0;
    for (int y = retry[0].y() - 30; y < retry[0].y() + 30 && y < failed.height(); ++y)
        for (int x = failed.width() / 3; x < retry[0].x() - 20; ++x) {
            const QRgb pixel = failed.pixel(x, y);
            if (qRed(pixel) > 0x90 && qRed(pixel) < 0xd0 && qGreen(pixel) < 0x70 && qBlue(pixel) < 0x60) ++reasonPixels;
        }
    EXPECT_GT(reasonPixels, 20) << "no reason drawn on the row";
    const fs::path downloads = fs::path(platform::homeFolder()) / "Downloads";
    EXPECT_FALSE(fs::exists(downloads / "film.mkv")) << "a cut file under its final name";
    const fs::path partial = downloads / "film.mkv.part";
    ASSERT_TRUE(fs::exists(partial));
    const auto kept = fs::file_size(partial);
    EXPECT_GT(kept, 0u);
    EXPECT_LE(kept, static_cast<std::uintmax_t>(kCut));
    EXPECT_TRUE(m_lisi->events("OnOfflinefileRecved").empty()) << "lisi was told of a file that did not arrive";

    // Once, the button: the rest from the bytes on disk.
    controlOk(Json::object().set("cmd", "offline_fault").set("clear", true));
    ASSERT_TRUE(clickInTransferWindow(retry[0].x(), retry[0].y()));
    EXPECT_TRUE(lisiHearsArrival("film.mkv", 90s)) << "the retried download never arrived";
    // Received: the row keeps no button but its folder's.
    EXPECT_TRUE(waitFor(
        [&] { return discs(FilesRunDisc::Cancel).empty() && discs(FilesRunDisc::Retry, "download-resumed").empty(); },
        10s));
    const auto gets = offlineRequests("GET");
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(gets[1]["request_range"].str(), "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(gets[1]["status"].integer(), 206);
    EXPECT_TRUE(waitFor([&] { return fs::exists(downloads / "film.mkv"); }, 10s));
    std::ifstream in(downloads / "film.mkv", std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got.size(), bytes.size());
    EXPECT_TRUE(got == bytes) << "the file is not the one offered";
    EXPECT_FALSE(fs::exists(partial));
}

// A double click on "download", as many people open things: the first
// click starts the download and the button under the pointer turns into
// "cancel"; the second click of the double click must not cancel it (a
// cancelled download offers no retry). The file arrives identical.
TEST_F(FilesRunTest, ADoubleClickOnDownloadStartsItAndTheFileArrives) {
    ASSERT_NO_FATAL_FAILURE(startLisi());
    std::string bytes(400 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 997) & 0xff);
    const std::string stored = testFolder() + "/slides.pdf";
    std::ofstream(stored, std::ios::binary) << bytes;
    controlOk(Json::object().set("cmd", "offline_stream").set("fid", "fid-double").set("path", stored));
    // Slow enough that the download still runs when the second click comes.
    controlOk(Json::object().set("cmd", "offline_fault").set("method", "GET").set("rate", 200 * 1024));
    offer("fid-double", "slides.pdf", bytes.size());
    ASSERT_TRUE(waitForTransferWindow());
    const auto offered = waitForDiscs(FilesRunDisc::Download, 1);
    ASSERT_EQ(offered.size(), 1u);
    ASSERT_TRUE(xdotool({"mousemove", "--window", transferWindow(), std::to_string(offered[0].x()),
                         std::to_string(offered[0].y()), "click", "--repeat", "2", "--delay", "90", "1"}));
    // Under way: the "download" button is gone.
    EXPECT_TRUE(waitFor([&] { return discs(FilesRunDisc::Download, "double-clicked-download").empty(); }, 10s))
        << "the download did not start";
    EXPECT_TRUE(lisiHearsArrival("slides.pdf", 60s)) << "the double click cancelled the download";
    const fs::path file = fs::path(platform::homeFolder()) / "Downloads" / "slides.pdf";
    ASSERT_TRUE(waitFor([&] { return fs::exists(file); }, 10s));
    std::ifstream in(file, std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(got == bytes) << "the file is not the one offered (" << got.size() << " bytes)";
    EXPECT_EQ(offlineRequests("GET").size(), 1u);
}

// An upload listed in an earlier run comes back waiting; its file has grown
// since. Started, it ends Failed (shown in the recent list, gone from the
// current one) and nothing of the changed file leaves: no request reaches
// the offline-file server, no file message reaches lisi.
TEST_F(FilesRunTest, ARestoredUploadWhoseFileChangedSizeEndsFailed) {
    ASSERT_NO_FATAL_FAILURE(startLisi());
    stopKx();
    // What the earlier run left: the upload of minutes.txt listed and not
    // yet under way when it ended, in the list files of the account folder.
    const fs::path file = fs::path(platform::homeFolder()) / "minutes.txt";
    const std::string bytes(300000, 'm');
    std::ofstream(file, std::ios::binary) << bytes;
    auto transfer = std::make_shared<KXFileTransfer>();
    transfer->isUpload = true;
    transfer->fileName = "minutes.txt";
    transfer->filePath = file.string();
    transfer->files = {"file://" + file.string()};
    transfer->userName = "李四";
    transfer->jid = jidOf("lisi");
    transfer->fileID =
        QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5).toHex().toStdString();
    transfer->filePacketSize = transfer->fileSize = bytes.size();
    platform::Dictionary row;
    row["type"] = platform::Value(std::int64_t{0});
    row["path"] = platform::Value(file.string());
    row["name"] = platform::Value(std::string("minutes.txt"));
    row["way"] = platform::Value(true);
    row["status"] = platform::Value(std::int64_t{1});
    row["userName"] = platform::Value(std::string("李四"));
    row["size"] = platform::Value(static_cast<std::int64_t>(bytes.size()));
    row["completed"] = platform::Value(std::int64_t{0});
    row["ID"] = platform::Value(*transfer->fileID);
    {
        platform::UserDefaults defaults(testFolder() + "/writer.plist");
        KXServiceCenter center(defaults);
        center.setCurrentLoginUserName(m_start.user);
        center.setFileTransferList({platform::Value(std::move(row))});
        center.setFileTransferSessionList({std::make_shared<KXFileTransferSession>(transfer)});
        center.setFileTransferRecentList({});
        center.save();
    }
    std::ofstream(file, std::ios::binary | std::ios::app) << std::string(1000, '+');

    ASSERT_NO_FATAL_FAILURE(startKx());
    ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
    ASSERT_NO_FATAL_FAILURE(chooseFromFileMenu(2));  // "Open File Transfer Box"
    ASSERT_TRUE(waitForTransferWindow());
    const auto waiting = waitForDiscs(FilesRunDisc::Upload, 1);
    ASSERT_EQ(waiting.size(), 1u) << "the restored upload is not listed";
    captureTransferWindow("restored");
    ASSERT_TRUE(clickInTransferWindow(waiting[0].x(), waiting[0].y()));

    // Ended, the row moves to the recent list (shown from now on), where it
    // shows its folder's button and nothing to start.
    ASSERT_TRUE(showRecentList()) << "the recent list is not shown";
    EXPECT_TRUE(waitFor([&] { return discs(FilesRunDisc::Finder, "recent").size() == 1; }, 20s))
        << "the upload never ended";
    EXPECT_TRUE(discs(FilesRunDisc::Upload, "recent-no-upload").empty());
    ASSERT_TRUE(showCurrentList()) << "the current list is not shown";
    EXPECT_TRUE(discs(FilesRunDisc::Upload, "current").empty());
    EXPECT_TRUE(discs(FilesRunDisc::Finder, "current-no-finder").empty());
    EXPECT_TRUE(offlineRequests("POST").empty()) << "bytes of the changed file were sent";

    stopKx();
    const Lists lists = writtenLists();
    EXPECT_TRUE(lists.current.empty());
    ASSERT_EQ(lists.recent.size(), 1u);
    EXPECT_EQ(filesRunName(lists.recent[0]), "minutes.txt");
    EXPECT_EQ(filesRunStatus(lists.recent[0]), 5);
    EXPECT_TRUE(m_lisi->events("OnMessageRecved").empty()) << "lisi got a file message";
}

class FilesFailedUploadRunTest : public FilesRunTest {
protected:
    FilesFailedUploadRunTest() { m_start.recordingOpener = true; }

    // The discs of each kind on the transfer window now, as "kind:count"
    // for those drawn (one capture, saved as NAME.png).
    std::string discsShown(const std::string& name) {
        const QImage window = captureTransferWindow(name);
        std::string shown;
        const std::pair<FilesRunDisc, const char*> kinds[] = {{FilesRunDisc::Download, "download"},
                                                              {FilesRunDisc::Upload, "upload"},
                                                              {FilesRunDisc::Cancel, "cancel"},
                                                              {FilesRunDisc::Retry, "retry"},
                                                              {FilesRunDisc::Finder, "finder"}};
        for (const auto& [disc, kind] : kinds) {
            const std::size_t count = kxruntest::transferDiscs(window, disc, kTableTop).size();
            if (count > 0) shown += std::string(shown.empty() ? "" : " ") + kind + ":" + std::to_string(count);
        }
        return shown;
    }
};

// The offline-file server refuses every piece of an upload: the row ends
// Failed and shows only the button that acts on it, the one that shows the
// file in its folder (no "cancel" or "upload": the window has nothing to
// start or stop of an ended upload), in the current list and then in the
// recent one; each time a click on it opens the file's folder. lisi gets no
// file message.
TEST_F(FilesFailedUploadRunTest, AFailedUploadOffersOnlyTheButtonThatShowsItsFile) {
    ASSERT_NO_FATAL_FAILURE(startLisi());
    controlOk(Json::object().set("cmd", "offline_fault").set("method", "POST").set("status", 500));
    ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
    ASSERT_NO_FATAL_FAILURE(sendFile("budget.xlsx", std::string(300000, 'b')));
    ASSERT_TRUE(waitForTransferWindow()) << "no transfer window came";
    // Refused at the first piece, and nothing after it.
    ASSERT_TRUE(waitFor([&] { return !offlineRequests("POST").empty(); }, 20s)) << "the upload never started";
    // Ended: the upload's own buttons gone, its folder's left.
    std::string shown;
    EXPECT_TRUE(waitFor(
        [&] {
            shown = discsShown("failed-upload");
            return shown == "finder:1";
        },
        20s))
        << "the failed upload's line shows " << shown;
    const auto posts = offlineRequests("POST");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["status"].integer(), 500);

    // Its folder's button opens the folder of the file that was being sent
    // (no file manager on the journey's bus: the desktop's opener is asked).
    const std::string documents = platform::homeFolder() + "/Documents";
    const auto finder = discs(FilesRunDisc::Finder, "failed-upload-finder");
    ASSERT_EQ(finder.size(), 1u);
    ASSERT_TRUE(clickInTransferWindow(finder[0].x(), finder[0].y()));
    auto opened = waitForOpened(1);
    ASSERT_EQ(opened.size(), 1u) << "the folder's button opened nothing";
    EXPECT_EQ(opened[0], documents);

    // In the recent list the line offers the same, and its button acts.
    ASSERT_TRUE(showRecentList()) << "the recent list is not shown";
    EXPECT_TRUE(waitFor(
        [&] {
            shown = discsShown("failed-upload-recent");
            return shown == "finder:1";
        },
        10s))
        << "the failed upload's line in the recent list shows " << shown;
    const auto recentFinder = discs(FilesRunDisc::Finder, "failed-upload-recent-finder");
    ASSERT_EQ(recentFinder.size(), 1u);
    ASSERT_TRUE(clickInTransferWindow(recentFinder[0].x(), recentFinder[0].y()));
    opened = waitForOpened(2);
    ASSERT_EQ(opened.size(), 2u) << "the recent line's folder button opened nothing";
    EXPECT_EQ(opened[1], documents);
    ASSERT_TRUE(showCurrentList()) << "the current list is not shown";
    EXPECT_EQ(discsShown("failed-upload-current-after"), "") << "the ended upload is still in the current list";

    EXPECT_TRUE(m_lisi->events("OnMessageRecved").empty()) << "lisi got a file message";
    stopKx();
    const Lists lists = writtenLists();
    EXPECT_TRUE(lists.current.empty());
    ASSERT_EQ(lists.recent.size(), 1u);
    EXPECT_EQ(filesRunName(lists.recent[0]), "budget.xlsx");
    EXPECT_EQ(filesRunStatus(lists.recent[0]), 5);
}

// What a colleague sends, played by a hostile one, in one run of kx: the
// user opens the chat with lisi, whose card holds 30 MB (a name, a
// signature, a title and numbers of megabytes, a thousand departments and a
// picture of 12 MB); the service then floods kx with 100,000 presences of
// the organisation while the user types a line; lisi offers a file of
// 931 GB while the download folder has 8 MB free. The window answers the
// window manager's pings within a second throughout; the card shows cut;
// the line typed during the flood is sent whole; the offer is refused with
// its reason on its row before any byte is asked for or written.
// kx runs with its main-loop watch here, so that a window that did not
// answer is told apart from a display or window manager that did not ask:
// each step also prints the longest stall kx's main thread saw meanwhile.
class FilesFloodRunTest : public FilesRunTest {
protected:
    FilesFloodRunTest() { m_start.environment.emplace_back("KX_WATCH_MAIN_LOOP", "86400"); }

    // The longest main-loop stall kx reported in its log past `from` (its
    // size before the step), in ms; -1 when it reported none.
    double mainLoopStallSince(std::size_t from) const {
        const std::string log = readWholeFile(kxLogPath());
        std::istringstream lines(log.size() > from ? log.substr(from) : std::string());
        double longest = -1;
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("main-loop-stall ", 0) == 0) longest = std::max(longest, std::atof(line.c_str() + 16));
        return longest;
    }
};

TEST_F(FilesFloodRunTest, AHugeCardAPresenceFloodAndAnOfferBeyondTheFreeSpaceLeaveTheWindowAnswering) {
    constexpr double kFreezeMs = 1000;  // a window a person sees hang
    const auto memory = [&](const char* field) {
        std::ifstream status("/proc/" + std::to_string(kxPid()) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field))) / 1024;
        return -1L;
    };
    const auto pingedWhile = [&](const std::string& step, std::chrono::milliseconds span, auto&& steps) {
        const std::size_t logBefore = readWholeFile(kxLogPath()).size();
        kxruntest::WindowPings pings(m_display, mainWindow(), span, testFolder() + "/windowping-" + step + ".err");
        EXPECT_TRUE(pings.started()) << step;
        steps();
        const auto answers = pings.answers();
        EXPECT_TRUE(answers) << step << ": " << readWholeFile(testFolder() + "/windowping-" + step + ".err");
        if (!answers) return 1e9;
        std::cout << step << ": window ping " << pings.line() << "; kx's main loop: longest stall "
                  << mainLoopStallSince(logBefore) << " ms; resident " << memory("VmRSS:") << " MB, peak "
                  << memory("VmHWM:") << " MB" << std::endl;
        EXPECT_GT(answers->sent, span.count() / 20) << step;
        EXPECT_EQ(answers->answered, answers->sent) << step << ": pings left unanswered";
        return answers->longest;
    };

    // ---- the card ----
    const std::string mega(1024 * 1024, 'M');
    std::string name = "\xE6\x9D\x8E\xE5\x9B\x9B";  // lisi's own name first
    for (int i = 0; i < 1000000; ++i) name += "\xE5\x90\x8D";
    Json departments = Json::array();
    for (int i = 0; i < 1000; ++i) departments.push("Root::Dept" + std::to_string(i) + "::" + std::string(1000, 'd'));
    QByteArray picture(12 * 1024 * 1024, '\0');
    for (int i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i * 2654435761u >> 24);
    const Json card =
        Json::object()
            .set("FN", name)
            .set("DESC", "sig " + std::string(8, 'S') + mega + mega + mega + mega)
            .set("TITLE", mega + mega)
            .set("TEL", Json::array()
                            .push(Json::object().set("NUMBER", mega).set("types", Json::strings({"CELL"})))
                            .push(Json::object().set("NUMBER", mega).set("types", Json::strings({"VOICE"}))))
            .set("ORG", Json::object().set("ORGNAME", "Corp").set("ORGPATH", departments))
            .set("PHOTO", Json::object().set("TYPE", "image/png").set("BINVAL", picture.toBase64().toStdString()));
    ASSERT_TRUE(
        m_service.controlOk(Json::object().set("cmd", "set_vcard").set("user", "lisi").set("fields", card).dump()));
    const long before = memory("VmRSS:");
    const double cardMs = pingedWhile("card", 10s, [&] {
        ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
        EXPECT_TRUE(waitForReceived("zhangsan", {"vcard-temp", jidOf("lisi")}, 8s)) << "the card was never asked for";
        // The user's own card is answered too: the one awaited is lisi's, whole.
        EXPECT_TRUE(waitFor(
            [&] {
                for (const auto& xml : serviceLog("zhangsan", "vcard-temp", "out"))
                    if (xml.find(jidOf("lisi")) != std::string::npos && xml.size() > 20 * mega.size()) return true;
                return false;
            },
            8s))
            << "the card was never sent to kx";
    });
    EXPECT_LT(cardMs, kFreezeMs) << "the window froze over the card";
    const QImage shown = captureMainWindow("huge-card");
    EXPECT_FALSE(shown.isNull());
    EXPECT_LT(memory("VmRSS:"), before + 200) << "the card took more than 200 MB";

    // ---- the flood ----
    ASSERT_TRUE(click(inputPoint().first, inputPoint().second));
    const std::string line = "typed during the flood";
    double floodMs = 0;
    // lisi, whose chat is open, sends 100,000 presences, a thousand to a
    // write, each another show with another signature.
    const std::string to = fullJid(), from = jidOf("lisi") + "/pc";
    std::future<long long> flood = std::async(std::launch::async, [&] {
        const char* shows[] = {"chat", "away", "dnd", "xa"};
        long long sent = 0;
        for (int write = 0; write < 100; ++write) {
            std::string xml;
            for (int i = 0; i < 1000; ++i, ++sent)
                xml += "<presence from='" + from + "' to='" + to + "'><show>" + shows[sent % 4] +
                       "</show><x xmlns='jabber:x:signature'>mood " + std::to_string(sent) + "</x></presence>";
            const auto reply = Json::parse(
                m_service.control(Json::object().set("cmd", "push").set("to", to).set("xml", xml).dump(), 60000));
            if (!reply || !(*reply)["ok"].boolean()) return sent - 1000;
        }
        return sent;
    });
    floodMs = std::max(floodMs, pingedWhile("flood-typing", 8s, [&] {
                           for (char c : line) {
                               ASSERT_TRUE(type(std::string(1, c)));
                               // Time itself: a person's pace, a key a tenth
                               // of a second while the flood comes.
                               std::this_thread::sleep_for(100ms);
                           }
                       }));
    // The pings go on until the service has sent every presence, and for a
    // span after it, while kx takes in what is on its way.
    bool sent = false;
    for (int span = 0; span < 120 && !sent; ++span) {
        floodMs = std::max(floodMs, pingedWhile("flood-" + std::to_string(span), 5s, [] {}));
        sent = flood.wait_for(0s) == std::future_status::ready;
    }
    ASSERT_TRUE(sent) << "the service never finished the flood";
    const long long presences = flood.get();
    std::cout << "flood: " << presences << " presences" << std::endl;
    ASSERT_GE(presences, 100000);
    floodMs = std::max(floodMs, pingedWhile("flood-after", 8s, [] {}));
    EXPECT_LT(floodMs, kFreezeMs) << "the window froze in the flood of presences";
    // What kx holds of lisi is his last presence's: the contact store keeps
    // its signature.
    const std::string contacts = applicationFolder() + "/cache/KXContact.sqlite";
    std::string signature;
    EXPECT_TRUE(waitFor(
        [&] {
            const auto rows = kxruntest::kxRunQuery(
                contacts, "SELECT sigintext FROM ContactCoreDataStorageObject WHERE jid = '" + jidOf("lisi") + "'");
            signature = rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
            return signature == "mood 99999";
        },
        20s))
        << signature;
    ASSERT_TRUE(key({"Return"}));
    EXPECT_TRUE(waitForReceived("zhangsan", {line}, 30s)) << "the line typed during the flood was not sent whole";
    captureMainWindow("after-flood");

    // ---- the offer beyond the free space ----
    const fs::path downloads = fs::path(platform::homeFolder()) / "Downloads";
    SmallDisk disk(downloads.string(), 8 * 1024 * 1024);
    if (!disk.mounted()) {
        // Without a file system of its own, the home's stands in when it has
        // less room than the offer.
        std::cout << disk.why() << "; the home's file system stands in" << std::endl;
        if (KXDownloadSession::freeSpaceOf(downloads.string()).value_or(0) >= 931ull << 30)
            GTEST_SKIP() << "no small file system for the download folder";
    }
    ASSERT_NO_FATAL_FAILURE(startLisi());
    offer("fid-huge", "archive.tar", 931ull << 30);
    ASSERT_TRUE(waitForTransferWindow());
    const auto offered = waitForDiscs(FilesRunDisc::Download, 1);
    ASSERT_EQ(offered.size(), 1u);
    const double offerMs =
        pingedWhile("offer", 4s, [&] { ASSERT_TRUE(clickInTransferWindow(offered[0].x(), offered[0].y())); });
    EXPECT_LT(offerMs, kFreezeMs);
    // Refused: the row offers to try again and names its reason.
    const auto retry = waitForDiscs(FilesRunDisc::Retry, 1, 20s);
    EXPECT_EQ(retry.size(), 1u) << "the refused offer shows no reason and no retry";
    captureTransferWindow("offer-beyond-free-space");
    EXPECT_TRUE(offlineRequests("GET").empty()) << "the file was asked for";
    std::vector<std::string> written;
    for (const auto& entry : fs::recursive_directory_iterator(downloads)) written.push_back(entry.path().string());
    EXPECT_TRUE(written.empty()) << written.front();
    EXPECT_NE(kxLog().find("the download needs " + std::to_string(931ull << 30) + " bytes"), std::string::npos)
        << "no reason in kx's log";
}

}  // namespace
