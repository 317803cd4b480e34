// Offline files end to end: client A in this process (the real core, the
// application delegate, the main window's and the transfer window's
// controllers, the upload and download engine, real stores), the fake
// service with its offline-file server, and colleague B, a core of his own
// (the core peer program). A sends a file, a folder and three files; B gets
// each file message and the server holds each stream as the sent tree. B
// offers files back; A's rows wait Ready, start on the row's button and end
// with identical files, a taken name numbered; B hears each arrival. A cut
// upload resends only the rest; a cut download resumes from its length.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/filetransfer/kxfiletransferrecord.h"
#include "app/filetransfer/kxfiletransfersession.h"
#include "app/filetransfer/kxfiletransferwindowcontroller.h"
#include "app/filetransfer/kxhttpclient.h"
#include "app/main/kxmainwindowcontroller.h"
#include "app/main/kxmainwindownotices.h"
#include "app/main/kxmainwindowsending.h"
#include "app/storage/kxchathistorystorage.h"
#include "app/storage/services/kxclientconfig.h"
#include "app/storage/services/kxcontactdata.h"
#include "app/storage/services/kxfiletransfer.h"
#include "app/storage/services/kxmessageservice.h"
#include "core/bridge/globalconfig.h"
#include "tests/app/main/kxmainwindowtestsupport.h"
#include "tests/app/shell/kxrealcoretestsupport.h"
#include "tests/core/peers/corepeertest.h"
#include "tests/support/filepacket.h"

namespace kxofflinefilese2e {

namespace fs = std::filesystem;
using corepeertest::CorePeer;
using corepeertest::Json;
using namespace std::chrono_literals;

// Bytes that differ at every position of a large file, the same on every run.
std::string e2eBytes(std::size_t size, unsigned seed) {
    // Runs a 32-bit xorshift generator and keeps the low byte of each state, so content depends on
    // size and seed alone. Tests call it again with the same arguments to get the expected bytes
    // instead of keeping a copy.
    std::string bytes(size, '\0');
    // The state must not start at zero, because xorshift maps zero to zero and the file would be
    // all zero bytes. The small seeds used here cannot cancel the constant.
    std::uint32_t x = 2463534242u ^ seed;
    for (std::size_t i = 0; i < size; ++i) {
        // These three steps are one xorshift round. A round can be undone, so a nonzero state
        // stays nonzero however long the file is.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<char>(x & 0xFF);
    }
    return bytes;
}

void e2eWrite(const fs::path& path, const std::string& bytes) {
    // An output stream does not create folders, so the parents are made first; callers can name a
    // nested path straight away.
    fs::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the bytes are flushed
    // before the next step sends or reads the file. An existing file is replaced.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string e2eRead(const fs::path& path) {
    // A file that cannot be opened reads as an empty string, the same as an empty file. Tests that
    // expect no bytes therefore check existence separately.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Accepts exactly 32 hex digits with letters of one case; digits pass in both modes. The upload
// test uses it to tell ids of single files (lower case) from ids of packets (upper case).
bool e2eIsHex(const std::string& text, bool upper) {
    if (text.size() != 32) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (upper ? (c >= 'A' && c <= 'F') : (c >= 'a' && c <= 'f')))) return false;
    return true;
}

// The fixture joins both ends of a transfer. A's side runs on this thread and advances only while
// waitFor ticks it, and B answers commands and records events. A helper that waits for something A
// must do or react to therefore has to go through waitFor, not through a blocking call on the
// peer.
class OfflineFilesEndToEnd : public kxshelltest::RealCoreDelegateFixture {
protected:
    OfflineFilesEndToEnd() : RealCoreDelegateFixture("kx-offlinefiles-e2e") {}

    void SetUp() override {
        RealCoreDelegateFixture::SetUp();
        // A fatal failure in the base SetUp returns from that function only, so it is checked here
        // before anything is built on a half-made fixture.
        if (HasFatalFailure()) return;
        addAccount("bob", "bobpw123");
        alice = jidOf("alice");
        bob = jidOf("bob");
        // Two laps: alice's roster gets bob's jid, then bob's gets alice's. Both are in place
        // before either side logs in.
        for (const auto& [user, other] : {std::pair{std::string("alice"), bob}, std::pair{std::string("bob"), alice}})
            ASSERT_TRUE(service().controlOk(R"({"cmd": "set_roster", "user": ")" + user +
                                            R"(", "ver": "1", "items": [{"jid": ")" + other +
                                            R"(", "name": "Colleague", "subscription": "both"}]})"));
        GlobalConfig& config = GlobalConfig::instance();
        // GlobalConfig is one object for the whole process, so the old cache path is kept for
        // TearDown to put back for later tests.
        savedCachePath = config.userCachePath();
        // Host lookups answer with an empty list, so the test does not depend on name resolution;
        // TearDown removes the hook.
        GlobalConfig::setHostLookup([](const std::string&) { return std::vector<std::string>{}; });
        // The user name is set before the current user's cache path is asked for, because the next
        // line dereferences that result.
        center->setCurrentLoginUserName("alice");
        accountFolder = *center->currentUserCacheDirectoryPath();
        fs::create_directories(accountFolder);
        downloads = m_home->root() + "/Downloads";
        fs::create_directories(downloads);
        center->setDownloadDir(downloads);
        sent = fs::path(m_home->root()) / "send";
        installAppDelegate();

        // The store lives in the test's own home folder. The message service receives a raw
        // pointer to it, so the store has to outlive the service; TearDown resets them in that
        // order.
        historyStore = KXChatHistoryStorage::openInFolder(m_home->root() + "/account");
        ASSERT_TRUE(historyStore);
        messages = std::make_unique<KXMessageService>(historyStore.get());
        // The sessions of the running client on this test's centre.
        KXFileTransferOfflineSession::installFactory(
            KXFileTransferEngineSessions::workMaker(*center, KXClientConfig::shareClientConfig()));

