// File identity, listings and the file packet: written and read back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/filetransfer/kxfilemanager.h"
#include "app/filetransfer/kxfilepacket.h"
#include "app/storage/services/kxfiletransfer.h"
#include "tests/support/temphome.h"

namespace {

// Makes the parent folders first, since opening the stream would fail without them. The temporary
// stream closes at the end of the statement, so sizes and digests taken afterwards see the
// complete file.
void packetWriteFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Repeatable content that differs by seed. The i / 4093 term keeps the pattern from repeating
// every 256 bytes, so samples taken from the wrong offset do not pass by chance.
std::string packetPatterned(std::size_t length, unsigned seed = 7) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 17 + i / 4093) & 0xff);
    return bytes;
}

// Records what the parser reports.
struct RecordingSink : KXFilePacketSink {
    // Events and content are kept apart because the number of data calls depends on how the packet
    // was cut into chunks, while the order of the events must not.
    std::vector<std::string> events;
    std::string content;
    // Every callback here returns true, so a refusal seen in a test comes from the parser and not
    // from the sink.
    bool packetFolder(const std::string& name) override {
        events.push_back("folder " + name);
        return true;
    }
    bool packetEmptyFile(const std::string& name) override {
        events.push_back("empty " + name);
        return true;
    }
    bool packetFileBegin(const std::string& name, std::uint64_t size) override {
        events.push_back("file " + name + " " + std::to_string(size));
        return true;
    }
    // Joins the data of all files into one string, with no event for the call itself.
    bool packetFileData(const char* bytes, std::size_t length) override {
        content.append(bytes, length);
        return true;
    }
    bool packetFileEnd() override {
        events.push_back("end");
        return true;
    }
};

}  // namespace

