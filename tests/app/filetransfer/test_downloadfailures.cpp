// Downloads that fail, against the fake service's offline-file server: a
// connection cut or gone silent, an error status, a full disk, a file
// removed or changed on the service. Each leaves nothing under the final
// name, keeps the bytes that came, says why; its retry asks for the rest
// from the bytes on disk (read back from the service's log) and ends with
// the file identical to the offer.
//
// A reply refused before its first byte leaves nothing on the disk. An offer
// larger than the free space is refused before its request.
//
// The full disk is a small tmpfs mounted over the download folder (the test
// runs as root), grown for the retry; where mounting is not allowed, a file
// size limit (RLIMIT_FSIZE) stands in for it, lifted for the retry.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "app/filetransfer/kxdownloadsession.h"
#include "app/storage/services/kxfiletransfer.h"
#include "platform/testmainloop.h"
#include "tests/app/filetransfer/kxofflinetransfertestsupport.h"
#include "tests/support/fakeservice.h"
#include "tests/support/filepacket.h"
#include "tests/support/temphome.h"

namespace {

namespace fs = std::filesystem;
using Kind = KXTransferFailure::Kind;

std::string failBytes(std::size_t length, unsigned seed) {
    std::string bytes(length, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xff);
    }
    return bytes;
}

std::string failRead(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string failMd5(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

// Every ".part" file under a folder.
std::vector<fs::path> failPartials(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ignored))
        if (entry.path().extension() == ".part") found.push_back(entry.path());
    return found;
}

// A download folder that runs out of room: a tmpfs of `bytes`, or a file
// size limit of `bytes` for the whole process where mounting is refused.
class FullDisk {
public:
    FullDisk(const std::string& folder, std::size_t bytes) : m_folder(folder) {
        fs::create_directories(folder);
        const std::string options = "size=" + std::to_string(bytes);
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0) {
            m_mounted = true;
            return;
        }
        ::getrlimit(RLIMIT_FSIZE, &m_before);
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = m_before;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
        m_limited = true;
    }
    ~FullDisk() {
        makeRoom();
        if (m_mounted) ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    bool isTmpfs() const { return m_mounted; }
    // Space comes back (the files stay).
    void makeRoom() {
        if (m_mounted) ::mount("tmpfs", m_folder.c_str(), "tmpfs", MS_REMOUNT, "size=64m");
        if (m_limited) {
            ::setrlimit(RLIMIT_FSIZE, &m_before);
            std::signal(SIGXFSZ, m_signal);
            m_limited = false;
        }
    }

private:
    std::string m_folder;
    bool m_mounted = false;
    bool m_limited = false;
    struct rlimit m_before {};
    void (*m_signal)(int) = SIG_DFL;
};

class DownloadFailureTest : public ::testing::Test {
protected:
    void SetUp() override {
        KXHTTPClient::setEnvironmentProxyAllowed(false);
        ASSERT_TRUE(service.start());
        ASSERT_TRUE(service.setOfflinePassword("pw-fail"));
    }
    std::shared_ptr<KXFileTransfer> offerOf(const std::string& fid, const std::string& name, std::uint64_t size,
                                            bool isDir) {
        return kxofflinetest::offeredTransfer(
            fid, name, size, isDir,
            "http://" + service.offlineServer() + "/?ver=1&check=" + service.offlineCheck(fid) + "&fid=" + fid);
    }
    bool finish(KXDownloadSession& session) {
        return loop.runUntil([&] { return session.isFinal(); }, std::chrono::seconds(20));
    }
    // The Range of the latest GET of `fid` ("" when it asked for everything).
    std::string lastRange(const std::string& fid) {
        std::string range = "?";
        for (const auto& request : service.offlineLog(fid))
            if (request.method == "GET") range = request.requestRange.value_or("");
        return range;
    }

    TempFolder temp{"kx-ft-failures"};
    kxtest::FakeService service;
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
};

// The packet of the tests: small files around a big one, in folders.
struct FailPacket {
    std::vector<kxtest::PacketEntry> entries;
    std::string stream;
    // Per entry: where its content starts and ends in the stream.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;