        // The controller is built on the message service and the two fakes, which must exist
        // before it and be released after it.
        controller = kxMainWindowControllerSendingThrough(*center, mainCore, mainStores, *messages);
        // Forwards the window's report of a finished receive to the message service. The lambda
        // uses `messages` through `this`, so the controller has to go before the service does.
        KXMainWindowNotices::of(*controller).sendReceiveFinishedMessage = [this](const std::string& jid,
                                                                                 const std::string& name) {
            messages->sendReceiveFinishedMessage(jid, name);
        };
        // Login comes after the session factory, the controller and the notice hook are in place,
        // so whatever arrives from the first moment finds its receivers.
        ASSERT_TRUE(loginAndWait("alice", "alicepw1"));
        // The configuration answer names the offline-file server and its password.
        ASSERT_TRUE(waitFor([&] { return config.offlineFileServer() == service().offlineServer(); }))
            << "offline server: " << config.offlineFileServer();

        // B starts once A is online and knows the file server. B's server address is then awaited
        // as well, since it arrives some time after the login and not with it.
        peer = std::make_unique<CorePeer>("bob");
        ASSERT_TRUE(peer->start(service().xmppPort()));
        ASSERT_TRUE(peer->login("bob", "bobpw123"));
        // B's core learns the offline-file server from its configuration answer.
        ASSERT_TRUE(waitFor([&] {
            return peer->command(Json::object().set("cmd", "state"))["offline_file_server"].str() ==
                   service().offlineServer();
        }));
    }

    void TearDown() override {
        // Release runs from users to what they use: the peer and the controller first, then the
        // session factory and the message service, then the delegate and the global settings. The
        // history store goes last, after the base TearDown.
        peer.reset();
        controller.reset();
        KXFileTransferOfflineSession::installFactory({});
        messages.reset();
        // SetUp may have stopped before the delegate was made, and TearDown still runs then, hence
        // the check.
        if (appDelegate) appDelegate->uninstallProtocolsDelegate();
        appDelegate.reset();
        GlobalConfig::instance().setUserCachePath(savedCachePath);
        GlobalConfig::setHostLookup(nullptr);
        RealCoreDelegateFixture::TearDown();
        historyStore.reset();
    }

    // Runs the loop (core ticks, posted reports, timers) until done or the
    // time limit passes, in real time: transfers run on their own threads.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
        // The steady clock keeps the limit independent of changes to the system time.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            // The condition is tested before the first tick, so a state already reached costs no
            // wait.
            if (done()) return true;
            tick();
            std::this_thread::sleep_for(2ms);
        }
        // One more look after the deadline: the last tick may have brought the result, and a limit
        // of zero still tests the condition once.
        return done();
    }
    // Runs the loop for a while.
    void runFor(std::chrono::milliseconds time) {
        // The condition is false throughout, so the full time passes and the result says nothing.
        // Used where a test must show that something did not happen, which cannot be waited for.
        waitFor([] { return false; }, time);
    }

    KXFiletransferWindowController& transfers() { return controller->fileTransferWindowCtrl(); }
    std::size_t rowCount() { return transfers().files().size(); }
    // Rows are newest first, so a new transfer is row 0 and pushes earlier ones up by one. An
    // index taken before a new send or offer points at a different row afterwards. `at` throws on
    // a missing row.
    const platform::Value& row(std::size_t i) { return transfers().files().at(i); }
    std::int64_t rowStatus(std::size_t i) { return KXFileTransferRecord::status(row(i)); }
    std::shared_ptr<KXFileTransfer> transferOf(std::size_t i) {
        // Sessions are looked up by row index, which relies on the session list keeping the same
        // order as the rows.
        return transfers().sessionArray().at(i)->fileTransfer();
    }

    // A sends the chosen paths to B (the file sender of the main window);
    // the new row (index 0) once it ended.
    std::int64_t sendToBob(const std::vector<std::string>& paths) {
        // The row count before sending identifies the new row: success needs exactly one more row,
        // and that row is then number 0.
        const std::size_t before = rowCount();
        auto contact = std::make_shared<KXContactData>();
        contact->setJid(bob);
        contact->setNick(std::string("Bob"));
        contact->setType(0);
        controller->makeFilesMessage(paths, contact);
        // The count is tested first because reading row 0 of an empty list would throw. Final
        // covers failure too, so a failed upload ends the wait at once and its status goes back to
        // the caller; -1 means the time limit passed.
        if (!waitFor([&] { return rowCount() == before + 1 && KXFileTransferRecord::isFinal(rowStatus(0)); }))
            return -1;
        return rowStatus(0);
    }

    // B's file message of a name; its message object.
    std::optional<Json> bobGets(const std::string& fileName) {
        // The name is the key, so a test that expects several messages gives them different file
        // names.
        const auto matches = [&](const Json& e) { return e["message"]["fileObject"]["filename"].str() == fileName; };
        // A's core sends on its heartbeat: the loop runs while B waits.
        if (!waitFor([&] { return peer->eventIndex("OnMessageRecved", matches) >= 0; })) return std::nullopt;
        // The event is already recorded at this point, so the short limit is enough and this call
        // does not hold up A's loop.
        const auto event = peer->waitEvent("OnMessageRecved", matches, 1s);
        if (!event) return std::nullopt;
        return (*event)["message"];
    }
    // Whether B heard that A received a file of that name.
    bool bobHearsArrival(const std::string& fileName) {
        // Both the file name and the sender have to match, so a notice from another account would
        // not count.
        return waitFor([&] {
            return peer->eventIndex("OnOfflinefileRecved", [&](const Json& e) {
                return e["fileName"].str() == fileName && e["jid"].str() == alice;
            }) >= 0;
        });
    }

    // B offers what the server holds for `fid`; the new row of A (index 0).
    bool bobOffers(const std::string& fid, const std::string& name, const std::string& type, std::uint64_t size,
                   std::uint64_t packetSize) {
        // Only the offer travels here; the bytes must be put on the server under the same id by
        // the test. The function returns once A shows a new row, without looking at its status, so
        // that callers can check that it waits.
        const std::size_t before = rowCount();
        const Json reply = peer->command(Json::object()
                                             .set("cmd", "offer_file")
                                             .set("to", alice)
                                             .set("fid", fid)
                                             .set("filename", name)
                                             .set("filetype", type)
                                             .set("filesize", std::to_string(size))
                                             .set("datalen", std::to_string(packetSize)));
        EXPECT_TRUE(reply["ok"].boolean()) << reply.dump();
        return waitFor([&] { return rowCount() == before + 1; });
    }
    // Starts row 0 with its button; its final status.
    std::int64_t startRow0() {
        // Row 0 must be the offer just made. The result is the final status, Finished or not, or
        // -1 when the time limit passes first.
        transfers().mainAction(0);
        if (!waitFor([&] { return KXFileTransferRecord::isFinal(rowStatus(0)); })) return -1;
        return rowStatus(0);
    }

    // The file tree of the sample folder: nested, empty files, an empty
    // folder, Chinese names, Finder's leftovers.
    fs::path makeFolder() {
        // The contents are fixed, so a test can compare against this folder on disk after the
        // transfer instead of keeping a list of what was written.
        const fs::path docs = sent / "资料 Docs";
        e2eWrite(docs / "a" / "b" / "深层.txt", "deep inside");
        e2eWrite(docs / "big.bin", e2eBytes(450000, 7));
        e2eWrite(docs / "empty.txt", "");
        e2eWrite(docs / "a" / "empty too", "");
        e2eWrite(docs / ".DS_Store", "finder");
        e2eWrite(docs / "only finder" / ".DS_Store", "finder");
        e2eWrite(docs / "中文名" / "说明.md", "# 说明\n");
        // A folder without files needs its own call, since e2eWrite makes folders only on the way
        // to a file.
        fs::create_directories(docs / "空文件夹");
        return docs;
    }

    std::string alice, bob, accountFolder, downloads, savedCachePath;
    fs::path sent;
    KXFakeMainCore mainCore;
    KXFakeMainStores mainStores;
    std::unique_ptr<KXChatHistoryStorage> historyStore;
    std::unique_ptr<KXMessageService> messages;
    std::unique_ptr<KXMainWindowController> controller;
    std::unique_ptr<CorePeer> peer;
};