TEST(KXFileManagerTest, ContentIdDigestsWholeUpTo2MiBAndSamplesAbove) {
    TempFolder folder("kx-ft-id");
    const std::string exact = folder.path() + "/exact", larger = folder.path() + "/larger";
    packetWriteFile(exact, packetPatterned(2097152));
    // One byte over the limit of 2,097,152, the smallest size that is sampled.
    const std::string big = packetPatterned(2097153, 3);
    packetWriteFile(larger, big);
    EXPECT_EQ(KXFileManager::getFileID(exact), KXFileManager::fileMD5(exact));
    // Samples: from 0, from length / 2 (1,048,576) and the last 512,000 bytes.
    const std::string samples = big.substr(0, 512000) + big.substr(1048576, 512000) + big.substr(2097153 - 512000);
    // The three samples do not overlap at this size: the middle one ends at 1,560,576 and the last
    // starts at 1,585,153. Together they are 1,536,000 bytes, written to a file so that fileMD5
    // can digest them.
    const std::string sampleFile = folder.path() + "/samples";
    packetWriteFile(sampleFile, samples);
    EXPECT_EQ(KXFileManager::getFileID(larger), KXFileManager::fileMD5(sampleFile));
    // Shows that the sampled path was really taken and the whole file was not digested.
    EXPECT_NE(KXFileManager::getFileID(larger), KXFileManager::fileMD5(larger));

    packetWriteFile(folder.path() + "/empty", "");
    EXPECT_FALSE(KXFileManager::getFileID(folder.path() + "/empty"));
    EXPECT_FALSE(KXFileManager::getFileID(folder.path() + "/missing"));
    // This is the MD5 of zero bytes. An empty file can be digested, so the missing id above is a
    // rule of getFileID and not a read failure.
    EXPECT_EQ(KXFileManager::fileMD5(folder.path() + "/empty"), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(KXFileManagerTest, ListingSendsLinksToFilesAsFilesAndLeavesOtherLinksOut) {
    TempFolder folder("kx-ft-list");
    const std::string docs = folder.path() + "/Docs";
    packetWriteFile(docs + "/b.txt", "bbb");
    packetWriteFile(docs + "/a/c.txt", "c");
    packetWriteFile(docs + "/a/.DS_Store", "x");
    // This folder holds nothing but a skipped file. It is absent from the expected listing,
    // neither as a file nor as an empty folder, unlike "empty", which has no entries at all.
    packetWriteFile(docs + "/only/.DS_Store", "x");
    std::filesystem::create_directories(docs + "/empty");
    packetWriteFile(folder.path() + "/outside/secret.txt", "secret!");
    std::filesystem::create_symlink(folder.path() + "/outside/secret.txt", docs + "/link-to-file");
    std::filesystem::create_directory_symlink(folder.path() + "/outside", docs + "/link-to-folder");
    // The target is never created, so this link leads nowhere and must be left out.
    std::filesystem::create_symlink(folder.path() + "/nowhere", docs + "/dangling");
    ::mkfifo((docs + "/pipe").c_str(), 0600);
    // A folder named ".DS_Store" is walked; only the files of that name stay home.
    packetWriteFile(docs + "/.DS_Store/kept.txt", "k");

    // The order matters as well as the content: the comparison is exact, and the packet below
    // marks its last entry by this order.
    const std::vector<std::string> expected = {".DS_Store/kept.txt", "a/c.txt", "b.txt", "empty", "link-to-file"};
    EXPECT_EQ(KXFileManager::getFileListWithPath(docs), expected);
    // Sizes follow: the link counts as the file it leads to.
    const std::uint64_t size = KXFileManager::getUploadSizeWithPath(docs);
    // Each leaf counts its content, 20 bytes of fixed header and its name in bytes, with the root
    // folder's name in front. An empty folder has no content but gains a closing backslash. The
    // five leaves give 44 + 33 + 33 + 31 + 44 = 185, of which 12 are content.
    const std::uint64_t want =
        (1 + 20 + std::string("Docs\\.DS_Store\\kept.txt").size()) + (1 + 20 + std::string("Docs\\a\\c.txt").size()) +
        (3 + 20 + std::string("Docs\\b.txt").size()) + (20 + std::string("Docs\\empty\\").size()) +
        (7 + 20 + std::string("Docs\\link-to-file").size());
    EXPECT_EQ(size, want);
    EXPECT_EQ(KXFileManager::getUploadSizeWithPath(folder.path() + "/missing"), 0u);
    // The folder's packet: every leaf's header in listing order, the last marked last.
    const std::string packet = KXFilePacket::makeDirFilesPacket(docs);
    EXPECT_EQ(packet.size() + 1 + 1 + 3 + 7, size);  // the contents are all that is missing
    // The link is written as a plain file of 7 bytes, the length of "secret!" in its target, and
    // carries the last mark because it ends the listing.
    EXPECT_NE(packet.find(KXFilePacket::makeEntryHeader("Docs/link-to-file", false, 7, true)), std::string::npos);
    // Files chosen one by one are named by their last path part alone, keep the order given, and
    // only the final one is marked last.
    EXPECT_EQ(KXFilePacket::makeFilesPacket({docs + "/b.txt", docs + "/a/c.txt"}),
              KXFilePacket::makeEntryHeader("b.txt", false, 3, false) +
                  KXFilePacket::makeEntryHeader("c.txt", false, 1, true));
}

TEST(KXFileManagerTest, IdentityIsStableAndFollowsTheModificationTime) {
    TempFolder folder("kx-ft-ident");
    packetWriteFile(folder.path() + "/one.bin", packetPatterned(5000));
    packetWriteFile(folder.path() + "/Docs/x.txt", "hello");
    packetWriteFile(folder.path() + "/two.txt", "two");

    KXFileTransfer single;
    // A path given as a file URL must work like a plain one.
    single.files = {"file://" + folder.path() + "/one.bin"};
    ASSERT_TRUE(KXFileManager::getfileidWithFileTransfer(single));
    EXPECT_EQ(single.fileID, KXFileManager::fileMD5(folder.path() + "/one.bin"));
    // A single file has no packet header around it, so the packet size is the bare 5000 bytes.
    EXPECT_EQ(single.filePacketSize, 5000u);
    EXPECT_EQ(single.fileSize, 5000u);

    KXFileTransfer several;
    several.files = {folder.path() + "/Docs", folder.path() + "/two.txt"};
    ASSERT_TRUE(KXFileManager::getfileidWithFileTransfer(several));
    ASSERT_TRUE(several.fileID);
    EXPECT_EQ(several.fileID->size(), 32u);
    // The id of a selection must be in upper case, whereas fileMD5 gives lower case. The cast to
    // unsigned char is needed because toupper is undefined for negative values.
    EXPECT_EQ(*several.fileID, [&] {
        std::string upper = *several.fileID;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return upper;
    }());
    // Names count with their folder: "Docs\x.txt" is 10 bytes and "two.txt" is 7, so the total is
    // 35 + 30 = 65.
    EXPECT_EQ(several.filePacketSize, (5 + 20 + 10) + (3 + 20 + 7));
    KXFileTransfer again;
    again.files = several.files;
    ASSERT_TRUE(KXFileManager::getfileidWithFileTransfer(again));
    EXPECT_EQ(again.fileID, several.fileID);

    // A new modification time changes the selection id.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1234567, 89}};
    // UTIME_OMIT leaves the access time alone, so only the modification time changes; content,
    // size and name stay as they were.
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder.path() + "/two.txt").c_str(), times, 0), 0);
    // The transfer already holds an id from the call above, so this also shows that the id is
    // worked out anew and not kept.
    ASSERT_TRUE(KXFileManager::getfileidWithFileTransfer(again));
    EXPECT_NE(again.fileID, several.fileID);

    KXFileTransfer gone;
    // One missing item refuses the whole selection, even though the other exists.
    gone.files = {folder.path() + "/two.txt", folder.path() + "/missing"};
    EXPECT_FALSE(KXFileManager::getfileidWithFileTransfer(gone));
}

