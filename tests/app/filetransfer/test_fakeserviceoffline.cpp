// The engine against the fake service's offline-file server: what it stores
// read back with the tests' own packet codec, downloads of what a peer
// offers, resume after a cut, a stalled download.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/filetransfer/kxdownloadsession.h"
#include "app/filetransfer/kxfilemanager.h"
#include "app/filetransfer/kxuploadsession.h"
#include "app/storage/services/kxfiletransfer.h"
#include "platform/testmainloop.h"
#include "tests/app/filetransfer/kxofflinetransfertestsupport.h"
#include "tests/support/fakeservice.h"
#include "tests/support/filepacket.h"
#include "tests/support/temphome.h"

namespace {

namespace fs = std::filesystem;

// Parent folders are created first because an output stream does not make them. The stream is a
// temporary, so it is flushed and closed before the function returns, and code that runs next sees
// the whole file. An empty string still creates the file.
void fakePut(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The bytes depend only on length and seed, so a test can build the expected content again. The i
// / 509 term shifts the pattern as it goes; without it the bytes would repeat every 256, and a
// block written at the wrong offset could still compare equal.
std::string fakeBytes(std::size_t length, unsigned seed) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 61 + seed * 7 + i / 509) & 0xff);
    return bytes;
}

// Each test gets its own folder, service and main loop. Sessions run on the loop, so a test starts
// one and then turns the loop with runUntil until the session is final.
class FakeServiceOfflineTest : public ::testing::Test {
protected:
    // The assertions are fatal: if the service does not start or take the password, the test body
    // is not run. The password must equal the one that upload() hands to its session.
    void SetUp() override {
        KXHTTPClient::setEnvironmentProxyAllowed(false);
        ASSERT_TRUE(service.start());
        ASSERT_TRUE(service.setOfflinePassword("pw-test"));
    }
    // Works out the identity here, because callers dereference fileID and read filePacketSize
    // later. The check is EXPECT and not ASSERT since a function that returns a value cannot use
    // the fatal form.
    std::shared_ptr<KXFileTransfer> uploadOf(const std::vector<std::string>& paths) {
        auto transfer = std::make_shared<KXFileTransfer>();
        transfer->isUpload = true;
        for (const std::string& path : paths) transfer->files.push_back(path);
        EXPECT_TRUE(KXFileManager::getfileidWithFileTransfer(*transfer));
        return transfer;
    }
    // The session lives only as long as this call, so a later upload of the same file starts with
    // a new session and can resume only from what outlasts this one. A fatal assertion here leaves
    // the helper, not the calling test.
    void upload(const std::shared_ptr<KXFileTransfer>& transfer, std::int32_t expected) {
        KXUploadSession session(transfer, {"127.0.0.1", std::to_string(service.offlinePort()), "pw-test"});
        session.start();
        ASSERT_TRUE(loop.runUntil([&] { return session.isFinal(); }, std::chrono::seconds(20)));
        EXPECT_EQ(session.status(), expected) << session.failureReason();
    }
    // Builds the offer a peer would send. The check value is asked of the service for this very
    // fid, so the upload must come first in the tests that use it. Only a plain file gets the
    // suffix parameter.
    std::shared_ptr<KXFileTransfer> offerOf(const std::string& fid, const std::string& name, std::uint64_t size,
                                            bool isDir) {
        return kxofflinetest::offeredTransfer(fid, name, size, isDir,
                                              "http://" + service.offlineServer() +
                                                  "/?ver=1&check=" + service.offlineCheck(fid) + "&fid=" + fid +
                                                  (isDir ? "" : "&suffix=bin"));
    }

    // Members are destroyed in reverse order: the scope goes before the loop it refers to, and the
    // folder goes last, after the service.
    TempFolder temp{"kx-ft-fake"};
    kxtest::FakeService service;
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
};

}  // namespace