// One pass for each kind of selection, sharing the checks on the message. A single file is stored
// as its plain bytes, while a folder or several files are stored as one packet that has to be
// decoded before it can be compared.
TEST_F(OfflineFilesEndToEnd, AFileAFolderAndThreeFilesReachTheColleagueAndTheServerHoldsTheirTrees) {
    const std::string big = e2eBytes(5 * 1000 * 1000, 1);
    e2eWrite(sent / "big.bin", big);
    const fs::path docs = makeFolder();
    const std::vector<std::string> three = {(sent / "three" / "a.txt").string(), (sent / "three" / "空的.txt").string(),
                                            (sent / "three" / "文件.bin").string()};
    e2eWrite(three[0], "first");
    e2eWrite(three[1], "");
    e2eWrite(three[2], e2eBytes(300000, 3));

    struct Sent {
        std::vector<std::string> paths;
        std::string name;  // the message's file name
        // "0" is a single file, "1" a folder and "3" several files chosen together.
        std::string type;
    };
    // A selection of several files goes under the name of the first one, so B is expected to see
    // "a.txt" for the third case.
    const Sent selections[] = {
        {{(sent / "big.bin").string()}, "big.bin", "0"}, {{docs.string()}, "资料 Docs", "1"}, {three, "a.txt", "3"}};
    for (const Sent& s : selections) {
        SCOPED_TRACE("type " + s.type);
        ASSERT_EQ(sendToBob(s.paths), KXFileTransferRecord::kFinished);
        const auto transfer = transferOf(0);
        // The id is read from A's transfer and then compared with the one in B's message and used
        // to look up the server's copy, so all three must agree.
        const std::string fid = transfer->fileID.value_or("");
        const auto message = bobGets(s.name);
        ASSERT_TRUE(message) << "B got no file message for " << s.name << "; the service got: "
                             << service().control(R"({"cmd": "log", "user": "alice", "contains": "offlinefile"})");
        const Json& file = (*message)["fileObject"];
        EXPECT_EQ(file["type"].str(), s.type);
        EXPECT_EQ(file["fileid"].str(), fid);
        EXPECT_EQ(file["address"].str(), service().offlineServer());
        EXPECT_EQ(file["filePacksize"].str(), std::to_string(transfer->filePacketSize));
        EXPECT_EQ(file["fileVer"].str(), "1");
        // The packet size in the message is the count of bytes on the server, framing included,
        // not the sum of the file sizes.
        EXPECT_EQ(service().offlineHeld(fid), static_cast<long long>(transfer->filePacketSize));

        const auto stored = service().offlineStream(fid);
        ASSERT_TRUE(stored);
        if (s.type == "0") {
            EXPECT_TRUE(e2eIsHex(fid, false)) << fid;
            EXPECT_EQ(file["fileSize"].str(), std::to_string(big.size()));
            // Compared with == inside EXPECT_TRUE so that a mismatch does not print megabytes of
            // binary data.
            EXPECT_TRUE(*stored == big) << "the stored file differs";
            continue;
        }
        EXPECT_TRUE(e2eIsHex(fid, true)) << fid;
        const auto packet = kxtest::decodePacket(*stored);
        ASSERT_TRUE(packet.ok()) << packet.error;
        kxtest::FileTree expected;
        if (s.type == "1") {
            // The source folder on disk is the reference, read by the same helper that serves the
            // download test.
            expected = kxtest::treeOfFolder(docs.string());
        } else {
            for (const auto& path : s.paths) expected[fs::path(path).filename().string()] = e2eRead(path);
            // The expected tree is looked up by name and holds no order, so the count and the
            // order of the entries are checked here. The count is fatal because the loop indexes
            // three entries.
            ASSERT_EQ(packet.entries.size(), 3u);
            for (std::size_t i = 0; i < 3; ++i)
                EXPECT_EQ(packet.entries[i].path(), fs::path(s.paths[i]).filename().string()) << "in the order chosen";
        }
        // treeDifference gives an empty string for equal trees, and otherwise a text that shows up
        // in the failure.
        EXPECT_EQ(kxtest::treeDifference(expected, kxtest::treeOfPacket(packet.entries)), "");
        // Only the last entry is marked last; an empty file before it is kind "4".
        for (std::size_t i = 0; i < packet.entries.size(); ++i) {
            const auto& e = packet.entries[i];
            SCOPED_TRACE(e.name);
            // With three entries the mark is expected on index 2 alone. The kind is checked for
            // files before it: '1' for "a.txt", which has content, and '4' for the empty second
            // file.
            EXPECT_EQ(e.isLast(), i + 1 == packet.entries.size());
            if (!e.isLast() && !e.isFolder()) {
                EXPECT_EQ(e.kind, e.content.empty() ? '4' : '1');
            }
        }
    }
}