TEST(KXFilePacketTest, EntryHeadersCarryKindSizeAndByteLengthOfTheName) {
    struct Case {
        std::string name;
        bool folder;
        std::uint64_t size;
        bool last;
        std::string expected;
    };
    // A header is ten hex digits of size, the digit 1, a kind digit, eight hex digits of name
    // length, then the name with backslashes. 300000 is 493e0 in hex, hence "00000493e0" and "11".
    // Kinds are 7 for a folder, 5 for a last folder, 1 for a file with content, 4 for an empty
    // file and 2 for a last file, empty or not. Length counts UTF-8 bytes: "文件.txt" is 3 + 3 + 4 =
    // 10, written 0000000a.
    const std::vector<Case> cases = {
        {"Docs/x", true, 0, false,
         "000000000017"
         "00000007"
         "Docs\\x\\"},
        {"Docs/x", true, 0, true,
         "000000000015"
         "00000007"
         "Docs\\x\\"},
        {"Docs/a/b.txt", false, 300000, false,
         "00000493e011"
         "0000000c"
         "Docs\\a\\b.txt"},
        {"e", false, 0, false,
         "000000000014"
         "00000001"
         "e"},
        {"e", false, 0, true,
         "000000000012"
         "00000001"
         "e"},
        {"文件.txt", false, 1, false,
         "000000000111"
         "0000000a"
         "文件.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KXFilePacket::makeEntryHeader(c.name, c.folder, c.size, c.last), c.expected);
    }
    TempFolder folder("kx-ft-hdr");
    packetWriteFile(folder.path() + "/Docs/a/b.txt", "12345");
    // The second argument is the root, and the name starts with the root's own last part. When the
    // root is the file itself, as in the next check, only "b.txt" is left.
    EXPECT_EQ(KXFilePacket::makeFilePacket(folder.path() + "/Docs/a/b.txt", folder.path() + "/Docs", true),
              "000000000512"
              "0000000c"
              "Docs\\a\\b.txt");
    EXPECT_EQ(KXFilePacket::makeFilePacket(folder.path() + "/Docs/a/b.txt", folder.path() + "/Docs/a/b.txt", false),
              "000000000511"
              "00000005"
              "b.txt");
}

TEST(KXFilePacketTest, ParserReadsEveryEntryWhateverTheChunking) {
    std::string packet;
    packet += KXFilePacket::makeEntryHeader("Docs/a/b.txt", false, 5, false) + "hello";
    packet += KXFilePacket::makeEntryHeader("Docs/empty", true, 0, false);
    packet += KXFilePacket::makeEntryHeader("Docs/zero", false, 0, false);
    // Marked last although another entry follows. The parser must read on, because the mark does
    // not end the packet.
    packet += KXFilePacket::makeEntryHeader("Docs/c", false, 3, true) + "xyz";
    packet += KXFilePacket::makeEntryHeader("last", false, 0, true);
    // The final empty file has kind 2 and not 4, so it is reported as a file of size 0 with an
    // end, while "Docs/zero" arrives as an empty file.
    const std::vector<std::string> expected = {"file Docs/a/b.txt 5", "end", "folder Docs/empty", "empty Docs/zero",
                                               "file Docs/c 3",       "end", "file last 0",       "end"};
    // The sizes cut headers, names and contents at different places. 20 is exactly the fixed part
    // of a header, 21 goes one byte into the name, and the last feeds the packet whole.
    for (std::size_t chunk : {std::size_t(1), std::size_t(2), std::size_t(7), std::size_t(20), std::size_t(21),
                              std::size_t(33), packet.size()}) {
        SCOPED_TRACE(chunk);
        RecordingSink sink;
        KXFilePacketParser parser(sink, packet.size());
        for (std::size_t at = 0; at < packet.size(); at += chunk)
            ASSERT_TRUE(parser.feed(packet.data() + at, std::min(chunk, packet.size() - at))) << parser.error();
        EXPECT_TRUE(parser.isComplete());
        EXPECT_EQ(sink.events, expected);
        EXPECT_EQ(sink.content, "helloxyz");
        // At most one header with its name may be held back, 20 + 4096 bytes; contents go to the
        // sink and are not gathered.
        EXPECT_LE(parser.pendingLength(), 20u + KXFilePacket::kMaxNameLength);
    }
    // Cut short: not complete.
    RecordingSink sink;
    KXFilePacketParser parser(sink, packet.size());
    // The missing byte belongs to the name of the last entry. A short feed is no error in itself,
    // so a caller must ask isComplete() after the last bytes.
    ASSERT_TRUE(parser.feed(packet.data(), packet.size() - 1));
    EXPECT_FALSE(parser.isComplete());
}

TEST(KXFilePacketTest, ParserRefusesHostileHeadersAndNames) {
    // Builds the header by hand, so that names and sizes reach the parser exactly as written. The
    // buffer holds eight hex digits and the closing null.
    auto entry = [](const std::string& size, char kind, const std::string& name) {
        char length[9];
        std::snprintf(length, sizeof length, "%08zx", name.size());
        return size + "1" + kind + length + name;
    };
    struct Case {
        const char* what;
        std::string packet;
        std::uint64_t expected;  // 0: the packet's own length
    };
    // Each packet breaks a rule of the format. In "content past the end" the size is hex 100, so
    // 256 bytes are announced and 3 follow; in "more bytes than expected" the 21-byte entry meets
    // a limit of 5.
    const std::vector<Case> cases = {
        {"non-hex size", entry("00000000zz", '1', "a") + "x", 0},
        {"huge name length", std::string("0000000000") + "11" + "7fffffff" + "abc", 1000000},
        {"name over 4096 bytes", entry("0000000000", '4', std::string(4097, 'a')), 0},
        {"content past the end", entry("0000000100", '1', "a") + "xyz", 0},
        {"more bytes than expected", entry("0000000000", '4', "a"), 5},
        {"parent part", entry("0000000000", '4', "a\\..\\..\\b"), 0},
        {"absolute", entry("0000000000", '4', "\\etc\\passwd"), 0},
        {"slash absolute", entry("0000000000", '4', "/etc/passwd"), 0},
        {"empty part", entry("0000000000", '4', "a\\\\b"), 0},
        {"dot part", entry("0000000000", '7', ".\\"), 0},
        {"control byte", entry("0000000000", '4', std::string("a\nb")), 0},
        {"invalid UTF-8", entry("0000000000", '4', std::string("a\xff")), 0},
        {"empty name", entry("0000000000", '4', ""), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingSink sink;
        KXFilePacketParser parser(sink, c.expected ? c.expected : c.packet.size());
        bool ok = true;
        // Feeds three bytes at a time, so a bad field may arrive in pieces, and stops at the first
        // refusal.
        for (std::size_t at = 0; at < c.packet.size() && ok; at += 3)
            ok = parser.feed(c.packet.data() + at, std::min<std::size_t>(3, c.packet.size() - at));
        EXPECT_FALSE(ok);
        EXPECT_TRUE(parser.failed());
        EXPECT_FALSE(parser.isComplete());
        // The refusal must come before the sink hears of the entry, otherwise a file or folder
        // could already have been created under a bad name.
        EXPECT_TRUE(sink.events.empty());
        // Once refused, stays refused.
        EXPECT_FALSE(parser.feed("0", 1));
    }
    // An unknown kind is consumed and creates nothing.
    RecordingSink sink;
    // The second entry shows that the parser stepped over the unknown one by its full 23 bytes, 20
    // of header and 3 of name; any other step would misread what follows.
    const std::string unknown = entry("0000000000", '9', "odd") + entry("0000000000", '2', "x");
    KXFilePacketParser parser(sink, unknown.size());
    ASSERT_TRUE(parser.feed(unknown.data(), unknown.size()));
    EXPECT_TRUE(parser.isComplete());
    EXPECT_EQ(sink.events, (std::vector<std::string>{"file x 0", "end"}));
}