TEST_F(FakeServiceOfflineTest, UploadedFolderAndFilesAreTheTreeAndComeBackIdentical) {
    const std::string folder = temp.path() + "/send/资料";
    fakePut(folder + "/文档/说明.txt", "中文内容");
    fakePut(folder + "/a/b/deep.bin", fakeBytes(450000, 1));
    fakePut(folder + "/a/zero", "");
    fakePut(folder + "/.DS_Store", "junk");
    fs::create_directories(folder + "/空文件夹");
    auto transfer = uploadOf({folder});
    upload(transfer, KXTransferEngineComplete);
    // The result is optional, so it is asserted before it is dereferenced.
    std::optional<std::string> stored = service.offlineStream(*transfer->fileID);
    ASSERT_TRUE(stored);
    kxtest::PacketParse parse = kxtest::decodePacket(*stored);
    ASSERT_TRUE(parse.ok()) << parse.error;
    EXPECT_EQ(kxtest::treeDifference(kxtest::treeOfFolder(folder), kxtest::treeOfPacket(parse.entries)), "");
    ASSERT_FALSE(parse.entries.empty());
    EXPECT_TRUE(parse.entries.back().isLast());

    // Several chosen items: every header its own request, the last file last.
    fakePut(temp.path() + "/send/one.txt", "1");
    fakePut(temp.path() + "/send/two.txt", "22");
    fakePut(temp.path() + "/send/three.txt", "333");
    auto three =
        uploadOf({temp.path() + "/send/one.txt", temp.path() + "/send/two.txt", temp.path() + "/send/three.txt"});
    upload(three, KXTransferEngineComplete);
    parse = kxtest::decodePacket(service.offlineStream(*three->fileID).value_or(""));
    ASSERT_TRUE(parse.ok()) << parse.error;
    ASSERT_EQ(parse.entries.size(), 3u);
    // Kind '1' is a file with more entries after it, kind '2' the last file of the packet.
    EXPECT_EQ(parse.entries[0].kind, '1');
    EXPECT_EQ(parse.entries[2].kind, '2');
    // Six requests for three files makes two for each, one for the header and one for the content.
    EXPECT_EQ(service.offlineLog(*three->fileID).size(), 6u);

    // Offered back: the same trees under the download folder.
    const std::string downloads = temp.path() + "/Downloads";
    // Both offers are marked as folders, the three loose files too, because their stored stream is
    // also a packet with headers. The name "one.txt" only labels the offer; the check on three.txt
    // below expects the files directly in the download folder.
    for (const auto& [sent, name] :
         {std::pair{transfer, std::string("资料")}, std::pair{three, std::string("one.txt")}}) {
        KXDownloadSession session(offerOf(*sent->fileID, name, sent->filePacketSize, true),
                                  {downloads, temp.path() + "/partial.text"});
        session.start();
        ASSERT_TRUE(loop.runUntil([&] { return session.isFinal(); }, std::chrono::seconds(20)));
        EXPECT_EQ(session.status(), KXTransferEngineComplete) << session.failureReason();
    }
    EXPECT_EQ(kxtest::treeDifference(kxtest::treeOfFolder(folder), kxtest::treeOfFolder(downloads + "/资料")), "");
    EXPECT_EQ(std::ifstream(downloads + "/three.txt").rdbuf() ? fs::file_size(downloads + "/three.txt") : 0u, 3u);
}

