// Upload and download sessions against a local offline-file server, over
// real libcurl on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/filetransfer/kxdownloadsession.h"
#include "app/filetransfer/kxfilemanager.h"
#include "app/filetransfer/kxfilepacket.h"
#include "app/filetransfer/kxuploadsession.h"
#include "app/storage/services/kxfiletransfer.h"
#include "platform/testmainloop.h"
#include "tests/app/filetransfer/kxofflinetransfertestsupport.h"
#include "tests/app/filetransfer/offlinefileserver.h"
#include "tests/support/temphome.h"

namespace {

namespace fs = std::filesystem;

// Makes the parent folders first, since an ofstream does not. A file already at the path is
// replaced whole, and the temporary stream closes at the end of the statement, so the bytes are on
// disk before the next step reads or counts them.
void putFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A missing file reads as "", the same as an empty one. Comparing with non-empty content therefore
// also proves that the file exists; where emptiness or absence matters, the tests ask fs::exists.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// The i / 1021 term keeps the pattern from repeating every 256 bytes. Upload pieces are 204800
// bytes, a multiple of 256, so without it every full piece would look alike and a piece stored at
// the wrong offset would pass. With it, byte 0 is 5 and byte 204800 is 5 + 200 = 205.
std::string sessionPatterned(std::size_t length, unsigned seed = 5) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 197 + seed + i / 1021) & 0xff);
    return bytes;
}

// Every file and folder under a root: relative path -> content ("/" for folders).
std::map<std::string, std::string> tree(const std::string& root) {
    std::map<std::string, std::string> out;
    // The iterator's order is unspecified; the map sorts by path, so two trees compare equal
    // whatever order the entries came in. The root has to exist, or the iterator throws.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        out[relative] = entry.is_directory() ? "/" : readFile(entry.path().string());
    }
    return out;
}

// What a session told its listener.
struct Watch {
    std::vector<std::int32_t> statuses;
    std::vector<std::uint64_t> totals;
    // The callbacks hold a pointer to this Watch, so it must not be copied or moved while
    // attached. Attach before start(), or the first status, Transferring, can be missed.
    void attach(KXTransferEngine& engine) {
        KXTransferEngine::Listener listener;
        listener.statusChanged = [this](std::int32_t status) { statuses.push_back(status); };
        listener.totalBytesChanged = [this](std::uint64_t total) { totals.push_back(total); };
        engine.setListener(listener);
    }
};

class TransferSessionTest : public ::testing::Test {
protected:
    // Keeps proxy settings in the environment of the machine running the tests from diverting
    // requests meant for 127.0.0.1.
    void SetUp() override { KXHTTPClient::setEnvironmentProxyAllowed(false); }

    // Builds the transfer from files that are already on disk: the file ID is worked out here, so
    // a change made after this call is a change behind the session's back. The list must not be
    // empty, as the first path gives the display name. EXPECT is used because ASSERT cannot return
    // from a function with a result.
    std::shared_ptr<KXFileTransfer> uploadOf(const std::vector<std::string>& paths) {
        auto transfer = std::make_shared<KXFileTransfer>();
        transfer->isUpload = true;
        for (const std::string& path : paths) transfer->files.push_back("file://" + path);
        transfer->fileName = fs::path(paths.front()).filename().string();
        EXPECT_TRUE(KXFileManager::getfileidWithFileTransfer(*transfer));
        return transfer;
    }
    // Each call gives a new session that has not started. Several may share one transfer, which is
    // how the tests resume an upload.
    std::unique_ptr<KXUploadSession> uploadSession(const std::shared_ptr<KXFileTransfer>& transfer) {
        return std::make_unique<KXUploadSession>(
            transfer, KXUploadSession::Server{"127.0.0.1", server.portText(), server.password()});
    }
    // Runs the session to a final state; fails the test on a time-out.
    void finish(KXTransferEngine& engine, std::chrono::milliseconds timeout = std::chrono::seconds(8)) {
        // ASSERT only leaves this helper, not the test that called it. After a time-out the caller
        // runs on, so callers check the status themselves.
        ASSERT_TRUE(loop.runUntil([&] { return engine.isFinal(); }, timeout)) << "status " << engine.status();
    }
    // The check value is computed from the file ID and the server's password, so the two must
    // agree with what the server expects. An empty suffix leaves the parameter out altogether.
    std::string downloadURL(const std::string& fid, const std::string& suffix = "") {
        std::string url = "http://127.0.0.1:" + server.portText() +
                          "/?ver=1&check=" + kxtest::OfflineFileServer::checkFor(fid, server.password()) +
                          "&fid=" + fid;
        return suffix.empty() ? url : url + "&suffix=" + suffix;
    }
    std::shared_ptr<KXFileTransfer> downloadOf(const std::string& fid, const std::string& name, std::uint64_t size,
                                               bool isDir) {
        // The size is what the sender claims, independent of what the server holds; some tests
        // make the two differ on purpose. Files get the suffix "txt" whatever their name, folders
        // none.
        return kxofflinetest::offeredTransfer(fid, name, size, isDir, downloadURL(fid, isDir ? "" : "txt"));
    }
    // Sessions of one test share both the download folder and partial.text, the record of which
    // partial copy belongs to which file ID. That sharing lets a later session find and resume
    // what an earlier one left.
    std::unique_ptr<KXDownloadSession> downloadSession(const std::shared_ptr<KXFileTransfer>& transfer) {
        return std::make_unique<KXDownloadSession>(
            transfer, KXDownloadSession::Options{downloads, temp.path() + "/partial.text"});
    }
    // One "offset:body length" text per logged request, in order: a target ending in
    // "range=204800" with a one-byte body gives "204800:1". It takes everything after "range=", so
    // that must be the last parameter, and the log must hold upload requests only.
    std::vector<std::string> ranges() {
        std::vector<std::string> out;
        for (const auto& request : server.log()) {
            const std::string& target = request.target;
            out.push_back(target.substr(target.find("range=") + 6) + ":" + std::to_string(request.bodyLength));
        }
        return out;
    }

