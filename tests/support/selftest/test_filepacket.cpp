// The test packet codec on its own and against the fake offline-file server:
// a folder tree written as a packet, sent in the upload's request layout,
// stored, read back, served from a Range, and made into the same tree again.
#include "tests/support/fakeservice.h"
#include "tests/support/filepacket.h"
#include "tests/support/temphome.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>

using kxtest::decodePacket;
using kxtest::encodePacket;
using kxtest::encodePacketHeader;
using kxtest::FakeService;
using kxtest::PacketEntry;

namespace {

namespace fs = std::filesystem;

// The status stays 0 until a whole reply head has arrived, so a failed connection or a reply cut
// short shows up as a wrong status in the caller's check.
struct FilePacketHttpReply {
    int status = 0;
    std::string head;
    std::string body;
    // Finds a header by the line break before it and the colon and space after it, so part of
    // another name or value does not match. The name must have the same letter case as in the
    // reply. A header that is absent gives an empty string.
    std::string header(const std::string& name) const {
        const std::string key = "\r\n" + name + ": ";
        const auto at = head.find(key);
        if (at == std::string::npos) return {};
        const auto end = head.find("\r\n", at + key.size());
        return head.substr(at + key.size(), end - at - key.size());
    }
};

// One HTTP/1.1 exchange on a fresh loopback connection (the server answers
// with Content-Length).
FilePacketHttpReply filePacketExchange(int port, const std::string& method, const std::string& target,
                                       const std::string& body, const std::string& extraHeaders = {}) {
    FilePacketHttpReply reply;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A server that stops answering makes recv fail after five seconds, which ends the read loop
    // below instead of hanging the test.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd >= 0) ::close(fd);
        return reply;
    }
    // Each line in extraHeaders must bring its own line break, since it is pasted in before
    // Content-Length. "Connection: close" asks the server to end the connection after its answer,
    // and the read loop takes that end as the end of the reply.
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders +
                          "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    // send may take only part of a large body, so the loop goes on from what was taken.
    // MSG_NOSIGNAL turns a connection closed by the server into an error return rather than a
    // SIGPIPE that would kill the test program.
    for (size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    std::string all;
    char chunk[65536];
    ssize_t n;
    while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) all.append(chunk, static_cast<size_t>(n));
    ::close(fd);
    const auto split = all.find("\r\n\r\n");
    // Twelve bytes are the shortest start that holds a status: "HTTP/1.1 " is nine characters and
    // the code three more.
    if (split == std::string::npos || all.size() < 12) return reply;
    // Keeps the line break that ends the last header, because header() looks for one after each
    // value.
    reply.head = all.substr(0, split + 2);
    reply.body = all.substr(split + 4);
    // Skips the nine characters of "HTTP/1.1 "; atoi then stops at the first character that is not
    // a digit.
    reply.status = std::atoi(all.c_str() + 9);
    return reply;
}