// The streams are stored directly, so this covers receiving without relying on A's upload code.
TEST_F(OfflineFilesEndToEnd, OffersWaitReadyStartOnTheButtonAndArriveIdentical) {
    // What B had uploaded: a file, a folder and three files, on the server.
    const std::string single = e2eBytes(1500000, 4);
    // The ids are handed to the server as they are and follow the form seen on uploads: lower case
    // for a plain file, upper case for a packet.
    const std::string singleFid = "5d41402abc4b2a76b9719d911017c592";
    ASSERT_TRUE(service().offlineStore(singleFid, single));
    const fs::path docs = makeFolder();
    const std::string folderPacket = kxtest::encodePacket(kxtest::entriesOfFolder(docs.string()));
    const std::string folderFid = "7D793037A0760186574B0282F2F435E7";
    ASSERT_TRUE(service().offlineStore(folderFid, folderPacket));
    // The empty file stands in the middle, so the receiver has to carry on past an entry without
    // content; the third entry carries the last mark.
    const std::string threePacket =
        kxtest::encodePacket({kxtest::PacketEntry::file("one.txt", "1"), kxtest::PacketEntry::file("二.txt", ""),
                              kxtest::PacketEntry::file("three.bin", e2eBytes(5000, 9), true)});
    const std::string threeFid = "A0B1C2D3E4F5061728394A5B6C7D8E9F";
    ASSERT_TRUE(service().offlineStore(threeFid, threePacket));

    ASSERT_TRUE(bobOffers(singleFid, "report.pdf", "0", single.size(), single.size()));
    ASSERT_TRUE(bobOffers(folderFid, "资料 Docs", "1", 0, folderPacket.size()));
    ASSERT_TRUE(bobOffers(threeFid, "one.txt", "3", 0, threePacket.size()));
    // Offered downloads wait for the user.
    runFor(700ms);
    ASSERT_EQ(rowCount(), 3u);
    // All three offers are checked before the first button press, and the request log must still
    // be empty, which rules out a download that started by itself behind a Ready row.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(rowStatus(i), KXFileTransferRecord::kReady) << i;
    EXPECT_TRUE(service().offlineLog().empty()) << "nothing was fetched before the button";

    // Rows are newest first: the three files, the folder, the file.
    for (std::size_t i = 0; i < 3; ++i) {
        // The downloads run one after another, and no row is added meanwhile, so the indexes stay
        // valid through the loop.
        transfers().mainAction(static_cast<std::int64_t>(i));
        ASSERT_TRUE(waitFor([&] { return KXFileTransferRecord::isFinal(rowStatus(i)); })) << i;
        EXPECT_EQ(rowStatus(i), KXFileTransferRecord::kFinished) << i;
    }
    EXPECT_TRUE(e2eRead(fs::path(downloads) / "report.pdf") == single);
    EXPECT_EQ(kxtest::treeDifference(kxtest::treeOfFolder(docs.string()),
                                     kxtest::treeOfFolder((fs::path(downloads) / "资料 Docs").string())),
              "");
    EXPECT_EQ(e2eRead(fs::path(downloads) / "one.txt"), "1");
    // Existence is asserted on its own because a missing file would read as empty too.
    EXPECT_TRUE(fs::exists(fs::path(downloads) / "二.txt"));
    EXPECT_EQ(fs::file_size(fs::path(downloads) / "二.txt"), 0u);
    EXPECT_TRUE(e2eRead(fs::path(downloads) / "three.bin") == e2eBytes(5000, 9));
    // B hears of the arrivals of one-to-one files.
    for (const std::string name : {"report.pdf", "资料 Docs", "one.txt"}) EXPECT_TRUE(bobHearsArrival(name)) << name;

    // The same file offered again: the complete copy stays, the new one is numbered.
    ASSERT_TRUE(bobOffers(singleFid, "report.pdf", "0", single.size(), single.size()));
    // The number goes before the extension, "report(01).pdf", and the last check makes sure the
    // first copy was not touched.
    EXPECT_EQ(startRow0(), KXFileTransferRecord::kFinished);
    EXPECT_TRUE(e2eRead(fs::path(downloads) / "report(01).pdf") == single);
    EXPECT_TRUE(e2eRead(fs::path(downloads) / "report.pdf") == single);
}