    // Declaration order matters here: the download path is built from this folder, so the folder
    // comes first. Being destroyed last, it also outlives the server and the loop.
    TempFolder temp{"kx-ft-sessions"};
    std::string downloads = temp.path() + "/Downloads";
    kxtest::OfflineFileServer server;
    platform::TestMainLoop loop;
    // Refers to the loop, so it must be declared after it and is gone before it.
    platform::TestMainLoop::Scope scope{loop};
};

}  // namespace

TEST_F(TransferSessionTest, SingleFileGoesInPiecesAndCompletesOnlyOnTheServersConfirmation) {
    // One byte more than a full piece, the smallest size that needs a second request.
    const std::string content = sessionPatterned(204801);
    putFile(temp.path() + "/a.bin", content);
    auto transfer = uploadOf({temp.path() + "/a.bin"});
    auto session = uploadSession(transfer);
    Watch watch;
    watch.attach(*session);
    session->start();
    finish(*session);
    EXPECT_EQ(session->status(), KXTransferEngineComplete) << session->failureReason();
    EXPECT_EQ(ranges(), (std::vector<std::string>{"0:204800", "204800:1"}));
    // One connection for the whole upload.
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(server.held(*transfer->fileID), content);
    // Each status is reported once, although the upload took two requests.
    EXPECT_EQ(watch.statuses, (std::vector<std::int32_t>{KXTransferEngineTransferring, KXTransferEngineComplete}));
    // Progress never claims the whole before the confirmation.
    ASSERT_FALSE(watch.totals.empty());
    // The last report has to be the whole size; the loop below then checks every earlier one, and
    // its i + 1 form leaves the last out without underflowing.
    EXPECT_EQ(watch.totals.back(), 204801u);
    for (std::size_t i = 0; i + 1 < watch.totals.size(); ++i) EXPECT_LT(watch.totals[i], 204801u);
    // The session writes the server's address and the size back into the transfer.
    EXPECT_EQ(transfer->urlString, "http://127.0.0.1:" + server.portText());
    EXPECT_EQ(transfer->fileSize, 204801u);
    // Complete stands: cancel changes nothing.
    session->cancel();
    EXPECT_EQ(session->status(), KXTransferEngineComplete);
}