// The stream is a temporary, so the file is flushed and closed by the time this returns and can be
// read at once.
void filePacketWrite(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

// A header is ten hex digits of content size, two of kind, eight of name length, then the name
// with backslashes as separators. "Docs\x\" is 4 + 1 + 1 + 1 = 7 bytes. The flag for the last
// entry changes a folder's kind from 17 to 15.
TEST(FilePacket, HeadersAreWrittenAsTheWireHasThem) {
    // A folder's name length counts its trailing backslash; names count UTF-8 bytes.
    EXPECT_EQ(encodePacketHeader(PacketEntry::folder("Docs/x", true)),
              "0000000000"
              "15"
              "00000007"
              "Docs\\x\\");
    EXPECT_EQ(encodePacketHeader(PacketEntry::folder("Docs/x")),
              "0000000000"
              "17"
              "00000007"
              "Docs\\x\\");
    // Each of the two Chinese characters takes three bytes in UTF-8, so the name is 3 + 3 + 4 = 10
    // bytes, written 0000000a. The size 300000 is 493e0 in hex.
    EXPECT_EQ(encodePacketHeader(PacketEntry::file("文件.txt", std::string(300000, 'a'))),
              "00000493e0"
              "11"
              "0000000a"
              "文件.txt");
    EXPECT_EQ(encodePacketHeader(PacketEntry::file("a/e", "")),
              "0000000000"
              "14"
              "00000003"
              "a\\e");
    // Being last outranks being empty: the same empty file has kind 14 in the middle of a packet
    // and 12 at its end.
    EXPECT_EQ(encodePacketHeader(PacketEntry::file("a/e", "", true)),
              "0000000000"
              "12"
              "00000003"
              "a\\e");
    // declaredSize replaces the real size in the header only: it says ten bytes while three
    // follow. The kind stays 11 although this is the sole entry, so marking the last entry is up
    // to the caller.
    PacketEntry lying = PacketEntry::file("f", "abc");
    lying.declaredSize = 10;
    EXPECT_EQ(encodePacket({lying}),
              "000000000a"
              "11"
              "00000001"
              "f"
              "abc");

    // The explicit length of 4 keeps the content from ending at its leading NUL. These bytes also
    // show that content is carried by count, whatever separators or line breaks it holds.
    const std::vector<PacketEntry> entries = {PacketEntry::file("D/a.bin", std::string("\0\\\r\n", 4)),
                                              PacketEntry::file("D/空", ""), PacketEntry::folder("D/sub/深"),
                                              PacketEntry::file("D/z", "last", true)};
    const auto parsed = decodePacket(encodePacket(entries));
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    // Must stop the test on a mismatch, since the loop and the path check below index
    // parsed.entries.
    ASSERT_EQ(parsed.entries.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(parsed.entries[i].kind, entries[i].kind);
        EXPECT_EQ(parsed.entries[i].name, entries[i].name);
        EXPECT_EQ(parsed.entries[i].content, entries[i].content);
    }
    EXPECT_EQ(parsed.entries[2].path(), "D/sub/深");
    // "D" and "D/sub" have no entry of their own; the tree gets them from the paths of what they
    // hold. A folder maps to nullopt and an empty file to an empty string, so the two stay
    // distinct.
    EXPECT_EQ(kxtest::treeOfPacket(parsed.entries), (kxtest::FileTree{{"D", std::nullopt},
                                                                      {"D/a.bin", std::string("\0\\\r\n", 4)},
                                                                      {"D/空", ""},
                                                                      {"D/sub", std::nullopt},
                                                                      {"D/sub/深", std::nullopt},
                                                                      {"D/z", "last"}}));
}

TEST(FilePacket, MalformedStreamsAreReportedNotRead) {
    // This packet is 24 bytes: 20 of fixed fields, one of name and three of content. Cutting it to
    // 19 therefore breaks the fixed fields, and dropping one byte leaves the content short.
    const std::string good = encodePacket({PacketEntry::file("a", "xyz", true)});
    // Each case breaks one rule and keeps the rest plausible. The upper-case one, for example,
    // really has the ten content bytes its size announces, so only the letter case can be the
    // reason for refusal.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"header cut short", good.substr(0, 19)},
        {"content cut short", good.substr(0, good.size() - 1)},
        {"bytes after the last entry", good + "0"},
        {"upper-case hex",
         "000000000A"
         "12"
         "00000001"
         "a" +
             std::string(10, 'x')},
        {"not hex",
         "00000000-3"
         "12"
         "00000001"
         "axyz"},
        {"name length not hex",
         "0000000003"
         "12"
         "0000000g"
         "axyz"},
        {"unknown kind",
         "0000000003"
         "13"
         "00000001"
         "axyz"},
        {"another status",
         "0000000003"
         "02"
         "00000001"
         "axyz"},
        {"empty name",
         "0000000000"
         "14"
         "00000000"},
        {"name past the end",
         "0000000000"
         "14"
         "ffffffff"
         "a"},
        {"folder without its backslash",
         "0000000000"
         "17"
         "00000001"
         "a"},
        {"file named as a folder",
         "0000000000"
         "14"
         "00000002"
         "a\\"},
        {"empty file with a size",
         "0000000003"
         "14"
         "00000001"
         "axyz"},
        {"huge size",
         "ffffffffff"
         "12"
         "00000001"
         "axyz"},
    };
    for (const auto& c : cases) {
        const auto parsed = decodePacket(c.bytes);
        EXPECT_FALSE(parsed.ok()) << c.what;
    }
    EXPECT_TRUE(decodePacket("").ok()) << "an empty stream holds no entry";
}