// The server closes the connection after 2000000 of 5000000 bytes, which is the 40 percent.
// Sending the same file again must find the partial stream by its id and continue there.
TEST_F(OfflineFilesEndToEnd, AnUploadCutAt40PercentFailsAndSendingAgainMovesOnlyTheRest) {
    const std::string big = e2eBytes(5 * 1000 * 1000, 5);
    const fs::path path = sent / "cut.bin";
    e2eWrite(path, big);
    ASSERT_TRUE(service().offlineFault(R"("method": "POST", "close_after": 2000000)"));
    ASSERT_EQ(sendToBob({path.string()}), KXFileTransferRecord::kFailed);
    const std::string fid = transferOf(0)->fileID.value_or("");
    const auto held = service().offlineHeld(fid);
    ASSERT_TRUE(held);
    // The server may hold somewhat less than the cut, since bytes still on their way are lost, so
    // a range is checked and the exact number is read from the server for the sums below.
    EXPECT_GT(*held, 1000000);
    EXPECT_LE(*held, 2000000);
    // Requests of both attempts share one log under the same id; this count marks where the second
    // attempt begins.
    const std::size_t firstRequests = service().offlineLog(fid).size();

    ASSERT_EQ(sendToBob({path.string()}), KXFileTransferRecord::kFinished);
    EXPECT_EQ(transferOf(0)->fileID.value_or(""), fid) << "the same file, the same id";
    const auto log = service().offlineLog(fid);
    ASSERT_GT(log.size(), firstRequests);
    long long moved = 0;
    // Adds up the body bytes of the second attempt alone.
    for (std::size_t i = firstRequests; i < log.size(); ++i) moved += log[i].bodySize;
    const auto& first = log[firstRequests];
    EXPECT_EQ(first.offset, 0);
    // The range names the last byte held, counted from zero. With 1500000 bytes held the answer is
    // "1499999", and the next piece has to start at 1500000.
    EXPECT_EQ(first.range, std::to_string(*held - 1)) << "the server told where it stood";
    EXPECT_EQ(log[firstRequests + 1].offset, *held) << "the next piece starts at the first byte it lacks";
    // The first piece is sent before the server's position is known, so it counts on top of the
    // rest. With 1500000 held and a first piece of 100000, the total is 5000000 - 1500000 + 100000
    // = 3600000.
    EXPECT_EQ(moved, static_cast<long long>(big.size()) - *held + first.bodySize);
    EXPECT_TRUE(service().offlineStream(fid) == big);
    ASSERT_TRUE(bobGets("cut.bin"));
    // Counted after both attempts, so a message for the failed one would make it two.
    EXPECT_EQ(peer->events("OnMessageRecved").size(), 1u) << "only the complete upload is announced";
}

// A failed download keeps its bytes in a ".part" file. A second offer of the same file under the
// same name picks that file up and asks for what is missing.
TEST_F(OfflineFilesEndToEnd, ADownloadCutMidwayFailsAndANewOfferAsksForTheRest) {
    const std::string single = e2eBytes(3 * 1000 * 1000, 6);
    const std::string fid = "e4d909c290d0fb1ca068ffaddf22cbd0";
    ASSERT_TRUE(service().offlineStore(fid, single));
    ASSERT_TRUE(service().offlineFault(R"("method": "GET", "close_after": 1200000)"));
    ASSERT_TRUE(bobOffers(fid, "movie.mp4", "0", single.size(), single.size()));
    EXPECT_EQ(startRow0(), KXFileTransferRecord::kFailed);
    // The bytes that came wait under the partial name, none under the file's.
    const fs::path target = fs::path(downloads) / "movie.mp4";
    EXPECT_FALSE(fs::exists(target));
    ASSERT_TRUE(fs::exists(fs::path(downloads) / "movie.mp4.part"));
    // The length on disk is the reference for the resume request, as the client may have written
    // less than the server sent before the close.
    const auto partial = fs::file_size(fs::path(downloads) / "movie.mp4.part");
    EXPECT_GT(partial, 0u);
    EXPECT_LE(partial, 1200000u);

    // The new offer becomes row 0 and the failed one moves to row 1, so startRow0 acts on the new
    // row.
    ASSERT_TRUE(bobOffers(fid, "movie.mp4", "0", single.size(), single.size()));
    EXPECT_EQ(startRow0(), KXFileTransferRecord::kFinished);
    const auto log = service().offlineLog(fid);
    ASSERT_EQ(log.size(), 2u);
    // The length of the partial file is also the index of the first missing byte: 1000000 bytes on
    // disk give "bytes=1000000-". Status 206 confirms that the server sent a part and not the
    // whole file.
    EXPECT_EQ(log[1].requestRange, "bytes=" + std::to_string(partial) + "-");
    EXPECT_EQ(log[1].status, 206);
    EXPECT_TRUE(e2eRead(target) == single);
    // The partial file did not occupy the final name, so no numbered copy appears, and the ".part"
    // file is gone once the download is complete.
    EXPECT_FALSE(fs::exists(fs::path(downloads) / "movie(01).mp4"));
    EXPECT_FALSE(fs::exists(fs::path(downloads) / "movie.mp4.part"));
}

// A file of no bytes: nothing to move, so its end is its only report; it
// still ends Finished, lands empty, and B hears that it arrived.
TEST_F(OfflineFilesEndToEnd, AnEmptyFileArrivesFinishedAndTheColleagueHearsOfIt) {
    const std::string fid = "d41d8cd98f00b204e9800998ecf8427e";
    ASSERT_TRUE(service().offlineStore(fid, ""));
    ASSERT_TRUE(bobOffers(fid, "empty.log", "0", 0, 0));
    EXPECT_EQ(rowStatus(0), KXFileTransferRecord::kReady);
    EXPECT_EQ(startRow0(), KXFileTransferRecord::kFinished);
    const fs::path target = fs::path(downloads) / "empty.log";
    // Fatal, because asking for the size of a missing file would throw.
    ASSERT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
    EXPECT_TRUE(bobHearsArrival("empty.log"));
    ASSERT_EQ(transfers().recentFiles().size(), 1u);
    EXPECT_EQ(KXFileTransferRecord::status(transfers().recentFiles()[0]), KXFileTransferRecord::kFinished);
}

}  // namespace kxofflinefilese2e