TEST_F(TransferSessionTest, SingleFileResumesWhereTheServerStopped) {
    const std::string content = sessionPatterned(1000000);
    putFile(temp.path() + "/big.bin", content);
    auto transfer = uploadOf({temp.path() + "/big.bin"});
    struct Case {
        std::uint64_t held;
        std::vector<std::string> requests;
    };
    // The session learns what the server holds only from the reply to its first piece, so that
    // piece is sent in any case. With 600000 held it then jumps to 600000, sends 204800, and ends
    // with 1000000 - 804800 = 195200. With everything held, the first request is enough.
    const std::vector<Case> cases = {
        {600000, {"0:204800", "600000:204800", "804800:195200"}},
        {1000000, {"0:204800"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held);
        // The transfer and its ID are the same in each round, so the held bytes are set anew and
        // the log emptied; otherwise ranges() would still list the requests of the round before.
        server.setHeld(*transfer->fileID, content.substr(0, c.held));
        server.clearLog();
        auto session = uploadSession(transfer);
        session->start();
        finish(*session);
        EXPECT_EQ(session->status(), KXTransferEngineComplete) << session->failureReason();
        EXPECT_EQ(ranges(), c.requests);
        // Bytes the server already had count towards the total, though they were never sent.
        EXPECT_EQ(session->totalBytes(), 1000000u);
        EXPECT_EQ(server.held(*transfer->fileID), content);
    }
}

TEST_F(TransferSessionTest, FolderAndSeveralFilesTravelAsPacketsThatReadBackAsTheTree) {
    const std::string docs = temp.path() + "/send/Docs";
    putFile(docs + "/a.bin", sessionPatterned(300000));
    // An empty file adds an entry header to the packet but no body, so it causes no data request
    // of its own.
    putFile(docs + "/b.empty", "");
    auto folder = uploadOf({docs});
    auto session = uploadSession(folder);
    session->start();
    finish(*session);
    ASSERT_EQ(session->status(), KXTransferEngineComplete) << session->failureReason();
    // Header, two pieces, the last entry's header (kind "2", size 0).
    const std::string first = KXFilePacket::makeEntryHeader("Docs/a.bin", false, 300000, false);
    const std::string second = KXFilePacket::makeEntryHeader("Docs/b.empty", false, 0, true);
    // Offsets count through the packet, headers included, and a request does not run across the
    // border between a header and file data. The 300000 bytes of a.bin therefore go as 204800 and
    // 95200, each shifted by the length of the first header.
    EXPECT_EQ(ranges(),
              (std::vector<std::string>{"0:" + std::to_string(first.size()), std::to_string(first.size()) + ":204800",
                                        std::to_string(first.size() + 204800) + ":95200",
                                        std::to_string(first.size() + 300000) + ":" + std::to_string(second.size())}));
    EXPECT_EQ(server.held(*folder->fileID), first + sessionPatterned(300000) + second);

    // A nested folder with an empty folder, Chinese names and ".DS_Store",
    // then a file: downloaded again, the same tree.
    const std::string tree1 = temp.path() + "/send/项目";
    putFile(tree1 + "/子/文件.txt", "内容");
    putFile(tree1 + "/.DS_Store", "junk");
    putFile(tree1 + "/z/deep/x.bin", sessionPatterned(70000, 9));
    putFile(tree1 + "/z/zero", "");
    fs::create_directories(tree1 + "/空");
    putFile(temp.path() + "/send/note.txt", "note");
    // Drops the requests of the Docs upload.
    server.clearLog();
    auto several = uploadOf({tree1, temp.path() + "/send/note.txt"});
    auto upload = uploadSession(several);
    upload->start();
    finish(*upload);
    ASSERT_EQ(upload->status(), KXTransferEngineComplete) << upload->failureReason();

    // The offered size is that of the packet, entry headers included, not the sum of the file
    // sizes. The download needs it to tell a complete packet from one cut short.
    auto offer = downloadOf(*several->fileID, "项目", several->filePacketSize, true);
    auto download = downloadSession(offer);
    Watch watch;
    watch.attach(*download);
    download->start();
    finish(*download);
    ASSERT_EQ(download->status(), KXTransferEngineComplete) << download->failureReason();
    // The expected tree is the source folder less what was not sent: .DS_Store is skipped when
    // packing, and Docs belongs to the first upload. Erasing a folder's key does not remove its
    // children, so each path is erased by itself.
    auto sent = tree(temp.path() + "/send");
    sent.erase("项目/.DS_Store");
    sent.erase("Docs");
    sent.erase("Docs/a.bin");
    sent.erase("Docs/b.empty");
    EXPECT_EQ(tree(downloads), sent);
    // Progress counts packet bytes, so the headers are part of it.
    EXPECT_EQ(download->totalBytes(), several->filePacketSize);
    EXPECT_EQ(watch.statuses, (std::vector<std::int32_t>{KXTransferEngineTransferring, KXTransferEngineComplete}));
}

TEST_F(TransferSessionTest, UploadFailuresEndFailedAndNeverReportTheWhole) {
    // Gives four requests, three of 204800 and one of 85600, so the request indexes run from 0 to
    // 3 and index 3 is the last.
    const std::string content = sessionPatterned(700000);
    putFile(temp.path() + "/f.bin", content);
    struct Case {
        const char* what;
        kxtest::OfflineFileServer::Knobs knobs;
    };
    // Lets each row of the table change one knob and leave the others at their defaults.
    auto knob = [](auto set) {
        kxtest::OfflineFileServer::Knobs knobs;
        set(knobs);
        return knobs;
    };
    // The row without a confirmation matters most for the totals: every byte may have been sent,
    // yet the whole must not be reported. In the last row 300000 falls inside the second piece,
    // which ends at 409600.
    const std::vector<Case> cases = {
        {"500 first", knob([](auto& k) { k.failRequestIndex = 0; })},
        {"500 midway", knob([](auto& k) { k.failRequestIndex = 2; })},
        {"500 last", knob([](auto& k) { k.failRequestIndex = 3; })},
        {"no confirmation", knob([](auto& k) { k.neverConfirm = true; })},
        {"Range dropped", knob([](auto& k) { k.dropRange = true; })},
        {"Range wrong", knob([](auto& k) { k.wrongRangeBy = -5; })},
        {"closed midway", knob([](auto& k) { k.closeAfterBytes = 300000; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto transfer = uploadOf({temp.path() + "/f.bin"});
        // Every round uploads the same file under the same ID. What the last round left at the
        // server is replaced, or this one would resume from it and the request indexes would no
        // longer fit.
        server.setHeld(*transfer->fileID, "");
        server.setKnobs(c.knobs);
        auto session = uploadSession(transfer);
        Watch watch;
        watch.attach(*session);
        session->start();
        finish(*session);
        EXPECT_EQ(session->status(), KXTransferEngineFailed);
        for (std::uint64_t total : watch.totals) EXPECT_LT(total, 700000u);
        // Failed is final too: a later cancel must not turn it into Cancelled.
        session->cancel();
        EXPECT_EQ(session->status(), KXTransferEngineFailed);
        // Also clears the knobs of the last row, so that the upload after the loop can fail only
        // because of its password.
        server.setKnobs({});
    }
    // A wrong password: the server refuses, the upload fails.
    auto transfer = uploadOf({temp.path() + "/f.bin"});
    // Built directly, as uploadSession() passes the server's own password.
    KXUploadSession wrong(transfer, {"127.0.0.1", server.portText(), "not-the-password"});
    wrong.start();
    finish(wrong);
    EXPECT_EQ(wrong.status(), KXTransferEngineFailed);
}

TEST_F(TransferSessionTest, UploadClosedAt40PercentSendsOnlyTheRestTheNextTime) {
    const std::string content = sessionPatterned(1024000);
    putFile(temp.path() + "/r.bin", content);
    auto transfer = uploadOf({temp.path() + "/r.bin"});
    kxtest::OfflineFileServer::Knobs knobs;
    // 1024000 is five pieces of 204800, and 40 percent of it is 409600, exactly two pieces. The
    // break thus falls on a piece border and the held length can be checked to the byte.
    knobs.closeAfterBytes = 1024000 * 4 / 10;
    server.setKnobs(knobs);
    auto first = uploadSession(transfer);
    first->start();
    finish(*first);
    EXPECT_EQ(first->status(), KXTransferEngineFailed);
    const std::uint64_t held = server.heldLength(*transfer->fileID);
    EXPECT_EQ(held, 409600u);
    server.setKnobs({});
    server.clearLog();
    auto again = uploadOf({temp.path() + "/r.bin"});
    // The resume depends on this: a new transfer for the unchanged file must get the same ID,
    // since the server finds the held bytes by it.
    ASSERT_EQ(again->fileID, transfer->fileID);
    auto second = uploadSession(again);
    second->start();
    finish(*second);
    EXPECT_EQ(second->status(), KXTransferEngineComplete) << second->failureReason();
    // The first piece is sent again, because its reply is what tells the session where to go on.
    // It then skips 204800 to 409599 and sends the last three pieces, four requests instead of
    // five.
    EXPECT_EQ(ranges(), (std::vector<std::string>{"0:204800", "409600:204800", "614400:204800", "819200:204800"}));
    EXPECT_EQ(server.held(*transfer->fileID), content);
}

TEST_F(TransferSessionTest, ItemsGoneOrChangedSinceCountedFailBeforeAnyOfTheirBytes) {
    putFile(temp.path() + "/p/one.txt", "one");
    putFile(temp.path() + "/p/two.txt", "two");
    for (const char* what : {"grown", "gone", "single gone"}) {
        SCOPED_TRACE(what);
        const bool single = std::string(what) == "single gone";
        // Puts the file back, as the round before has changed or removed it. It must be in place
        // when uploadOf() counts it; the change comes after that and before the session starts.
        putFile(temp.path() + "/p/two.txt", "two");
        // Covers both forms of upload: a single file sent as it is, and several files sent as one
        // packet.
        auto transfer = single ? uploadOf({temp.path() + "/p/two.txt"})
                               : uploadOf({temp.path() + "/p/one.txt", temp.path() + "/p/two.txt"});
        if (std::string(what) == "grown")
            putFile(temp.path() + "/p/two.txt", "two and more");
        else
            fs::remove(temp.path() + "/p/two.txt");
        server.clearLog();
        auto session = uploadSession(transfer);
        session->start();
        finish(*session);
        EXPECT_EQ(session->status(), KXTransferEngineFailed);
        // No request at all, so in the packet rounds not even the untouched one.txt was sent.
        EXPECT_TRUE(server.log().empty());
    }
}

TEST_F(TransferSessionTest, CancelStopsAnUploadAndStands) {
    putFile(temp.path() + "/c.bin", sessionPatterned(4 * 204800));
    auto transfer = uploadOf({temp.path() + "/c.bin"});
    // Each reply waits, so the cancel comes long before the fourth request.
    kxtest::OfflineFileServer::Knobs knobs;
    knobs.delayPerWrite = std::chrono::milliseconds(200);
    server.setKnobs(knobs);
    auto session = uploadSession(transfer);
    session->start();
    // Waits for some progress, so that the cancel meets a transfer that is really under way.
    ASSERT_TRUE(loop.runUntil([&] { return session->totalBytes() > 0; }));
    session->cancel();
    // The status changes within cancel() itself, before the loop runs again.
    EXPECT_EQ(session->status(), KXTransferEngineCancelled);
    // First wait for the work to end, then run what it left in the loop. In this order no late
    // result can still be on its way, and the check below shows that none of them replaced
    // Cancelled.
    session->waitUntilFinished();
    loop.runPending();
    EXPECT_EQ(session->status(), KXTransferEngineCancelled);
    EXPECT_LT(server.log().size(), 4u);

    // Never started: cancel still ends it.
    auto idle = uploadSession(transfer);
    idle->cancel();
    EXPECT_EQ(idle->status(), KXTransferEngineCancelled);
    // A cancelled session cannot be started afterwards.
    idle->start();
    EXPECT_EQ(idle->status(), KXTransferEngineCancelled);
}

TEST_F(TransferSessionTest, SingleFileDownloadNumbersTakenNamesAndResumesOnlyItsOwnPartialCopy) {
    const std::string content = sessionPatterned(500000);
    server.setHeld("abc123", content);
    // Nothing there: written whole.
    auto first = downloadSession(downloadOf("abc123", "dir\\report.txt", 500000, false));
    first->start();
    finish(*first);
    ASSERT_EQ(first->status(), KXTransferEngineComplete) << first->failureReason();
    EXPECT_EQ(readFile(downloads + "/report.txt"), content);
    EXPECT_FALSE(fs::exists(downloads + "/report.txt.part"));
    EXPECT_EQ(first->fileTransfer()->fileName, "report.txt");

    // The complete copy stays; the next one is numbered.
    auto second = downloadSession(downloadOf("abc123", "report.txt", 500000, false));
    EXPECT_EQ(second->targetPath(), downloads + "/report(01).txt");
    // A stranger's shorter file of that name is not resumed either.
    putFile(downloads + "/report(01).txt", "user's own notes");
    auto third = downloadSession(downloadOf("abc123", "report.txt", 500000, false));
    EXPECT_EQ(third->targetPath(), downloads + "/report(02).txt");
    EXPECT_EQ(third->resumeOffset(), 0u);

    // Our own partial copy (cut by a closed connection) is resumed.
    kxtest::OfflineFileServer::Knobs knobs;
    // Cuts the connection after 200000 of 500000 bytes, so the length of the partial file and the
    // later resume offset are known exactly.
    knobs.closeAfterBytes = 200000;
    server.setKnobs(knobs);
    third->start();
    finish(*third);
    EXPECT_EQ(third->status(), KXTransferEngineFailed);
    EXPECT_EQ(third->failure().kind, KXTransferFailure::Kind::ConnectionLost) << third->failureReason();
    // The bytes wait under the partial name; nothing is under the final one.
    EXPECT_FALSE(fs::exists(downloads + "/report(02).txt"));
    EXPECT_EQ(fs::file_size(downloads + "/report(02).txt.part"), 200000u);
    EXPECT_EQ(readFile(downloads + "/report(01).txt"), "user's own notes");
    server.setKnobs({});
    server.clearLog();
    auto fourth = downloadSession(downloadOf("abc123", "report.txt", 500000, false));
    EXPECT_EQ(fourth->targetPath(), downloads + "/report(02).txt");
    // Known before start(): the kept bytes count as progress from the moment the session is built.
    EXPECT_EQ(fourth->totalBytes(), 200000u);
    fourth->start();
    finish(*fourth);
    ASSERT_EQ(fourth->status(), KXTransferEngineComplete) << fourth->failureReason();
    // One request, asking only for what is missing, shows that the first 200000 bytes were kept
    // and not fetched again.
    ASSERT_EQ(server.log().size(), 1u);
    EXPECT_EQ(server.log()[0].range, "bytes=200000-");
    EXPECT_EQ(readFile(downloads + "/report(02).txt"), content);

    // A partial copy an earlier version left under the final name, answered
    // whole: it moves to its partial name, starts again, ends identical.
    putFile(downloads + "/again.txt", content.substr(0, 1000));
    { std::ofstream(temp.path() + "/partial.text", std::ios::app) << "abc123\t" << downloads + "/again.txt\n"; }
    knobs = {};
    // The server sends all 500000 bytes although the session asks for those from 1000 on.
    // Appending them would give a file of 501000 bytes, so the session has to start over.
    knobs.ignoreRequestRange = true;
    server.setKnobs(knobs);
    auto whole = downloadSession(downloadOf("abc123", "again.txt", 500000, false));
    Watch watch;
    watch.attach(*whole);
    // The move to the partial name happens while the session is built, so all three checks hold
    // before start().
    EXPECT_EQ(whole->resumeOffset(), 1000u);
    EXPECT_EQ(whole->partialPath(), downloads + "/again.txt.part");
    EXPECT_FALSE(fs::exists(downloads + "/again.txt"));
    whole->start();
    finish(*whole);
    ASSERT_EQ(whole->status(), KXTransferEngineComplete) << whole->failureReason();
    EXPECT_EQ(readFile(downloads + "/again.txt"), content);
    ASSERT_FALSE(watch.totals.empty());
    // The count falls back from 1000 to 0 once the session starts over; otherwise it would end
    // 1000 too high.
    EXPECT_EQ(watch.totals.front(), 0u);
}

TEST_F(TransferSessionTest, SingleFileDownloadKnobsEndWithTheRightStatusAndFiles) {
    const std::string content = sessionPatterned(300000);
    server.setHeld("f00d", content);
    struct Case {
        const char* what;
        kxtest::OfflineFileServer::Knobs knobs;
        std::int32_t status;
        bool partialKept;  // when failed: the bytes that came wait under the partial name
        KXTransferFailure::Kind reason = KXTransferFailure::Kind::None;
    };
    auto knob = [](auto set) {
        kxtest::OfflineFileServer::Knobs knobs;
        set(knobs);
        return knobs;
    };
    using Kind = KXTransferFailure::Kind;
    // A refusal and an HTML page leave no partial file, as their bodies are not file content. A
    // lost connection or a stall keeps what came. The rows that complete rely on the default
    // reason, None.
    const std::vector<Case> cases = {
        {"500", knob([](auto& k) { k.failRequestIndex = 0; }), KXTransferEngineFailed, false, Kind::Refused},
        {"HTML error page", knob([](auto& k) { k.htmlErrorPage = true; }), KXTransferEngineFailed, false,
         Kind::BadReply},
        {"early close", knob([](auto& k) { k.closeAfterBytes = 1000; }), KXTransferEngineFailed, true,
         Kind::ConnectionLost},
        {"tiny writes", knob([](auto& k) { k.tinyWrites = 7; }), KXTransferEngineComplete, false},
        {"slow", knob([](auto& k) { k.delayPerWrite = std::chrono::milliseconds(30); }), KXTransferEngineComplete,
         false},
        {"stalled", knob([](auto& k) { k.stallAfterBytes = 5000; }), KXTransferEngineFailed, true,
         Kind::ConnectionLost},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.setKnobs(c.knobs);
        // A new name for each round, k0.bin, k1.bin and so on, so that no round resumes or numbers
        // around the files of an earlier one.
        const std::string name = "k" + std::to_string(n++) + ".bin";
        auto session = downloadSession(downloadOf("f00d", name, 300000, false));
        // Must lie between the two timing rows: the 30 ms pauses of the slow row stay under 400 ms
        // and complete, while the stalled row goes silent for longer and fails well within the
        // time-out of finish().
        session->setStallLimit(std::chrono::milliseconds(400));
        session->start();
        finish(*session);
        EXPECT_EQ(session->status(), c.status) << session->failureReason();
        EXPECT_EQ(session->failure().kind, c.reason) << session->failureReason();
        // Under the final name only when whole.
        EXPECT_EQ(fs::exists(downloads + "/" + name), c.status == KXTransferEngineComplete);
        EXPECT_EQ(fs::exists(downloads + "/" + name + ".part"), c.partialKept);
        if (c.status == KXTransferEngineComplete) {
            EXPECT_EQ(readFile(downloads + "/" + name), content);
        }
    }
    server.setKnobs({});
    // A partial reply for a file of another size than offered: nothing written.
    putFile(downloads + "/off.bin", content.substr(0, 10));
    // Marks the ten bytes as this transfer's own, so the session asks for the rest from offset 10
    // and gets a partial reply whose full size, 299990, contradicts the offered 300000.
    std::ofstream(temp.path() + "/partial.text", std::ios::app) << "f00d\t" << downloads + "/off.bin\n";
    server.setHeld("f00d", content.substr(0, 299990));  // the server's idea of the file is shorter
    auto wrong = downloadSession(downloadOf("f00d", "off.bin", 300000, false));
    wrong->start();
    finish(*wrong);
    EXPECT_EQ(wrong->status(), KXTransferEngineFailed);
    EXPECT_EQ(wrong->failure().kind, KXTransferFailure::Kind::FileChanged) << wrong->failureReason();
    // The ten bytes were moved to the partial name but nothing was added to them.
    EXPECT_EQ(readFile(downloads + "/off.bin.part"), content.substr(0, 10));
}

TEST_F(TransferSessionTest, HostileNamesStayUnderTheDownloadFolder) {
    struct Case {
        std::string offered;
        std::string expected;
    };
    // Both kinds of slash separate folders, and only the last part counts. If that part is empty,
    // is ".." or holds a control character such as the line break, the file ID takes its place.
    const std::vector<Case> cases = {
        {"..\\..\\etc\\passwd", "passwd"},
        {"../x.txt", "x.txt"},
        {"..", "fid1"},
        {"", "fid1"},
        {"a\nb", "fid1"},
        {"dir/", "fid1"},
        {"ok.txt", "ok.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offered);
        EXPECT_EQ(KXDownloadSession::safeSingleFileName(c.offered, "fid1"), c.expected);
    }
    // The fallback is checked in the same way; when it cannot be used either, a fixed name is
    // left.
    EXPECT_EQ(KXDownloadSession::safeSingleFileName("..", "../evil"), "download");
    // The number has at least two digits and goes before the last dot, or at the end of a name
    // without one.
    EXPECT_EQ(KXDownloadSession::numberedName("report.txt", 1), "report(01).txt");
    EXPECT_EQ(KXDownloadSession::numberedName("a.tar.gz", 12), "a.tar(12).gz");
    EXPECT_EQ(KXDownloadSession::numberedName("Makefile", 2), "Makefile(02)");

    // A packet whose second entry climbs out: the first stays, nothing lands outside.
    std::string packet = KXFilePacket::makeEntryHeader("P/ok.txt", false, 2, false) + "ok";
    const std::string evil = "P\\..\\..\\escaped.txt";
    char header[21];
    // Writes 20 characters and the closing zero: the data size as ten hex digits, "11", and the
    // name length as eight. The name here has 19 characters, so the text is "0000000001", "11",
    // "00000013". The "!" appended next is the one data byte announced.
    std::snprintf(header, sizeof header, "%010x11%08zx", 1, evil.size());
    packet += header + evil + "!";
    server.setHeld("pk1", packet);
    auto session = downloadSession(downloadOf("pk1", "P", packet.size(), true));
    session->start();
    finish(*session);
    EXPECT_EQ(session->status(), KXTransferEngineFailed);
    // Entries finished before the bad one stay; a failed packet is not rolled back.
    EXPECT_EQ(readFile(downloads + "/P/ok.txt"), "ok");
    // From Downloads/P two steps up lead to the temporary folder itself, where the file would land
    // if the name were followed. The next check covers a climb of one step.
    EXPECT_FALSE(fs::exists(temp.path() + "/escaped.txt"));
    EXPECT_FALSE(fs::exists(downloads + "/escaped.txt"));

    // A link planted in the download folder is not followed.
    fs::create_directories(temp.path() + "/elsewhere");
    // Needs the download folder, which exists by now because the packet above was unpacked into
    // it.
    fs::create_directory_symlink(temp.path() + "/elsewhere", downloads + "/L");
    const std::string linked = KXFilePacket::makeEntryHeader("L/in.txt", false, 1, true) + "x";
    server.setHeld("pk2", linked);
    auto through = downloadSession(downloadOf("pk2", "L", linked.size(), true));
    through->start();
    finish(*through);
    EXPECT_EQ(through->status(), KXTransferEngineFailed);
    EXPECT_TRUE(fs::is_empty(temp.path() + "/elsewhere"));
}

TEST_F(TransferSessionTest, PacketEntriesNeverTouchExistingFilesAndFailOnAFailedCreation) {
    const std::string packet = KXFilePacket::makeEntryHeader("Box/a.txt", false, 3, false) + "new" +
                               KXFilePacket::makeEntryHeader("Box/e", false, 0, true);
    server.setHeld("pk3", packet);
    // Both names in the packet are already taken, one by a file with content and one where the
    // incoming file is empty.
    putFile(downloads + "/Box/a.txt", "mine");
    putFile(downloads + "/Box/e", "keep");
    auto session = downloadSession(downloadOf("pk3", "Box", packet.size(), true));
    session->start();
    finish(*session);
    ASSERT_EQ(session->status(), KXTransferEngineComplete) << session->failureReason();
    EXPECT_EQ(readFile(downloads + "/Box/a.txt"), "mine");
    // The existing folder Box is shared, and only the files inside it are numbered.
    EXPECT_EQ(readFile(downloads + "/Box/a(01).txt"), "new");
    EXPECT_EQ(readFile(downloads + "/Box/e"), "keep");
    EXPECT_TRUE(fs::exists(downloads + "/Box/e(01)"));

    // A file where the packet needs a folder: the creation fails, so does the download.
    putFile(downloads + "/Blocked", "a file");
    const std::string blocked = KXFilePacket::makeEntryHeader("Blocked/x.txt", false, 1, true) + "x";
    server.setHeld("pk4", blocked);
    auto failing = downloadSession(downloadOf("pk4", "Blocked", blocked.size(), true));
    failing->start();
    finish(*failing);
    EXPECT_EQ(failing->status(), KXTransferEngineFailed);
    EXPECT_EQ(readFile(downloads + "/Blocked"), "a file");

    // An early end of a packet, and extra bytes past its size: Failed.
    server.setHeld("pk5", packet);
    // Offers ten bytes more than the server holds. Every entry in the packet is complete, so only
    // the size reveals that the end is missing.
    auto shortOne = downloadSession(downloadOf("pk5", "Box", packet.size() + 10, true));
    shortOne->start();
    finish(*shortOne);
    EXPECT_EQ(shortOne->status(), KXTransferEngineFailed);
}

TEST(KXSpeedMeasureTest, SpeedTextsUseUnitsOf1024WithOneDecimal) {
    EXPECT_EQ(KXSpeedMeasure::humanReadableSpeedFromSpeed(0), "0.0 B/s");
    // 85.3 * 1024 = 87347.2, so the text comes out without rounding.
    EXPECT_EQ(KXSpeedMeasure::humanReadableSpeedFromSpeed(87347.2), "85.3 KB/s");
    EXPECT_EQ(KXSpeedMeasure::humanReadableSpeedFromSpeed(3.5 * 1024 * 1024), "3.5 MB/s");
    KXSpeedMeasure meter;
    meter.setActive(true);
    const auto start = KXSpeedMeasure::Clock::now();
    // The first call only sets the starting point. 102400 bytes one second later give 102400 bytes
    // per second, or 100.0 KB/s. The times are passed in, so the test need not wait.
    meter.newDataReceived(0, start);
    meter.newDataReceived(1024 * 100, start + std::chrono::seconds(1));
    EXPECT_DOUBLE_EQ(meter.speed(), 102400.0);
    EXPECT_EQ(meter.humanReadableSpeed(), "100.0 KB/s");
    EXPECT_EQ(KXHTTPClient::baseURLForHost("10.1.2.3", std::nullopt), "http://10.1.2.3");
    // An IPv6 address needs brackets, or its colons could not be told from the one before the
    // port.
    EXPECT_EQ(KXHTTPClient::baseURLForHost("::1", std::string("80")), "http://[::1]:80");
}

TEST_F(TransferSessionTest, RefusedWritesFailTheDownload) {
    // Files may not grow past 100,000 bytes while this runs.
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // By default this signal ends the process when a write passes the limit. Ignored, the write
    // returns an error instead, which is what the session must handle. It has to be set before the
    // limit is lowered.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    const std::string content = sessionPatterned(300000);
    server.setHeld("big1", content);
    const std::string packet = KXFilePacket::makeEntryHeader("T/big.bin", false, content.size(), true) + content;
    server.setHeld("pk9", packet);
    struct rlimit limited = before;
    // Only the soft limit is lowered. The hard one stays, so the process may raise the soft limit
    // again afterwards.
    limited.rlim_cur = 100000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    auto single = downloadSession(downloadOf("big1", "big.bin", content.size(), false));
    single->start();
    finish(*single);
    auto folder = downloadSession(downloadOf("pk9", "T", packet.size(), true));
    folder->start();
    finish(*folder);
    ::setrlimit(RLIMIT_FSIZE, &before);
    // The limit is lifted before the old signal handling returns, so no write can meet the limit
    // with the default action in force. Both are restored ahead of the checks, and a time-out in
    // finish() does not skip this.
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(single->status(), KXTransferEngineFailed);
    EXPECT_EQ(folder->status(), KXTransferEngineFailed);
    // The reason must name the write, so that a failure of another kind, such as a lost
    // connection, does not pass.
    EXPECT_NE(single->failureReason().find("write"), std::string::npos) << single->failureReason();
}

TEST_F(TransferSessionTest, PausedDownloadWaitsWithoutStallingAndGoesOn) {
    const std::string content = sessionPatterned(2000000);
    server.setHeld("slow1", content);
    kxtest::OfflineFileServer::Knobs knobs;
    // Slows the server so that the download is still running when it is paused.
    knobs.delayPerWrite = std::chrono::milliseconds(5);
    server.setKnobs(knobs);
    auto session = downloadSession(downloadOf("slow1", "slow.bin", content.size(), false));
    session->setStallLimit(std::chrono::milliseconds(300));
    session->start();
    ASSERT_TRUE(loop.runUntil([&] { return session->totalBytes() > 0; }));
    session->pause();
    // The condition is never true, so the loop runs for the full 1200 ms, four times the stall
    // limit. A pause counted as a stall would have ended the session as Failed by then.
    loop.runUntil([] { return false; }, std::chrono::milliseconds(1200));
    EXPECT_EQ(session->status(), KXTransferEngineTransferring);
    const std::uint64_t paused = session->totalBytes();
    // Had everything arrived already, the pause would prove nothing.
    EXPECT_LT(paused, content.size());
    session->resume();
    finish(*session);
    EXPECT_EQ(session->status(), KXTransferEngineComplete) << session->failureReason();
    // Equal content shows that no bytes were lost or written twice around the pause.
    EXPECT_EQ(readFile(downloads + "/slow.bin"), content);
}