TEST(FilePacket, AFolderTravelsThroughTheFakeServerAndComesBackAsTheSameTree) {
    TempFolder temp("kx-filepacket");
    const fs::path root = fs::path(temp.path()) / "发送 Docs";
    filePacketWrite(root / "a" / "b" / "c.txt", "deep");
    // With its three closing bytes the file is 450003 long, so it goes up in pieces of 204800,
    // 204800 and 40403 bytes.
    filePacketWrite(root / "big.bin", std::string(450000, '\x5c') + "end");
    filePacketWrite(root / "empty", "");
    filePacketWrite(root / ".DS_Store", "finder");
    filePacketWrite(root / "only-ds" / ".DS_Store", "finder");
    filePacketWrite(root / "中文" / "名字.txt", "你好");
    // No file lies below these folders, so they survive the trip only if the packet has a folder
    // entry for them.
    fs::create_directories(root / "hollow" / "inner");
    fs::create_symlink(root / "big.bin", root / "link-to-file");
    fs::create_symlink(root / "a", root / "link-to-folder");
    fs::create_symlink(root / "nowhere", root / "dangling");

    const kxtest::FileTree tree = kxtest::treeOfFolder(root.string());
    EXPECT_EQ(tree.count("发送 Docs/hollow/inner"), 1u);
    EXPECT_EQ(tree.count("发送 Docs/only-ds"), 0u) << "a folder holding only .DS_Store does not travel";
    EXPECT_EQ(tree.count("发送 Docs/.DS_Store"), 0u);
    EXPECT_EQ(tree.at("发送 Docs/link-to-file")->size(), 450003u) << "a link to a file travels as the file";
    EXPECT_EQ(tree.count("发送 Docs/link-to-folder") + tree.count("发送 Docs/dangling"), 0u);

    const auto entries = kxtest::entriesOfFolder(root.string());
    ASSERT_FALSE(entries.empty());
    // Only the final entry may carry the last mark, as the decoder refuses bytes that follow an
    // entry marked so.
    for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].isLast(), i + 1 == entries.size());
    const std::string packet = encodePacket(entries);

    FakeService service;
    ASSERT_TRUE(service.start());
    const std::string fid = "0123456789ABCDEF0123456789ABCDEF";
    const std::string check = service.offlineCheck(fid);
    ASSERT_EQ(check.size(), 32u);
    // The upload's layout: each header alone, contents in pieces of 204,800 bytes.
    const auto post = [&](uint64_t offset, const std::string& body) {
        // fsize is the size of the whole packet in each request, while range is the position in it
        // where this body starts.
        return filePacketExchange(service.offlinePort(), "POST",
                                  "/?ver=1&check=" + check + "&fid=" + fid + "&fsize=" + std::to_string(packet.size()) +
                                      "&range=" + std::to_string(offset),
                                  body);
    };
    uint64_t offset = 0;
    int requests = 0;
    for (const auto& e : entries) {
        const std::string header = encodePacketHeader(e);
        auto reply = post(offset, header);
        ASSERT_EQ(reply.status, 200);
        offset += header.size();
        // The server answers with the position of the last byte it holds, counted from zero, hence
        // one less than the next offset.
        EXPECT_EQ(reply.header("Range"), std::to_string(offset - 1));
        ++requests;
        // Folders and empty files have no content, so the loop does not run for them and their
        // header is their one request.
        for (size_t at = 0; at < e.content.size(); at += 204800) {
            const std::string piece = e.content.substr(at, 204800);
            reply = post(offset, piece);
            ASSERT_EQ(reply.status, 200);
            offset += piece.size();
            EXPECT_EQ(reply.header("Range"), std::to_string(offset - 1));
            ++requests;
        }
    }
    EXPECT_EQ(offset, packet.size());
    const auto log = service.offlineLog(fid);
    ASSERT_EQ(log.size(), static_cast<size_t>(requests));
    EXPECT_EQ(log.back().range, std::to_string(packet.size() - 1));

    const auto stored = service.offlineStream(fid);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->size(), packet.size());
    const auto parsed = decodePacket(*stored);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    EXPECT_EQ(kxtest::treeDifference(tree, kxtest::treeOfPacket(parsed.entries)), "");

    // Served back whole and from a Range, then made into files again.
    const std::string download = "/?ver=1&check=" + check + "&fid=" + fid;
    const auto whole = filePacketExchange(service.offlinePort(), "GET", download, "");
    EXPECT_EQ(whole.status, 200);
    // Compared inside EXPECT_TRUE, so a mismatch does not print two packets of over 450000 bytes.
    EXPECT_TRUE(whole.body == packet);
    const auto rest = filePacketExchange(service.offlinePort(), "GET", download, "", "Range: bytes=1000-\r\n");
    EXPECT_EQ(rest.status, 206);
    EXPECT_EQ(rest.header("Content-Range"),
              "bytes 1000-" + std::to_string(packet.size() - 1) + "/" + std::to_string(packet.size()));
    EXPECT_TRUE(rest.body == packet.substr(1000));
    // The tree's paths begin with the sent folder's own name, so writeTree makes that folder
    // inside copy, and the comparison below has to read it from there.
    const fs::path copy = fs::path(temp.path()) / "copy";
    fs::create_directories(copy);
    std::string error;
    ASSERT_TRUE(kxtest::writeTree(kxtest::treeOfPacket(decodePacket(whole.body).entries), copy.string(), &error))
        << error;
    EXPECT_EQ(kxtest::treeDifference(tree, kxtest::treeOfFolder((copy / "发送 Docs").string())), "");

    // Control: a stream stored and cut, the password changed.
    ASSERT_TRUE(service.offlineStore("ab", "hello", 9));
    // Counts the five bytes stored, not the 9 passed along with them.
    EXPECT_EQ(service.offlineHeld("ab"), 5);
    ASSERT_TRUE(service.offlineCut("ab", 2));
    EXPECT_EQ(service.offlineStream("ab"), "he");
    EXPECT_EQ(service.offlineHeld("unknown"), std::nullopt);
    ASSERT_TRUE(service.setOfflinePassword("other"));
    EXPECT_EQ(service.offlinePassword(), "other");
    // The download address still carries the check value obtained under the earlier password, so
    // the server now refuses it.
    EXPECT_EQ(filePacketExchange(service.offlinePort(), "GET", download, "").status, 403);
}