namespace kxofflinefilese2e {

// The server breaking an upload in each way a real one breaks: the row's
// final status; a Finished row only when the server holds the whole file,
// and B hears of those only.
struct UploadKnobCase {
    const char* what;
    // Members of a JSON object without the braces, passed to the server's offlineFault as they
    // are. An empty string clears the fault.
    const char* knobs;
    // The final status A's row has to reach under this fault.
    std::int64_t status;
};

class OfflineFilesUploadKnobs : public OfflineFilesEndToEnd {
protected:
    // Runs the cases in one session, one upload each, and then looks at all rows together. The
    // seed rises before use, so a start value of 100 gives "upload-101.bin" first. New content for
    // each case keeps one upload from continuing what an earlier failed one left on the server.
    void runCases(const std::vector<UploadKnobCase>& cases, unsigned seed) {
        std::size_t announced = 0;
        for (const UploadKnobCase& c : cases) {
            SCOPED_TRACE(c.what);
            const std::string bytes = e2eBytes(500000, ++seed);
            const fs::path path = sent / ("upload-" + std::to_string(seed) + ".bin");
            e2eWrite(path, bytes);
            ASSERT_TRUE(service().offlineFault(c.knobs));
            // A nonfatal check, so that the fault is cleared even when the status is wrong and
            // does not spill into the next case.
            EXPECT_EQ(sendToBob({path.string()}), c.status);
            ASSERT_TRUE(service().offlineFault(""));
            const std::string fid = transferOf(0)->fileID.value_or("");
            if (c.status == KXFileTransferRecord::kFinished) {
                ++announced;
                EXPECT_TRUE(service().offlineStream(fid) == bytes);
                EXPECT_TRUE(bobGets(path.filename().string()));
            }
        }
        // The first final status stands, and no failed upload reached B.
        runFor(300ms);
        EXPECT_EQ(peer->events("OnMessageRecved").size(), announced);
        // Cases are listed oldest first and rows newest first. With four cases row 0 belongs to
        // cases[3] and row 3 to cases[0]. Each case added one row, so the index stays in range.
        for (std::size_t i = 0; i < rowCount(); ++i)
            EXPECT_EQ(rowStatus(i), cases[cases.size() - 1 - i].status) << cases[cases.size() - 1 - i].what;
    }
};

// The faults hit the first, a middle and the last request. Three of them are limited to one
// occurrence, so an upload that quietly tried again would end Finished and fail the test.
TEST_F(OfflineFilesUploadKnobs, AnErrorAnswerFailsTheUpload) {
    runCases(
        {{"500 on the first request", R"("method": "POST", "status": 500, "times": 1)", KXFileTransferRecord::kFailed},
         {"500 midway", R"("method": "POST", "skip": 1, "status": 500, "times": 1)", KXFileTransferRecord::kFailed},
         {"500 on the last request", R"("method": "POST", "final": true, "status": 500, "times": 1)",
          KXFileTransferRecord::kFailed},
         {"an HTML error page", R"("method": "POST", "html": true)", KXFileTransferRecord::kFailed}},
        100);
}

// Having sent the bytes is not enough: the Range in the answer must fit the upload. It is missing,
// wrong, or beyond the 500000 bytes of the file in these cases, and each must end as Failed.
TEST_F(OfflineFilesUploadKnobs, AnUploadTheServerNeverConfirmsFails) {
    runCases({{"no confirmation", R"("method": "POST", "range": "drop")", KXFileTransferRecord::kFailed},
              {"a wrong Range", R"("method": "POST", "range": "wrong")", KXFileTransferRecord::kFailed},
              {"a Range past the file", R"("method": "POST", "range": 999999999)", KXFileTransferRecord::kFailed}},
             200);
}

// The counterpart to the failing cases: slowness alone must not be taken for an error, and the
// uploads still end well inside waitFor's limit.
TEST_F(OfflineFilesUploadKnobs, SlowAndLateAnswersStillComplete) {
    runCases({{"slow", R"("method": "POST", "rate": 2000000)", KXFileTransferRecord::kFinished},
              {"late answers", R"("method": "POST", "delay_ms": 100)", KXFileTransferRecord::kFinished}},
             300);
}

// The server breaking a download: the final status and what is on disk.
TEST_F(OfflineFilesEndToEnd, DownloadsFromAServerThatBreaks) {
    // A stalled answer fails after this limit instead of a minute.
    struct StallLimit {
        // The member initializer runs before the constructor body, so this holds the old limit.
        // The destructor puts it back even when a fatal assertion leaves the test early, which
        // matters because the limit is shared by the process. Without the shorter limit the
        // stalled case would outlast waitFor and yield -1 instead of Failed.
        std::chrono::milliseconds before = KXHTTPClient::defaultStallLimit();
        StallLimit() { KXHTTPClient::setDefaultStallLimit(1s); }
        ~StallLimit() { KXHTTPClient::setDefaultStallLimit(before); }
    } stallLimit;
    struct Case {
        const char* what;
        const char* knobs;
        // Whether the stream is a packet that is unpacked into a folder, or a single file written
        // as it comes. Errors are tried on both because the two handle the body differently.
        bool packet;
        std::int64_t status;
    };
    // The cuts fall inside the streams: the packet's files alone hold 28860 bytes, so closing
    // after 3000 leaves it unfinished, and the single file stalls at 100000 of 400000. The 13-byte
    // writes split entries across reads, which the unpacking has to join again.
    const Case cases[] = {
        {"500", R"("method": "GET", "status": 500)", false, KXFileTransferRecord::kFailed},
        {"500 for a packet", R"("method": "GET", "status": 500)", true, KXFileTransferRecord::kFailed},
        {"an HTML error page", R"("method": "GET", "html": true)", false, KXFileTransferRecord::kFailed},
        {"an HTML error page for a packet", R"("method": "GET", "html": true)", true, KXFileTransferRecord::kFailed},
        {"an early close of a packet", R"("method": "GET", "close_after": 3000)", true, KXFileTransferRecord::kFailed},
        {"tiny writes", R"("method": "GET", "tiny": 13, "tiny_pause_ms": 0)", true, KXFileTransferRecord::kFinished},
        {"slow", R"("method": "GET", "rate": 1000000)", false, KXFileTransferRecord::kFinished},
        {"stalled", R"("method": "GET", "stall_after": 100000)", false, KXFileTransferRecord::kFailed},
    };
    unsigned seed = 400;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string tag = std::to_string(++seed);
        // The prefix has 29 characters and the tag three, such as "401", which makes the 32 of an
        // id. The seed has to stay at three digits for this to hold.
        const std::string fid = (c.packet ? "ABCDEF0123456789ABCDEF0123456" : "abcdef0123456789abcdef0123456") + tag;
        std::string stream;
        const std::string name = c.packet ? "packet-" + tag : "single-" + tag + ".bin";
        if (c.packet) {
            std::vector<kxtest::PacketEntry> entries;
            // Forty files spread over folders d0 to d3, with sizes from 0 to 39 * 37 = 1443 bytes,
            // so an empty file and many different lengths are included.
            for (int i = 0; i < 40; ++i)
                entries.push_back(
                    kxtest::PacketEntry::file(name + "/d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".txt",
                                              e2eBytes(static_cast<std::size_t>(i * 37), seed + i)));
            // The packet ends with an empty folder, so the last mark sits on an entry that is not
            // a file.
            entries.push_back(kxtest::PacketEntry::folder(name + "/empty", true));
            stream = kxtest::encodePacket(entries);
        } else {
            stream = e2eBytes(400000, seed);
        }
        ASSERT_TRUE(service().offlineStore(fid, stream));
        ASSERT_TRUE(bobOffers(fid, name, c.packet ? "1" : "0", c.packet ? 0 : stream.size(), stream.size()));
        // Set after the offer and removed right after the download, so the fault covers the fetch
        // of this case and not the next one.
        ASSERT_TRUE(service().offlineFault(c.knobs));
        EXPECT_EQ(startRow0(), c.status);
        ASSERT_TRUE(service().offlineFault(""));
        const fs::path target = fs::path(downloads) / name;
        if (c.status == KXFileTransferRecord::kFinished) {
            if (c.packet) {
                const auto parsed = kxtest::decodePacket(stream);
                EXPECT_EQ(
                    kxtest::treeDifference(kxtest::treeOfPacket(parsed.entries), kxtest::treeOfFolder(target.string())),
                    "");
            } else {
                EXPECT_TRUE(e2eRead(target) == stream);
            }
        } else if (!c.packet && std::string(c.what).find("500") != std::string::npos) {
            // An error status writes nothing into the user's file.
            EXPECT_TRUE(!fs::exists(target) || fs::file_size(target) == 0u);
        }
    }
}