TEST_F(FakeServiceOfflineTest, CutUploadAndDownloadResumeWithoutMovingTheBytesAgain) {
    const std::string content = fakeBytes(5 * 1000 * 1000, 3);
    fakePut(temp.path() + "/big.bin", content);
    auto transfer = uploadOf({temp.path() + "/big.bin"});
    ASSERT_TRUE(service.offlineFault(R"("method": "POST", "close_after": 2000000)"));
    upload(transfer, KXTransferEngineFailed);
    // A missing entry counts as 0 and so fails the lower bound instead of throwing.
    const long long held = service.offlineHeld(*transfer->fileID).value_or(0);
    EXPECT_GT(held, 1000000);
    EXPECT_LT(held, 2000001);
    ASSERT_TRUE(service.offlineFault("", true));
    // A single file takes its id from its content, so this second transfer has the same fileID as
    // the first. That is why the log and the stream can be read under the first one's id.
    auto again = uploadOf({temp.path() + "/big.bin"});
    // Remembers where the log stood, so that the sum below leaves out the bytes of the cut
    // attempt.
    const auto before = service.offlineLog(*transfer->fileID).size();
    upload(again, KXTransferEngineComplete);
    auto log = service.offlineLog(*transfer->fileID);
    long long moved = 0;
    for (std::size_t i = before; i < log.size(); ++i) moved += log[i].bodySize;
    // The first piece, then only what the server lacked.
    EXPECT_EQ(moved, 204800 + static_cast<long long>(content.size()) - held);
    EXPECT_EQ(service.offlineStream(*transfer->fileID), content);

    // A download cut midway; a new session asks for the rest.
    const std::string downloads = temp.path() + "/Downloads";
    ASSERT_TRUE(service.offlineFault(R"("method": "GET", "close_after": 3000000)"));
    {
        // The block destroys the cut session before the next one opens the same partial file.
        KXDownloadSession cut(offerOf(*transfer->fileID, "big.bin", content.size(), false),
                              {downloads, temp.path() + "/partial.text"});
        cut.start();
        ASSERT_TRUE(loop.runUntil([&] { return cut.isFinal(); }, std::chrono::seconds(20)));
        EXPECT_EQ(cut.status(), KXTransferEngineFailed);
    }
    ASSERT_TRUE(service.offlineFault("", true));
    // The final name must not appear before the download is whole; until then the bytes sit in the
    // ".part" file.
    EXPECT_FALSE(fs::exists(downloads + "/big.bin"));
    const auto partial = fs::file_size(downloads + "/big.bin.part");
    EXPECT_GT(partial, 0u);
    KXDownloadSession rest(offerOf(*transfer->fileID, "big.bin", content.size(), false),
                           {downloads, temp.path() + "/partial.text"});
    // The offset is known before start(), so it comes from what the cut session left on disk.
    EXPECT_EQ(rest.resumeOffset(), partial);
    rest.start();
    ASSERT_TRUE(loop.runUntil([&] { return rest.isFinal(); }, std::chrono::seconds(20)));
    EXPECT_EQ(rest.status(), KXTransferEngineComplete) << rest.failureReason();
    auto gets = service.offlineLog(*transfer->fileID);
    ASSERT_FALSE(gets.empty());
    // The range is open-ended and starts at the first missing byte: with 2,900,000 bytes on disk
    // it would be "bytes=2900000-".
    EXPECT_EQ(gets.back().requestRange, "bytes=" + std::to_string(partial) + "-");
    std::ifstream in(downloads + "/big.bin", std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of five million
    // bytes.
    EXPECT_TRUE(got.str() == content);

    // Stalled: fails after the injected limit.
    ASSERT_TRUE(service.offlineFault(R"("method": "GET", "stall_after": 100000)"));
    // A new name, so no earlier partial file can shorten this download.
    KXDownloadSession stalled(offerOf(*transfer->fileID, "stalled.bin", content.size(), false),
                              {downloads, temp.path() + "/partial.text"});
    stalled.setStallLimit(std::chrono::milliseconds(500));
    const auto start = std::chrono::steady_clock::now();
    stalled.start();
    ASSERT_TRUE(loop.runUntil([&] { return stalled.isFinal(); }, std::chrono::seconds(10)));
    EXPECT_EQ(stalled.status(), KXTransferEngineFailed);
    // The session has to give up by its own 500 ms limit, well before the ten seconds the loop
    // would wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}