    explicit FailPacket(const std::string& root) {
        for (int i = 0; i < 12; ++i) {
            const std::size_t length = i == 6 ? 1200000 : 60000 + 1000 * i;
            entries.push_back(
                kxtest::PacketEntry::file(root + "\\d" + std::to_string(i % 3) + "\\f" + std::to_string(i) + ".bin",
                                          failBytes(length, 90 + i), i == 11));
        }
        for (const auto& entry : entries) {
            const std::string header = kxtest::encodePacketHeader(entry);
            const std::uint64_t start = stream.size() + header.size();
            stream += header + entry.content;
            spans.emplace_back(start, stream.size());
        }
    }
    // Where the bytes on disk end: after the last whole entry, or inside the
    // unfinished one (its ".part" of `partial` bytes).
    std::uint64_t offsetOnDisk(const fs::path& folder) const {
        std::uint64_t offset = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const fs::path file = folder / entries[i].path();
            fs::path partial = file;
            partial += ".part";
            if (fs::exists(partial)) return spans[i].first + fs::file_size(partial);
            if (!fs::exists(file)) return offset;
            offset = spans[i].second;
        }
        return offset;
    }
};

}  // namespace

TEST_F(DownloadFailureTest, AFailedDownloadKeepsItsBytesSaysWhyAndItsRetryResumesFromThem) {
    enum class Then { Nothing, Remove, Change };
    struct Case {
        const char* what;
        bool packet;
        std::string knobs;  // the service's faults for the first attempt
        bool diskFull;
        Then then;  // what the service does to the file before a first retry
        Kind reason;
        bool bytesKept;
    };
    const Case cases[] = {
        {"cut at 1.2 MB", false, R"("method": "GET", "close_after": 1200000)", false, Then::Nothing,
         Kind::ConnectionLost, true},
        {"silent after 400 KB", false, R"("method": "GET", "stall_after": 400000)", false, Then::Nothing,
         Kind::ConnectionLost, true},
        {"503", false, R"("method": "GET", "status": 503)", false, Then::Nothing, Kind::Refused, false},
        {"a full disk", false, "", true, Then::Nothing, Kind::NoSpace, true},
        {"removed from the service", false, R"("method": "GET", "close_after": 800000)", false, Then::Remove,
         Kind::FileRemoved, true},
        {"changed on the service", false, R"("method": "GET", "close_after": 800000)", false, Then::Change,
         Kind::FileChanged, true},
        {"a packet cut at 1 MB", true, R"("method": "GET", "close_after": 1000000)", false, Then::Nothing,
         Kind::ConnectionLost, true},
        {"a packet on a full disk", true, "", true, Then::Nothing, Kind::NoSpace, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string tag = std::to_string(++n);
        const fs::path downloads = fs::path(temp.path()) / ("Downloads" + tag);
        const std::string fid = (c.packet ? "F00DFACE" : "f00dface") + std::string(23, c.packet ? 'A' : 'a') + tag;
        const std::string name = c.packet ? "Box" + tag : "big" + tag + ".bin";
        const FailPacket packet(name);
        const std::string stream = c.packet ? packet.stream : failBytes(2000000, n);
        ASSERT_TRUE(service.offlineStore(fid, stream));
        std::optional<FullDisk> disk;
        if (c.diskFull) disk.emplace(downloads.string(), 1024 * 1024);
        ASSERT_TRUE(service.offlineFault(c.knobs.empty() ? "" : c.knobs));

        KXDownloadSession session(offerOf(fid, name, stream.size(), c.packet),
                                  {downloads.string(), temp.path() + "/partial.text"});
        // The disk fills while the download runs (another program writes
        // there): when it starts, the room looks plenty.
        if (c.diskFull) session.setFreeSpace([](const std::string&) { return std::uint64_t(1) << 40; });
        session.setStallLimit(std::chrono::milliseconds(500));
        session.start();
        ASSERT_TRUE(finish(session));
        ASSERT_EQ(session.status(), KXTransferEngineFailed);
        ASSERT_TRUE(service.offlineFault(""));
        if (c.then != Then::Nothing) {
            EXPECT_EQ(session.failure().kind, Kind::ConnectionLost) << session.failureReason();
            const auto kept = fs::file_size(session.partialPath());
            if (c.then == Then::Remove)
                ASSERT_TRUE(service.controlOk(R"({"cmd": "offline_stream", "fid": ")" + fid + R"(", "remove": true})"));
            else
                ASSERT_TRUE(service.offlineStore(fid, stream.substr(0, 1500000)));
            ASSERT_TRUE(session.retry());
            ASSERT_TRUE(finish(session));
            ASSERT_EQ(session.status(), KXTransferEngineFailed);
            EXPECT_EQ(fs::file_size(session.partialPath()), kept) << "the bytes on disk stay as they were";
            ASSERT_TRUE(service.offlineStore(fid, stream));
        }
        const Kind expected =
            c.diskFull && !disk->isTmpfs() ? Kind::WriteFailed : c.reason;  // the file size limit's "too large"
        EXPECT_EQ(session.failure().kind, expected) << session.failureReason();

        // Nothing under the final name but whole entries; the bytes wait
        // under the partial names.
        std::uint64_t onDisk = 0;
        if (c.packet) {
            onDisk = packet.offsetOnDisk(downloads);
            for (std::size_t i = 0; i < packet.entries.size(); ++i) {
                const fs::path file = downloads / packet.entries[i].path();
                if (fs::exists(file)) {
                    EXPECT_TRUE(failRead(file) == packet.entries[i].content) << file;
                }
            }
            EXPECT_LE(failPartials(downloads).size(), 1u);
        } else {
            EXPECT_FALSE(fs::exists(downloads / name));
            const fs::path partial = session.partialPath();
            EXPECT_EQ(partial, downloads / (name + ".part"));
            onDisk = fs::exists(partial) ? fs::file_size(partial) : 0;
            EXPECT_TRUE(failRead(partial) == stream.substr(0, onDisk)) << "the partial bytes are the file's";
        }
        EXPECT_EQ(onDisk > 0, c.bytesKept) << onDisk;
        EXPECT_LT(onDisk, stream.size());
        std::cout << c.what << ": " << session.failureReason() << "; " << onDisk << " of " << stream.size()
                  << " bytes kept" << (c.diskFull ? disk->isTmpfs() ? " (tmpfs)" : " (file size limit)" : "")
                  << std::endl;

        // Room again, the service sound: the retry asks for the rest.
        if (disk) disk->makeRoom();
        ASSERT_TRUE(session.retry());
        EXPECT_EQ(session.totalBytes(), onDisk);
        ASSERT_TRUE(finish(session));
        ASSERT_EQ(session.status(), KXTransferEngineComplete) << session.failureReason();
        EXPECT_EQ(lastRange(fid), onDisk > 0 ? "bytes=" + std::to_string(onDisk) + "-" : "");
        EXPECT_EQ(session.totalBytes(), stream.size());
        if (c.packet) {
            const auto expectedTree = kxtest::treeOfPacket(kxtest::decodePacket(stream).entries);
            EXPECT_EQ(kxtest::treeDifference(expectedTree, kxtest::treeOfFolder((downloads / name).string(), name)),
                      "");
        } else {
            EXPECT_EQ(failMd5(failRead(downloads / name)), failMd5(stream));
        }
        EXPECT_TRUE(failPartials(downloads).empty());
    }
}

// A reply the download refuses before it wrote a byte of it (here one that
// brings more than the offered size in its first chunk, as a service that
// sends its replies in chunks does for an offer smaller than the file; an
// offer whose size is negative is taken as one of none) leaves no partial
// file and no line in the record of partial downloads, and neither does its
// retry, refused before any file is made (the length the reply announces is
// not the offered one).
TEST_F(DownloadFailureTest, AReplyRefusedBeforeItsFirstByteLeavesNothingOnTheDisk) {
    const struct {
        const char* what;
        std::uint64_t offered;
    } cases[] = {{"an offer of no bytes", 0}, {"an offer smaller than the file", 3}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string tag = std::to_string(++n);
        const std::string fid = "feedface" + std::string(23, 'b') + tag;
        const fs::path downloads = fs::path(temp.path()) / ("Refused" + tag);
        const std::string record = temp.path() + "/partial" + tag + ".text";
        ASSERT_TRUE(service.offlineStore(fid, "hello"));
        ASSERT_TRUE(service.offlineFault(R"("method": "GET", "chunked": true, "times": 1)"));
        KXDownloadSession session(offerOf(fid, "offer.txt", c.offered, false), {downloads.string(), record});
        const auto leftOnDisk = [&] {
            std::vector<std::string> left;
            std::error_code ignored;
            for (const auto& entry : fs::recursive_directory_iterator(downloads, ignored))
                left.push_back(entry.path().filename().string());
            if (fs::exists(record) && !failRead(record).empty()) left.push_back("record: " + failRead(record));
            return left;
        };
        session.start();
        ASSERT_TRUE(finish(session));
        ASSERT_EQ(session.status(), KXTransferEngineFailed);
        EXPECT_EQ(session.failure().kind, Kind::BadReply) << session.failureReason();
        EXPECT_EQ(leftOnDisk(), std::vector<std::string>{});

        ASSERT_TRUE(session.retry());
        ASSERT_TRUE(finish(session));
        ASSERT_EQ(session.status(), KXTransferEngineFailed);
        EXPECT_EQ(session.failure().kind, Kind::BadReply) << session.failureReason();
        EXPECT_EQ(leftOnDisk(), std::vector<std::string>{});
        EXPECT_EQ(service.offlineLog(fid).size(), 2u);
    }
}

TEST_F(DownloadFailureTest, AnOfferLargerThanTheFreeSpaceIsRefusedBeforeAnyByteAndARetryWithRoomReceivesIt) {
    struct Case {
        const char* what;
        bool packet;
        std::uint64_t onDisk;               // a partial file of this download, resumed
        std::optional<std::uint64_t> free;  // what the file system reports
        bool refused;
    };
    const std::uint64_t size = 2000000;
    const Case cases[] = {
        {"a file one byte larger than the room", false, 0, size - 1, true},
        {"a file exactly as large as the room", false, 0, size, false},
        {"a packet larger than the room", true, 0, 100000, true},
        {"the missing part of a resumed file fits", false, 1500000, 600000, false},
        {"the missing part of a resumed file does not fit", false, 1500000, 400000, true},
        {"no free space known", false, 0, std::nullopt, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string tag = std::to_string(++n);
        const fs::path downloads = fs::path(temp.path()) / ("Room" + tag);
        fs::create_directories(downloads);
        const std::string fid = (c.packet ? "B16B0CC5" : "b16b0cc5") + std::string(23, c.packet ? 'B' : 'b') + tag;
        const std::string name = c.packet ? "Crate" + tag : "huge" + tag + ".bin";
        const FailPacket packet(name);
        const std::string stream = c.packet ? packet.stream : failBytes(size, 40 + n);
        ASSERT_TRUE(service.offlineStore(fid, stream));
        const std::string record = temp.path() + "/room" + tag + ".text";
        if (c.onDisk > 0) {
            // A first attempt that stopped after onDisk bytes.
            std::ofstream(downloads / (name + ".part"), std::ios::binary) << stream.substr(0, c.onDisk);
            std::ofstream(record) << fid << '\t' << (downloads / (name + ".part")).string() << '\n';
        }
        std::optional<std::uint64_t> free = c.free;
        std::vector<std::string> asked;
        KXDownloadSession session(offerOf(fid, name, stream.size(), c.packet), {downloads.string(), record});
        session.setFreeSpace([&free, &asked](const std::string& folder) {
            asked.push_back(folder);
            return free;
        });
        session.start();
        ASSERT_TRUE(finish(session));
        EXPECT_EQ(asked, std::vector<std::string>{downloads.string()});
        if (!c.refused) {
            EXPECT_EQ(session.status(), KXTransferEngineComplete) << session.failureReason();
            continue;
        }
        ASSERT_EQ(session.status(), KXTransferEngineFailed);
        EXPECT_EQ(session.failure().kind, Kind::TooLarge) << session.failureReason();
        EXPECT_EQ(session.failure().detail, std::to_string(*c.free));
        EXPECT_TRUE(service.offlineLog(fid).empty()) << "the service was asked for the file";
        // Not a byte more on disk than before.
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(downloads)) files.push_back(entry.path());
        if (c.onDisk > 0) {
            ASSERT_EQ(files, std::vector<fs::path>{downloads / (name + ".part")});
            EXPECT_EQ(fs::file_size(files[0]), c.onDisk);
        } else {
            EXPECT_TRUE(files.empty()) << files[0];
        }
        // Room made: the retry looks again and receives the rest.
        free = std::uint64_t(1) << 40;
        ASSERT_TRUE(session.retry());
        ASSERT_TRUE(finish(session));
        ASSERT_EQ(session.status(), KXTransferEngineComplete) << session.failureReason();
        EXPECT_EQ(lastRange(fid), c.onDisk > 0 ? "bytes=" + std::to_string(c.onDisk) + "-" : "");
        if (!c.packet) {
            EXPECT_EQ(failMd5(failRead(downloads / name)), failMd5(stream));
        }
    }
}

TEST(DownloadFreeSpace, AFolderNotMadeYetIsMeasuredOnItsNearestParent) {
    TempFolder temp{"kx-ft-room"};
    const auto parent = KXDownloadSession::freeSpaceOf(temp.path());
    ASSERT_TRUE(parent);
    const auto missing = KXDownloadSession::freeSpaceOf(temp.path() + "/not/made/yet");
    ASSERT_TRUE(missing);
    // The same file system; other writers may change it by a little.
    EXPECT_NEAR(static_cast<double>(*missing), static_cast<double>(*parent), 64.0 * 1024 * 1024);
    EXPECT_FALSE(KXDownloadSession::freeSpaceOf(""));
}