// A partial file exists and the client asks for the rest, but the answer brings the file from its
// start. Appending it to the partial bytes would give a file that is too long, so the client must
// begin the file again.
TEST_F(OfflineFilesEndToEnd, AResumedDownloadAnsweredWholeStartsTheFileAgain) {
    const std::string single = e2eBytes(900000, 8);
    const std::string fid = "0cc175b9c0f1b6a831c399e269772661";
    ASSERT_TRUE(service().offlineStore(fid, single));
    ASSERT_TRUE(service().offlineFault(R"("method": "GET", "close_after": 300000)"));
    ASSERT_TRUE(bobOffers(fid, "whole.bin", "0", single.size(), single.size()));
    ASSERT_EQ(startRow0(), KXFileTransferRecord::kFailed);
    // The server now ignores the asked Range: the whole file comes with 200.
    ASSERT_TRUE(service().offlineFault(R"("method": "GET", "ignore_range": true)"));
    ASSERT_TRUE(bobOffers(fid, "whole.bin", "0", single.size(), single.size()));
    EXPECT_EQ(startRow0(), KXFileTransferRecord::kFinished);
    const auto log = service().offlineLog(fid);
    ASSERT_EQ(log.size(), 2u);
    // Shows that the client did try to resume, so the 200 below is the server's choice and not the
    // result of a plain first request.
    EXPECT_TRUE(log[1].requestRange.has_value());
    EXPECT_EQ(log[1].status, 200);
    EXPECT_TRUE(e2eRead(fs::path(downloads) / "whole.bin") == single) << "not the whole file after the partial one";
}

TEST_F(OfflineFilesEndToEnd, NamesFromTheNetworkStayInsideTheDownloadFolder) {
    // The parent of the download folder, where a name that climbs one level would land.
    const fs::path outside = fs::path(downloads).parent_path();
    // The list covers backslashes as separators, a leading separator, an empty part, a control
    // character, bytes that are not UTF-8 and the bare parent name. "a\\..\\..\\escape2.txt"
    // enters a folder, leaves it and goes one level above the downloads.
    const std::string hostile[] = {"..\\escape.txt",
                                   "\\abs-escape.txt",
                                   "a\\..\\..\\escape2.txt",
                                   "a\\\\b.txt",
                                   std::string("ctl\x01.txt"),
                                   std::string("bad\xff\xfe.txt"),
                                   ".."};
    unsigned n = 0;
    for (const std::string& name : hostile) {
        SCOPED_TRACE(name);
        // The 31-character prefix plus one digit makes an id of 32. The counter rises here, so the
        // first round has an id ending in 0 and the file "fine-1.txt".
        const std::string fid = "FEDCBA9876543210FEDCBA987654321" + std::to_string(n++);
        const std::string packet =
            kxtest::encodePacket({kxtest::PacketEntry::file("fine-" + std::to_string(n) + ".txt", "ok"),
                                  kxtest::PacketEntry::file(name, "hostile", true)});
        ASSERT_TRUE(service().offlineStore(fid, packet));
        ASSERT_TRUE(bobOffers(fid, "fine-" + std::to_string(n) + ".txt", "3", 0, packet.size()));
        // The acceptable entry comes first and is written before the refused name is reached. The
        // transfer as a whole still fails, and the first file stays on disk.
        EXPECT_EQ(startRow0(), KXFileTransferRecord::kFailed);
        EXPECT_EQ(e2eRead(fs::path(downloads) / ("fine-" + std::to_string(n) + ".txt")), "ok")
            << "what was written stays";
    }
    for (const char* escaped : {"escape.txt", "escape2.txt"}) EXPECT_FALSE(fs::exists(outside / escaped)) << escaped;
    EXPECT_FALSE(fs::exists("/abs-escape.txt"));

    // A single file's offered name with folders: its last part, in the folder.
    const std::string fid = "900150983cd24fb0d6963f7d28e17f72";
    ASSERT_TRUE(service().offlineStore(fid, "abc"));
    // Unlike a name inside a packet, the offered name of a single file is cut down to its last
    // part and the download goes on: "../../evil.txt" is stored as "evil.txt" in the download
    // folder.
    ASSERT_TRUE(bobOffers(fid, "../../evil.txt", "0", 3, 3));
    EXPECT_EQ(startRow0(), KXFileTransferRecord::kFinished);
    EXPECT_EQ(e2eRead(fs::path(downloads) / "evil.txt"), "abc");
    EXPECT_FALSE(fs::exists(outside / "evil.txt"));
}

// The folder "Docs" already exists and is reused under its own name. Numbering applies to the
// entry that collides, so "new.txt" lands beside the untouched "keep.txt".
TEST_F(OfflineFilesEndToEnd, AnExistingFileKeepsItsBytesAndTheEntryIsNumbered) {
    e2eWrite(fs::path(downloads) / "Docs" / "keep.txt", "mine");
    const std::string fid = "C4CA4238A0B923820DCC509A6F75849B";
    const std::string packet = kxtest::encodePacket(
        {kxtest::PacketEntry::file("Docs/keep.txt", "theirs"), kxtest::PacketEntry::file("Docs/new.txt", "new", true)});
    ASSERT_TRUE(service().offlineStore(fid, packet));
    ASSERT_TRUE(bobOffers(fid, "Docs", "1", 0, packet.size()));
    EXPECT_EQ(startRow0(), KXFileTransferRecord::kFinished);
    EXPECT_EQ(e2eRead(fs::path(downloads) / "Docs" / "keep.txt"), "mine");
    EXPECT_EQ(e2eRead(fs::path(downloads) / "Docs" / "keep(01).txt"), "theirs");
    EXPECT_EQ(e2eRead(fs::path(downloads) / "Docs" / "new.txt"), "new");
}

// Three ways the disk can refuse a write: a parent that is not a folder, a folder without write
// permission and a file size limit. Each has to end as Failed instead of passing as complete.
TEST_F(OfflineFilesEndToEnd, RefusedWritesFailTheDownload) {
    // A folder that cannot be made: a file stands where it would go.
    e2eWrite(fs::path(downloads) / "blocked", "a file, not a folder");
    const std::string fid = "C81E728D9D4C2F636F067F89CC14862C";
    const std::string packet = kxtest::encodePacket({kxtest::PacketEntry::file("blocked/inside.txt", "x", true)});
    ASSERT_TRUE(service().offlineStore(fid, packet));
    ASSERT_TRUE(bobOffers(fid, "blocked", "1", 0, packet.size()));
    EXPECT_EQ(startRow0(), KXFileTransferRecord::kFailed);
    EXPECT_EQ(e2eRead(fs::path(downloads) / "blocked"), "a file, not a folder");

    // A read-only folder (root writes anyway: then this part says nothing).
    if (::geteuid() != 0) {
        fs::create_directories(fs::path(downloads) / "readonly");
        // Read and search permission without write: the folder can be entered, but no file can be
        // made in it.
        fs::permissions(fs::path(downloads) / "readonly", fs::perms::owner_read | fs::perms::owner_exec);
        const std::string roFid = "ECCBC87E4B5CE2FE28308FD9F2A7BAF3";
        const std::string roPacket = kxtest::encodePacket({kxtest::PacketEntry::file("readonly/x.txt", "x", true)});
        ASSERT_TRUE(service().offlineStore(roFid, roPacket));
        ASSERT_TRUE(bobOffers(roFid, "readonly", "1", 0, roPacket.size()));
        EXPECT_EQ(startRow0(), KXFileTransferRecord::kFailed);
        EXPECT_FALSE(fs::exists(fs::path(downloads) / "readonly" / "x.txt"));
    }

    // A write past the file size limit of the process.
    const std::string single = e2eBytes(400000, 11);
    const std::string big = "eccbc87e4b5ce2fe28308fd9f2a7baf3";
    ASSERT_TRUE(service().offlineStore(big, single));
    // The offer is made before the limit is lowered, so the stores that take in the new row are
    // not bound by it at that moment.
    ASSERT_TRUE(bobOffers(big, "limited.bin", "0", single.size(), single.size()));
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of this signal ends the process. When it is ignored, the write fails with
    // an error that the download can report.
    const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Only the soft limit is lowered; the hard limit stays, which lets the process raise the soft
    // one again without privileges. The 400000-byte file passes it at 150000.
    limited.rlim_cur = 150000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The status is kept and checked later, so that the limit and the signal handler are restored
    // before any assertion runs.
    const std::int64_t status = startRow0();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedSignal);
    EXPECT_EQ(status, KXFileTransferRecord::kFailed);
    EXPECT_FALSE(fs::exists(fs::path(downloads) / "limited.bin"));
    // Bytes up to the limit may remain in the partial file, but the final name must not appear for
    // an incomplete download.
    EXPECT_LE(fs::file_size(fs::path(downloads) / "limited.bin.part"), 150000u);
}

}  // namespace kxofflinefilese2e
